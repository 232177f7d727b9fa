// SPDX-License-Identifier: MIT
// fw_upgrader --check on the simulated devices: it prints the plan and the
// preflight's verdict, exits 0 or 1, and leaves every partition file and
// boot table byte for byte as it found them. The program runs in-process
// in the simulator's child (fw_upgrader takes no device root).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "os/os.h"
#include "os/shell.h"
#include "sim/devices/layout.h"
#include "sim/run/run.h"
#include "tools/upgrader_main.h"
#include "upgrade_fixture.h"

namespace simtest {
namespace {

// Every regular file under dir, by its path, with its bytes: the
// partitions and the boot partitions. The sparse file standing for
// physical memory is no storage (and gigabytes long).
std::map<std::string, std::string> files_under(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "mem")
            files[entry.path().string()] = fwtest::read_file(entry.path().string());
    return files;
}

struct CheckCase {
    const char *name;
    const char *layout;  // by name
    bool oversized;      // an image larger than its partition: the preflight refuses
    int status;
    std::vector<const char *> printed;
};

class UpgradeCheckTest : public UpgradeTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpgradeCheckTest, PrintsThePlanAndItsVerdictAndWritesNothing) {
    const CheckCase &c = GetParam();
    const fwsim::LayoutRow *layout = fwsim::layout_by_name(c.layout);
    ASSERT_NE(layout, nullptr) << c.layout;
    std::vector<Image> images = layout->traits.mtd_tools ? nand_images() : emmc_images();
    if (c.oversized)
        for (Image &i : images)
            if (i.name == "bootloader.bin" || i.name == "pnlbl.bin") i.bytes = noise(MiB, 8);
    const std::string pkg = package(layout, images);

    fwsim::RunOptions o;
    o.layout = layout;
    o.root = root;
    o.package = pkg;
    o.tool = fw::shell_quote(kFwsim.c_str()) + " tool";
    fwsim::Prepared prep;
    ASSERT_TRUE(fwsim::prepare_run(o, prep));
    const fwsim::Device &dev = prep.dev;
    // The card's node is there before the snapshot: the device's system has
    // the card mounted before its upgrader starts.
    fwtest::write_file(dev.card_node, "");
    const std::map<std::string, std::string> before = files_under(root + "/dev");
    ASSERT_FALSE(before.empty());

    fwsim::ChildRun run;
    ASSERT_TRUE(fwsim::run_on_device(
        dev, o.faults,
        [&] {
            fw::os().mount(dev.card_node.c_str(), dev.path("/mnt/mmc").c_str(), "exfat", 0, nullptr);
            std::string name = prep.name;
            char program[] = "fw_upgrader", check[] = "--check";
            char *argv[] = {program, check, &name[0], nullptr};
            const int status = fwtool::upgrader_main(3, argv);
            std::fflush(nullptr);
            ::_exit(status);
        },
        run));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const char *line : c.printed) EXPECT_TRUE(has(run.out + run.err, line)) << line << "\n" << run.out << run.err;
    EXPECT_FALSE(has(run.out, "[4] flash pre-procedure")) << run.out;

    const std::map<std::string, std::string> after = files_under(root + "/dev");
    ASSERT_EQ(before.size(), after.size());
    for (const auto &[path, bytes] : before) {
        auto it = after.find(path);
        ASSERT_NE(it, after.end()) << path;
        EXPECT_TRUE(it->second == bytes) << path << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeCheck, UpgradeCheckTest,
    ::testing::Values(
        CheckCase{"emmc",
                  "emmc",
                  false,
                  0,
                  {"fw_upgrader:     plan 1: platform: image 2 (4194304 bytes) into ", "/dev/mmcblk0p3, writer ext4\n",
                   "plan 5: uImage: image 0 (2097929 bytes) into ", "writer flash upgrader (eMMC, raw)\n",
                   "fw_upgrader: check passed: the upgrade would go ahead (3 steps checked, nothing written)\n"}},
        CheckCase{"nand",
                  "nand",
                  false,
                  0,
                  {"fw_upgrader:     MTD procedure set\n", "writer mtd\n",
                   "fw_upgrader: check passed: the upgrade would go ahead"}},
        CheckCase{"emmc_refused",
                  "emmc",
                  true,
                  1,
                  {"plan 1: platform", "step 3 (preflight: 5 images against this device (lengths, kinds)) failed",
                   "fw_upgrader: check failed: the upgrade would not go ahead (nothing written)\n"}},
        CheckCase{"nand_refused", "nand", true, 1, {"does not fit partition", "fw_upgrader: check failed"}}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
