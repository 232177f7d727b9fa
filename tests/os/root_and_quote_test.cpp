// SPDX-License-Identifier: MIT
// The device root and shell quoting: the two helpers every fixed path and
// every package path goes through.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fwupgrade.h"
#include "os/root.h"
#include "os/shell.h"
#include "support/device_root.h"

namespace {

TEST(DeviceRootTest, ProductionRootLeavesFixedPathsAsTheDeviceSpellsThem) {
    ASSERT_EQ(fw_set_root(nullptr), 0);
    EXPECT_EQ(fw::rooted("/etc/parttab"), "/etc/parttab");
    EXPECT_EQ(fw::device_root(), "");
}

TEST(DeviceRootTest, SetterAcceptsDirectoriesOnlyAndRestoresProduction) {
    std::string dir = fwtest::make_temp_dir("rootset");
    EXPECT_EQ(fw_set_root((dir + "/").c_str()), 0);
    EXPECT_EQ(fw::rooted("/proc/mounts"), dir + "/proc/mounts");

    // A missing directory, a file, or a path too long change nothing.
    fwtest::write_file(dir + "/file", "x");
    EXPECT_EQ(fw_set_root((dir + "/absent").c_str()), -1);
    EXPECT_EQ(fw_set_root((dir + "/file").c_str()), -1);
    EXPECT_EQ(fw_set_root(std::string(5000, 'a').c_str()), -1);
    EXPECT_EQ(fw::device_root(), dir);

    EXPECT_EQ(fw_set_root(""), 0);
    EXPECT_EQ(fw::rooted("/dev/mem"), "/dev/mem");
    fwtest::remove_tree(dir);
}

// Runs printf through the real shell with the quoted word as its argument
// and returns what it printed.
std::string through_shell(const std::string &text) {
    std::string cmd = "printf '%s' " + fw::shell_quote(text.c_str());
    FILE *p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(ShellQuoteTest, AnyTextReachesTheProgramAsOneUnchangedWord) {
    const char *cases[] = {
        "pkg.bin",
        "",
        "with blank",
        "it's",
        "two''quotes",
        "\"double\"",
        "a;b",
        "$(echo injected)",
        "`echo injected`",
        "new\nline",
        "back\\slash",
        "$HOME",
        "*",
        "'; echo x; '",
    };
    for (const char *text : cases) EXPECT_EQ(through_shell(text), text) << text;
}

}  // namespace
