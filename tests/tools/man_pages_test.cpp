// SPDX-License-Identifier: MIT
// The man pages made from the programs' --help (when help2man was found
// at build time): each form of the command on its own SYNOPSIS line, and
// an EXIT STATUS section.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "support/device_root.h"

namespace {

TEST(ManPages, HaveOneSynopsisLineAFormAndAnExitStatusSection) {
    const struct {
        const char *page;
        int forms;
    } rows[] = {{"fwpack.1", 3}, {"fwinfo.1", 1}, {"fwpicture.1", 3}, {"fwsim.1", 7}, {"fw_upgrader.8", 2}};
    const std::string dir = std::string(FW_BINARY_DIR) + "/docs/";
    if (::access((dir + "fwpack.1").c_str(), F_OK) != 0) GTEST_SKIP() << "no man pages built (help2man not found)";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.page);
        const std::string page = fwtest::read_file(dir + row.page);
        const size_t synopsis = page.find(".SH SYNOPSIS\n"), description = page.find(".SH DESCRIPTION\n");
        ASSERT_NE(synopsis, std::string::npos);
        ASSERT_NE(description, std::string::npos);
        const std::string forms = page.substr(synopsis, description - synopsis);
        int count = 0;
        for (size_t at = 0; (at = forms.find("\n.B ", at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, row.forms) << forms;
        EXPECT_EQ(page.find("usage:"), std::string::npos) << "the usage lines left in the text";
        const size_t exit_status = page.find(".SH \"EXIT STATUS\"\n");
        ASSERT_NE(exit_status, std::string::npos);
        EXPECT_NE(page.find("usage error", exit_status), std::string::npos);
    }
}

// fwsim's NAME line names the runs it makes, not the recovery alone.
TEST(ManPages, FwsimNameLineNamesEachRun) {
    const std::string page_path = std::string(FW_BINARY_DIR) + "/docs/fwsim.1";
    if (::access(page_path.c_str(), F_OK) != 0) GTEST_SKIP() << "no man pages built (help2man not found)";
    const std::string page = fwtest::read_file(page_path);
    const size_t name = page.find(".SH NAME\n");
    ASSERT_NE(name, std::string::npos);
    const std::string line = page.substr(name + 9, page.find('\n', name + 9) - name - 9);
    for (const char *run : {"recovery", "upgrade", "sweep", "judge"}) EXPECT_NE(line.find(run), std::string::npos) << line;
}

}  // namespace
