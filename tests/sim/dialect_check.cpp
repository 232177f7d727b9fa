// SPDX-License-Identifier: MIT
#include "dialect_check.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "debian_meaning.h"
#include "os/shell.h"
#include "shell_words.h"
#include "sim/tools/nand_tools.h"
#include "sim/tools/tool_dialect.h"
#include "support/device_root.h"
#include "support/run_program.h"
#include "tool_meaning.h"

namespace dialectcheck {
namespace {

std::string quote(const std::string &s) { return fw::shell_quote(s.c_str()); }

// The string literals of a C++ source, adjacent ones joined, each with the
// line it starts on; comments and character literals skipped.
std::vector<std::pair<int, std::string>> string_literals(const std::string &src) {
    std::vector<std::pair<int, std::string>> out;
    int line = 1;
    // True from the end of a literal until something other than blanks and newlines follows, which
    // is how adjacent literals are recognised.
    bool joining = false;
    for (size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '\n') ++line;
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            // Stops one short of the newline so that the next round sees it and counts the line.
            // With no newline left, the loop ends.
            i = std::min(src.find('\n', i), src.size()) - 1;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            const size_t end = std::min(src.find("*/", i + 2), src.size());
            // The jump over the comment skips its newlines, so they are counted here; otherwise
            // later literals would get too low a line number.
            line += int(std::count(src.begin() + long(i), src.begin() + long(end), '\n'));
            i = end + 1;
        } else if (c == '\'') {
            // Skipped as a unit, because a quote character written as '"' would otherwise open a
            // string.
            for (++i; i < src.size() && src[i] != '\''; ++i)
                if (src[i] == '\\') ++i;
        } else if (c == '"') {
            std::string text;
            for (++i; i < src.size() && src[i] != '"'; ++i) {
                char d = src[i];
                if (d == '\\' && i + 1 < src.size()) {
                    // The character after a backslash is taken without ending the literal, so an
                    // escaped quote becomes part of the text. Only \n and \t are turned into the
                    // characters they mean; other escapes keep the letter alone.
                    d = src[++i];
                    if (d == 'n') d = '\n';
                    if (d == 't') d = '\t';
                }
                text += d;
            }
            if (joining)
                out.back().second += text;
            else
                out.emplace_back(line, text);
            joining = true;
            // Skips the reset below, which would clear joining at once because c is still the
            // opening quote.
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\n') joining = false;
    }
    return out;
}

// For nandwrite and pv the names part is "nandwrite|pv". A name counts only at the start of the
// text or after one of | ; & ( and with a space behind it, so "cannot run nandwrite on" is no
// command. Names go in unescaped and must hold no regex characters.
std::regex command_start(const std::vector<std::string> &tools) {
    std::string names;
    for (const std::string &t : tools) names += (names.empty() ? "" : "|") + t;
    return std::regex("(^|[|;&(])\\s*(" + names + ") ");
}

// The regular expression of a printf format.
std::string format_pattern(const std::string &format) {
    // The third group is the conversion letter, which decides what stands in for it. "pv %s
    // --offset %u" becomes "pv .* --offset -?[0-9a-fA-F]+", and %% becomes a plain percent sign.
    static const std::regex conversion("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z|j|t)?([diuxXsc%])");
    // The text between conversions is matched literally, so its regex characters get a backslash.
    static const std::regex special("[.^$|()\\[\\]{}*+?\\\\]");
    std::string out;
    std::smatch m;
    std::string rest = format;
    while (std::regex_search(rest, m, conversion)) {
        out += std::regex_replace(m.prefix().str(), special, "\\$&");
        const std::string kind = m[3];
        out += kind == "%" ? "%" : kind == "s" || kind == "c" ? ".*" : "-?[0-9a-fA-F]+";
        // The match m points into rest, so the prefix and the letter must be taken before rest is
        // replaced.
        rest = m.suffix();
    }
    return out + std::regex_replace(rest, special, "\\$&");
}

// Makes each parent in turn: for /w/sys/class first /w, then /w/sys, then the path itself. Results
// are ignored because a directory that already exists is the usual case.
void make_dirs(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

// A directory that cannot be opened gives an empty list. Names starting with a dot are left out,
// "." and ".." among them, and sorting is needed because readdir promises no order.
std::vector<std::string> adapter_names(const std::string &dialect_dir) {
    std::vector<std::string> out;
    if (DIR *d = ::opendir(dialect_dir.c_str())) {
        while (struct dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] != '.' && name != "README.md") out.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string harvest_lines(const std::vector<std::string> &programs, std::vector<std::string> &lines) {
    // The programs run side by side, each with its own log.
    const std::string dir = fwtest::make_temp_dir("dialect-log");
    // Each program becomes a background subshell with its own numbered log. Its output is
    // discarded, and only a non-zero exit echoes the program's name and status.
    std::string all_runs;
    for (size_t i = 0; i < programs.size(); ++i)
        all_runs += "(FWTEST_COMMAND_LOG=" + quote(dir + "/" + std::to_string(i)) + " " + quote(programs[i]) +
                    " >/dev/null 2>&1 || echo " + quote(programs[i]) + " exited with $?\\; ) & ";
    // The final wait holds the shell until each program has ended, so the logs are complete when
    // read below. The logs are joined in the order of programs, not in the order they finish.
    std::string problems = fwtest::run_program(all_runs + "wait").out;
    std::string log;
    for (size_t i = 0; i < programs.size(); ++i) log += fwtest::read_file(dir + "/" + std::to_string(i));
    // The tests' temporary directories differ from run to run: one name
    // for them all leaves each distinct command line once.
    static const std::regex temp_dir("(/[A-Za-z0-9._-]+)*/fwtest-[a-z-]+-[A-Za-z0-9]{6}");
    std::stringstream all(log);
    // Entries end with a NUL, so a command line that itself contains newlines stays in one piece.
    for (std::string line; std::getline(all, line, '\0');) {
        // For example, /tmp/fwtest-ubi-a1B2c3/img becomes /ROOT/img. This must come before the
        // search for a duplicate, or the same command from two runs would be kept twice.
        line = std::regex_replace(line, temp_dir, "/ROOT");
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
    fwtest::remove_tree(dir);
    return problems;
}

// Only .cpp files directly in each directory are read. The order is that of dirs, then file name,
// then place in the file, and the search runs over joined literals, so a command split across
// lines is seen whole.
std::vector<CommandFormat> module_formats(const std::string &source_dir, const std::vector<std::string> &dirs,
                                          const std::vector<std::string> &tools) {
    const std::regex start = command_start(tools);
    std::vector<CommandFormat> out;
    for (const std::string &dir : dirs) {
        std::vector<std::string> files;
        if (DIR *d = ::opendir((source_dir + "/" + dir).c_str())) {
            while (struct dirent *e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) files.push_back(name);
            }
            ::closedir(d);
        }
        std::sort(files.begin(), files.end());
        for (const std::string &file : files)
            for (const auto &[line, text] : string_literals(fwtest::read_file(source_dir + "/" + dir + "/" + file)))
                if (std::regex_search(text, start))
                    out.push_back({dir + "/" + file + ":" + std::to_string(line), text, format_pattern(text)});
    }
    return out;
}

// The pattern has no end anchor, so a line may carry further commands or arguments after the part
// that matched.
bool format_issued(const CommandFormat &format, const std::vector<std::string> &lines) {
    // The format starts a command: the line's first or one after an operator.
    const std::regex pattern("(^|[|;&(] *)" + format.pattern);
    for (const std::string &line : lines)
        if (std::regex_search(line, pattern)) return true;
    return false;
}

// Stops at the first command that fails, leaving in options what was read up to then. A line that
// runs none of the tools returns "" with no options, which callers must tell apart from a line
// that was compared.
std::string check_line(const std::string &line, const std::string &dialect_dir, const std::vector<std::string> &tools,
                       const std::string &work_dir, std::vector<std::string> &options) {
    const std::string in_line = " in the line: " + line;
    std::vector<ShellToken> tokens;
    std::vector<std::vector<std::string>> commands;
    if (std::string why = split_shell(line, tokens); !why.empty()) return "cannot cut " + why + in_line;
    if (std::string why = tool_commands(tokens, tools, commands); !why.empty()) return why + in_line;
    for (const std::vector<std::string> &words : commands) {
        const std::string &tool = words[0];
        const std::vector<std::string> args(words.begin() + 1, words.end());
        ToolMeaning device, debian;
        // The table's side comes first, so an option it does not know is reported without running
        // the adapter.
        if (std::string why = device_meaning(tool, args, device); !why.empty()) return tool + ": " + why + in_line;
        fwsim::ToolArgs read;
        fwsim::read_tool_args(tool, args, read);
        for (char flag : read.flags) options.push_back(tool + " -" + flag);
        // Only values present on the command line are listed. A one-letter option gets one dash
        // and a longer name two, as in "pv --offset".
        for (const fwsim::ToolArgs::Value &v : read.values)
            if (v.given) options.push_back(tool + (v.option.size() == 1 ? " -" : " --") + v.option);

        // The adapter's page size is the device's, from a stand-in sysfs.
        const std::string sysfs = work_dir + "/sys";
        if (!device.device.empty()) {
            const std::string mtd = sysfs + "/class/mtd/" + device.device.substr(device.device.rfind('/') + 1);
            make_dirs(mtd);
            // Both sides must turn pages into bytes with the same size, or equal commands would
            // seem to differ.
            fwtest::write_file(mtd + "/writesize", std::to_string(fwsim::kNandPageSize) + "\n");
        }
        std::string run =
            "FW_DIALECT_DRY_RUN=1 FW_DIALECT_SYSFS=" + quote(sysfs) + " " + quote(dialect_dir + "/" + tool);
        // Each word is quoted again, so the adapter gets the same arguments the table read, spaces
        // and quotes included.
        for (const std::string &a : args) run += " " + quote(a);
        // Error output is merged so that a failing adapter's own message reaches the failure text.
        // Anything a successful adapter writes there is therefore read as part of its command.
        const fwtest::ProgramRun r = fwtest::run_program(run + " 2>&1");
        const std::string printed = trimmed(r.out);
        if (r.status != 0)
            return "the adapter " + tool + " failed (" + std::to_string(r.status) + "): " + printed + in_line;
        std::vector<ShellToken> debian_tokens;
        // The adapter prints a shell line, not a word list: pv's may redirect its input with "<".
        // It is cut into tokens again so that the redirection can be read as well.
        std::string why = split_shell(printed, debian_tokens);
        if (why.empty()) why = debian_meaning(tool, debian_tokens, debian);
        if (!why.empty()) return "the adapter " + tool + " runs: " + printed + "\n  " + why + "\n " + in_line;
        // Done on both sides before they are described, since the comparison is made on the
        // described text.
        device.input.resolve_end();
        debian.input.resolve_end();
        // Only what describe() puts into words is compared; a difference it leaves out would pass
        // unnoticed.
        if (device.describe() != debian.describe())
            return "the adapter " + tool + " does otherwise than the device" + in_line +
                   "\n  the device: " + device.describe() + "\n  the adapter runs: " + printed +
                   "\n  which does: " + debian.describe();
    }
    return "";
}

}  // namespace dialectcheck
