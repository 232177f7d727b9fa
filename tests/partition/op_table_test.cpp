// SPDX-License-Identifier: MIT
// The operation table's dispatchers, the mount table test and the by-path
// lookups.
#include <gtest/gtest.h>

#include <string>

#include "config/fs_types.h"
#include "fwupgrade.h"
#include "partition/op_table.h"
#include "support/device_root.h"

namespace {

using fwtest::DeviceRoot;

// Checks how an operation is chosen by a partition's filesystem type, how the mount table is
// matched, and how an entry is found by its mount path. Apart from the check of the operation
// table itself, the tests work on a DeviceRoot, whose os records the calls made, so a failure can
// also be shown to have done nothing. The by-path tests write a partition table under that root,
// run the lookup and compare the record with the exact call expected.
TEST(DispatchTest, NullEntryAndMissingSlotsFailWithoutTouchingTheSystem) {
    DeviceRoot root;
    part_info raw{};
    raw.fs_type = FS_TYPE_RAW;
    part_info mtd{};
    mtd.fs_type = FS_TYPE_MTD;
    part_info bogus{};
    bogus.fs_type = 7;
    EXPECT_EQ(fw_mkfs_part(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(fw_mount_part(nullptr, 0), -1);
    EXPECT_EQ(fw_umount_part(nullptr), -1);
    for (part_info *p : {&raw, &mtd, &bogus}) {
        EXPECT_EQ(fw_mount_part(p, 0), -1);
        EXPECT_EQ(fw_umount_part(p), -1);
    }
    // Raw and MTD are left out here because they have a writer: without an image it would wipe or
    // erase the partition instead of failing in the dispatcher.
    EXPECT_EQ(fw_mkfs_part(&bogus, nullptr, nullptr), -1);
    EXPECT_TRUE(root.os.calls.empty());
}

// Every type word of "/etc/parttab" reaches a writer; only the types with
// a filesystem mount.
TEST(DispatchTest, EveryPartitionTypeHasItsRowOfOperations) {
    for (int k = 0; k < fw::kFsTypeCount; ++k) {
        SCOPED_TRACE(fw::kFsTypes[k].word);
        const fw::FsOps &ops = fw::kFsOps[k];
        // A row's index must equal its own fs_type, so a row inserted out of order shows up here.
        EXPECT_EQ(ops.fs_type, k);
        EXPECT_NE(ops.mkfs, nullptr);
        const bool filesystem = k == FS_TYPE_EXT4 || k == FS_TYPE_UBIFS;
        EXPECT_EQ(ops.mount != nullptr, filesystem);
        EXPECT_EQ(ops.umount != nullptr, filesystem);
    }
}

struct MountedCase {
    const char *mounts;
    const char *type;
    const char *dir;
    int expected;
};

TEST(IsMountedTest, ExactTypeAndMountPoint) {
    // Type and directory must match on the same line and as whole strings. In the third row the
    // vfat line is passed over and the ext4 line below it gives 1.
    const MountedCase cases[] = {
        {"", "ext4", "/mnt/root", 0},
        {"/dev/a /mnt/root vfat rw 0 0\n", "ext4", "/mnt/root", 0},
        {"/dev/a /mnt/root vfat rw 0 0\n/dev/b /mnt/root ext4 rw 0 0\n", "ext4", "/mnt/root", 1},
        {"/dev/b /mnt/root ext4 rw 0 0\n", "ext4", "/mnt/root/", 0},
        {"/dev/b /mnt/rootfs ext4 rw 0 0\n", "ext4", "/mnt/root", 0},
        {"ubi0_0 /mnt/data ubifs rw,relatime 0 0\n", "ubifs", "/mnt/data", 1},
    };
    for (const MountedCase &c : cases) {
        SCOPED_TRACE(c.mounts);
        DeviceRoot root;
        root.write("/proc/mounts", c.mounts);
        EXPECT_EQ(is_mounted(c.type, c.dir), c.expected);
    }
}

TEST(IsMountedTest, UnreadableMountTableIsMinusOneAndLogged) {
    DeviceRoot root;
    ::remove(root.path("/proc/mounts").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_mounted("ext4", "/mnt/root"), -1);
    // The message names the path under the device root. Stderr gets it bare, the log file behind a
    // time stamp.
    std::string msg = "fopen(" + root.path("/proc/mounts") + ") failed \n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), msg);
    EXPECT_EQ(root.read("/upgrade.txt"), "Mar 05 14:03:09 : " + msg);
}

class ByPathTest : public ::testing::Test {
protected:
    void table(const std::string &lines) { root.write("/etc/parttab", lines); }
    std::string entry(const std::string &name, const std::string &mount) {
        root.write("/dev/" + name, "");
        return name + " " + root.path("/dev/" + name) + " 0 " + name + ".img 0 None ext4 - " + mount + "\n";
    }
    // The record expected for a mount with argument 0: flags 0xc00 and an empty option string.
    std::string mount_call(const std::string &name, const std::string &mount) {
        return "mount(" + root.path("/dev/" + name) + ", " + mount + ", ext4, 0xc00, )";
    }
    DeviceRoot root;
};

TEST_F(ByPathTest, FirstEntryWithThePathIsMounted) {
    root.mkdirs("/mnt/data");
    std::string mnt = root.path("/mnt/data");
    // The line without a mount path must be passed over, and of the two that share the path the
    // upper one wins.
    table("nomount " + root.path("/dev/n") + " 0 n 0 None raw\n" + entry("first", mnt) + entry("second", mnt));
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mount_by_path(mnt.c_str(), 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(root.os.calls, std::vector<std::string>{mount_call("first", mnt)});
}

TEST_F(ByPathTest, UnmountByPathGoesToTheEntrysUnmount) {
    std::string mnt = root.path("/mnt/data");
    table(entry("data", mnt));
    root.write("/proc/mounts", root.path("/dev/data") + " " + mnt + " ext4 rw 0 0\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_umount_by_path(mnt.c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(root.os.calls, std::vector<std::string>{"umount(" + mnt + ")"});
}

TEST_F(ByPathTest, NoMatchingEntryOrNoTableIsMinusOne) {
    table(entry("data", root.path("/mnt/data")));
    EXPECT_EQ(fw_mount_by_path(root.path("/mnt/other").c_str(), 0), -1);
    EXPECT_EQ(fw_umount_by_path(root.path("/mnt/data/").c_str()), -1);
    // An empty table can be read but has no entries, while the removal below leaves no file; both
    // give -1.
    table("");
    EXPECT_EQ(fw_mount_by_path(root.path("/mnt/data").c_str(), 0), -1);
    ::remove(root.path("/etc/parttab").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mount_by_path(root.path("/mnt/data").c_str(), 0), -1);
    testing::internal::GetCapturedStderr();
    // The record spans all four lookups.
    EXPECT_TRUE(root.os.calls.empty());
}

}  // namespace
