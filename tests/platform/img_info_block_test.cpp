// SPDX-License-Identifier: MIT
// The eMMC boot image information block: whole-sector reads and writes,
// and the flash pre- and post-procedures that load and rebuild it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "fwupgrade.h"
#include "platform/emmc/img_info_block.h"
#include "support/device_root.h"

namespace {

using fwtest::DeviceRoot;
using fwtest::le32_at;
using fwtest::noise;
using Commands = std::vector<std::string>;

// Fixture with a fresh device tree per test. boot0 mirrors what was last put on the fake device,
// so tests compare the sector against it byte for byte instead of against fixed dumps.
struct BootDevice : ::testing::Test {
    DeviceRoot root;
    // Eight sectors of noise: bytes past the first 512 are there to show whether a write reaches
    // beyond sector 0 or cuts the file.
    std::string boot0 = noise(4096, 5);  // sector 0 and what follows it

    void SetUp() override {
        root.write("/dev/mmcblk0boot0", boot0);
        // The module's copy of the block and user_upgrade are globals that outlive a test. Without
        // this reset, fields that the post-procedure keeps would carry over from whichever test
        // ran before.
        std::memset(&fw::img_info_data, 0, sizeof fw::img_info_data);
        user_upgrade = 0;
    }
    // The exact shell command expected for switching boot0: ro(0) makes it writable, ro(1)
    // read-only again. The path lies inside the test's own root, so the strings must be built at
    // run time.
    std::string ro(int n) const {
        return "echo " + std::to_string(n) + " > " + root.path("/sys/block/mmcblk0boot0/force_ro");
    }
    std::string sector() const { return root.read("/dev/mmcblk0boot0").substr(0, 512); }
    // The length is given explicitly because the block holds NUL bytes, which would end a plain C
    // string early.
    std::string module_copy() const { return std::string(reinterpret_cast<const char *>(&fw::img_info_data), 512); }
    // Changes the mirror and the device together, so later comparisons with boot0 still describe
    // what is on the device.
    void set_boot0_byte(size_t at, char value) {
        boot0[at] = value;
        root.write("/dev/mmcblk0boot0", boot0);
    }
};

TEST_F(BootDevice, SectorReadAndWriteWithBoot0WritableOnlyMeanwhile) {
    img_info_block block;
    EXPECT_EQ(read_img_info(&block), 512);
    EXPECT_TRUE(std::memcmp(&block, boot0.data(), 512) == 0);
    EXPECT_EQ(root.os.commands(), (Commands{ro(0), ro(1)}));

    const std::string fresh = noise(512, 8);
    std::memcpy(&block, fresh.data(), 512);
    EXPECT_EQ(write_img_info(&block), 512);
    // The command list accumulates over the test: the first pair belongs to the read above, the
    // second to the write.
    EXPECT_EQ(root.os.commands(), (Commands{ro(0), ro(1), ro(0), ro(1)}));
    // Only sector 0 changes; the partition keeps its length.
    EXPECT_TRUE(root.read("/dev/mmcblk0boot0") == fresh + boot0.substr(512));
    // The switches go straight to the shell: neither echoed nor logged.
    EXPECT_EQ(root.read("/upgrade.txt").find("force_ro"), std::string::npos);
}

TEST_F(BootDevice, SectorAccessWithoutDevice) {
    ::unlink(root.path("/dev/mmcblk0boot0").c_str());
    img_info_block block;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_img_info(&block), -1);
    EXPECT_EQ(write_img_info(&block), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "> open failed (No such file or directory) \n> open failed (No such file or directory) \n");
    // A failed open must not skip the closing switch. Both calls still end with ro(1), so boot0 is
    // not left writable.
    EXPECT_EQ(root.os.commands(), (Commands{ro(0), ro(1), ro(0), ro(1)}));
    EXPECT_NE(root.read("/upgrade.txt").find(" : > open failed (No such file or directory) \n"), std::string::npos);
    // The write must not create a plain file where the device node is missing.
    EXPECT_FALSE(root.exists("/dev/mmcblk0boot0"));

    // A device shorter than a sector reads short; the count says so.
    root.write("/dev/mmcblk0boot0", std::string(100, 'x'));
    EXPECT_EQ(read_img_info(&block), 100);
}

