// SPDX-License-Identifier: MIT
#include "sim/run/boot_rules.h"

#include "sim/devices/nand/nand_layout.h"
#include "sim/report/inspect.h"
#include "sim/run/power_cut.h"
#include "sim/tools/nand_tools.h"

namespace fwsim::nand {
namespace {

// The IPL in pages 0-62 of mtd0 and the loader table in page 63.
constexpr uint64_t kIplBytes = 63 * kNandPageSize;
constexpr uint32_t kTableMagic = 0x4C425442;     // word 0, the boot loader's own
constexpr uint64_t kKernelPadding = 128 * 1024;  // the table's kernel size runs one block past the kernel

bool nand_rom(const Device &dev, const BootReference &ref, Recorded &recorded, BootJudgement &out) {
    const std::string head = read_range(dev.path("/dev/mtd0"), 0, 64 * kNandPageSize);
    const std::string ipl = head.substr(0, kIplBytes), table = head.size() > kIplBytes ? head.substr(kIplBytes) : "";
    // The IPL in place and its length: the old one fills the 63 pages as
    // the table recorded it, the new one is the package's image padded.
    const std::string old_ipl = ref.tables.substr(0, kIplBytes);
    auto found = ref.new_image.find("ipl");
    const std::string image_bytes = found != ref.new_image.end() ? found->second.str() : "";
    const std::string *image = found != ref.new_image.end() ? &image_bytes : nullptr;
    const bool is_new =
        image && image->size() <= kIplBytes && ipl == *image + std::string(kIplBytes - image->size(), '\xFF');
    const bool is_old = ipl == old_ipl;
    // A page a torn program left as noise (sim/run/power_cut.h).
    const std::vector<Unreadable> units = unreadable_units(dev.root);
    const std::string mtd0 = dev.path("/dev/mtd0");
    const bool ipl_noise = holds_unreadable(units, mtd0, 0, kIplBytes);
    out.parts.push_back({"IPL", is_old && is_new ? "old = new"
                                : is_old         ? "old"
                                : is_new         ? "new"
                                : ipl_noise      ? "torn, unreadable in part"
                                                 : "torn"});
    if (!is_old && !is_new) return out.why.push_back("ROM: pages 0-62 of mtd0 hold no whole IPL"), false;
    const uint64_t ipl_length = is_old ? word_at(ref.tables, kIplBytes + 12) : image->size();
    const bool table_noise = holds_unreadable(units, mtd0, kIplBytes, kNandPageSize);
    const bool table_ok = !table_noise && table.size() == kNandPageSize && word_at(table, 0) == kTableMagic;
    out.parts.push_back({"loader table", table_ok ? "valid" : table_noise ? "unreadable" : "invalid"});
    if (table_noise)
        return out.why.push_back("ROM: page 63 of mtd0, the loader table, is unreadable: its program was cut"), false;
    if (!table_ok) return out.why.push_back("ROM: page 63 of mtd0 holds no loader table (word 0)"), false;
    const uint64_t ipl_size = word_at(table, 12);
    if (ipl_size < ipl_length || ipl_size > kIplBytes)
        return out.why.push_back("ROM: the loader table records " + std::to_string(ipl_size) +
                                 " bytes of IPL, the IPL in place has " + std::to_string(ipl_length)),
               false;
    recorded.boot_loader = word_at(table, 24);
    recorded.kernel = word_at(table, 36);
    return true;
}

std::string nand_tables(const Device &dev) { return read_range(dev.path("/dev/mtd0"), 0, 64 * kNandPageSize); }

Recorded nand_before(const BootReference &ref) {
    Recorded r;
    r.boot_loader = word_at(ref.tables, kIplBytes + 24);
    r.kernel = word_at(ref.tables, kIplBytes + 36);
    return r;
}

uint64_t nand_old_kernel(uint64_t recorded) { return recorded > kKernelPadding ? recorded - kKernelPadding : recorded; }

// A recovery from the card refuses a kernel longer than the loader table
// records and never rewrites the table.
uint64_t nand_kernel_room(const Partition *, const Recorded &now) { return now.kernel; }

std::string nand_kernel_too_long(uint64_t room) {
    return "the recovery refuses a kernel longer than the loader table's " + std::to_string(room) +
           " bytes and cannot rewrite the table";
}

}  // namespace

const BootRules kBootRules = {"pnlbl",
                              0,
                              "ipl",
                              "IPL",
                              nand_tables,
                              nand_rom,
                              nand_before,
                              nand_old_kernel,
                              "",
                              nand_kernel_room,
                              nand_kernel_too_long,
                              nullptr};

}  // namespace fwsim::nand
