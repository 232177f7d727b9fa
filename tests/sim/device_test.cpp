// SPDX-License-Identifier: MIT
// The simulated device's parts on their own: its Os (mounts, mdev, faults,
// virtual clock), its dd and the number syntax it reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include "sim/devices/device.h"
#include "sim/report/report.h"
#include "sim/run/events.h"
#include "sim/run/sim_os.h"
#include "sim/tools/dd_tool.h"
#include "sim_fixture.h"

namespace {

constexpr size_t MiB = 1024 * 1024;

// The fixture gives a test a temporary directory of its own as the device's root, with the "emmc"
// layout built inside it. Device paths are therefore root plus the path on the device. Tests that
// want faults set them before they construct their SimOs.
class SimDeviceTest : public ::testing::Test {
protected:
    // A failed build is a fatal failure, so gtest skips the test body but still calls TearDown,
    // which removes the directory made here.
    void SetUp() override {
        root = fwtest::make_temp_dir("simdev");
        std::string error;
        ASSERT_TRUE(
            fwsim::build_device(root, *simtest::layout("emmc"), faults, "'" + simtest::kFwsim + "' tool", dev, error))
            << error;
    }
    void TearDown() override {
        // The root is still empty when a derived SetUp skips before reaching this class's SetUp,
        // because gtest calls TearDown even then.
        if (!root.empty()) fwtest::remove_tree(root);
    }
    // The argument must start with a slash, since it is appended to root as it stands.
    std::string at(const std::string &device_path) const { return fwtest::read_file(root + device_path); }

    fwsim::Faults faults;
    fwsim::Device dev;
    std::string root;
};

TEST_F(SimDeviceTest, LaysOutTheEmmcDevice) {
    std::string parttab = at("/etc/parttab");
    for (const char *name : {"bootloader", "uImage", "platform", "snapshot", "pcache", "opt", "devicem4", "rom", "pref",
                             "pref_default", "adj"})
        EXPECT_NE(dev.find(name), nullptr) << name;
    EXPECT_NE(parttab.find("uImage " + root + "/dev/mmcblk0p2 0 uImage 0 None raw\n"), std::string::npos) << parttab;
    EXPECT_NE(parttab.find("platform " + root + "/dev/mmcblk0p3 0 platform.img 0 None ext4 -q " + root + "/mnt/root\n"),
              std::string::npos);
    for (const fwsim::Partition &p : dev.partitions) {
        struct stat st;
        ASSERT_EQ(::stat(p.dev_path.c_str(), &st), 0) << p.dev_path;
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), p.size) << p.name;
    }
    std::string boot = at("/dev/mmcblk0boot0").substr(0, 512);
    EXPECT_EQ(boot.substr(0, 4), std::string("\x07\x00\x00\xEA", 4));
    EXPECT_EQ(boot.substr(256, 8), std::string("KOLVA3_\0", 8));
    EXPECT_EQ(simtest::le32_at(boot, 284), 4u);
    EXPECT_EQ(simtest::le32_at(boot, 324), 6836u);
    EXPECT_EQ(boot[448], 0) << "upgrade_mode of a block no upgrade wrote";
    EXPECT_EQ(fwsim::read_pin_word(dev) & fwsim::kPinBit, 0u);
    struct stat mem;
    ASSERT_EQ(::stat((root + "/dev/mem").c_str(), &mem), 0);
    EXPECT_EQ(static_cast<uint64_t>(mem.st_size), uint64_t(0x96000000) + 0x500000);
    EXPECT_EQ(at("/fw_gui_rimage_no_fw.raw").size(), 720u * 480 * 4);
    EXPECT_NE(at("/fw_gui_rimage_no_fw.raw"), at("/fw_gui_rimage_card_err.raw"));
}

