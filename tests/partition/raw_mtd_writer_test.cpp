// SPDX-License-Identifier: MIT
// The writers' command sequences, proven with the recording Os: the raw
// and MTD writers case by case, the refusals and the package file of all.
// (The bytes they write are proven with the real tools in
// real_tools_test.cpp; mtd-utils cannot reach a real MTD device here.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "os/shell.h"

namespace {

using parttest::BackendTest;
using parttest::Image;
using parttest::kStamp;
using parttest::TestPart;
using ::testing::HasSubstr;

// Runs the partition writers against a recording os and compares the shell commands they issue, in
// order, with the expected ones. A table row gives the partition, the image and a command that is
// to fail; check() sets up the device file, calls the writer, fills in the placeholders and
// compares result, commands and log. Record and device file are shared between rows, so the table
// loops clear both before each one. The later tests cover size limits, bare package names, time
// stamps, large numbers and null entries.
struct WriterCase {
    const char *what;
    const char *name;
    int compress;
    int skip;
    // False leaves the device file absent, which turns a partition that was to be kept into one
    // that is written or wiped.
    bool dev_exists;
    Image image;
    const char *failing;  // commands containing this exit 1; "" for none
    int result;
    // Expected commands in order, with @DEV@ and @PKG@ still to be replaced; an empty list means
    // that the writer must run nothing.
    std::vector<std::string> commands;
    bool skip_notice;
};

const char *const kPipe = "pv -tpreb -s 1000 | dd of=@DEV@ bs=1M";
// Two blocks of 512 KiB zero the first mebibyte and no more.
const char *const kWipe = "dd if=/dev/zero of=@DEV@ bs=512k count=2";

const WriterCase kRawCases[] = {
    {"uncompressed", "uImage", COMPRESS_NONE, 0, true, Image::given, "", 0, {kPipe}, false},
    {"gzip",
     "uImage",
     COMPRESS_GZIP,
     0,
     true,
     Image::given,
     "",
     0,
     {"pv -tpreb -s 1000 | gzip -d -c |dd of=@DEV@ bs=1M"},
     false},
    {"lzo",
     "rootfs",
     COMPRESS_LZO,
     0,
     true,
     Image::given,
     "",
     0,
     {"pv -tpreb -s 1000 | lzop -d -c |dd of=@DEV@ bs=1M"},
     false},
    {"unknown compression is uncompressed", "uImage", 7, 0, true, Image::given, "", 0, {kPipe}, false},
    {"bootloader",
     "bootloader",
     COMPRESS_NONE,
     0,
     true,
     Image::given,
     "",
     0,
     {"pv -tpreb -s 1000 | dd of=@DEV@ obs=512 seek=1"},
     false},
    {"bootloader gzip",
     "bootloader",
     COMPRESS_GZIP,
     0,
     true,
     Image::given,
     "",
     0,
     {"pv -tpreb -s 1000 | gzip -d -c |dd of=@DEV@ obs=512 seek=1"},
     false},
    {"no image wipes", "uImage", COMPRESS_NONE, 0, true, Image::none, "", 0, {kWipe}, false},
    {"size 0 wipes", "uImage", COMPRESS_GZIP, 0, true, Image::size_zero, "", 0, {kWipe}, false},
    {"no package wipes", "uImage", COMPRESS_NONE, 0, true, Image::no_package, "", 0, {kWipe}, false},
    {"kept snapshot is wiped, not written", "snapshot", COMPRESS_NONE, 1, true, Image::given, "", 0, {kWipe}, false},
    {"kept pcache is wiped", "pcache", COMPRESS_NONE, 1, true, Image::none, "", 0, {kWipe}, false},
    {"kept partition is left alone", "uImage", COMPRESS_NONE, 1, true, Image::given, "", 0, {}, false},
    {"kept but missing is written", "uImage", COMPRESS_NONE, 1, false, Image::given, "", 0, {kPipe}, true},
    {"kept snapshot missing is wiped", "snapshot", COMPRESS_NONE, 1, false, Image::none, "", 0, {kWipe}, true},
    {"failing pipeline", "uImage", COMPRESS_NONE, 0, true, Image::given, "pv ", -1, {kPipe}, false},
    {"failing wipe", "snapshot", COMPRESS_NONE, 0, true, Image::none, "dd ", -1, {kWipe}, false},
};

const char *const kErase = "flash_erase @DEV@ 0 0";
const char *const kNandwrite = "nandwrite -p @DEV@ -";

// The erase comes first and its failure ends the step, so nandwrite never runs on flash that was
// not erased. Without an image the erase is the whole job.
const WriterCase kMtdCases[] = {
    {"image", "kernel", COMPRESS_NONE, 0, true, Image::given, "", 0, {kErase, kNandwrite}, false},
    {"compressed image is written as stored",
     "kernel",
     COMPRESS_LZO,
     0,
     true,
     Image::given,
     "",
     0,
     {kErase, kNandwrite},
     false},
    {"no image stays erased", "kernel", COMPRESS_NONE, 0, true, Image::none, "", 0, {kErase}, false},
    {"size 0 stays erased", "kernel", COMPRESS_NONE, 0, true, Image::size_zero, "", 0, {kErase}, false},
    {"failing erase stops before nandwrite",
     "kernel",
     COMPRESS_NONE,
     0,
     true,
     Image::given,
     "flash_erase",
     -1,
     {kErase},
     false},
    {"failing nandwrite", "kernel", COMPRESS_NONE, 0, true, Image::given, "nandwrite", -1, {kErase, kNandwrite}, false},
    {"kept partition is left alone", "kernel", COMPRESS_NONE, 1, true, Image::given, "", 0, {}, false},
    {"kept but missing is written", "kernel", COMPRESS_NONE, 1, false, Image::given, "", 0, {kErase, kNandwrite}, true},
};

class WriterTest : public BackendTest {
protected:
    void check(const WriterCase &c, mkfs_func_t writer) {
        SCOPED_TRACE(c.what);
        TestPart part{c.name, root.path("/dev/part")};
        part.compress_type = c.compress;
        part.mkfs_skip = c.skip;
        if (c.dev_exists) root.write("/dev/part", std::string(64 * 1024, '\0'));
        if (*c.failing) os.fail_commands(c.failing);
        testing::internal::CaptureStderr();
        int r = writer(part.get(), entry_for(c.image), package_for(c.image));
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(r, c.result);
        EXPECT_EQ(os.commands(), parttest::expand(c.commands, {{"@DEV@", part.dev_path}, {"@PKG@", package}}));
        EXPECT_EQ(os.calls.size(), c.commands.size()) << "nothing but the commands";
        // Every image command is fed the image's bytes, read once.
        size_t feeds = 0;
        for (const std::string &command : c.commands)
            feeds += command.find("dd if=") == 0 || command.find("flash_erase") == 0 ? 0 : 1;
        EXPECT_EQ(os.fed, std::vector<std::string>(feeds, parttest::image_bytes()));
        std::string notice = "mkfs_skip, but " + part.dev_path + " not exist, create it! \n";
        if (c.skip_notice) {
            EXPECT_THAT(log(), HasSubstr(kStamp + notice));
            EXPECT_THAT(err, HasSubstr(notice));
        } else {
            EXPECT_THAT(log(), Not(HasSubstr("mkfs_skip")));
        }
    }
};

TEST_F(WriterTest, RawWriterRunsTheCommandOfEachCase) {
    for (const WriterCase &c : kRawCases) {
        reset();
        std::remove(root.path("/dev/part").c_str());
        check(c, fw_mkfs_raw);
    }
}

TEST_F(WriterTest, MtdWriterRunsTheCommandOfEachCase) {
    for (const WriterCase &c : kMtdCases) {
        reset();
        // The row "kept but missing is written" needs the file gone: were it still there, the
        // partition would be left alone and no command run.
        std::remove(root.path("/dev/part").c_str());
        check(c, fw_mkfs_mtd);
    }
}

// An image longer than its partition would wipe the old content and leave
// the new one cut: every writer refuses it before anything runs. Only a
// compressed raw or ext4 image, whose unpacked length is unknown, is left
// to dd, which stops at the partition's end and fails the step.
TEST_F(WriterTest, ImageLongerThanItsPartitionIsRefusedBeforeAnythingRuns) {
    struct SizeCase {
        const char *what;
        mkfs_func_t writer;
        const char *name;
        int compress;
        size_t partition_bytes;  // the image is 1000 bytes
        bool runs;
    };
    // The uncompressed rows test each limit from both sides. The boot loader starts behind 512
    // bytes, so it needs 512 + 1000 = 1512, and 1511 leaves only 999. The compressed rows succeed
    // even with 10 bytes, because the commands are only recorded and no dd runs that could fail.
    const SizeCase cases[] = {
        {"raw, exactly the partition", fw_mkfs_raw, "uImage", COMPRESS_NONE, 1000, true},
        {"raw, one byte short", fw_mkfs_raw, "uImage", COMPRESS_NONE, 999, false},
        {"boot loader, behind the first sector", fw_mkfs_raw, "bootloader", COMPRESS_NONE, 1512, true},
        {"boot loader, one byte short", fw_mkfs_raw, "bootloader", COMPRESS_NONE, 1511, false},
        {"compressed, left to dd", fw_mkfs_raw, "uImage", COMPRESS_GZIP, 10, true},
        {"mtd, exactly the partition", fw_mkfs_mtd, "kernel", COMPRESS_NONE, 1000, true},
        {"mtd, one byte short: not even erased", fw_mkfs_mtd, "kernel", COMPRESS_NONE, 999, false},
        {"ext4, exactly the partition", fw_mkfs_ext4, "data", COMPRESS_NONE, 1000, true},
        {"ext4, one byte short", fw_mkfs_ext4, "data", COMPRESS_NONE, 999, false},
        {"ext4 compressed, left to dd", fw_mkfs_ext4, "data", COMPRESS_LZO, 10, true},
        {"ubifs, exactly the partition", fw_mkfs_ubifs, "rootfs", COMPRESS_NONE, 1000, true},
        {"ubifs, one byte short: not even erased", fw_mkfs_ubifs, "rootfs", COMPRESS_NONE, 999, false},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        TestPart part{c.name, root.path("/dev/part")};
        part.compress_type = c.compress;
        // The file's length serves as the partition's size, and its content lets a refusal be
        // checked byte for byte.
        const std::string old(c.partition_bytes, 'o');
        root.write("/dev/part", old);
        testing::internal::CaptureStderr();
        const int r = c.writer(part.get(), &image, package.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.runs ? 0 : -1);
        // A refusal that came only after an erase would fail here too.
        EXPECT_EQ(os.commands().empty(), !c.runs);
        if (!c.runs) {
            // The message gives the room for the image, not the partition's size: 1511 - 512 = 999
            // for the boot loader.
            const std::string room =
                std::to_string(c.partition_bytes - (std::string(c.name) == "bootloader" ? 512 : 0));
            const std::string message = std::string(c.name) + ": image of 1000 bytes does not fit partition " +
                                        part.dev_path + " (" + room + " bytes), nothing written \n";
            EXPECT_EQ(err, message);
            EXPECT_THAT(log(), HasSubstr(kStamp + message));
            EXPECT_EQ(root.read("/dev/part"), old);
        }
    }
}

// A bare name is the card's file, as for the readers and the verification:
// the file that was verified is the one written, as one quoted word. A
// bare name too long to be on the card is refused before anything runs.
TEST_F(WriterTest, BareNameIsTheCardsFileForEveryWriter) {
    struct Case {
        const char *what;
        mkfs_func_t writer;
        int fs_type;
        const char *command;  // with @PKG@ for the card's file
    };
    const Case cases[] = {
        {"raw", fw_mkfs_raw, FS_TYPE_RAW, "pv -tpreb -s 1000 | dd of=@DEV@ bs=1M"},
        {"ext4", fw_mkfs_ext4, FS_TYPE_EXT4, "pv -tpreb -s 1000 | dd of=@DEV@ bs=1M"},
        {"mtd", fw_mkfs_mtd, FS_TYPE_MTD, "nandwrite -p @DEV@ -"},
        {"ubifs", fw_mkfs_ubifs, FS_TYPE_UBIFS, "ubiformat @DEV@ -f - -S 1000"},
    };
    const std::string name = "it's pkg $(x).bin";
    const std::string too_long(1015, 'n');  // "/mnt/mmc/" and it fill the device's 1024-byte buffer
    // The card's file holds other image bytes than the path as given: only
    // the card's are fed.
    root.write("/mnt/mmc/" + name, root.read("/mnt/mmc/pkg.bin"));
    root.write("/mnt/mmc/pkg.bin", std::string(5096, 'x'));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestPart part{"data", root.path("/dev/part")};
        part.fs_type = c.fs_type;
        for (bool fits : {true, false}) {
            reset();
            root.write("/dev/part", std::string(64 * 1024, 'o'));
            testing::internal::CaptureStderr();
            const int r = c.writer(part.get(), &image, fits ? name.c_str() : too_long.c_str());
            const std::string err = testing::internal::GetCapturedStderr();
            if (fits) {
                EXPECT_EQ(r, 0);
                const std::vector<std::string> commands = os.commands();
                ASSERT_FALSE(commands.empty());
                EXPECT_EQ(commands.back(), parttest::expand({c.command}, {{"@DEV@", part.dev_path}})[0]);
                EXPECT_EQ(os.fed, std::vector<std::string>{parttest::image_bytes()});
            } else {
                EXPECT_EQ(r, -1);
                EXPECT_TRUE(os.calls.empty());
                EXPECT_EQ(err,
                          "data: package name " + too_long + " too long for a file on the card, nothing written \n");
            }
        }
    }
}

