// SPDX-License-Identifier: MIT
// Package verification: header, magic, project, markers, CRCs in progress
// mode, and the progress display.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fwupgrade.h"
#include "support/device_root.h"
#include "support/package_bytes.h"

using fwtest::PackageSpec;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Runs fw_verify_file on packages built in memory and judges it by its return value, its stderr
// text, the commands it ran and the variables progress, fp and stop_progress_trace. A test shapes
// a PackageSpec, put() writes the resulting bytes as /mnt/mmc/pkg.bin in the device root, and
// verify() makes the call and keeps its stderr in err. reports() and expect_full_display() read
// err, so they speak of the latest verify() alone and must come before the next one.
class Verify : public testing::Test {
protected:
    fwtest::DeviceRoot root;
    // Initialised from root, so it must stay declared after it. Messages name this full path even
    // when the call was given only "pkg.bin".
    std::string file = root.path("/mnt/mmc/pkg.bin");
    std::string err;

    void put(const std::string &bytes) { root.write("/mnt/mmc/pkg.bin", bytes); }
    int verify(const char *project, int progress_mode, const char *name = "pkg.bin") {
        // Capture and fetch must stay paired around the call: googletest allows one stderr capture
        // at a time, so a return between them would break the next verify().
        CaptureStderr();
        int r = fw_verify_file(name, project, progress_mode);
        err = GetCapturedStderr();
        return r;
    }
    // The percentages printed, in order.
    std::vector<int> reports() const {
        std::vector<int> v;
        // The number may be padded with blanks and each report ends in a carriage return, not a
        // newline: "[PROGRESS] : [  7] \r" yields 7.
        std::regex re(R"(\[PROGRESS\] : \[ *(\d+)\] \r)");
        for (std::sregex_iterator it(err.begin(), err.end(), re), end; it != end; ++it)
            v.push_back(std::stoi((*it)[1]));
        return v;
    }
    void expect_full_display() const {
        std::vector<int> v = reports();
        ASSERT_FALSE(v.empty());
        // Entry i must be i + 1, so with the last one being 100 there are exactly 100 reports. A
        // skipped or repeated percentage shifts the rest and fails here.
        for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], int(i) + 1) << "each percentage once, in order";
        EXPECT_EQ(v.back(), 100);
        EXPECT_EQ(progress, 100);
    }
};

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(rng());
    return s;
}

TEST_F(Verify, SoundPackagePassesInBothModesAndProgressEndsAt100) {
    PackageSpec s;
    // The images add up to 1,000,002 bytes, not a multiple of 100, and the last is a single byte;
    // the display must still come out as exactly 1 to 100.
    s.images = {random_bytes(300000, 1), random_bytes(700001, 2), "x"};
    put(fwtest::package_bytes(s));
    EXPECT_EQ(verify(nullptr, 0), 0) << err;
    EXPECT_TRUE(root.os.commands().empty()) << "micom_updater runs in progress mode only";
    EXPECT_EQ(err, "");

    EXPECT_EQ(verify("ABC", 1), 0) << err;
    EXPECT_EQ(root.os.commands(), std::vector<std::string>{"micom_updater progress 1"});
    expect_full_display();
    EXPECT_EQ(fp, nullptr) << "the stream is not left behind";
}

TEST_F(Verify, ProgressEndsOnFilesThatGoOnAfterTheLastImageAndOnTinyFiles) {
    PackageSpec s;
    s.images = {random_bytes(5000, 3)};
    // The 100000 extra bytes belong to no image. The package still passes, and the display must
    // neither stop short of 100 nor run past it because of them.
    put(fwtest::package_bytes(s) + std::string(100000, 'T'));
    EXPECT_EQ(verify(nullptr, 1), 0) << err;
    expect_full_display();

    // 64 + 24 + 5 bytes: fewer than 100, no hundreds to divide by.
    s.images = {"tiny!"};
    put(fwtest::package_bytes(s));
    EXPECT_EQ(verify(nullptr, 1), 0) << err;
    expect_full_display();
}

