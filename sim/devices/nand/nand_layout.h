// SPDX-License-Identifier: MIT
// The simulated raw NAND device: its MTD partitions, its factory (the IPL
// and the loader table in /dev/mtd0, UBI on "platform" and "rw") and the
// loader table and the IPL pages as the reports show them, its boot model
// rules (nand_boot_model.cpp) and its row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/layout.h"

namespace fwsim {

// The loader table page (page 63 of "/dev/mtd0") as it leaves the factory:
// the sizes of the installed IPL, pnlbl and kernel and the fixed bytes as
// the table's post-procedure writes them, 0xFF from byte 512 on.
std::string factory_loader_table();
inline constexpr uint32_t kFactoryIplSize = 63 * 2048;
inline constexpr uint32_t kFactoryPnlblSize = 40 * 1024;
inline constexpr uint32_t kFactoryKernelSize = 3 * 1024 * 1024 + 128 * 1024;

// Page 63 of "/dev/mtd0" as captured ("" when not captured whole).
std::string loader_page(const DeviceView &view);
// "unchanged", "changed: the package's ipl.bin padded with 0xFF" or "changed".
std::string ipl_pages_state(const DeviceView &before, const DeviceView &after, const std::string &ipl_image);

namespace nand {

extern const LayoutRow kRow;
extern const BootRules kBootRules;
extern const FactoryPartition kPartitions[];
extern const size_t kPartitionCount;
extern const char kImagetab[];

std::string first_content(const FactoryPartition &part_row);
void capture_tables(const Device &dev, DeviceView &view);
void tables_report(const TablesInput &in, TablesReport &out);
std::vector<std::string> short_records(const UpgradeReportInput &in, const UpgradeOutcome &outcome);

}  // namespace nand
}  // namespace fwsim