TEST_F(BootDevice, PreProcedureLoadsTheBlockAndPublishesTheUpgradeMode) {
    // 0xFF must arrive as 255, not -1, so the byte has to be read as unsigned. The final 0 shows
    // that the mode is overwritten on each run and does not stick at the 255 before it.
    for (auto [byte, expected] : {std::pair<char, int>{1, 1}, {char(0xFF), 255}, {0, 0}}) {
        SCOPED_TRACE(expected);
        // Offset 448 is the block's upgrade_mode byte.
        set_boot0_byte(448, byte);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_emmc_flash_preproc(), 512);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(user_upgrade, expected);
        EXPECT_TRUE(module_copy() == boot0.substr(0, 512));
        EXPECT_NE(err.find("----------------------------------------------------------------\n"
                           " Read image information\n"),
                  std::string::npos);
    }
    EXPECT_TRUE(root.exists("/etc/mtab"));
    const std::string log = root.read("/upgrade.txt");
    EXPECT_NE(log.find(" : ================================================================\n"), std::string::npos);
    EXPECT_NE(log.find(" :   Pre Process\n"), std::string::npos);
    // This test puts no /etc/micom.hex in place; the next one does and sees the image copied
    // instead.
    EXPECT_NE(log.find(" : MICOM image will be NOT upgraded.\n"), std::string::npos);
    EXPECT_EQ(log.find("Read image information"), std::string::npos) << "stderr only";
}

TEST_F(BootDevice, PreProcedureUnlocksBothBootPartitionsAndStagesTheMicomImage) {
    root.write("/etc/micom.hex", ":00000001FF\n");
    EXPECT_EQ(fw_emmc_flash_preproc(), 512);
    const std::string boot1 = "echo 0 > " + root.path("/sys/block/mmcblk0boot1/force_ro");
    const std::string cp = "cp " + root.path("/etc/micom.hex") + " " + root.path("/tmp/micom.hex");
    // Comparing the whole call list fixes the order and also shows what is absent: no command sets
    // either partition back to read-only, unlike the pair that read_img_info issues.
    EXPECT_EQ(root.os.calls,
              (Commands{"system(" + ro(0) + ")", "system(" + boot1 + ")", "sync()", "system(" + cp + ")"}));
    const std::string log = root.read("/upgrade.txt");
    const size_t said = log.find("Copied MICOM image to /tmp from ramfs.\n");
    ASSERT_NE(said, std::string::npos);
    EXPECT_GT(log.find("$ " + cp), said);
}

TEST_F(BootDevice, PreProcedureWithoutDeviceKeepsTheModuleState) {
    ::unlink(root.path("/dev/mmcblk0boot0").c_str());
    // A pattern and a mode that differ from the zeros of SetUp, so that clearing or partly filling
    // the state on failure would show up.
    std::memset(&fw::img_info_data, 0x5A, sizeof fw::img_info_data);
    user_upgrade = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_emmc_flash_preproc(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("> open failed (No such file or directory) \n"),
              std::string::npos);
    EXPECT_EQ(user_upgrade, 7);
    EXPECT_TRUE(module_copy() == std::string(512, '\x5A'));
}

// Writes "/etc/imagetab" with rom.bin at index 1 and a partition table
// with a partition that receives it, and returns a directory whose entry 1
// has the given size.
std::vector<fw_image_entry> rom_directory(const DeviceRoot &root, uint32_t rom_size) {
    root.write("/etc/imagetab", "uImage\nrom.bin\n");
    root.write("/etc/parttab", "rom " + root.path("/dev/rom") + " 0 rom.bin 0 None raw\n");
    std::vector<fw_image_entry> dir(FW_MAX_IMAGES);
    dir[0].size = 999999;
    dir[1].size = rom_size;
    return dir;
}

