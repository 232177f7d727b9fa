// SPDX-License-Identifier: MIT
// docs/tools.md quotes each program's --help, and the README each one's
// usage lines: the quotes must be the programs' own text, so a changed
// option shows here until the pages are brought along
// (scripts/update-tool-docs.py).
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "support/device_root.h"
#include "support/run_program.h"

namespace {

// A program's --help without its last newlines, as the page quotes it.
std::string help_of(const std::string &binary) {
    std::string out = fwtest::run_program("'" + binary + "' --help 2>/dev/null </dev/null").out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

const char *const kPrograms[] = {"tools/fwpack", "tools/fwinfo", "tools/fwpicture", "tools/fw_upgrader", "sim/fwsim"};

// The "usage:" line of a --help and the indented lines that go on with it.
std::string usage_of(const std::string &help) {
    size_t from = help.rfind("usage: ", 0) == 0 ? 0 : help.find("\nusage: ");
    if (from == std::string::npos) return "";
    if (from != 0) ++from;
    size_t to = help.find('\n', from);
    while (to != std::string::npos && to + 1 < help.size() && help[to + 1] == ' ') to = help.find('\n', to + 1);
    return help.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(ToolsPage, QuotesEachProgramsHelpAsItIs) {
    const std::string page = fwtest::read_file(std::string(FW_SOURCE_DIR) + "/docs/tools.md");
    ASSERT_FALSE(page.empty());
    for (const char *binary : kPrograms) {
        SCOPED_TRACE(binary);
        const std::string path = std::string(FW_BINARY_DIR) + "/" + binary;
        if (::access(path.c_str(), X_OK) != 0) continue;  // not built with these options
        const std::string help = help_of(path);
        ASSERT_FALSE(help.empty());
        EXPECT_NE(page.find("```\n" + help + "\n```"), std::string::npos)
            << "docs/tools.md does not quote the current --help of " << binary;
    }
}

TEST(Readme, QuotesEachProgramsUsageLines) {
    const std::string readme = fwtest::read_file(std::string(FW_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    for (const char *binary : kPrograms) {
        SCOPED_TRACE(binary);
        const std::string path = std::string(FW_BINARY_DIR) + "/" + binary;
        if (::access(path.c_str(), X_OK) != 0) continue;
        const std::string usage = usage_of(help_of(path));
        ASSERT_FALSE(usage.empty());
        EXPECT_NE(readme.find("\n" + usage + "\n"), std::string::npos)
            << "the README's synopsis is not the current usage of " << binary << ":\n"
            << usage;
    }
}

// docs/api.md's example is the C program the tests run: each C block of
// its example section is that program's own text.
TEST(ApiPage, QuotesTheCUserAsItIs) {
    const std::string page = fwtest::read_file(std::string(FW_SOURCE_DIR) + "/docs/api.md");
    const std::string program = fwtest::read_file(std::string(FW_SOURCE_DIR) + "/tests/c/upgrade_user.c");
    ASSERT_FALSE(program.empty());
    const size_t example = page.find("## Example: a C program");
    ASSERT_NE(example, std::string::npos);
    int blocks = 0;
    for (size_t at = page.find("```c\n", example); at != std::string::npos; at = page.find("```c\n", at)) {
        at += 5;
        const size_t end = page.find("```", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_NE(program.find(page.substr(at, end - at)), std::string::npos)
            << "docs/api.md quotes what tests/c/upgrade_user.c does not hold:\n"
            << page.substr(at, end - at);
        ++blocks;
        at = end + 3;
    }
    EXPECT_GE(blocks, 3);
}

}  // namespace
