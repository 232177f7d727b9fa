// SPDX-License-Identifier: MIT
#include "sim/devices/emmc/emmc_layout.h"

#include <iterator>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/paths.h"
#include "sim/devices/device.h"
#include "sim/devices/device_files.h"
#include "sim/report/inspect.h"
#include "sim/report/report.h"
#include "sim/report/tables_report.h"
#include "sim/run/faults.h"
#include "sim/run/upgrade.h"

namespace fwsim::emmc {
namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t kBootPartitionSize = 4 * MiB;
constexpr size_t kSector = 512;
// Entry 1 of the boot block is the kernel's; its block count at byte 324.
constexpr size_t kEntries = 288, kEntrySize = 32, kEntryCount = 4;

uint32_t le32(const std::string &b, size_t at) { return le32_of(b, at); }

// Sector 0 of boot0 as a view captured it.
struct BootBlockView {
    bool present = false;       // the boot partition exists
    bool whole = false;         // its first 512 bytes could be read
    std::string bytes;          // those bytes
    uint32_t block_count1 = 0;  // block_count of entry 1 ("uImage"), byte 324
    unsigned upgrade_mode = 0;  // byte 448
};

BootBlockView boot_block(const DeviceView &view) {
    BootBlockView v;
    v.present = view.tables_found;
    v.bytes = view.tables;
    v.whole = v.present && v.bytes.size() == kSector;
    if (!v.whole) return v;
    v.block_count1 = le32(v.bytes, 324);
    v.upgrade_mode = static_cast<unsigned char>(v.bytes[448]);
    return v;
}

// The boot block field by field: the header texts, each entry's start,
// block count, load address and name, the boot loader's calibration
// bytes, upgrade_mode. Empty when either side is not whole.
std::vector<TableField> boot_block_fields(const BootBlockView &before, const BootBlockView &after) {
    std::vector<TableField> out;
    if (!before.whole || !after.whole) return out;
    const std::string &b = before.bytes, &a = after.bytes;
    auto add = [&](const std::string &name, auto &&value) { out.push_back({name, value(b), value(a)}); };
    add("vectors (bytes 0..255)", [](const std::string &x) { return digest(x, 0, 256); });
    add("magic", [](const std::string &x) { return text_at(x, 256, 8); });
    add("project", [](const std::string &x) { return text_at(x, 264, 12); });
    add("revision", [](const std::string &x) { return text_at(x, 276, 8); });
    add("entry count", [](const std::string &x) { return std::to_string(le32_of(x, 284)); });
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = 288 + i * 32;
        const std::string e = "entry " + std::to_string(i) + " ";
        add(e + "name", [at](const std::string &x) { return text_at(x, at + 12, 20); });
        add(e + "start block", [at](const std::string &x) { return std::to_string(le32_of(x, at)); });
        add(e + "block count", [at](const std::string &x) { return std::to_string(le32_of(x, at + 4)); });
        out.back().unit = "blocks";
        add(e + "load address", [at](const std::string &x) { return word_hex(x, at + 8); });
    }
    add("calibration (bytes 416..447)", [](const std::string &x) { return hex_bytes(x, 416, 32); });
    add("upgrade_mode", [](const std::string &x) { return std::to_string(static_cast<unsigned char>(x[448])); });
    add("bytes 449..511", [](const std::string &x) { return digest(x, 449, 63); });
    return out;
}

}  // namespace

// The eMMC user area as the device ships: boot loader, kernel, root
// filesystem, hibernation snapshot, page cache, the optional software, the
// preference data (pref with its three backup areas, pref_default, adj:
// data the upgrade preserves and the post-procedures rewrite from RAM),
// and the regions of the boot block's entries 2 and 3 (devicem4.bin and
// rom.bin, which the ROM loads for the blocks they record; the reset
// vector jumps to rom.bin). The factory's rom.bin fills the 58594 blocks
// its entry records.
const FactoryPartition kPartitions[] = {
    {"bootloader", "/dev/mmcblk0p1", "bootloader.bin", FS_TYPE_RAW, 1 * MiB, nullptr, 64 * 1024},
    {"uImage", "/dev/mmcblk0p2", "uImage", FS_TYPE_RAW, 16 * MiB, nullptr, 6836 * 512},
    {"platform", "/dev/mmcblk0p3", "platform.img", FS_TYPE_EXT4, 64 * MiB, "/mnt/root", 0},
    {"snapshot", "/dev/mmcblk0p4", "snapshot.bin", FS_TYPE_RAW, 32 * MiB, nullptr, 2 * MiB},
    {"pcache", "/dev/mmcblk0p5", "pcache.bin", FS_TYPE_RAW, 8 * MiB, nullptr, 512 * 1024},
    {"opt", "/dev/mmcblk0p6", "opt.img", FS_TYPE_EXT4, 32 * MiB, "/mnt/opt", 0},
    {"devicem4", "/dev/mmcblk0p7", "devicem4.bin", FS_TYPE_RAW, 1 * MiB, nullptr, 293 * 512},
    {"rom", "/dev/mmcblk0p8", "rom.bin", FS_TYPE_RAW, 32 * MiB, nullptr, 58594 * 512},
    {"pref", "/dev/mmcblk0p9", "pref.bin", FS_TYPE_RAW, 2 * MiB, nullptr, 0},
    {"pref_default", "/dev/mmcblk0p10", "pref_default.bin", FS_TYPE_RAW, 1 * MiB, nullptr, 4096},
    {"adj", "/dev/mmcblk0p11", "adj.bin", FS_TYPE_RAW, 512 * 1024, nullptr, 6 * 1024},
};
const size_t kPartitionCount = std::size(kPartitions);