TEST_F(Verify, MagicIsZefWithNulOrKlv3) {
    // The magics holding a NUL are built with an explicit length of 4; from a plain literal the
    // string would end at the NUL and hold three characters.
    struct Case {
        std::string magic;
        int result;
        const char *message;
    } cases[] = {
        {std::string("ZEF\0", 4), 0, ""},
        {"KLV3", 0, ""},
        // The 4-byte field alone, also without a NUL (the user version
        // follows it in the header).
        {"ZEFX", -1, "[MAGIC] Set: ZEF, Fw: ZEFX \n"},
        {"XXXX", -1, "[MAGIC] Set: ZEF, Fw: XXXX \n"},
        {std::string("\xff\x01ZE", 4), -1, "[MAGIC] Set: ZEF, Fw: \\xff\\x01ZE \n"},
        {std::string("KLV\0", 4), -1, "[MAGIC] Set: ZEF, Fw: KLV \n"},
    };
    for (const auto &c : cases) {
        PackageSpec s;
        s.magic = c.magic;
        put(fwtest::package_bytes(s));
        EXPECT_EQ(verify(nullptr, 0), c.result) << c.magic;
        // All of stderr is compared, so an accepted magic must print nothing. In a refused one,
        // byte 0xff has to show as the four characters \xff, and a NUL ends the text, as in "KLV".
        EXPECT_EQ(err, c.message);
    }
}

TEST_F(Verify, ProjectIsComparedWhenGiven) {
    struct Case {
        const char *expected;
        std::string in_package;
        int result;
        const char *message;
    } cases[] = {
        {"ABC", "ABC", 0, ""},
        {"ABC", "ABCD", -1, "[PROJECT] Set: ABC, Fw: ABCD \n"},
        {"ABCD", "ABC", -1, "[PROJECT] Set: ABCD, Fw: ABC \n"},
        {nullptr, "anything", 0, ""},
        {"PPPPPPPPPPPPPPPP", "PPPPPPPPPPPPPPPP", 0, ""},
    };
    // ABC against ABCD is tried both ways round, so a match on the shorter name's length alone is
    // not enough. A null expectation accepts whatever the package holds.
    for (const auto &c : cases) {
        PackageSpec s;
        s.ver_proj = c.in_package;
        put(fwtest::package_bytes(s));
        EXPECT_EQ(verify(c.expected, 0), c.result) << c.in_package;
        EXPECT_EQ(err, c.message);
    }
}

TEST_F(Verify, ImageCountMustBeOneToFifteen) {
    // The counts just outside the range at either end; 15, the largest accepted, follows below.
    for (size_t n : {0, 16}) {
        PackageSpec s;
        s.images.assign(n, "img");
        put(fwtest::package_bytes(s));
        EXPECT_EQ(verify(nullptr, 1), -1);
        // Only the first line is compared, newline included, since progress mode may print more
        // after it.
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), "num image invalid (" + std::to_string(n) + ") \n");
        EXPECT_EQ(stop_progress_trace, 1);
    }
    PackageSpec s;
    s.images.assign(15, "img");
    put(fwtest::package_bytes(s));
    EXPECT_EQ(verify(nullptr, 1), 0) << err;
}

TEST_F(Verify, MarkerOfEachEntryIsCheckedBeforeItsData) {
    PackageSpec s;
    s.images = {"first", "second"};
    std::vector<fw_image_entry> dir = fwtest::directory_for(s);
    dir[1].magic = 0x76543218;  // the rotated value, not the marker
    // The CRC of the same entry is spoiled too. Were the data read before the marker, the
    // IMG-CRC32 message ruled out below would appear.
    dir[1].crc32 ^= 1;
    // The spec holds a pointer to dir, so dir must live until package_bytes has run.
    s.override_dir = &dir;
    put(fwtest::package_bytes(s));
    EXPECT_EQ(verify(nullptr, 1), -1);
    EXPECT_NE(err.find("1: [IMG-MAGIC] Set: 0x7fffffff, Fw: 0x76543218 \n"), std::string::npos) << err;
    EXPECT_EQ(err.find("IMG-CRC32"), std::string::npos);
    EXPECT_EQ(stop_progress_trace, 1);
}

