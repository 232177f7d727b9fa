/*
 * Parses the command lines of the device's flash and mount tools from one table that gives each
 * tool's accepted options. The parser looks the tool up, prepares an empty slot for each option
 * that takes a value, then sorts the arguments into flags, values and operands. Errors are printed
 * on stderr under the tool's name and end the parse, leaving the result partly filled.
 */
#include "sim/tool_dialect.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fwsim {

const std::vector<ToolDialect> &tool_dialects() {
    // name          flags  numbers texts usage
    static const std::vector<ToolDialect> table = {
        {"nanddump", "o", "Pl", "f", "nanddump -o -f FILE [-P PAGE] [-l LEN] DEV", true},
        {"nandwrite", "p", "POS", "", "nandwrite [-p] [-P PAGE] [-O OFF] [-S LEN] DEV FILE", true},
        {"flash_erase", "", "", "", "flash_erase DEV START COUNT", true},
        {"ubiformat", "y", "oS", "f", "ubiformat DEV [-y] [-f FILE [-o OFF] [-S LEN]]", true},
        {"ubiattach", "", "d", "p", "ubiattach -p DEV -d N", true},
        {"ubidetach", "", "", "p", "ubidetach -p DEV", true},
        {"ubimkvol", "m", "", "N", "ubimkvol UBI_NODE -m -N NAME", true},
        {"mount", "", "", "to", "mount -t TYPE [-o OPTIONS] DEV DIR", false},
        {"umount", "", "", "", "umount DIR", false},
    };
    return table;
}

const ToolDialect *find_dialect(const std::string &name) {
    for (const ToolDialect &d : tool_dialects())
        if (name == d.name) return &d;
    return nullptr;
}

const ToolArgs::Value &ToolArgs::value(char option) const {
    // An option outside the tool's dialect yields this shared default, so callers get a valid
    // reference either way.
    static const Value none;
    for (const Value &v : values)
        if (v.option == option) return v;
    return none;
}

bool parse_tool_number(const std::string &text, uint64_t &out) {
    // strtoull would accept "-1" and wrap it to the largest value, so a leading minus is refused
    // here.
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char *end = nullptr;
    // Base 0 takes the base from the prefix: "0x20000" is 131072 and "010" is 8. The whole text
    // must be consumed, so "12k" fails, though out has been overwritten by then.
    out = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

int tool_fail(const std::string &tool, const char *fmt, ...) {
    std::fprintf(stderr, "%s: ", tool.c_str());
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    // The constant 1 lets a caller use the call's result as its exit status.
    return 1;
}

bool parse_tool_args(const std::string &tool, const std::vector<std::string> &args, ToolArgs &out) {
    const ToolDialect *d = find_dialect(tool);
    if (d == nullptr) {
        tool_fail(tool, "not a tool of the device");
        return false;
    }
    const std::string numbers = d->numbers, texts = d->texts, flags = d->flags;
    for (char c : numbers + texts) {
        ToolArgs::Value v;
        v.option = c;
        out.values.push_back(v);
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Only a dash and one letter count as an option. "-P3" and "--help" therefore become
        // operands, and joined flags are not split.
        if (a.size() != 2 || a[0] != '-') {
            out.operands.push_back(a);
            continue;
        }
        const char c = a[1];
        if (flags.find(c) != std::string::npos) {
            out.flags += c;
            continue;
        }
        ToolArgs::Value *v = nullptr;
        for (ToolArgs::Value &candidate : out.values)
            if (candidate.option == c) v = &candidate;
        if (v == nullptr) {
            tool_fail(tool, "unknown option '%s' (usage: %s)", a.c_str(), d->usage);
            return false;
        }
        if (i + 1 >= args.size()) {
            tool_fail(tool, "option '%s' needs a value", a.c_str());
            return false;
        }
        v->given = true;
        // The next argument is taken whatever it looks like, even with a leading dash. If the
        // option is repeated, the last value stays.
        v->text = args[++i];
        if (numbers.find(c) != std::string::npos && !parse_tool_number(v->text, v->number)) {
            tool_fail(tool, "invalid number '%s' for '%s'", v->text.c_str(), a.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace fwsim