const char kImagetab[] =
    "uImage\nbootloader.bin\nplatform.img\nopt.img\nrom.bin\npref.bin\npref_default.bin\nadj.bin\n";

namespace {
// The preference backups the device's upgrader left in RAM before the
// upgrade, each as the pref partition holds it at its block (the
// post-procedure wipes pref and writes them back there).
const struct {
    const char *file;
    uint64_t at, bytes;
} kPrefBackups[] = {{fw::path::kPrefAppRestoreBackup, 768 * kSector, 64 * 1024},
                    {fw::path::kPrefLineBackup, 1024 * kSector, 128 * 1024},
                    {fw::path::kPrefSysrwBackup, 2048 * kSector, 256 * 1024}};
const char *const kPrefSaved[] = {fw::path::kPrefAppRestoreBackup, fw::path::kPrefLineBackup,
                                  fw::path::kPrefSysrwBackup};

std::string pref_backup(size_t i) { return pseudo_random_bytes(kPrefBackups[i].bytes, 0x9E7F + i); }
}  // namespace

std::string first_content(const FactoryPartition &s) {
    if (std::string(s.name) == "uImage") return factory_kernel(s.old_bytes, name_seed(s.name));
    if (std::string(s.name) == "pref") {
        std::string c(kPrefBackups[2].at + kPrefBackups[2].bytes, '\0');
        for (size_t i = 0; i < std::size(kPrefBackups); ++i)
            c.replace(kPrefBackups[i].at, kPrefBackups[i].bytes, pref_backup(i));
        return c;
    }
    return s.old_bytes ? pseudo_random_bytes(s.old_bytes, name_seed(s.name)) : std::string();
}

// boot0 holds the boot image information block; both boot partitions are
// write-protected until the procedures lift it.
bool lay_boot_areas(const Device &dev, const Faults &faults, std::string &list, std::string &error) {
    // The RAM filesystem's preference backups (not storage: they live until
    // the power fails).
    if (!make_dirs(dev.root, fw::path::kPrefBackupDir, error)) return false;
    for (size_t i = 0; i < std::size(kPrefBackups); ++i)
        if (!write_text(dev.path(kPrefBackups[i].file), pref_backup(i), error)) return false;
    for (const char *d : {"/sys/block/mmcblk0boot0", "/sys/block/mmcblk0boot1"})
        if (!make_dirs(dev.root, d, error)) return false;
    if (faults.has_device_fault("boot0-unreadable")) {
        // A boot partition that yields less than its first sector.
        if (!write_text(dev.path("/dev/mmcblk0boot0"), factory_boot_block().substr(0, 100), error)) return false;
    } else if (!faults.has_device_fault("boot0-missing")) {
        if (!write_sized(dev.path("/dev/mmcblk0boot0"), kBootPartitionSize, factory_boot_block(), error)) return false;
        list += std::to_string(kBootPartitionSize) + "\t" + dev.path("/dev/mmcblk0boot0") + "\n";
    }
    if (!write_sized(dev.path("/dev/mmcblk0boot1"), kBootPartitionSize, "", error)) return false;
    list += std::to_string(kBootPartitionSize) + "\t" + dev.path("/dev/mmcblk0boot1") + "\n";
    if (!write_text(dev.path("/sys/block/mmcblk0boot0/force_ro"), "1\n", error)) return false;
    return write_text(dev.path("/sys/block/mmcblk0boot1/force_ro"), "1\n", error);
}

void capture_tables(const Device &dev, DeviceView &view) {
    const std::string path = dev.path("/dev/mmcblk0boot0");
    view.tables_found = ::access(path.c_str(), F_OK) == 0;
    if (view.tables_found) view.tables = read_range(path, 0, kSector);
}

// The boot block: on a recovery the fields it may change (entry 1's block
// count, upgrade_mode) and a count of the others; on an upgrade field by
// field. The JSON has every field either way.
void tables_report(const TablesInput &in, TablesReport &out) {
    const BootBlockView before = boot_block(*in.before), after = boot_block(*in.after);
    out.heading = "boot block  /dev/mmcblk0boot0, sector 0";
    out.json_key = "boot_block";
    out.fields = boot_block_fields(before, after);
    out.no_fields = "absent or shorter than 512 bytes";
    if (in.upgrade) return;
    auto boot_line = [&](const char *when, const BootBlockView &bb) {
        out.summary.push_back(std::string(when) +
                              (!bb.present ? "absent"
                               : !bb.whole ? "shorter than 512 bytes"
                                           : "block_count of entry 1 (uImage) " + std::to_string(bb.block_count1) +
                                                 ", upgrade_mode " + std::to_string(bb.upgrade_mode)));
    };
    boot_line("before: ", before);
    boot_line("after:  ", after);
    if (before.whole && after.whole) {
        // The bytes outside entry 1's block count and upgrade_mode.
        int changed = 0;
        for (size_t k = 0; k < kSector; ++k)
            if ((k < 324 || k > 327) && k != 448 && before.bytes[k] != after.bytes[k]) ++changed;
        out.summary.push_back("other bytes: " +
                              (changed ? std::to_string(changed) + " changed" : std::string("unchanged")));
    }
}

