// What the simulator reads back from the device to report on a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/device.h"

namespace fwsim {

inline constexpr size_t kNandPage = 2048;

struct BootBlockView {
    bool present = false;  // the boot partition exists
    bool whole = false;    // its first 512 bytes could be read
    std::string bytes;     // those bytes
    uint32_t block_count1 = 0;  // block_count of entry 1 ("uImage"), byte 324
    unsigned upgrade_mode = 0;  // byte 448
};

BootBlockView read_boot_block(const Device &dev);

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

// The eMMC boot block field by field: the header texts, each entry's
// start, block count, load address and name, the boot loader's
// calibration bytes, upgrade_mode. Empty when either side is not whole.
std::vector<TableField> boot_block_fields(const BootBlockView &before, const BootBlockView &after);

// The NAND loader table (page 63 of "/dev/mtd0") field by field: the
// sizes, the fixed bytes, the bytes kept as read, the tail word and the
// page's unused tail.
std::vector<TableField> loader_table_fields(const std::string &before_page, const std::string &after_page);

struct DeviceView {
    BootBlockView boot;
    std::string mtd0_head;  // NAND: pages 0 to 63 of "/dev/mtd0" (the IPL and the loader table)
    std::vector<PartitionView> partitions;  // in the order of Device::partitions
};

DeviceView capture(const Device &dev);

// Hash of a file's content in which zero bytes count the same whether they
// are written or a hole, so only real changes show.
uint64_t content_hash(const std::string &path);

// count bytes of a file from offset ("" when it cannot be read; shorter at
// its end).
std::string read_range(const std::string &path, uint64_t offset, size_t count);

// The picture memory's first kPictureBytes bytes.
std::string picture_memory(const Device &dev);

}  // namespace fwsim
