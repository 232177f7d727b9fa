// SPDX-License-Identifier: MIT
#include "sim/run/boot_rules.h"

#include <algorithm>
#include <iterator>
#include <unistd.h>

#include "sim/devices/emmc/emmc_layout.h"
#include "sim/report/inspect.h"

namespace fwsim::emmc {
namespace {

// The boot block in sector 0 of boot0.

constexpr size_t kBlock = 512;
constexpr size_t kEntries = 288;  // four entries of 32 bytes from here
const char *const kEntryNames[4] = {"bootloader.bin", "uImage", "devicem4.bin", "rom.bin"};

// The ROM takes the block when its signature and its four entries are
// there, as the boot block's writer leaves them.
std::string boot_block_fault(const std::string &b) {
    if (b.size() < kBlock) return "sector 0 of boot0 is not whole";
    if (b.compare(256, 8, std::string("KOLVA3_\0", 8)) != 0) return "the boot block has no signature";
    if (word_at(b, 284) != 4) return "the boot block does not record four entries";
    for (size_t i = 0; i < 4; ++i)
        if (b.compare(kEntries + i * 32 + 12, std::string(kEntryNames[i]).size() + 1,
                      std::string(kEntryNames[i]) + '\0') != 0)
            return "entry " + std::to_string(i) + " of the boot block is not " + kEntryNames[i];
    return "";
}

// The entries the ROM loads besides the boot loader and the kernel (which
// the later stages judge), and the partition that holds each one's blocks.
struct EntryRegion {
    size_t entry;
    const char *partition;
};
const EntryRegion kRegions[] = {{2, "devicem4"}, {3, "rom"}};

uint64_t entry_bytes(const std::string &block, size_t entry) {
    return uint64_t(word_at(block, kEntries + entry * 32 + 4)) * kBlock;
}

// A region is as large as its partition (rom.bin's, 58594 blocks): held as
// the kept copy's file where there is one, and compared in chunks.
void emmc_capture_regions(const Device &dev, const std::string &kept, BootReference &ref) {
    for (const EntryRegion &r : kRegions)
        if (const Partition *p = dev.find(r.partition)) {
            const uint64_t bytes = entry_bytes(ref.tables, r.entry);
            const bool in_root = p->dev_path.compare(0, dev.root.size(), dev.root) == 0;
            ref.regions[r.partition] = !kept.empty() && in_root
                                           ? Bytes::in_file(kept + p->dev_path.substr(dev.root.size()), 0, bytes)
                                           : Bytes(read_range(p->dev_path, 0, bytes));
        }
}

// "" when the blocks entry records of its region hold a whole image, the
// old one or the package's, within the record; otherwise why not.
std::string region_fault(const Device &dev, const BootReference &ref, const std::string &block, const EntryRegion &r) {
    const std::string name = kEntryNames[r.entry];
    const std::string what = "entry " + std::to_string(r.entry) + " (" + name + ")";
    const Partition *p = dev.find(r.partition);
    if (p == nullptr) return what + " records blocks of a region the device does not have";
    const uint64_t recorded = entry_bytes(block, r.entry);
    auto old = ref.regions.find(r.partition);
    auto image = ref.new_image.find(r.partition);
    auto whole = [&](const Bytes &want) { return !want.empty() && holds_at(*p, 0, want); };
    const uint64_t old_size = old != ref.regions.end() ? old->second.size() : 0;
    const uint64_t new_size = image != ref.new_image.end() ? image->second.size() : 0;
    const bool is_old = old_size != 0 && whole(old->second);
    const bool is_new = new_size != 0 && whole(image->second);
    if ((is_old && old_size <= recorded) || (is_new && new_size <= recorded)) return "";
    if (is_old || is_new)
        return what + " records " + std::to_string(recorded / kBlock) + " blocks, the " + (is_new ? "new" : "old") +
               " image in " + r.partition + " has " + std::to_string(is_new ? new_size : old_size) + " bytes";
    return what + ": " + r.partition + " holds no whole image (torn)";
}

Recorded emmc_recorded(const std::string &block) {
    Recorded r;
    r.boot_loader = uint64_t(word_at(block, kEntries + 4)) * kBlock;
    r.kernel = uint64_t(word_at(block, kEntries + 32 + 4)) * kBlock;
    return r;
}

bool emmc_rom(const Device &dev, const BootReference &ref, Recorded &recorded, BootJudgement &out) {
    const std::string block = read_range(dev.path("/dev/mmcblk0boot0"), 0, kBlock);
    const std::string fault = boot_block_fault(block);
    out.parts.push_back({"boot block", fault.empty() ? "valid" : "invalid"});
    if (!fault.empty()) return out.why.push_back("ROM: " + fault), false;
    recorded = emmc_recorded(block);
    for (const EntryRegion &r : kRegions) {
        const std::string f = region_fault(dev, ref, block, r);
        out.parts.push_back({std::string(kEntryNames[r.entry]) + " record", f.empty() ? "covered" : "short"});
        if (!f.empty()) return out.why.push_back("ROM: " + f), false;
    }
    return true;
}

std::string emmc_tables(const Device &dev) { return read_range(dev.path("/dev/mmcblk0boot0"), 0, kBlock); }

Recorded emmc_before(const BootReference &ref) { return emmc_recorded(ref.tables); }

uint64_t emmc_old_kernel(uint64_t recorded) { return recorded; }

// A recovery from the card writes a kernel up to the kernel partition's size.
uint64_t emmc_kernel_room(const Partition *kernel, const Recorded &) { return kernel ? kernel->size : 0; }

std::string emmc_kernel_too_long(uint64_t) { return "the card's kernel does not fit the kernel partition"; }

// The ROM reads the boot block from boot0: a device without it (the fault
// boot0-missing) boots in a way the model does not know.
std::string emmc_unmodelled(const Device &dev) {
    if (::access(dev.path("/dev/mmcblk0boot0").c_str(), F_OK) == 0) return "";
    return "the device has no boot partition /dev/mmcblk0boot0: the boot model does not model a device without "
           "its eMMC boot partitions";
}

const char *const kDataPartitions[] = {"pref", "pref_default", "adj"};

}  // namespace

const BootRules kBootRules = {"bootloader",
                              512,
                              nullptr,
                              nullptr,
                              emmc_tables,
                              emmc_rom,
                              emmc_before,
                              emmc_old_kernel,
                              " and its boot block entry",
                              emmc_kernel_room,
                              emmc_kernel_too_long,
                              emmc_unmodelled,
                              emmc_capture_regions,
                              kDataPartitions,
                              std::size(kDataPartitions)};

}  // namespace fwsim::emmc

namespace fwsim {

uint32_t word_at(const std::string &b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

}  // namespace fwsim
