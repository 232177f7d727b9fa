// The simulated eMMC device: its partitions, its factory (the boot
// partitions with the boot image information block) and its boot block
// as the reports show it. The row is in sim/layouts.cpp.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/layout.h"

namespace fwsim::emmc {

extern const FactoryPartition kPartitions[];
extern const size_t kPartitionCount;
extern const char kImagetab[];

std::string first_content(const FactoryPartition &part_row);
bool lay_boot_areas(const Device &dev, const Faults &faults, std::string &list, std::string &error);
void capture_tables(const Device &dev, DeviceView &view);
std::string recovery_section(const ReportInput &in, const RecoveryAnalysis &analysis);
void recovery_json(fwtool::JsonWriter &json, const ReportInput &in);
std::string upgrade_section(const UpgradeReportInput &in);
void upgrade_json(fwtool::JsonWriter &json, const UpgradeReportInput &in);
std::vector<std::string> short_records(const UpgradeReportInput &in, const UpgradeOutcome &outcome);

}  // namespace fwsim::emmc
