// SPDX-License-Identifier: MIT
// The device's tool options have one definition: the simulator's table
// (sim/tools/tool_dialect.cpp). The adapters in dialect/ map them onto Debian's
// tools for the system tests. Every nanddump, nandwrite, ubiformat and pv
// command the component suites make the module issue (their recording Os
// logs each line) is read by the table, which must know every option, and
// run through its adapter's dry run, whose Debian command must do the
// same: the same device, byte ranges and flags.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dialect_check.h"
#include "sim/tools/tool_dialect.h"
#include "support/device_root.h"
#include "tool_meaning.h"

namespace {

using dialectcheck::check_line;

const std::string kDialect = std::string(FW_SOURCE_DIR) + "/dialect";

// An empty list gives no items and a trailing comma adds none, since getline finds nothing left to
// read. Two commas in a row do give an empty item.
std::vector<std::string> split_list(const std::string &list) {
    std::vector<std::string> out;
    std::stringstream ss(list);
    for (std::string item; std::getline(ss, item, ',');) out.push_back(item);
    return out;
}

// The suites whose module runs go through the recording Os.
std::vector<std::string> suite_programs() {
    std::vector<std::string> out;
    for (const std::string &suite : split_list(FW_DIALECT_SUITES))
        out.push_back(std::string(FW_BINARY_DIR) + "/tests/test_" + suite);
    return out;
}

// gtest builds a new fixture object for each test, so each one gets its own work directory and a
// fresh reading of the adapter names. TearDown also runs after a skip in SetUp, so the directory
// is removed then too.
class DialectCheckTest : public ::testing::Test {
protected:
    void TearDown() override { fwtest::remove_tree(work); }

    const std::vector<std::string> tools = dialectcheck::adapter_names(kDialect);
    std::string work = fwtest::make_temp_dir("dialect");
};

// With the lines of the component suites.
class DialectAdaptersTest : public DialectCheckTest {
protected:
    void SetUp() override {
        // One program that cannot start skips the test before any suite is run: GTEST_SKIP returns
        // from SetUp here.
        for (const std::string &program : suite_programs())
            if (std::string why = fwtest::cannot_start(program); !why.empty()) GTEST_SKIP() << why;
        // The suites run anew for each test of this fixture. What went wrong in them does not fail
        // a test by itself; problems is only added to the messages of the checks below, where it
        // may explain a line that is absent.
        problems = dialectcheck::harvest_lines(suite_programs(), lines);
    }