TEST_F(BootDevice, PostProcedureRebuildsTheBlockKeepingWhatItDoesNotOwn) {
    std::vector<fw_image_entry> dir = rom_directory(root, 513);
    // Has to run first: the post-procedure rebuilds on top of the module copy, and the bytes it is
    // expected to keep come from this read.
    ASSERT_EQ(fw_emmc_flash_preproc(), 512);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_emmc_flash_postproc(dir.data()), 512);
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string b = sector();
    const std::string read = boot0.substr(0, 512);
    // The word 0xEA000007, least significant byte first. Spelling out the bytes pins the order on
    // the device without relying on le32_at.
    EXPECT_EQ(b.substr(0, 4), std::string("\x07\x00\x00\xEA", 4));
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(le32_at(b, 4 * i), pre_vector_data[i]) << "word " << i;
    // The expected lengths take in the terminating NUL, so each string is checked to the end of
    // its field: 256 to 263, 264 to 275, 276 to 283.
    EXPECT_EQ(b.substr(256, 8), std::string("KOLVA3_\0", 8));
    EXPECT_EQ(b.substr(264, 12), std::string("K3_TQA_ES__\0", 12));
    EXPECT_EQ(b.substr(276, 8), std::string("REV0000\0", 8));
    // Matches the number of entries that follow.
    EXPECT_EQ(le32_at(b, 284), 4u);
    struct Entry {
        uint32_t start, count, addr;
        const char *name;
    };
    // Only the last count follows the package here: 513 bytes need 2 blocks. The uImage count
    // stays 6836 although its directory entry says 999999 bytes, which would be 1954 blocks.
    const Entry entries[4] = {{0, 125, 0x02000200, "bootloader.bin"},
                              {163841, 6836, 0x86007FC0, "uImage"},
                              {0, 293, 0x18000000, "devicem4.bin"},
                              {184321, 2, 0x80000000, "rom.bin"}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(entries[i].name);
        // Each entry takes 32 bytes: three words, then a 20-byte name at offset 12. They start at
        // 288, 320, 352 and 384 and end at 416. The rom.bin count is therefore at 384 + 4 = 388,
        // the offset other tests use.
        const size_t at = 288 + 32 * i;
        EXPECT_EQ(le32_at(b, at), entries[i].start);
        EXPECT_EQ(le32_at(b, at + 4), entries[i].count);
        EXPECT_EQ(le32_at(b, at + 8), entries[i].addr);
        const size_t len = std::strlen(entries[i].name) + 1;
        EXPECT_EQ(b.substr(at + 12, len), std::string(entries[i].name, len));
        // Behind the name's NUL the field keeps what was read.
        EXPECT_EQ(b.substr(at + 12 + len, 20 - len), read.substr(at + 12 + len, 20 - len));
    }
    // Around the mode byte at 448 the sector keeps what was read: 416 to 447 before it and 449 to
    // 511 after it.
    EXPECT_EQ(b.substr(416, 32), read.substr(416, 32));
    EXPECT_EQ(b[448], 2);
    EXPECT_EQ(b.substr(449), read.substr(449));
    EXPECT_TRUE(module_copy() == b);

    // The address is padded with a blank to eight digits, hence the gap in "0x 2000200".
    EXPECT_NE(err.find("\n[bootloader.bin]\nStart  block : 0\nBlock count : 125\nMem. Address : 0x 2000200\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\n[rom.bin]\nStart  block : 184321\nBlock count : 2\nMem. Address : 0x80000000\n"),
              std::string::npos)
        << err;
    EXPECT_NE(root.read("/upgrade.txt").find(" :   Post Process\n"), std::string::npos);
}

TEST_F(BootDevice, RomBlockCountFromThePackage) {
    struct Case {
        uint32_t size, blocks;
    };
    // The edges of rounding up: one byte takes a whole block, 512 bytes fill exactly one, and one
    // byte more needs a second.
    for (Case c : {Case{1, 1}, Case{512, 1}, Case{513, 2}}) {
        std::vector<fw_image_entry> dir = rom_directory(root, c.size);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_emmc_flash_postproc(dir.data()), 512);
        // Ends the capture even though the text is not used: googletest allows one stderr capture
        // at a time, and the next round starts another.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(le32_at(sector(), 388), c.blocks) << c.size;
    }
}

// A whole upgrade gives the post-procedure the kernel it wrote: entry 1
// then records the kernel's own blocks, once; the next post-procedure,
// told nothing, writes the fixed 6836 again.
TEST_F(BootDevice, PostProcedureRecordsTheKernelAWholeUpgradeGivesItOnce) {
    std::vector<fw_image_entry> dir = rom_directory(root, 513);
    struct Case {
        uint32_t kernel;  // given before the post-procedure; 0: nothing given
        uint32_t blocks;
        const char *printed;
    };
    const Case cases[] = {
        {4194649, 8193, "\n[uImage]\nStart  block : 163841\nBlock count : 8193\n"},  // longer than 6836 blocks
        {3000, 6, "\n[uImage]\nStart  block : 163841\nBlock count : 6\n"},
        {0, 6836, "\n[uImage]\nStart  block : 163841\nBlock count : 6836\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kernel);
        if (c.kernel != 0) fw::record_kernel_in_postproc(c.kernel);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_emmc_flash_postproc(dir.data()), 512);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(le32_at(sector(), 324), c.blocks);
        EXPECT_NE(err.find(c.printed), std::string::npos) << err;
    }
}

