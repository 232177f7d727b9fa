// SPDX-License-Identifier: MIT
#include "sim/run/power_cut.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "os/unique_fd.h"

namespace fwsim {
namespace {

// The cut of this process, inactive or not as last set. The tool side below doesn't read it; it
// takes its limit from the environment.
PowerCut cut_in_force;

bool parse_number(const std::string &text, uint64_t &out) {
    // Eighteen digits always fit in 64 bits, so strtoull can't overflow. Signs and spaces are
    // refused by the digit check.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// A tool's side of the cut: its budget (all bytes it writes outside a
// torn step) and the bytes it wrote, added to the run's count at its end.
struct ToolBudget {
    bool limited = false;
    // Bytes still allowed; meaningful only when limited is set.
    uint64_t left = 0;
    uint64_t written = 0;
    bool loaded = false;
};
ToolBudget budget;

void add_written() {
    const char *file = std::getenv(kWrittenVariable);
    if (file == nullptr || budget.written == 0) return;
    fw::UniqueFd fd(::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const std::string line = std::to_string(budget.written) + "\n";
    if (fd && ::write(fd.get(), line.data(), line.size()) < 0) return;
    // Cleared so that a second call in the same process doesn't count the same bytes twice.
    budget.written = 0;
}

// Reads the environment once, on first use. A missing or malformed limit leaves the tool
// unlimited, yet its bytes are still counted and reported at exit.
ToolBudget &tool_budget() {
    if (budget.loaded) return budget;
    budget.loaded = true;
    uint64_t bytes = 0;
    const char *text = std::getenv(kCutBytesVariable);
    if (text != nullptr && parse_number(text, bytes)) budget.limited = true, budget.left = bytes;
    std::atexit(add_written);
    return budget;
}

}  // namespace

// Gives back the form parse_cut reads: "3" for a cut at step 3, "3:4096" for one torn after 4096
// bytes.
std::string PowerCut::text() const { return std::to_string(step) + (torn ? ":" + std::to_string(bytes) : ""); }

bool parse_cut(const std::string &text, PowerCut &out) {
    const size_t colon = text.find(':');
    uint64_t step = 0, bytes = 0;
    if (!parse_number(text.substr(0, colon), step) || step == 0 || step > 100000) return false;
    // A colon needs a number after it: "3:" is refused, while "3:0" is a torn step with no bytes.
    // out is untouched on failure.
    if (colon != std::string::npos && !parse_number(text.substr(colon + 1), bytes)) return false;
    out = PowerCut{};
    out.active = true;
    out.step = static_cast<int>(step);
    out.torn = colon != std::string::npos;
    out.bytes = bytes;
    return true;
}

void set_power_cut(const PowerCut &cut) { cut_in_force = cut; }
const PowerCut &power_cut() { return cut_in_force; }

// Only answers how much of a write may go through: with 100 bytes left, a 2048-byte write gets
// 100. The budget shrinks in cut_after_write, so each write must be followed by that call.
uint64_t cut_allowance(uint64_t want) {
    ToolBudget &b = tool_budget();
    return b.limited && want > b.left ? b.left : want;
}

void cut_after_write(uint64_t done, uint64_t) {
    ToolBudget &b = tool_budget();
    b.written += done;
    if (!b.limited) return;
    // Clamped at zero, since an unsigned budget would wrap to a huge one.
    b.left -= done < b.left ? done : b.left;
    // A write that uses up the budget exactly ends the tool too, even though it was complete.
    if (b.left > 0) return;
    // The power fails here: whatever the tool would write next never
    // reaches the storage.
    add_written();
    // The count was added just above because _exit skips the atexit handler. The mark file is only
    // created; nothing is written to it.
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
    // Keeps the order of first appearance and drops repeats, so a partition erased and then
    // written is listed once.
    auto add = [&](const std::string &path) {
        for (const std::string &o : out)
            if (o == path) return;
        out.push_back(path);
    };
    auto is_storage = [&](const std::string &path) {
        if (dev.by_dev_path(path) != nullptr) return true;
        const StorageTraits &t = dev.row().traits;
        for (size_t i = 0; i < t.boot_area_count; ++i)
            if (path == dev.path(t.boot_areas[i])) return true;
        return false;
    };
    // Separators become newlines, so "a && b" gives a, an empty segment and b; the empty one has
    // no words and adds nothing. Quotes aren't considered.
    std::string words_text = command;
    for (char &c : words_text)
        if (c == '|' || c == ';' || c == '&') c = '\n';
    std::istringstream lines(words_text);
    while (std::getline(lines, segment)) {
        std::istringstream words(segment);
        std::string tool, w;
        words >> tool;
        // Strips a directory from the tool's name. Without a slash, rfind gives npos, and adding 1
        // wraps to 0, which keeps the whole name.
        tool = tool.substr(tool.rfind('/') + 1);
        while (words >> w) {
            if (tool == "dd" && w.compare(0, 3, "of=") == 0 && is_storage(w.substr(3))) add(w.substr(3));
            if ((tool == "flash_erase" || tool == "nandwrite" || tool == "ubiformat" || tool == "mkfs.ext4") &&
                is_storage(w))
                add(w);
            // This tool's words are compared with each partition's fs_opt, not with device paths;
            // a match adds that partition's device. Partitions with an empty fs_opt are passed
            // over.
            if (tool == "ubimkvol")
                for (const Partition &p : dev.partitions)
                    if (!p.fs_opt.empty() && p.fs_opt == w) add(p.dev_path);
        }
    }
    return out;
}

// A substring search over the whole line, so a full path to the tool or a place later in a list
// matches too.
bool torn_from_outside(const std::string &command) { return command.find("mkfs.ext4") != std::string::npos; }

}  // namespace fwsim
