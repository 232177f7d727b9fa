// SPDX-License-Identifier: MIT
// fwsim upgrade end to end: the whole upgrade sequence on the simulated
// eMMC and raw NAND devices, with packages built by fwpack from a manifest
// in the order of the layout's image table; the faults that end it, each
// naming its step; and misordered steps that the simulated flash refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/devices/device.h"
#include "sim/run/run.h"
#include "sim/run/upgrade.h"
#include "upgrade_fixture.h"

namespace {

const fwsim::LayoutRow *const kEmmc = simtest::layout("emmc");
const fwsim::LayoutRow *const kNand = simtest::layout("nand");

using simtest::Image;
using simtest::kBlock;
using simtest::KiB;
using simtest::kKernelSize;
using simtest::kPage;
using simtest::kRomBlocks;
using simtest::MiB;
using simtest::Outcome;
using simtest::UpgradeTest;

std::string padded(const std::string &bytes, size_t size) { return bytes + std::string(size - bytes.size(), '\xFF'); }

TEST_F(UpgradeTest, EmmcUpgradeWritesEveryCarriedPartitionAndTheBootBlock) {
    if (!simtest::have_program("mkfs.ext4") || !simtest::have_program("debugfs"))
        GTEST_SKIP() << "mkfs.ext4 or debugfs (e2fsprogs) is not installed";
    const std::vector<Image> images = emmc_images();
    Outcome r = upgrade(kEmmc, package(kEmmc, images));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "result      upgrade completed")) << r.output;

    // Written: the kernel, the ext4 images, the boot loader behind its first sector.
    EXPECT_EQ(dev("/dev/mmcblk0p2").substr(0, kernel.size()), kernel);
    EXPECT_EQ(dev("/dev/mmcblk0p3").substr(0, images[2].bytes.size()), images[2].bytes);
    EXPECT_EQ(dev("/dev/mmcblk0p6").substr(0, images[3].bytes.size()), images[3].bytes);
    EXPECT_EQ(dev("/dev/mmcblk0p1").substr(512, images[1].bytes.size()), images[1].bytes);
    // Wiped: the snapshot's first MiB. Untouched: pcache (no soft.pl on the card).
    EXPECT_EQ(dev("/dev/mmcblk0p4").find_first_not_of('\0'), MiB);
    EXPECT_TRUE(has(r.output, "pcache      raw   8192 KiB   unchanged not touched")) << r.output;
    // The platform post-procedure's shell mount showed the image's files.
    EXPECT_TRUE(exists("/etc/official_new")) << "the official-release marker of the new root filesystem";
    EXPECT_FALSE(exists("/proc/mounts") && has(dev("/proc/mounts"), "/opt")) << "every shell mount undone";

    // The boot block, field by field.
    const std::string boot = dev("/dev/mmcblk0boot0").substr(0, 512), factory = fwsim::factory_boot_block();
    EXPECT_EQ(static_cast<unsigned char>(boot[448]), 2) << "upgrade_mode";
    EXPECT_EQ(simtest::le32_at(boot, 288 + 32 + 4), (kernel.size() + 511) / 512)
        << "entry 1: the kernel's own blocks, not the post-procedure's fixed 6836";
    EXPECT_EQ(simtest::le32_at(boot, 288 + 96 + 4), kRomBlocks) << "entry 3: rom.bin's blocks";
    EXPECT_EQ(boot.substr(416, 32), factory.substr(416, 32)) << "the boot loader's calibration bytes";
    EXPECT_TRUE(has(squeezed(r.output), "upgrade_mode 0 -> 2\n")) << r.output;

    EXPECT_TRUE(has(r.output, "upgrade log /upgrade.txt: in RAM")) << r.output;
    const std::string json = fwtest::read_file(work + "/report.json");
    EXPECT_TRUE(has(json, "\"completed\": true")) << json;
    EXPECT_TRUE(has(json, "\"name\": \"upgrade_mode\",")) << json;
}

// The verification's progress display reaches a terminal only: on a pipe
// (or a file) fwsim leaves its carriage-return lines out, with the line
// break that ended them, and its output ends with a line break.
TEST_F(UpgradeTest, OnAPipeTheOutputHasNoProgressDisplayAndEndsWithALineBreak) {
    const Outcome r = upgrade(kEmmc, package(kEmmc, {{"uImage", simtest::kernel_image(simtest::kKernelSize, 1)}}));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(has(r.output, "[PROGRESS]")) << r.output;
    EXPECT_EQ(r.output.find('\r'), std::string::npos) << r.output;
    ASSERT_FALSE(r.output.empty());
    EXPECT_EQ(r.output.back(), '\n');
}