// The loader reads entry 3's blocks from where rom.bin's partition lies:
// a rom.bin that no partition received leaves the count as it was read.
TEST_F(BootDevice, RomThatNoPartitionReceivesKeepsTheCountAsRead) {
    struct Case {
        const char *what;
        const char *parttab;  // nullptr: no table
    };
    const Case cases[] = {
        {"no partition takes rom.bin", "other /dev/x 0 other.bin 0 None raw\n"},
        {"no partition table", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string on_device = boot0;
        for (size_t i = 0; i < 4; ++i) on_device[388 + i] = static_cast<char>(4321 >> (8 * i));
        root.write("/dev/mmcblk0boot0", on_device);
        std::vector<fw_image_entry> dir = rom_directory(root, 513);
        if (c.parttab)
            root.write("/etc/parttab", c.parttab);
        else
            ::unlink(root.path("/etc/parttab").c_str());
        testing::internal::CaptureStderr();
        ASSERT_EQ(fw_emmc_flash_preproc(), 512);
        EXPECT_EQ(fw_emmc_flash_postproc(dir.data()), 512);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(le32_at(sector(), 388), 4321u);
        EXPECT_NE(err.find("rom.bin: no partition of /etc/parttab receives image 1, block count 4321 kept\n"),
                  std::string::npos)
            << err;
    }
}

TEST_F(BootDevice, RomLookupThatFailsStoresTheDefault) {
    std::vector<fw_image_entry> dir(FW_MAX_IMAGES);
    // If a failed lookup fell back to entry 0, the count would be 1 and not the default.
    dir[0].size = 1;
    struct Case {
        const char *what;
        const char *imagetab;  // nullptr: no table
        fw_image_entry *images;
        const char *message;
    };
    const Case cases[] = {
        {"no image table", nullptr, dir.data(), "fw_get_image_num() error! (ret : -1)"},
        {"rom.bin not listed", "uImage\nplatform\n", dir.data(),
         "rom.bin: image index -1 is not in the package directory"},
        {"no directory", "rom.bin\n", nullptr, "rom.bin: image index 0 is not in the package directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The table stays in the root between rounds, so the case without one has to remove it.
        if (c.imagetab)
            root.write("/etc/imagetab", c.imagetab);
        else
            ::unlink(root.path("/etc/imagetab").c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_emmc_flash_postproc(c.images), 512);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
        EXPECT_EQ(le32_at(sector(), 388), 58594u);
    }
}

// imagetab may name a slot past the package's images, which the directory
// holds as zeros: no size to take, so the count the block holds stays
// (the default when no block was read).
TEST_F(BootDevice, RomSlotThePackageLacksKeepsTheCountAsRead) {
    struct Case {
        const char *what;
        bool preproc;
        uint32_t read_count;  // entry 3's block_count on boot0
        uint32_t stored;
    };
    // The last two cases both end at the default: a count of 0 is treated as no count, and 4321 on
    // the device does not matter while nobody has read it.
    const Case cases[] = {
        {"block read", true, 4321, 4321},
        {"block read, holding 0", true, 0, 58594},
        {"no block read", false, 4321, 58594},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise the count stored in the previous round would still be in the module copy and
        // be kept in this one.
        std::memset(&fw::img_info_data, 0, sizeof fw::img_info_data);
        std::string on_device = boot0;
        // Stores the count least significant byte first: 4321 is 0x10E1, so bytes 388 to 391
        // become E1 10 00 00.
        for (size_t i = 0; i < 4; ++i) on_device[388 + i] = static_cast<char>(c.read_count >> (8 * i));
        root.write("/dev/mmcblk0boot0", on_device);
        std::vector<fw_image_entry> dir = rom_directory(root, 0);  // slot 1 as a lacking slot reads
        testing::internal::CaptureStderr();
        if (c.preproc) {
            ASSERT_EQ(fw_emmc_flash_preproc(), 512);
        }
        EXPECT_EQ(fw_emmc_flash_postproc(dir.data()), 512);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(le32_at(sector(), 388), c.stored);
        EXPECT_NE(err.find("rom.bin: image 1 of the package directory is empty (not in the package), block count " +
                           std::to_string(c.stored) + " kept\n"),
                  std::string::npos)
            << err;
    }
}

TEST_F(BootDevice, PostProcedureWithoutPreProcedureHasZerosWhereNothingWasRead) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_emmc_flash_postproc(nullptr), 512);
    testing::internal::GetCapturedStderr();
    const std::string b = sector();
    // The device holds noise at these offsets, so zeros show that the block comes from the module
    // copy cleared in SetUp and that the post-procedure does not read the sector itself.
    EXPECT_EQ(b.substr(416, 32), std::string(32, '\0'));
    EXPECT_EQ(b.substr(449), std::string(63, '\0'));
    EXPECT_EQ(b[448], 2);
    // Opened with truncation: boot0 is the rebuilt sector alone.
    EXPECT_EQ(root.read("/dev/mmcblk0boot0").size(), 512u);
}

