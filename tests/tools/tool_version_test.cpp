// SPDX-License-Identifier: MIT
// Every workstation tool and the reference upgrader answer --version with
// one line from the one helper: "TOOL (fwupgrade) X.Y.Z". (fw_recovery's is
// tested with the recovery, which guards how its binary is run.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "fwupgrade.h"
#include "support/run_program.h"

namespace {

TEST(ToolVersion, EachToolPrintsItsNameAndTheProjectVersion) {
    const struct {
        const char *name;
        const char *binary;  // under the build directory
    } rows[] = {
        {"fwpack", "tools/fwpack"},
        {"fwpicture", "tools/fwpicture"},
        {"fw_upgrader", "tools/fw_upgrader"},
        {"fwsim", "sim/fwsim"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string binary = std::string(FW_BINARY_DIR) + "/" + row.binary;
        if (::access(binary.c_str(), X_OK) != 0) {
            std::printf("%s not built: skipped\n", row.name);
            continue;
        }
        const fwtest::ProgramRun r = fwtest::run_program("'" + binary + "' --version 2>&1 </dev/null");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, std::string(row.name) + " (fwupgrade) " FWUPGRADE_VERSION_STRING "\n");
    }
}

TEST(ToolVersion, TheLibraryIsTheHeadersVersion) {
    EXPECT_STREQ(fw_version(), FWUPGRADE_VERSION_STRING);
    EXPECT_EQ(std::to_string(FWUPGRADE_VERSION_MAJOR) + "." + std::to_string(FWUPGRADE_VERSION_MINOR) + "." +
                  std::to_string(FWUPGRADE_VERSION_PATCH),
              FWUPGRADE_VERSION_STRING);
}

}  // namespace
