// SPDX-License-Identifier: MIT
// The MTD upgrade procedures: the "rw" hand-over with the move of the
// upgrade log onto flash, the per-partition rules, the image sizes for the
// loader table, and the kernel upgrader's order and results; then the
// upgrader on NAND device files through the simulated tools.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "mtd_device.h"

namespace {

using mtdtest::Commands;
using mtdtest::kBlock;
using mtdtest::kPage;
using mtdtest::le32_at;
using mtdtest::MtdDevice;
using mtdtest::noise;
using parttest::sys;
using parttest::TestPart;

// The "rw" partition as the MTD device's table lists it: ubifs, mounted
// on the flash log's mount point.
struct RwDevice : MtdDevice {
    // The MtdDevice base is built first, so path() can already be used in this initializer.
    TestPart rw{"rw", path("/dev/mtd6")};

    RwDevice() {
        rw.fs_type = FS_TYPE_UBIFS;
        rw.fs_opt = path("/dev/ubi2");
        rw.mount_point = path("/mnt/root");
        root.write("/dev/ubi2", "");  // attached
        root.mkdirs("/mnt/root");
        // The table line repeats the fields of rw, so code that looks the partition up by table
        // and code that is handed the part_info see the same device, volume and mount point.
        root.write("/etc/parttab",
                   "rw " + rw.dev_path + " 0 rw.img 0 None ubifs " + *rw.fs_opt + " " + *rw.mount_point + "\n");
        // cp and mkdir do their work under the root; the UBI tools run nowhere.
        os.shell = [](const std::string &cmd) {
            // rfind with position 0 is a prefix test. The copies have to be real because the test
            // reads the files back afterwards; any other command just reports success.
            if (cmd.rfind("cp ", 0) == 0 || cmd.rfind("mkdir ", 0) == 0) return std::system(cmd.c_str());
            return 0;
        };
    }
    // The volume node is the UBI device from fs_opt with "_0" appended, so /dev/ubi2 is mounted as
    // /dev/ubi2_0.
    std::string mount() const {
        return "mount(" + path("/dev/ubi2_0") + ", " + path("/mnt/root") + ", ubifs, 0xc00, bulk_read,no_chk_data_crc)";
    }
    std::string detach() const { return sys("ubidetach -p " + rw.dev_path + " 2>/dev/null"); }
};

// The pre-procedure mounts the partition, copies the files that exist into the root directory,
// then unmounts and detaches. The post-procedure mounts the new filesystem, moves the log there
// first and then puts the files back. Each file is optional and its commands appear only if it was
// found.
TEST(MtdRwHandOver, FilesGoToRamAndBackAndTheLogMovesToFlash) {
    struct Case {
        bool pref, gold;
    };
    for (Case c : {Case{true, true}, Case{false, false}, Case{true, false}}) {
        SCOPED_TRACE(std::string("pref ") + (c.pref ? "yes" : "no") + ", goldname " + (c.gold ? "yes" : "no"));
        RwDevice dev;
        if (c.pref) dev.root.write("/backup/pref/pref_sysrw.backup", "prefs");
        if (c.gold) dev.root.write("/mnt/root/goldname.txt", "gold");
        const std::string R = dev.root.dir();

        part_info *rw = dev.rw.get();
        // The flag starts at 1 so that its reset is visible: the pre-procedure clears it, and "rw"
        // is not skipped when filesystems are made.
        rw->mkfs_skip = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mtd_mkfs_preproc(rw, nullptr), 0);
        EXPECT_EQ(rw->mkfs_skip, 0);
        Commands pre{dev.mount()};
        if (c.pref)
            pre.push_back(sys("cp -rf " + R + "/backup/pref/pref_sysrw.backup " + R + "/pref_sysrw.backup; sync"));
        if (c.gold) pre.push_back(sys("cp " + R + "/mnt/root/goldname.txt " + R + "/goldname.txt; sync"));
        // The unmount has to come before the detach, since a mounted volume keeps its UBI device
        // in use.
        pre.push_back("umount(" + R + "/mnt/root)");
        pre.push_back(dev.detach());
        EXPECT_EQ(dev.os.calls, pre);
        EXPECT_EQ(dev.root.exists("/pref_sysrw.backup"), c.pref);
        EXPECT_EQ(dev.root.exists("/goldname.txt"), c.gold);

        // The partition is rewritten: nothing of it survives.
        fwtest::remove_tree(dev.path("/backup"));
        ::unlink(dev.path("/mnt/root/goldname.txt").c_str());
        // Forgets the pre-procedure's calls, so the next comparison sees the post-procedure alone.
        dev.os.calls.clear();

        EXPECT_EQ(fw_mtd_mkfs_postproc(rw, nullptr), 0);
        const std::string copy_log = "cp -rf " + R + "/upgrade.txt " + R + "/mnt/root/fw/log/upgrade.txt";
        // The log directory and the log copy come before any file is restored, so the restore
        // commands are already logged on flash.
        Commands post{dev.mount(), sys("mkdir -p " + R + "/mnt/root/fw/log/"), sys(copy_log)};
        if (c.pref) {
            post.push_back(sys("mkdir -p " + R + "/backup/pref"));
            post.push_back(sys("cp -rf " + R + "/pref_sysrw.backup " + R + "/backup/pref/pref_sysrw.backup; sync"));
        }
        if (c.gold) post.push_back(sys("cp -rf " + R + "/goldname.txt " + R + "/mnt/root/goldname.txt; sync"));
        EXPECT_EQ(dev.os.calls, post);
        // A file that was not there to be saved is not created either, and it is expected to read
        // as empty.
        EXPECT_EQ(dev.root.read("/backup/pref/pref_sysrw.backup"), c.pref ? "prefs" : "");
        EXPECT_EQ(dev.root.read("/mnt/root/goldname.txt"), c.gold ? "gold" : "");

        write_log("after the move\n");
        // The capture started before the pre-procedure and ends only here, so it takes in the log
        // lines of both procedures and of this last write.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(log_on_flash, 1);
        const std::string ram = dev.root.read("/upgrade.txt"), flash = dev.root.read("/mnt/root/fw/log/upgrade.txt");
        // The flash log starts with the RAM log as copied, up to the copy
        // command itself; later lines are on flash only.
        EXPECT_EQ(flash.substr(0, ram.size()), ram);
        // The last " : $ " marks the last command logged in RAM, and adding 5 skips the marker
        // itself. What remains is the copy command and its newline, so logging changed over right
        // after the copy.
        EXPECT_EQ(ram.substr(ram.rfind(" : $ ") + 5), copy_log + "\n");
        EXPECT_NE(flash.find(" : after the move\n"), std::string::npos);
        EXPECT_EQ(ram.find("after the move"), std::string::npos);
        // This command runs after the change to the flash log, so it must be missing from RAM in
        // every case and be on flash only when there was a pref file to restore.
        EXPECT_EQ(ram.find("$ mkdir -p " + R + "/backup/pref"), std::string::npos);
        EXPECT_EQ(flash.find("$ mkdir -p " + R + "/backup/pref") != std::string::npos, c.pref);
    }
}

