// SPDX-License-Identifier: MIT
// Written equals checked, per writer: a package that changes between the
// checked read and the write (the card answering the second read with
// other bytes) fails the step, and what the writer put down is taken back;
// bytes the checked read captured are written without reading the card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "package/checked_images.h"

namespace {

using parttest::BackendTest;
using parttest::TestPart;
using ::testing::HasSubstr;

struct WriterRow {
    const char *what;
    mkfs_func_t writer;
    int fs_type;
    const char *name;
    int compress;
    const char *command;  // the image command, fed the image
    const char *unwrite;  // what takes a mismatching write back; "" for nothing
};

const WriterRow kWriters[] = {
    {"raw kernel", fw_mkfs_raw, FS_TYPE_RAW, "uImage", COMPRESS_NONE, "pv -tpreb -s 1000 | dd of=@DEV@ bs=1M",
     "dd if=/dev/zero of=@DEV@ bs=512k count=2"},
    {"raw gzip", fw_mkfs_raw, FS_TYPE_RAW, "rootfs", COMPRESS_GZIP, "pv -tpreb -s 1000 | gzip -d -c |dd of=@DEV@ bs=1M",
     "dd if=/dev/zero of=@DEV@ bs=512k count=2"},
    {"boot loader", fw_mkfs_raw, FS_TYPE_RAW, "bootloader", COMPRESS_NONE,
     "pv -tpreb -s 1000 | dd of=@DEV@ obs=512 seek=1", ""},
    {"ext4", fw_mkfs_ext4, FS_TYPE_EXT4, "data", COMPRESS_NONE, "pv -tpreb -s 1000 | dd of=@DEV@ bs=1M",
     "dd if=/dev/zero of=@DEV@ bs=1M count=2"},
    {"mtd", fw_mkfs_mtd, FS_TYPE_MTD, "kernel", COMPRESS_NONE, "nandwrite -p @DEV@ -", "flash_erase @DEV@ 0 0"},
    {"ubifs", fw_mkfs_ubifs, FS_TYPE_UBIFS, "rootfs", COMPRESS_NONE, "ubiformat @DEV@ -f - -S 1000",
     "flash_erase @DEV@ 0 0"},
};

class CheckedWriteTest : public BackendTest {
protected:
    // The record a checked read leaves: the image's digest of one kind.
    void record(fw::DigestKind kind) {
        fw::begin_checked_package(package);
        fw::CheckedImage checked;
        checked.offset = image.offset;
        checked.size = image.size;
        checked.crc32 = image.crc32;
        fw::ImageHasher hasher(kind);
        hasher.update(reinterpret_cast<const uint8_t *>(parttest::image_bytes().data()), 1000);
        checked.digest = hasher.final();
        fw::add_checked_image(checked);
    }
    // The card answers the writer's read with other bytes of the same size.
    void swap_image() { root.write("/mnt/mmc/pkg.bin", std::string(4096, 'h') + std::string(1000, 'X')); }

