// SPDX-License-Identifier: MIT
// The README's sample run is what the demo prints: scripts/demo.sh is run
// on the programs of this build (NO_BUILD=1) and its output from
// "== fwsim recovery pkg.bin" on compared with the README's quote, the
// temporary paths, dd's record counts and its timings set aside.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unistd.h>

#include "os/shell.h"
#include "sim_fixture.h"
#include "support/run_program.h"

namespace {

// The parts that differ from run to run.
std::string normalized(std::string text) {
    text = std::regex_replace(text, std::regex("[^ ']*/fwsim-[A-Za-z0-9]{6}"), "<device>");
    text = std::regex_replace(text, std::regex("[^ ']*/fwdemo-[A-Za-z0-9]{6}"), "<work>");
    text = std::regex_replace(text, std::regex("\\d+\\+\\d+ records (in|out)"), "<records $1>");
    text = std::regex_replace(text, std::regex("copied, [^\\n]*"), "copied, <time>");
    return text;
}

TEST(ReadmeSample, IsWhatTheDemoPrints) {
    if (!simtest::have_program("pv") || !simtest::have_program("dd")) GTEST_SKIP() << "pv or dd is not installed";
    if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
    const std::string readme = fwtest::read_file(std::string(FW_SOURCE_DIR) + "/README.md");
    const std::string start = "```\n== fwsim recovery pkg.bin\n";
    const size_t from = readme.find(start);
    ASSERT_NE(from, std::string::npos) << "no sample run in the README";
    const size_t to = readme.find("\n```", from + 4);
    const std::string sample = readme.substr(from + 4, to - from - 4 + 1);

    const fwtest::ProgramRun demo = fwtest::run_program(
        "NO_BUILD=1 BUILD_DIR=" + fw::shell_quote(FW_BINARY_DIR) + " bash " +
        fw::shell_quote((std::string(FW_SOURCE_DIR) + "/scripts/demo.sh").c_str()) + " 2>&1 </dev/null");
    EXPECT_EQ(demo.status, 0) << demo.out;
    const size_t at = demo.out.find("== fwsim recovery pkg.bin\n");
    ASSERT_NE(at, std::string::npos) << demo.out;
    EXPECT_EQ(normalized(sample), normalized(demo.out.substr(at)))
        << "the README's sample run is not what scripts/demo.sh prints";
}

}  // namespace

namespace {

// BUILD_DIR may be absolute: the upgrade form, which works in a directory
// of its own, finds the programs there too.
TEST(Demo, TakesAnAbsoluteBuildDirectory) {
    if (!simtest::have_program("mkfs.ext4") || !simtest::have_program("pv")) GTEST_SKIP() << "mkfs.ext4 or pv missing";
    if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
    const fwtest::ProgramRun demo = fwtest::run_program(
        "cd / && NO_BUILD=1 BUILD_DIR=" + fw::shell_quote(FW_BINARY_DIR) + " bash " +
        fw::shell_quote((std::string(FW_SOURCE_DIR) + "/scripts/demo.sh").c_str()) + " upgrade emmc 2>&1 </dev/null");
    EXPECT_EQ(demo.status, 0) << demo.out;
    EXPECT_NE(demo.out.find("== fwsim exit status 0 (0: the upgrade completed"), std::string::npos) << demo.out;
}

}  // namespace

namespace {

// The NAND form makes its UBI images with the real mkfs.ubifs and ubinize:
// the volumes are given their size, so ubinize has nothing to warn about,
// and the upgrade completes.
TEST(Demo, NandUpgradeMakesItsUbiImagesWithoutAWarning) {
    for (const char *tool : {"pv", "mkfs.ubifs", "ubinize"})
        if (!simtest::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
    const fwtest::ProgramRun demo = fwtest::run_program(
        "NO_BUILD=1 BUILD_DIR=" + fw::shell_quote(FW_BINARY_DIR) + " bash " +
        fw::shell_quote((std::string(FW_SOURCE_DIR) + "/scripts/demo.sh").c_str()) + " upgrade nand 2>&1 </dev/null");
    EXPECT_EQ(demo.status, 0) << demo.out;
    EXPECT_EQ(demo.out.find("ubinize:"), std::string::npos) << demo.out;
    EXPECT_NE(demo.out.find("== fwsim exit status 0 (0: the upgrade completed"), std::string::npos) << demo.out;
}

}  // namespace
