#include "sim/run/boot_rules.h"

#include "sim/report/inspect.h"
#include "sim/tools/nand_tools.h"

namespace fwsim {
namespace {

// ---- eMMC: the boot block in sector 0 of boot0 ---------------------------

constexpr size_t kBlock = 512;
constexpr size_t kEntries = 288;  // four entries of 32 bytes from here
const char *const kEntryNames[4] = {"bootloader.bin", "uImage", "devicem4.bin", "rom.bin"};

// The ROM takes the block when its signature and its four entries are
// there, as the boot block's writer leaves them.
std::string boot_block_fault(const std::string &b) {
    if (b.size() < kBlock) return "sector 0 of boot0 is not whole";
    if (b.compare(256, 8, std::string("KOLVA3_\0", 8)) != 0) return "the boot block has no signature";
    if (word_at(b, 284) != 4) return "the boot block does not record four entries";
    for (size_t i = 0; i < 4; ++i)
        if (b.compare(kEntries + i * 32 + 12, std::string(kEntryNames[i]).size() + 1,
                      std::string(kEntryNames[i]) + '\0') != 0)
            return "entry " + std::to_string(i) + " of the boot block is not " + kEntryNames[i];
    return "";
}

Recorded emmc_recorded(const std::string &block) {
    Recorded r;
    r.boot_loader = uint64_t(word_at(block, kEntries + 4)) * kBlock;
    r.kernel = uint64_t(word_at(block, kEntries + 32 + 4)) * kBlock;
    return r;
}

bool emmc_rom(const Device &dev, const BootReference &, Recorded &recorded, BootJudgement &out) {
    const std::string block = read_range(dev.path("/dev/mmcblk0boot0"), 0, kBlock);
    const std::string fault = boot_block_fault(block);
    out.parts.push_back({"boot block", fault.empty() ? "valid" : "invalid"});
    if (!fault.empty()) return out.why.push_back("ROM: " + fault), false;
    recorded = emmc_recorded(block);
    return true;
}

Recorded emmc_before(const BootReference &ref) { return emmc_recorded(ref.boot_block); }

uint64_t emmc_old_kernel(uint64_t recorded) { return recorded; }

// ---- NAND: the IPL in pages 0-62 of mtd0 and the loader table in page 63 --

constexpr uint64_t kIplBytes = 63 * kNandPageSize;
constexpr uint32_t kTableMagic = 0x4C425442;  // word 0, the boot loader's own
constexpr uint64_t kKernelPadding = 128 * 1024;  // the table's kernel size runs one block past the kernel

bool nand_rom(const Device &dev, const BootReference &ref, Recorded &recorded, BootJudgement &out) {
    const std::string head = read_range(dev.path("/dev/mtd0"), 0, 64 * kNandPageSize);
    const std::string ipl = head.substr(0, kIplBytes), table = head.size() > kIplBytes ? head.substr(kIplBytes) : "";
    // The IPL in place and its length: the old one fills the 63 pages as
    // the table recorded it, the new one is the package's image padded.
    const std::string old_ipl = ref.mtd0_head.substr(0, kIplBytes);
    auto found = ref.new_image.find("ipl");
    const std::string *image = found != ref.new_image.end() ? &found->second : nullptr;
    const bool is_new = image && image->size() <= kIplBytes && ipl == *image + std::string(kIplBytes - image->size(), '\xFF');
    const bool is_old = ipl == old_ipl;
    out.parts.push_back({"IPL", is_old && is_new ? "old = new" : is_old ? "old" : is_new ? "new" : "torn"});
    if (!is_old && !is_new) return out.why.push_back("ROM: pages 0-62 of mtd0 hold no whole IPL"), false;
    const uint64_t ipl_length = is_old ? word_at(ref.mtd0_head, kIplBytes + 12) : image->size();
    const bool table_ok = table.size() == kNandPageSize && word_at(table, 0) == kTableMagic;
    out.parts.push_back({"loader table", table_ok ? "valid" : "invalid"});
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

Recorded nand_before(const BootReference &ref) {
    Recorded r;
    r.boot_loader = word_at(ref.mtd0_head, kIplBytes + 24);
    r.kernel = word_at(ref.mtd0_head, kIplBytes + 36);
    return r;
}

uint64_t nand_old_kernel(uint64_t recorded) { return recorded > kKernelPadding ? recorded - kKernelPadding : recorded; }

const LayoutModel kEmmc = {"bootloader", 512, emmc_rom, emmc_before, emmc_old_kernel};
const LayoutModel kNand = {"pnlbl", 0, nand_rom, nand_before, nand_old_kernel};

}  // namespace

uint32_t word_at(const std::string &b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

const LayoutModel &layout_model(Layout layout) { return layout == Layout::nand ? kNand : kEmmc; }

}  // namespace fwsim