TEST_F(UpgradeTest, NandUpgradeWritesTheImagesTheLoaderTableAndMovesTheLog) {
    const std::vector<Image> images = nand_images();
    const bool ubi = !platform_ubi.empty();
    if (!ubi) std::fprintf(stderr, "note: mkfs.ubifs or ubinize missing: the UBI partitions are left out\n");
    Outcome r = upgrade(kNand, package(kNand, images));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "no page was programmed twice")) << r.output;

    const std::string mtd0 = dev("/dev/mtd0");
    ASSERT_EQ(mtd0.size(), 512 * KiB);
    EXPECT_EQ(mtd0.substr(0, 63 * kPage), padded(ipl, 63 * kPage)) << "the new IPL in pages 0 to 62";
    const std::string table = mtd0.substr(63 * kPage, kPage), factory = fwsim::factory_loader_table();
    EXPECT_EQ(simtest::le32_at(table, 12), (ipl.size() + 2047) / 2048 * 2048);
    EXPECT_EQ(simtest::le32_at(table, 24), (pnlbl.size() + 2047) / 2048 * 2048);
    EXPECT_EQ(simtest::le32_at(table, 36), (kKernelSize + kBlock - 1) / kBlock * kBlock + kBlock);
    EXPECT_EQ(table.substr(16, 8), std::string("\x01\0\0\0\0\0\x20\x70", 8));
    EXPECT_EQ(table.substr(28, 8), std::string("\x59\0\0\0\xC0\x7F\0\xC0", 8));
    EXPECT_EQ(table.substr(0, 4), factory.substr(0, 4));
    EXPECT_EQ(table.substr(40, 472), factory.substr(40, 472)) << "bytes 40..511 kept, tail word included";
    EXPECT_EQ(table.find_first_not_of('\xFF', 512), std::string::npos);
    EXPECT_EQ(mtd0.find_first_not_of('\xFF', 64 * kPage), std::string::npos);

    EXPECT_EQ(dev("/dev/mtd1"), padded(pnlbl, 512 * KiB));
    EXPECT_EQ(dev("/dev/mtd2"), padded(kernel, 8 * MiB));
    EXPECT_EQ(dev("/dev/mtd5"), std::string(4 * MiB, '\xFF')) << "snapshot wiped";
    EXPECT_TRUE(has(r.output, "adjust      mtd   512 KiB    unchanged preserved (mkfs_skip)")) << r.output;
    EXPECT_TRUE(has(r.output, "pcache      mtd   1024 KiB   unchanged not touched")) << r.output;
    EXPECT_TRUE(has(r.output, "pages 0-62 of /dev/mtd0: changed: the package's ipl.bin padded with 0xFF"));
    // The snapshot wiped first; mtd0 erased and its table page written
    // once, before the kernel: the table records the kernel already.
    const std::string &o = r.output;
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = o.find(what); at != std::string::npos; at = o.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("$ flash_erase " + root + "/dev/mtd0 0 0"), 1u) << o;
    EXPECT_EQ(count("$ nandwrite -p -P 63 " + root + "/dev/mtd0"), 1u) << o;
    EXPECT_FALSE(has(o, root + "/tmp/ipl")) << "no IPL dump for a second rewrite";
    EXPECT_LT(o.find("$ flash_erase " + root + "/dev/mtd5"), o.find("$ flash_erase " + root + "/dev/mtd1"));
    EXPECT_LT(o.find("$ nandwrite -p -P 63"), o.find("$ flash_erase " + root + "/dev/mtd2"));
    if (!ubi) return;

    EXPECT_EQ(dev("/dev/mtd3").substr(0, platform_ubi.size()), platform_ubi);
    EXPECT_EQ(dev("/dev/mtd4").substr(0, rw_ubi.size()), rw_ubi);
    // "rw" took the log and got its saved files back; it stays mounted.
    const std::string rw_view = root + "/sim/fs/rw";
    EXPECT_TRUE(has(fwtest::read_file(rw_view + "/fw/log/upgrade.txt"), "ubiformat")) << "the log on flash";
    EXPECT_EQ(fwtest::read_file(rw_view + "/goldname.txt"), "GOLD-K3-0042\n");
    EXPECT_TRUE(has(r.output, "upgrade log /mnt/root/fw/log/upgrade.txt: on flash")) << r.output;
    EXPECT_TRUE(has(dev("/proc/mounts"), root + "/dev/ubi1_0 " + root + "/mnt/root ubifs")) << dev("/proc/mounts");
}

