// SPDX-License-Identifier: MIT
// The built fw_recovery program answers --help and --version and exits 0.
// Any other run of it works on this machine's real /dev/mem, mounts and
// reboots, so the binary is run only after it is seen to hold the code
// that answers these options first (a stale build is never started).
#include <gtest/gtest.h>

#include <string>

#include "fwupgrade.h"
#include "support/device_root.h"
#include "support/run_program.h"

namespace {

const std::string kProgram = std::string(FW_BINARY_DIR) + "/fw_recovery";
// A line of the usage text: present only in a build that answers --help
// before anything else.
const char kUsageMark[] = "usage: fw_recovery PACKAGE\n       fw_recovery --help | --version\n";

fwtest::ProgramRun run(const std::string &option) {
    return fwtest::run_program("'" + kProgram + "' " + option + " </dev/null 2>&1");
}

class RecoveryProgram : public testing::Test {
protected:
    void SetUp() override {
        const std::string binary = fwtest::read_file(kProgram);
        ASSERT_FALSE(binary.empty()) << kProgram << " not built";
        ASSERT_NE(binary.find(kUsageMark), std::string::npos)
            << kProgram << " is not built from these sources (it would run the real recovery): rebuild it";
    }
};

TEST_F(RecoveryProgram, HelpPrintsTheUsageAndExitsZero) {
    const fwtest::ProgramRun r = run("--help");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind(kUsageMark, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("fwsim recovery"), std::string::npos) << r.out;
    // The programs' page quotes it as it is.
    std::string help = r.out;
    while (!help.empty() && help.back() == '\n') help.pop_back();
    const std::string page = fwtest::read_file(std::string(FW_SOURCE_DIR) + "/docs/tools.md");
    EXPECT_NE(page.find("```\n" + help + "\n```"), std::string::npos) << "docs/tools.md quotes an old --help";
}

TEST_F(RecoveryProgram, VersionPrintsOneLineAndExitsZero) {
    const fwtest::ProgramRun r = run("--version");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "fw_recovery (fwupgrade) " FWUPGRADE_VERSION_STRING "\n");
}

}  // namespace
