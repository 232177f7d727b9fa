// SPDX-License-Identifier: MIT
// The upgrade log: stamps, limits, the file's mode, and the move to flash.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "fwupgrade.h"
#include "support/device_root.h"

namespace {

using fwtest::DeviceRoot;

// Drives the upgrade log through write_log and print_log and reads the file back from a
// DeviceRoot, whose clock supplies the stamp. Lines go to /upgrade.txt until set_log_on_flash()
// sends them to the partition found through /etc/parttab; clear_log_on_flash() undoes that. On
// flash, a write first sees to the mount and the log directory. Both steps produce log lines of
// their own, so the log is entered again while it is still preparing.
TEST(UpgradeLogTest, LineIsStampThenMessageAppended) {
    DeviceRoot root;
    root.os.clock = {};
    root.os.clock.tm_mon = 0;
    root.os.clock.tm_mday = 5;
    root.os.clock.tm_sec = 7;
    write_log("first %d\n", 1);
    // No newline is added, so this message ends the file bare.
    write_log("second");
    EXPECT_EQ(root.read("/upgrade.txt"), "Jan 05 00:00:07 : first 1\nJan 05 00:00:07 : second");
    struct stat st;
    ASSERT_EQ(::stat(root.path("/upgrade.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(UpgradeLogTest, PrintLogEchoesTheMessageWithoutStamp) {
    DeviceRoot root;
    testing::internal::CaptureStderr();
    print_log("hello %s\n", "there");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "hello there\n");
    EXPECT_EQ(root.read("/upgrade.txt"), "Mar 05 14:03:09 : hello there\n");
}

// The limit counts the message alone: 2047 of the 3000 characters follow the 18-character stamp.
TEST(UpgradeLogTest, MessageIsCutAt2047Characters) {
    DeviceRoot root;
    std::string big(3000, 'm');
    write_log("%s", big.c_str());
    EXPECT_EQ(root.read("/upgrade.txt"), "Mar 05 14:03:09 : " + big.substr(0, 2047));
}

// Without a time for the stamp the message is dropped before the echo, and the call still returns
// 0.
TEST(UpgradeLogTest, NoLocalTimeWritesNothingAnywhere) {
    DeviceRoot root;
    root.os.clock_ok = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(print_log("lost\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(root.exists("/upgrade.txt"));
}

TEST(UpgradeLogTest, UnopenableLogReportsAndGoesOn) {
    DeviceRoot root;
    root.mkdirs("/upgrade.txt");  // a directory cannot be opened for writing
    testing::internal::CaptureStderr();
    write_log("x\n");
    // rfind() with position 0 tests for a prefix; the reason that follows it is left open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("write_log: ", 0), 0u);
}

// The flash log partition as the device's table lists it: ext4 on /mnt/root.
class FlashLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("/dev/mmcblk0p5", "");
        root.mkdirs("/mnt/root");
        root.write("/etc/parttab", "root " + root.path("/dev/mmcblk0p5") + " 0 root.img 0 None ext4 - " +
                                       root.path("/mnt/root") + "\n");
        set_log_on_flash();
    }
    // Without this entry the log mounts the partition itself before writing.
    void mark_mounted() {
        root.write("/proc/mounts", root.path("/dev/mmcblk0p5") + " " + root.path("/mnt/root") + " ext4 rw 0 0\n");
    }
    DeviceRoot root;
};

// The write finds no directory and runs mkdir through the command runner, whose own log line meets
// the same missing directory. That inner line must fail with a report instead of starting another
// mkdir; the outer line is written once the directory is there.
TEST_F(FlashLogTest, MissingDirectoryIsCreatedNestedLineLostNoRecursion) {
    mark_mounted();
    // The command has to create the directory for real, or the outer line would have nowhere to
    // go.
    root.os.run_real_shell();
    testing::internal::CaptureStderr();
    write_log("moved to flash\n");
    std::string err = testing::internal::GetCapturedStderr();

    std::string mkdir = "mkdir -p " + root.path("/mnt/root/fw/log/") + " --mode=0755";
    EXPECT_EQ(root.os.commands(), std::vector<std::string>{mkdir});
    // The runner's own "$ mkdir" line could not be written yet.
    EXPECT_NE(err.find("write_log: "), std::string::npos);
    EXPECT_EQ(root.read("/mnt/root/fw/log/upgrade.txt"), "Mar 05 14:03:09 : moved to flash\n");
    EXPECT_FALSE(root.exists("/upgrade.txt"));

    // With the directory there, the next line costs no command.
    write_log("again\n");
    EXPECT_EQ(root.os.commands().size(), 1u);
    EXPECT_EQ(root.read("/mnt/root/fw/log/upgrade.txt"), "Mar 05 14:03:09 : moved to flash\nMar 05 14:03:09 : again\n");
}

TEST_F(FlashLogTest, UnmountedPartitionIsMountedFirst) {
    root.mkdirs("/mnt/root/fw/log");
    testing::internal::CaptureStderr();
    write_log("line\n");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(root.os.calls, std::vector<std::string>{"mount(" + root.path("/dev/mmcblk0p5") + ", " +
                                                      root.path("/mnt/root") + ", ext4, 0xc00, )"});
    // The mount message came through the log while preparing, then the line.
    EXPECT_EQ(root.read("/mnt/root/fw/log/upgrade.txt"), "Mar 05 14:03:09 : $ mount(" + root.path("/dev/mmcblk0p5") +
                                                             ", " + root.path("/mnt/root") +
                                                             ", ext4, 0xc00, ) \nMar 05 14:03:09 : line\n");
}

// With no usable row in the table both calls return -1 and do not fall back to /upgrade.txt.
// print_log has echoed by then, unlike when the local time is missing; write_log adds nothing to
// stderr.
TEST_F(FlashLogTest, NoFlashLogPartitionLosesLinesButStillEchoes) {
    root.write("/etc/parttab", "uImage /dev/x 0 uImage 0 None raw\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(print_log("shown\n"), -1);
    EXPECT_EQ(write_log("lost\n"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown\n");
    EXPECT_TRUE(root.os.calls.empty());
    EXPECT_FALSE(root.exists("/upgrade.txt"));
    clear_log_on_flash();
    write_log("back in RAM\n");
    EXPECT_EQ(root.read("/upgrade.txt"), "Mar 05 14:03:09 : back in RAM\n");
}

}  // namespace
