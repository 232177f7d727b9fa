// SPDX-License-Identifier: MIT
// The public header tells a program linked with the library which commands
// a verification runs: every command it runs is named in the comment of
// fw_verify_file, and without progress mode it runs none.
#include <gtest/gtest.h>

#include <string>

#include "fwupgrade.h"
#include "support/device_root.h"
#include "support/package_bytes.h"

namespace {

TEST(VerifyCommands, TheHeaderNamesEveryCommandAVerificationRuns) {
    const std::string header = fwtest::read_file(std::string(FW_SOURCE_DIR) + "/include/fwupgrade.h");
    const size_t decl = header.find("FW_API int fw_verify_file(");
    ASSERT_NE(decl, std::string::npos);
    const size_t comment = header.rfind("/*", decl);
    const std::string doc = header.substr(comment, decl - comment);
    EXPECT_NE(doc.find("Without progress mode no command is run"), std::string::npos) << doc;

    fwtest::DeviceRoot root;
    root.write("/mnt/mmc/pkg.bin", fwtest::package_bytes(fwtest::PackageSpec{}));
    for (int progress_mode : {0, 1}) {
        root.os.calls.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, progress_mode), 0);
        testing::internal::GetCapturedStderr();
        if (progress_mode == 0) {
            EXPECT_TRUE(root.os.commands().empty());
        }
        for (const std::string &command : root.os.commands())
            EXPECT_NE(doc.find("\"" + command + "\""), std::string::npos) << command << " is not in the comment";
    }
}

}  // namespace
