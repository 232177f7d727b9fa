// SPDX-License-Identifier: MIT
// Damaged and mismatched packages through fwsim upgrade on both layouts:
// each is refused before any byte of the device changes (every partition
// unchanged, every boot table field unchanged, exit 1), with the message
// that says why. And the boot table records that the report checks
// against what an upgrade wrote.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/report/inspect.h"
#include "sim/run/upgrade.h"
#include "tools/json.h"
#include "upgrade_fixture.h"

namespace {

// Runs packages with one thing wrong through fwsim upgrade and reads the text report and
// report.json to check that the device kept its old contents. Small builder functions make the
// images, tables of cases pair them with a device layout, fwsim options and an expected message,
// and parameterised tests run the tables. Further tests install images exactly at the limits, or
// kernels the boot block must grow to cover. The last group runs no upgrade: it builds a device in
// the process, hands short_records a made-up state and compares the lines it returns.
const fwsim::LayoutRow *const kEmmc = simtest::layout("emmc");
const fwsim::LayoutRow *const kNand = simtest::layout("nand");

using simtest::Image;
using simtest::KiB;
using simtest::MiB;
using simtest::Outcome;
using simtest::UpgradeTest;

// The bytes of gzip -c (or lzop -c) of bytes, by the real tool.
std::string compressed(const std::string &dir, const std::string &bytes, const char *tool) {
    // Both files have fixed names in dir, so each call overwrites the last one's; the result is
    // read back into memory before another call can do so. The caller can store the stream in a
    // package with compression "none", and it then reaches the device as it is.
    fwtest::write_file(dir + "/plain", bytes);
    const std::string cmd = std::string(tool) + " -c " + dir + "/plain > " + dir + "/packed";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return fwtest::read_file(dir + "/packed");
}

// One refusal. The device and the package have a layout each, so a case can pair a package with a
// device it was not built for; in the other cases the two are the same.
struct RefusalCase {
    const char *label;
    const fwsim::LayoutRow *layout;          // the device
    const fwsim::LayoutRow *package_layout;  // the device the package is built for
    // The package: its images and its project (nullptr: that device's).
    std::vector<Image> (*images)(UpgradeTest &t);
    // Passed on to package(), where nullptr means the project of package_layout and not of layout:
    // a kNand package with nullptr on kEmmc gives "Set: K3, Fw: K3N".
    const char *project;
    std::vector<std::string> extra;  // fwsim options
    // Searched for as a substring, so a case may stop before a part that is awkward to predict,
    // such as a CRC after "0x" or the byte count after "fails after".
    const char *message;             // in the report or the upgrader's output
    // With "" the test looks for no refused partition. The cases that use it fail on something
    // that belongs to no one partition: the project, or the boot block.
    const char *refused;             // the partition shown "refused", or ""
    const char *needs = "";          // a program the case's images are made with
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, so a
// failure names the case by its label instead of dumping the struct's bytes.
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.label; }

// The two builders are static and public because free functions call them, both for the cases here
// and for the boundary and compression tests further down.
class UpgradeRefusalTest : public UpgradeTest, public ::testing::WithParamInterface<RefusalCase> {
public:
    // Three sound NAND images, with the named one resized or, when it is not among them, added at
    // the end. The image numbers in the expected messages are not positions in this list: rw.img
    // is added as the fourth entry, yet the device calls it image 4, counting from 0.
    static std::vector<Image> nand_with(const std::string &name, size_t size) {
        std::vector<Image> images = {{"uImage", simtest::kernel_image(simtest::kKernelSize, 1)},
                                     {"ipl.bin", fwtest::noise(20000, 2)},
                                     {"pnlbl.bin", fwtest::noise(5000, 3)}};
        bool found = false;
        // A resized kernel stays a sound one: size counts its 64-byte header too, and the CRCs are
        // made anew, so length is all that can be wrong with it. Other images are plain noise. The
        // comma keeps the found flag inside the same if.
        for (Image &i : images)
            if (i.name == name)
                i.bytes = name == "uImage" ? simtest::kernel_image(size, 4) : fwtest::noise(size, 4), found = true;
        if (!found) images.push_back({name, fwtest::noise(size, 4)});
        return images;
    }
    // Takes a whole Image rather than a name and size, so a case can also set its compression.
    // uImage stays first in the list.
    static std::vector<Image> emmc_with(Image image) {
        return {{"uImage", simtest::kernel_image(simtest::kKernelSize, 1)}, image, {"rom.bin", fwtest::noise(8000, 3)}};
    }
};

// Each section line of a boot table says "(unchanged)".
std::string changed_table_lines(const std::string &report) {
    // Collects the offending lines instead of returning a bool, so that a failed comparison with
    // "" shows what changed. A heading opens a table, lines indented by two spaces belong to it,
    // and the first line without that indent closes it.
    std::istringstream in(report);
    std::string line, out;
    bool table = false;
    while (std::getline(in, line)) {
        if (line.rfind("boot block  ", 0) == 0 || line.rfind("loader table ", 0) == 0) {
            table = true;
            continue;
        }
        // Closing comes before the checks below, so the line that ends a table is not itself
        // judged as one of its lines.
        if (table && line.rfind("  ", 0) != 0) table = false;
        // A table that cannot be read before or after is shown so, unchanged.
        if (table && line.find("(unchanged)") == std::string::npos &&
            line.find("absent or shorter than") == std::string::npos)
            out += line + "\n";
        // IPL lines start at the margin, outside any table, and are judged by their own wording.
        if (line.rfind("IPL ", 0) == 0 && line.find(": unchanged") == std::string::npos) out += line + "\n";
    }
    return out;
}

// The partition lines that do not say "unchanged".
std::string changed_partition_lines(const std::string &report) {
    std::istringstream in(report);
    std::string line, out;
    bool parts = false;
    while (std::getline(in, line)) {
        if (line == "partitions:") {
            parts = true;
            continue;
        }
        if (parts && line.rfind("  ", 0) != 0) parts = false;
        // The word is matched with a space on both sides, so more text must follow it on the line.
        // A refused partition passes here as well: its line holds " unchanged " and then ends in "
        // refused".
        if (parts && line.find(" unchanged ") == std::string::npos) out += line + "\n";
    }
    return out;
}

// The report's line of a partition, "" when it has none.
std::string partition_line(const std::string &report, const std::string &name) {
    // The newline and indent in front tie the match to the start of a line, and the space behind
    // keeps a name from matching a longer one that begins with it. In "x\n  opt refused\n" the
    // match is at 1, the line starts at 2 and the next newline is at 15, so 15 - 1 - 1 = 13
    // characters are returned.
    const size_t at = report.find("\n  " + name + " ");
    if (at == std::string::npos) return "";
    return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

TEST_P(UpgradeRefusalTest, IsRefusedBeforeAnyByteOfTheDeviceChanges) {
    const RefusalCase &c = GetParam();
    // Asked for in each case, including those whose images are plain noise, so without e2fsprogs
    // the whole suite is skipped. The program a single case needs on top of that is in needs.
    if (!simtest::have_program("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    if (*c.needs != '\0' && !simtest::have_program(c.needs)) GTEST_SKIP() << c.needs << " is not installed";
    // The builder gets the fixture because some images are made by real tools, which need its work
    // directory. It must therefore run here, after SetUp, and not when the table of cases is made.
    const std::vector<Image> images = c.images(*this);
    Outcome r = upgrade(c.layout, package(c.package_layout, images, c.project), c.extra);
    EXPECT_EQ(r.status, 1) << r.output;
    // The number of the failing step is left open, since the cases do not all fail at the same
    // one.
    EXPECT_TRUE(has(r.output, "result      upgrade FAILED: step ")) << r.output;
    EXPECT_TRUE(has(r.output, c.message)) << r.output;
    // An exit status of 1 does not show that nothing was touched, so the report is asked in
    // several ways: no partition line without "unchanged", no boot table line with a change, no
    // partition whose fate is "written", and no "boot table" line about a record shorter than its
    // image.
    EXPECT_EQ(changed_partition_lines(r.output), "") << r.output;
    EXPECT_EQ(changed_table_lines(r.output), "") << r.output;
    EXPECT_FALSE(has(r.output, " written\n")) << r.output;
    EXPECT_FALSE(has(r.output, "boot table ")) << r.output;
    if (*c.refused != '\0') {
        const std::string line = partition_line(r.output, c.refused);
        // An ends-with test: " refused" is 8 characters. A shorter line, or the empty one returned
        // for a partition with no line, is taken whole, so it fails the comparison instead of
        // making substr throw.
        EXPECT_EQ(line.substr(line.size() < 8 ? 0 : line.size() - 8), " refused") << r.output;
        EXPECT_TRUE(has(fwtest::read_file(work + "/report.json"), "\"fate\": \"refused\"")) << r.output;
    }
    EXPECT_TRUE(has(fwtest::read_file(work + "/report.json"), "\"completed\": false"));
}

// The packages of the cases, by what is wrong with them.
using Images = std::vector<Image>;
// The name and size match what nand_with starts from, so this merely swaps the noise for another
// seed and the package stays sound.
Images nand_sound(UpgradeTest &) { return UpgradeRefusalTest::nand_with("ipl.bin", 20000); }
Images emmc_sound(UpgradeTest &) { return UpgradeRefusalTest::emmc_with({"bootloader.bin", fwtest::noise(4000, 2)}); }
// The IPL has 63 pages of 2048 bytes, 129024 in all, before the page of the loader table. 130000
// bytes would run into that page.
Images long_ipl(UpgradeTest &) { return UpgradeRefusalTest::nand_with("ipl.bin", 130000); }
Images long_pnlbl(UpgradeTest &) { return UpgradeRefusalTest::nand_with("pnlbl.bin", 512 * KiB + 1); }
// One byte over the 4194304 bytes of the partition. The image is noise and not UBI, but the
// message the case expects is the one about its length.
Images long_rw(UpgradeTest &) { return UpgradeRefusalTest::nand_with("rw.img", 4 * MiB + 1); }
Images long_nand_kernel(UpgradeTest &) { return UpgradeRefusalTest::nand_with("uImage", 8 * MiB + 1); }
// 32769 KiB is 33555456 bytes, 1024 more than the 32 MiB partition. The filesystem itself is
// sound, so its size is the reason for the refusal.
Images long_ext4(UpgradeTest &t) { return UpgradeRefusalTest::emmc_with({"opt.img", t.ext4_image("opt", "32769k")}); }
// 2 MiB of zeros, packed by fwpack as gzip, for the raw boot loader.
Images gzip_bomb(UpgradeTest &) {
    // The compression field goes into the manifest, so the package holds a short stream whose
    // stored length would fit. Its 2097152 decompressed bytes are far over the 125 blocks of 512
    // bytes, 64000 in all, that boot block entry 0 loads.
    return UpgradeRefusalTest::emmc_with({"bootloader.bin", std::string(2 * MiB, '\0'), "gzip"});
}
// A whole stream less its last 40 bytes, stored as it is: the CRC is the
// package's own, so only the decompressor can tell.
Images cut_stream(UpgradeTest &t, const char *tool) {
    // Noise hardly compresses, so the stream is about 50 KiB and losing 40 bytes leaves nearly all
    // of it. The 51200 plain bytes are below the 64000-byte limit, which leaves the missing end as
    // the reason to refuse.
    std::string packed = compressed(t.work, fwtest::noise(50 * KiB, 5), tool);
    packed.resize(packed.size() - 40);
    return UpgradeRefusalTest::emmc_with({"bootloader.bin", packed});
}
Images cut_gzip(UpgradeTest &t) { return cut_stream(t, "gzip"); }
Images cut_lzo(UpgradeTest &t) { return cut_stream(t, "lzop"); }
Images cut_gzip_ext4(UpgradeTest &t) {
    std::string packed = compressed(t.work, t.ext4_image("opt"), "gzip");
    // Cut in the middle, so the start of the filesystem still decompresses and the error shows up
    // later in the stream.
    packed.resize(packed.size() / 2);
    return UpgradeRefusalTest::emmc_with({"opt.img", packed});
}

// Kernels the boot loader would not start, on each device.
Images emmc_kernel(std::string kernel) {
    // uImage has to stay at index 0: gzip_kernel_data_crc sets the compression of images[0].
    return {
        {"uImage", std::move(kernel)}, {"bootloader.bin", fwtest::noise(4000, 2)}, {"rom.bin", fwtest::noise(8000, 3)}};
}
// Flips one bit after the CRCs were computed, which a CRC32 is certain to notice. The header is
// the first 64 bytes, so position 40 spoils the header CRC, while 5000 spoils the data CRC and
// leaves the header sound.
std::string flipped_kernel(size_t at) {
    std::string k = simtest::kernel_image(simtest::kKernelSize, 1);
    k[at] = char(k[at] ^ 0x01);
    return k;
}
Images kernel_not_an_image(UpgradeTest &) { return emmc_kernel(fwtest::noise(simtest::kKernelSize, 1)); }
Images kernel_header_crc(UpgradeTest &) { return emmc_kernel(flipped_kernel(40)); }
Images kernel_data_crc_nand(UpgradeTest &) {
    Images images = UpgradeRefusalTest::nand_with("ipl.bin", 20000);
    // nand_with puts uImage first, so index 0 is the kernel.
    images[0].bytes = flipped_kernel(5000);
    return images;
}
// A kernel whose data CRC is wrong, stored compressed: only its
// decompressed stream shows it.
Images gzip_kernel_data_crc(UpgradeTest &) {
    Images images = emmc_kernel(flipped_kernel(5000));
    images[0].compression = "gzip";
    return images;
}
// Here the stream is made beforehand and stored with compression "none", while the gzip case above
// leaves the packing to fwpack. The device decompresses both because of the --compress option.
Images lzo_kernel_data_crc(UpgradeTest &t) { return emmc_kernel(compressed(t.work, flipped_kernel(5000), "lzop")); }
Images kernel_cut_short(UpgradeTest &) {
    // kKernelSize is 2097929 bytes, of which 2097865 are data after the header. Without the last
    // byte the image holds 2097928, which are the three numbers in the expected message.
    return emmc_kernel(simtest::kernel_image(simtest::kKernelSize, 1).substr(0, simtest::kKernelSize - 1));
}
Images kernel_one_byte_over_emmc(UpgradeTest &) { return emmc_kernel(simtest::kernel_image(16 * MiB + 1, 1)); }
// ext4 images whose superblock the partition cannot hold.
Images ext4_magic_only(UpgradeTest &) {
    // The ext4 superblock starts at byte 1024 and its magic, 0xEF53 in little-endian order, is 56
    // bytes into it, at 1080. The rest stays zero, so a check of the magic alone would pass this
    // image.
    std::string img(1 * MiB, '\0');
    img[1080] = char(0x53);
    img[1081] = char(0xEF);
    return UpgradeRefusalTest::emmc_with({"opt.img", img});
}
// A 64 MiB filesystem cut to its first 4 MiB: it fits the 32 MiB
// partition, its superblock does not.
Images ext4_superblock_too_large(UpgradeTest &t) {
    return UpgradeRefusalTest::emmc_with({"opt.img", t.ext4_image("opt", "64M").substr(0, 4 * MiB)});
}
// UBI images ubiformat or UBI's attach would refuse.
Images nand_ubi(std::string platform) {
    Images images = UpgradeRefusalTest::nand_with("ipl.bin", 20000);
    images.push_back({"platform.img", std::move(platform)});
    return images;
}
// 1000 bytes after whole erase blocks of 131072 leave a length that is not a multiple of the block
// size. The blocks before them are sound.
Images ubi_not_whole_blocks(UpgradeTest &t) { return nand_ubi(t.ubi_image("platform") + std::string(1000, '\xFF')); }
// The 4 bytes of magic and the noise make exactly two erase blocks, so the length raises no
// objection and the content of block 0 has to.
Images ubi_magic_then_noise(UpgradeTest &) { return nand_ubi("UBI#" + fwtest::noise(2 * simtest::kBlock - 4, 9)); }
// With 512-byte sub-pages ubinize puts the VID header at 512 and the data at 2048. ubi_image gives
// mkfs.ubifs the matching logical block of 131072 - 2048 = 129024 bytes instead of 126976.
Images ubi_other_sub_page(UpgradeTest &t) { return nand_ubi(t.ubi_image("platform", "-s 512")); }
Images ubi_more_blocks_than_partition(UpgradeTest &t) {
    Images images = UpgradeRefusalTest::nand_with("ipl.bin", 20000);
    // The noise does not compress, so 5242880 bytes at 126976 per logical erase block need at
    // least 42 blocks, and the partition has room for 32.
    images.push_back({"rw.img", t.ubi_image("rw", "", fwtest::noise(5 * MiB, 11))});
    return images;
}

Images bootloader_64001(UpgradeTest &) {
    // One byte past 125 blocks of 512 bytes; bootloader_64000 below is its accepted neighbour.
    return UpgradeRefusalTest::emmc_with({"bootloader.bin", fwtest::noise(64001, 2)});
}

// Each option and its value are separate strings, since upgrade() passes them on as single
// arguments. --compress sets what the device expects of a partition, whereas the compression in an
// Image sets what fwpack does, so a case that needs both must give both.
const std::vector<std::string> kNone;
const std::vector<std::string> kBoot0Unreadable = {"--fault", "boot0-unreadable"};
const std::vector<std::string> kNoProject = {"--project", ""};
const std::vector<std::string> kGzipBootloader = {"--compress", "bootloader=gzip"};
const std::vector<std::string> kLzoBootloader = {"--compress", "bootloader=lzo"};
const std::vector<std::string> kGzipOpt = {"--compress", "opt=gzip"};
const std::vector<std::string> kGzipKernel = {"--compress", "uImage=gzip"};
const std::vector<std::string> kLzoKernel = {"--compress", "uImage=lzo"};

// In the case that compares no project, the NAND package has no platform.img, yet platform is
// refused: image 2 is pnlbl.bin in a NAND package and platform on the eMMC device. The labels
// become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    DamagedAndMismatched, UpgradeRefusalTest,
    ::testing::Values(
        RefusalCase{"ipl_longer_than_its_63_pages", kNand, kNand, long_ipl, nullptr, kNone,
                    "ipl: image 1 of 130000 bytes does not fit the 63 IPL pages before the loader table page of "
                    "/dev/mtd0 (129024 bytes)",
                    "ipl"},
        RefusalCase{"pnlbl_longer_than_its_partition", kNand, kNand, long_pnlbl, nullptr, kNone,
                    "pnlbl: image 2 of 524289 bytes does not fit partition /dev/mtd1 (524288 bytes)", "pnlbl"},
        RefusalCase{"rw_longer_than_its_partition", kNand, kNand, long_rw, nullptr, kNone,
                    "rw: image 4 of 4194305 bytes does not fit partition /dev/mtd4 (4194304 bytes)", "rw"},
        RefusalCase{"kernel_longer_than_uimage_nand", kNand, kNand, long_nand_kernel, nullptr, kNone,
                    "uImage: image 0 of 8388609 bytes does not fit partition /dev/mtd2 (8388608 bytes)", "uImage"},
        RefusalCase{"ext4_longer_than_its_partition_emmc", kEmmc, kEmmc, long_ext4, nullptr, kNone,
                    "opt: image 3 of 33555456 bytes does not fit partition /dev/mmcblk0p6 (33554432 bytes)", "opt"},
        RefusalCase{"nand_package_on_the_emmc_device", kEmmc, kNand, nand_sound, nullptr, kNone,
                    "[PROJECT] Set: K3, Fw: K3N", ""},
        RefusalCase{"nand_package_on_the_emmc_device_comparing_no_project", kEmmc, kNand, nand_sound, nullptr,
                    kNoProject,
                    "platform: image 2 is not an ext4 filesystem (no superblock magic 0xEF53 at byte 1080) for the "
                    "ext4 partition /dev/mmcblk0p3",
                    "platform"},
        RefusalCase{"package_of_another_project_emmc", kEmmc, kEmmc, emmc_sound, "K5", kNone,
                    "[PROJECT] Set: K3, Fw: K5", ""},
        RefusalCase{"package_of_another_project_nand", kNand, kNand, nand_sound, "K3", kNone,
                    "[PROJECT] Set: K3N, Fw: K3", ""},
        RefusalCase{"gzip_bomb_on_a_raw_partition", kEmmc, kEmmc, gzip_bomb, nullptr, kGzipBootloader,
                    "bootloader: image 1 decompresses (gzip) to more than the 64000 bytes of the 125 blocks that "
                    "boot block entry 0 loads of /dev/mmcblk0p1",
                    "bootloader"},
        RefusalCase{"cut_gzip_stream_crc_right", kEmmc, kEmmc, cut_gzip, nullptr, kGzipBootloader,
                    "bootloader: image 1 is not a sound gzip stream: gzip -d fails after ", "bootloader", "gzip"},
        RefusalCase{"cut_gzip_stream_on_an_ext4_partition", kEmmc, kEmmc, cut_gzip_ext4, nullptr, kGzipOpt,
                    "opt: image 3 is not a sound gzip stream: gzip -d fails after ", "opt", "gzip"},
        RefusalCase{"cut_lzo_stream_crc_right", kEmmc, kEmmc, cut_lzo, nullptr, kLzoBootloader,
                    "bootloader: image 1 is not a sound lzop stream: lzop -d fails after ", "bootloader", "lzop"},
        RefusalCase{"bootloader_one_byte_longer_than_boot_block_entry_0", kEmmc, kEmmc, bootloader_64001, nullptr,
                    kNone,
                    "bootloader: image 1 of 64001 bytes does not fit the 125 blocks that boot block entry 0 loads of "
                    "/dev/mmcblk0p1 (64000 bytes)",
                    "bootloader"},
        RefusalCase{"boot0_shorter_than_its_boot_block", kEmmc, kEmmc, emmc_sound, nullptr, kBoot0Unreadable,
                    "boot block: /dev/mmcblk0boot0 yields 100 of the 512 bytes at byte 0 that the procedures read "
                    "and write back",
                    ""},
        RefusalCase{"kernel_not_an_image", kEmmc, kEmmc, kernel_not_an_image, nullptr, kNone,
                    "uImage: image 0 is not a kernel image: header magic 0x", "uImage"},
        RefusalCase{"kernel_header_crc_wrong", kEmmc, kEmmc, kernel_header_crc, nullptr, kNone,
                    "uImage: image 0 kernel header CRC is 0x", "uImage"},
        RefusalCase{"kernel_data_crc_wrong_nand", kNand, kNand, kernel_data_crc_nand, nullptr, kNone,
                    "uImage: image 0 kernel data CRC is 0x", "uImage"},
        RefusalCase{"gzip_kernel_data_crc_wrong", kEmmc, kEmmc, gzip_kernel_data_crc, nullptr, kGzipKernel,
                    "uImage: image 0 kernel data CRC is 0x", "uImage", "gzip"},
        RefusalCase{"lzo_kernel_data_crc_wrong", kEmmc, kEmmc, lzo_kernel_data_crc, nullptr, kLzoKernel,
                    "uImage: image 0 kernel data CRC is 0x", "uImage", "lzop"},
        RefusalCase{"kernel_shorter_than_its_header_says", kEmmc, kEmmc, kernel_cut_short, nullptr, kNone,
                    "uImage: image 0 kernel is cut short: its header records 2097865 data bytes (2097929 with the "
                    "header), the image holds 2097928",
                    "uImage"},
        RefusalCase{"kernel_one_byte_longer_than_its_partition_emmc", kEmmc, kEmmc, kernel_one_byte_over_emmc, nullptr,
                    kNone, "uImage: image 0 kernel of 16777217 bytes does not fit the 16777216 bytes the device loads",
                    "uImage"},
        RefusalCase{"ext4_magic_only", kEmmc, kEmmc, ext4_magic_only, nullptr, kNone,
                    "opt: image 3 ext4 superblock is not sound", "opt"},
        RefusalCase{"ext4_superblock_larger_than_its_partition", kEmmc, kEmmc, ext4_superblock_too_large, nullptr,
                    kNone, "opt: image 3 ext4 filesystem of ", "opt"},
        RefusalCase{"ubi_not_a_whole_number_of_erase_blocks", kNand, kNand, ubi_not_whole_blocks, nullptr, kNone,
                    "-byte erase blocks: ubiformat refuses it", "platform", "ubinize"},
        RefusalCase{"ubi_magic_then_noise", kNand, kNand, ubi_magic_then_noise, nullptr, kNone,
                    "platform: image 3 erase block 0 (byte 0): ", "platform"},
        RefusalCase{"ubi_made_for_another_sub_page", kNand, kNand, ubi_other_sub_page, nullptr, kNone,
                    "platform: image 3 erase block 0 (byte 0): made for VID header offset 512 and data offset 2048; "
                    "this NAND needs 2048 and 4096",
                    "platform", "ubinize"},
        RefusalCase{"ubi_more_blocks_than_the_partition", kNand, kNand, ubi_more_blocks_than_partition, nullptr, kNone,
                    "erase blocks; the partition has room for 32 (its good blocks less ubiformat's reserve)", "rw",
                    "ubinize"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.label); });

// A package refused for its project: the upgrader's summary line names
// both projects, the report gives the verification's line as the cause and,
// when the package's project is another simulated layout's, that layout.
struct ProjectCase {
    const char *label;
    const fwsim::LayoutRow *layout;          // the device
    const fwsim::LayoutRow *package_layout;  // the device the package is built for
    const char *project;                     // the package's, nullptr: that device's
    const char *summary;                     // the upgrader's summary line ends so
    // Must be a whole line of the report. It is also put into the JSON search without escaping, so
    // it may not contain quotes or backslashes.
    const char *cause;
    const char *hint;  // "" none
};

// The second case holds NAND images under the eMMC project, and its hint still names the emmc
// layout: the hint goes by the project's name, not by the contents. The third has no layout to
// suggest and so no hint.
const ProjectCase kProjectCases[] = {
    {"a NAND package on the eMMC device", kEmmc, kNand, nullptr,
     "is not a sound package: its project is \"K3N\", the device's is \"K3\"\n", "[PROJECT] Set: K3, Fw: K3N",
     "the package is made for project \"K3N\", the nand layout's: fwsim upgrade --layout nand takes it"},
    {"an eMMC project's package on the NAND device", kNand, kNand, "K3",
     "is not a sound package: its project is \"K3\", the device's is \"K3N\"\n", "[PROJECT] Set: K3N, Fw: K3",
     "the package is made for project \"K3\", the emmc layout's: fwsim upgrade --layout emmc takes it"},
    {"a project no layout has", kEmmc, kEmmc, "K5",
     "is not a sound package: its project is \"K5\", the device's is \"K3\"\n", "[PROJECT] Set: K3, Fw: K5", ""},
};

TEST_F(UpgradeTest, APackageRefusedForItsProjectNamesBothProjectsAndTheLayoutItFits) {
    for (const ProjectCase &c : kProjectCases) {
        SCOPED_TRACE(c.label);
        // The images suit the layout the package is built for, so in the last two cases the
        // project is all that does not match the device.
        const Images images = c.package_layout == kNand ? nand_sound(*this) : emmc_sound(*this);
        // All cases share one work directory, so the device of the case before is removed and each
        // upgrade starts from a new one.
        fwtest::remove_tree(root);
        const Outcome r = upgrade(c.layout, package(c.package_layout, images, c.project));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r.output, c.summary)) << r.output;
        EXPECT_TRUE(has(r.output, std::string("\ncause       ") + c.cause + "\n")) << r.output;
        // Compares two booleans, so a hint line that appears where none is expected fails as well
        // as one that is absent.
        EXPECT_EQ(has(r.output, "\nhint        "), *c.hint != '\0') << r.output;
        if (*c.hint) {
            EXPECT_TRUE(has(r.output, std::string("\nhint        ") + c.hint + "\n")) << r.output;
        }
        const std::string json = fwtest::read_file(work + "/report.json");
        EXPECT_TRUE(has(json, std::string("\"cause\": \"") + c.cause + "\"")) << json;
        // The hints contain quotes, so they are escaped the way the JSON writer does it. For an
        // empty hint this still expects the key, with an empty string.
        EXPECT_TRUE(has(json, "\"hint\": " + fwtool::JsonWriter::quote(c.hint))) << json;
    }
}

// Images exactly at what the device holds are installed: the preflight's
// limits are the device's, not one byte less.
struct BoundaryCase {
    const char *label;
    const fwsim::LayoutRow *layout;
    // The same kind of builder as in RefusalCase. There is one layout here, because the package is
    // built for the device it is installed on.
    Images (*images)(UpgradeTest &);
    std::vector<std::string> extra;  // fwsim options
};
void PrintTo(const BoundaryCase &c, std::ostream *os) { *os << c.label; }
class UpgradeBoundaryTest : public UpgradeTest, public ::testing::WithParamInterface<BoundaryCase> {};

Images bootloader_64000(UpgradeTest &) {
    return UpgradeRefusalTest::emmc_with({"bootloader.bin", fwtest::noise(64000, 2)});
}
// 8388608 bytes, header included: one byte less than long_nand_kernel, which is refused.
Images kernel_filling_the_nand_partition(UpgradeTest &) { return UpgradeRefusalTest::nand_with("uImage", 8 * MiB); }
Images ext4_filling_its_partition(UpgradeTest &t) {
    return UpgradeRefusalTest::emmc_with({"opt.img", t.ext4_image("opt", "32M")});
}
Images gzip_ext4_filling_its_partition(UpgradeTest &t) {
    // The stream is stored as it is and kGzipOpt tells the device to unpack it, so the
    // decompressed length is what meets the 32 MiB limit exactly.
    return UpgradeRefusalTest::emmc_with({"opt.img", compressed(t.work, t.ext4_image("opt", "32M"), "gzip")});
}

TEST_P(UpgradeBoundaryTest, IsInstalled) {
    const BoundaryCase &c = GetParam();
    if (!simtest::have_program("mkfs.ext4") || !simtest::have_program("gzip")) GTEST_SKIP() << "mkfs.ext4 or gzip";
    Outcome r = upgrade(c.layout, package(c.layout, c.images(*this)), c.extra);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "result      upgrade completed")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    AtCapacity, UpgradeBoundaryTest,
    ::testing::Values(BoundaryCase{"bootloader_of_boot_block_entry_0s_125_blocks", kEmmc, bootloader_64000, {}},
                      BoundaryCase{"kernel_filling_its_nand_partition", kNand, kernel_filling_the_nand_partition, {}},
                      BoundaryCase{"ext4_filling_its_partition", kEmmc, ext4_filling_its_partition, {}},
                      BoundaryCase{"gzip_ext4_decompressing_to_its_partition", kEmmc, gzip_ext4_filling_its_partition,
                                   kGzipOpt}),
    [](const ::testing::TestParamInfo<BoundaryCase> &i) { return std::string(i.param.label); });

