// SPDX-License-Identifier: MIT
// The option dialect of the device's shell tools that the simulator
// provides: one table that says, for each tool, which options it takes
// with and without a value, and one reader of command lines against it.
// The simulator's NAND, UBI and mount tools all read their arguments
// here, and the scripts on the device's PATH are made from the same rows.
// It is also the one definition of the device's options for the adapters
// in dialect/, which map them onto Debian's tools: a test (tests/sim/
// dialect_adapters_test.cpp) reads every command line the module issues
// against both and compares what they mean.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwsim {

struct ToolDialect {
    const char *name;
    const char *flags;         // single-letter options without a value, also grouped ("-tpreb")
    const char *numbers;       // single-letter options taking a number (decimal or 0x hexadecimal)
    const char *texts;         // single-letter options taking a text
    const char *long_numbers;  // "--NAME" options taking a number, names separated by spaces
    const char *usage;         // the command line as the device's procedures spell it
    bool nand_only;            // present only on a raw NAND device
};

// Every simulated tool of the device, in one place.
const std::vector<ToolDialect> &tool_dialects();
// The device's tools that the simulator runs as the workstation's own
// behind dialect/'s adapter (pv), with no simulated tool of their own.
const std::vector<ToolDialect> &adapted_tool_dialects();
// Either kind, by name.
const ToolDialect *find_dialect(const std::string &name);

// A command line read against a tool's row: its flags, the options with a
// value, and the operands in order.
struct ToolArgs {
    struct Value {
        std::string option;  // as written without its dashes: "P", "offset"
        bool given = false;
        uint64_t number = 0;
        std::string text;
    };
    std::string flags;
    std::vector<Value> values;
    std::vector<std::string> operands;

    const Value &value(const std::string &option) const;
    const Value &value(char option) const { return value(std::string(1, option)); }
    bool has(char flag) const { return flags.find(flag) != std::string::npos; }
};

// Decimal or 0x-prefixed hexadecimal, as the device's tools read numbers.
bool parse_tool_number(const std::string &text, uint64_t &out);

// Reads args for tool: "" when they are the dialect's, else why not
// (an option the dialect does not have, a missing or bad value), as the
// tool would say it after its name.
std::string read_tool_args(const std::string &tool, const std::vector<std::string> &args, ToolArgs &out);
// The same against a row of another table (a test's of Debian's tools).
std::string read_tool_args(const ToolDialect &d, const std::vector<std::string> &args, ToolArgs &out);

// read_tool_args, the message going to stderr as "TOOL: message".
bool parse_tool_args(const std::string &tool, const std::vector<std::string> &args, ToolArgs &out);

// Prints "TOOL: message" on stderr and returns 1, the tools' failure status.
int tool_fail(const std::string &tool, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace fwsim
