// SPDX-License-Identifier: MIT
// Text from a package or the card as messages show it: control bytes and
// bytes of no UTF-8 character escaped, everything printable as it is.
#include <gtest/gtest.h>

#include <string>

#include "fwupgrade.h"
#include "package/printable_text.h"
#include "support/device_root.h"
#include "support/package_bytes.h"

namespace {

TEST(PrintableText, EscapesControlAndMalformedBytesOnly) {
    const struct {
        std::string in;
        const char *plain;
        const char *quoted;
    } rows[] = {
        {"K3 1.0 ~!@#$%^&*()_+{}|:<>?[];',./`\\\"", "K3 1.0 ~!@#$%^&*()_+{}|:<>?[];',./`\\\"",
         "K3 1.0 ~!@#$%^&*()_+{}|:<>?[];',./`\\\\\\x22"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\\x1b]0;owned\\x07"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"},
        // A C1 control (CSI) in UTF-8, DEL, a stray continuation byte, an
        // overlong '/', a surrogate, a cut sequence.
        {"a\xc2\x9b"
         "b\x7f\x80\xc0\xaf\xed\xa0\x80\xe2\x82",
         "a\\xc2\\x9bb\\x7f\\x80\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82",
         "a\\xc2\\x9bb\\x7f\\x80\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82"},
        {std::string("up to\0the NUL", 13), "up to", "up to"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(fw::printable_text(row.in.data(), row.in.size()), row.plain);
        EXPECT_EQ(fw::printable_text(row.in.data(), row.in.size(), true), row.quoted);
    }
}

// A project field that would retitle the terminal reaches it escaped; the
// message's words are as they were.
TEST(PrintableText, VerificationMessagesShowHeaderTextsEscaped) {
    fwtest::DeviceRoot root;
    fwtest::PackageSpec contents;
    contents.ver_proj = "\x1b]0;owned\x07";
    root.write("/mnt/mmc/pkg.bin", fwtest::package_bytes(contents));
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_verify_file("pkg.bin", "ABC", 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[PROJECT] Set: ABC, Fw: \\x1b]0;owned\\x07 \n");
    contents.ver_proj = "ABC";
    contents.magic = std::string("Z\x1b[2", 4);
    root.write("/mnt/mmc/pkg.bin", fwtest::package_bytes(contents));
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[MAGIC] Set: ZEF, Fw: Z\\x1b[2 \n");
    // A card file name with a control byte, in the open error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_verify_file("new\x1b[1mpkg.bin", nullptr, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/mnt/mmc/new\\x1b[1mpkg.bin) \n"), std::string::npos);
}

}  // namespace