TEST_F(UpgradeTest, NandKernelOnlyUpgradeKeepsTheIplPages) {
    kernel = simtest::kernel_image(kKernelSize, 8);
    Outcome r = upgrade(kNand, package(kNand, {{"uImage", kernel}}));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string mtd0 = dev("/dev/mtd0"), factory = fwsim::factory_loader_table();
    EXPECT_TRUE(has(r.output, "pages 0-62 of /dev/mtd0: unchanged")) << r.output;
    EXPECT_EQ(simtest::le32_at(mtd0, 63 * kPage + 12), simtest::le32_at(factory, 12)) << "ipl size as it was";
    EXPECT_EQ(simtest::le32_at(mtd0, 63 * kPage + 36), (kKernelSize + kBlock - 1) / kBlock * kBlock + kBlock);
}

// Each fault once; every one ends the upgrade with exit 1 naming its step.
struct FaultCase {
    const char *label;
    const fwsim::LayoutRow *layout;
    std::vector<std::string> faults;
    const char *edit;  // how the package differs: "", "cut-gzip", "oversized"
    const char *step;  // what the report's failure line says
};

class UpgradeFaultTest : public UpgradeTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UpgradeFaultTest, FailsNamingTheStep) {
    const FaultCase &c = GetParam();
    const bool nand = c.layout == kNand;
    std::vector<Image> images;
    kernel = simtest::kernel_image(kKernelSize, 9);
    const std::string edit = c.edit;
    if (nand)
        images = {{"uImage", kernel},
                  {"ipl.bin", simtest::noise(20000, 5)},
                  {"pnlbl.bin", simtest::noise(edit == "oversized" ? 512 * KiB + 1 : 5000, 6)}};
    else
        images = {{"uImage", kernel},
                  {"bootloader.bin", simtest::noise(edit == "oversized" ? MiB : 4000, 2)},
                  {"rom.bin", simtest::noise(8000, 3), edit == "cut-gzip" ? "gzip" : "none"}};
    std::string pkg = package(c.layout, images);
    if (edit == "cut-gzip") {
        // The gzip stream of rom.bin (the last image) loses its end.
        std::string bytes = fwtest::read_file(pkg);
        bytes.replace(bytes.size() - 16, 16, std::string(16, '\0'));
        fwtest::write_file(pkg, bytes);
    }
    std::vector<std::string> extra;
    for (const std::string &f : c.faults) extra.insert(extra.end(), {"--fault", f});
    Outcome r = upgrade(c.layout, pkg, extra);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "result      upgrade FAILED: step ")) << r.output;
    EXPECT_TRUE(has(r.output, c.step)) << r.output;
    EXPECT_TRUE(has(fwtest::read_file(work + "/report.json"), "\"completed\": false"));
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeFaults, UpgradeFaultTest,
    ::testing::Values(
        FaultCase{"failing_nandwrite", kNand, {"fail=nandwrite"}, "", "(pnlbl: image 2"},
        FaultCase{"no_imagetab_emmc", kEmmc, {"no-imagetab"}, "", "cannot read /etc/imagetab"},
        FaultCase{"no_imagetab_nand", kNand, {"no-imagetab"}, "", "cannot read /etc/imagetab"},
        FaultCase{"cut_gzip_image", kEmmc, {}, "cut-gzip", "step 1 (verify /mnt/mmc/pkg.bin"},
        FaultCase{"image_larger_than_its_partition_emmc",
                  kEmmc,
                  {},
                  "oversized",
                  "bootloader: image 1 of 1048576 bytes does not fit the 125 blocks that boot block entry 0 loads of "
                  "/dev/mmcblk0p1 (64000 bytes)"},
        FaultCase{"image_larger_than_its_partition_nand",
                  kNand,
                  {},
                  "oversized",
                  "pnlbl: image 2 of 524289 bytes does not fit partition /dev/mtd1 (524288 bytes)"}),
    [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.label); });

