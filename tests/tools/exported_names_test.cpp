// SPDX-License-Identifier: MIT
// The module's whole interface is exported: every function and variable
// that the public header declares with FW_API is a defined dynamic symbol
// of the shared library and of the recovery program, where the upgrader
// program looks them up by name. The names come from the header itself, so
// the check follows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/device_root.h"

namespace {

// The header without comments and preprocessor lines.
std::string header_declarations() {
    std::ifstream in(std::string(FW_SOURCE_DIR) + "/include/fwupgrade.h");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = std::regex_replace(ss.str(), std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
    return std::regex_replace(text, std::regex(R"((^|\n)\s*#[^\n]*)"), "\n");
}

// The name of each FW_API declaration: a variable's ("extern ... name[N];")
// or a function's (the word before its parameter list).
std::set<std::string> declared_names() {
    const std::string text = header_declarations();
    const std::regex variable(R"(^\s*extern\b[\s\S]*?(\w+)\s*(\[[^\]]*\])?\s*$)");
    const std::regex function(R"(^[^(]*?(\w+)\s*\()");
    std::set<std::string> names;
    for (size_t at = text.find("FW_API"); at != std::string::npos; at = text.find("FW_API", at + 1)) {
        const size_t begin = at + 6, end = text.find(';', begin);
        const std::string decl = text.substr(begin, end - begin);
        std::smatch m;
        if (std::regex_search(decl, m, variable) || std::regex_search(decl, m, function))
            names.insert(m[1]);
        else
            ADD_FAILURE() << "no name in declaration: " << decl;
    }
    return names;
}

// The defined dynamic symbols of a binary, without version suffixes.
std::set<std::string> exported_names(const std::string &binary) {
    std::set<std::string> names;
    FILE *p = ::popen(("nm -D --defined-only '" + binary + "'").c_str(), "r");
    if (p == nullptr) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        names.insert(name.substr(0, name.find('@')));
    }
    ::pclose(p);
    return names;
}

TEST(ExportedNames, HeaderNamesAreReadFromTheHeader) {
    const std::set<std::string> names = declared_names();
    for (const char *n : {"fw_set_root", "run_cmd", "fw_crc32_table", "gui_file", "fw_proc_current", "ss_upgrade",
                          "fw_init_proc_plugin", "check_board_version", "fw_flash_upgrader"})
        EXPECT_EQ(names.count(n), 1u) << n;
    EXPECT_EQ(names.count("FW_API"), 0u);
    EXPECT_EQ(names.count("part_info"), 0u);
}

TEST(ExportedNames, EveryHeaderNameIsExported) {
    if (!fwtest::have_program("nm")) GTEST_SKIP() << "nm (binutils) not installed";
    const std::set<std::string> declared = declared_names();
    ASSERT_FALSE(declared.empty());
    for (const char *binary : {"libfwupgrade.so", "fw_recovery"}) {
        SCOPED_TRACE(binary);
        const std::string path = std::string(FW_BINARY_DIR) + "/" + binary;
        ASSERT_EQ(::access(path.c_str(), R_OK), 0) << path << " not built: build the whole project";
        const std::set<std::string> exported = exported_names(path);
        for (const std::string &name : declared) EXPECT_EQ(exported.count(name), 1u) << name << " not exported";
    }
}

}  // namespace