TEST_F(BootDevice, PostProcedureThatCannotOpenTheDevice) {
    ::unlink(root.path("/dev/mmcblk0boot0").c_str());
    // A directory in the device's place makes opening for writing fail with EISDIR, whatever
    // rights the test runs with.
    root.mkdirs("/dev/mmcblk0boot0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_emmc_flash_postproc(nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("> open failed (Is a directory) \n"), std::string::npos);
    // The module copy was rebuilt all the same.
    EXPECT_EQ(fw::img_info_data.upgrade_mode, 2);
    EXPECT_EQ(std::string(fw::img_info_data.signature), "KOLVA3_");
}

// Writes of this process stop at `bytes` into a file, for the life of the
// object: the kernel cuts a write that crosses the limit short and fails
// one that starts at it (EFBIG, with SIGXFSZ ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process, so it is ignored before the limit is lowered. A
        // write at the limit then returns an error the code under test can handle.
        saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit changes. The hard limit stays, so the destructor may raise the soft
        // one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit is lifted before the signal gets its old
    // handling back, so no write can meet the low limit with the default action in force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_signal_);
    }
    // A copy would restore the limit when it is destroyed, while the original is still meant to
    // hold it.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*saved_signal_)(int) = SIG_DFL;
};

// The kernel's record after a new kernel: a block read whole but written
// back short, or not at all, is no record, and the caller hears of it.
TEST_F(BootDevice, KernelRecordThatIsNotWrittenWholeFails) {
    struct Case {
        const char *what;
        rlim_t limit;
        fw::KernelRecord record;
        int result;
    };
    // The block is 512 bytes: a limit of 300 lets 300 through and that count is handed back, while
    // a limit of 0 makes the write fail with -1. Success reports 0, not 512.
    const Case cases[] = {
        {"written whole", RLIM_INFINITY, fw::KernelRecord::updated, 0},
        {"written short", 300, fw::KernelRecord::write_failed, 300},
        {"not written", 0, fw::KernelRecord::write_failed, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each round a full boot0 again, whatever the write before it left behind.
        root.write("/dev/mmcblk0boot0", boot0);
        // No case expects 99, so a call that leaves result untouched is noticed.
        int result = 99;
        // The failing write's message cannot get past the limit either.
        testing::internal::CaptureStderr();
        fw::KernelRecord record;
        {
            // The limit holds for the whole process, so this scope ends right after the call,
            // before the checks and their output need to write files.
            FileSizeLimit limit(c.limit);
            record = fw::record_kernel_size(3000, &result);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(record, c.record);
        EXPECT_EQ(result, c.result);
        if (c.record == fw::KernelRecord::updated) {
            // 3000 bytes need 6 blocks, as 5 hold only 2560. The count sits in entry 1: 288 + 32 +
            // 4 = 324.
            EXPECT_EQ(le32_at(sector(), 324), 6u);
            // The mode becomes 1 here, where the post-procedure stores 2.
            EXPECT_EQ(sector()[448], 1);
        }
    }
}

}  // namespace
