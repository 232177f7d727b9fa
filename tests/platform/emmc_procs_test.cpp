// SPDX-License-Identifier: MIT
// The eMMC procedure set: which partitions keep their content, what is
// restored or harvested after a partition is written, and the kernel
// upgrader with its boot block record and snapshot wipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "recovery/recovery_device.h"

namespace fwtest {
namespace {

using Commands = std::vector<std::string>;

// The rule of 64 dashes that opens several of the post-procedure's messages.
const std::string kDash(64, '-');
// The recording clock's time stamp in front of every log line.
const std::string kStamp = "Mar 05 14:03:09 : ";

// A partition entry as the partition table gives it; the strings live
// with the object.
struct Entry {
    // part_info holds plain pointers, so the text they point to is kept here beside it.
    std::string name, dev, img;
    // Zeroed, so fields that the constructor does not set start as 0 or null.
    part_info info{};
    Entry(std::string n, std::string d, std::string i = "") : name(std::move(n)), dev(std::move(d)), img(std::move(i)) {
        info.name = name.data();
        info.dev_path = dev.data();
        info.img_name = img.data();
    }
    // A copy's info would still point into the strings of the object it was copied from, and
    // dangle once that one is gone. Copying is therefore ruled out.
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
};

// A device with the snapshot flag at its start value.
struct EmmcDevice {
    // Each object has a device root of its own, so files touched in one case are not there in the
    // next.
    DeviceRoot root;
    // ss_upgrade is a global that outlives the device. It is cleared on both ends, so a case that
    // sets it to 1 cannot change the verdict of a later test.
    EmmcDevice() { ss_upgrade = 0; }
    ~EmmcDevice() { ss_upgrade = 0; }

