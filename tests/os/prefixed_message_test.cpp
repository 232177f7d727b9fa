// SPDX-License-Identifier: MIT
// The "[function():LINE] " prefix: the same bytes whatever the message's
// length, the line number always in five digits.
#include <gtest/gtest.h>

#include <string>

#include "os/prefixed_message.h"

namespace {

// Compares what fw::print_prefixed writes to stderr, byte by byte, with the expected text. One
// test runs a table of messages through "%s" to vary length and line number, the other passes a
// format with arguments of its own.
struct PrefixCase {
    const char *what;
    const char *function;
    int line;
    std::string text;
    std::string expected;
};

// Five digits are a minimum width: 454 is padded to 00454, while 123456 keeps all six. An empty
// message still gets its prefix, and one too long for the buffer must arrive uncut behind a single
// prefix.
TEST(PrefixedMessage, PrefixThenMessageOnStderr) {
    const std::string long_text(5000, 'L');  // more than the one-write buffer holds
    const PrefixCase cases[] = {
        {"short line", "fw_get_info", 454, "fw_get_info(): filepath is NULL \n",
         "[fw_get_info():00454] fw_get_info(): filepath is NULL \n"},
        {"five digits and more", "f", 123456, "x", "[f():123456] x"},
        {"empty message", "fw_get_image_num", 7, "", "[fw_get_image_num():00007] "},
        {"longer than the buffer", "fw_emmc_flash_upgrader", 384, long_text,
         "[fw_emmc_flash_upgrader():00384] " + long_text},
    };
    for (const PrefixCase &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        fw::print_prefixed(c.function, c.line, "%s", c.text.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST(PrefixedMessage, FormatsItsArgumentsLikePrintf) {
    testing::internal::CaptureStderr();
    fw::print_prefixed("fw_get_info", 501, "fw_get_info(): num_image is invalid (%d/%d) \n", 40, 32);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[fw_get_info():00501] fw_get_info(): num_image is invalid (40/32) \n");
}

}  // namespace