// A failed mount is not an error in either procedure: it returns 0 and copies nothing. A failed
// unmount in the pre-procedure gives -1, because the partition is still in use and must not be
// rewritten.
TEST(MtdRwHandOver, MountAndUnmountFailures) {
    struct Case {
        const char *what;
        bool pre;  // the pre-procedure, else the post-procedure
        std::vector<fwtest::Result> mounts, umounts, umount2s;
        int result;
        bool copied;
    };
    const Case cases[] = {
        {"pre: mount fails, nothing saved", true, {{-1, EINVAL}}, {}, {}, 0, false},
        {"pre: unmount fails after saving", true, {}, {{-1, EBUSY}}, {{-1, EBUSY}}, -1, true},
        {"post: mount fails, the log stays in RAM", false, {{-1, EINVAL}}, {}, {}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RwDevice dev;
        dev.root.write("/backup/pref/pref_sysrw.backup", "prefs");
        // The saved copy is in place for the post-procedure too, so when no cp runs the failed
        // mount is the reason, not a missing file.
        dev.root.write("/pref_sysrw.backup", "prefs");
        dev.os.mount_results.assign(c.mounts.begin(), c.mounts.end());
        dev.os.umount_results.assign(c.umounts.begin(), c.umounts.end());
        // For the unmount case both umount and umount2 are set to fail with EBUSY, so neither call
        // can free the mount point.
        dev.os.umount2_results.assign(c.umount2s.begin(), c.umount2s.end());
        testing::internal::CaptureStderr();
        int r = c.pre ? fw_mtd_mkfs_preproc(dev.rw.get(), nullptr) : fw_mtd_mkfs_postproc(dev.rw.get(), nullptr);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result);
        bool copied = false;
        for (const std::string &cmd : dev.os.commands()) copied = copied || cmd.rfind("cp ", 0) == 0;
        EXPECT_EQ(copied, c.copied);
        // The log stays in RAM in all three cases: the pre-procedure does not move it, and the
        // post-procedure had no mounted filesystem to move it to.
        EXPECT_EQ(log_on_flash, 0);
    }
}

