// SPDX-License-Identifier: MIT
// The simulated devices as rows: one constant row per device with its
// partitions, image table and project, the faults that only it can show,
// its storage traits, its factory, the inspector of its boot tables, its
// part of the boot model and of the reports. Everything outside asks the
// row; a further device is one more folder under sim/devices/ with its row
// and one registration line in sim/devices/devices.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fwsim {

struct BootRules;
struct Device;
struct DeviceView;
struct Faults;
struct TablesInput;
struct TablesReport;
struct UpgradeReportInput;
struct UpgradeOutcome;

// A file a partition's filesystem holds as it leaves the factory, its path
// inside the filesystem; text nullptr: a directory.
struct FactoryFile {
    const char *path;
    const char *text;
};

// One partition as "/etc/parttab" lists it and the factory lays it out.
struct FactoryPartition {
    const char *name;
    const char *node;
    const char *image;
    int fs_type;  // FS_TYPE_RAW, ... (config/fs_types.h gives its word)
    uint64_t size;
    const char *mount;                   // device path of the mount point, or nullptr
    uint64_t old_bytes;                  // bytes of earlier content laid down at the start
    const char *ubi = nullptr;           // ubifs: device path of the UBI device node
    const char *compress = "None";       // column 5: None, GZIP or LZO
    const FactoryFile *files = nullptr;  // ext4/ubifs: the files it ships with
    size_t file_count = 0;
};

// A fault that only this kind of device can show (sim/run/faults.h takes
// it as any other: --fault KEY).
struct DeviceFault {
    const char *key;                // "boot0-missing"
    const char *help;               // --help's text after "NAME: ", its further lines indented to column 21
    const char *why_not_elsewhere;  // why another device cannot show it ("it has no eMMC boot partitions")
    const char *value = nullptr;    // the form of its value ("PART:BLOCK[,BLOCK]"); nullptr: it takes none
};

// Erase blocks marked bad, by partition name.
struct BadBlocks {
    std::string partition;
    std::vector<uint64_t> blocks;
};

// What the storage does that the simulator's tools and reports must know.
struct StorageTraits {
    // Pages are programmed once between erases (raw NAND): the simulated
    // tools refuse a second program and the upgrade report says whether
    // that rule held.
    bool pages_programmed_once;
    // The device's PATH carries the dialect's MTD and UBI tools.
    bool mtd_tools;
    // Its storage besides the partitions (the eMMC boot partitions), as
    // device paths: what a command may change besides a partition.
    const char *const *boot_areas;
    size_t boot_area_count;
    // A boot area the module's writer opens with O_TRUNC (a block device
    // keeps its bytes; the simulated file does not): its first sector is
    // kept for a power cut of that write. nullptr: none.
    const char *truncated_boot_area;
    // Files the upgrade saves from a partition into RAM and copies back
    // later: lost when the power fails in between. nullptr/0: none.
    const char *ram_saved_from;
    const char *const *ram_saved;
    size_t ram_saved_count;
};

struct LayoutRow {
    const char *name;     // "emmc", "nand": --layout and the JSON reports
    const char *storage;  // "eMMC", "raw NAND": the reports' device line
    const FactoryPartition *partitions;
    size_t partition_count;
    const char *imagetab;  // "/etc/imagetab": the package directory order
    const char *project;   // the project its upgrader expects of a package
    // Faults that only this kind of device can show.
    const DeviceFault *own_faults;
    size_t own_fault_count;
    const char *help;  // --help's words on it ("raw NAND under MTD with UBI; ...")
    StorageTraits traits;

    // The factory: a partition's first bytes (its file is then sized to
    // the partition, the rest reading as zeros, or erased to 0xFF where
    // the row's pages are programmed once).
    std::string (*first_content)(const FactoryPartition &part_row);
    // The device's storage besides its partitions (eMMC boot partitions),
    // each fixed-size file added to list as "SIZE\tPATH\n", and the files
    // the kernel shows of its storage (NAND: /sys/class/mtd); nullptr: none.
    bool (*lay_boot_areas)(const Device &dev, const Faults &faults, std::string &list, std::string &error);
    // The erase blocks the faults mark bad, before the partitions are laid
    // out (the factory's UBI skips them); false with error for a fault that
    // names no partition or block of the device. nullptr: the device has none.
    bool (*bad_blocks)(const LayoutRow &row, const Faults &faults, std::vector<BadBlocks> &out, std::string &error);

    // The inspector: the boot tables read into the view.
    void (*capture_tables)(const Device &dev, DeviceView &view);
    // Its part of the boot model (sim/run/boot_rules.h).
    const BootRules *boot;
    // Its part of the reports: the boot tables before and after, as data
    // the report model renders (sim/report/tables_report.h).
    void (*tables_report)(const TablesInput &in, TablesReport &out);
    // Each record of a boot table that describes less than the upgrade
    // wrote, in words; empty when every record covers it.
    std::vector<std::string> (*short_records)(const UpgradeReportInput &in, const UpgradeOutcome &outcome);

    const FactoryPartition *find(const std::string &partition) const;
    const DeviceFault *own_fault(const std::string &key) const;
};

// The registered rows, in the order --help lists them; the first is the
// default device.
const LayoutRow *const *layouts(size_t &count);
const LayoutRow &default_layout();
// The row --layout NAME names, or nullptr.
const LayoutRow *layout_by_name(const std::string &name);
// The rows' names for messages: "emmc or nand".
std::string layout_names();
// The rows' names separated by sep: "emmc|nand".
std::string layout_names(const char *sep);

// For tests: rows registered after the constant ones while the object
// lives, found by name and listed as those are. Production has only the
// constant rows. The simulator's tools, processes of their own, do not
// see them: a test device's tools are those of any device.
class TestLayoutRows {
public:
    TestLayoutRows(const LayoutRow *const *rows, size_t count);
    ~TestLayoutRows();
    TestLayoutRows(const TestLayoutRows &) = delete;
    TestLayoutRows &operator=(const TestLayoutRows &) = delete;
};

// A partition type's word in "/etc/parttab" ("raw", "ext4", ...), and the
// type a word names (-1 for none).
const char *fs_type_word(int fs_type);
int fs_type_of(const std::string &word);

// A partition marked compressed for one run (fwsim upgrade --compress).
struct Compression {
    std::string partition;
    std::string word;  // column 5 of "/etc/parttab": GZIP or LZO
};

// Parses "NAME=gzip|lzo" for the row's device: "" and out set, or why the
// device cannot take it (no such partition, a partition written as stored).
std::string parse_compression(const LayoutRow &row, const std::string &text, Compression &out);

}  // namespace fwsim
