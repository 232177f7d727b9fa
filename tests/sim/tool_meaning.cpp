// SPDX-License-Identifier: MIT
#include "tool_meaning.h"

#include <algorithm>
#include <sys/stat.h>

#include "sim/tools/nand_tools.h"
#include "sim/tools/tool_dialect.h"

namespace dialectcheck {
namespace {

// The options of the table whose meaning device_meaning reads.
struct KnownOptions {
    const char *tool;
    std::vector<std::string> options;
};
// An option added to the simulator's table must be added here and also read in device_meaning.
// Listing it here alone would let it pass the check while its effect stays out of the description.
const KnownOptions kKnown[] = {
    {"nanddump", {"o", "f", "P", "l"}},
    {"nandwrite", {"p", "P", "O", "S"}},
    {"ubiformat", {"y", "f", "o", "S"}},
    {"pv", {"t", "p", "r", "e", "b", "s", "offset", "length"}},
};

// The pointer is into the constant table, so it stays valid; nullptr means the tool has no row.
const std::vector<std::string> *known_options(const std::string &tool) {
    for (const KnownOptions &k : kKnown)
        if (tool == k.tool) return &k.options;
    return nullptr;
}

bool knows(const std::vector<std::string> &known, const std::string &option) {
    return std::find(known.begin(), known.end(), option) != known.end();
}

std::string dashed(const std::string &option) { return (option.size() == 1 ? "-" : "--") + option; }

// Every option of a table row, as ToolArgs names them.
std::vector<std::string> row_options(const fwsim::ToolDialect &d) {
    // In flags, numbers and texts each character is an option of its own; long_numbers holds whole
    // names separated by single spaces.
    std::vector<std::string> out;
    for (char c : std::string(d.flags) + d.numbers + d.texts) out.emplace_back(1, c);
    const std::string longs = d.long_numbers;
    // With "offset length" the first pass ends at 6 and takes "offset", the next starts at 7 and
    // takes "length", and at becomes 14, past the 13 characters, which ends the loop.
    for (size_t at = 0, end; at < longs.size(); at = end + 1) {
        // The last name has no space after it: find gives npos, the largest size_t, and min turns
        // that into the string's end.
        end = std::min(longs.find(' ', at), longs.size());
        out.push_back(longs.substr(at, end - at));
    }
    return out;
}

std::string unknown_meaning(const std::string &tool, const std::string &option) {
    return "the check does not know what " + tool + "'s option '" + dashed(option) +
           "' means (tests/sim/tool_meaning.cpp)";
}

ByteRange range(const std::string &file, const fwsim::ToolArgs::Value &offset, const fwsim::ToolArgs::Value &length) {
    return ByteRange{file, offset.number, !length.given, length.number};
}

}  // namespace

// The length is checked before anything changes, so a refused skip leaves the range as it was.
// Offset 10 with length 5, skipped by 2, becomes offset 12 with length 3. A range to the end has
// no known length and accepts any n.
bool ByteRange::skip(uint64_t n) {
    if (!to_end && n > length) return false;
    if (!to_end) length -= n;
    offset += n;
    return true;
}

// A range to the end becomes exactly n bytes long, without a look at the file's size.
void ByteRange::take(uint64_t n) {
    length = to_end ? n : std::min(length, n);
    to_end = false;
}

void ByteRange::resolve_end() {
    struct stat st;
    if (!to_end || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // An offset past the file's end leaves the range open, as the unsigned subtraction would wrap
    // to a huge length. A 100-byte file read from 40 becomes 60 bytes.
    if (offset <= size) take(size - offset);
}

std::string ByteRange::describe() const {
    const std::string where = "'" + file + "' ";
    if (to_end) return where + "from byte " + std::to_string(offset) + " to its end";
    // The second number is one past the last byte: offset 16 with length 7 prints 16..23.
    return where + "bytes " + std::to_string(offset) + ".." + std::to_string(offset + length);
}

// Command lines are compared by this text, so a field left out of it can differ unnoticed. The
// nanddump line needs no separate device, as its input range already names it.
std::string ToolMeaning::describe() const {
    if (tool == "nanddump")
        return "nanddump " + input.describe() + " into '" + output + "', " +
               (with_oob ? "with the out-of-band data" : "data only");
    if (tool == "nandwrite")
        return "nandwrite '" + device + "' from byte " + std::to_string(start) + ": " + input.describe() +
               (pad ? ", the last page padded" : ", whole pages only");
    if (tool == "ubiformat")
        return "ubiformat '" + device + "' " +
               (has_input     ? "with " + input.describe()
                : answers_yes ? "empty, asking nothing"
                              : "empty, asking");
    return "pv " + input.describe() + ", showing -" + shown;
}

// The options are checked before out is touched, but the operand checks come after out.tool is
// set. Use out only when the result is "", and pass a fresh one.
std::string device_meaning(const std::string &tool, const std::vector<std::string> &args, ToolMeaning &out) {
    fwsim::ToolArgs a;
    if (std::string why = fwsim::read_tool_args(tool, args, a); !why.empty()) return "the table: " + why;
    const std::vector<std::string> *known = known_options(tool);
    if (known == nullptr) return "the check does not know the tool " + tool;
    for (char flag : a.flags)
        if (!knows(*known, std::string(1, flag))) return unknown_meaning(tool, std::string(1, flag));
    // Only options given on the line matter here; those merely possible are reported by
    // options_without_meaning.
    for (const fwsim::ToolArgs::Value &v : a.values)
        if (v.given && !knows(*known, v.option)) return unknown_meaning(tool, v.option);

    const auto &ops = a.operands;
    const uint64_t page_size = fwsim::kNandPageSize;
    out.tool = tool;
    if (tool == "nanddump") {
        const auto &file = a.value('f'), &page = a.value('P'), &length = a.value('l');
        if (ops.size() != 1 || !file.given) return "the table: nanddump takes -f FILE and one MTD device";
        out.device = ops[0];
        out.output = file.text;
        // Pages become bytes here, so -P 3 starts at three page sizes. Neither -P nor -l means the
        // whole device, -P alone means one page, and -l sets the length in both remaining cases.
        out.input = ByteRange{ops[0], page.number * page_size, !length.given && !page.given,
                              length.given ? length.number : page_size};
        // The flag is inverted: -o leaves the out-of-band data out.
        out.with_oob = !a.has('o');
    } else if (tool == "nandwrite") {
        if (ops.size() != 2) return "the table: nandwrite takes an MTD device and an input file";
        out.device = ops[0];
        // -P counts pages of the device, while -O and -S below are bytes of the input file.
        out.start = a.value('P').number * page_size;
        out.input = range(ops[1], a.value('O'), a.value('S'));
        out.pad = a.has('p');
    } else if (tool == "ubiformat") {
        const auto &file = a.value('f'), &offset = a.value('o'), &length = a.value('S');
        if (ops.size() != 1) return "the table: ubiformat takes one MTD device";
        // Without -f there is no range to hold these two, so they are refused rather than dropped
        // from the description.
        if (!file.given && (offset.given || length.given)) return "the table: ubiformat's -o and -S need -f";
        out.device = ops[0];
        out.has_input = file.given;
        if (file.given) out.input = range(file.text, offset, length);
        out.answers_yes = a.has('y');
    } else {
        // Without a file pv passes its standard input on (the module's
        // feed, "-"); -s only sets what its display counts to.
        if (ops.size() > 1) return "the table: pv takes one file or none";
        if (ops.empty() && (a.value("offset").given || a.value("length").given))
            return "the table: pv's --offset and --length need a file";
        out.input = range(ops.empty() ? "-" : ops[0], a.value("offset"), a.value("length"));
        // Order and repeats of the flags make no difference: "tpreb" and "bterpt" both become
        // "beprt". The sort must come first, because unique drops only neighbouring repeats.
        out.shown = a.flags;
        std::sort(out.shown.begin(), out.shown.end());
        out.shown.erase(std::unique(out.shown.begin(), out.shown.end()), out.shown.end());
    }
    // The other three tools read something on every line accepted above; ubiformat keeps what -f
    // decided.
    out.has_input = out.has_input || tool != "ubiformat";
    return "";
}

std::string options_without_meaning(const std::string &tool) {
    const fwsim::ToolDialect *d = fwsim::find_dialect(tool);
    const std::vector<std::string> *known = known_options(tool);
    // The text is not empty, so a missing row can't be mistaken for a tool whose options are all
    // known.
    if (d == nullptr) return "(no row in the table)";
    std::string out;
    for (const std::string &option : row_options(*d))
        if (known == nullptr || !knows(*known, option)) out += (out.empty() ? "" : " ") + dashed(option);
    return out;
}

}  // namespace dialectcheck
