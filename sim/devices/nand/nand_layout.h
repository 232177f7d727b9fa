// The simulated raw NAND device: its MTD partitions, its factory (the IPL
// and the loader table in /dev/mtd0, UBI on "platform" and "rw") and the
// loader table and the IPL pages as the reports show them. The row is in
// sim/layouts.cpp.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/layout.h"

namespace fwsim {

// The report's NAND section: the loader table field by field and whether
// pages 0 to 62 of "/dev/mtd0" (the IPL) kept their bytes. ipl_image is
// the package's new IPL, or "" when the package carries none.
std::string loader_table_section(const DeviceView &before, const DeviceView &after, const std::string &ipl_image);
// Page 63 of "/dev/mtd0" as captured ("" when not captured whole).
std::string loader_page(const DeviceView &view);
// "unchanged", "changed: the package's ipl.bin padded with 0xFF" or "changed".
std::string ipl_pages_state(const DeviceView &before, const DeviceView &after, const std::string &ipl_image);

namespace nand {

extern const FactoryPartition kPartitions[];
extern const size_t kPartitionCount;
extern const char kImagetab[];

std::string first_content(const FactoryPartition &part_row);
void capture_tables(const Device &dev, DeviceView &view);
std::string recovery_section(const ReportInput &in, const RecoveryAnalysis &analysis);
void recovery_json(fwtool::JsonWriter &json, const ReportInput &in);
std::string upgrade_section(const UpgradeReportInput &in);
void upgrade_json(fwtool::JsonWriter &json, const UpgradeReportInput &in);
std::vector<std::string> short_records(const UpgradeReportInput &in, const UpgradeOutcome &outcome);

}  // namespace nand
}  // namespace fwsim
