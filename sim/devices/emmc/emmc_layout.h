// SPDX-License-Identifier: MIT
// The simulated eMMC device: its row, its partitions, its factory (the
// boot partitions with the boot image information block), its boot model
// rules (emmc_boot_model.cpp) and its boot block as the reports show it.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/layout.h"

namespace fwsim {

// The 512-byte boot block of the device as it leaves the factory.
std::string factory_boot_block();

}  // namespace fwsim

namespace fwsim::emmc {

extern const LayoutRow kRow;
extern const BootRules kBootRules;

extern const FactoryPartition kPartitions[];
extern const size_t kPartitionCount;
extern const char kImagetab[];

std::string first_content(const FactoryPartition &part_row);
bool lay_boot_areas(const Device &dev, const Faults &faults, std::string &list, std::string &error);
void capture_tables(const Device &dev, DeviceView &view);
void tables_report(const TablesInput &in, TablesReport &out);
std::vector<std::string> short_records(const UpgradeReportInput &in, const UpgradeOutcome &outcome);

}  // namespace fwsim::emmc