// The name has to match as a whole: neither the shorter "adj" nor the longer "adjust2" counts as
// "adjust".
TEST(MtdMkfsPreproc, OnlyAdjustIsSkipped) {
    struct Case {
        const char *name;
        int skip;
    };
    for (Case c : {Case{"adjust", 1}, Case{"adj", 0}, Case{"adjust2", 0}, Case{"rootfs", 0}}) {
        SCOPED_TRACE(c.name);
        MtdDevice dev;
        TestPart part{c.name, dev.path("/dev/mtd9")};
        // Starting from 1 shows that the flag is actively cleared for the other names and not
        // merely left alone.
        part.mkfs_skip = 1;
        part_info *p = part.get();
        EXPECT_EQ(fw_mtd_mkfs_preproc(p, nullptr), 0);
        EXPECT_EQ(p->mkfs_skip, c.skip);
        EXPECT_TRUE(dev.os.calls.empty());
    }
}

// The detach depends on the volume node, fs_opt plus "_0", and not on the UBI device node. Without
// either the volume node or fs_opt the pre-procedure still returns 0 and runs no command.
TEST(MtdMkfsPreproc, PlatformIsDetachedOnlyWhenItsVolumeNodeIsThere) {
    struct Case {
        const char *what;
        bool fs_opt, volume_node;
        bool detached;
    };
    const Case cases[] = {
        {"volume node readable", true, true, true},
        {"volume node missing", true, false, false},
        {"no fs_opt", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MtdDevice dev;
        TestPart part{"platform", dev.path("/dev/mtd4")};
        if (c.fs_opt) part.fs_opt = dev.path("/dev/ubi1");
        // This node exists in all three cases, so it cannot be what decides between them.
        dev.root.write("/dev/ubi1", "");
        if (c.volume_node) dev.root.write("/dev/ubi1_0", "");
        EXPECT_EQ(fw_mtd_mkfs_preproc(part.get(), nullptr), 0);
        EXPECT_EQ(dev.os.commands(),
                  c.detached ? Commands{"ubidetach -p " + part.dev_path + " 2>/dev/null"} : Commands{});
    }
}

// Only the raw size is recorded here; rounding is left to the flash post-procedure. Rounding in
// both places would give a kernel one block too many: 2049 would become 262144 and then 393216.
TEST(MtdMkfsPostproc, ImageSizesGoIntoTheLoadedTableUnaligned) {
    struct Case {
        const char *name;
        size_t offset;
    };
    for (Case c : {Case{"ipl", 12}, Case{"pnlbl", 24}, Case{"uImage", 36}}) {
        for (bool loaded : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (loaded ? " with a table" : " without a table"));
            MtdDevice dev;
            const std::string page = noise(kPage, 44);
            if (loaded) {
                dev.stage_dump(page);
                ASSERT_EQ(fw_mtd_flash_preproc(), 0);
            }
            // Drops the dump command of the load, so the check below sees only what the mkfs
            // post-procedure did.
            dev.os.calls.clear();
            TestPart part{c.name, dev.path("/dev/mtd1")};
            fw_image_entry image{2049, 0, 0, 0, {}};
            EXPECT_EQ(fw_mtd_mkfs_postproc(part.get(), &image), 0);
            // Without a loaded table the size is dropped: the call still returns 0, and the
            // module's copy stays zero.
            std::string expected = loaded ? page.substr(0, 512) : std::string(512, '\0');
            if (loaded) expected.replace(c.offset, 4, mtdtest::le32(2049));
            EXPECT_EQ(dev.module_copy(), expected);
            EXPECT_TRUE(dev.os.calls.empty());
        }
    }
}

