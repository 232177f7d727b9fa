// SPDX-License-Identifier: MIT
#include "sim/tools/tool_dialect.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fwsim {

// Each letter in a column is one option of its own. The column decides how read_tool_args treats
// it: flags stand alone, numbers and texts take the next argument, and only numbers are converted.
// The table is static, so pointers to its rows stay valid.
const std::vector<ToolDialect> &tool_dialects() {
    // name          flags  numbers texts long usage
    static const std::vector<ToolDialect> table = {
        {"nanddump", "o", "Pl", "f", "", "nanddump -o -f FILE [-P PAGE] [-l LEN] DEV", true},
        {"nandwrite", "p", "POS", "", "", "nandwrite [-p] [-P PAGE] [-O OFF] [-S LEN] DEV FILE", true},
        {"flash_erase", "", "", "", "", "flash_erase DEV START COUNT", true},
        {"ubiformat", "y", "oS", "f", "", "ubiformat DEV [-y] [-f FILE [-o OFF] [-S LEN]]", true},
        {"ubiattach", "", "d", "p", "", "ubiattach -p DEV -d N", true},
        {"ubidetach", "", "", "p", "", "ubidetach -p DEV", true},
        {"ubimkvol", "m", "", "N", "", "ubimkvol UBI_NODE -m -N NAME", true},
        {"mount", "", "", "to", "", "mount -t TYPE [-o OPTIONS] DEV DIR", false},
        {"umount", "", "", "", "", "umount DIR", false},
    };
    return table;
}

const std::vector<ToolDialect> &adapted_tool_dialects() {
    // pv's -t -p -r -e -b show the time, a bar, the rate, the time left and
    // the bytes; --offset and --length put only that byte range of FILE out;
    // -s gives the size the display counts to (without FILE, of standard
    // input).
    static const std::vector<ToolDialect> table = {
        {"pv", "tpreb", "s", "", "offset length", "pv [-tpreb] [-s SIZE] [FILE [--offset N] [--length N]]", false},
    };
    return table;
}

const ToolDialect *find_dialect(const std::string &name) {
    // Goes over pointers to the tables, not copies, because the address of a row is returned.
    for (const auto *list : {&tool_dialects(), &adapted_tool_dialects()})
        for (const ToolDialect &d : *list)
            if (name == d.name) return &d;
    return nullptr;
}

const ToolArgs::Value &ToolArgs::value(const std::string &option) const {
    // Stands for an option the row does not have. It reads like one that was not given: number 0
    // and an empty text, so callers can use the number as a default without testing given.
    static const Value none;
    for (const Value &v : values)
        if (v.option == option) return v;
    return none;
}

bool parse_tool_number(const std::string &text, uint64_t &out) {
    // strtoull would accept a minus sign and wrap, turning "-1" into the largest 64-bit number.
    if (text.empty() || text[0] == '-') return false;
    // strtoull reports an overflow only through errno and does not clear it on success.
    errno = 0;
    char *end = nullptr;
    out = std::strtoull(text.c_str(), &end, 0);
    // The whole text must have been read, so "64k" is refused.
    return errno == 0 && end != nullptr && *end == '\0';
}

int tool_fail(const std::string &tool, const char *fmt, ...) {
    std::fprintf(stderr, "%s: ", tool.c_str());
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    return 1;
}

namespace {

// The slot of a dialect's option with a value that arg names ("-P",
// "--offset"), or null for flags and anything else.
ToolArgs::Value *value_slot(const std::string &arg, ToolArgs &out) {
    std::string name;
    if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') name = arg.substr(1);
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) name = arg.substr(2);
    // The number of dashes must suit the name's length: "-P" and "--offset" match, "--P" does not.
    // The test for an empty name comes first and also keeps arg[1] from being read for a shorter
    // arg.
    for (ToolArgs::Value &v : out.values)
        if (!name.empty() && v.option == name && (name.size() == 1) == (arg[1] != '-')) return &v;
    return nullptr;
}

bool is_number_option(const ToolDialect &d, const std::string &option) {
    if (option.size() == 1) return std::strchr(d.numbers, option[0]) != nullptr;
    // The added spaces make whole names match, so that "set" is not found inside "offset".
    return (" " + std::string(d.long_numbers) + " ").find(" " + option + " ") != std::string::npos;
}

}  // namespace

std::string read_tool_args(const std::string &tool, const std::vector<std::string> &args, ToolArgs &out) {
    const ToolDialect *d = find_dialect(tool);
    return d == nullptr ? "not a tool of the device" : read_tool_args(*d, args, out);
}

std::string read_tool_args(const ToolDialect &d, const std::vector<std::string> &args, ToolArgs &out) {
    const std::string flags = d.flags, longs = d.long_numbers;
    // One slot for each option with a value is made before any argument is read, since value_slot
    // tells such options from flags by their slots. Slots are appended, so out has to come in
    // empty.
    for (char c : std::string(d.numbers) + d.texts) {
        ToolArgs::Value v;
        v.option = std::string(1, c);
        out.values.push_back(v);
    }
    // Splits at single spaces: for "offset length", end is 6 and then 13, the text's size, which
    // ends the loop.
    for (size_t at = 0, end; at < longs.size(); at = end + 1) {
        end = std::min(longs.find(' ', at), longs.size());
        ToolArgs::Value v;
        v.option = longs.substr(at, end - at);
        out.values.push_back(v);
    }
    const std::string unknown = std::string(" (usage: ") + d.usage + ")";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A lone "-" is an operand, which is how standard input is named as a file.
        if (a.size() < 2 || a[0] != '-') {
            out.operands.push_back(a);
            continue;
        }
        ToolArgs::Value *v = value_slot(a, out);
        if (v == nullptr) {
            // Flags, one or grouped.
            if (a[1] == '-') return "unknown option '" + a + "'" + unknown;
            // A value cannot be attached to its letter: "-P4" arrives here and fails because P is
            // not a flag. The letters are all checked before the group is added.
            for (char c : a.substr(1))
                if (flags.find(c) == std::string::npos) return "unknown option '-" + std::string(1, c) + "'" + unknown;
            out.flags += a.substr(1);
            continue;
        }
        if (i + 1 >= args.size()) return "option '" + a + "' needs a value";
        v->given = true;
        // The next argument is taken whatever it looks like, even with a leading dash. When an
        // option is repeated, the last value stays.
        v->text = args[++i];
        if (is_number_option(d, v->option) && !parse_tool_number(v->text, v->number))
            return "invalid number '" + v->text + "' for '" + a + "'";
    }
    return "";
}

bool parse_tool_args(const std::string &tool, const std::vector<std::string> &args, ToolArgs &out) {
    const std::string error = read_tool_args(tool, args, out);
    if (!error.empty()) tool_fail(tool, "%s", error.c_str());
    return error.empty();
}

}  // namespace fwsim
