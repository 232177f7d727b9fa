// SPDX-License-Identifier: MIT
// Bad blocks of the simulated NAND (--fault bad-block=PART:BLOCK,...): the
// tools step over them as the real ones do (nandwrite moves on to the next
// good block, flash_erase and ubiformat skip them, nanddump pads them with
// 0xFF), /sys/class/mtd counts them, the boot model's loaders read past
// them, and a report names them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/devices/device.h"
#include "sim/run/faults.h"
#include "sim/tools/nand_tools.h"
#include "sim/tools/ubi_tools.h"
#include "upgrade_fixture.h"

namespace {

using Args = std::vector<std::string>;
using simtest::kBlock;
using simtest::kPage;

const fwsim::LayoutRow *const kNand = simtest::layout("nand");

class BadBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        fwsim::Faults faults;
        std::string error;
        for (const char *f : {"bad-block=pnlbl:1", "bad-block=platform:0,3", "bad-block=platform:5"})
            ASSERT_TRUE(fwsim::add_fault(faults, f, error)) << error;
        ASSERT_TRUE(fwsim::build_device(root, *kNand, faults, "false", dev, error)) << error;
    }
    void TearDown() override { fwtest::remove_tree(root); }

    int run(const std::string &tool, const Args &args) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int status =
            tool.rfind("ubi", 0) == 0 ? fwsim::ubi_tool(root, tool, args) : fwsim::nand_tool(tool, args, root);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }
    std::string block(const char *part, size_t n) const {
        return fwtest::read_file(dev.find(part)->dev_path).substr(n * kBlock, kBlock);
    }
    std::string sysfs(const std::string &node, const char *attribute) const {
        return fwtest::read_file(root + "/sys/class/mtd/" + node + "/" + attribute);
    }
    static std::string erased(size_t n) { return std::string(n, '\xFF'); }

    std::string root = fwtest::make_temp_dir("badblock");
    std::string file = root + "/sim/input";
    fwsim::Device dev;
    std::string out, err;
};

TEST_F(BadBlockTest, TheFaultMarksTheBlocksAndSysfsCountsThem) {
    EXPECT_EQ(dev.find("platform")->bad_blocks, (std::vector<uint64_t>{0, 3, 5}));
    fwsim::Device loaded;
    std::string error;
    ASSERT_TRUE(fwsim::load_device(root, loaded, error)) << error;
    EXPECT_EQ(loaded.find("pnlbl")->bad_blocks, std::vector<uint64_t>{1});
    const struct {
        const char *node, *attribute, *value;
    } kFiles[] = {{"mtd3", "bad_blocks", "3\n"},     {"mtd1", "bad_blocks", "1\n"},   {"mtd2", "bad_blocks", "0\n"},
                  {"mtd3", "erasesize", "131072\n"}, {"mtd3", "writesize", "2048\n"}, {"mtd3", "subpagesize", "2048\n"},
                  {"mtd3", "size", "8388608\n"},     {"mtd3", "name", "platform\n"},  {"mtd0", "bbt_blocks", "0\n"}};
    for (const auto &f : kFiles) EXPECT_EQ(sysfs(f.node, f.attribute), f.value) << f.node << "/" << f.attribute;
}

// nandwrite steps over bad block 1 of pnlbl: the data's second block lands
// in block 2; with the good blocks too few it fails.
TEST_F(BadBlockTest, NandwriteStepsOverABadBlock) {
    const std::string pnlbl = dev.find("pnlbl")->dev_path, bad_before = block("pnlbl", 1);
    ASSERT_EQ(run("flash_erase", {pnlbl, "0", "0"}), 0) << err;
    EXPECT_NE(out.find("Skipping bad block at 00020000"), std::string::npos) << out;
    EXPECT_EQ(block("pnlbl", 1), bad_before);
    const std::string data = fwtest::noise(kBlock + 3 * kPage, 5);
    fwtest::write_file(file, data);
    ASSERT_EQ(run("nandwrite", {"-p", pnlbl, file}), 0) << err;
    EXPECT_EQ(block("pnlbl", 0), data.substr(0, kBlock));
    EXPECT_EQ(block("pnlbl", 1), bad_before);
    EXPECT_EQ(block("pnlbl", 2).substr(0, 3 * kPage), data.substr(kBlock));
    // As the real nandwrite says it (the VM's scenario nand-bad-block).
    EXPECT_NE(out.find("Bad block at 20000, 1 block(s) will be skipped\n"), std::string::npos) << out;

    ASSERT_EQ(run("flash_erase", {pnlbl, "0", "0"}), 0) << err;
    fwtest::write_file(file, fwtest::noise(4 * kBlock, 6));  // the whole partition: one block too many
    EXPECT_EQ(run("nandwrite", {"-p", pnlbl, file}), 1);
    EXPECT_NE(err.find("only partially written: 192 of 256 pages fit the good blocks"), std::string::npos) << err;
}

