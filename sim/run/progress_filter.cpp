// SPDX-License-Identifier: MIT
#include "sim/run/progress_filter.h"

#include <cstring>

namespace fwsim {
namespace {

// The text of one display step around its number. The sizes leave out the terminating NUL, so
// step_at compares exactly the 14 and 3 bytes that a program prints.
constexpr char kHead[] = "[PROGRESS] : [";
constexpr size_t kHeadSize = sizeof kHead - 1;
constexpr char kTail[] = "] \r";
constexpr size_t kTailSize = sizeof kTail - 1;
// "%3d" of a percentage: three characters; a few more are taken.
constexpr size_t kMostDigits = 6;

// partial means the text ran out while it still matched, so take() must wait for more bytes. no is
// final for that position.
enum class Match { no, partial, whole };

// Whether a display step ("[PROGRESS] : [ NN] \r") begins at text[at];
// its length in size when whole.
Match step_at(const std::string &text, size_t at, size_t &size) {
    const size_t left = text.size() - at;
    const size_t head = left < kHeadSize ? left : kHeadSize;
    if (text.compare(at, head, kHead, head) != 0) return Match::no;
    if (left < kHeadSize) return Match::partial;
    size_t i = at + kHeadSize, digits = 0;
    // Padding spaces count as digits too. The limit also bounds what take() can hold back: at most
    // 14 + 6 + 2 = 22 bytes.
    for (; i < text.size() && (text[i] == ' ' || (text[i] >= '0' && text[i] <= '9')); ++i)
        if (++digits > kMostDigits) return Match::no;
    if (i == text.size()) return Match::partial;
    if (digits == 0) return Match::no;
    const size_t rest = text.size() - i;
    const size_t tail = rest < kTailSize ? rest : kTailSize;
    if (text.compare(i, tail, kTail, tail) != 0) return Match::no;
    if (rest < kTailSize) return Match::partial;
    // For "[PROGRESS] : [ 42] \r" at 0, i stops at 14 + 3 = 17 and size becomes 17 + 3 - 0 = 20.
    size = i + kTailSize - at;
    return Match::whole;
}

}  // namespace

std::string ProgressFilter::take(const char *bytes, size_t size) {
    std::string text = held_;
    text.append(bytes, size);
    held_.clear();
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t step = 0;
        const Match m = text[at] == '[' ? step_at(text, at, step) : Match::no;
        if (m == Match::partial) {
            // The held bytes are put in front of the next call's bytes and matched again from
            // their '['. The flags stay as they are, since nothing was decided yet.
            held_ = text.substr(at);
            break;
        }
        if (m == Match::whole) {
            if (terminal_) out.append(text, at, step);
            open_ = terminal_;
            after_step_ = !terminal_;
            closed_early_ = false;
            at += step;
            continue;
        }
        const char c = text[at++];
        // Only a line break directly after the display is dropped. The next line clears the flags
        // on any ordinary byte, so a second '\n' passes through.
        const bool ends_display = c == '\n' && (after_step_ || closed_early_);
        open_ = after_step_ = closed_early_ = false;
        if (!ends_display) out += c;
    }
    return out;
}

std::string ProgressFilter::finish() {
    std::string out;
    out.swap(held_);
    if (open_ && (out.empty() || out.back() != '\n')) out += '\n';
    open_ = after_step_ = closed_early_ = false;
    return out;
}

std::string ProgressFilter::close_display() {
    if (!open_) return "";
    open_ = false;
    closed_early_ = true;
    return "\n";
}

std::string without_progress(const std::string &text) {
    ProgressFilter pipe(false);
    std::string out = pipe.take(text.data(), text.size());
    return out + pipe.finish();
}

}  // namespace fwsim