    std::vector<std::string> lines;
    std::string problems;
};

TEST(DialectTable, EveryAdapterHasARowWhoseOptionsTheCheckReads) {
    const std::vector<std::string> tools = dialectcheck::adapter_names(kDialect);
    // adapter_names sorts, so the expected list must be in alphabetical order. A new adapter in
    // dialect/ fails here until it is named.
    EXPECT_EQ(tools, (std::vector<std::string>{"nanddump", "nandwrite", "pv", "ubiformat"}));
    for (const std::string &tool : tools) {
        EXPECT_NE(fwsim::find_dialect(tool), nullptr)
            << "dialect/" << tool << " has no row in sim/tools/tool_dialect.cpp";
        EXPECT_EQ(dialectcheck::options_without_meaning(tool), "") << tool;
    }
}

TEST_F(DialectAdaptersTest, TheSuitesIssueEveryCommandFormatOfTheModule) {
    const auto formats = dialectcheck::module_formats(FW_SOURCE_DIR, split_list(FW_MODULE_DIRS), tools);
    // Without a lower bound the loop below would pass on an empty list, for instance when a module
    // directory cannot be opened.
    EXPECT_GE(formats.size(), 8u) << "the module's command formats were not found";
    for (const dialectcheck::CommandFormat &f : formats) {
        EXPECT_TRUE(dialectcheck::format_issued(f, lines))
            << f.where << ": no component test makes the module issue \"" << f.text
            << "\", so the dialect check cannot read it; " << problems;
    }
}

TEST_F(DialectAdaptersTest, EveryIssuedLineMeansTheSameToTheTableAndToItsAdapter) {
    // Counts the lines from which the table read at least one option. A line that runs none of the
    // tools, or runs one with bare operands only, is checked but not counted.
    size_t checked = 0;
    std::vector<std::string> seen;
    for (const std::string &line : lines) {
        std::vector<std::string> options;
        // The loop goes on after a failure, so one run reports each line that diverges. Options
        // read before the failure are still collected.
        if (std::string failure = check_line(line, kDialect, tools, work, options); !failure.empty())
            ADD_FAILURE() << failure;
        checked += options.empty() ? 0 : 1;
        seen.insert(seen.end(), options.begin(), options.end());
    }
    const std::set<std::string> distinct(seen.begin(), seen.end());
    std::map<std::string, std::string> by_tool;
    // Each entry is "TOOL -X", cut at its first space: "pv -p" and "pv -t" become the key "pv"
    // with the text " -p -t". The set has already dropped repeats and sorted them, which keeps the
    // printed list stable.
    for (const std::string &o : distinct) by_tool[o.substr(0, o.find(' '))] += o.substr(o.find(' '));
    // The two checks from here guard against a harvest that found little or nothing, where the
    // loop above would have had nothing to fail on. A tool counts as seen only if some line gave
    // it an option.
    EXPECT_GE(checked, 20u) << "too few lines of the dialect's tools: " << problems;
    for (const std::string &tool : tools) EXPECT_TRUE(by_tool.count(tool)) << "no line of " << tool;
    std::printf("dialect check: %zu distinct lines, %zu with the dialect's tools; options read:\n", lines.size(),
                checked);
    for (const auto &[tool, opts] : by_tool) std::printf("  %s%s\n", tool.c_str(), opts.c_str());
}

// The table's forms that the module does not issue today mean the same to
// the adapters too.
TEST_F(DialectCheckTest, TheTablesOtherFormsMeanTheSameToTheAdapters) {
    const std::string img = work + "/img", f = work + "/f", out = work + "/out";
    // Three times 131072 bytes, so the size 262144 and the offset 131072 used below both fall
    // inside the image.
    fwtest::write_file(img, std::string(3 * 128 * 1024, 'U'));
    // 5000 is no multiple of 2048, so the file does not end on such a boundary, and the small pv
    // offsets and lengths below stay within it.
    fwtest::write_file(f, std::string(5000, 'F'));
    const std::string lines[] = {
        "ubiformat /dev/mtd5 -f " + img,
        "ubiformat /dev/mtd5 -f " + img + " -S 262144",
        "ubiformat /dev/mtd5 -y -f " + img + " -o 131072",
        "ubiformat /dev/mtd5",
        "nandwrite /dev/mtd0 " + f,
        "nandwrite -p -P 2 -O 10 /dev/mtd0 " + f,
        "nandwrite -P 1 -S 2048 /dev/mtd0 " + f,
        "nanddump -o -f " + out + " /dev/mtd0",
        "nanddump -o -f " + out + " -P 3 -l 100 /dev/mtd0",
        "pv " + f,
        "pv -t " + f + " --length 5",
        "pv --offset 3 -tpreb " + f,
    };
    // Expecting the empty string makes gtest print the whole failure text, which already names the
    // line.
    for (const std::string &line : lines) {
        std::vector<std::string> options;
        EXPECT_EQ(check_line(line, kDialect, tools, work, options), "");
    }
}

// The check itself: a line or an adapter that strays fails, naming the
// option or saying what each side does.
TEST_F(DialectCheckTest, ADivergenceFailsNamingTheOptionAndTheLine) {
    // The message is a fragment looked for in the failure text, not the whole of it.
    struct Case {
        const char *what;
        std::string line;
        std::string adapter_prints;  // "" for the real adapter
        std::string message;
    };
    // The first two cases stop at the table, before an adapter is run. The third passes the table
    // and is refused when the printed Debian command is read. The last three are readable on both
    // sides and fail only when the two meanings are compared: in the pv case offset 4096 and
    // length 1000 give bytes 4096..5096 on the device, while the printed command has lost the
    // offset.
    const Case cases[] = {
        {"an option the table lacks", "nandwrite -p -s 0 /dev/mtd0 /tmp/f", "", "unknown option '-s'"},
        {"a grouped flag the table lacks", "pv -tprebq /tmp/pkg --offset 1 --length 2", "", "unknown option '-q'"},
        {"an option Debian's tool lacks", "nandwrite -p -O 4096 -S 10 /dev/mtd3 /tmp/pkg",
         "nandwrite -p -O 4096 /dev/mtd3 /tmp/pkg", "unknown option '-O'"},
        {"the device's -o handed on", "nanddump -o -f /tmp/o -l 100 /dev/mtd0",
         "nanddump -o -l 100 -f /tmp/o /dev/mtd0",
         "which does: nanddump '/dev/mtd0' bytes 0..100 into '/tmp/o', with the out-of-band data"},
        {"an offset dropped", "pv -tpreb /tmp/pkg --offset 4096 --length 1000", "pv -tpreb -S -s 1000 < /tmp/pkg",
         "the device: pv '/tmp/pkg' bytes 4096..5096"},
        {"a page taken for a byte", "nandwrite -p -P 63 /dev/mtd0 /tmp/t", "nandwrite -p -s 63 /dev/mtd0 /tmp/t",
         "which does: nandwrite '/dev/mtd0' from byte 63"},
    };
    const std::string fake = work + "/fake";
    ::mkdir(fake.c_str(), 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = kDialect;
        if (!c.adapter_prints.empty()) {
            // This relies on each case's line starting with the tool's name and a space.
            const std::string tool = c.line.substr(0, c.line.find(' '));
            fwtest::write_file(fake + "/" + tool, "#!/bin/sh\necho \"" + c.adapter_prints + "\"\n");
            ::chmod((fake + "/" + tool).c_str(), 0755);
            dir = fake;
        }
        std::vector<std::string> options;
        const std::string failure = check_line(c.line, dir, tools, work, options);
        // A line that is wrongly accepted fails here too: the failure is then empty and the
        // message is not found in it.
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.line), std::string::npos) << failure;
    }
}

}  // namespace

