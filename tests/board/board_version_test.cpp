// SPDX-License-Identifier: MIT
// Board identity: the device's boot loader version line against a
// package's, the board register read through a physical-memory file, and
// the board version of "/etc/bd.conf".
#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "board/board_version.h"
#include "fwupgrade.h"
#include "recovery/recovery_device.h"

namespace fwtest {
namespace {

// Checks how the board version and the boot loader version are read, compared and printed. Each
// fixture test puts the files it needs under a DeviceRoot, calls the function and compares the
// return value and, for the two check functions, mostly the exact stderr text as well. The code
// under test keeps its mapping of the register between calls, so the fixture drops it before and
// after each test.
constexpr uint64_t kBoardWord = 0x85180000;

struct Board : testing::Test {
    DeviceRoot root;

    // Without the reset a test could read the register through the mapping of an earlier test's
    // memory file.
    void SetUp() override { fw::reset_board_register(); }
    void TearDown() override { fw::reset_board_register(); }

    // A physical-memory file holding the register region and its word.
    void board_word(uint32_t word) {
        // The file reaches 4096 bytes past the word's address, enough for the mapping to be
        // accepted; a later test stops at 1000 bytes and is refused.
        make_mem(root, kBoardWord + 4096);
        poke(root, kBoardWord, le32(word));
    }
};

TEST(BoardVersionName, NamesEachNumberAndNothingElse) {
    const char *const names[] = {"VER_TB1", "VER_TB2", "VER_DV1", "VER_DV2",
                                 "VER_PV1", "VER_PV2", "VER_PV4", "VER_PR1"};
    for (int32_t n = 0; n < 8; ++n) EXPECT_STREQ(board_version_name(n), names[n]) << n;
    // Both neighbours of the valid range 0 to 7 and the extremes of the type, where a missing
    // bounds check would index outside the names.
    for (int32_t n : {8, 9, -1, INT32_MIN, INT32_MAX}) EXPECT_STREQ(board_version_name(n), "VER_UNKNOWN") << n;
}

TEST_F(Board, ComparesTheRegisterWithTheSnapshotBoardVersion) {
    struct Case {
        uint32_t word;
        const char *bd_conf;
        const char *body, *snapshot;  // the two lines' names and numbers
        int result;
    };
    // The result is 0 when both numbers agree and 1 otherwise. The register word is taken as
    // signed, so 0xFFFFFFFF prints as -1. Most rows for unusable text pair it with word 0, where
    // the result 0 shows that the text counted as version 0; the last row repeats the empty file
    // with word 1 and must differ.
    const Case cases[] = {
        {6, "6\n", "VER_PV4(6)", "VER_PV4(6)", 0},
        {3, "3\n", "VER_DV2(3)", "VER_DV2(3)", 0},
        {8, "3", "VER_UNKNOWN(8)", "VER_DV2(3)", 1},
        {0xFFFFFFFF, "7", "VER_UNKNOWN(-1)", "VER_PR1(7)", 1},
        // Anything but a leading digit counts as board version 0.
        {0, "x3\n", "VER_TB1(0)", "VER_TB1(0)", 0},
        {0, " 3\n", "VER_TB1(0)", "VER_TB1(0)", 0},
        {0, "\n3\n", "VER_TB1(0)", "VER_TB1(0)", 0},
        {0, "", "VER_TB1(0)", "VER_TB1(0)", 0},
        {1, "", "VER_TB2(1)", "VER_TB1(0)", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("bd.conf \"") + c.bd_conf + "\", word " + std::to_string(c.word));
        board_word(c.word);
        root.write("/etc/bd.conf", c.bd_conf);
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_board_version(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Body Boardversion : ") + c.body +
                                                              "\nF/W Snapshot Img. Boardversion: " + c.snapshot + "\n");
    }
}

TEST_F(Board, WithoutTheFileNothingIsCompared) {
    // The register is readable here, so the empty stderr shows that a missing file ends the check
    // before either line is printed.
    board_word(3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_board_version(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Board, UnreadableRegisterIsUnknown) {
    // No memory file is made. The snapshot version is 0 on purpose: a failed read that was
    // reported as 0 would wrongly compare equal.
    root.write("/etc/bd.conf", "0\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_board_version(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Body Boardversion : VER_UNKNOWN(-1)\nF/W Snapshot Img. Boardversion: VER_TB1(0)\n");
}

TEST_F(Board, RegisterMappingIsRefusedWhenMemoryStopsShortAndRetriedLater) {
    make_mem(root, kBoardWord + 1000);  // the region does not fit
    EXPECT_EQ(read_body_board_version(), -1);
    // There is no reset in between, so the 5 shows that a refused mapping is not remembered and
    // the next call tries again.
    board_word(5);
    EXPECT_EQ(read_body_board_version(), 5);
}

TEST_F(Board, RegisterIsMappedOnceAndReadOnEveryCall) {
    board_word(6);
    ASSERT_EQ(read_body_board_version(), 6);
    // The memory file goes away; the kept mapping still shows the register,
    // and a new value in it.
    int fd = ::open(root.path("/dev/mem").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Unlinking removes only the name. The open descriptor and the mapping still share the file,
    // so the write below shows through, while opening the path again would fail. Reading 2 instead
    // of 6 at the end proves that the value itself is not cached.
    ASSERT_EQ(::unlink(root.path("/dev/mem").c_str()), 0);
    const std::string word = le32(2);
    ASSERT_EQ(::pwrite(fd, word.data(), 4, static_cast<off_t>(kBoardWord)), 4);
    ::close(fd);
    EXPECT_EQ(read_body_board_version(), 2);
}

std::string lines(std::initializer_list<const char *> items) {
    std::string out;
    for (const char *l : items) out += std::string(l) + "\n";
    return out;
}

TEST_F(Board, BootloaderVersionIsTheStartOfTheFifthLine) {
    // A mismatch is only required to be nonzero; its exact value is left open.
    enum Expect { same, differs };
    struct Case {
        const char *what;
        std::string version_info;
        const char *version;
        Expect expect;
        const char *body;  // the device's version as printed
    };
    // Read in pieces of 49 characters, the 60 give one piece of 49 and one of 11 with the newline.
    // With x and y after them, "2.0" is the fifth piece although it stands on the fourth line.
    const std::string long_line(60, 'L');
    // The comparison runs over the length of the package's version: "1.2" matches "1.20", the
    // reverse does not, and an empty version matches anything. The last character of the line is
    // cut as if it were the newline, so an unended "1.23" becomes "1.2".
    const Case cases[] = {
        {"prefix compares equal", lines({"a", "b", "c", "d", "1.20"}), "1.2", same, "1.20"},
        {"other version", lines({"a", "b", "c", "d", "1.30"}), "1.2", differs, "1.30"},
        {"longer package version", lines({"a", "b", "c", "d", "1.2"}), "1.20", differs, "1.2"},
        {"three lines", lines({"a", "b", "1.2"}), "1.2", differs, ""},
        {"empty version", lines({"a", "b", "c", "d", "1.20"}), "", same, "1.20"},
        {"unended last line loses its last character", "a\nb\nc\nd\n1.23", "1.23", differs, "1.2"},
        {"unended last line, shorter version", "a\nb\nc\nd\n1.23", "1.2", same, "1.2"},
        // 49 characters at a time: the long line counts as two.
        {"long line read in pieces", lines({long_line.c_str(), "x", "y", "2.0", "9.9"}), "2.0", same, "2.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        root.write("/etc/version.info", c.version_info);
        testing::internal::CaptureStderr();
        const int r = check_bootloader_version("bootloader.bin", c.version);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("BODY : ") + c.body + ", F/W : " + c.version + "\n");
        if (c.expect == same)
            EXPECT_EQ(r, 0);
        else
            EXPECT_NE(r, 0);
    }
}

TEST_F(Board, BootloaderVersionThatDoesNotApply) {
    // The stored version equals the one passed in, so a result of 1 below can come only from the
    // name, which has to match exactly, with its case and extension.
    root.write("/etc/version.info", lines({"a", "b", "c", "d", "1.2"}));
    for (const char *name : {"BOOTLOADER.BIN", "bootloader", "uImage", ""}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_bootloader_version(name, "1.2"), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // A null name or version gives the same 1 as a name that does not apply.
    EXPECT_EQ(check_bootloader_version(nullptr, "1.2"), 1);
    EXPECT_EQ(check_bootloader_version("bootloader.bin", nullptr), 1);

    ::unlink(root.path("/etc/version.info").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_bootloader_version("bootloader.bin", "1.2"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Version information file does NOT exist!\n");
}

}  // namespace
}  // namespace fwtest
