// SPDX-License-Identifier: MIT
#include "sim/run/power_cut.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "os/unique_fd.h"

namespace fwsim {
namespace {

// Holds both sides of a simulated power failure. In the run's process, the cut is parsed and kept
// here, and command lines are matched to the storage they change. In a tool's process, a budget
// read once from the environment limits the writes: the tool asks cut_allowance before a write and
// reports to cut_after_write after it, which ends the process when the power fails. The remaining
// functions keep the list of units that read back as noise, which make_unreadable extends and
// units_rewritten shortens.
PowerCut cut_in_force;

bool parse_number(const std::string &text, uint64_t &out) {
    // Eighteen digits always fit in 64 bits, so strtoull cannot overflow, and the largest value
    // stays below kEndOfStep. The digit check also refuses the signs and blanks that strtoull
    // would accept.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// A tool's side of the cut: its budget (all bytes it writes outside a
// torn step) and the bytes it wrote, added to the run's count at its end.
struct ToolBudget {
    // False when no valid budget was passed; the tool then writes freely and its bytes are merely
    // counted.
    bool limited = false;
    uint64_t left = 0;
    uint64_t written = 0;
    bool loaded = false;
    // Used as a divisor, so it must never be 0.
    uint64_t unit = 1;     // the tear unit
    bool noise = false;    // the unit in progress reads back as noise
    // Needed beside left: rounding down to a whole unit can leave budget unspent although the
    // power fails in this write.
    bool cut_now = false;  // the write just allowed ends where the power fails
};
ToolBudget budget;

void add_written() {
    const char *file = std::getenv(kWrittenVariable);
    if (file == nullptr || budget.written == 0) return;
    // Opened for appending, one number a line, so that several tools of one step can add their
    // counts without overwriting one another.
    fw::UniqueFd fd(::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const std::string line = std::to_string(budget.written) + "\n";
    if (fd && ::write(fd.get(), line.data(), line.size()) < 0) return;
    // Keeps a second call from adding the same bytes again.
    budget.written = 0;
}

ToolBudget &tool_budget() {
    // The environment is read at the first call alone, which also registers the exit handler just
    // once.
    if (budget.loaded) return budget;
    budget.loaded = true;
    uint64_t bytes = 0;
    const char *text = std::getenv(kCutBytesVariable);
    // A budget of 0 is still a limit: the first write of one byte or more is cut.
    if (text != nullptr && parse_number(text, bytes)) budget.limited = true, budget.left = bytes;
    uint64_t unit = 1;
    // 0 and 1 both leave the unit at 1, where a write can be torn at any byte.
    if (const char *u = std::getenv(kTearUnitVariable); u != nullptr && parse_number(u, unit) && unit > 1)
        budget.unit = unit;
    const char *noise = std::getenv(kTearNoiseVariable);
    budget.noise = noise != nullptr && std::string(noise) == "1";
    std::atexit(add_written);
    return budget;
}

}  // namespace

const char *tear_word(NandTear t) { return t == NandTear::unreadable ? "unreadable" : "prefix"; }
const char *tear_word(EmmcTear t) { return t == EmmcTear::sector ? "sector" : "unreadable"; }
bool parse_tear(const std::string &word, NandTear &out) {
    // An unknown word returns before out is touched, so the caller's model stays.
    if (word != "unreadable" && word != "prefix") return false;
    return out = word == "prefix" ? NandTear::prefix : NandTear::unreadable, true;
}
bool parse_tear(const std::string &word, EmmcTear &out) {
    if (word != "sector" && word != "unreadable") return false;
    return out = word == "sector" ? EmmcTear::sector : EmmcTear::unreadable, true;
}

std::string PowerCut::text() const {
    // end is tested first because parse_cut sets torn for such a cut too; otherwise "3:end" would
    // come out with the number kEndOfStep.
    return std::to_string(step) + (end ? ":end" : torn ? ":" + std::to_string(bytes) : "");
}

bool parse_cut(const std::string &text, PowerCut &out) {
    const size_t colon = text.find(':');
    uint64_t step = 0, bytes = 0;
    // Without a colon, substr takes the whole text. The upper limit keeps the step well within an
    // int.
    if (!parse_number(text.substr(0, colon), step) || step == 0 || step > 100000) return false;
    const bool end = colon != std::string::npos && text.substr(colon + 1) == "end";
    // "3:" is refused because its byte count is empty. "3:0" is accepted and differs from "3": it
    // is torn, with no bytes written.
    if (colon != std::string::npos && !end && !parse_number(text.substr(colon + 1), bytes)) return false;
    const NandTear nand = out.nand_tear;
    const EmmcTear emmc = out.emmc_tear;
    // Resets every field left by an earlier parse, which is why the tear models are set aside
    // first and put back below.
    out = PowerCut{};
    out.active = true;
    out.step = static_cast<int>(step);
    out.torn = colon != std::string::npos;
    out.end = end;
    out.bytes = end ? kEndOfStep : bytes;
    out.nand_tear = nand;
    out.emmc_tear = emmc;
    return true;
}

void set_power_cut(const PowerCut &cut) { cut_in_force = cut; }
const PowerCut &power_cut() { return cut_in_force; }

uint64_t cut_allowance(uint64_t want, uint64_t offset) {
    ToolBudget &b = tool_budget();
    // A write that uses up the budget exactly goes through whole; cut_after_write then finds
    // nothing left and ends the tool, with no unit torn.
    if (!b.limited || want <= b.left) return want;
    // The cut falls in this write: its bytes reach the storage up to the
    // start of the unit in progress.
    b.cut_now = true;
    // With a unit of 2048, offset 4096 and 3000 bytes left, 7096 rounds down to 6144, so 2048
    // bytes may be written. With 1000 left it rounds to 4096 and none may.
    const uint64_t end = (offset + b.left) / b.unit * b.unit;
    // For an offset inside a unit, the rounded end can lie before it; the test keeps the unsigned
    // subtraction from wrapping.
    return end > offset ? end - offset : 0;
}

// Must be called even when cut_allowance returned 0, since the tool is ended here and not there.
void cut_after_write(uint64_t done, uint64_t, int fd, uint64_t offset, const std::string &path) {
    ToolBudget &b = tool_budget();
    b.written += done;
    if (!b.limited) return;
    // Stops at 0 instead of wrapping round to a huge budget.
    b.left -= done < b.left ? done : b.left;
    if (b.left > 0 && !b.cut_now) return;
    // The power fails here: whatever the tool would write next never
    // reaches the storage, and the unit in progress is as the model says.
    if (b.cut_now && b.noise && fd >= 0) {
        const char *list = std::getenv(kUnreadableVariable);
        // The unit that the allowed bytes stopped short of: 2048 bytes written at 4096 give 6144,
        // so the page from 6144 to 8191 becomes noise.
        const uint64_t at = (offset + done) / b.unit * b.unit;
        if (list != nullptr) make_unreadable(fd, path, at, b.unit, list);
    }
    // _exit runs no exit handlers, so the count has to be added by hand before it.
    add_written();
    if (const char *mark = std::getenv(kCutMarkVariable))
        fw::UniqueFd(::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::_exit(kExitPowerCut);
}

std::vector<std::string> storage_targets(const Device &dev, const std::string &command) {
    // The writers of the device's command lines, each segment of a pipeline
    // or list on its own.
    std::vector<std::string> out;
    std::string segment;
    std::istringstream parts(command);
    auto add = [&](const std::string &path) {
        // A device written twice by one command is listed once, at its first place.
        for (const std::string &o : out)
            if (o == path) return;
        out.push_back(path);
    };
    auto is_storage = [&](const std::string &path) {
        // Paths are compared as rooted device files, so an operand has to carry the device's root
        // to match.
        if (dev.by_dev_path(path) != nullptr) return true;
        const StorageTraits &t = dev.row().traits;
        for (size_t i = 0; i < t.boot_area_count; ++i)
            if (path == dev.path(t.boot_areas[i])) return true;
        return false;
    };
    std::string words_text = command;
    // "&&" and "||" leave an empty segment between two newlines; its tool name is empty and
    // matches nothing.
    for (char &c : words_text)
        if (c == '|' || c == ';' || c == '&') c = '\n';
    std::istringstream lines(words_text);
    while (std::getline(lines, segment)) {
        std::istringstream words(segment);
        std::string tool, w;
        words >> tool;
        // For a bare name rfind gives npos, and adding 1 wraps to 0, so the whole word is kept.
        tool = tool.substr(tool.rfind('/') + 1);
        while (words >> w) {
            if (tool == "dd" && w.compare(0, 3, "of=") == 0 && is_storage(w.substr(3))) add(w.substr(3));
            if ((tool == "flash_erase" || tool == "nandwrite" || tool == "ubiformat" || tool == "mkfs.ext4") &&
                is_storage(w))
                add(w);
            // The operand here is the UBI device, matched through fs_opt, but the storage that
            // changes is the MTD partition beneath it.
            if (tool == "ubimkvol")
                for (const Partition &p : dev.partitions)
                    if (!p.fs_opt.empty() && p.fs_opt == w) add(p.dev_path);
        }
    }
    return out;
}

bool torn_from_outside(const std::string &command) { return command.find("mkfs.ext4") != std::string::npos; }

std::vector<std::string> filesystem_targets(const Device &dev, const std::string &command) {
    // The device's partitions mounted now, by mount point.
    std::vector<std::pair<std::string, std::string>> mounted;
    // Read at every call, so the answer holds for the mounts of that moment; ask before the
    // command runs.
    std::ifstream table(dev.path("/proc/mounts"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream in(line);
        std::string source, target;
        if (!(in >> source >> target)) continue;
        for (const Partition &p : dev.partitions)
            if (source == p.dev_path || (!p.fs_opt.empty() && source == Device::volume_node(p)))
                mounted.push_back({target, p.dev_path});
    }
    std::vector<std::string> out;
    if (mounted.empty()) return out;
    std::string words_text = command;
    for (char &c : words_text)
        if (c == '|' || c == ';' || c == '&') c = '\n';
    std::istringstream lines(words_text);
    for (std::string segment; std::getline(lines, segment);) {
        std::istringstream words(segment);
        std::string tool, w;
        words >> tool;
        tool = tool.substr(tool.rfind('/') + 1);
        if (tool != "cp" && tool != "mv" && tool != "mkdir" && tool != "touch" && tool != "rm") continue;
        while (words >> w) {
            for (const auto &m : mounted) {
                const std::string &dir = m.first;
                // The prefix must end at a slash or at the end of the word: a mount at "/mnt/a"
                // takes "/mnt/a" and "/mnt/a/f" but not "/mnt/ab". Sources count as well as
                // destinations.
                if (w.compare(0, dir.size(), dir) != 0 || (w.size() > dir.size() && w[dir.size()] != '/')) continue;
                bool known = false;
                for (const std::string &o : out) known |= o == m.second;
                if (!known) out.push_back(m.second);
            }
        }
    }
    return out;
}

std::vector<Unreadable> unreadable_units(const std::string &root) {
    std::vector<Unreadable> out;
    // A list that does not exist yields no lines, and so no units.
    std::ifstream in(root + kUnreadableList);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Unreadable u;
        if (words >> u.device >> u.offset >> u.length) out.push_back(u);
    }
    return out;
}

bool holds_unreadable(const std::vector<Unreadable> &units, const std::string &device, uint64_t offset,
                      uint64_t length) {
    for (const Unreadable &u : units)
        if (u.device == device && u.offset < offset + length && offset < u.offset + u.length) return true;
    return false;
}

void units_rewritten(const std::string &device, uint64_t offset, uint64_t length) {
    const char *list = std::getenv(kUnreadableVariable);
    if (list == nullptr || ::access(list, F_OK) != 0) return;
    std::ifstream in(list);
    std::string kept;
    bool dropped = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Unreadable u;
        // A unit leaves the list only when the write covers all of it. For one of 2048 bytes at
        // 6144, an erase of the first 131072 bytes drops it, while a write of 1024 bytes at 6144
        // does not.
        if (words >> u.device >> u.offset >> u.length && u.device == device && u.offset >= offset &&
            u.offset + u.length <= offset + length) {
            dropped = true;
            continue;
        }
        kept += line + "\n";
    }
    // The lines to keep are all in memory by now, so the file can be truncated; it is left alone
    // when nothing was dropped.
    if (dropped) std::ofstream(list, std::ios::trunc) << kept;
}

bool make_unreadable(int fd, const std::string &device, uint64_t offset, uint64_t length, const std::string &list) {
    // Noise that no check takes for erased flash, a header or old bytes.
    std::string noise(static_cast<size_t>(length), '\0');
    // Seeded from the offset, so the same cut gives the same noise each time, and other offsets
    // start from other seeds.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ offset;
    for (char &c : noise) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x >> 24);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (offset >= uint64_t(st.st_size)) return true;  // past the device's end: nothing is written there
    // The last unit may reach past the end: 2048 bytes at 7168 of an 8192-byte file become 1024,
    // which keeps the file's size, and the list gets this shorter length.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, uint64_t(st.st_size) - offset));
    if (::pwrite(fd, noise.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) return false;
    // Listed after the noise is in place, so a failed or short write adds no entry.
    std::ofstream(list, std::ios::app) << device << " " << offset << " " << n << "\n";
    return true;
}

}  // namespace fwsim
