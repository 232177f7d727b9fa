// SPDX-License-Identifier: MIT
// The steps of the dialect check (dialect_adapters_test.cpp): the command
// lines that the component suites make the module issue, the module's own
// command formats, and one line read both by the simulator's table and by
// its adapter in dialect/.
#pragma once

#include <string>
#include <vector>

namespace dialectcheck {

// The adapters: the files of dialect_dir but its README.
std::vector<std::string> adapter_names(const std::string &dialect_dir);

// Runs each test program with FWTEST_COMMAND_LOG set and keeps the lines
// its recording Os saw, each once (the tests' temporary directories all
// written /ROOT), in the order they first came. Returns
// what went wrong per program ("" when all ran and passed).
std::string harvest_lines(const std::vector<std::string> &programs, std::vector<std::string> &lines);

// A string literal of the module's sources that starts a command of one of
// the tools (a run_cmd format, say), and where it is.
struct CommandFormat {
    std::string where;  // "partition/ubifs.cpp:137"
    std::string text;
    std::string pattern;  // the lines it makes, as a regular expression
};
std::vector<CommandFormat> module_formats(const std::string &source_dir, const std::vector<std::string> &dirs,
                                          const std::vector<std::string> &tools);
// Whether some line is one that format makes (its conversions standing
// for any text or number).
bool format_issued(const CommandFormat &format, const std::vector<std::string> &lines);

// Reads every command of tools in line with the table and with its adapter
// in dialect_dir (dry run, the page size from a stand-in sysfs under
// work_dir). "" when each means the same to both, else the failure, naming
// the line; options gets each option the table read, as "TOOL -X".
std::string check_line(const std::string &line, const std::string &dialect_dir, const std::vector<std::string> &tools,
                       const std::string &work_dir, std::vector<std::string> &options);

}  // namespace dialectcheck
