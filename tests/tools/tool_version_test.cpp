// Every workstation tool and the reference upgrader answer --version with
// one line from the one helper: "TOOL (fwupgrade) X.Y.Z". (fw_recovery's is
// tested with the recovery, which guards how its binary is run.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "fwupgrade.h"

namespace {

TEST(ToolVersion, EachToolPrintsItsNameAndTheProjectVersion) {
    const struct {
        const char *name;
        const char *binary;  // under the build directory
    } rows[] = {
        {"fwpack", "tools/fwpack"},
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
        FILE *p = ::popen(("'" + binary + "' --version 2>&1 </dev/null").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int st = ::pclose(p);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
        EXPECT_EQ(out, std::string(row.name) + " (fwupgrade) " FWUPGRADE_VERSION_STRING "\n");
    }
}

TEST(ToolVersion, TheLibraryIsTheHeadersVersion) {
    EXPECT_STREQ(fw_version(), FWUPGRADE_VERSION_STRING);
    EXPECT_EQ(std::to_string(FWUPGRADE_VERSION_MAJOR) + "." + std::to_string(FWUPGRADE_VERSION_MINOR) + "." +
                  std::to_string(FWUPGRADE_VERSION_PATCH),
              FWUPGRADE_VERSION_STRING);
}

}  // namespace