// The demo's kernel of 4 MiB and 345 bytes is longer than the 6836 blocks
// the post-procedure records: the upgrade raises entry 1 to cover it.
TEST_F(UpgradeTest, EmmcBootBlockCoversAKernelLongerThan6836Blocks) {
    const std::string k = simtest::kernel_image(4 * MiB + 345, 8);
    Outcome r = upgrade(kEmmc, package(kEmmc, {{"uImage", k}, {"rom.bin", fwtest::noise(8000, 3)}}));
    ASSERT_EQ(r.status, 0) << r.output;
    // Entries are 32 bytes each from byte 288, with the block count 4 bytes in, so this reads the
    // count of entry 1. The kernel's 4194649 bytes fill 8192 blocks of 512 and part of one more,
    // hence 8193.
    EXPECT_EQ(fwtest::le32_at(dev("/dev/mmcblk0boot0"), 288 + 32 + 4), 8193u);
    // Squeezed first, so the report may change the width of its columns without failing this.
    EXPECT_TRUE(has(squeezed(r.output), "entry 1 block count 6836 blocks -> 8193 blocks\n")) << r.output;
    EXPECT_FALSE(has(r.output, "boot table ")) << r.output;
    EXPECT_TRUE(has(fwtest::read_file(work + "/report.json"), "\"boot_table_short\": []")) << r.output;
}