namespace {

TEST_F(DialectCheckTest, AModuleFormatThatNoSuiteIssuesIsFound) {
    // The written source has one trap per rule: a command inside a comment, a format split over
    // two adjacent literals, and a message that mentions the tool in mid-sentence. Only a() and
    // b() hold commands, hence two formats.
    fwtest::write_file(work + "/writer.cpp",
                       "// nandwrite -q %s in a comment is no command\n"
                       "int a() { return run_cmd(\"nandwrite -p %s %s\", dev, file); }\n"
                       "int b() {\n    return run_cmd(\"nandwrite -p -q \"\n"
                       "                   \"%s %s\", dev, file);\n}\n"
                       "const char *m = \"cannot run nandwrite on %s\";\n");
    const auto formats = dialectcheck::module_formats(work, {"."}, tools);
    ASSERT_EQ(formats.size(), 2u);
    // The joined literal is placed where its first part starts, the return on the fourth line, not
    // at the "int b()" line above it.
    EXPECT_EQ(formats[1].where, "./writer.cpp:4");
    EXPECT_EQ(formats[1].text, "nandwrite -p -q %s %s");
    // The command stands after a ";" and its file name contains a quoted apostrophe, so the match
    // must start after an operator and let %s stand for such text. The second format finds no "-q"
    // here and stays unissued.
    const std::vector<std::string> lines = {"flash_erase /dev/mtd0 0 0; nandwrite -p /dev/mtd0 '/mnt/it'\\''s'"};
    EXPECT_TRUE(dialectcheck::format_issued(formats[0], lines));
    EXPECT_FALSE(dialectcheck::format_issued(formats[1], lines));
}

}  // namespace