    // "@" stands for the device root.
    std::string at(const std::string &text) const {
        // Works character by character, so every "@" is replaced: "cp @/opt/etc/bd.conf @/etc"
        // gets the root's folder in both places.
        std::string out;
        for (char c : text) out += c == '@' ? root.dir() : std::string(1, c);
        return out;
    }
    void touch(const char *device_path) const { root.write(device_path, "x\n"); }
};

// ---- Preservation ----------------------------------------------------------

// mkfs_skip after the pre-procedure; every entry starts with 1 so that a
// "written" verdict shows the flag was cleared.
int skip_after_preproc(part_info &part, fw_image_entry *image) {
    part.mkfs_skip = 1;
    // The return value is 0 for kept and written partitions alike; the verdict is carried by the
    // flag alone.
    EXPECT_EQ(fw_emmc_mkfs_preproc(&part, image), 0);
    return part.mkfs_skip;
}

TEST(EmmcPreproc, BootloaderIsKeptOnlyWhenAllFourTestsHold) {
    struct Case {
        const char *what;
        std::vector<const char *> files;
        const char *device_version;
        bool kept;
        std::string err;
    };
    // Printed as soon as the versions match, before the watchdog is compared. It therefore also
    // stands in front of the message of a bootloader that is written after all.
    const std::string same = "BODY : 2.0.1, F/W : 2.0.1\n[bootloader.bin] same version!\n";
    const std::vector<const char *> official = {"/etc/official_old", "/etc/official_new"};
    // Adds watchdog markers to the two official ones; without both of those the decision would end
    // before it reached the watchdog test.
    auto with = [&](std::vector<const char *> more) {
        more.insert(more.begin(), official.begin(), official.end());
        return more;
    };
    // The watchdog test compares two states and does not ask for a certain one: no marker (0 and
    // 0) and both markers (1 and 1) keep the bootloader, while a single marker means that the
    // setting changes and the bootloader has to be written.
    const Case cases[] = {
        // A test that fails ends the decision: the later ones print nothing.
        {"old firmware not official", {"/etc/official_new"}, "2.0.1", false, ""},
        {"new firmware not official", {"/etc/official_old"}, "2.0.1", false, ""},
        {"other version", official, "2.0.0", false, "BODY : 2.0.0, F/W : 2.0.1\n"},
        {"same version, no watchdog", official, "2.0.1", true, same},
        {"same version, watchdog on both", with({"/etc/watchdog_enable_old", "/etc/watchdog_enable_new"}), "2.0.1",
         true, same},
        {"watchdog turned on", with({"/etc/watchdog_enable_new"}), "2.0.1", false,
         same + "Watchdog Status is different!\nOld F/W : 0, New F/W : 1\n"},
        {"watchdog turned off", with({"/etc/watchdog_enable_old"}), "2.0.1", false,
         same + "Watchdog Status is different!\nOld F/W : 1, New F/W : 0\n"},
    };
    fw_image_entry image{};
    std::strcpy(image.img_version, "2.0.1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmmcDevice d;
        // The version is read from the fifth line of version.info; the four lines in front are
        // filler that must not be taken for it.
        d.root.write("/etc/version.info", std::string("1\n2\n3\n4\n") + c.device_version + "\n");
        for (const char *f : c.files) d.touch(f);
        Entry part("bootloader", d.root.path("/dev/bootloader"), "bootloader.bin");
        testing::internal::CaptureStderr();
        // The image entry carries "2.0.1" throughout, so the outcome depends on the device's files
        // alone.
        EXPECT_EQ(skip_after_preproc(part.info, &image), c.kept ? 1 : 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

TEST(EmmcPreproc, BootloaderVersionFieldIsAtMostEightBytes) {
    EmmcDevice d;
    DeviceRoot &root = d.root;
    for (const char *f : {"/etc/official_old", "/etc/official_new"}) d.touch(f);
    // Longer than the field on purpose. Only the first 8 bytes take part in the comparison, so
    // "12345678-rc" counts as the same version as "12345678", although the message prints the
    // device's text in full.
    root.write("/etc/version.info", "1\n2\n3\n4\n12345678-rc\n");
    // The field fills its 8 bytes; the next entry's bytes are no part of it.
    fw_image_entry dir[2] = {};
    // memcpy and not strcpy: 8 characters fill the field and leave no terminating zero, so a
    // reader has to stop by length.
    std::memcpy(dir[0].img_version, "12345678", 8);
    // The bytes 0x41 are the letter "A". Read past the field's end, they would turn up in the
    // printed version and break the match.
    dir[1].size = 0x41414141;
    Entry part("bootloader", root.path("/dev/bootloader"), "bootloader.bin");
    testing::internal::CaptureStderr();
    EXPECT_EQ(skip_after_preproc(part.info, &dir[0]), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BODY : 12345678-rc, F/W : 12345678\n[bootloader.bin] same version!\n");

    // Without an image entry there is no version to compare: written.
    EXPECT_EQ(skip_after_preproc(part.info, nullptr), 0);
}

TEST(EmmcPreproc, PreservationByName) {
    struct Case {
        const char *name;
        std::function<void(EmmcDevice &)> setup;
        int skip;
    };
    auto nothing = [](EmmcDevice &) {};
    // The pairs mark how names are matched: "adj" must match in full, as "adjust" is written,
    // while "pref" also covers names that begin with it. The snapshot is kept unless ss_upgrade is
    // set. The soft.pl file on the card keeps pcache only; rootfs is written in spite of it.
    const Case cases[] = {
        {"vImage", nothing, 0},
        {"adj", nothing, 1},
        {"adjust", nothing, 0},
        {"pref", nothing, 1},
        {"pref_default", nothing, 1},
        {"pref_recovery", nothing, 1},
        {"snapshot", [](EmmcDevice &) { ss_upgrade = 0; }, 1},
        {"snapshot", [](EmmcDevice &) { ss_upgrade = 1; }, 0},
        {"pcache", [](EmmcDevice &d) { d.touch("/mnt/mmc/soft.pl"); }, 1},
        {"pcache", nothing, 0},
        {"uImage", nothing, 0},
        {"rootfs", [](EmmcDevice &d) { d.touch("/mnt/mmc/soft.pl"); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EmmcDevice d;
        // Setup comes after the device is built, because the constructor clears ss_upgrade.
        c.setup(d);
        Entry part(c.name, d.root.path(std::string("/dev/") + c.name));
        EXPECT_EQ(skip_after_preproc(part.info, nullptr), c.skip);
        // The decision only looks at files and flags and runs no command.
        EXPECT_EQ(d.root.os.calls, Commands{});
    }
}

TEST(EmmcProcs, EntryWithoutNameIsRefused) {
    EmmcDevice d;
    EXPECT_EQ(fw_emmc_mkfs_preproc(nullptr, nullptr), -1);
    EXPECT_EQ(fw_emmc_mkfs_postproc(nullptr, nullptr), -1);
    // Zeroed, so this is an entry that exists but has a null name, as distinct from the null entry
    // above.
    part_info unnamed{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_emmc_mkfs_postproc(&unnamed, nullptr), -1);
    testing::internal::GetCapturedStderr();
    // The refusal comes before any mount or copy.
    EXPECT_EQ(d.root.os.calls, Commands{});
}

// ---- After a partition is written -------------------------------------------

// What a post-procedure does, in order: a command through the runner
// (echoed and logged), a command straight to the shell, or a message.
struct Step {
    // The kind decides where a step shows: cmd in the command list, on stderr and in the log;
    // shell in the command list only; msg on stderr only.
    enum Kind { cmd, shell, msg } kind;
    std::string text;
};

TEST(EmmcPostproc, ByName) {
    struct Case {
        const char *what;
        const char *name;
        std::vector<const char *> files;
        std::vector<Step> steps;
    };
    const std::string opt_pref = kDash + "\nCopy default Preference file to Ramfs to flash\n";
    const std::string opt_bd = kDash + "\nCopy board version information based on snapshot image\n";
    const Step restore{Step::shell, "@/usr/sbin/restore_files.sh --restore"};
    // There is no count, so dd writes zeros up to the end of the device. The backups go in
    // afterwards, since the fill would wipe them.
    const Step zero{Step::cmd, "dd if=/dev/zero of=@/dev/pref"};
    // The files of the new platform can be examined only while it is mounted, so the checks lie
    // between these two steps and the unmount.
    const std::vector<Step> rootfs_in = {{Step::cmd, "mkdir -p @/opt/rootfs"},
                                         {Step::cmd, "mount -t ext4 @/dev/platform @/opt/rootfs"}};
    const Step rootfs_out{Step::cmd, "umount @/opt/rootfs"};
    // The touch leaves the official_new marker in /etc, the file that the bootloader's
    // pre-procedure looks for. The platform has to be written before the bootloader is decided on
    // if that marker is to count.
    const std::vector<Step> official = {{Step::msg, "This Firmware is the officially released firmware!!!\n"},
                                        {Step::cmd, "touch @/etc/official_new"}};
    // Strings step lists together in the order given, so a case reads like the sequence it
    // expects.
    auto join = [](std::vector<std::vector<Step>> parts) {
        std::vector<Step> out;
        for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The backups and marker files that the named partitions react to, all present at once. Given
    // to uImage, they show that it is the name that starts a step and not the files.
    const std::vector<const char *> all_files = {
        "/opt/pref/default/pref.bin",           "/opt/etc/bd.conf",
        "/backup/pref/pref_app_restore.backup", "/backup/pref/pref_line.backup",
        "/backup/pref/pref_sysrw.backup",       "/backup/pref/pref_default.bin",
        "/opt/rootfs/etc/sysassert_enable",     "/opt/rootfs/etc/watchdog_enable"};
    // With obs=512, seek counts blocks of 512 bytes in the output: 768 puts the data at byte
    // 393216, 1024 at 524288 and 2048 at 1048576.
    auto restored = [](const char *label, const char *file, int seek) {
        return std::vector<Step>{{Step::msg, kDash + "\nResore preference backup data(" + label + ")\n"},
                                 {Step::cmd, std::string("pv -tpreb @/backup/pref/") + file +
                                                 " | dd of=@/dev/pref obs=512 seek=" + std::to_string(seek)}};
    };
    // Mount and unmount bracket the opt and platform steps whether or not anything is found in
    // between. In opt the default preferences are copied before the restore script runs, and the
    // board version after it. Each pref backup is restored on its own, so a missing one does not
    // hold up the others.
    const Case cases[] = {
        {"opt, nothing to take over",
         "opt",
         {},
         {{Step::cmd, "mount -t ext4 @/dev/opt @/opt"}, restore, {Step::cmd, "umount @/opt"}}},
        {"opt with default preferences and board version",
         "opt",
         {"/opt/pref/default/pref.bin", "/opt/etc/bd.conf"},
         {{Step::cmd, "mount -t ext4 @/dev/opt @/opt"},
          {Step::msg, opt_pref},
          {Step::cmd, "mkdir -p @/backup/pref"},
          {Step::cmd, "cp @/opt/pref/default/pref.bin @/backup/pref/pref_default.bin"},
          restore,
          {Step::msg, opt_bd},
          {Step::cmd, "cp @/opt/etc/bd.conf @/etc"},
          {Step::cmd, "umount @/opt"}}},
        {"pref without backups: only the zero fill", "pref", {}, {zero}},
        {"pref with every backup",
         "pref",
         {"/backup/pref/pref_app_restore.backup", "/backup/pref/pref_line.backup", "/backup/pref/pref_sysrw.backup"},
         join({{zero},
               restored("APP_RESTORE", "pref_app_restore.backup", 768),
               restored("LINE", "pref_line.backup", 1024),
               restored("SYSRW", "pref_sysrw.backup", 2048)})},
        {"pref with the LINE backup only",
         "pref",
         {"/backup/pref/pref_line.backup"},
         join({{zero}, restored("LINE", "pref_line.backup", 1024)})},
        {"pref_default with the kept defaults",
         "pref_default",
         {"/backup/pref/pref_default.bin"},
         {{Step::cmd, "pv -tpreb @/backup/pref/pref_default.bin | dd of=@/dev/pref_default"}}},
        {"pref_default without", "pref_default", {}, {}},
        {"platform, not official", "platform", {}, join({rootfs_in, {rootfs_out}})},
        {"platform, official",
         "platform",
         {"/opt/rootfs/etc/sysassert_enable"},
         join({rootfs_in, official, {rootfs_out}})},
        {"platform, official with watchdog",
         "platform",
         {"/opt/rootfs/etc/sysassert_enable", "/opt/rootfs/etc/watchdog_enable"},
         join({rootfs_in,
               official,
               {{Step::msg, kDash + "\nCopy bootloader watchdog file to Ramfs\n"},
                {Step::cmd, "cp @/opt/rootfs/etc/watchdog_enable @/etc/watchdog_enable_new"}},
               {rootfs_out}})},
        // The watchdog setting is taken over only from an official release.
        {"platform, watchdog without official",
         "platform",
         {"/opt/rootfs/etc/watchdog_enable"},
         join({rootfs_in, {rootfs_out}})},
        {"any other name", "uImage", all_files, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmmcDevice d;
        // The mount is only recorded, so files meant to be inside the mounted image are laid
        // straight into the folder under the device root.
        for (const char *f : c.files) d.touch(f);
        Commands commands;
        std::string err, log;
        // Derives all three expectations from the one step list, so order and text cannot drift
        // apart between them.
        for (const Step &s : c.steps) {
            const std::string text = d.at(s.text);
            if (s.kind != Step::msg) commands.push_back(text);
            if (s.kind == Step::cmd) err += "\n$ " + text + "\n";
            if (s.kind == Step::cmd) log += kStamp + "$ " + text + "\n";
            if (s.kind == Step::msg) err += text;
        }
        Entry part(c.name, d.root.path(std::string("/dev/") + c.name));
        testing::internal::CaptureStderr();
        // Success is the result for each case, including names without a procedure.
        EXPECT_EQ(fw_emmc_mkfs_postproc(&part.info, nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), err);
        EXPECT_EQ(d.root.os.commands(), commands);
        // The log holds the runner's commands and nothing else.
        EXPECT_EQ(d.root.read("/upgrade.txt"), log);
    }
}

TEST(EmmcPostproc, FailedMountStopsNothing) {
    EmmcDevice d;
    for (const char *f : {"/opt/pref/default/pref.bin", "/opt/etc/bd.conf"}) d.touch(f);
    // Fails the mount of opt while the remaining commands succeed.
    d.root.os.fail_commands("mount -t ext4");
    Entry part("opt", d.root.path("/dev/opt"));
    testing::internal::CaptureStderr();
    // The mount's result is not acted upon: the procedure goes on with whatever lies in the folder
    // and still reports 0.
    EXPECT_EQ(fw_emmc_mkfs_postproc(&part.info, nullptr), 0);
    testing::internal::GetCapturedStderr();
    Commands expected;
    // The full sequence of a successful mount, unmount included. The copies appear because the
    // touched files are in the folder without any mount.
    for (const char *cmd : {"mount -t ext4 @/dev/opt @/opt", "mkdir -p @/backup/pref",
                            "cp @/opt/pref/default/pref.bin @/backup/pref/pref_default.bin",
                            "@/usr/sbin/restore_files.sh --restore", "cp @/opt/etc/bd.conf @/etc", "umount @/opt"})
        expected.push_back(d.at(cmd));
    EXPECT_EQ(d.root.os.commands(), expected);
}

TEST(EmmcPostproc, RealPvAndDdRestoreThePreferencesAtTheirBlocks) {
    if (!have_program("pv") || !have_program("dd")) GTEST_SKIP() << "pv or dd not installed";
    EmmcDevice d;
    DeviceRoot &root = d.root;
    DeviceDialect dialect;
    // The zero fill writes until the device is full: on a partition file
    // it would never end, so it is only recorded. The file starts as the
    // fill leaves a device: all zeros.
    root.os.shell = [](const std::string &cmd) {
        // The fill is matched by its beginning and answered with success; the pv and dd lines run
        // for real.
        return cmd.rfind("dd if=/dev/zero", 0) == 0 ? 0 : std::system(cmd.c_str());
    };
    // Three sizes that are no multiple of 512, so partial last blocks are covered. Each ends
    // before the next begins: 393216 + 5000 = 398216 lies below 524288, and 524288 + 70000 =
    // 594288 below 1048576.
    const std::string app = noise(5000, 1), line = noise(70000, 2), sysrw = noise(3000, 3);
    root.write("/backup/pref/pref_app_restore.backup", app);
    root.write("/backup/pref/pref_line.backup", line);
    root.write("/backup/pref/pref_sysrw.backup", sysrw);
    root.write("/dev/pref", std::string(2 << 20, '\0'));
    Entry part("pref", root.path("/dev/pref"));

    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_emmc_mkfs_postproc(&part.info, nullptr), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Error:"), std::string::npos) << err;

    // 2048 * 512 + 3000 = 1051576 bytes, the end of the last backup. The gaps stay zero. dd cuts a
    // regular file at its seek point before it writes, so the backups survive here only because
    // they are restored from the lowest block to the highest.
    std::string expected(2048 * 512 + sysrw.size(), '\0');
    expected.replace(768 * 512, app.size(), app);
    expected.replace(1024 * 512, line.size(), line);
    expected.replace(2048 * 512, sysrw.size(), sysrw);
    const std::string written = root.read("/dev/pref");
    // The length is checked first so that a short file stops the test with a size and not with a
    // bare mismatch.
    ASSERT_GE(written.size(), expected.size());
    EXPECT_TRUE(written.substr(0, expected.size()) == expected);
}

// ---- The kernel -------------------------------------------------------------

struct KernelDevice : EmmcDevice {
    // A device ready for a kernel upgrade that succeeds: table, boot block, package and matching
    // entry. A failure test spoils one of these in its setup. The paths are built from root, a
    // base class member and so constructed earlier.
    std::string package = root.path("/mnt/mmc/pkg.bin");
    std::string boot0 = noise(1024, 9);  // the block and what follows it
    fw_image_entry kernel{};

    KernelDevice() {
        // Both partitions are needed: uImage receives the kernel and snapshot is wiped afterwards.
        root.write("/etc/parttab", row("uImage") + row("snapshot"));
        root.write("/dev/mmcblk0boot0", boot0);
        kernel.size = 3000;
        // The kernel starts 88 bytes into the package. Plain filler can stand in front of it,
        // because position and length come from the entry handed to the upgrader.
        kernel.offset = 88;
        // The writer reads the kernel from the package and checks it
        // against the entry's CRC.
        const std::string bytes = noise(3000, 5);
        root.write("/mnt/mmc/pkg.bin", std::string(88, 'h') + bytes);
        // Computed over the 3000 kernel bytes without the filler; a different sum would make the
        // writer refuse the image.
        kernel.crc32 = fw_crc32(0xFFFFFFFFu, bytes.data(), 3000);
    }
    // One line of the partition table, fields parted by blanks. The name serves as image name as
    // well, and the last field selects the raw writer.
    std::string row(const std::string &name) const {
        return name + " " + root.path("/dev/" + name) + " 0 " + name + " 0 None raw\n";
    }
    std::string write_kernel() const { return "pv -tpreb -s 3000 | dd of=" + root.path("/dev/uImage") + " bs=1M"; }
    // Two blocks of 512k: the wipe clears the first mebibyte, not the whole snapshot.
    std::string wipe() const { return "dd if=/dev/zero of=" + root.path("/dev/snapshot") + " bs=512k count=2"; }
    // Each access to boot0 lifts the kernel's write protection and sets it again. A complete
    // record takes two, one for reading the block and one for writing it back.
    Commands block_access(int times) const {
        const std::string ro = root.path("/sys/block/mmcblk0boot0/force_ro");
        Commands c;
        for (int i = 0; i < times; ++i) c.insert(c.end(), {"echo 0 > " + ro, "echo 1 > " + ro});
        return c;
    }
    // boot0 with 3000 bytes of kernel recorded: 6 blocks, upgrade mode 1.
    std::string recorded() const {
        // Starts from the old content, so a comparison also shows that the other bytes are kept,
        // the 512 behind the block among them.
        std::string b = boot0;
        // 3000 bytes are 5.86 blocks of 512 and are rounded up to 6, stored as four bytes, lowest
        // first, at offset 324.
        b.replace(324, 4, le32(6));
        b[448] = 1;
        return b;
    }
    int flash(std::string *err) {
        // stderr is captured around the one call, and fetched before returning so that the next
        // capture can start.
        testing::internal::CaptureStderr();
        int r = fw_emmc_flash_upgrader(package.c_str(), &kernel);
        *err = testing::internal::GetCapturedStderr();
        return r;
    }
};

// The form in which the runner shows a command on stderr, ahead of running it.
std::string echo(const std::string &cmd) { return "\n$ " + cmd + "\n"; }

// Takes the left list by value and extends that copy, so chains of lists can be written without
// changing an operand.
Commands operator+(Commands a, const Commands &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool ends_with(const std::string &text, const std::string &end) {
    // The length is compared first: with a shorter text the subtraction would wrap around and
    // compare() would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(EmmcFlashUpgrader, WritesTheKernelRecordsItAndWipesTheSnapshot) {
    KernelDevice d;
    std::string err;
    EXPECT_EQ(d.flash(&err), 0);
    // The order protects the device: the boot block is updated only after the kernel is written,
    // and the snapshot goes last.
    EXPECT_EQ(d.root.os.commands(), Commands{d.write_kernel()} + d.block_access(2) + Commands{d.wipe()});
    // calls also holds system calls, which commands() leaves out. The sync comes directly after
    // the kernel write, before the boot block speaks of the new kernel.
    EXPECT_EQ(d.root.os.calls[1], "sync()");
    // The force_ro switches are absent from stderr, as they go to the shell without the runner's
    // echo.
    EXPECT_EQ(err, echo(d.write_kernel()) + echo(d.wipe()));
    EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), d.recorded());
}

TEST(EmmcFlashUpgrader, Failures) {
    struct Case {
        const char *what;
        std::function<void(KernelDevice &)> setup;
        // Compared with the end of stderr only, since echoed commands may stand in front.
        const char *message;  // the last thing on stderr
        bool kernel_written, block_recorded;
    };
    // The table and uImage are checked before anything is written, but the snapshot is looked up
    // only after the kernel is in place and recorded. A missing snapshot therefore returns -1 on a
    // device that already has its new kernel.
    const Case cases[] = {
        {"no partition table", [](KernelDevice &d) { ::unlink(d.root.path("/etc/parttab").c_str()); },
         "[fw_emmc_flash_upgrader():00361] fw_flash_upgrader(): fw_get_part_info() failed \n", false, false},
        {"no uImage", [](KernelDevice &d) { d.root.write("/etc/parttab", d.row("snapshot")); },
         "[fw_emmc_flash_upgrader():00377] fw_flash_upgrader(): no vImage partition \n", false, false},
        {"empty table", [](KernelDevice &d) { d.root.write("/etc/parttab", ""); },
         "[fw_emmc_flash_upgrader():00377] fw_flash_upgrader(): no vImage partition \n", false, false},
        {"kernel write fails", [](KernelDevice &d) { d.root.os.fail_commands("pv -tpreb"); },
         "[fw_emmc_flash_upgrader():00384] fw_flash_upgrader(): mkfs_func failed (uImage) \n", true, false},
        {"no snapshot", [](KernelDevice &d) { d.root.write("/etc/parttab", d.row("uImage")); },
         "[fw_emmc_flash_upgrader():00410] fw_flash_upgrader(): no snapshot partition \n", true, true},
        {"snapshot wipe fails", [](KernelDevice &d) { d.root.os.fail_commands("dd if=/dev/zero"); },
         "[fw_emmc_flash_upgrader():00417] fw_flash_upgrader(): mkfs_func failed (snapshot) \n", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KernelDevice d;
        c.setup(d);
        std::string err;
        EXPECT_EQ(d.flash(&err), -1);
        EXPECT_TRUE(ends_with(err, c.message)) << err;
        // A command that fails is recorded too, so kernel_written is true even where the kernel
        // write is made to fail.
        const Commands kernel = c.kernel_written ? Commands{d.write_kernel()} : Commands{};
        // The wipe is expected only where its own failure is the message. With no snapshot
        // partition the text ends differently and there is no command to expect.
        EXPECT_EQ(d.root.os.commands(), kernel + (c.block_recorded ? d.block_access(2) : Commands{}) +
                                            (ends_with(c.message, "(snapshot) \n") ? Commands{d.wipe()} : Commands{}));
        // If the kernel write failed the block must be untouched, or it would describe a kernel
        // that is not there.
        EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), c.block_recorded ? d.recorded() : d.boot0);
    }
}

TEST(EmmcFlashUpgrader, NoPackageOrKernelEntryWritesNothing) {
    KernelDevice d;
    const std::string message =
        "[fw_emmc_flash_upgrader():00355] fw_flash_upgrader(): no package path or kernel image entry \n";
    // First a null path with a good entry, then a good path with a null entry: either one alone is
    // enough to refuse, with the same message.
    for (bool no_path : {true, false}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_emmc_flash_upgrader(no_path ? nullptr : d.package.c_str(), no_path ? &d.kernel : nullptr), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
    }
    // Not even a sync() is recorded, so the arguments are checked ahead of all other work.
    EXPECT_EQ(d.root.os.calls, Commands{});
}

// The name the upgrader verified ("pkg.bin": the card's file) is the one
// the kernel is written from.
TEST(EmmcFlashUpgrader, BareNameIsTheCardsPackage) {
    KernelDevice d;
    testing::internal::CaptureStderr();
    // The bare name is looked up on the card, /mnt/mmc, and yields the same commands as the full
    // path does in the first test.
    EXPECT_EQ(fw_emmc_flash_upgrader("pkg.bin", &d.kernel), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.root.os.commands(), Commands{d.write_kernel()} + d.block_access(2) + Commands{d.wipe()});
}

// An empty entry would be taken for "no image": the kernel partition
// would be wiped and the device left without a kernel.
TEST(EmmcFlashUpgrader, EmptyKernelEntryWritesNothing) {
    KernelDevice d;
    d.kernel.size = 0;
    std::string err;
    EXPECT_EQ(d.flash(&err), -1);
    // The message shows the package's full path, so it can be told which file held the empty
    // entry.
    EXPECT_EQ(err, "[fw_emmc_flash_upgrader():00355] fw_flash_upgrader(): kernel image of " + d.package +
                       " has size 0, nothing written \n");
    EXPECT_EQ(d.root.os.calls, Commands{});
    // The boot block keeps describing the old kernel, which is still in its partition.
    EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), d.boot0);
}

TEST(EmmcFlashUpgrader, BootBlockThatCannotBeRecorded) {
    struct Case {
        const char *what;
        std::function<void(KernelDevice &)> setup;
        int result;
        std::string messages;  // between the kernel write and the wipe
        int block_accesses;
    };
    auto gone = [](KernelDevice &d) { ::unlink(d.root.path("/dev/mmcblk0boot0").c_str()); };
    // A device without boot0 counts as success, for there is nothing to record. A block that
    // exists but cannot be read or written gives -1. The access count tells how far it got: a
    // short read or a failed open stops after the first unlock and relock, a refused write after
    // the second.
    const Case cases[] = {
        {"no boot0: nothing to record", gone, 0,
         "[fw_emmc_flash_upgrader():00396] fw_flash_upgrader(): no @/dev/mmcblk0boot0 on this device, boot image "
         "information not updated \n",
         0},
        {"boot0 short",
         [gone](KernelDevice &d) {
             // Leaves 100 of the 512 bytes that the block needs; the message reports that count as
             // its result.
             gone(d);
             d.root.write("/dev/mmcblk0boot0", d.boot0.substr(0, 100));
         },
         -1,
         "[fw_emmc_flash_upgrader():00400] fw_flash_upgrader(): boot image information of @/dev/mmcblk0boot0 "
         "unreadable (result 100), not updated \n",
         1},
        {"boot0 does not open",
         [gone](KernelDevice &d) {
             // The constructor made a regular file of this name, which has to go before a folder
             // can take its place.
             gone(d);
             d.root.mkdirs("/dev/mmcblk0boot0");
         },
         -1,
         "> open failed (Is a directory) \n"
         "[fw_emmc_flash_upgrader():00400] fw_flash_upgrader(): boot image information of @/dev/mmcblk0boot0 "
         "unreadable (result -1), not updated \n",
         1},
        // The host's /dev/full reads zeros and refuses every write (ENOSPC).
        {"boot0 refuses the write",
         [gone](KernelDevice &d) {
             gone(d);
             // symlink() fails if the name exists, hence the removal first. Through the link the
             // read delivers a full block of zeros, so the failure comes at the write and not
             // sooner.
             ASSERT_EQ(::symlink("/dev/full", d.root.path("/dev/mmcblk0boot0").c_str()), 0);
         },
         -1,
         " can't write img info.(No space left on device)\n"
         "[fw_emmc_flash_upgrader():00404] fw_flash_upgrader(): boot image information of @/dev/mmcblk0boot0 "
         "not written (result -1) \n",
         2},
    };
    // The partition file's bytes; "" when it is none (missing, a folder,
    // a link to a device).
    auto boot0_file = [](const KernelDevice &d) {
        // lstat looks at the link itself. Following it to /dev/full would start a read that finds
        // no end.
        struct stat st;
        const std::string file = d.root.path("/dev/mmcblk0boot0");
        return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? d.root.read("/dev/mmcblk0boot0") : "";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KernelDevice d;
        c.setup(d);
        // Taken after the setup, so the comparison at the end is with the spoiled block and not
        // with the one the constructor wrote.
        const std::string before = boot0_file(d);
        std::string err;
        EXPECT_EQ(d.flash(&err), c.result);
        // The snapshot is wiped all the same.
        EXPECT_EQ(err, echo(d.write_kernel()) + d.at(c.messages) + echo(d.wipe()));
        EXPECT_EQ(d.root.os.commands(),
                  Commands{d.write_kernel()} + d.block_access(c.block_accesses) + Commands{d.wipe()});
        // A record that fails leaves a regular file's bytes as they were: the short block is not
        // padded or rewritten.
        EXPECT_EQ(boot0_file(d), before);
    }
}

}  // namespace
}  // namespace fwtest
