// SPDX-License-Identifier: MIT
// The simulated device's UBI and mount tools on a NAND device laid out by
// the simulator: attach makes the nodes appear, a new volume gets its
// node, detach removes them, and command lines outside the dialect or
// past the partition fail loudly as the device's tools would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/devices/device.h"
#include "sim/tools/mounts.h"
#include "sim/tools/ubi_tools.h"
#include "sim_fixture.h"

namespace {

using Args = std::vector<std::string>;

// Each test gets its own temporary root and a newly built device, so what one test attaches or
// formats does not reach the next. A failed assertion in SetUp skips the test's body, but TearDown
// still removes the root.
class UbiToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(fwsim::build_device(root, *simtest::layout("nand"), fwsim::Faults{}, "false", dev, error)) << error;
        rw = dev.find("rw");
        ASSERT_NE(rw, nullptr);
    }
    void TearDown() override { fwtest::remove_tree(root); }

    // Runs one tool in this process and returns its exit status. err holds the error output of the
    // latest call only, so a test must look at it before the next run.
    int run(const std::string &tool, const Args &args) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        int status = tool == "mount" || tool == "umount" ? fwsim::mount_tool(root, tool, args)
                                                         : fwsim::ubi_tool(root, tool, args);
        // The standard output is not looked at, but its capture has to be ended: gtest allows one
        // capture of a stream at a time.
        testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }
    bool exists(const std::string &path) const { return ::access(path.c_str(), F_OK) == 0; }

    std::string root = fwtest::make_temp_dir("ubitools");
    fwsim::Device dev;
    const fwsim::Partition *rw = nullptr;
    std::string err;
};

// The steps build on each other, so those a later one needs are ASSERTs and stop the test. The
// refusals in between, each with status 1, must leave the state as it was for the steps after
// them.
TEST_F(UbiToolsTest, AttachMountDetachAndANewVolume) {
    ASSERT_EQ(run("ubiattach", {"-p", rw->dev_path, "-d", "1"}), 0) << err;
    EXPECT_TRUE(exists(rw->fs_opt));
    EXPECT_TRUE(exists(fwsim::Device::volume_node(*rw))) << "the factory volume";
    // A second attach of the same partition is refused.
    EXPECT_EQ(run("ubiattach", {"-p", rw->dev_path, "-d", "1"}), 1);
    // Through the shell's mount the rw view shows its files.
    ASSERT_EQ(run("mount", {"-t", "ubifs", fwsim::Device::volume_node(*rw), rw->mount_point}), 0) << err;
    // This file comes with the factory volume; its absence at the end of the test shows that the
    // format really emptied the partition.
    EXPECT_EQ(fwtest::read_file(rw->mount_point + "/goldname.txt"), "GOLD-K3-0042\n");
    // The same detach succeeds two steps later, once the volume is unmounted.
    EXPECT_EQ(run("ubidetach", {"-p", rw->dev_path}), 1) << "busy while mounted";
    ASSERT_EQ(run("umount", {rw->mount_point}), 0) << err;
    ASSERT_EQ(run("ubidetach", {"-p", rw->dev_path}), 0) << err;
    EXPECT_FALSE(exists(rw->fs_opt));
    EXPECT_FALSE(exists(fwsim::Device::volume_node(*rw)));

    // Formatted empty: no volume until ubimkvol, then an empty filesystem.
    ASSERT_EQ(run("ubiformat", {rw->dev_path, "-y"}), 0) << err;
    ASSERT_EQ(run("ubiattach", {"-p", rw->dev_path, "-d", "1"}), 0) << err;
    // Attaching brings back the device's node but no volume node, as the format left no volume.
    EXPECT_FALSE(exists(fwsim::Device::volume_node(*rw)));
    ASSERT_EQ(run("ubimkvol", {rw->fs_opt, "-m", "-N", "rw"}), 0) << err;
    EXPECT_TRUE(exists(fwsim::Device::volume_node(*rw)));
    EXPECT_EQ(run("ubimkvol", {rw->fs_opt, "-m", "-N", "rw"}), 1) << "one volume";
    ASSERT_EQ(run("mount", {"-t", "ubifs", fwsim::Device::volume_node(*rw), rw->mount_point}), 0) << err;
    EXPECT_FALSE(exists(rw->mount_point + "/goldname.txt")) << "a new filesystem";
}

struct Refusal {
    const char *label;
    const char *tool;
    Args args;  // "DEV" stands for the rw partition, "PKG" for a 5 MiB file
    const char *message;
};

// UbiToolsTest is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class UbiRefusalTest : public UbiToolsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UbiRefusalTest, FailsLoudly) {
    const Refusal &c = GetParam();
    const std::string pkg = root + "/tmp/pkg";
    // The package is 5242880 bytes, a size the refusals depend on: offset 6291456 lies past it,
    // while a length of 4325376 from 0 lies within it, so that row fails on the partition's size
    // and not the file's.
    fwtest::write_file(pkg, std::string(5 * 1024 * 1024, 'x'));
    Args args;
    // Only a whole argument equal to DEV or PKG is replaced; others, such as "/mnt", pass as they
    // are.
    for (const std::string &a : c.args) args.push_back(a == "DEV" ? rw->dev_path : a == "PKG" ? pkg : a);
    EXPECT_EQ(run(c.tool, args), 1);
    // The status is 1 for every row, so the message is what shows that the intended check refused
    // the line.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
}

// The labels become part of the test names, so they must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, UbiRefusalTest,
    ::testing::Values(Refusal{"unknown_option", "ubiformat", {"DEV", "-s", "2048"}, "unknown option '-s'"},
                      Refusal{"offset_past_the_file",
                              "ubiformat",
                              {"DEV", "-f", "PKG", "-o", "6291456", "-S", "131072"},
                              "beyond the file's end"},
                      Refusal{"image_past_the_partition",
                              "ubiformat",
                              {"DEV", "-f", "PKG", "-o", "0", "-S", "4325376"},
                              "does not fit into"},
                      Refusal{"not_whole_blocks",
                              "ubiformat",
                              {"DEV", "-f", "PKG", "-o", "0", "-S", "4096"},
                              "not a multiple of the erase block size"},
                      Refusal{"detach_unattached", "ubidetach", {"-p", "DEV"}, "is not attached"},
                      Refusal{"mount_without_type", "mount", {"DEV", "/mnt"}, "usage: mount -t TYPE"}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.label); });

}  // namespace
