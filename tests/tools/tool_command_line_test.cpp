// SPDX-License-Identifier: MIT
// Every program (and each of fwsim's commands) answers its command line the
// same way, through the one option parser: an unknown option named, an
// option without its value, --help and --version anywhere among the options.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "fwupgrade.h"
#include "support/run_program.h"

namespace {

// Runs each built program through the shell with an unknown option, an option lacking its value,
// and help and version requests, then compares the exit status and the printed text. The first
// test goes over the programs and fwsim's commands with one set of command lines, the second goes
// over the wrong ways to call fw_upgrader. Both read standard input from /dev/null, and a usage
// error has to end with status 2 and exactly two lines, the message and the hint.
TEST(ToolCommandLine, EveryProgramAnswersTheSameWay) {
    const struct {
        // Messages and hints start with this name alone: for the fwsim rows the command word is
        // not part of it.
        const char *name;
        const char *binary;   // under the build directory
        // Joined directly to the option, so a command must end with a space.
        const char *command;  // the words before the options
        const char *option;   // one that takes a value
    } rows[] = {
        {"fwpack", "tools/fwpack", "", "--magic"},
        {"fwinfo", "tools/fwinfo", "", "--device"},
        {"fwpicture", "tools/fwpicture", "to-raw ", "--order"},
        {"fw_upgrader", "tools/fw_upgrader", "", "--project"},
        {"fwsim", "sim/fwsim", "recovery ", "--root"},
        {"fwsim", "sim/fwsim", "upgrade ", "--compress"},
        {"fwsim", "sim/fwsim", "sweep upgrade ", "--layout"},
        {"fwsim", "sim/fwsim", "imagetab ", "--layout"},
    };
    for (const auto &row : rows) {
        const std::string binary = std::string(FW_BINARY_DIR) + "/" + row.binary;
        // A program that was not built drops its rows without a failure.
        if (::access(binary.c_str(), X_OK) != 0) continue;
        // The single quotes keep a build path with spaces in it one shell word.
        const std::string program = "'" + binary + "' " + row.command;
        SCOPED_TRACE(program);
        const std::string hint = std::string("\nTry '") + row.name + " --help'.\n";
        fwtest::ProgramRun r = fwtest::run_program(program + "--bogus pkg 2>&1 </dev/null");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, std::string(row.name) + ": unknown option --bogus" + hint);
        // With a value attached the message still names only --bogus, without "=1".
        r = fwtest::run_program(program + "--bogus=1 2>&1 </dev/null");
        EXPECT_EQ(r.out, std::string(row.name) + ": unknown option --bogus" + hint);
        // The option is the last word, so nothing is left for it to take as its value.
        r = fwtest::run_program(program + row.option + " 2>&1 </dev/null");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, std::string(row.name) + ": " + row.option + " needs a value" + hint);
        // Standard error is thrown away here, so the usage text has to come on standard output.
        r = fwtest::run_program(program + "--help 2>/dev/null </dev/null");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string("usage: ") + row.name), std::string::npos) << r.out;
        // Help is met first and wins: the unknown option behind it does not turn the status into
        // 2.
        r = fwtest::run_program(program + "-h --bogus 2>/dev/null </dev/null");
        EXPECT_EQ(r.status, 0);
        r = fwtest::run_program(program + "--version 2>&1 </dev/null");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(row.name) + " (fwupgrade) " FWUPGRADE_VERSION_STRING "\n");
    }
}

// fw_upgrader's other usage errors: one line each and the pointer to --help.
TEST(ToolCommandLine, FwUpgraderUsageErrorsAreOneLine) {
    const std::string binary = std::string(FW_BINARY_DIR) + "/tools/fw_upgrader";
    if (::access(binary.c_str(), X_OK) != 0) GTEST_SKIP() << "fw_upgrader is not built";
    // The shell takes off the quotes, so '' arrives as one empty argument, and "--" ends the
    // options so that -a.bin is taken as the PACKAGE. The --project row mixes the two spellings,
    // "--project A" and "--project=B", which count as the same option.
    const struct {
        const char *args;
        const char *message;
    } rows[] = {
        {"", "no package given"},
        {"--check", "no package given"},
        {"a.bin b.bin", "only one PACKAGE can be given"},
        {"--check --check a.bin", "--check can be given once"},
        {"--project A --project=B a.bin", "--project can be given once"},
        {"-- -a.bin", "PACKAGE cannot be empty or begin with '-'"},
        {"''", "PACKAGE cannot be empty or begin with '-'"},
        {"--check=1 a.bin", "--check takes no value"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args);
        const fwtest::ProgramRun r = fwtest::run_program("'" + binary + "' " + row.args + " 2>&1 </dev/null");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, std::string("fw_upgrader: ") + row.message + "\nTry 'fw_upgrader --help'.\n");
    }
}

}  // namespace