// The boot loader loads as many blocks as the block records: a kernel now
// in "uImage" longer than its entry, or a rom.bin longer than its own,
// would be loaded cut short.
std::vector<std::string> short_records(const UpgradeReportInput &in, const UpgradeOutcome &o) {
    std::vector<std::string> out;
    const Device &dev = *in.dev;
    const BootBlockView after = boot_block(in.after);
    if (!after.whole) return out;
    if (partition_changed(o, "uImage")) {
        // The kernel as written: decompressed where the partition is.
        const uint64_t kernel = written_image(dev, in.package, "uImage").size();
        if (uint64_t(after.block_count1) * kSector < kernel)
            out.push_back("the boot block records " + std::to_string(after.block_count1) +
                          " blocks for uImage, the kernel written has " + std::to_string(kernel) + " bytes");
    }
    const BootBlockView before = boot_block(in.before);
    if (!before.whole || before.bytes == after.bytes) return out;
    const uint64_t rom = package_image(dev, in.package, "rom.bin").size();
    for (size_t i = 0; i < kEntryCount && rom != 0; ++i) {
        const size_t at = kEntries + i * kEntrySize;
        if (after.bytes.compare(at + 12, 8, std::string("rom.bin\0", 8)) != 0) continue;
        const uint32_t blocks = le32(after.bytes, at + 4);
        if (uint64_t(blocks) * kSector < rom)
            out.push_back("the boot block records " + std::to_string(blocks) +
                          " blocks for rom.bin, the package's "
                          "rom.bin has " +
                          std::to_string(rom) + " bytes");
    }
    return out;
}

namespace {
const DeviceFault kOwnFaults[] = {
    {"boot0-missing",
     "no eMMC boot partition /dev/mmcblk0boot0 (as on a NAND\n"
     "                     device): the boot block update is skipped\n",
     "it has no eMMC boot partitions"},
    {"boot0-unreadable",
     "/dev/mmcblk0boot0 is there but its sector 0 cannot be\n"
     "                     read whole\n",
     "it has no eMMC boot partitions"},
};
const char *const kBootAreas[] = {"/dev/mmcblk0boot0", "/dev/mmcblk0boot1"};
}  // namespace

const LayoutRow kRow = {
    "emmc",
    "eMMC",
    kPartitions,
    kPartitionCount,
    kImagetab,
    "K3",
    kOwnFaults,
    std::size(kOwnFaults),
    nullptr,
    {false, false, kBootAreas, std::size(kBootAreas), "/dev/mmcblk0boot0", "pref", kPrefSaved, std::size(kPrefSaved)},
    first_content,
    lay_boot_areas,
    nullptr,
    capture_tables,
    &kBootRules,
    tables_report,
    short_records,
};

}  // namespace fwsim::emmc

namespace fwsim {

std::string factory_boot_block() {
    static const uint32_t vectors[18] = {0xEA000007, 0xEA000009, 0xEA000009, 0xEA000009, 0xEA000009, 0xEAFFFFFE,
                                         0xEA000008, 0xEA000008, 0x02000000, 0xF1020013, 0xE3A00102, 0xE1A0F000,
                                         0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE};
    std::string b(512, '\0');
    for (int i = 0; i < 64; ++i) put_le32(b, size_t(i) * 4, i < 18 ? vectors[i] : 0xFFFFFFFF);
    put_text(b, 256, "KOLVA3_");
    put_text(b, 264, "K3_TQA_ES__");
    put_text(b, 276, "REV0000");
    put_le32(b, 284, 4);
    struct {
        uint32_t start, count, addr;
        const char *name;
    } entries[4] = {{0, 125, 0x02000200, "bootloader.bin"},
                    {163841, 6836, 0x86007FC0, "uImage"},
                    {0, 293, 0x18000000, "devicem4.bin"},
                    {184321, 58594, 0x80000000, "rom.bin"}};
    for (int i = 0; i < 4; ++i) {
        size_t at = 288 + size_t(i) * 32;
        put_le32(b, at, entries[i].start);
        put_le32(b, at + 4, entries[i].count);
        put_le32(b, at + 8, entries[i].addr);
        put_text(b, at + 12, entries[i].name);
    }
    // Bytes 416..447 belong to the boot loader (its calibration record);
    // nothing of the upgrader may change them.
    for (int i = 0; i < 32; ++i) b[416 + i] = char(0xC0 + i);
    b[448] = 0;  // upgrade_mode: never written by an upgrade
    return b;
}

}  // namespace fwsim