TEST(MtdMkfsPostproc, PcacheIsWipedWhenTheCardAsksForIt) {
    struct Case {
        const char *what;
        bool soft_pl, erase_fails;
        int result;
        // Says that the erase was issued, not that it worked: in the failing case the command is
        // recorded and the result is -1.
        bool wiped;
    };
    const Case cases[] = {
        {"no soft.pl", false, false, 0, false},
        {"soft.pl", true, false, 0, true},
        {"soft.pl, erase fails", true, true, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MtdDevice dev;
        // The mere presence of this file, here an empty one, is what asks for the wipe.
        if (c.soft_pl) dev.root.write("/mnt/mmc/soft.pl", "");
        if (c.erase_fails) dev.os.fail_commands("flash_erase");
        TestPart part{"pcache", dev.path("/dev/mtd8")};
        part.fs_type = FS_TYPE_MTD;
        fw_image_entry image{100, 0, 0, 0, {}};
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mtd_mkfs_postproc(part.get(), &image), c.result);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(dev.os.commands(), c.wiped ? Commands{"flash_erase " + part.dev_path + " 0 0"} : Commands{});
    }
}

// A NAND device's table: the kernel and the snapshot on raw MTD
// partitions beside the ubifs "platform".
std::string nand_parttab(const MtdDevice &dev, bool snapshot = true, bool kernel = true) {
    std::string t = dev.platform_line();
    if (kernel) t += "uImage " + dev.path("/dev/mtd3") + " 0 uImage 0 None mtd\n";
    if (snapshot) t += "snapshot " + dev.path("/dev/mtd5") + " 0 snapshot 0 None mtd\n";
    return t;
}

struct UpgraderDevice : MtdDevice {
    std::string package = path("/mnt/mmc/pkg.bin");
    // The image is 300000 bytes long and starts 4096 bytes into the package; these become -S and
    // -O of the kernel's nandwrite.
    fw_image_entry kernel{300000, 0, 4096, 0, {}};

    // The package holds the kernel its entry's CRC names: the writer reads
    // and checks it.
    UpgraderDevice() {
        const std::string bytes = noise(300000, 6);
        root.write("/mnt/mmc/pkg.bin", std::string(4096, 'h') + bytes);
        kernel.crc32 = fw_crc32(0xFFFFFFFFu, bytes.data(), int(bytes.size()));
    }

    // The upgrader's commands when every step succeeds.
    Commands all_steps() const {
        Commands c{"flash_erase " + path("/dev/mtd5") + " 0 0", dump_table(),
                   "flash_erase " + path("/dev/mtd3") + " 0 0", "nandwrite -p " + path("/dev/mtd3") + " -"};
        for (const std::string &ipl : rewrite_ipl()) c.push_back(ipl);
        c.push_back(write_table());
        return c;
    }
};

