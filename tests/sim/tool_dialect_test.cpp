// SPDX-License-Identifier: MIT
// The table reader of the device's tool options: grouped flags, long
// options with a number, and why a line is not the dialect's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/tools/tool_dialect.h"

namespace {

// Grouped flags come back as one string in the order typed, while the long options are looked up
// by name, before or after the operand.
TEST(ToolDialect, PvReadsGroupedFlagsAndItsLongOptions) {
    fwsim::ToolArgs a;
    ASSERT_EQ(fwsim::read_tool_args("pv", {"-tpreb", "/mnt/mmc/pkg.bin", "--offset", "0x10", "--length", "7"}, a), "");
    EXPECT_EQ(a.flags, "tpreb");
    EXPECT_EQ(a.operands, std::vector<std::string>{"/mnt/mmc/pkg.bin"});
    // Numbers may be written in hex: "0x10" reads as 16.
    EXPECT_EQ(a.value("offset").number, 16u);
    EXPECT_EQ(a.value("length").number, 7u);
    // An option absent from the line can still be asked for; its value then has given false.
    EXPECT_FALSE(a.value('P').given);
}

TEST(ToolDialect, ALineOutsideTheDialectSaysWhy) {
    struct Case {
        const char *tool;
        std::vector<std::string> args;
        const char *message;
    };
    // The '--P' row keeps one-letter options from being reached with two dashes, and the dd row
    // covers a tool without a dialect.
    const Case cases[] = {
        {"pv", {"-tpq", "f"}, "unknown option '-q' (usage: pv [-tpreb] [-s SIZE] [FILE [--offset N] [--length N]])"},
        {"pv", {"f", "--offset"}, "option '--offset' needs a value"},
        {"pv", {"f", "--size", "1"}, "unknown option '--size'"},
        {"pv", {"f", "--length", "-1"}, "invalid number '-1' for '--length'"},
        {"nandwrite", {"--P", "1", "d", "f"}, "unknown option '--P'"},
        {"nandwrite", {"-s", "0", "d", "f"}, "unknown option '-s'"},
        {"dd", {"if=x"}, "not a tool of the device"},
    };
    // Each message is searched for as a part of the reader's answer, so text around it may change
    // without breaking a row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        fwsim::ToolArgs a;
        EXPECT_NE(fwsim::read_tool_args(c.tool, c.args, a).find(c.message), std::string::npos);
    }
}

}  // namespace