// A kernel stored compressed is loaded as written, decompressed: the boot
// block records its decompressed length (4 MiB and 64 bytes: 8193 blocks),
// not the few bytes of its stream.
TEST_F(UpgradeTest, EmmcBootBlockRecordsACompressedKernelByItsDecompressedLength) {
    if (!simtest::have_program("gzip")) GTEST_SKIP() << "gzip is not installed";
    const std::string k = fwtest::uimage(std::string(4 * MiB, 'k'));
    Outcome r = upgrade(kEmmc, package(kEmmc, {{"uImage", k, "gzip"}, {"rom.bin", fwtest::noise(8000, 3)}}),
                        {"--compress", "uImage=gzip"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fwtest::le32_at(dev("/dev/mmcblk0boot0"), 288 + 32 + 4), 8193u);
    // The partition may be longer than the kernel, so just its start is compared. Testing == for
    // truth keeps a failure from printing megabytes of data.
    EXPECT_TRUE(dev("/dev/mmcblk0p2").substr(0, k.size()) == k) << "the kernel written decompressed";
}

// A sound kernel and ext4 filesystem, both stored compressed (lzo and gzip),
// pass the preflight's one decompression each and are installed.
TEST_F(UpgradeTest, SoundCompressedKernelAndExt4AreInstalled) {
    if (!simtest::have_program("lzop") || !simtest::have_program("gzip") || !simtest::have_program("mkfs.ext4"))
        GTEST_SKIP() << "lzop, gzip or mkfs.ext4 is not installed";
    const std::string k = simtest::kernel_image(simtest::kKernelSize, 1);
    const std::string opt = ext4_image("opt");
    // The two streams get into the package in different ways: the kernel is packed here and stored
    // as "none", the filesystem is packed by fwpack.
    const Images images = {{"uImage", compressed(work, k, "lzop")},
                           {"bootloader.bin", fwtest::noise(4000, 2)},
                           {"rom.bin", fwtest::noise(8000, 3)},
                           {"opt.img", opt, "gzip"}};
    Outcome r = upgrade(kEmmc, package(kEmmc, images), {"--compress", "uImage=lzo", "--compress", "opt=gzip"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(dev("/dev/mmcblk0p2").substr(0, k.size()) == k) << "the kernel written decompressed";
    EXPECT_TRUE(dev("/dev/mmcblk0p6").substr(0, opt.size()) == opt) << "the filesystem written decompressed";
    const std::string json = fwtest::read_file(work + "/report.json");
    EXPECT_TRUE(has(json, "\"next_power_on\": {\n    \"outcome\": \"new\",")) << json;
}

// --compress marks the partition in the device's table, and a sound stream
// is written decompressed; --project overrides the layout's project.
TEST_F(UpgradeTest, CompressedPartitionAndGivenProjectAreTheDevicesForTheRun) {
    const std::string loader = fwtest::noise(60 * KiB, 6);
    // The package says K5 and so does --project below. Without that option the device would expect
    // K3 and refuse it, as the project cases show.
    const std::string pkg = package(kEmmc, UpgradeRefusalTest::emmc_with({"bootloader.bin", loader, "gzip"}), "K5");
    Outcome r = upgrade(kEmmc, pkg, {"--compress", "bootloader=gzip", "--project", "K5"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(fwtest::read_file(root + "/etc/parttab"),
                    "bootloader " + root + "/dev/mmcblk0p1 0 bootloader.bin 0 GZIP raw\n"));
    // The loader is found one 512-byte block into the partition, not at its start. Its 61440 bytes
    // fit the 64000 that entry 0 loads.
    EXPECT_EQ(dev("/dev/mmcblk0p1").substr(512, loader.size()), loader);
    const std::string json = fwtest::read_file(work + "/report.json");
    EXPECT_TRUE(has(json, "\"project\": \"K5\",")) << r.output;
    // The boot model judges the partition against the decompressed image.
    EXPECT_TRUE(has(json, "\"next_power_on\": {\n    \"outcome\": \"new\",")) << json;
    EXPECT_TRUE(has(json, "\"bootloader\": \"new\"")) << json;
}

// A pnlbl write that fails leaves the partition erased and the loader
// table with the old pnlbl size, shorter than the image: the report says so.
TEST_F(UpgradeTest, ReportSaysWhereTheLoaderTableRecordsLessThanWasWritten) {
    Outcome r = upgrade(kNand, package(kNand, UpgradeRefusalTest::nand_with("pnlbl.bin", 50001)),
                        {"--fault", "fail=nandwrite"});
    EXPECT_EQ(r.status, 1) << r.output;
    // Searched for in the text report and in the JSON. There the brackets are part of the search,
    // so it must be the one entry in the list.
    const std::string line =
        "the loader table records 40960 bytes for pnlbl (pnlbl_image_size), the image written "
        "has 50001 bytes";
    EXPECT_TRUE(has(r.output, "\nboot table   " + line + "\n")) << r.output;
    EXPECT_TRUE(has(fwtest::read_file(work + "/report.json"), "\"boot_table_short\": [\n    \"" + line + "\"\n  ]"))
        << fwtest::read_file(work + "/report.json");
}

// The boot table records against what the upgrade wrote, as the report
// judges them: a record shorter than its image is one line each.
class ShortRecordTest : public UpgradeTest {
public:
    void SetUp() override {
        UpgradeTest::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function alone. Without this check the
        // code would go on with an empty root and the mkdir would fail a test that should be
        // skipped.
        if (IsSkipped()) return;
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    }
    // The report's input after an upgrade that changed the named partitions.
    std::vector<std::string> records(const fwsim::LayoutRow *layout, const std::vector<Image> &images,
                                     const std::vector<std::string> &changed, const std::string &table_after,
                                     const std::vector<fwsim::Compression> &compress = {}) {
        fwsim::Device device;
        std::string error;
        EXPECT_TRUE(fwsim::build_device(root, *layout, fwsim::Faults{}, "false", device, error, compress)) << error;
        fwsim::UpgradeReportInput in;
        in.dev = &device;
        in.package = package(layout, images);
        in.before = fwsim::capture(device);
        // Both states start equal and just the boot tables are replaced, so no partition data is
        // written. What counts as written comes from the changed flags set below and the images in
        // the package.
        in.after = in.before;
        if (layout == kEmmc) {
            in.after.tables = table_after;
        } else {
            // On NAND the loader table is page 63 of the captured tables, from byte 129024.
            // table_after has to be exactly one page long, or whatever follows it would shift.
            in.after.tables.replace(63 * simtest::kPage, simtest::kPage, table_after);
        }
        fwsim::UpgradeOutcome o;
        for (const fwsim::Partition &p : device.partitions) {
            fwsim::PartitionOutcome po;
            po.name = p.name;
            // True as soon as one of the names matches. A name the device does not have matches
            // nothing and has no effect.
            for (const std::string &c : changed) po.changed |= c == p.name;
            o.partitions.push_back(po);
        }
        return device.row().short_records(in, o);
    }
};

void put_le32(std::string &b, size_t at, uint32_t v) {
    // Lowest byte first: 6837 is 0x1AB5 and is stored as B5 1A 00 00. The string is not extended,
    // so it must already reach past at + 3.
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

TEST_F(ShortRecordTest, EmmcKernelAndRomLongerThanTheirEntries) {
    std::string block = fwsim::factory_boot_block();
    // Byte 388 is the count of entry 3: 288 + 3 * 32 + 4. Two blocks hold 1024 bytes, one fewer
    // than the rom.bin below, and the kernel is likewise one byte over 6836 blocks.
    put_le32(block, 288 + 96 + 4, 2);  // rom.bin: 2 blocks
    const std::vector<Image> images = {{"uImage", simtest::kernel_image(6836 * 512 + 1, 1)},
                                       {"rom.bin", fwtest::noise(1025, 2)}};
    // rom.bin is reported although it is not among the changed names: its record is compared with
    // the image in the package.
    EXPECT_EQ(records(kEmmc, images, {"uImage"}, block),
              (std::vector<std::string>{
                  "the boot block records 6836 blocks for uImage, the kernel written has 3500033 bytes",
                  "the boot block records 2 blocks for rom.bin, the package's rom.bin has 1025 bytes"}));
}

// A compressed kernel is loaded for its decompressed length: a boot block
// that records the stored length is short.
TEST_F(ShortRecordTest, EmmcCompressedKernelIsMeasuredDecompressed) {
    if (!simtest::have_program("gzip")) GTEST_SKIP() << "gzip is not installed";
    // Has no kernel header, since the comparison is about length alone. The 3500033 in the
    // expected line can come from nowhere but decompressing, as the stored stream would fit
    // easily.
    const std::string plain = std::string(6836 * 512 + 1, 'k');  // compresses to a few KiB
    const std::vector<Image> images = {{"uImage", compressed(work, plain, "gzip")}};
    EXPECT_EQ(records(kEmmc, images, {"uImage"}, fwsim::factory_boot_block(), {{"uImage", "GZIP"}}),
              std::vector<std::string>{
                  "the boot block records 6836 blocks for uImage, the kernel written has 3500033 bytes"});
}

TEST_F(ShortRecordTest, EmmcRecordsThatCoverTheirImagesSayNothing) {
    std::string block = fwsim::factory_boot_block();
    // 6837 blocks are 3500544 bytes and cover the 3500033 of the kernel. This is the first test's
    // kernel with a count one higher.
    put_le32(block, 288 + 32 + 4, 6837);
    const std::vector<Image> images = {{"uImage", simtest::kernel_image(6836 * 512 + 1, 1)},
                                       {"rom.bin", fwtest::noise(1024, 2)}};
    EXPECT_EQ(records(kEmmc, images, {"uImage"}, block), std::vector<std::string>{});
}

TEST_F(ShortRecordTest, NandTableSizesShorterThanTheImagesWritten) {
    std::string table = fwsim::factory_loader_table();
    // The table records 3407872 bytes for the kernel, which is kFactoryKernelSize plus 128 KiB, so
    // the last added byte is the one that does not fit.
    const std::vector<Image> images = {{"uImage", simtest::kernel_image(fwsim::kFactoryKernelSize + 128 * KiB + 1, 1)},
                                       {"ipl.bin", fwtest::noise(20000, 2)},
                                       {"pnlbl.bin", fwtest::noise(fwsim::kFactoryPnlblSize + 1, 3)}};
    // ipl fits the factory's size; pnlbl and the kernel do not; an
    // unchanged partition is not judged.
    EXPECT_EQ(records(kNand, images, {"ipl", "pnlbl", "uImage"}, table),
              (std::vector<std::string>{
                  "the loader table records 40960 bytes for pnlbl (pnlbl_image_size), the image written has "
                  "40961 bytes",
                  "the loader table records 3407872 bytes for uImage (kernel_image_size), the image written has "
                  "3407873 bytes"}));
    // The same package and table as above with fewer changed names, so the two lines vanish
    // because of the flags and not the sizes.
    EXPECT_EQ(records(kNand, images, {"ipl"}, table), std::vector<std::string>{});
}

}  // namespace
