// SPDX-License-Identifier: MIT
#include "tiny_layout.h"

#include <iterator>
#include <unistd.h>

#include "fwupgrade.h"
#include "sim/devices/device.h"
#include "sim/devices/device_files.h"
#include "sim/report/inspect.h"
#include "sim/report/tables_report.h"
#include "sim/run/faults.h"
#include "sim/run/upgrade.h"

namespace fwsim::tiny {
namespace {

// Defines the simulated device as data plus hooks, all gathered in kRow for the simulator to use.
// The same two length constants feed the partition contents and factory_record(), so a fresh
// device records exactly what its partitions hold. capture_tables() copies the record into a view;
// tables_report() and short_records() work from captured views and do not read the record again.
constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
// The kernel length is 1048576 + 99 = 1048675 bytes, not a multiple of 512, so a length rounded to
// whole sectors would not match it.
constexpr uint64_t kLoaderBytes = 48 * KiB, kKernelBytes = 1 * MiB + 99;

// The names are also keys: first_content() and short_records() compare against them, so rename
// them together.
const FactoryPartition kPartitions[] = {
    {"loader", "/dev/tiny0p1", "loader.bin", FS_TYPE_RAW, 256 * KiB, nullptr, kLoaderBytes},
    {"uImage", "/dev/tiny0p2", "uImage", FS_TYPE_RAW, 4 * MiB, nullptr, kKernelBytes},
    {"platform", "/dev/tiny0p3", "platform.img", FS_TYPE_RAW, 2 * MiB, nullptr, 512 * KiB},
    {"snapshot", "/dev/tiny0p4", "snapshot.bin", FS_TYPE_RAW, 2 * MiB, nullptr, 1 * MiB},
};

std::string first_content(const FactoryPartition &s) {
    if (!s.old_bytes) return std::string();
    // The factory's kernel boots: a uImage, as the boot model judges it.
    if (std::string(s.name) == "uImage") return factory_kernel(s.old_bytes, name_seed(s.name));
    return pseudo_random_bytes(s.old_bytes, name_seed(s.name));
}

// record-unreadable: the record's device holds less than its sector.
bool lay_boot_areas(const Device &dev, const Faults &faults, std::string &list, std::string &error) {
    // The 100 bytes still contain the signature and both lengths; it is the size check against
    // kRecordSize that rejects the record. This path also adds no line to list.
    if (faults.has_device_fault("record-unreadable"))
        return write_text(dev.path(kRecordDevice), factory_record().substr(0, 100), error);
    if (!write_sized(dev.path(kRecordDevice), 4 * KiB, factory_record(), error)) return false;
    list += std::to_string(4 * KiB) + "\t" + dev.path(kRecordDevice) + "\n";
    return true;
}

void capture_tables(const Device &dev, DeviceView &view) {
    const std::string path = dev.path(kRecordDevice);
    // This tests existence only, so tables_found can be true while tables is short; users of the
    // view check its size.
    view.tables_found = ::access(path.c_str(), F_OK) == 0;
    if (view.tables_found) view.tables = read_range(path, 0, kRecordSize);
}

void tables_report(const TablesInput &in, TablesReport &out) {
    out.heading = std::string("boot record  ") + kRecordDevice + ", sector 0";
    out.json_key = "boot_record";
    out.no_fields = "absent or shorter than 512 bytes";
    const std::string &b = in.before->tables, &a = in.after->tables;
    // The heading and no_fields are already set, so a short record on either side gives a report
    // without fields. Past this point the fixed offsets are in bounds.
    if (b.size() != kRecordSize || a.size() != kRecordSize) return;
    out.fields.push_back({"signature", text_at(b, 0, 8), text_at(a, 0, 8)});
    out.fields.push_back({"loader length", std::to_string(le32_of(b, 8)), std::to_string(le32_of(a, 8)), "bytes"});
    out.fields.push_back({"kernel length", std::to_string(le32_of(b, 12)), std::to_string(le32_of(a, 12)), "bytes"});
    out.fields.push_back({"bytes 16..511", digest(b, 16, 496), digest(a, 16, 496)});
}

// The loader reads as many bytes as the record says.
std::vector<std::string> short_records(const UpgradeReportInput &in, const UpgradeOutcome &o) {
    std::vector<std::string> out;
    if (in.after.tables.size() != kRecordSize) return out;
    const struct {
        const char *partition, *image;
        size_t at;
    } kRecords[] = {{"loader", "loader.bin", 8}, {"uImage", "uImage", 12}};
    for (const auto &r : kRecords) {
        // An unchanged partition still holds its old image, so the package's size says nothing
        // about it.
        if (!partition_changed(o, r.partition)) continue;
        const uint64_t size = package_image(*in.dev, in.package, r.image).size();
        const uint32_t recorded = le32_of(in.after.tables, r.at);
        // Only a record that is too small cuts the image off: 1048675 recorded for a 1572869-byte
        // kernel is reported, a larger record is not.
        if (size != 0 && recorded < size)
            out.push_back("the boot record records " + std::to_string(recorded) + " bytes for " + r.partition +
                          ", the image written has " + std::to_string(size) + " bytes");
    }
    return out;
}

const char *const kBootAreas[] = {kRecordDevice};
const DeviceFault kOwnFaults[] = {
    {"record-unreadable", "/dev/tinyboot holds less than its boot record\n", "it has no boot record"},
};

}  // namespace

std::string factory_record() {
    std::string b(kRecordSize, '\0');
    // The text fills bytes 0 to 6; byte 7 stays zero from the fill and completes the eight-byte
    // signature rom() compares.
    put_text(b, 0, "TINYREC");
    put_le32(b, 8, static_cast<uint32_t>(kLoaderBytes));
    put_le32(b, 12, static_cast<uint32_t>(kKernelBytes));
    return b;
}

// The initialisers are positional, so the nullptr entries must keep their places.
const LayoutRow kRow = {
    "tiny",
    "raw flash (test device)",
    kPartitions,
    std::size(kPartitions),
    "uImage\nloader.bin\nplatform.img\n",
    "T1",
    kOwnFaults,
    std::size(kOwnFaults),
    "a test device: raw partitions and a boot record of its own",
    {false, false, kBootAreas, std::size(kBootAreas), nullptr, nullptr, nullptr, 0},
    first_content,
    lay_boot_areas,
    nullptr,  // no bad blocks
    capture_tables,
    &kBootRules,
    tables_report,
    short_records,
};

}  // namespace fwsim::tiny