TEST(MtdFlashUpgrader, WipesTheSnapshotThenWritesTheKernelThenTheTable) {
    UpgraderDevice dev;
    dev.root.write("/etc/parttab", nand_parttab(dev));
    fw_proc_current = &mtdtest::mtd_procs;
    std::string old = noise(kPage, 70);
    // An old kernel size of 7 would be rounded to 262144, so the 524288 expected below can only
    // come from the new image's size.
    old.replace(36, 4, mtdtest::le32(7));
    dev.stage_dump(old);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fw_mtd_flash_upgrader(dev.package.c_str(), &dev.kernel), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dev.os.commands(), dev.all_steps());
    // 300000 bytes in whole 128 KiB blocks, and one more.
    EXPECT_EQ(le32_at(dev.written_page(), 36), 524288u);
}

// A table that a whole upgrade wrote behind the new IPL, recording this
// kernel, is left alone: a rewrite would only program the same page again
// behind a second erase of the IPL. Any byte the rewrite would write
// otherwise, and mtd0 is rewritten.
TEST(MtdFlashUpgrader, LeavesMtd0AloneWhereThePageAlreadyRecordsTheKernel) {
    // The page as a whole upgrade's post-procedure writes it for this kernel.
    std::string recorded;
    {
        UpgraderDevice maker;
        fw_proc_current = &mtdtest::mtd_procs;
        maker.stage_dump(noise(kPage, 73));
        ASSERT_EQ(fw_mtd_flash_preproc(), 0);
        fw::record_kernel_in_table(maker.kernel.size);
        testing::internal::CaptureStdout();
        ASSERT_EQ(fw_mtd_flash_postproc(nullptr), 0);
        testing::internal::GetCapturedStdout();
        recorded = maker.written_page();
    }
    ASSERT_EQ(le32_at(recorded, 36), 524288u);
    const struct {
        const char *what;
        size_t at;  // where the staged page differs, as 4 bytes; 0: nowhere
        uint32_t word;
        bool rewritten;
    } cases[] = {
        {"the page as the post-procedure wrote it", 0, 0, false},
        {"another kernel's record", 36, 786432, true},
        {"a pnlbl size not aligned", 24, 50001, true},
        {"a fixed byte", 16, 0, true},
        {"bytes behind the table not erased", 1000, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UpgraderDevice dev;
        dev.root.write("/etc/parttab", nand_parttab(dev));
        fw_proc_current = &mtdtest::mtd_procs;
        std::string page = recorded;
        if (c.at != 0) page.replace(c.at, 4, mtdtest::le32(c.word));
        dev.stage_dump(page);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mtd_flash_upgrader(dev.package.c_str(), &dev.kernel), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        const Commands all = dev.all_steps();
        EXPECT_EQ(dev.os.commands(), c.rewritten ? all : Commands(all.begin(), all.begin() + 4));
        EXPECT_EQ(err.find("already records the kernel's 300000 bytes: not rewritten") == std::string::npos,
                  c.rewritten)
            << err;
    }
}

TEST(MtdFlashUpgrader, StopsAtTheFirstFailingStep) {
    struct Case {
        const char *what;
        bool snapshot, kernel, registered;
        const char *fails;  // pattern of the failing command, or ""
        int result;
        size_t commands;      // how many of all the steps' commands ran
        const char *message;  // on stderr, or ""
    };
    const Case cases[] = {
        {"no snapshot partition", false, true, true, "", 0, 0,
         "[fw_mtd_flash_upgrader():00417] fw_flash_upgrader(): no snapshot partition \n"},
        {"no uImage partition", true, false, true, "", 0, 2,
         "[fw_mtd_flash_upgrader():00448] fw_flash_upgrader(): no uImage partition \n"},
        {"no procedure set registered", true, true, false, "", -1, 1, ""},
        {"snapshot wipe fails", true, true, true, "mtd5", -1, 1,
         "[fw_mtd_flash_upgrader():00425] fw_flash_upgrader(): mkfs_func failed (snapshot) \n"},
        {"table load fails", true, true, true, "-P 63 ", -1, 2, ""},
        {"kernel write fails", true, true, true, "mtd3 -", -1, 4,
         "[fw_mtd_flash_upgrader():00456] fw_flash_upgrader(): mkfs_func failed (uImage) \n"},
        {"IPL rewrite fails", true, true, true, "mtd0 0 0", -1, 6, ""},
        {"table write fails", true, true, true, "nandwrite -p -P", -1, 8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UpgraderDevice dev;
        dev.root.write("/etc/parttab", nand_parttab(dev, c.snapshot, c.kernel));
        if (c.registered) fw_proc_current = &mtdtest::mtd_procs;
        dev.stage_dump(noise(kPage, 71));
        if (*c.fails) dev.os.fail_commands(c.fails);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mtd_flash_upgrader(dev.package.c_str(), &dev.kernel), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        const Commands all = dev.all_steps();
        EXPECT_EQ(dev.os.commands(), Commands(all.begin(), all.begin() + c.commands));
        if (*c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
    }
}

// The name the upgrader verified ("pkg.bin": the card's file) is the one
// the kernel is written from.
TEST(MtdFlashUpgrader, BareNameIsTheCardsPackage) {
    UpgraderDevice dev;
    dev.root.write("/etc/parttab", nand_parttab(dev));
    fw_proc_current = &mtdtest::mtd_procs;
    dev.stage_dump(noise(kPage, 72));
    testing::internal::CaptureStdout();
    EXPECT_EQ(fw_mtd_flash_upgrader("pkg.bin", &dev.kernel), 0);
    testing::internal::GetCapturedStdout();
    // The expected nandwrite names the full path under /mnt/mmc, so the bare name must have been
    // resolved before the kernel was written.
    EXPECT_EQ(dev.os.commands(), dev.all_steps());
}

// An empty entry would be taken for "no image": the kernel partition
// would be erased and the table would record no kernel.
TEST(MtdFlashUpgrader, EmptyKernelEntryWritesNothing) {
    UpgraderDevice dev;
    dev.root.write("/etc/parttab", nand_parttab(dev));
    fw_proc_current = &mtdtest::mtd_procs;
    // The size is checked before any device is touched, so not even the snapshot is wiped and no
    // table dump needs to be staged.
    dev.kernel.size = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mtd_flash_upgrader(dev.package.c_str(), &dev.kernel), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[fw_mtd_flash_upgrader():00397] fw_flash_upgrader(): kernel image of " + dev.package +
                  " has size 0, nothing written \n");
    EXPECT_TRUE(dev.os.calls.empty());
}

// No parttab is written, so the first call fails on reading the partition table. The second call
// reports its missing entry instead, which shows that the arguments are checked before the table
// is read.
TEST(MtdFlashUpgrader, WithoutAReadablePartitionTableOrArguments) {
    UpgraderDevice dev;
    fw_proc_current = &mtdtest::mtd_procs;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mtd_flash_upgrader(dev.package.c_str(), &dev.kernel), -1);
    EXPECT_EQ(fw_mtd_flash_upgrader(dev.package.c_str(), nullptr), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[fw_mtd_flash_upgrader():00397] fw_flash_upgrader(): fw_get_part_info() failed \n"
                       "[fw_mtd_flash_upgrader():00397] fw_flash_upgrader(): no package path or kernel image entry \n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(dev.os.calls.empty());
}

// The upgrader on NAND device files through the simulated tools, with the
// MTD set registered from the table.
class MtdFlashUpgraderOnNand : public ::testing::Test {
protected:
    void SetUp() override {
        MTDTEST_NEED_SIM_NAND();
        dev.root.write("/dev/mtd0", mtd0.image());
        dev.root.write("/dev/mtd3", noise(4 * kBlock, 30));
        dev.root.write("/dev/mtd5", noise(kBlock, 50));
        dev.root.write("/mnt/mmc/pkg.bin", std::string(4096, 'h') + kernel_bytes + "tail");
        dev.kernel.crc32 = fw_crc32(0xFFFFFFFFu, kernel_bytes.data(), int(kernel_bytes.size()));
        dev.os.run_real_shell();
        dev.root.write("/etc/parttab", nand_parttab(dev));
        ASSERT_EQ(fw_init_proc_plugin(), 0);
    }
    UpgraderDevice dev;
    mtdtest::NandMtd0 mtd0;
    mtdtest::SimNandTools tools;
    const std::string kernel_bytes = noise(dev.kernel.size, 31);
};

TEST_F(MtdFlashUpgraderOnNand, KernelAndTableLandBehindTheKeptIpl) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(fw_mtd_flash_upgrader(dev.package.c_str(), &dev.kernel), 0);
    testing::internal::GetCapturedStdout();

    const std::string flash = dev.root.read("/dev/mtd0");
    EXPECT_TRUE(flash.substr(0, 63 * kPage) == mtd0.ipl);
    const std::string table = flash.substr(63 * kPage, kPage);
    EXPECT_TRUE(table.substr(0, 512) == dev.module_copy());
    // 300000 bytes need three 131072-byte blocks, and the extra block makes four: 524288.
    EXPECT_EQ(le32_at(table, 36), 524288u);
    EXPECT_EQ(table.substr(512), std::string(kPage - 512, '\xFF'));

    const std::string uimage = dev.root.read("/dev/mtd3");
    EXPECT_TRUE(uimage.substr(0, kernel_bytes.size()) == kernel_bytes);
    // All after the kernel must read as erased. The image ends inside its 147th page, so this
    // covers the padding of that page as well as the untouched pages behind it, and shows that the
    // package's tail was not written.
    EXPECT_TRUE(uimage.substr(kernel_bytes.size()) == std::string(uimage.size() - kernel_bytes.size(), '\xFF'));
    EXPECT_TRUE(dev.root.read("/dev/mtd5") == std::string(kBlock, '\xFF'));
}

// A dump that nanddump leaves short although it exits 0 (here cut behind
// the simulated tool's back): the kernel is written, but mtd0 keeps its
// IPL and its old table, and the upgrade fails.
TEST_F(MtdFlashUpgraderOnNand, ShortIplDumpLeavesMtd0AsItWas) {
    // Takes a copy of the current shell before replacing it, so the wrapper can still run each
    // command through the real one.
    auto real = dev.os.shell;
    const std::string ipl = dev.path("/tmp/ipl");
    dev.os.shell = [real, ipl](const std::string &cmd) {
        const int status = real(cmd);
        // Only the IPL dump carries this length option, so the other commands pass through with
        // their own status.
        if (status != 0 || cmd.find(" -l 129024 ") == std::string::npos) return status;
        // The status has the form std::system returns, with the exit code in the second byte: 1 <<
        // 8 is a command that exited with 1. The cut leaves two of the 63 pages.
        return ::truncate(ipl.c_str(), 4096) == 0 ? 0 : 1 << 8;
    };

    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mtd_flash_upgrader(dev.package.c_str(), &dev.kernel), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("> IPL dump " + ipl + " of " + dev.path("/dev/mtd0") + " holds 4096 bytes, not 129024, " +
                       dev.path("/dev/mtd0") + " not erased \n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(dev.root.read("/dev/mtd0") == mtd0.image()) << "mtd0 changed";
    const Commands all = dev.all_steps();
    // The five commands are the snapshot wipe, the table dump, the kernel's erase and write, and
    // the IPL dump. The erase of mtd0 would have been the sixth.
    EXPECT_EQ(dev.os.commands(), Commands(all.begin(), all.begin() + 5));
}

}  // namespace
