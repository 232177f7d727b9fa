// SPDX-License-Identifier: MIT
// The boot model's content checks: what the kernel and the boot loader
// make of a partition's bytes, judged with the module's own checkers
// (package/image_content.h) so the simulator and the preflight agree on
// what a sound image is.
//   - a kernel: its uImage header and data CRC over the bytes the boot
//     record loads;
//   - ext4: its superblock against the partition (what the kernel's mount
//     reads first);
//   - UBI: what UBI's attach reads of every erase block (EC and VID
//     headers, their CRCs, the offsets this NAND gives) and UBIFS's
//     superblock against its volume;
//   - a compressed partition holds what the device's decompressor makes of
//     the package's image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fwsim {

struct Device;
struct Partition;

// True when bytes open with a uImage header's magic.
bool is_uimage(const std::string &bytes);

// The faults the boot loader finds in the kernel it loads, one line each
// ("" when it starts it): bytes are what it loads (the recorded length).
std::string kernel_fault(const std::string &bytes, uint64_t recorded);
// The same over length bytes that read gives in chunks (fewer at their end).
std::string kernel_fault(uint64_t length, uint64_t recorded,
                         const std::function<std::string(uint64_t at, size_t count)> &read);

// What the kernel's mount finds wrong with the ext4 filesystem on p, or "".
std::string ext4_fault(const Partition &p);

// What UBI's attach and UBIFS's mount find wrong with the UBI on p (its bad
// blocks left aside), or "". An erased block and an empty volume are
// sound: UBI takes the first as free, UBIFS formats the second.
std::string ubi_fault(const Partition &p);

// The package's image as the device writes it: decompressed with the
// device's gzip or lzop where word (column 5 of "/etc/parttab") is GZIP or
// LZO, as stored otherwise. False with error when the stream does not
// decompress; out then holds what the decompressor gave.
bool image_as_written(const Device &dev, const std::string &stored, const std::string &word, std::string &out,
                      std::string &error);

}  // namespace fwsim
