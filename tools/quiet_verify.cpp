// SPDX-License-Identifier: MIT
#include "tools/quiet_verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/inert_os.h"
#include "os/os.h"
#include "os/unique_fd.h"
#include "package/verify.h"

namespace fwtool {
namespace {

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

StderrCapture::StderrCapture(bool pass_through) {
    std::fflush(stderr);
    saved_ = fw::UniqueFd(::dup(2));
    int ends[2];
    if (!saved_ || ::pipe2(ends, O_CLOEXEC) != 0) return;
    fw::UniqueFd read_end(ends[0]), write_end(ends[1]);
    if (::dup2(write_end.get(), 2) < 0) return;
    captured_ = true;
    // Whatever is written to descriptor 2 meanwhile, also by the programs
    // started, comes through the pipe; shown as it comes when asked.
    const int shown = pass_through ? saved_.get() : -1;
    reader_ = std::thread([this, shown, fd = std::move(read_end)] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (shown >= 0) write_all(shown, buf, static_cast<size_t>(n));
            if (text_.size() < (1u << 20)) text_.append(buf, static_cast<size_t>(n));
        }
    });
}

void StderrCapture::give_back() {
    std::fflush(stderr);
    if (!captured_) return;
    captured_ = false;
    // The last write end goes with descriptor 2, and the reader sees the
    // end of the pipe once every program started meanwhile has closed its
    // copy.
    ::dup2(saved_.get(), 2);
    if (reader_.joinable()) reader_.join();
}

StderrCapture::~StderrCapture() { give_back(); }

std::vector<std::string> StderrCapture::lines(const char *drop_prefix) {
    give_back();
    std::string text = text_;
    // A display overwrites itself with carriage returns.
    std::replace(text.begin(), text.end(), '\r', '\n');
    const std::string prefix = drop_prefix ? drop_prefix : "";
    std::vector<std::string> kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty() && (prefix.empty() || line.compare(0, prefix.size(), prefix) != 0)) kept.push_back(line);
        start = end + 1;
    }
    return kept;
}

Verification verify_quietly(const char *path, const char *project, int progress_mode, bool show_progress,
                            const fw::VerifyObserver *observer) {
    fw::InertOs inert;
    fw::ScopedOs scoped(inert);
    Verification v;
    // With the display shown, its output goes through as it comes and the
    // messages are kept all the same, for the report's verdict.
    StderrCapture capture(show_progress);
    // The module's verification as fw_verify_file runs it, behind the C
    // edge's guard.
    v.result =
        fw::c_edge("fw_verify_file", -1, [&] { return fw::verify_file(path, project, progress_mode, observer); });
    if (show_progress && progress_mode) std::fputc('\n', stderr);
    v.messages = capture.lines("[PROGRESS]");
    return v;
}

}  // namespace fwtool