// An unmountable "rw": its procedures go on without the hand-over, and the
// upgrader stops there, naming the step: the log and the saved files would
// be left behind.
TEST_F(UpgradeTest, UnmountableRwFailsItsStepAndKeepsTheLogInRam) {
    const std::vector<Image> images = nand_images();
    if (rw_ubi.empty()) GTEST_SKIP() << "mkfs.ubifs or ubinize (mtd-utils) is not installed";
    Outcome r = upgrade(kNand, package(kNand, images), {"--fault", "unmountable=rw"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "(rw: image")) << r.output;
    EXPECT_TRUE(has(r.output, "partition rw was written but does not mount")) << r.output;
    EXPECT_TRUE(has(r.output, "upgrade log /upgrade.txt: in RAM")) << r.output;
    EXPECT_FALSE(exists("/sim/fs/rw/fw/log/upgrade.txt"));
    EXPECT_FALSE(has(dev("/proc/mounts"), "/mnt/root"));
}

// Steps out of order break a NAND rule, and the simulator says so.
class MisorderTest : public UpgradeTest, public ::testing::WithParamInterface<const char *> {};

// The misordered sequences are no option of fwsim: the test runs the
// upgrade in its own process with the order set, its output (and the
// run's child's) going to a file.
Outcome misordered_upgrade(const fwsim::LayoutRow *layout, const std::string &root, const std::string &pkg,
                           const std::string &misorder, const std::string &output) {
    fwsim::RunOptions o;
    o.layout = layout;
    o.root = root;
    o.package = pkg;
    o.misorder = misorder;
    o.tool = "'" + simtest::kFwsim + "' tool";
    std::fflush(nullptr);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
    Outcome r;
    r.status = fwsim::run_upgrade(o);
    std::fflush(nullptr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    r.output = fwtest::read_file(output);
    return r;
}

TEST_P(MisorderTest, ProgrammingPage63TwiceFailsTheRun) {
    ASSERT_TRUE(fwsim::known_misorder(GetParam()));
    kernel = simtest::kernel_image(kKernelSize, 10);
    const std::string pkg = package(kNand, {{"uImage", kernel}, {"ipl.bin", simtest::noise(9000, 5)}});
    Outcome r = misordered_upgrade(kNand, root, pkg, GetParam(), work + "/output");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "page 63 is not erased; a NAND page cannot be programmed twice")) << r.output;
    EXPECT_TRUE(has(r.output, "NAND rules  BROKEN: ")) << r.output;
    EXPECT_TRUE(has(r.output, "step misorder (")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Orders, MisorderTest, ::testing::Values("postproc-twice", "table-without-ipl-rewrite"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n = i.param;
                             for (char &ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

TEST_F(UpgradeTest, RecoveryOnNandWritesTheKernelAndWritesJson) {
    std::string k;
    const std::string pkg = simtest::make_package(work, "rec.bin", kKernelSize, k);
    Outcome r = simtest::run(simtest::kFwsim,
                             {"recovery", "--layout", "nand", "--root", root, "--json", work + "/rec.json", pkg});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "raw NAND layout")) << r.output;
    EXPECT_EQ(dev("/dev/mtd2"), padded(k, 8 * MiB));
    EXPECT_TRUE(has(r.output, "pages 0-62 of /dev/mtd0: unchanged")) << r.output;
    const std::string json = fwtest::read_file(work + "/rec.json");
    EXPECT_TRUE(has(json, "\"command\": \"recovery\"")) << json;
    EXPECT_TRUE(has(json, "\"kind\": \"success\"")) << json;
}

// The factory table lets the loader read 3 MiB and two blocks of the
// kernel; the recovery does not rewrite that table, so one byte more is
// refused as damaged firmware before the kernel partition is touched.
TEST_F(UpgradeTest, RecoveryOnNandRefusesAKernelLongerThanTheLoaderTableReads) {
    std::string k;
    const std::string pkg = simtest::make_package(work, "rec.bin", fwsim::kFactoryKernelSize + 128 * 1024 + 1, k);
    Outcome r = simtest::run(simtest::kFwsim, {"recovery", "--layout", "nand", "--root", root, pkg});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(
        has(r.output, "image 0 (kernel) of 3407873 bytes is longer than the 3407872 bytes the loader table of " + root +
                          "/dev/mtd0 loads \n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "result      -3: ")) << r.output;
    EXPECT_TRUE(has(r.output, "  uImage      mtd  8 MiB   unchanged")) << r.output;
    EXPECT_TRUE(has(r.output, "  snapshot    mtd  4 MiB   unchanged")) << r.output;
}

}  // namespace
