// The simulated devices as rows: one constant row per device with its
// partitions, image table and project, the faults that only it can show,
// its factory, the inspector of its boot tables and its report sections.
// Everything outside asks the row; a further device is one more row and
// its factory (sim/layouts.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fwtool {
class JsonWriter;
}

namespace fwsim {

// The row's key, as the command line names it (--layout).
enum class Layout { emmc, nand };

struct Device;
struct DeviceView;
struct Faults;
struct ReportInput;
struct RecoveryAnalysis;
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
    const char *kind;
    uint64_t size;
    const char *mount;   // device path of the mount point, or nullptr
    uint64_t old_bytes;  // bytes of earlier content laid down at the start
    const char *ubi = nullptr;       // ubifs: device path of the UBI device node
    const char *compress = "None";   // column 5: None, GZIP or LZO
    const FactoryFile *files = nullptr;  // ext4/ubifs: the files it ships with
    size_t file_count = 0;
};

struct LayoutRow {
    Layout key;
    const char *name;     // "emmc", "nand": --layout and the JSON reports
    const char *storage;  // "eMMC", "raw NAND": the reports' device line
    const FactoryPartition *partitions;
    size_t partition_count;
    const char *imagetab;  // "/etc/imagetab": the package directory order
    const char *project;   // the project its upgrader expects of a package
    bool raw_nand;         // raw NAND under MTD: the NAND tools, the NAND rules
    // Faults that only this kind of device can show (sim/faults.cpp says
    // which faults are bound to a kind of device, and why).
    const char *const *own_faults;
    size_t own_fault_count;

    // The factory: a partition's first bytes (its file is then sized to
    // the partition, the rest reading as zeros).
    std::string (*first_content)(const FactoryPartition &part_row);
    // The device's storage besides its partitions (eMMC boot partitions),
    // each fixed-size file added to list as "SIZE\tPATH\n"; nullptr: none.
    bool (*lay_boot_areas)(const Device &dev, const Faults &faults, std::string &list, std::string &error);

    // The inspector: the boot tables read into the view.
    void (*capture_tables)(const Device &dev, DeviceView &view);
    // The report sections on the boot tables, before and after.
    std::string (*recovery_section)(const ReportInput &in, const RecoveryAnalysis &analysis);
    void (*recovery_json)(fwtool::JsonWriter &json, const ReportInput &in);
    std::string (*upgrade_section)(const UpgradeReportInput &in);
    void (*upgrade_json)(fwtool::JsonWriter &json, const UpgradeReportInput &in);
    // Each record of a boot table that describes less than the upgrade
    // wrote, in words; empty when every record covers it.
    std::vector<std::string> (*short_records)(const UpgradeReportInput &in, const UpgradeOutcome &outcome);

    const FactoryPartition *find(const std::string &partition) const;
    bool has_own_fault(const std::string &key) const;
};

const LayoutRow &layout_row(Layout key);
// The row --layout NAME names, or nullptr.
const LayoutRow *layout_by_name(const std::string &name);
// The rows' names for messages: "emmc or nand".
std::string layout_names();

// A partition marked compressed for one run (fwsim upgrade --compress).
struct Compression {
    std::string partition;
    std::string word;  // column 5 of "/etc/parttab": GZIP or LZO
};

// Parses "NAME=gzip|lzo" for the row's device: "" and out set, or why the
// device cannot take it (no such partition, a partition written as stored).
std::string parse_compression(const LayoutRow &row, const std::string &text, Compression &out);

}  // namespace fwsim