TEST_F(SimDeviceTest, CardAppearsOnlyPoweredAndMountsAsExfat) {
    fwsim::SimOs os(dev, faults);
    // The package goes into the card's own directory before any mount; below, it must show up
    // under the mount point.
    fwtest::write_file(dev.card_dir + "/pkg.bin", "package");
    const std::string mnt = root + "/mnt/mmc";

    EXPECT_EQ(os.system("mdev -s"), 0);
    EXPECT_NE(::access(dev.card_node.c_str(), F_OK), 0) << "no node while the SD host is off";
    // With no node there is nothing to mount, so the error is ENOENT. errno is checked directly
    // after the call, before another call can change it.
    EXPECT_EQ(os.mount(dev.card_node.c_str(), mnt.c_str(), "exfat", 0xc00, ""), -1);
    EXPECT_EQ(errno, ENOENT);

    // Writing this file is not enough to make the node appear; the mdev run after it does that.
    fwtest::write_file(root + "/sys/devices/platform/dw_mmc_sdcard.0/support_card", "2\n");
    EXPECT_EQ(os.system("mdev -s"), 0);
    ASSERT_EQ(::access(dev.card_node.c_str(), F_OK), 0);
    // The refused type must leave the mount point free, or the exfat mount below would fail with
    // EBUSY.
    EXPECT_EQ(os.mount(dev.card_node.c_str(), mnt.c_str(), "vfat", 0xc00, ""), -1);
    EXPECT_EQ(errno, EINVAL) << "the card is exFAT";
    ASSERT_EQ(os.mount(dev.card_node.c_str(), mnt.c_str(), "exfat", 0xc00, ""), 0);
    EXPECT_EQ(fwtest::read_file(mnt + "/pkg.bin"), "package");
    EXPECT_NE(at("/proc/mounts").find(dev.card_node + " " + mnt + " exfat "), std::string::npos);
    EXPECT_EQ(os.mount(dev.card_node.c_str(), mnt.c_str(), "exfat", 0xc00, ""), -1);
    EXPECT_EQ(errno, EBUSY);

    ASSERT_EQ(os.umount(mnt.c_str()), 0);
    EXPECT_NE(::access((mnt + "/pkg.bin").c_str(), F_OK), 0);
    struct stat st;
    // lstat does not follow symbolic links, so a link to a directory left at the mount point would
    // fail this check.
    EXPECT_TRUE(::lstat(mnt.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "mount point is a directory again";
    EXPECT_EQ(at("/proc/mounts").find(mnt), std::string::npos);
    EXPECT_EQ(os.umount(mnt.c_str()), -1);
}

TEST_F(SimDeviceTest, Ext4PartitionMountsShowItsFilesAndRawOnesDoNot) {
    if (!simtest::have_program("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
    fwsim::SimOs os(dev, faults);
    const fwsim::Partition *opt = dev.find("opt");
    const fwsim::Partition *snap = dev.find("snapshot");
    ASSERT_EQ(os.mount(opt->dev_path.c_str(), opt->mount_point.c_str(), "ext4", 0xc00, ""), 0);
    fwtest::write_file(opt->mount_point + "/app.conf", "conf");
    EXPECT_EQ(os.umount2(opt->mount_point.c_str(), 2), 0);
    // The partition file is not written back: what was written through the
    // mount point stays its content until the file is written again.
    ASSERT_EQ(os.mount(opt->dev_path.c_str(), opt->mount_point.c_str(), "ext4", 0xc00, ""), 0);
    EXPECT_EQ(fwtest::read_file(opt->mount_point + "/app.conf"), "conf");
    EXPECT_EQ(os.umount2(opt->mount_point.c_str(), 2), 0);
    // The mount point was released just above, so the EINVAL comes from the raw partition and not
    // from a mount still in place.
    EXPECT_EQ(os.mount(snap->dev_path.c_str(), opt->mount_point.c_str(), "ext4", 0xc00, ""), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SimDeviceTest, FaultsAndVirtualClock) {
    // The card is already powered when the mdev runs begin, so only this count delays the node: it
    // is missing after two runs and present after the third.
    faults.card_late = 3;
    faults.fail.push_back("touch");
    fwtest::write_file(root + "/sys/devices/platform/dw_mmc_sdcard.0/support_card", "2\n");
    fwsim::SimOs os(dev, faults);
    os.system("mdev -s");
    os.system("mdev -s");
    EXPECT_NE(::access(dev.card_node.c_str(), F_OK), 0) << "not before the third mdev";
    os.system("mdev -s");
    EXPECT_EQ(::access(dev.card_node.c_str(), F_OK), 0);

    std::string marker = root + "/tmp/made";
    // system() returns a wait status, which holds the exit code in its second byte: exit code 1
    // reads as 256.
    EXPECT_EQ(os.system(("touch " + marker).c_str()), 1 << 8);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a failing command does not run";
    EXPECT_EQ(os.system(("echo x > " + marker).c_str()), 0) << "other lines run in the real shell";
    EXPECT_EQ(fwtest::read_file(marker), "x\n");

    os.sleep(11);
    os.usleep(100000);
    // 11 s and 100000 us add up to 11100000 us, so the commands run before the sleeps have added
    // no virtual time.
    EXPECT_EQ(os.now_us(), 11100000u);
    struct tm t;
    ASSERT_TRUE(os.local_time(&t));
    // After 11.1 s of sleep the seconds read 20, so the clock starts about nine seconds past a
    // minute. Changing the sleeps above changes this number.
    EXPECT_EQ(t.tm_sec, 20) << "the clock moves with the virtual time";

    auto events = fwsim::read_events(dev.events);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "usleep");
    // An event carries the time at which its call began: 11000000 us, before the usleep's own
    // 100000 us are added.
    EXPECT_EQ(events.back().time_us, 11000000u);
}

TEST(SimEventsTest, FieldsSurviveHostileText) {
    std::string dir = fwtest::make_temp_dir("events");
    // The text holds a real tab and newline, a piece that looks like an event line of its own, and
    // a backslash followed by the letter n. The last must not come back as a newline.
    const std::string text = "a\tb\nreboot\t0\\n";
    {
        // The inner scope destroys the writer before the file is read back.
        fwsim::EventWriter w(dir + "/events");
        w.add("system", 5, {text, ""});
    }
    auto events = fwsim::read_events(dir + "/events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "system");
    EXPECT_EQ(events[0].time_us, 5u);
    // The empty second field must survive as well, not be dropped at the end of the line.
    EXPECT_EQ(events[0].fields, (std::vector<std::string>{text, ""}));
    fwtest::remove_tree(dir);
}

TEST(SimDdTest, ReadsDdNumbers) {
    struct {
        const char *text;
        bool ok;
        uint64_t value;
    } cases[] = {{"512", true, 512},  {"1M", true, MiB},  {"512k", true, 524288}, {"2x512", true, 1024},
                 {"1kB", true, 1000}, {"3b", true, 1536}, {"1MiB", true, MiB},    {"b", false, 0},
                 {"12q", false, 0},   {"", false, 0}};
    // Suffixes differ in base: 1kB is 1000 but 512k is 512 * 1024 = 524288, and 3b is three blocks
    // of 512 = 1536. A factor form multiplies, so 2x512 is 1024. A suffix without digits is
    // refused, and the value is not checked after a refusal.
    for (const auto &c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(fwsim::parse_dd_number(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

class SimDdPartitionTest : public SimDeviceTest {
protected:
    // The checks come before the base SetUp, so a skipped test builds no device.
    void SetUp() override {
        if (!simtest::have_program("dd")) GTEST_SKIP() << "dd is not installed";
        // The device's dd is one of fwsim's tools, which call back into fwsim.
        if (std::string why = fwtest::cannot_start(simtest::kFwsim); !why.empty()) GTEST_SKIP() << why;
        SimDeviceTest::SetUp();
    }
    // The shell takes the first argument after the script as $0, so the tool's path stays one
    // word. args is pasted in as shell text and split at spaces, so paths in it must contain none.
    // With exec, the status is that of dd itself.
    simtest::Outcome dd(const std::string &args) {
        std::vector<std::string> argv = {"-c", "exec \"$0\" " + args, dev.tool_dir + "/dd"};
        return simtest::run("/bin/sh", argv);
    }
};

TEST_F(SimDdPartitionTest, UnboundedWriteStopsAtThePartitionsEnd) {
    const fwsim::Partition *p = dev.find("pcache");
    // There is no count and /dev/zero never ends, so only the partition's size can stop this copy.
    simtest::Outcome r = dd("if=/dev/zero of=" + p->dev_path + " bs=1M");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
    std::string part = fwtest::read_file(p->dev_path);
    EXPECT_EQ(part.size(), p->size);
    EXPECT_EQ(part.find_first_not_of('\0'), std::string::npos) << "zeros up to the very end";
}

TEST_F(SimDdPartitionTest, WriteKeepsSizeAndTheBytesAround) {
    const fwsim::Partition *p = dev.find("uImage");
    std::string before = fwtest::read_file(p->dev_path);
    std::string in = root + "/tmp/in";
    fwtest::write_file(in, simtest::noise(3000, 5));
    // seek counts output blocks, so seek=1 with obs=512 starts at byte 512, and the 3000 bytes end
    // at 512 + 3000 = 3512. The three comparisons below use these bounds.
    simtest::Outcome r = dd("if=" + in + " of=" + p->dev_path + " obs=512 seek=1 conv=notrunc,fsync");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string after = fwtest::read_file(p->dev_path);
    ASSERT_EQ(after.size(), p->size) << "a partition is never cut";
    EXPECT_EQ(after.substr(0, 512), before.substr(0, 512));
    EXPECT_EQ(after.substr(512, 3000), fwtest::read_file(in));
    EXPECT_EQ(after.substr(3512), before.substr(3512));

    // Past the end: what fits is written, the rest refused.
    r = dd("if=" + in + " of=" + p->dev_path + " bs=1 seek=" + std::to_string(p->size - 100));
    // bs=1 turns seek into a byte offset, 100 bytes before the end. Of the 3000 input bytes the
    // first 100 fit, and dd still reports failure.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos);
    after = fwtest::read_file(p->dev_path);
    EXPECT_EQ(after.size(), p->size);
    EXPECT_EQ(after.substr(p->size - 100), fwtest::read_file(in).substr(0, 100));
}

TEST_F(SimDdPartitionTest, OtherFilesGetThePlainDd) {
    std::string file = root + "/tmp/plain";
    fwtest::write_file(file, std::string(4096, 'a'));
    // Without conv=notrunc dd truncates its output file, so 4096 bytes become the 1024 it writes.
    simtest::Outcome r = dd("if=/dev/zero of=" + file + " bs=1k count=1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fwtest::read_file(file), std::string(1024, '\0')) << "a regular file is cut as dd does";
}

}  // namespace

namespace {

// A run of one line folds to that line with its count, and a repeated pair folds to both lines
// joined by a slash. The "mount" after the two pairs stays a line of its own, and lists without
// repeats, including the empty one, come back unchanged.
TEST(SimReportTest, FoldsRepeatedLinesAndPairs) {
    using V = std::vector<std::string>;
    struct {
        V in, out;
    } cases[] = {
        {{"a", "a", "a"}, {"a   (x3)"}},
        {{"sleep", "mdev", "sleep", "mdev", "mount"}, {"sleep / mdev   (x2)", "mount"}},
        {{"a", "b", "c"}, {"a", "b", "c"}},
        {{}, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(fwsim::fold_repeats(c.in), c.out);
}

}  // namespace
