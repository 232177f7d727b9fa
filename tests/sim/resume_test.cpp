// SPDX-License-Identifier: MIT
// Cut, then recover: a whole upgrade cut by a power failure leaves its
// mark on the card, and one `fwsim recovery --on TREE` on the tree the cut
// left finishes the upgrade from the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sim_fixture.h"
#include "support/device_root.h"
#include "upgrade_fixture.h"

namespace {

using simtest::Outcome;

class ResumeTest : public simtest::UpgradeTest {
public:
    // The package for a layout; "" when this machine cannot make it whole.
    std::string package_for(const char *layout) {
        std::vector<simtest::Image> images = std::string(layout) == "emmc" ? emmc_images() : nand_images();
        if (std::string(layout) == "nand" && platform_ubi.empty()) return "";
        // "adjust" is kept by design and would count as old: without it a
        // whole upgrade ends new.
        for (size_t i = 0; i < images.size(); ++i)
            if (images[i].name == "adjust.bin") images.erase(images.begin() + static_cast<long>(i));
        return package(simtest::layout(layout), images);
    }
    // The cut early in the first write (not an erase) of target, where
    // the partition holds neither version,
    // as --cut takes it, from the uncut run's steps.
    // A writer of an image, not an erase nor a copy into a mounted
    // filesystem (those are steps too).
    static bool writes_image(const std::string &what) {
        for (const char *w : {"ubiformat", "nandwrite", "dd of=", "mkfs.ext4"})
            if (what.find(w) != std::string::npos) return true;
        return false;
    }
    std::string cut_in(const char *layout, const std::string &pkg, const std::string &target) {
        Outcome r = upgrade(simtest::layout(layout), pkg);
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string json = fwtest::read_file(work + "/report.json");
        fwtest::remove_tree(root);
        const std::regex step_re(
            "\"step\": (\\d+),\\s*\"what\": \"((?:[^\"\\\\]|\\\\.)*)\",\\s*\"target\": \"([^\"]*)\",\\s*\"bytes\": "
            "(\\d+)");
        for (std::sregex_iterator i(json.begin(), json.end(), step_re), e; i != e; ++i)
            if ((*i)[3] == target && writes_image((*i)[2].str()))
                return (*i)[1].str() + ":" +
                       std::to_string(std::min<unsigned long long>(std::stoull((*i)[4]) / 2, 65536));
        ADD_FAILURE() << "no write of " << target << " in " << json;
        return "";
    }
    Outcome recover_on_tree() { return simtest::run(simtest::kFwsim, {"recovery", "--on", root}); }
    bool card_has(const std::string &name) const { return exists("/sim/card/" + name); }
};

TEST_F(ResumeTest, CutInTheRootFilesystemThenOneRecoveryEndsNew) {
    const struct { const char *layout, *rootfs; } cases[] = {{"emmc", "/dev/mmcblk0p3"}, {"nand", "/dev/mtd3"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string pkg = package_for(c.layout);
        if (pkg.empty()) {
            std::printf("skipped %s: mtd-utils cannot make its UBI images here\n", c.layout);
            continue;
        }
        const std::string cut = cut_in(c.layout, pkg, c.rootfs);
        Outcome r = upgrade(simtest::layout(c.layout), pkg, {"--cut", cut});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r.output, "next power-on (boot model): unrecoverable")) << r.output;
        EXPECT_TRUE(card_has("fw_upgrade.mark")) << "the cut upgrade leaves its mark";

        r = recover_on_tree();
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "the interrupted upgrade is finished")) << r.output;
        EXPECT_TRUE(has(r.output, "next power-on (boot model): new")) << r.output;
        EXPECT_FALSE(card_has("fw_upgrade.mark")) << "cleared once the upgrade completed";
        EXPECT_FALSE(card_has("fw_upgrade.handover"));
        fwtest::remove_tree(root);
    }
}

// The files "rw" hands over come back from the card, not from RAM, which
// the power emptied.
TEST_F(ResumeTest, CutInRwPutsBackTheFilesSavedOnTheCard) {
    const std::string pkg = package_for("nand");
    if (pkg.empty()) GTEST_SKIP() << "mtd-utils cannot make the UBI images here";
    Outcome r = upgrade(simtest::layout("nand"), pkg, {"--cut", cut_in("nand", pkg, "/dev/mtd4")});
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string saved = dev("/sim/card/fw_upgrade.handover/goldname.txt");
    ASSERT_FALSE(saved.empty()) << "goldname.txt reached the card before rw was erased";
    r = recover_on_tree();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "next power-on (boot model): new")) << r.output;
    EXPECT_EQ(dev("/sim/fs/rw/goldname.txt"), saved);
}

