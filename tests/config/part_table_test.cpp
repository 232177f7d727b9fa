// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fwupgrade.h"
#include "support/device_root.h"

namespace {

// Writes a text as the partition table of a device root, has the library parse it into records,
// and releases them when the test ends. The member count links these steps: it goes in as the
// capacity, comes back as the number of records, and tells TearDown how many to release. A test
// whose records are already released, or were never filled, therefore sets it to 0 before it ends.
class PartTableTest : public ::testing::Test {
protected:
    // Reads text as "/etc/parttab" of the device root.
    int read(const std::string &text) {
        root.write("/etc/parttab", text);
        // With this fill, a pointer the reader forgot to set is not null, so the checks for
        // nullptr prove that the reader wrote it.
        std::memset(parts, 0x5a, sizeof parts);
        count = PART_INFO_CAPACITY;
        return fw_get_part_info(parts, &count);
    }
    void TearDown() override {
        // Records past count still hold the fill pattern or were never set, so their pointers must
        // not be released.
        if (count > 0 && count <= PART_INFO_CAPACITY) free_part_info(parts, count);
    }
    std::string error_output(const std::string &text) {
        testing::internal::CaptureStderr();
        // The return value is kept in a member because the function itself returns the captured
        // text.
        result = read(text);
        return testing::internal::GetCapturedStderr();
    }

