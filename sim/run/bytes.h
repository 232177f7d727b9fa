// SPDX-License-Identifier: MIT
// Bytes the boot model compares: held in memory, or a span of a file that
// is read in chunks when compared (a partition's kept copy, an image in
// the package), so no partition or image of tens of MiB is ever one
// string.
#pragma once

#include <cstdint>
#include <string>

#include "sim/devices/device.h"

namespace fwsim {

class Bytes {
public:
    Bytes() = default;
    Bytes(std::string bytes) : memory_(std::move(bytes)) {}  // NOLINT: in memory
    // length bytes of path from offset, or fewer where the file ends.
    static Bytes in_file(const std::string &path, uint64_t offset, uint64_t length);

    uint64_t size() const { return file_ ? length_ : memory_.size(); }
    bool empty() const { return size() == 0; }
    // The bytes [at, at + n), fewer at the end.
    std::string read(uint64_t at, size_t n) const;
    // All of them, for the small parts a check reads whole (a kernel, an IPL).
    std::string str() const { return read(0, static_cast<size_t>(size())); }

private:
    std::string memory_;
    bool file_ = false;
    std::string path_;
    uint64_t offset_ = 0, length_ = 0;
};

// count bytes of a partition from offset, read over its good blocks as
// read_good_blocks reads them from its start.
std::string read_good_range(const Partition &p, uint64_t offset, size_t count);

// True when the partition, read over its good blocks, holds b at offset
// (always for empty b), compared in chunks.
bool holds_at(const Partition &p, uint64_t offset, const Bytes &b);

// True when the partition holds the UBI image b from its start as the real
// ubiformat leaves it: each erase block's erase-counter header is written
// anew (the erase counter found on the flash, an image sequence number of
// the tool's own, the header's CRC), every other byte is the image's. The
// headers must be sound and agree on one image sequence number, as UBI's
// attach requires.
bool holds_ubi_image(const Partition &p, const Bytes &b);

}  // namespace fwsim
