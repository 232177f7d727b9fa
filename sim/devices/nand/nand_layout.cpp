// SPDX-License-Identifier: MIT
#include "sim/devices/nand/nand_layout.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "fwupgrade.h"
#include "os/paths.h"
#include "sim/devices/device.h"
#include "sim/devices/device_files.h"
#include "sim/report/inspect.h"
#include "sim/report/report.h"
#include "sim/report/tables_report.h"
#include "sim/run/faults.h"
#include "sim/run/upgrade.h"
#include "sim/tools/nand_tools.h"

namespace fwsim {
namespace {

constexpr uint64_t MiB = 1024 * 1024;
// mtd0: the IPL in pages 0 to 62, the loader table in page 63.
constexpr size_t kIplBytes = 63 * kNandPage;

uint32_t le32(const std::string &b, size_t at) { return le32_of(b, at); }

// The loader table (page 63 of "/dev/mtd0") field by field: the sizes, the
// fixed bytes, the bytes kept as read, the tail word and the page's
// unused tail.
std::vector<TableField> loader_table_fields(const std::string &before_page, const std::string &after_page) {
    std::vector<TableField> out;
    if (before_page.size() < kNandPage || after_page.size() < kNandPage) return out;
    const std::string &b = before_page, &a = after_page;
    auto add = [&](const std::string &name, auto &&value) { out.push_back({name, value(b), value(a)}); };
    auto word = [&](const char *name, size_t at) {
        add(name, [at](const std::string &x) { return std::to_string(le32_of(x, at)); });
        out.back().unit = "bytes";
    };
    auto bytes = [&](const std::string &name, size_t at, size_t n) {
        add(name, [at, n](const std::string &x) { return hex_bytes(x, at, n); });
    };
    add("word 0", [](const std::string &x) { return word_hex(x, 0); });
    bytes("bytes 4..11", 4, 8);
    word("ipl_image_size", 12);
    bytes("byte 16", 16, 1);
    bytes("bytes 17..21", 17, 5);
    bytes("bytes 22..23", 22, 2);
    word("pnlbl_image_size", 24);
    bytes("bytes 28..31", 28, 4);
    bytes("bytes 32..35", 32, 4);
    word("kernel_image_size", 36);
    add("bytes 40..507", [](const std::string &x) { return digest(x, 40, 468); });
    add("tail_word", [](const std::string &x) { return word_hex(x, 508); });
    add("bytes 512..2047", [](const std::string &x) {
        return x.find_first_not_of('\xFF', 512) >= kNandPage ? std::string("all 0xFF") : digest(x, 512, 1536);
    });
    return out;
}

const FactoryFile kPlatformFiles[] = {{"/etc", nullptr}, {"/etc/version", "platform 1.0.0\n"}};
const FactoryFile kRwFiles[] = {{"/goldname.txt", "GOLD-K3-0042\n"}, {"/fw", nullptr}, {"/fw/log", nullptr}};

}  // namespace

std::string loader_page(const DeviceView &v) {
    return v.tables.size() >= 64 * kNandPage ? v.tables.substr(63 * kNandPage, kNandPage) : "";
}

std::string ipl_pages_state(const DeviceView &before, const DeviceView &after, const std::string &ipl_image) {
    const std::string b = before.tables.substr(0, kIplBytes), a = after.tables.substr(0, kIplBytes);
    if (a.size() < kIplBytes) return "unreadable";
    if (a == b) return "unchanged";
    if (!ipl_image.empty() && ipl_image.size() <= kIplBytes &&
        a == ipl_image + std::string(kIplBytes - ipl_image.size(), '\xFF'))
        return "changed: the package's ipl.bin padded with 0xFF";
    return "changed";
}

std::string factory_loader_table() {
    std::string t = pseudo_random_bytes(512, 0x10AD) + std::string(kNandPageSize - 512, '\xFF');
    put_le32(t, 0, 0x4C425442);  // the boot loader's own word, kept by every write
    for (size_t i = 4; i < 40; ++i) t[i] = 0;
    put_le32(t, 12, kFactoryIplSize);
    t[16] = 0x01;
    t[22] = 0x20;
    t[23] = 0x70;
    put_le32(t, 24, kFactoryPnlblSize);
    t[28] = 0x59;
    t[32] = char(0xC0);
    t[33] = 0x7F;
    t[35] = char(0xC0);
    put_le32(t, 36, kFactoryKernelSize + 128 * 1024);
    put_le32(t, 508, 0x00000001);
    return t;
}

namespace nand {

// The raw NAND device: MTD partitions of whole erase blocks. mtd0 holds
// the IPL and the loader table; "platform" and "rw" carry UBI with one
// volume of UBIFS; "rw" is mounted on /mnt/root and takes the flash log.
const FactoryPartition kPartitions[] = {
    {"ipl", "/dev/mtd0", "ipl.bin", FS_TYPE_MTD, 512 * 1024, nullptr, 0},
    {"pnlbl", "/dev/mtd1", "pnlbl.bin", FS_TYPE_MTD, 512 * 1024, nullptr, kFactoryPnlblSize},
    {"uImage", "/dev/mtd2", "uImage", FS_TYPE_MTD, 8 * MiB, nullptr, kFactoryKernelSize},
    {"platform", "/dev/mtd3", "platform.img", FS_TYPE_UBIFS, 8 * MiB, "/mnt/platform", 0, "/dev/ubi0", "None",
     kPlatformFiles, std::size(kPlatformFiles)},
    {"rw", "/dev/mtd4", "rw.img", FS_TYPE_UBIFS, 4 * MiB, "/mnt/root", 0, "/dev/ubi1", "None", kRwFiles,
     std::size(kRwFiles)},
    {"snapshot", "/dev/mtd5", "snapshot.bin", FS_TYPE_MTD, 4 * MiB, nullptr, 1 * MiB},
    {"pcache", "/dev/mtd6", "pcache.bin", FS_TYPE_MTD, 1 * MiB, nullptr, 256 * 1024},
    {"adjust", "/dev/mtd7", "adjust.bin", FS_TYPE_MTD, 512 * 1024, nullptr, 6 * 1024},
};
const size_t kPartitionCount = std::size(kPartitions);

const char kImagetab[] = "uImage\nipl.bin\npnlbl.bin\nplatform.img\nrw.img\npcache.bin\nadjust.bin\n";

// Old bytes at the start (a whole number of pages, as a program leaves
// them), the rest erased (the factory fills it with 0xFF: the row's pages
// are programmed once); mtd0 with the factory's IPL and loader table.
std::string first_content(const FactoryPartition &s) {
    if (std::string(s.name) == "ipl") {
        return pseudo_random_bytes(kIplBytes, name_seed("ipl")) + factory_loader_table();
    }
    if (!s.old_bytes) return "";
    return std::string(s.name) == "uImage" ? factory_kernel(s.old_bytes, name_seed(s.name))
                                           : pseudo_random_bytes(s.old_bytes, name_seed(s.name));
}

void capture_tables(const Device &dev, DeviceView &view) {
    view.tables_found = true;
    view.tables = read_range(dev.path("/dev/mtd0"), 0, 64 * kNandPage);
}

// The loader table field by field and whether pages 0 to 62 (the IPL) kept
// their bytes or took the package's IPL.
void tables_report(const TablesInput &in, TablesReport &out) {
    out.heading = "loader table /dev/mtd0, page 63";
    out.json_key = "loader_table";
    out.fields = loader_table_fields(loader_page(*in.before), loader_page(*in.after));
    out.no_fields = "unreadable";
    const std::string ipl = in.upgrade ? package_image(*in.dev, in.package, "ipl.bin") : "";
    out.notes.push_back(
        {"IPL         pages 0-62 of /dev/mtd0: ", "ipl_pages", ipl_pages_state(*in.before, *in.after, ipl)});
}

// The IPL, the boot loader and the kernel are loaded as far as the table
// says; an image written longer than its size in the table is loaded cut
// short.
std::vector<std::string> short_records(const UpgradeReportInput &in, const UpgradeOutcome &o) {
    static const struct {
        const char *partition, *image, *field;
        size_t at;
    } kRecords[] = {{"ipl", "ipl.bin", "ipl_image_size", 12},
                    {"pnlbl", "pnlbl.bin", "pnlbl_image_size", 24},
                    {"uImage", "uImage", "kernel_image_size", 36}};
    std::vector<std::string> out;
    const std::string page = loader_page(in.after);
    if (page.empty()) return out;
    for (const auto &r : kRecords) {
        if (!partition_changed(o, r.partition)) continue;
        const uint64_t size = package_image(*in.dev, in.package, r.image).size();
        const uint32_t recorded = le32(page, r.at);
        if (size != 0 && recorded < size)
            out.push_back("the loader table records " + std::to_string(recorded) + " bytes for " + r.partition + " (" +
                          r.field + "), the image written has " + std::to_string(size) + " bytes");
    }
    return out;
}

namespace {
// The files the upgrade saves from "rw" into RAM before it rewrites it.
const char *const kRamSaved[] = {fw::path::kRamGoldname, fw::path::kRamPrefBackup};

const char kBadBlock[] = "bad-block";
const DeviceFault kOwnFaults[] = {
    {kBadBlock,
     "erase blocks BLOCK,... (numbered from 0 in partition\n"
     "                     PART, e.g. platform:3,7) are bad: the NAND tools skip them,\n"
     "                     /sys/class/mtd counts them; may be repeated\n",
     "it has no raw NAND", "PART:BLOCK[,BLOCK]"},
};

bool bad_blocks(const LayoutRow &row, const Faults &faults, std::vector<BadBlocks> &out, std::string &error) {
    for (const std::string &v : faults.device_fault_values(kBadBlock)) {
        const std::string what = "fault bad-block=" + v + ": ";
        const size_t colon = v.find(':');
        const FactoryPartition *part = colon == std::string::npos ? nullptr : row.find(v.substr(0, colon));
        if (part == nullptr)
            return error = what + "expected PART:BLOCK[,BLOCK] with a partition of the nand layout", false;
        if (part->fs_type != FS_TYPE_MTD && part->fs_type != FS_TYPE_UBIFS)
            return error = what + "partition " + part->name + " is no MTD partition", false;
        BadBlocks *entry = nullptr;
        for (BadBlocks &b : out)
            if (b.partition == part->name) entry = &b;
        if (entry == nullptr) out.push_back({part->name, {}}), entry = &out.back();
        const uint64_t blocks = part->size / kNandEraseBlock;
        std::string list = v.substr(colon + 1) + ",";
        for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
            const std::string word = list.substr(at, comma - at);
            char *end = nullptr;
            const unsigned long long b = std::strtoull(word.c_str(), &end, 10);
            if (word.empty() || *end != '\0' || word[0] == '-' || b >= blocks)
                return error = what + "'" + word + "' is no erase block of " + part->name + " (0 to " +
                               std::to_string(blocks - 1) + ")",
                       false;
            if (std::find(entry->blocks.begin(), entry->blocks.end(), b) == entry->blocks.end())
                entry->blocks.push_back(b);
        }
        std::sort(entry->blocks.begin(), entry->blocks.end());
    }
    return true;
}

// What the kernel shows of each MTD partition under /sys/class/mtd/mtdN,
// as far as the module may read it: name, size, erasesize, writesize,
// subpagesize (this NAND has no sub-pages: the page), oobsize, bad_blocks
// (the count of blocks marked bad) and bbt_blocks (none reserved).
bool lay_mtd_attributes(const Device &dev, const Faults &, std::string &, std::string &error) {
    for (const Partition &p : dev.partitions) {
        const std::string node = p.dev_path.substr(p.dev_path.rfind('/') + 1);
        const std::string dir = "/sys/class/mtd/" + node;
        if (!make_dirs(dev.root, dir, error)) return false;
        const struct {
            const char *name;
            std::string value;
        } attributes[] = {{"name", p.name},
                          {"size", std::to_string(p.size)},
                          {"erasesize", std::to_string(kNandEraseBlock)},
                          {"writesize", std::to_string(kNandPageSize)},
                          {"subpagesize", std::to_string(kNandPageSize)},
                          {"oobsize", "64"},
                          {"bad_blocks", std::to_string(p.bad_blocks.size())},
                          {"bbt_blocks", "0"}};
        for (const auto &a : attributes)
            if (!write_text(dev.path(dir + "/" + a.name), a.value + "\n", error)) return false;
    }
    return true;
}
}  // namespace

const LayoutRow kRow = {
    "nand",
    "raw NAND",
    kPartitions,
    kPartitionCount,
    kImagetab,
    "K3N",
    kOwnFaults,
    std::size(kOwnFaults),
    "raw NAND under MTD with UBI; no eMMC boot partitions",
    {true, true, nullptr, 0, nullptr, "rw", kRamSaved, std::size(kRamSaved)},
    first_content,
    lay_mtd_attributes,
    bad_blocks,
    capture_tables,
    &kBootRules,
    tables_report,
    short_records,
};

}  // namespace nand
}  // namespace fwsim
