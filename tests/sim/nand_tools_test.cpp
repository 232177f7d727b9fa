// SPDX-License-Identifier: MIT
// The simulated device's NAND tools on a device file: erase to 0xFF, a page
// programmed once between erases, pages and lengths in the device's
// option dialect, padding, and nothing past either end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/tools/nand_tools.h"
#include "support/device_root.h"

namespace {

using fwtest::noise;
using fwtest::read_file;
using fwtest::write_file;
using Args = std::vector<std::string>;

// Runs the simulated tools on a small device file of two blocks and compares the file's bytes with
// what each command should have left. The fixture fills the file with noise before each test, so a
// test that programs pages has to erase it first. All offsets follow from these two sizes: a block
// has 64 pages, so the device has pages 0 to 127.
constexpr size_t kPage = 2048;
constexpr size_t kBlock = 128 * 1024;

class NandToolsTest : public ::testing::Test {
protected:
    void SetUp() override { write_file(dev, content); }
    void TearDown() override { fwtest::remove_tree(dir); }

    // The exit status; the tool's message in err.
    int run(const std::string &tool, const Args &args) {
        // Each call replaces err, so a test must look at the message before it runs the next tool.
        // Googletest allows one stderr capture at a time, so this one is ended before run()
        // returns.
        testing::internal::CaptureStderr();
        int status = fwsim::nand_tool(tool, args);
        err = testing::internal::GetCapturedStderr();
        return status;
    }
    std::string page(size_t n) const { return read_file(dev).substr(n * kPage, kPage); }
    static std::string erased(size_t size) { return std::string(size, '\xFF'); }

    std::string dir = fwtest::make_temp_dir("nandtools");
    // Members are initialised in the order of their declaration, so dir has to stay above the
    // paths built from it.
    std::string dev = dir + "/mtd0", file = dir + "/file", out = dir + "/out";
    std::string content = noise(2 * kBlock, 3);  // two blocks, nothing erased
    std::string err;
};

TEST_F(NandToolsTest, EraseSetsWholeBlocksToFF) {
    EXPECT_EQ(run("flash_erase", {dev, std::to_string(kBlock), "1"}), 0);
    EXPECT_EQ(read_file(dev), content.substr(0, kBlock) + erased(kBlock));
    // A count of 0 erases from the offset to the device's end, here both blocks.
    EXPECT_EQ(run("flash_erase", {dev, "0", "0"}), 0);
    EXPECT_EQ(read_file(dev), erased(2 * kBlock));
}

TEST_F(NandToolsTest, APageIsProgrammedOnceBetweenErases) {
    ASSERT_EQ(run("flash_erase", {dev, "0", "0"}), 0);
    const std::string data = noise(kPage, 9);
    write_file(file, data);
    EXPECT_EQ(run("nandwrite", {"-p", "-P", "5", dev, file}), 0);
    EXPECT_EQ(page(5), data);
    EXPECT_EQ(page(4), erased(kPage));
    EXPECT_EQ(page(6), erased(kPage));

    // Page 5 is programmed now, so even the same bytes are refused.
    EXPECT_EQ(run("nandwrite", {"-p", "-P", "5", dev, file}), 1);
    EXPECT_EQ(
        err, "nandwrite: " + dev + ": page 5 is not erased; a NAND page cannot be programmed twice without an erase\n");
    EXPECT_EQ(page(5), data);
}

TEST_F(NandToolsTest, DumpOfAPageAndOfALength) {
    EXPECT_EQ(run("nanddump", {"-o", "-f", out, "-P", "63", dev}), 0);
    EXPECT_EQ(read_file(out), content.substr(63 * kPage, kPage));
    // 129024 is 63 * 2048, so this dump ends just before page 63, the one dumped above.
    EXPECT_EQ(run("nanddump", {"-o", "-f", out, "-l", "129024", dev}), 0);
    EXPECT_EQ(read_file(out), content.substr(0, 129024));
}

TEST_F(NandToolsTest, PaddingAndByteRanges) {
    ASSERT_EQ(run("flash_erase", {dev, "0", "0"}), 0);
    const std::string data = noise(3 * kPage, 4);
    write_file(file, data);
    // Bytes 100..2147 of the file: one page and 100 bytes padded with 0xFF.
    EXPECT_EQ(run("nandwrite", {"-p", "-O", "100", "-S", "2148", dev, file}), 0);
    // 2148 bytes take two pages, so the last 4096 - 2148 = 1948 bytes are padding.
    EXPECT_EQ(read_file(dev).substr(0, 2 * kPage), data.substr(100, 2148) + erased(2 * kPage - 2148));
    EXPECT_EQ(page(2), erased(kPage));

    // 2049 bytes leave a single byte for a second page. The refusal must come before the full
    // first page is programmed.
    write_file(file, noise(kPage + 1, 5));
    EXPECT_EQ(run("nandwrite", {"-P", "10", dev, file}), 1) << "a partial page needs -p";
    EXPECT_EQ(page(10), erased(kPage));
}

TEST_F(NandToolsTest, NothingPastEitherEnd) {
    ASSERT_EQ(run("flash_erase", {dev, "0", "0"}), 0);
    struct Case {
        const char *what;
        std::string tool;
        Args args;
        const char *message;
    };
    write_file(file, noise(2 * kPage, 6));
    // 256 KiB / 2048 - 1 is 127, so a two-page file written from there would need page 128.
    const size_t last = 2 * kBlock / kPage - 1;
    const Case cases[] = {
        {"write across the end",
         "nandwrite",
         {"-p", "-P", std::to_string(last), dev, file},
         "do not fit into the device"},
        {"write from past the end", "nandwrite", {"-p", "-P", "1000", dev, file}, "do not fit into the device"},
        {"range past the file's end",
         "nandwrite",
         {"-p", "-O", "2048", "-S", "4000", dev, file},
         "beyond the file's end"},
        {"dump past the end",
         "nanddump",
         {"-o", "-f", out, "-P", std::to_string(last + 1), dev},
         "beyond the device's end"},
        {"erase past the end", "flash_erase", {dev, std::to_string(kBlock), "2"}, "beyond the device's end"},
        {"option outside the dialect", "nandwrite", {"-s", "0", dev, file}, "unknown option '-s'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.tool, c.args), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // A refused command changes nothing, which also lets the cases share one erased device.
        EXPECT_EQ(read_file(dev), erased(2 * kBlock));
    }
}

}  // namespace