TEST_F(WriterTest, CommandsAreLoggedBehindTheirTimeStamp) {
    TestPart part{"uImage", root.path("/dev/part")};
    EXPECT_EQ(fw_mkfs_raw(part.get(), &image, package.c_str()), 0);
    EXPECT_THAT(log(), HasSubstr(kStamp + "$ pv -tpreb -s 1000 | dd of=" + part.dev_path + " bs=1M\n"));
}

// Offsets and lengths are unsigned 32-bit numbers: an image beyond 2 GiB
// is read from where it lies, and a length beyond 2 GiB reaches pv and
// ubiformat as a positive number (a file that ends before it is a step
// that fails).
TEST_F(WriterTest, OffsetsAndLengthsBeyondTwoGibibytesStayPositive) {
    const std::string far = root.path("/mnt/mmc/far.bin");
    {
        // Sparse: only the image's 1000 bytes behind 2 GiB are stored.
        std::FILE *f = std::fopen(far.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, 0x80000000LL, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(parttest::image_bytes().data(), 1, 1000, f), 1000u);
        std::fclose(f);
    }
    fw_image_entry at_2g = image;
    at_2g.offset = 0x80000000u;
    fw_image_entry long_one = at_2g;
    long_one.size = 0xFFFFFFFFu;
    TestPart raw{"uImage", root.path("/dev/part")};
    TestPart mtd{"kernel", root.path("/dev/mtd4")};
    TestPart ubi{"rootfs", root.path("/dev/mtd5")};
    ubi.fs_opt = root.path("/dev/ubi3");
    TestPart ext4{"data", root.path("/dev/part")};
    for (mkfs_func_t f : {fw_mkfs_raw, fw_mkfs_mtd, fw_mkfs_ubifs, fw_mkfs_ext4}) {
        TestPart &part = f == fw_mkfs_raw ? raw : f == fw_mkfs_mtd ? mtd : f == fw_mkfs_ubifs ? ubi : ext4;
        reset();
        EXPECT_EQ(f(part.get(), &at_2g, far.c_str()), 0);
        EXPECT_EQ(os.fed, std::vector<std::string>{parttest::image_bytes()});
        reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(f(part.get(), &long_one, far.c_str()), -1);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("gave only 1000 of the 4294967295 bytes"));
        if (f == fw_mkfs_raw || f == fw_mkfs_ext4) {
            EXPECT_THAT(os.commands()[0], HasSubstr("pv -tpreb -s 4294967295 | "));
        } else if (f == fw_mkfs_ubifs) {
            EXPECT_THAT(os.commands()[1], HasSubstr(" -f - -S 4294967295"));
        }
    }
}

// The operations are called directly, not through the dispatchers, so each must reject a null
// entry itself. The writers get a valid image and package, which leaves the entry as the only
// reason for -1.
TEST_F(WriterTest, NullEntryFailsEveryOperationWithoutTouchingTheSystem) {
    for (mkfs_func_t f : {fw_mkfs_raw, fw_mkfs_mtd, fw_mkfs_ext4, fw_mkfs_ubifs})
        EXPECT_EQ(f(nullptr, &image, package.c_str()), -1);
    for (mount_func_t f : {fw_mount_ext4, fw_mount_mtd_ubifs}) EXPECT_EQ(f(nullptr, 0), -1);
    for (umount_func_t f : {fw_umount_ext4, fw_umount_mtd_ubifs}) EXPECT_EQ(f(nullptr), -1);
    EXPECT_TRUE(os.calls.empty());
}

}  // namespace
