// SPDX-License-Identifier: MIT
// What the simulator reads back from the device to report on a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/device.h"
#include "sim/report/trust_report.h"

namespace fwsim {

inline constexpr size_t kNandPage = 2048;

struct PartitionView {
    uint64_t file_size = 0;
    uint64_t content = 0;  // hash of the content (holes and written zeros alike)
};

// One field of a boot table, before and after a run, as text.
struct TableField {
    std::string name, before, after;
    const char *unit = "";  // the values' unit in the text ("bytes"); the JSON has the bare values
    bool changed() const { return before != after; }
};

// The field tables' value texts: a little-endian word, a word in hex, a
// byte run in hex, a NUL-ended text and a short digest of a byte run.
uint32_t le32_of(const std::string &bytes, size_t at);
std::string word_hex(const std::string &bytes, size_t at);
std::string hex_bytes(const std::string &bytes, size_t at, size_t count);
std::string text_at(const std::string &bytes, size_t at, size_t count);
std::string digest(const std::string &bytes, size_t at, size_t count);

struct DeviceView {
    // The device's boot tables as its row captures them (eMMC: sector 0 of
    // boot0; NAND: pages 0 to 63 of mtd0); tables_found false when their
    // storage is not there.
    bool tables_found = false;
    std::string tables;
    std::vector<PartitionView> partitions;  // in the order of Device::partitions
    TrustView trust;                        // its keys, project and minimum security version
};

DeviceView capture(const Device &dev);

// Hash of a file's content in which zero bytes count the same whether they
// are written or a hole, so only real changes show.
uint64_t content_hash(const std::string &path);

// count bytes of a file from offset ("" when it cannot be read; shorter at
// its end).
std::string read_range(const std::string &path, uint64_t offset, size_t count);

// count bytes of a partition from its start as a reader that steps over
// bad blocks (nandwrite's writing, the NAND loaders) reads them: its good
// blocks in order. Without bad blocks, read_range of its file.
std::string read_good_blocks(const Partition &p, size_t count);

// The picture memory's first kPictureBytes bytes.
std::string picture_memory(const Device &dev);

}  // namespace fwsim