// Past the boot chain's rewrite, the resumed run leaves pnlbl and the IPL
// as they are: rewriting them would brick on a second cut, for nothing.
TEST_F(ResumeTest, ResumedRunDoesNotRewriteABootChainThatHoldsItsBytes) {
    const std::string pkg = package_for("nand");
    if (pkg.empty()) GTEST_SKIP() << "mtd-utils cannot make the UBI images here";
    Outcome r = upgrade(simtest::layout("nand"), pkg, {"--cut", cut_in("nand", pkg, "/dev/mtd2")});
    EXPECT_EQ(r.status, 1) << r.output;
    r = recover_on_tree();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "next power-on (boot model): new")) << r.output;
    EXPECT_TRUE(has(r.output, "dev/mtd1 already holds image")) << r.output;
    EXPECT_TRUE(has(r.output, "dev/mtd0 already holds image")) << r.output;
    EXPECT_TRUE(has(r.output, "already holds this table: not rewritten")) << r.output;
    EXPECT_FALSE(has(r.output, "flash_erase " + root + "/dev/mtd1")) << r.output;
    // mtd0 is erased once, for the kernel's size in the table.
    size_t erases = 0;
    for (size_t at = r.output.find("$ flash_erase " + root + "/dev/mtd0"); at != std::string::npos;
         at = r.output.find("$ flash_erase " + root + "/dev/mtd0", at + 1))
        ++erases;
    EXPECT_LE(erases, 1u) << r.output;
}

// The power fails again during the resumed run, in the root filesystem's
// write once more: the mark stays, and the next recovery finishes it.
TEST_F(ResumeTest, CutDuringTheResumeIsFinishedByTheNextRecovery) {
    const std::string pkg = package_for("emmc");
    const std::string cut = cut_in("emmc", pkg, "/dev/mmcblk0p3");
    Outcome r = upgrade(simtest::layout("emmc"), pkg, {"--cut", cut});
    EXPECT_EQ(r.status, 1) << r.output;
    // The resumed run writes the same steps in the same order.
    r = simtest::run(simtest::kFwsim, {"recovery", "--on", root, "--cut", cut});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "next power-on (boot model): unrecoverable")) << r.output;
    EXPECT_TRUE(card_has("fw_upgrade.mark"));
    r = recover_on_tree();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "next power-on (boot model): new")) << r.output;
    EXPECT_FALSE(card_has("fw_upgrade.mark"));
}

// A recovery environment without a program the upgrade runs (here
// "touch", which the eMMC procedures use) is found by the preflight
// before anything is written: the kernel is flashed as without a mark,
// and the mark stays.
TEST_F(ResumeTest, ARecoveryLackingAProgramFlashesTheKernelAndKeepsTheMark) {
    const std::string pkg = package_for("emmc");
    Outcome r = upgrade(simtest::layout("emmc"), pkg, {"--cut", cut_in("emmc", pkg, "/dev/mmcblk0p3")});
    EXPECT_EQ(r.status, 1) << r.output;
    // Every program of /usr/bin but touch.
    const std::string bin = work + "/bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    if (DIR *d = ::opendir("/usr/bin")) {
        while (const dirent *e = ::readdir(d))
            if (e->d_name[0] != '.' && std::string(e->d_name) != "touch")
                ::symlink((std::string("/usr/bin/") + e->d_name).c_str(), (bin + "/" + e->d_name).c_str());
        ::closedir(d);
    }
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    r = recover_on_tree();
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "this environment lacks touch")) << r.output;
    EXPECT_TRUE(has(r.output, "only the kernel is flashed, the mark stays")) << r.output;
    EXPECT_TRUE(card_has("fw_upgrade.mark"));
    EXPECT_TRUE(has(r.output, "next power-on (boot model): unrecoverable")) << r.output;
}

// Without a mark the recovery flashes the kernel alone, as always.
TEST_F(ResumeTest, WithoutAMarkTheRecoveryFlashesTheKernel) {
    const std::string pkg = package_for("emmc");
    Outcome r = upgrade(simtest::layout("emmc"), pkg, {"--cut", cut_in("emmc", pkg, "/dev/mmcblk0p3")});
    EXPECT_EQ(r.status, 1) << r.output;
    ASSERT_EQ(::unlink((root + "/sim/card/fw_upgrade.mark").c_str()), 0);
    r = recover_on_tree();
    EXPECT_FALSE(has(r.output, "interrupted upgrade")) << r.output;
    EXPECT_TRUE(has(r.output, "next power-on (boot model): unrecoverable")) << r.output;
}

}  // namespace
