// SPDX-License-Identifier: MIT
// Header and directory readers and the version getters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fwupgrade.h"
#include "support/device_root.h"
#include "support/package_bytes.h"

using fwtest::PackageSpec;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Exercises the calls that read a package's header, image directory and version texts, on packages
// assembled in memory by package_bytes(). put() stores the bytes on the card under the device root
// and returns the bare name, which the library resolves back to that file. A second put() under
// the default name replaces the package, so a name obtained earlier then refers to the new bytes.
// Messages are part of what is tested: stderr capture starts before a call and is read straight
// after it, mostly for an exact match.
class PackageReader : public testing::Test {
protected:
    fwtest::DeviceRoot root;
    // A bare name resolves on the card under the device root.
    std::string put(const std::string &bytes, const std::string &name = "pkg.bin") {
        root.write("/mnt/mmc/" + name, bytes);
        return name;
    }
};

TEST_F(PackageReader, BareNameIsReadFromTheCardAndSlashedPathAsGiven) {
    PackageSpec s;
    s.images = {"aaaa", "bbbbbbbb"};
    std::string name = put(fwtest::package_bytes(s));
    fw_meta_header h;
    fw_image_entry dir[FW_MAX_IMAGES];
    // Preset to a value the package does not hold, so a count that is not stored shows up.
    uint32_t n = 99;
    ASSERT_EQ(fw_get_info(name.c_str(), &h, dir, &n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::memcmp(h.magic, "ZEF\0", 4), 0);
    EXPECT_STREQ(h.ver_proj, "ABC");
    // The directory follows the 64-byte header with 24 bytes per image. Two entries take 48, so
    // the first image starts at 112 and the second, behind 4 bytes of data, at 116.
    EXPECT_EQ(dir[0].offset, 64u + 48u);
    EXPECT_EQ(dir[1].offset, 64u + 48u + 4u);
    EXPECT_EQ(dir[1].size, 8u);
    EXPECT_EQ(dir[1].magic, 0x7FFFFFFFu);
    EXPECT_STREQ(dir[1].img_version, "v1");

    // The same file through a path with a '/': used unchanged.
    std::string full = root.path("/mnt/mmc/pkg.bin");
    ASSERT_EQ(fw_get_info(full.c_str(), nullptr, nullptr, &n), 0);
    EXPECT_EQ(n, 2u);
    // A relative path with a '/' is not put on the card.
    CaptureStderr();
    EXPECT_EQ(fw_get_info("mnt/mmc/pkg.bin", nullptr, nullptr, nullptr), -1);
    EXPECT_NE(GetCapturedStderr().find("open error! (mnt/mmc/pkg.bin)"), std::string::npos);
}

TEST_F(PackageReader, MessagesCarryFunctionAndFixedNumber) {
    // The resolved path, because the open error prints where the library looked even when it was
    // given only "missing.bin".
    const std::string missing = root.path("/mnt/mmc/missing.bin");
    CaptureStderr();
    EXPECT_EQ(fw_get_info(nullptr, nullptr, nullptr, nullptr), -1);
    // The five-digit number is fixed text to this test: it must stay 00454 however the lines of
    // the library's source move.
    EXPECT_EQ(GetCapturedStderr(), "[fw_get_info():00454] fw_get_info(): filepath is NULL \n");
    CaptureStderr();
    EXPECT_EQ(fw_get_info(missing.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "[fw_get_info():00467] fw_get_info(): open error! (" + missing + ") \n");
    fw_meta_header h;
    CaptureStderr();
    EXPECT_EQ(fw_get_meta_header("pkg.bin", nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "[fw_get_meta_header():00529] fw_get_meta_header(): filepath or meta is NULL \n");
    CaptureStderr();
    EXPECT_EQ(fw_get_meta_header("missing.bin", &h), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "[fw_get_meta_header():00543] fw_get_meta_header(): open error! (" + missing + ") \n");
}

TEST_F(PackageReader, ShortHeaderFailsSilentlyInGetInfoButIsReportedByMetaHeader) {
    // One byte less than the 64-byte header, the longest file that must still fail.
    std::string name = put(std::string(63, 'x'));
    fw_meta_header h;
    CaptureStderr();
    EXPECT_EQ(fw_get_info(name.c_str(), &h, nullptr, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
    CaptureStderr();
    EXPECT_EQ(fw_get_meta_header(name.c_str(), &h), -1);
    // sz=64 is the size that was asked for, not the 63 bytes the file holds.
    EXPECT_EQ(GetCapturedStderr(), "[fw_get_meta_header():00550] fw_get_meta_header(): read error! (" +
                                       root.path("/mnt/mmc/pkg.bin") + ", sz=64) \n");
}

TEST_F(PackageReader, ImageCountLimitIsFifteenAndCountIsStoredFirst) {
    PackageSpec s;
    s.images.assign(15, "img");
    std::string name = put(fwtest::package_bytes(s));
    fw_image_entry dir[FW_MAX_IMAGES];
    uint32_t n = 0;
    ASSERT_EQ(fw_get_info(name.c_str(), nullptr, dir, &n), 0);
    EXPECT_EQ(n, 15u);
    EXPECT_EQ(dir[14].magic, fw::pkg::img_magic(14));
    EXPECT_EQ(dir[8].magic, 0xFFFFFFFFu);

    s.images.assign(16, "img");
    // Overwrites pkg.bin, so name still fits and now leads to the package with 16 images.
    put(fwtest::package_bytes(s));
    n = 0;
    CaptureStderr();
    EXPECT_EQ(fw_get_info(name.c_str(), nullptr, dir, &n), -1);
    EXPECT_EQ(GetCapturedStderr(), "[fw_get_info():00501] fw_get_info(): num_image is invalid (16/15) \n");
    // The count is handed out before the limit is applied: the call returns -1, yet the caller can
    // see the 16 that was refused.
    EXPECT_EQ(n, 16u);
    // Without a directory out the count alone is read, whatever it is.
    EXPECT_EQ(fw_get_info(name.c_str(), nullptr, nullptr, &n), 0);
}

TEST_F(PackageReader, ZeroImagesReadsNoDirectoryAndShortDirectoryFails) {
    PackageSpec s;
    s.images.clear();
    std::string name = put(fwtest::package_bytes(s));
    fw_image_entry dir[FW_MAX_IMAGES];
    // A fill pattern no entry was given, so that dir[0].size still reading 0xABABABAB proves the
    // directory was left alone.
    std::memset(dir, 0xAB, sizeof dir);
    uint32_t n = 7;
    EXPECT_EQ(fw_get_info(name.c_str(), nullptr, dir, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dir[0].size, 0xABABABABu);

    s.images = {"a", "b", "c"};
    // Three entries need 72 bytes. Keeping 50 leaves two whole entries and 2 bytes of the third,
    // while the header still announces three.
    put(fwtest::package_bytes(s).substr(0, 64 + 50));
    CaptureStderr();
    EXPECT_EQ(fw_get_info(name.c_str(), nullptr, dir, &n), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(n, 3u);
}

TEST_F(PackageReader, HeaderIsReadLittleEndianAndMagicIsNotJudged) {
    PackageSpec s;
    s.magic = "XXXX";
    std::string bytes = fwtest::package_bytes(s);
    // The image count occupies bytes 44 to 47, low byte first. The explicit length is needed
    // because the literal contains NUL bytes and would otherwise end after the first.
    ASSERT_EQ(bytes.substr(44, 4), std::string("\x01\0\0\0", 4));
    std::string name = put(bytes);
    fw_meta_header h;
    // Reading succeeds with the foreign magic "XXXX"; judging it is left to verification, so
    // readers must not start to refuse it.
    ASSERT_EQ(fw_get_meta_header(name.c_str(), &h), 0);
    EXPECT_EQ(h.num_image, 1u);
    char buf[32];
    EXPECT_EQ(fw_get_ver_proj(name.c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ABC");
}

TEST_F(PackageReader, GettersCutFieldsWithoutNul) {
    PackageSpec s;
    // These values fill their fields completely, 8 bytes here and 16 in the next two, and leave no
    // room for a NUL. The getters then give up the last character: 7 and 15 remain.
    s.ver_user = "ABCDEFGH";
    s.ver_proj = "PPPPPPPPPPPPPPPP";
    s.ver_date = "DDDDDDDDDDDDDDDD";
    std::string name = put(fwtest::package_bytes(s));
    char buf[64];
    ASSERT_EQ(fw_get_ver_user(name.c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ABCDEFG");
    ASSERT_EQ(fw_get_ver_proj(name.c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "PPPPPPPPPPPPPPP");
    ASSERT_EQ(fw_get_ver_date(name.c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "DDDDDDDDDDDDDDD");
    ASSERT_EQ(fw_get_ver_full(name.c_str(), buf, sizeof buf), 0);
    // Cutting happens per field before joining: 15 + 7 + 15 = 37 characters, which fit the 64-byte
    // buffer with their NUL.
    EXPECT_STREQ(buf, "PPPPPPPPPPPPPPP_DSP_X_DDDDDDDDDDDDDDD");
}

TEST_F(PackageReader, GettersNeedRoomForTextAndNul) {
    std::string name = put(fwtest::package_bytes(PackageSpec{}));
    struct Case {
        int (*get)(const char *, char *, uint32_t);
        const char *func;
        int small_line;
        const char *text;
    } cases[] = {
        {fw_get_ver_user, "fw_get_ver_user", 604, "1.0"},
        {fw_get_ver_proj, "fw_get_ver_proj", 627, "ABC"},
        {fw_get_ver_date, "fw_get_ver_date", 650, "20140101"},
        {fw_get_ver_full, "fw_get_ver_full", 579, "ABC_DSP_X_20140101"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.func);
        // The text length without its NUL, the largest size that must be refused. For "ABC" a size
        // of 3 fails and 4 succeeds.
        const uint32_t len = uint32_t(std::strlen(c.text));
        char buf[32];
        // The marker shows that a refused call leaves the start of the buffer untouched instead of
        // writing a cut text.
        std::memset(buf, '#', sizeof buf);
        CaptureStderr();
        EXPECT_EQ(c.get(name.c_str(), buf, len), -1);
        char line[128];
        std::snprintf(line, sizeof line, "[%s():%05d] %s(): buf is not enough! \n", c.func, c.small_line, c.func);
        EXPECT_EQ(GetCapturedStderr(), line);
        EXPECT_EQ(buf[0], '#');
        EXPECT_EQ(c.get(name.c_str(), buf, len + 1), 0);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST_F(PackageReader, GettersReportAHeaderThatCannotBeRead) {
    struct Case {
        int (*get)(const char *, char *, uint32_t);
        const char *func;
        int line;
    } cases[] = {
        {fw_get_ver_user, "fw_get_ver_user", 596},
        {fw_get_ver_proj, "fw_get_ver_proj", 619},
        {fw_get_ver_date, "fw_get_ver_date", 642},
        {fw_get_ver_full, "fw_get_ver_full", 570},
    };
    for (const auto &c : cases) {
        char buf[32];
        CaptureStderr();
        EXPECT_EQ(c.get("missing.bin", buf, sizeof buf), -1);
        char line[128];
        std::snprintf(line, sizeof line, "[%s():%05d] %s(): fw_get_meta_header() failed \n", c.func, c.line, c.func);
        // Searched for rather than compared whole, because fw_get_meta_header() has already
        // printed its own open error to the same stream.
        EXPECT_NE(GetCapturedStderr().find(line), std::string::npos) << c.func;
    }
}

TEST(PackageName, JoinedPathThatDoesNotFitIsRefusedNotCut) {
    // With the 9 characters of "/mnt/mmc/" in front, the joined path comes to 1029. A path cut to
    // fit could name a different file, so the call has to end in the open error.
    std::string name(1020, 'n');
    CaptureStderr();
    EXPECT_EQ(fw_get_info(name.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_NE(GetCapturedStderr().find("open error!"), std::string::npos);
}

}  // namespace
