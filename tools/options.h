// SPDX-License-Identifier: MIT
// The option parser every program of the project shares. Each program (or
// each of its commands) has a table of options; the parser takes
// "--opt value" and "--opt=value", an alias such as "-o", "-" and "" as
// operands (standard input or output where the program takes it) and "--"
// as the end of the options, and it answers the same everywhere:
//
//   -h, --help    the program's help on standard output, exit 0
//   --version     the version line, exit 0
//   an answer()   what it prints (fwsim --list-layouts), exit 0
//   --bogus       "PROG: unknown option --bogus" and the pointer to --help, exit 2
//   --opt (last)  "PROG: --opt needs a value", exit 2
//   --flag=x      "PROG: --flag takes no value", exit 2
//   a second --opt of an option given once: "PROG: --opt can be given once", exit 2
//
// Options are taken in the order given and may come between operands; the
// first usage error (or --help, or --version) ends the parse.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/command_line.h"

namespace fwtool {

// One row of an option table. The builders below make the rows; also()
// and once() amend them.
struct Option {
    const char *name = nullptr;   // "--output"
    const char *alias = nullptr;  // "-o", or none
    bool takes_value = false;
    bool repeats = true;  // false: a second one is a usage error
    bool ends = false;    // as --help: once taken, the program ends with 0
    // What the option does with its value ("" for a flag): "" when it is
    // taken, else the text of the usage error.
    std::function<std::string(const std::string &)> apply;

    Option also(const char *other) const {
        Option o = *this;
        o.alias = other;
        return o;
    }
    Option once() const {
        Option o = *this;
        o.repeats = false;
        return o;
    }
};

// A flag that sets target.
Option flag(const char *name, bool &target);
// A flag that runs apply.
Option action(const char *name, std::function<std::string()> apply);
// An option that, as --help does, prints an answer and ends the program.
Option answer(const char *name, std::function<void()> print);
// A value kept in target; the last one given counts.
Option text(const char *name, std::string &target);
// Each value appended to target.
Option list(const char *name, std::vector<std::string> &target);
// A value handed to apply.
Option with_value(const char *name, std::function<std::string(const std::string &)> apply);

// The program as its usage errors and --help name it.
struct Program {
    const char *name;            // "fwpack"
    std::function<void()> help;  // prints the help on standard output
};

// Where the parse stops.
enum class Operands {
    anywhere,     // options and operands mixed: every word is looked at
    end_options,  // the first operand ends the options (a program's command
                  // word): it and all after it are operands
};

// Parses args against table; the operands are appended to operands in
// their order. Empty when the program goes on; else the exit status it
// ends with, what it asked for or the usage error already printed:
// 0 after --help or --version, kUsageError after a usage error.
std::optional<int> parse_options(const Program &program, const std::vector<Option> &table,
                                 const std::vector<std::string> &args, std::vector<std::string> &operands,
                                 Operands where = Operands::anywhere);

// A program with commands ("fwsim recovery ..."): the program's own
// options (table, --help, --version) up to the command word, which is put
// in command and the words after it in rest, for the command's own table.
// No command is a usage error.
std::optional<int> parse_command(const Program &program, const std::vector<Option> &table,
                                 const std::vector<std::string> &args, std::string &command,
                                 std::vector<std::string> &rest);

// argv[1..argc) as words.
std::vector<std::string> arguments(int argc, char **argv);

}  // namespace fwtool
