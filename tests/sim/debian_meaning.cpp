// SPDX-License-Identifier: MIT
#include "debian_meaning.h"

#include <algorithm>

#include "sim/tools/tool_dialect.h"

namespace dialectcheck {
namespace {

// Debian's options that the adapters may hand on, read with the
// simulator's table reader. nanddump: -o adds the out-of-band data, -s and
// -l are the byte range of the device; nandwrite: -p pads the last page,
// -s is the first byte; ubiformat: -f FILE, or "-" for standard input and
// then -S bytes of it, -y answers yes; pv: -t -p -r -e -b the display,
// -S stops after -s SIZE bytes. Anything else fails the check.
const fwsim::ToolDialect kDebian[] = {
    {"nanddump", "o", "sl", "f", "", "nanddump [-o] [-s START] [-l LEN] -f FILE DEV", false},
    {"nandwrite", "p", "s", "", "", "nandwrite [-p] [-s START] DEV [FILE|-]", false},
    {"ubiformat", "y", "S", "f", "", "ubiformat DEV [-y] [-f FILE | -f - -S LEN]", false},
    {"pv", "tprebS", "s", "", "", "pv [-tpreb] [-S -s SIZE] [FILE]", false},
};

// What flows into or out of a command: nothing, or a byte range of a file.
struct Flow {
    bool given = false;
    ByteRange range;
};

Flow whole_file(const std::string &file) { return Flow{true, ByteRange{file, 0, true, 0}}; }

std::string basename_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// dd's operands, as the adapters give them; "" or why not. in is standard
// input, left where dd stopped reading it.
std::string run_dd(const std::vector<std::string> &args, Flow &in, Flow &out) {
    std::string input;
    uint64_t bs = 512, skip = 0, count = 0;
    bool count_given = false, skip_bytes = false, count_bytes = false;
    for (const std::string &a : args) {
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        bool ok = eq != std::string::npos;
        if (key == "if") {
            input = value;
        } else if (key == "bs") {
            ok = ok && fwsim::parse_tool_number(value, bs) && bs > 0;
        } else if (key == "skip") {
            ok = ok && fwsim::parse_tool_number(value, skip);
        } else if (key == "count") {
            ok = ok && fwsim::parse_tool_number(value, count);
            count_given = true;
        } else if (key == "iflag") {
            for (size_t at = 0, end; ok && at <= value.size(); at = end + 1) {
                end = std::min(value.find(',', at), value.size());
                const std::string flag = value.substr(at, end - at);
                if (flag == "skip_bytes")
                    skip_bytes = true;
                else if (flag == "count_bytes")
                    count_bytes = true;
                else
                    return "the check does not know dd's iflag '" + flag + "'";
            }
        } else if (key != "status" || value != "none") {
            return "the check does not know dd's operand '" + a + "'";
        }
        if (!ok) return "dd's operand '" + a + "' has no valid value";
    }
    if (input.empty() && !in.given) return "dd reads a standard input that nothing gives it";
    ByteRange r = input.empty() ? in.range : whole_file(input).range;
    if (!r.skip(skip_bytes ? skip : skip * bs)) return "dd skips past the end of " + r.describe();
    const uint64_t n = count_bytes ? count : count * bs;
    if (input.empty()) {
        // What standard input has left: what dd did not read.
        in.range = r;
        if (count_given && !in.range.skip(n)) in.range.take(0);
        if (!count_given) in.range.take(0);
    }
    if (count_given) r.take(n);
    out = Flow{true, r};
    return "";
}

// One of Debian's tools of the dialect; it ends the pipe (pv's output is
// the meaning of the device's pv).
std::string run_tool(const fwsim::ToolDialect &d, const std::vector<std::string> &args, Flow &in, ToolMeaning &m) {
    const std::string tool = d.name;
    fwsim::ToolArgs a;
    if (std::string why = fwsim::read_tool_args(d, args, a); !why.empty()) return "Debian's " + tool + ": " + why;
    const auto &ops = a.operands;
    auto stdin_range = [&](ByteRange &r) {
        if (!in.given) return "Debian's " + tool + " reads a standard input that nothing gives it";
        r = in.range;
        return std::string();
    };
    m.tool = tool;
    m.has_input = true;
    if (tool == "nanddump") {
        const auto &start = a.value('s'), &length = a.value('l'), &file = a.value('f');
        if (ops.size() != 1 || !file.given) return "Debian's nanddump: not one device and -f FILE";
        m.device = ops[0];
        m.output = file.text;
        m.input = ByteRange{ops[0], start.number, !length.given, length.number};
        m.with_oob = a.has('o');
    } else if (tool == "nandwrite") {
        if (ops.empty() || ops.size() > 2) return "Debian's nandwrite: not a device and one input";
        m.device = ops[0];
        m.start = a.value('s').number;
        m.pad = a.has('p');
        if (ops.size() == 2 && ops[1] != "-")
            m.input = whole_file(ops[1]).range;
        else if (std::string why = stdin_range(m.input); !why.empty())
            return why;
    } else if (tool == "ubiformat") {
        const auto &file = a.value('f'), &size = a.value('S');
        if (ops.size() != 1) return "Debian's ubiformat: not one device";
        m.device = ops[0];
        m.has_input = file.given;
        m.answers_yes = a.has('y');
        if (file.given && file.text != "-") {
            if (size.given) return "Debian's ubiformat reads -S only with an image on standard input (-f -)";
            m.input = whole_file(file.text).range;
        } else if (file.given) {
            if (!size.given) return "Debian's ubiformat needs -S with an image on standard input";
            if (std::string why = stdin_range(m.input); !why.empty()) return why;
            m.input.take(size.number);
        } else if (size.given) {
            return "Debian's ubiformat: -S without -f";
        }
    } else {
        if (ops.size() > 1) return "Debian's pv: more than one file";
        if (ops.size() == 1)
            m.input = whole_file(ops[0]).range;
        else if (std::string why = stdin_range(m.input); !why.empty())
            return why;
        if (a.has('S') && !a.value('s').given) return "Debian's pv: -S without -s SIZE";
        if (a.has('S')) m.input.take(a.value('s').number);
        for (char c : a.flags)
            if (c != 'S') m.shown += c;
        std::sort(m.shown.begin(), m.shown.end());
        m.shown.erase(std::unique(m.shown.begin(), m.shown.end()), m.shown.end());
    }
    return "";
}

// A command of a stage: dd passes bytes on, a tool ends the pipe.
std::string run_command(std::vector<std::string> words, Flow &in, Flow &out, ToolMeaning &m, bool &ended) {
    if (!words.empty() && words[0] == "exec") words.erase(words.begin());
    if (words.empty()) return "an empty command";
    const std::string name = basename_of(words[0]);
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (ended) return "a command after Debian's " + m.tool + ", which ends the pipe: " + name;
    if (name == "dd") return run_dd(args, in, out);
    for (const fwsim::ToolDialect &d : kDebian)
        if (name == d.name) {
            ended = true;
            return run_tool(d, args, in, m);
        }
    return "the check does not know Debian's " + name;
}

std::vector<std::vector<ShellToken>> split_at(const std::vector<ShellToken> &tokens, const std::string &op) {
    std::vector<std::vector<ShellToken>> out(1);
    for (const ShellToken &t : tokens) {
        if (t.op && t.text == op)
            out.emplace_back();
        else
            out.back().push_back(t);
    }
    return out;
}

std::string words_of(const std::vector<ShellToken> &tokens, std::vector<std::string> &out) {
    for (const ShellToken &t : tokens) {
        if (t.op) return "the operator '" + t.text + "', which the check does not follow";
        out.push_back(t.text);
    }
    return "";
}

}  // namespace

std::string debian_meaning(const std::string &tool, const std::vector<ShellToken> &tokens, ToolMeaning &out) {
    // The first stage reads what the module feeds the device's line ("-").
    Flow pipe = whole_file("-");
    bool ended = false;
    for (std::vector<ShellToken> stage : split_at(tokens, "|")) {
        Flow in = pipe, produced;
        // "... < FILE": standard input from the start of FILE.
        const size_t n = stage.size();
        if (n >= 2 && stage[n - 2].op && stage[n - 2].text == "<" && !stage[n - 1].op) {
            in = whole_file(stage[n - 1].text);
            stage.resize(n - 2);
        }
        // "( A && B )": commands one after the other on the same input.
        std::vector<std::vector<ShellToken>> commands = {stage};
        if (!stage.empty() && stage.front().op && stage.front().text == "(") {
            if (!stage.back().op || stage.back().text != ")") return "a '(' without its ')'";
            commands = split_at(std::vector<ShellToken>(stage.begin() + 1, stage.end() - 1), "&&");
        }
        for (size_t i = 0; i < commands.size(); ++i) {
            std::vector<std::string> words;
            if (std::string why = words_of(commands[i], words); !why.empty()) return why;
            Flow written;
            if (std::string why = run_command(words, in, written, out, ended); !why.empty()) return why;
            // Only the last command of a group writes anything.
            if (i + 1 < commands.size() && written.given && (written.range.to_end || written.range.length != 0))
                return "a command in a group that writes before the group's last: " + words[0];
            produced = written;
        }
        pipe = produced;
    }
    if (!ended) return "no Debian tool of the dialect at the end of the command";
    if (out.tool != tool) return "Debian's " + out.tool + " in place of " + tool;
    return "";
}

}  // namespace dialectcheck
