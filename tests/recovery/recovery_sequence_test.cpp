// SPDX-License-Identifier: MIT
// The program entry and the recovery sequence, step by step, against a
// device root with a recording Os: the order of sleeps, shell lines, the
// mount, messages and the error picture for each outcome.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include "fwupgrade.h"
#include "os/shell.h"
#include "recovery/recovery.h"
#include "recovery_device.h"

namespace fwtest {
namespace {

using Calls = std::vector<std::string>;

Calls operator+(Calls a, const Calls &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Outcome {
    int result;
    Calls calls;
};

Outcome recover_with(RecoveryDevice &d, std::vector<std::string> args,
                     std::function<void(TappedOs &)> prepare = nullptr) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    TappedOs os(d.root.os);
    if (prepare) prepare(os);
    int r = fw::recover(static_cast<int>(args.size()), argv.data());
    Calls calls = os.finish();
    return {r, calls};
}

// Up to the card's first test: pin wait, power, device manager.
Calls power_up(const RecoveryDevice &d) {
    return {"sleep(1)", "system(echo 2 > " + d.path("/sys/devices/platform/dw_mmc_sdcard.0/support_card") + ")",
            "sleep(1)", "system(mdev -s)"};
}

Calls card_misses(int n) {
    Calls c;
    for (int i = 0; i < n; ++i) c = c + Calls{"sleep(1)", "system(mdev -s)"};
    return c;
}

std::string card_mount(const RecoveryDevice &d) {
    return "mount(" + d.path("/dev/mmcblk1p1") + ", " + d.path("/mnt/mmc") + ", exfat, 0xc00, )";
}

// The flash step for a kernel of `size` bytes behind a two-entry directory,
// and the second pin wait.
Calls flash_and_finish(const RecoveryDevice &d, const std::string &package, size_t size) {
    const std::string ro = d.path("/sys/block/mmcblk0boot0/force_ro");
    // The kernel is fed from the read that judged it: the card is not
    // read again.
    (void)package;
    return {"write_command(pv -tpreb -s " + std::to_string(size) + " | dd of=" + d.dev("uimage") + " bs=1M)",
            "sync()",
            "system(echo 0 > " + ro + ")",
            "system(echo 1 > " + ro + ")",
            "system(echo 0 > " + ro + ")",
            "system(echo 1 > " + ro + ")",
            "system(dd if=/dev/zero of=" + d.dev("snapshot") + " bs=512k count=2)",
            "sync()",
            "sleep(1)"};
}

// What main shows after a failed sequence of the given result.
Calls failure_screen(const std::string &messages, const std::string &arg, int result) {
    return {
        "out(" + messages + "fw_start_recovery(" + arg + ") failed \nDisplay Type : " + std::to_string(-result) + "\n)",
        "display(0x4028740f)", "sleep(2)"};
}

TEST(RecoverySequence, SuccessRunsEachStepInOrderWithoutPicture) {
    RecoveryDevice d;
    Outcome run = recover_with(d, {"fw_recovery", "pkg.bin"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.calls,
              power_up(d) + Calls{card_mount(d)} + flash_and_finish(d, d.path("/mnt/mmc/pkg.bin"), d.kernel.size()));
    // Recorded in the boot block: the kernel's 3000 bytes are 6 blocks.
    std::string block = d.root.read("/dev/mmcblk0boot0");
    EXPECT_EQ(le32_at(block, 324), 6u);
    EXPECT_EQ(block[448], 1);
}

TEST(RecoverySequence, PathWithSlashIsUsedUnchanged) {
    RecoveryDevice d;
    d.root.write("/elsewhere/pkg.bin", d.root.read("/mnt/mmc/pkg.bin"));
    const std::string package = d.path("/elsewhere/pkg.bin");
    Outcome run = recover_with(d, {"fw_recovery", package});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.calls, power_up(d) + Calls{card_mount(d)} + flash_and_finish(d, package, d.kernel.size()));

    RecoveryDevice e;
    run = recover_with(e, {"fw_recovery", "sub/pkg.bin"});
    EXPECT_EQ(run.result, -4);
    EXPECT_EQ(run.calls, power_up(e) + Calls{card_mount(e)} +
                             failure_screen("There is NO F/W file.(sub/pkg.bin)\n", "sub/pkg.bin", -4));
}

TEST(RecoverySequence, CardFoundAtTheEleventhTestIsMounted) {
    RecoveryDevice d;
    ::unlink(d.path("/dev/mmcblk1p1").c_str());
    int mdev = 0;
    d.root.os.shell = [&](const std::string &cmd) {
        if (cmd == "mdev -s" && ++mdev == 11) write_file(d.path("/dev/mmcblk1p1"), "");
        return 0;
    };
    Outcome run = recover_with(d, {"fw_recovery", "pkg.bin"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.calls, power_up(d) + card_misses(10) + Calls{card_mount(d)} +
                             flash_and_finish(d, d.path("/mnt/mmc/pkg.bin"), d.kernel.size()));
}

TEST(RecoverySequence, PinSetOrUnreadableKeepsBothWaitsGoing) {
    RecoveryDevice d;
    set_pin(d.root, 0xFFFFFFFF);
    // The pin clears at the third reading; after the kernel is flashed it is
    // set again and clears at the second reading of the second wait.
    Outcome run = recover_with(d, {"fw_recovery", "pkg.bin"}, [&](TappedOs &os) {
        os.on_sleep = [&](int n) {
            if (n == 3 || n == 6) set_pin(d.root, 0xFFFFFFEF);
        };
        d.root.os.shell = [&](const std::string &cmd) {
            if (cmd.rfind("dd if=/dev/zero", 0) == 0) set_pin(d.root, 0x10);
            return 0;
        };
    });
    EXPECT_EQ(run.result, 0);
    Calls tail = flash_and_finish(d, d.path("/mnt/mmc/pkg.bin"), d.kernel.size());
    tail.push_back("sleep(1)");
    EXPECT_EQ(run.calls, (Calls{"sleep(1)", "sleep(1)"} + power_up(d) + Calls{card_mount(d)} + tail));

    // A check window that cannot be mapped reads as -1: the wait goes on and
    // the message repeats once a second until the window is there.
    RecoveryDevice e;
    ::unlink(e.path("/dev/mem").c_str());
    ASSERT_EQ(::mkfifo(e.path("/dev/mem").c_str(), 0600), 0);
    run = recover_with(e, {"fw_recovery", "pkg.bin"}, [&](TappedOs &os) {
        os.on_sleep = [&](int n) {
            if (n == 3) {
                ::unlink(e.path("/dev/mem").c_str());
                make_mem(e.root);
            }
        };
    });
    EXPECT_EQ(run.result, 0);
    const std::string unavailable = "out(Address 0x10401000 is not available.)";
    EXPECT_EQ(run.calls, (Calls{"sleep(1)", unavailable, "sleep(1)", unavailable} + power_up(e) + Calls{card_mount(e)} +
                          flash_and_finish(e, e.path("/mnt/mmc/pkg.bin"), e.kernel.size())));
}

struct FailureCase {
    const char *what;
    std::function<void(RecoveryDevice &)> setup;
    int result;
    // The steps from the card's first test on, before the failure screen.
    std::function<Calls(const RecoveryDevice &)> steps;
    // The sequence's own messages (before main's).
    std::function<std::string(const RecoveryDevice &)> messages;
};

std::string pkg(const RecoveryDevice &d) { return d.path("/mnt/mmc/pkg.bin"); }

const FailureCase kFailures[] = {
    {"card never shows up: 11 tests, 12 device manager runs",
     [](RecoveryDevice &d) { ::unlink(d.path("/dev/mmcblk1p1").c_str()); }, -2,
     [](const RecoveryDevice &) { return card_misses(11); },
     [](const RecoveryDevice &) { return std::string("card device detection fails.\n"); }},
    {"card does not mount as exFAT",
     [](RecoveryDevice &d) {
         d.root.os.mount_results.push_back({-1, EINVAL});
     },
     -2, [](const RecoveryDevice &d) { return Calls{card_mount(d)}; },
     [](const RecoveryDevice &) { return std::string("card mount fails.\n"); }},
    {"package missing", [](RecoveryDevice &d) { ::unlink(pkg(d).c_str()); }, -4,
     [](const RecoveryDevice &d) { return Calls{card_mount(d)}; },
     [](const RecoveryDevice &d) { return "There is NO F/W file.(" + pkg(d) + ")\n"; }},
    {"package shorter than its header", [](RecoveryDevice &d) { write_file(pkg(d), "FWPK short"); }, -3,
     [](const RecoveryDevice &d) { return Calls{card_mount(d)}; },
     [](const RecoveryDevice &d) { return "fw_get_info(" + pkg(d) + ") failed \n"; }},
    {"package shorter than its directory",
     [](RecoveryDevice &d) { write_file(pkg(d), make_package({"k"}, 1).substr(0, 64 + 20)); }, -3,
     [](const RecoveryDevice &d) { return Calls{card_mount(d)}; },
     [](const RecoveryDevice &d) { return "fw_get_info(" + pkg(d) + ") failed \n"; }},
    {"image count above 15", [](RecoveryDevice &d) { write_file(pkg(d), make_package({"k"}, 16)); }, -3,
     [](const RecoveryDevice &d) { return Calls{card_mount(d)}; },
     [](const RecoveryDevice &d) { return "fw_get_info(" + pkg(d) + ") failed \n"; }},
    {"image count 0: nothing to flash", [](RecoveryDevice &d) { write_file(pkg(d), make_package({}, 0)); }, -3,
     [](const RecoveryDevice &d) { return Calls{card_mount(d)}; },
     [](const RecoveryDevice &d) {
         return "fw_get_info(" + pkg(d) + "): the package holds 0 images, no kernel to flash \n";
     }},
    {"flash procedure fails: no uImage partition",
     [](RecoveryDevice &d) { d.root.write("/etc/parttab", "snapshot " + d.dev("snapshot") + " 0 s 0 None raw\n"); }, -5,
     [](const RecoveryDevice &d) { return Calls{card_mount(d)}; },
     [](const RecoveryDevice &d) {
         return "fw_flash_upgrader(): no uImage partition \nfw_flash_upgrader(" + pkg(d) + ") failed \n";
     }},
    // The host's /dev/full reads zeros and refuses every write (ENOSPC).
    {"flash procedure fails: the boot block is not written back",
     [](RecoveryDevice &d) {
         ::unlink(d.path("/dev/mmcblk0boot0").c_str());
         ASSERT_EQ(::symlink("/dev/full", d.path("/dev/mmcblk0boot0").c_str()), 0);
     },
     -5,
     [](const RecoveryDevice &d) {
         // The kernel, the block read and its write, then the wipe all the same.
         const Calls flashed = flash_and_finish(d, pkg(d), d.kernel.size());
         return Calls{card_mount(d)} + Calls(flashed.begin(), flashed.begin() + 6) +
                Calls{"out(fw_flash_upgrader(): boot image information of " + d.path("/dev/mmcblk0boot0") +
                          " not written (result -1) \n)",
                      flashed[6]};
     },
     [](const RecoveryDevice &d) { return "fw_flash_upgrader(" + pkg(d) + ") failed \n"; }},
};

TEST(RecoverySequence, EachFailureShowsItsPictureAndPauses) {
    for (const FailureCase &c : kFailures) {
        SCOPED_TRACE(c.what);
        RecoveryDevice d;
        c.setup(d);
        Outcome run = recover_with(d, {"fw_recovery", "pkg.bin"});
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.calls, power_up(d) + c.steps(d) + failure_screen(c.messages(d), "pkg.bin", c.result));
        // The class's picture is in the picture memory; the boot block was
        // not touched (where it is a file).
        const std::string picture = d.root.read(gui_file[-c.result]);
        EXPECT_EQ(peek(d.root, kPictureMem, picture.size()), picture);
        struct stat st;
        if (::lstat(d.path("/dev/mmcblk0boot0").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), std::string(512, '\0'));
        }
    }
}

// On NAND the loader reads as much of the kernel as the table in page 63
// of mtd0 says, and the recovery does not rewrite that table: a longer
// kernel is refused as damaged firmware before anything is written. A
// table that cannot be read leaves the recovery as it was without it.
TEST(RecoverySequence, NandKernelLongerThanTheLoaderTableReadsIsRefused) {
    struct Case {
        const char *what;
        uint32_t room;  // the table's kernel_image_size; the kernel is 3000 bytes
        bool table_read;
        int result;
        const char *message;  // "" for none
    };
    const Case cases[] = {
        {"kernel exactly as long as the table reads", 3000, true, 0, ""},
        {"one byte longer", 2999, true, -3,
         "fw_get_info(@/mnt/mmc/pkg.bin): image 0 (kernel) of 3000 bytes is longer than the 2999 bytes the loader "
         "table of @/dev/mtd0 loads \n"},
        {"table unreadable: flashed as before", 0, false, 0,
         "fw_start_recovery(): loader table of @/dev/mtd0 unreadable, kernel length not checked against it \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecoveryDevice d;
        auto at = [&d](std::string text) {
            for (size_t i = text.find('@'); i != std::string::npos; i = text.find('@', i + d.root.dir().size()))
                text.replace(i, 1, d.root.dir());
            return text;
        };
        // A NAND device: the kernel and the snapshot on MTD partitions, no
        // eMMC boot partition.
        d.root.write("/etc/parttab", "uImage " + d.dev("mtd2") + " 0 uImage 0 None mtd\nsnapshot " + d.dev("mtd5") +
                                         " 0 snapshot 0 None mtd\n");
        ::unlink(d.path("/dev/mmcblk0boot0").c_str());
        std::string page(2048, '\xFF');
        page.replace(36, 4, le32(c.room));
        d.root.write("/tmp/bld_img_tbl", page);  // what nanddump would leave
        if (!c.table_read) d.root.os.fail_commands("nanddump");
        Outcome run = recover_with(d, {"fw_recovery", "pkg.bin"});
        EXPECT_EQ(run.result, c.result);
        const std::string dump =
            "system(nanddump -o -f " + d.path("/tmp/bld_img_tbl") + " -P 63 " + d.dev("mtd0") + ")";
        Calls expected = power_up(d) + Calls{card_mount(d), dump};
        const std::string refused = c.result < 0 ? "fw_start_recovery(pkg.bin) failed \nDisplay Type : 3\n" : "";
        if (*c.message) expected.push_back("out(" + at(c.message) + refused + ")");
        ASSERT_GE(run.calls.size(), expected.size());
        EXPECT_EQ(Calls(run.calls.begin(), run.calls.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
        bool flashed = false;
        for (const std::string &call : run.calls) flashed = flashed || call.find("nandwrite") != std::string::npos;
        EXPECT_EQ(flashed, c.result == 0);
    }
}

// nandwrite steps over a bad block: the kernel's partition holds its good
// blocks only, and a kernel longer than they are is refused before the
// partition is erased.
TEST(RecoverySequence, NandKernelIsHeldToTheGoodBlocksOfItsPartition) {
    constexpr size_t kBlock = 128 * 1024;
    struct Case {
        const char *what;
        size_t kernel;  // bytes, with the header
        int result;
    };
    const Case cases[] = {
        {"exactly the three good blocks", 3 * kBlock, 0},
        {"one byte more", 3 * kBlock + 1, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecoveryDevice d;
        d.root.write("/etc/parttab", "uImage " + d.dev("mtd2") + " 0 uImage 0 None mtd\nsnapshot " + d.dev("mtd5") +
                                         " 0 snapshot 0 None mtd\n");
        ::unlink(d.path("/dev/mmcblk0boot0").c_str());
        // Four blocks of 2048-byte pages, one of them bad.
        d.root.write("/dev/mtd2", std::string(4 * kBlock, '\xFF'));
        d.root.write("/sys/class/mtd/mtd2/erasesize", "131072\n");
        d.root.write("/sys/class/mtd/mtd2/writesize", "2048\n");
        d.root.write("/sys/class/mtd/mtd2/bad_blocks", "1\n");
        std::string page(2048, '\xFF');
        page.replace(36, 4, le32(8 * kBlock));  // the loader table reads far enough
        d.root.write("/tmp/bld_img_tbl", page);
        const std::string kernel = uimage(noise(c.kernel - 64, 5));
        write_file(pkg(d), make_package({kernel, noise(100, 2)}, 2));
        Outcome run = recover_with(d, {"fw_recovery", "pkg.bin"});
        EXPECT_EQ(run.result, c.result);
        std::string all;
        for (const std::string &call : run.calls) all += call + "\n";
        EXPECT_EQ(all.find("flash_erase " + d.dev("mtd2")) != std::string::npos, c.result == 0) << all;
        if (c.result < 0) {
            EXPECT_NE(all.find("image 0 kernel of 393217 bytes does not fit the 393216 bytes the device loads"),
                      std::string::npos)
                << all;
        }
    }
}

// The recovery flashes only a kernel the boot loader starts: a uImage with
// its header magic and CRC, its data inside the entry and the partition,
// and the data's CRC. Anything else is refused as damaged firmware before
// the kernel partition is touched.
TEST(RecoverySequence, KernelTheBootLoaderWouldNotStartIsRefusedBeforeAnythingIsWritten) {
    const std::string sound = uimage(noise(3000 - 64, 1));
    auto changed = [&](size_t at) {
        std::string k = sound;
        k[at] = char(k[at] ^ 0x01);
        return k;
    };
    struct Case {
        const char *what;
        std::string kernel;
        const char *message;  // after "fw_get_info(PKG): image 0 "; "" when flashed
    };
    const Case cases[] = {
        {"sound", sound, ""},
        {"exactly the partition", uimage(noise(kPartitionBytes - 64, 3)), ""},
        {"one byte longer than the partition", uimage(noise(kPartitionBytes - 63, 3)),
         "kernel of 65537 bytes does not fit the 65536 bytes the device loads"},
        {"not an image", noise(3000, 1), "is not a kernel image: header magic "},
        {"header CRC wrong", changed(40), "kernel header CRC is "},
        {"data CRC wrong", changed(1000), "kernel data CRC is "},
        {"shorter than its header says", sound.substr(0, 2000),
         "kernel is cut short: its header records 2936 data bytes (3000 with the header), the image holds 2000"},
        {"shorter than the header", sound.substr(0, 63), "is not a kernel image: 63 bytes, shorter than the 64-byte"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecoveryDevice d;
        write_file(pkg(d), make_package({c.kernel, noise(100, 2)}, 2));
        Outcome run = recover_with(d, {"fw_recovery", "pkg.bin"});
        const bool refused = *c.message != 0;
        EXPECT_EQ(run.result, refused ? -3 : 0);
        std::string all;
        for (const std::string &call : run.calls) all += call + "\n";
        if (refused) {
            EXPECT_NE(all.find("out(fw_get_info(" + pkg(d) + "): image 0 " + c.message), std::string::npos) << all;
            EXPECT_TRUE(d.root.read("/dev/uimage") == std::string(kPartitionBytes, '\0')) << "kernel partition touched";
            EXPECT_TRUE(d.root.read("/dev/mmcblk0boot0") == std::string(512, '\0')) << "boot block touched";
        } else {
            // The recording Os runs no command: the kernel's write is asked for.
            EXPECT_NE(all.find("pv -tpreb -s " + std::to_string(c.kernel.size()) + " | dd of=" + d.dev("uimage")),
                      std::string::npos)
                << all;
        }
    }
}

// Runs a line under bash with pipefail and the device's dialect (the real
// pv, gzip, lzop): what it printed, its wait status in status.
std::string run_for_real(const std::string &line, int &status) {
    FILE *out = ::popen(("bash -o pipefail -c " + fw::shell_quote(line.c_str())).c_str(), "r");
    std::string text;
    char piece[65536];
    size_t n;
    while (out && (n = std::fread(piece, 1, sizeof piece, out)) > 0) text.append(piece, n);
    status = out ? ::pclose(out) : -1;
    return text;
}

// Where "uImage" stores the kernel compressed, the boot loader reads what
// the decompressor wrote: the recovery judges that, in one decompression
// pass, and refuses as damaged firmware before the partition is touched.
TEST(RecoverySequence, CompressedKernelIsJudgedAsDecompressed) {
    for (const char *tool : {"pv", "gzip", "lzop", "bash"})
        if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    DeviceDialect dialect;
    const std::string scratch = make_temp_dir("compressed-kernel");
    auto pack = [&](const char *tool, const std::string &data) {
        write_file(scratch + "/in", data);
        int status = 0;
        return run_for_real(std::string(tool) + " -c < '" + scratch + "/in'", status);
    };
    const std::string sound = uimage(noise(20000, 4));
    std::string bad_data = sound;
    bad_data[9000] = char(bad_data[9000] ^ 1);
    const std::string gz_sound = pack("gzip -n", sound);
    struct Case {
        const char *what;
        const char *compress;  // the partition's compression word
        std::string stored;    // the kernel as the package holds it
        const char *message;   // after "fw_get_info(PKG): image 0 "; "" when flashed
        uint32_t blocks = 0;   // flashed: the kernel's count in the boot block, as decompressed
    };
    const Case cases[] = {
        {"sound gzip kernel", "GZIP", gz_sound, ""},
        // 60064 bytes that gzip stores in a few dozen: the boot loader
        // loads 118 blocks, not the one the stored length would say.
        {"compressible gzip kernel", "GZIP", pack("gzip -n", uimage(std::string(60000, 'k'))), "", 118},
        {"sound lzo kernel", "LZO", pack("lzop", sound), ""},
        {"exactly the partition once decompressed", "GZIP", pack("gzip -n", uimage(noise(kPartitionBytes - 64, 6))),
         ""},
        {"one byte over the partition once decompressed", "GZIP",
         pack("gzip -n", uimage(noise(kPartitionBytes - 63, 6))),
         "(kernel) decompresses (gzip) to more than the 65536 bytes of "},
        {"data CRC wrong", "GZIP", pack("gzip -n", bad_data), "kernel data CRC is "},
        {"not a kernel image", "LZO", pack("lzop", noise(5000, 2)), "is not a kernel image: header magic "},
        {"a cut stream", "GZIP", gz_sound.substr(0, gz_sound.size() / 2),
         "(kernel) is not a sound gzip stream: gzip -d fails after "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecoveryDevice d;
        d.root.write("/etc/parttab", "uImage " + d.dev("uimage") + " 0 uImage 0 " + c.compress + " raw\n" +
                                         "snapshot " + d.dev("snapshot") + " 0 snapshot 0 None raw\n");
        write_file(pkg(d), make_package({c.stored, noise(100, 2)}, 2));
        // Only the decompressing read runs; every other line is recorded.
        int status = 0;
        d.root.os.output = [&](const std::string &line) { return run_for_real(line, status); };
        d.root.os.shell = [&](const std::string &line) {
            return line.find(" -d -c") != std::string::npos && line.find("dd of=") == std::string::npos ? status : 0;
        };
        Outcome run = recover_with(d, {"fw_recovery", "pkg.bin"});
        const bool refused = *c.message != 0;
        EXPECT_EQ(run.result, refused ? -3 : 0);
        std::string all;
        for (const std::string &call : run.calls) all += call + "\n";
        // One decompression before the write, whatever the verdict, of the
        // bytes the write will take: those kept from the checked read.
        EXPECT_NE(all.find("read_command(pv -tpreb '" + d.root.path("/tmp/fw_kernel.")), std::string::npos) << all;
        EXPECT_NE(all.find("' --offset 0 --length " + std::to_string(c.stored.size()) + " | "), std::string::npos)
            << all;
        EXPECT_EQ(all.find("read_command(pv -tpreb '" + pkg(d)), std::string::npos) << "the card read again\n" << all;
        if (c.blocks != 0) {
            const std::string block = d.root.read("/dev/mmcblk0boot0");
            ASSERT_GE(block.size(), 328u);
            uint32_t count = 0;
            for (int i = 3; i >= 0; --i) count = count << 8 | uint8_t(block[324 + i]);
            EXPECT_EQ(count, c.blocks);
        }
        const bool written = all.find("dd of=" + d.dev("uimage")) != std::string::npos;
        EXPECT_EQ(written, !refused) << all;
        if (refused) {
            EXPECT_NE(all.find("out(fw_get_info(" + pkg(d) + "): image 0 " + c.message), std::string::npos) << all;
            EXPECT_TRUE(d.root.read("/dev/mmcblk0boot0") == std::string(512, '\0')) << "boot block touched";
        }
    }
    remove_tree(scratch);
}

TEST(RecoverySequence, ArgumentChecks) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string long_arg(1025, 'a');
    const Case refused[] = {
        {{"fw_recovery"}, "argc(1) is invalid or argument is NULL! \n"},
        {{"fw_recovery", "a", "b"}, "argc(3) is invalid or argument is NULL! \n"},
        {{"fw_recovery", ""}, "argv[1] strlen is 0 \n"},
        {{"fw_recovery", long_arg}, "argv[1] strlen is too long (len=1025)\n"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.message);
        RecoveryDevice d;
        Outcome run = recover_with(d, c.args);
        EXPECT_EQ(run.result, fw::kArgumentRefused);
        // Refused at once: no pin wait, no picture, no pause.
        EXPECT_EQ(run.calls, Calls{"out(" + c.message + ")"});
    }

    // 1024 characters are accepted and the sequence runs.
    RecoveryDevice d;
    const std::string arg1024 = "d/" + std::string(1022, 'x');
    Outcome run = recover_with(d, {"fw_recovery", arg1024});
    EXPECT_EQ(run.result, -4);
    EXPECT_EQ(run.calls, power_up(d) + Calls{card_mount(d)} +
                             failure_screen("There is NO F/W file.(" + arg1024 + ")\n", arg1024, -4));
}

TEST(RecoverySequence, BareNameThatCannotFitThePathBufferIsRefusedAtOnce) {
    // "/mnt/mmc/" and the name need 1024 bytes with the NUL at 1015 characters.
    for (size_t len : {1015u, 1024u}) {
        RecoveryDevice d;
        const std::string name(len, 'n');
        Outcome run = recover_with(d, {"fw_recovery", name});
        EXPECT_EQ(run.result, -4);
        EXPECT_EQ(run.calls, failure_screen("There is NO F/W file.(" + name + ")\n", name, -4));
    }
    // One character less still fits and is looked for on the card.
    RecoveryDevice d;
    const std::string name(1014, 'n');
    Outcome run = recover_with(d, {"fw_recovery", name});
    EXPECT_EQ(run.result, -4);
    EXPECT_EQ(run.calls, power_up(d) + Calls{card_mount(d)} +
                             failure_screen("There is NO F/W file.(" + d.path("/mnt/mmc/") + name + ")\n", name, -4));
}

// What --help and --version print, one row each; the first words tell them
// apart from every message of the sequence.
struct InfoOption {
    const char *option;
    const char *begins;
};
const InfoOption kInfoOptions[] = {
    {"--help", "usage: fw_recovery PACKAGE\n"},
    {"--version", "fw_recovery (fwupgrade) " FWUPGRADE_VERSION_STRING "\n"},
};

TEST(RecoverySequence, HelpAndVersionPrintAndTouchNothing) {
    for (const InfoOption &row : kInfoOptions) {
        SCOPED_TRACE(row.option);
        // Also with more words behind: still no package name.
        for (std::vector<std::string> args : {std::vector<std::string>{"fw_recovery", row.option},
                                              std::vector<std::string>{"fw_recovery", row.option, "pkg.bin"}}) {
            RecoveryDevice d;
            const std::string boot0 = d.root.read("/dev/mmcblk0boot0");
            Outcome run = recover_with(d, args);
            EXPECT_EQ(run.result, fw::kInfoShown);
            // Output only: no sleep, shell line, mount, sync or display request.
            ASSERT_EQ(run.calls.size(), 1u) << testing::PrintToString(run.calls);
            EXPECT_EQ(run.calls[0].rfind(std::string("out(") + row.begins, 0), 0u) << run.calls[0];
            EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), boot0);
        }
    }
    // A name that only starts like an option is a package name as before.
    RecoveryDevice d;
    Outcome run = recover_with(d, {"fw_recovery", "--helpful.bin"});
    EXPECT_EQ(run.result, -4);
}

TEST(RecoverySequence, NoPathGivesMinusOneWithoutTouchingTheDevice) {
    RecoveryDevice d;
    TappedOs os(d.root.os);
    EXPECT_EQ(fw_start_recovery(nullptr), -1);
    EXPECT_EQ(os.finish(), Calls{"out(filepath is NULL! \n)"});
}

// An Os for a child process: prints each call on standard output, where the
// program's messages go too, and ends the process at the reboot as the
// device would.
class RebootingOs : public RecordingOs {
public:
    int system(const char *command) override {
        std::printf("[system %s]\n", command);
        if (std::string(command) == "reboot -f") {
            std::fflush(stdout);
            ::_exit(0);
        }
        return 0;
    }
    void sleep(unsigned seconds) override {
        std::printf("[sleep %u]\n", seconds);
        // A sequence that never gets to the reboot must not hang the test.
        if (++sleeps_ > 1000) ::_exit(3);
    }
    int display_request(int, unsigned long, void *) override { return std::printf("[display]\n"), 0; }
    void sync() override { std::printf("[sync]\n"); }

private:
    int sleeps_ = 0;
};

// Runs recovery_main in a child; returns what it printed, or "" when it did
// not end through the reboot.
std::string run_main(std::vector<std::string> args) {
    const std::string dir = make_temp_dir("main");
    const std::string out = dir + "/out";
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        static RebootingOs os;
        fw::set_os(&os);
        fw::recovery_main(static_cast<int>(args.size()), argv.data());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string text = read_file(out);
    remove_tree(dir);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

TEST(RecoveryMain, EveryRunEndsInTheForcedReboot) {
    RecoveryDevice d;
    EXPECT_EQ(run_main({"fw_recovery"}), "argc(1) is invalid or argument is NULL! \n[system reboot -f]\n");

    std::string text = run_main({"fw_recovery", "pkg.bin"});
    const std::string success_end = "[sync]\n[sleep 1]\n[system reboot -f]\n";
    ASSERT_GE(text.size(), success_end.size());
    EXPECT_EQ(text.substr(text.size() - success_end.size()), success_end);
    EXPECT_EQ(text.find("Display Type"), std::string::npos);

    ::unlink(d.path("/mnt/mmc/pkg.bin").c_str());
    text = run_main({"fw_recovery", "pkg.bin"});
    const std::string failure_end = "There is NO F/W file.(" + d.path("/mnt/mmc/pkg.bin") +
                                    ")\nfw_start_recovery(pkg.bin) failed \nDisplay Type : 4\n[display]\n"
                                    "[sleep 2]\n[system reboot -f]\n";
    ASSERT_GE(text.size(), failure_end.size());
    EXPECT_EQ(text.substr(text.size() - failure_end.size()), failure_end);
}

TEST(RecoveryMain, HelpAndVersionExitWithoutTheReboot) {
    RecoveryDevice d;
    for (const InfoOption &row : kInfoOptions) {
        SCOPED_TRACE(row.option);
        // Exit status 0 and nothing but the text: no "[system ...]", no "[sleep ...]".
        const std::string text = run_main({"fw_recovery", row.option});
        EXPECT_EQ(text.rfind(row.begins, 0), 0u) << text;
        EXPECT_EQ(text.find("[sleep"), std::string::npos) << text;
        EXPECT_EQ(text.find("[system"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace fwtest