    fwtest::DeviceRoot root;
    part_info parts[PART_INFO_CAPACITY];
    uint32_t count = 0;
    int result = 0;
};

// Seven fields, the fewest a line may have; the options and the mount point may be missing.
const char kLine[] = "uImage /dev/mmcblk0p2 1 uImage 2 None raw";

TEST_F(PartTableTest, FullLineFillsEveryField) {
    // The tenth word has no column and is ignored.
    ASSERT_EQ(read("platform /dev/mmcblk0p3 12 platform.img -5 GZIP ext4 -O^metadata_csum /mnt/root extra\n"), 0);
    ASSERT_EQ(count, 1u);
    const part_info &p = parts[0];
    EXPECT_STREQ(p.name, "platform");
    EXPECT_STREQ(p.dev_path, "/dev/mmcblk0p3");
    EXPECT_EQ(p.col2_num, 12);
    EXPECT_STREQ(p.img_name, "platform.img");
    EXPECT_EQ(p.col4_num, -5);
    EXPECT_EQ(p.compress_type, COMPRESS_GZIP);
    EXPECT_EQ(p.mkfs_skip, 0);
    EXPECT_EQ(p.fs_type, FS_TYPE_EXT4);
    EXPECT_STREQ(p.fs_opt, "-O^metadata_csum");
    EXPECT_STREQ(p.mount_point, "/mnt/root");
}

struct WordCase {
    const char *line;
    int compress_type;
    int fs_type;
    const char *fs_opt;
    const char *mount_point;
    int col2;
};

// Words must match whole and in case: gzip and LZOP are unknown, and then ext4 after them is not
// used either, leaving FS_TYPE_RAW. A # at the start of a word drops the rest of the line. Numbers
// are read up to the first other character, so 12k gives 12 and abc gives 0.
TEST_F(PartTableTest, ColumnsAndWordsMapAsTheDeviceWritesThem) {
    const WordCase cases[] = {
        {"a /d 1 i 2 None raw", COMPRESS_NONE, FS_TYPE_RAW, nullptr, nullptr, 1},
        {"a /d 1 i 2 LZO mtd opt", COMPRESS_LZO, FS_TYPE_MTD, "opt", nullptr, 1},
        {"a /d 1 i 2 GZIP ubifs /dev/ubi3 /mnt/x", COMPRESS_GZIP, FS_TYPE_UBIFS, "/dev/ubi3", "/mnt/x", 1},
        {"a /d 1 i 2 None ext4 o /m #comment words", COMPRESS_NONE, FS_TYPE_EXT4, "o", "/m", 1},
        {"a /d 1 i 2 None raw #o /m", COMPRESS_NONE, FS_TYPE_RAW, nullptr, nullptr, 1},
        // Twelve fields: 0 to 8 used, the rest ignored.
        {"a /d 1 i 2 None ext4 o /m f9 f10 f11", COMPRESS_NONE, FS_TYPE_EXT4, "o", "/m", 1},
        // Unknown compression word ends the line, whatever column 6 says.
        {"a /d 1 i 2 gzip ext4 o /m", COMPRESS_NONE, FS_TYPE_RAW, nullptr, nullptr, 1},
        {"a /d 1 i 2 LZOP ext4 o /m", COMPRESS_NONE, FS_TYPE_RAW, nullptr, nullptr, 1},
        // Unknown kind word keeps the compression only.
        {"a /d 1 i 2 GZIP vfat o /m", COMPRESS_GZIP, FS_TYPE_RAW, nullptr, nullptr, 1},
        {"a /d 1 i 2 LZO EXT4 o /m", COMPRESS_LZO, FS_TYPE_RAW, nullptr, nullptr, 1},
        {"a /d abc i 2 None raw", COMPRESS_NONE, FS_TYPE_RAW, nullptr, nullptr, 0},
        {"a /d 12k i 2 None raw", COMPRESS_NONE, FS_TYPE_RAW, nullptr, nullptr, 12},
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(read(std::string(c.line) + "\n"), 0);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(parts[0].compress_type, c.compress_type);
        EXPECT_EQ(parts[0].fs_type, c.fs_type);
        EXPECT_EQ(parts[0].col2_num, c.col2);
        // A missing optional column is a null pointer, not an empty string.
        if (c.fs_opt)
            EXPECT_STREQ(parts[0].fs_opt, c.fs_opt);
        else
            EXPECT_EQ(parts[0].fs_opt, nullptr);
        if (c.mount_point)
            EXPECT_STREQ(parts[0].mount_point, c.mount_point);
        else
            EXPECT_EQ(parts[0].mount_point, nullptr);
        // The next read overwrites the records, so their strings must be released now or the
        // pointers are lost.
        free_part_info(parts, count);
        count = 0;
    }
}

// A table without entries is a success with count 0, and two identical lines give two records.
TEST_F(PartTableTest, CommentsAndBlankLinesAreNoEntries) {
    EXPECT_EQ(read(""), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read("# name dev ...\n\n   \t\n#x\n"), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read(std::string("# header\n") + kLine + "\n\n" + kLine + "\n"), 0);
    EXPECT_EQ(count, 2u);
}

TEST_F(PartTableTest, ReadingStopsAtCapacity) {
    std::string text;
    for (int i = 0; i < 25; ++i) text += "p" + std::to_string(i) + " /dev/x 0 img 0 None raw\n";
    // Lines beyond the capacity are no error: of p0 to p24, the first twenty are kept and the call
    // still returns 0.
    ASSERT_EQ(read(text), 0);
    ASSERT_EQ(count, 20u);
    EXPECT_STREQ(parts[19].name, "p19");
}

TEST_F(PartTableTest, ShortLineRefusesTheWholeTable) {
    std::string err = error_output(std::string(kLine) + "\n" + kLine + "\na b c d e f\n" + kLine + "\n");
    EXPECT_EQ(result, -1);
    // In the message, fno is the number of fields found, a to f, and num the number of records
    // completed before that line.
    EXPECT_EQ(err, "fw_get_part_info_with_pit: too less fields (fno=6, num=2) \n");
    // The count still says 2 although those records are released, so it does not show that they
    // can be used.
    EXPECT_EQ(count, 2u);
    // The two records read before are released already.
    EXPECT_EQ(parts[0].name, nullptr);
    EXPECT_EQ(parts[1].dev_path, nullptr);
    count = 0;
}

TEST_F(PartTableTest, LineLongerThanTheBufferFailsTheReadNamingTheLine) {
    // 1022 characters and the newline fill the 1024-byte buffer exactly.
    const std::string fits = std::string(kLine) + " " + std::string(1022 - sizeof kLine, 'x');
    // sizeof kLine includes the terminating zero, which makes up for the joining space: 41
    // characters, 1 space and 980 x give 1022.
    ASSERT_EQ(fits.size(), 1022u);
    ASSERT_EQ(read(fits + "\n"), 0);
    EXPECT_EQ(count, 1u);
    free_part_info(parts, count);
    // So does a last line of 1023 characters without a newline.
    ASSERT_EQ(read(fits + "x"), 0);
    EXPECT_EQ(count, 1u);
    free_part_info(parts, count);

    // One character more, and its rest would be a partition of its own.
    const std::string head = std::string(kLine) + "\n# comment\n\n";
    // The second rest is a complete line in itself, so a reader that split the long line would
    // accept it as one more partition without any error.
    for (const std::string &rest : {std::string("x\n"), " " + std::string(kLine) + "\n"}) {
        std::string err = error_output(head + fits + rest + kLine + "\n");
        EXPECT_EQ(result, -1);
        EXPECT_EQ(err, "fw_get_part_info_with_pit: line 4 of " + root.path("/etc/parttab") +
                           " is longer than 1022 characters \n");
        EXPECT_EQ(count, 1u);  // the record before it, already released
        EXPECT_EQ(parts[0].name, nullptr);
        count = 0;
    }
}

TEST_F(PartTableTest, NumbersBeyondThirtyTwoBitsStopAtTheEnds) {
    // The three lines lie far beyond the range, one beyond it and exactly at its ends, and all
    // must give the same two values.
    ASSERT_EQ(read("a /dev/a 99999999999 a.img -99999999999 None raw\n"
                   "b /dev/b 2147483648 b.img -2147483649 None raw\n"
                   "c /dev/c 2147483647 c.img -2147483648 None raw\n"),
              0);
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(parts[i].name);
        EXPECT_EQ(parts[i].col2_num, INT32_MAX);
        EXPECT_EQ(parts[i].col4_num, INT32_MIN);
    }
}

TEST_F(PartTableTest, MissingFileAndNullArguments) {
    count = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_get_part_info(parts, &count), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fw_get_part_info_with_pit: fopen error \n");
    // A table that cannot be opened leaves count as it was, while a failed parse sets it to the
    // records read so far.
    EXPECT_EQ(count, 7u);
    // Nothing was read into parts in this test, so TearDown would otherwise release seven records
    // of undefined pointers.
    count = 0;
    EXPECT_EQ(fw_get_part_info(nullptr, &count), -1);
    EXPECT_EQ(fw_get_part_info(parts, nullptr), -1);
}

TEST_F(PartTableTest, ReleaseTwiceIsHarmless) {
    ASSERT_EQ(read(std::string(kLine) + " opt /mnt\n"), 0);
    EXPECT_EQ(free_part_info(parts, count), 0);
    EXPECT_EQ(parts[0].fs_opt, nullptr);
    // The first release sets the pointers to null, so the second finds nothing to free and still
    // returns 0. A count of zero or a null array is refused with -1.
    EXPECT_EQ(free_part_info(parts, count), 0);
    EXPECT_EQ(free_part_info(parts, 0), -1);
    EXPECT_EQ(free_part_info(nullptr, 1), -1);
    count = 0;
}

}  // namespace
