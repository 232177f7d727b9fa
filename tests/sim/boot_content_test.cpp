// SPDX-License-Identifier: MIT
// The boot model judges content as the device would: a compressed
// partition against the decompressed image (by the real gzip and lzop), a
// kernel by its uImage header and data CRC over what its boot record
// loads, ext4 by its superblock against its partition, UBI by what its
// attach and UBIFS's mount read. Each case lays out a device, puts bytes
// into its partitions as a write would, and asks the model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "sim/devices/device_files.h"
#include "sim/run/boot_model.h"
#include "sim/tools/mounts.h"
#include "upgrade_fixture.h"

namespace {

using simtest::Image;
using simtest::KiB;
using simtest::MiB;
using simtest::UpgradeTest;

const fwsim::LayoutRow *const kEmmc = simtest::layout("emmc");
const fwsim::LayoutRow *const kNand = simtest::layout("nand");

// What a case puts where: bytes into a partition at an offset.
struct Put {
    std::string partition, bytes;
    uint64_t at = 0;
};

struct Made {
    std::vector<Image> images;  // the package's
    std::vector<Put> puts;      // what the device holds after the "write"
    std::vector<fwsim::Compression> compress;
};

struct ContentCase {
    const char *label;
    const fwsim::LayoutRow *layout;
    Made (*make)(UpgradeTest &t);
    const char *outcome;
    const char *part;   // a part whose state says ...
    const char *holds;  // ... this (a piece of it), or ""
    const char *needs = "";
};

void PrintTo(const ContentCase &c, std::ostream *os) { *os << c.label; }

std::string tool_output(UpgradeTest &t, const std::string &bytes, const std::string &cmd) {
    fwtest::write_file(t.work + "/in", bytes);
    const std::string line = cmd + " " + t.work + "/in > " + t.work + "/out";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return fwtest::read_file(t.work + "/out");
}
std::string gzip(UpgradeTest &t, const std::string &b) { return tool_output(t, b, "gzip -c"); }
std::string lzop(UpgradeTest &t, const std::string &b) { return tool_output(t, b, "lzop -c"); }

std::string kernel(size_t size, uint64_t seed = 9) { return fwsim::factory_kernel(size, seed); }
std::string bad_crc_kernel() {
    std::string k = kernel(2 * MiB + 777);
    k[100000] = char(~k[100000]);
    return k;
}

// An ext4 image without metadata checksums whose block count is raised
// until it describes more than bytes.
std::string ext4_larger_than(UpgradeTest &t, uint64_t bytes) {
    fwtest::write_file(t.work + "/e.keep", "x\n");
    const std::string img = t.work + "/big.ext4";
    EXPECT_EQ(std::system(("mkfs.ext4 -q -F -O ^metadata_csum " + img + " 4M >/dev/null 2>&1").c_str()), 0);
    std::string b = fwtest::read_file(img);
    const uint32_t block = 1024u << fwtest::le32_at(b, 1024 + 24);
    fwsim::put_le32(b, 1024 + 4, uint32_t(bytes / block + 1));
    return b;
}

// A UBI image of one UBIFS volume, made by the real tools with the options
// given (this NAND's: pages of 2048 bytes, 128 KiB blocks, LEBs of 126976).
std::string ubi(UpgradeTest &t, const std::string &mkfs_options, const std::string &ubinize_options) {
    const std::string base = t.work + "/u", tree = base + ".tree";
    ::mkdir(tree.c_str(), 0755);
    fwtest::write_file(tree + "/f.txt", "f\n");
    fwtest::write_file(base + ".ini", "[v]\nmode=ubi\nimage=" + base +
                                          ".ubifs\nvol_id=0\nvol_type=dynamic\nvol_name=platform\n"
                                          "vol_flags=autoresize\n");
    const std::string cmd = "mkfs.ubifs -r " + tree + " " + mkfs_options + " -c 24 -o " + base +
                            ".ubifs >/dev/null 2>&1 && ubinize -o " + base + ".ubi " + ubinize_options + " " + base +
                            ".ini >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return fwtest::read_file(base + ".ubi");
}
const char *const kUbifsOptions = "-m 2048 -e 126976";
const char *const kUbinizeOptions = "-m 2048 -p 128KiB";

Made emmc_loader(UpgradeTest &t, const char *word, bool place_stored) {
    const std::string plain = simtest::noise(60 * KiB, 6);
    const std::string stored = std::string(word) == "GZIP" ? gzip(t, plain) : lzop(t, plain);
    return {{{"bootloader.bin", stored}}, {{"bootloader", place_stored ? stored : plain, 512}}, {{"bootloader", word}}};
}

class BootContentTest : public UpgradeTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(BootContentTest, JudgesThePartitionsAsTheDeviceReadsThem) {
    const ContentCase &c = GetParam();
    for (const char *tool : {"gzip", "lzop", "mkfs.ext4", c.needs})
        if (*tool && !simtest::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    const Made m = c.make(*this);
    const std::string pkg = package(c.layout, m.images);
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    fwsim::Device dev;
    std::string error;
    ASSERT_TRUE(fwsim::build_device(root, *c.layout, fwsim::Faults{}, "false", dev, error, m.compress)) << error;
    const fwsim::BootReference ref = fwsim::boot_reference(dev, pkg, false);
    // The upgrade wipes the hibernation snapshot, which a new version
    // would otherwise resume from.
    std::vector<Put> puts = m.puts;
    puts.push_back({"snapshot", std::string(512, '\0')});
    for (const Put &p : puts) {
        const int fd = ::open(dev.find(p.partition)->dev_path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, p.bytes.data(), p.bytes.size(), off_t(p.at)), ssize_t(p.bytes.size()));
        ::close(fd);
    }
    const fwsim::BootJudgement j = fwsim::judge_boot(dev, ref);
    std::string parts;
    for (const fwsim::PartState &s : j.parts) parts += s.part + ": " + s.holds + "\n";
    EXPECT_EQ(j.outcome, c.outcome) << parts << (j.why.empty() ? "" : j.why[0]);
    if (*c.part) {
        EXPECT_TRUE(has(parts, std::string(c.part) + ": " + c.holds)) << parts;
    }
}

const ContentCase kCases[] = {
    // A compressed partition holds the decompressed image; the stored
    // bytes in its place are no version of it.
    {"gzip_loader_decompressed", kEmmc, [](UpgradeTest &t) { return emmc_loader(t, "GZIP", false); }, "new",
     "bootloader", "new"},
    {"lzo_loader_decompressed", kEmmc, [](UpgradeTest &t) { return emmc_loader(t, "LZO", false); }, "new", "bootloader",
     "new"},
    {"gzip_loader_stored_bytes", kEmmc, [](UpgradeTest &t) { return emmc_loader(t, "GZIP", true); }, "bricked",
     "bootloader", "torn"},
    {"gzip_kernel_decompressed", kEmmc,
     [](UpgradeTest &t) {
         const std::string k = kernel(2 * MiB + 777);
         return Made{{{"uImage", gzip(t, k)}}, {{"uImage", k}}, {{"uImage", "GZIP"}}};
     },
     "new", "uImage", "new"},
    {"gzip_ext4_decompressed", kEmmc,
     [](UpgradeTest &t) {
         const std::string fs = t.ext4_image("platform");
         return Made{{{"platform.img", gzip(t, fs)}}, {{"platform", fs}}, {{"platform", "GZIP"}}};
     },
     "new", "platform", "new"},
    {"gzip_ext4_stored_bytes", kEmmc,
     [](UpgradeTest &t) {
         const std::string fs = gzip(t, t.ext4_image("platform"));
         return Made{{{"platform.img", fs}}, {{"platform", fs}}, {{"platform", "GZIP"}}};
     },
     "unrecoverable", "platform", "torn, does not mount"},
    // The kernel: a sound uImage in place boots; one whose data CRC fails
    // does not, and the recovery refuses the same kernel from the card;
    // one longer than its record is loaded cut short.
    {"emmc_uimage_in_place", kEmmc,
     [](UpgradeTest &) {
         const std::string k = kernel(2 * MiB + 777);
         return Made{{{"uImage", k}}, {{"uImage", k}}, {}};
     },
     "new", "uImage", "new"},
    {"emmc_uimage_untouched", kEmmc,
     [](UpgradeTest &) {
         return Made{{{"uImage", kernel(2 * MiB + 777)}}, {}, {}};
     },
     "old", "uImage", "old"},
    {"emmc_uimage_bad_data_crc", kEmmc,
     [](UpgradeTest &) {
         const std::string k = bad_crc_kernel();
         return Made{{{"uImage", k}}, {{"uImage", k}}, {}};
     },
     "unrecoverable", "uImage", "new, kernel data CRC wrong"},
    {"emmc_uimage_longer_than_record", kEmmc,
     [](UpgradeTest &) {
         const std::string k = kernel(6836 * 512 + 100);
         return Made{{{"uImage", k}}, {{"uImage", k}}, {}};
     },
     "recoverable", "uImage", "new, longer than the 3500032 bytes recorded"},
    // A kernel that is no uImage is judged by its bytes in place alone.
    {"emmc_noise_kernel_in_place", kEmmc,
     [](UpgradeTest &) {
         const std::string k = simtest::noise(2 * MiB + 777, 1);
         return Made{{{"uImage", k}}, {{"uImage", k}}, {}};
     },
     "new", "uImage", "new"},
    {"nand_uimage_in_place", kNand,
     [](UpgradeTest &) {
         const std::string k = kernel(2 * MiB + 777);
         return Made{{{"uImage", k}}, {{"uImage", k}}, {}};
     },
     "new", "uImage", "new"},
    {"nand_uimage_bad_data_crc", kNand,
     [](UpgradeTest &) {
         const std::string k = bad_crc_kernel();
         return Made{{{"uImage", k}}, {{"uImage", k}}, {}};
     },
     "unrecoverable", "uImage", "new, kernel data CRC wrong"},
    // ext4 by its superblock: one that describes more than its partition
    // does not mount, although its magic is there.
    {"ext4_larger_than_partition", kEmmc,
     [](UpgradeTest &t) {
         const std::string fs = ext4_larger_than(t, 32 * MiB);
         return Made{{{"opt.img", fs}}, {{"opt", fs}}, {}};
     },
     "unrecoverable", "opt", "new, does not mount: ext4 filesystem of"},
    // UBI as its attach reads it: made for this NAND it mounts; made for
    // other VID and data offsets, or UBIFS of another LEB size, it does not.
    {"ubi_for_this_nand", kNand,
     [](UpgradeTest &t) {
         const std::string u = ubi(t, kUbifsOptions, kUbinizeOptions);
         return Made{{{"platform.img", u}}, {{"platform", u}}, {}};
     },
     "new", "platform", "new", "ubinize"},
    {"ubi_vid_header_at_512", kNand,
     [](UpgradeTest &t) {
         const std::string u = ubi(t, kUbifsOptions, std::string(kUbinizeOptions) + " -O 512");
         return Made{{{"platform.img", u}}, {{"platform", u}}, {}};
     },
     "unrecoverable", "platform", "new, does not mount: erase block 0 (byte 0): made for VID header offset 512",
     "ubinize"},
    {"ubifs_of_another_leb_size", kNand,
     [](UpgradeTest &t) {
         const std::string u = ubi(t, "-m 2048 -e 129024", kUbinizeOptions);
         return Made{{{"platform.img", u}}, {{"platform", u}}, {}};
     },
     "unrecoverable", "platform", "new, does not mount: UBIFS made for LEB size 129024", "ubinize"},
};

// The simulated mount reads the superblock as the boot model does: an
// ext4 that describes more than its file does not mount.
TEST_F(UpgradeTest, SimulatedExt4MountReadsTheSuperblockAgainstThePartition) {
    if (!simtest::have_program("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
    const struct {
        const char *label;
        std::string bytes;
        bool mounts;
    } kCases[] = {{"sound", ext4_image("opt"), true},
                  {"larger than its file", ext4_larger_than(*this, 4 * MiB), false},
                  {"magic only", std::string(1080, '\0') + "\x53\xEF" + std::string(966, '\0'), false}};
    for (const auto &c : kCases) {
        fwtest::write_file(work + "/fs", c.bytes);
        EXPECT_EQ(fwsim::ext4_mountable(work + "/fs"), c.mounts) << c.label;
    }
}

// A whole upgrade whose kernel is a sound uImage, through fwsim upgrade on
// each layout: the model checks the kernel's CRCs over what its record
// loads and finds every part new.
TEST_F(UpgradeTest, AUImageKernelIsJudgedByItsCrcsAfterAWholeUpgrade) {
    for (const fwsim::LayoutRow *layout : {kEmmc, kNand}) {
        SCOPED_TRACE(layout->name);
        std::vector<Image> images = layout == kEmmc ? emmc_images() : nand_images();
        images[0].bytes = fwsim::factory_kernel(2 * MiB + 777, 9);
        fwtest::remove_tree(root);
        simtest::Outcome r = upgrade(layout, package(layout, images));
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string json = fwtest::read_file(work + "/report.json");
        EXPECT_TRUE(has(json, "\"uImage\": \"new\"")) << json;
        EXPECT_FALSE(has(json, "kernel data CRC")) << json;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BootContentTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
