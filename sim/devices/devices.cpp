#include "sim/devices/layout.h"

#include <cstring>
#include <iterator>

#include "sim/devices/emmc/emmc_layout.h"
#include "sim/devices/nand/nand_layout.h"

namespace fwsim {
namespace {

const char *const kEmmcFaults[] = {"boot0-missing", "boot0-unreadable"};

// One row per simulated device.
const LayoutRow kRows[] = {
    {Layout::emmc, "emmc", "eMMC", emmc::kPartitions, emmc::kPartitionCount, emmc::kImagetab, "K3", false,
     kEmmcFaults, std::size(kEmmcFaults), emmc::first_content, emmc::lay_boot_areas, emmc::capture_tables,
     emmc::recovery_section, emmc::recovery_json, emmc::upgrade_section, emmc::upgrade_json, emmc::short_records},
    {Layout::nand, "nand", "raw NAND", nand::kPartitions, nand::kPartitionCount, nand::kImagetab, "K3N", true,
     nullptr, 0, nand::first_content, nullptr, nand::capture_tables, nand::recovery_section, nand::recovery_json,
     nand::upgrade_section, nand::upgrade_json, nand::short_records},
};

}  // namespace

const FactoryPartition *LayoutRow::find(const std::string &partition) const {
    for (size_t i = 0; i < partition_count; ++i)
        if (partition == partitions[i].name) return &partitions[i];
    return nullptr;
}

bool LayoutRow::has_own_fault(const std::string &key) const {
    for (size_t i = 0; i < own_fault_count; ++i)
        if (key == own_faults[i]) return true;
    return false;
}

const LayoutRow &layout_row(Layout key) {
    for (const LayoutRow &r : kRows)
        if (r.key == key) return r;
    return kRows[0];
}

const LayoutRow *layout_by_name(const std::string &name) {
    for (const LayoutRow &r : kRows)
        if (name == r.name) return &r;
    return nullptr;
}

std::string layout_names() {
    std::string out;
    for (size_t i = 0; i < std::size(kRows); ++i)
        out += (i == 0 ? "" : i + 1 == std::size(kRows) ? " or " : ", ") + std::string(kRows[i].name);
    return out;
}

std::string parse_compression(const LayoutRow &row, const std::string &text, Compression &out) {
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq), method = eq == std::string::npos ? "" : text.substr(eq + 1);
    const std::string what = "--compress " + text + ": ";
    if (eq == std::string::npos || (method != "gzip" && method != "lzo"))
        return what + "expected NAME=gzip or NAME=lzo";
    const FactoryPartition *p = row.find(name);
    if (p == nullptr) return what + "the " + row.name + " layout has no partition '" + name + "'";
    if (std::strcmp(p->kind, "raw") != 0 && std::strcmp(p->kind, "ext4") != 0)
        return what + "partition '" + name + "' is " + p->kind + ", written as stored: only raw and ext4 "
               "partitions take a compressed image";
    out.partition = name;
    out.word = method == "gzip" ? "GZIP" : "LZO";
    return "";
}

}  // namespace fwsim
