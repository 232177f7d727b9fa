// SPDX-License-Identifier: MIT
// The option parser the programs share, on a table of its own: how it
// takes values, operands, "-" and "--", and the usage errors, --help and
// --version it answers the same for every program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwupgrade.h"
#include "tools/options.h"

namespace {

// Runs fwtool::parse_options and fwtool::parse_command on argument lists built in memory and
// compares the status, the text on standard error and the values stored. parse() makes a new
// option table for each call and writes what it took into one string, so a row can state the whole
// expected effect. That string's exact layout is part of the expected results: a change in parse()
// means a change in the rows. parse() captures stderr itself, while stdout is left for its callers
// to capture.
struct Case {
    std::vector<std::string> args;
    int status;       // -1: the program goes on
    const char *got;  // what the table took, "operands | values"
    const char *err;  // standard error
};

// A table of each kind of row, what it took written out for comparison.
std::string parse(const std::vector<std::string> &args, int &status, std::string &err,
                  fwtool::Operands where = fwtool::Operands::anywhere) {
    // The table writes into these locals, so they must outlive the parse. Being new on each call,
    // they carry nothing from one row to the next.
    bool check = false, helped = false;
    std::string output, once;
    std::vector<std::string> keys, operands;
    const std::vector<fwtool::Option> table = {
        fwtool::text("--output", output).also("-o"),
        fwtool::flag("--check", check),
        fwtool::list("--key", keys),
        fwtool::text("--project", once).once(),
        fwtool::with_value("--level",
                           [](const std::string &v) { return v == "1" ? "" : "level '" + v + "' is not 1"; }),
        fwtool::answer("--list", [] { std::printf("a\nb\n"); }),
    };
    // The help callback prints nothing and only sets a flag, so " help" in the result shows that
    // the parser called it.
    const fwtool::Program program{"prog", [&helped] { helped = true; }};
    // googletest allows one stderr capture at a time, so a caller must not have its own open when
    // it calls parse().
    testing::internal::CaptureStderr();
    const auto end = fwtool::parse_options(program, table, args, operands, where);
    err = testing::internal::GetCapturedStderr();
    // An empty result means the program goes on. It becomes -1, which cannot be mistaken for the
    // ending statuses 0 and 2.
    status = end ? *end : -1;
    std::string got;
    // The brackets keep an empty operand visible: "-", "", "a" gives [-][][a].
    for (const std::string &o : operands) got += "[" + o + "]";
    // "output=" is written even when the value is empty, so "--output=" and no --output at all
    // look the same here. The other parts appear only when they were set.
    got += " | output=" + output + (check ? " check" : "") + (helped ? " help" : "");
    for (const std::string &k : keys) got += " key=" + k;
    if (!once.empty()) got += " project=" + once;
    return got;
}

// Rows that end early also fix the order of work. "--help --bogus" ends with 0 before the unknown
// option is reached, while "--bogus --help" ends with 2. What was taken before an error stays: "a
// -o" still yields [a].
TEST(Options, TakeValuesOperandsAndTheEndOfOptions) {
    const Case cases[] = {
        {{"-o", "out", "a", "--check", "b"}, -1, "[a][b] | output=out check", ""},
        {{"--output=out", "a"}, -1, "[a] | output=out", ""},
        {{"--output=", "a"}, -1, "[a] | output=", ""},
        {{"--output", "--check"}, -1, " | output=--check", ""},
        {{"--output=a=b"}, -1, " | output=a=b", ""},
        {{"-o", "x", "-o", "y"}, -1, " | output=y", ""},
        {{"--key", "k1", "--key=k2"}, -1, " | output= key=k1 key=k2", ""},
        {{"-", "", "a"}, -1, "[-][][a] | output=", ""},
        {{"--", "--check", "-o", "-"}, -1, "[--check][-o][-] | output=", ""},
        {{"a", "--", "--"}, -1, "[a][--] | output=", ""},
        {{"--project", "P"}, -1, " | output= project=P", ""},
        {{"--level", "1"}, -1, " | output=", ""},
        {{"--help", "--bogus"}, 0, " | output= help", ""},
        {{"a", "-h"}, 0, "[a] | output= help", ""},
        {{"--list", "--bogus"}, 0, " | output=", ""},
        {{"--bogus", "--help"}, 2, " | output=", "prog: unknown option --bogus\nTry 'prog --help'.\n"},
        {{"--bogus=1"}, 2, " | output=", "prog: unknown option --bogus\nTry 'prog --help'.\n"},
        {{"-x"}, 2, " | output=", "prog: unknown option -x\nTry 'prog --help'.\n"},
        {{"a", "-o"}, 2, "[a] | output=", "prog: -o needs a value\nTry 'prog --help'.\n"},
        {{"--output"}, 2, " | output=", "prog: --output needs a value\nTry 'prog --help'.\n"},
        {{"--check=yes"}, 2, " | output=", "prog: --check takes no value\nTry 'prog --help'.\n"},
        {{"--help=x"}, 2, " | output=", "prog: --help takes no value\nTry 'prog --help'.\n"},
        {{"--project", "P", "--project", "Q"},
         2,
         " | output= project=P",
         "prog: --project can be given once\nTry 'prog --help'.\n"},
        {{"--level", "2"}, 2, " | output=", "prog: level '2' is not 1\nTry 'prog --help'.\n"},
    };
    for (const Case &c : cases) {
        std::string joined;
        // Quotes around each argument make empty ones visible in the trace of a failing row.
        for (const std::string &a : c.args) joined += "'" + a + "' ";
        SCOPED_TRACE(joined);
        int status = 0;
        std::string err;
        // The --list row prints to stdout. Its text is captured and dropped here, since the next
        // test checks it.
        testing::internal::CaptureStdout();
        const std::string got = parse(c.args, status, err);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(err, c.err);
    }
}

TEST(Options, VersionAndAnswersPrintOnStandardOutput) {
    // Only the first element names the pair type; the list's element type follows from it.
    for (const auto &[arg, printed] :
         {std::pair<const char *, std::string>{"--version", "prog (fwupgrade) " FWUPGRADE_VERSION_STRING "\n"},
          {"--list", "a\nb\n"}}) {
        int status = 0;
        std::string err;
        testing::internal::CaptureStdout();
        parse({arg}, status, err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err, "");
    }
}

// A command word ends the program's own options: the rest is the
// command's, looked at by its own table.
TEST(Options, TheFirstOperandCanEndTheOptions) {
    int status = 0;
    std::string err;
    // --check comes before the first operand and is taken. After "run", neither the unknown
    // --bogus nor the -o without a value is an error, because both are passed on unread.
    EXPECT_EQ(parse({"--check", "run", "--bogus", "-o"}, status, err, fwtool::Operands::end_options),
              "[run][--bogus][-o] | output= check");
    EXPECT_EQ(status, -1);
    std::string command;
    std::vector<std::string> rest;
    const fwtool::Program program{"prog", [] {}};
    // This capture may start only now, since the parse() call above had one of its own.
    testing::internal::CaptureStderr();
    EXPECT_EQ(fwtool::parse_command(program, {}, {}, command, rest), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: no command given\nTry 'prog --help'.\n");
    // The option table is empty, yet "--b" raises no error: it comes after the command word and
    // goes into rest. The command word itself is not repeated there.
    EXPECT_EQ(fwtool::parse_command(program, {}, {"run", "a", "--b"}, command, rest), std::nullopt);
    EXPECT_EQ(command, "run");
    EXPECT_EQ(rest, (std::vector<std::string>{"a", "--b"}));
}

}  // namespace
