// SPDX-License-Identifier: MIT
// The reports' tables line up: a boot table's values in one column with
// their units, the arrows and "(unchanged)" after it; a sweep's points and
// windows in columns as wide as their widest entry.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/report/report.h"
#include "sim/report/sweep_report.h"
#include "sim_fixture.h"

namespace {

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(ReportColumns, BootTableValuesCarryTheirUnitsInOneColumn) {
    const std::string digest = "468 bytes, digest ac4a0a3f40376f3a";  // the widest value: 34 columns
    std::vector<fwsim::TableField> fields = {{"word 0", "0x4c425442", "0x4c425442"},
                                             {"ipl_image_size", "129024", "20480"},
                                             {"kernel_image_size", "3407872", "3407872"},
                                             {"bytes 40..507", digest, digest}};
    fields[1].unit = fields[2].unit = "bytes";
    auto head = [](const std::string &name) { return "  " + name + std::string(29 - name.size(), ' '); };
    EXPECT_EQ(fwsim::table_lines(fields), head("word 0") + "0x4c425442" + std::string(24, ' ') + "    (unchanged)\n" +
                                              head("ipl_image_size") + "129024 bytes" + std::string(22, ' ') +
                                              " -> 20480 bytes\n" + head("kernel_image_size") + "3407872 bytes" +
                                              std::string(21, ' ') + "    (unchanged)\n" + head("bytes 40..507") +
                                              digest + "    (unchanged)\n");
}

// The column at which text starts in each line that holds it.
std::vector<size_t> columns_of(const std::vector<std::string> &lines, const std::string &text) {
    std::vector<size_t> out;
    for (const std::string &line : lines)
        if (line.find(text) != std::string::npos) out.push_back(line.find(text));
    return out;
}

TEST(ReportColumns, SweepColumnsFitTheirWidestEntry) {
    fwsim::SweepOptions o;
    o.package = "pkg.bin";
    // Point names of 1 to 10 characters, window spans up to 24.
    const struct {
        const char *cut, *outcome;
    } rows[] = {{"", "old"},   {"1", "old"}, {"11:4194304", "recoverable"}, {"12:1573888", "recoverable"},
                {"13", "new"}, {"", "new"}};
    std::vector<fwsim::SweepPoint> points;
    for (const auto &r : rows) {
        fwsim::SweepPoint p;
        p.cut = r.cut;
        p.step = "a step";
        p.boot.outcome = r.outcome;
        points.push_back(p);
    }
    const std::vector<std::string> l = lines(fwsim::sweep_text(o, {}, points));
    // The points: each outcome, then its step, in one column.
    const std::vector<size_t> outcome = columns_of(l, "recoverable  "), step = columns_of(l, "a step");
    ASSERT_EQ(outcome.size(), 3u);  // two points and their window
    EXPECT_EQ(outcome[0], outcome[1]);
    EXPECT_GT(outcome[0], std::string("11:4194304").size());
    EXPECT_EQ(step.size(), points.size());
    for (size_t c : step) EXPECT_EQ(c, step[0]);
    // The windows: each outcome in one column after the longest span.
    std::vector<size_t> window;
    for (const std::string &line : l)
        for (const char *word : {" old ", " recoverable ", " new "})
            if (line.rfind("  ", 0) == 0 && line.find("point") != std::string::npos &&
                line.find(word) != std::string::npos)
                window.push_back(line.find(word) + 1);
    ASSERT_EQ(window.size(), 3u);
    for (size_t c : window) EXPECT_EQ(c, window[0]);
    EXPECT_GT(window[0], 2 + std::string("11:4194304 .. 12:1573888").size());
}

}  // namespace