TEST_F(BadBlockTest, NanddumpPadsABadBlockWithFF) {
    const std::string dump = root + "/sim/dump";
    ASSERT_EQ(run("nanddump", {"-o", "-f", dump, dev.find("pnlbl")->dev_path}), 0) << err;
    const std::string d = fwtest::read_file(dump);
    ASSERT_EQ(d.size(), 4 * kBlock);
    EXPECT_EQ(d.substr(kBlock, kBlock), erased(kBlock));
    EXPECT_EQ(d.substr(0, kBlock), block("pnlbl", 0));
}

// ubiformat puts the image's blocks onto the good ones in order and
// refuses an image with more blocks than there are good ones; attach
// then finds its volume past the bad blocks.
TEST_F(BadBlockTest, UbiformatSkipsBadBlocks) {
    const std::string platform = dev.find("platform")->dev_path;
    const std::string bad0 = block("platform", 0), bad3 = block("platform", 3);
    std::string image;
    for (int i = 0; i < 3; ++i) image += fwtest::noise(kBlock, 10 + i);
    fwtest::write_file(file, image);
    ASSERT_EQ(run("ubiformat", {platform, "-f", file}), 0) << err;
    EXPECT_EQ(block("platform", 0), bad0);
    EXPECT_EQ(block("platform", 1), image.substr(0, kBlock));
    EXPECT_EQ(block("platform", 2), image.substr(kBlock, kBlock));
    EXPECT_EQ(block("platform", 3), bad3);
    EXPECT_EQ(block("platform", 4), image.substr(2 * kBlock));
    EXPECT_EQ(block("platform", 6).substr(0, 4), "UBI#");

    fwtest::write_file(file, fwtest::noise(62 * kBlock, 7));  // 64 blocks, 3 bad
    EXPECT_EQ(run("ubiformat", {platform, "-f", file}), 1);
    EXPECT_NE(err.find("image of 62 erase blocks is too large for the 61 good blocks"), std::string::npos) << err;

    ASSERT_EQ(run("ubiformat", {platform, "-y"}), 0) << err;
    EXPECT_EQ(block("platform", 0), bad0);
    ASSERT_EQ(run("ubiattach", {"-p", platform, "-d", "0"}), 0) << err;
    ASSERT_EQ(run("ubimkvol", {root + "/dev/ubi0", "-m", "-N", "platform"}), 0) << err;
    ASSERT_EQ(run("ubidetach", {"-p", platform}), 0) << err;
    ASSERT_EQ(run("ubiattach", {"-p", platform, "-d", "0"}), 0) << err;
    EXPECT_NE(out.find("volume 0: platform"), std::string::npos) << out;
    EXPECT_EQ(block("platform", 3), bad3);
}

// A fault that names no partition, no MTD partition or no block of it is
// refused naming it; the eMMC has no raw NAND.
TEST(BadBlockFault, IsRefusedWhereItNamesNothing) {
    const struct {
        const char *fault, *error;
    } kCases[] = {
        {"bad-block=opt:1", "fault bad-block=opt:1: expected PART:BLOCK[,BLOCK] with a partition of the nand layout"},
        {"bad-block=platform:64", "fault bad-block=platform:64: '64' is no erase block of platform (0 to 63)"},
        {"bad-block=platform:1,x", "fault bad-block=platform:1,x: 'x' is no erase block of platform (0 to 63)"},
        {"bad-block=platform:", "fault bad-block=platform:: '' is no erase block of platform (0 to 63)"},
    };
    for (const auto &c : kCases) {
        fwsim::Faults faults;
        std::string error;
        ASSERT_TRUE(fwsim::add_fault(faults, c.fault, error)) << error;
        const std::string root = fwtest::make_temp_dir("badfault");
        fwsim::Device dev;
        EXPECT_FALSE(fwsim::build_device(root, *kNand, faults, "false", dev, error)) << c.fault;
        EXPECT_EQ(error, c.error);
        fwtest::remove_tree(root);
    }
    fwsim::Faults faults;
    std::string error;
    EXPECT_FALSE(fwsim::add_fault(faults, "bad-block", error));
    ASSERT_TRUE(fwsim::add_fault(faults, "bad-block=uImage:1", error));
    EXPECT_EQ(fwsim::inapplicable_fault(faults, "upgrade", *simtest::layout("emmc")),
              "fault 'bad-block=uImage:1' does not apply to the emmc layout: it has no raw NAND");
    EXPECT_EQ(fwsim::inapplicable_fault(faults, "upgrade", *kNand), "");
}