// The thread that shows the display may wake late, after the verification
// has printed why it refuses: it then shows no further step, so the
// refusal stays the display's last line (what a pipe keeps of it does not
// depend on how the threads were scheduled).
TEST_F(Verify, NoProgressStepFollowsARefusal) {
    PackageSpec s;
    s.images = {random_bytes(4000, 3)};
    std::vector<fw_image_entry> dir = fwtest::directory_for(s);
    dir[0].magic ^= 1;
    s.override_dir = &dir;
    put(fwtest::package_bytes(s));
    ASSERT_EQ(verify(nullptr, 1), -1);
    ASSERT_LT(fw_progress(), 100) << err;
    // The stream at its end, and the thread woken only now.
    root.write("/late.bin", std::string(1000, 'x'));
    FILE *late = std::fopen(root.path("/late.bin").c_str(), "rb");
    ASSERT_NE(late, nullptr);
    std::fseek(late, 0, SEEK_END);
    fp = late;
    stop_progress_trace = 0;
    uint32_t size = 1000;
    CaptureStderr();
    std::thread display([&] { progress_trace(&size); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    __atomic_store_n(&stop_progress_trace, 1, __ATOMIC_RELEASE);
    display.join();
    err = GetCapturedStderr();
    fp = nullptr;
    std::fclose(late);
    EXPECT_EQ(err, "");
}

TEST_F(Verify, ImageCrcIsCheckedInProgressModeOnly) {
    PackageSpec s;
    s.images = {"good image", "bad image"};
    std::vector<fw_image_entry> dir = fwtest::directory_for(s);
    // Kept before it is overwritten: the message shows the CRC of the actual bytes as "Set" and
    // the directory's value as "Fw".
    const uint32_t right = dir[1].crc32;
    dir[1].crc32 = 0x12345678;
    s.override_dir = &dir;
    put(fwtest::package_bytes(s));
    EXPECT_EQ(verify(nullptr, 0), 0);
    EXPECT_EQ(verify(nullptr, 1), -1);
    char line[80];
    std::snprintf(line, sizeof line, "1: [IMG-CRC32] Set: 0x%x, Fw: 0x12345678 \n", right);
    EXPECT_NE(err.find(line), std::string::npos) << err;
}

// Structure is judged from the directory and the file's size in both
// modes, before any CRC: an image the file ends inside, or one that is not
// where a well-formed package has it, fails naming the image. Only a fault
// inside an image's bytes is left to the CRC.
TEST_F(Verify, DamagedPackagesFailNamingTheImage) {
    put(fwtest::sound_package());
    EXPECT_EQ(verify(nullptr, 0), 0);
    EXPECT_EQ(verify(nullptr, 1), 0);
    for (const fwtest::DamagedPackage &d : fwtest::damaged_packages()) {
        SCOPED_TRACE(d.name);
        put(d.bytes);
        for (int mode : {0, 1}) {
            SCOPED_TRACE(mode ? "progress mode" : "markers only");
            // Progress mode catches every damaged package; the plain mode lets through just those
            // whose fault is in an image's bytes.
            const bool caught = mode == 1 || !d.crc_fault;
            EXPECT_EQ(verify(nullptr, mode), caught ? -1 : 0);
            if (caught) {
                EXPECT_NE(err.find(d.verify_message), std::string::npos) << err;
                // A layout fault is found before any image is read.
                if (!d.crc_fault) {
                    EXPECT_EQ(err.find("IMG-CRC32"), std::string::npos) << err;
                }
            }
        }
    }
    // The size message names the file and how far short it is.
    put(fwtest::sound_package().substr(0, 1000));
    // 0x1388 is 5000, so the first image starts at 5112 - 5000 = 112, which is the 64-byte header
    // plus two 24-byte entries. The file has 1000 bytes, enough for header and directory, so the
    // size check is what fails.
    verify(nullptr, 0);
    EXPECT_EQ(err, "0: [IMG-SIZE] image of 0x1388 bytes ends at 5112, past the end of " + file + " (1000 bytes) \n");
}

TEST_F(Verify, OpenAndReadFailuresNameTheFile) {
    EXPECT_EQ(verify(nullptr, 1, nullptr), -1);
    EXPECT_EQ(err, "filepath is NULL \n");
    // Nothing has been put yet, so the file does not exist. Both calls so far ask for progress
    // mode, yet no command may have been run.
    EXPECT_EQ(verify(nullptr, 1), -1);
    EXPECT_EQ(err, "open error! (" + file + ") \n");
    EXPECT_TRUE(root.os.commands().empty());

    // 40 bytes are fewer than the 64 of the header, so the first read already falls short.
    put(std::string(40, 'Z'));
    EXPECT_EQ(verify(nullptr, 0), -1);
    EXPECT_EQ(err, "read error! (" + file + ", sz=64) \n");

    PackageSpec s;
    s.images = {"a", "b", "c"};
    // The header is whole, but of the three entries, 3 * 24 = 72 bytes, only 50 are there. The
    // directory is read in one piece, hence sz=72.
    put(fwtest::package_bytes(s).substr(0, 64 + 50));
    EXPECT_EQ(verify(nullptr, 1), -1);
    EXPECT_NE(err.find("read error! (" + file + ", sz=72) \n"), std::string::npos) << err;
    EXPECT_EQ(stop_progress_trace, 1);
}

TEST_F(Verify, PathWithSlashIsUsedAsGiven) {
    put(fwtest::package_bytes(PackageSpec{}));
    // The path is already the full one inside the device root; putting the package directory in
    // front of it would make the open fail.
    EXPECT_EQ(verify(nullptr, 1, file.c_str()), 0) << err;
}

}  // namespace