    std::vector<std::string> expanded(const WriterRow &, std::vector<std::string> lines) const {
        return parttest::expand(lines, {{"@DEV@", root.path("/dev/part")}});
    }
    // The commands before the image's (the erase of an MTD or UBI writer).
    static size_t image_command_at(const WriterRow &w) {
        return w.fs_type == FS_TYPE_MTD || w.fs_type == FS_TYPE_UBIFS;
    }
};

TEST_F(CheckedWriteTest, OtherBytesThanTheCheckedOnesFailTheStepAndAreTakenBack) {
    struct Digest {
        const char *what;
        fw::DigestKind kind;
        bool recorded;  // false: no checked read, the directory's CRC serves
    };
    const Digest digests[] = {
        {"directory CRC", fw::DigestKind::crc32, false},
        {"CRC-32 of the checked read", fw::DigestKind::crc32, true},
        {"Poly1305 tag of the signed read", fw::DigestKind::poly1305, true},
    };
    for (const Digest &d : digests) {
        if (d.kind == fw::DigestKind::poly1305 && !fw::ImageHasher(d.kind).ready()) continue;
        for (const WriterRow &w : kWriters) {
            SCOPED_TRACE(std::string(d.what) + ": " + w.what);
            for (bool swapped : {false, true}) {
                reset();
                fw::forget_checked_package();
                root.write("/mnt/mmc/pkg.bin", std::string(4096, 'h') + parttest::image_bytes());
                if (d.recorded) record(d.kind);
                if (swapped) swap_image();
                TestPart part{w.name, root.path("/dev/part")};
                part.fs_type = w.fs_type;
                part.compress_type = w.compress;
                part.fs_opt = root.path("/dev/ubi3");
                testing::internal::CaptureStderr();
                const int r = w.writer(part.get(), &image, package.c_str());
                const std::string err = testing::internal::GetCapturedStderr();
                const std::vector<std::string> commands = os.commands();
                ASSERT_GT(commands.size(), image_command_at(w));
                EXPECT_EQ(commands[image_command_at(w)], expanded(w, {w.command})[0]);
                // What the writer was fed is what the card answered.
                EXPECT_EQ(os.fed, std::vector<std::string>{swapped ? std::string(1000, 'X') : parttest::image_bytes()});
                if (!swapped) {
                    EXPECT_EQ(r, 0);
                    EXPECT_EQ(commands.size(), image_command_at(w) + 1);
                    continue;
                }
                EXPECT_EQ(r, -1);
                EXPECT_THAT(err, HasSubstr(std::string(w.name) + ": image " + w.name + " as read from " + package +
                                           " for the write is not the image that was checked ("));
                EXPECT_THAT(err, HasSubstr(d.kind == fw::DigestKind::poly1305 ? "Poly1305" : "CRC-32"));
                std::vector<std::string> want = expanded(w, {w.command});
                if (*w.unwrite) want.push_back(expanded(w, {w.unwrite})[0]);
                EXPECT_EQ(std::vector<std::string>(commands.begin() + long(image_command_at(w)), commands.end()), want);
                if (*w.unwrite) {
                    EXPECT_THAT(err, HasSubstr(" wiped: it holds none of those bytes"));
                }
            }
        }
    }
}

// The checked read kept the bytes (the recovery's kernel): they are what
// the writer gets, whatever the card holds by then.
TEST_F(CheckedWriteTest, CapturedBytesAreWrittenWithoutReadingTheCardAgain) {
    const std::string kept = parttest::image_bytes();
    ASSERT_TRUE(fw::capture_image(package, image));
    root.write("/mnt/mmc/pkg.bin", "");  // the card has lost the file
    for (const WriterRow &w : kWriters) {
        SCOPED_TRACE(w.what);
        reset();
        TestPart part{w.name, root.path("/dev/part")};
        part.fs_type = w.fs_type;
        part.compress_type = w.compress;
        EXPECT_EQ(w.writer(part.get(), &image, package.c_str()), 0);
        EXPECT_EQ(os.fed, std::vector<std::string>{kept});
    }
}

// An entry that is none of the checked read's images (the directory read
// again after the check says otherwise) writes nothing; so does a capture
// cut short.
TEST_F(CheckedWriteTest, AnImageTheCheckDidNotReadWholeIsNotWritten) {
    record(fw::DigestKind::crc32);
    fw_image_entry moved = image;
    moved.offset += 1;
    TestPart part{"uImage", root.path("/dev/part")};
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mkfs_raw(part.get(), &moved, package.c_str()), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("uImage: image uImage at offset 4097 (1000 bytes, CRC 0x"));
    EXPECT_TRUE(os.calls.empty());

    // Nor is it read again to be kept: the package changed between reads.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fw::capture_image(package, moved));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("the package changed while it was read"));

    fw::forget_checked_package();
    root.write("/mnt/mmc/pkg.bin", std::string(4096 + 500, 'h'));
    ASSERT_TRUE(fw::capture_image(package, image));
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mkfs_raw(part.get(), &image, package.c_str()), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("was read only 500 of 1000 bytes far"));
    EXPECT_TRUE(os.calls.empty());
}

}  // namespace