// A whole upgrade on a NAND with bad blocks in the kernel's, the boot
// loader's and a UBI partition: the tools step over them, the boot model
// reads past them and finds every new version in place, the report names
// them.
class BadBlockUpgradeTest : public simtest::UpgradeTest {};

TEST_F(BadBlockUpgradeTest, NandUpgradeOverBadBlocksBootsTheNewVersion) {
    const std::string pkg = package(kNand, nand_images());
    if (platform_ubi.empty()) GTEST_SKIP() << "mtd-utils cannot make UBI images here";
    simtest::Outcome r = upgrade(kNand, pkg,
                                 {"--fault", "bad-block=uImage:1,4", "--fault", "bad-block=pnlbl:0", "--fault",
                                  "bad-block=platform:1", "--fault", "bad-block=rw:0"});
    ASSERT_EQ(r.status, 0) << r.output;
    // adjust.bin is kept as the device had it (mkfs_skip): the one old part.
    EXPECT_TRUE(has(r.output,
                    "next power-on (boot model): mixed\n  new: pnlbl, uImage, IPL, platform, rw\n"
                    "  old: adjust\n"))
        << r.output;
    EXPECT_TRUE(has(squeezed(r.output), "uImage mtd 8192 KiB changed written; bad blocks 1, 4\n")) << r.output;
    EXPECT_TRUE(has(fwtest::read_file(work + "/report.json"), "\"bad_blocks\": [\n        1,\n        4\n      ]"))
        << fwtest::read_file(work + "/report.json");
    // The kernel's second block of data lies in block 2.
    EXPECT_EQ(dev("/dev/mtd2").substr(2 * kBlock, kBlock), kernel.substr(kBlock, kBlock));
}

// nandwrite steps over a bad block, so the kernel's partition holds only
// its good blocks: a kernel that fits the partition but not them is
// refused before anything is written; one that fills them installs.
TEST_F(BadBlockUpgradeTest, KernelIsHeldToTheGoodBlocksOfItsPartition) {
    const uint64_t good = 63 * kBlock;  // uImage's 64 blocks, one bad
    struct Case {
        const char *what;
        uint64_t size;
        const char *fault;  // "" when installed
    };
    const Case cases[] = {
        {"exactly the good blocks", good, ""},
        {"one byte over the good blocks", good + 1,
         "uImage: image 0 of 8257537 bytes does not fit the 63 good erase blocks of "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<simtest::Image> images = nand_images();
        images[0].bytes = simtest::kernel_image(c.size, 9);
        const std::string pkg = package(kNand, images);
        fwtest::remove_tree(root);  // each run lays out its own device
        simtest::Outcome r = upgrade(kNand, pkg, {"--fault", "bad-block=uImage:5"});
        if (*c.fault == 0) {
            EXPECT_EQ(r.status, 0) << r.output;
            continue;
        }
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(has(r.output, c.fault)) << r.output;
        EXPECT_TRUE(has(r.output, "(8257536 bytes; 1 bad)")) << r.output;
        EXPECT_TRUE(has(r.output, "nothing was written")) << r.output;
    }
}

}  // namespace

namespace {

// The recovery writes its kernel over a bad block: the report reads the
// kernel over the good blocks and finds it whole, and so does the model.
TEST_F(BadBlockUpgradeTest, RecoveryKernelOverABadBlockIsWhole) {
    const std::string pkg = package(kNand, nand_images());
    simtest::Outcome r = simtest::run(
        simtest::kFwsim, {"recovery", "--layout", "nand", "--root", root, "--fault", "bad-block=uImage:1", pkg});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(squeezed(r.output), "uImage mtd 8 MiB changed; bad blocks 1; its first " +
                                            std::to_string(kernel.size()) + " bytes equal image 0 of the package\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "next power-on (boot model): new\n")) << r.output;
}

}  // namespace
