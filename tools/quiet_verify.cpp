#include "tools/quiet_verify.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/inert_os.h"
#include "os/os.h"
#include "os/unique_fd.h"

namespace fwtool {

std::vector<std::string> StderrCapture::lines(const char *drop_prefix) {
    std::vector<std::string> kept;
    std::fflush(stderr);
    if (!captured_) return kept;
    ::dup2(saved_.get(), 2);
    captured_ = false;
    std::string text;
    std::rewind(file_.get());
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_.get())) > 0 && text.size() < (1u << 20);)
        text.append(buf, n);
    // A display overwrites itself with carriage returns.
    std::replace(text.begin(), text.end(), '\r', '\n');
    const std::string prefix = drop_prefix ? drop_prefix : "";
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

StderrCapture::StderrCapture() : file_(std::tmpfile()) {
    // Standard error goes to an unnamed file, also for the programs
    // started meanwhile.
    std::fflush(stderr);
    saved_ = fw::UniqueFd(::dup(2));
    captured_ = file_ && saved_ && ::dup2(fileno(file_.get()), 2) >= 0;
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    if (captured_) ::dup2(saved_.get(), 2);
}

Verification verify_quietly(const char *path, const char *project, int progress_mode, bool show_progress) {
    fw::InertOs inert;
    fw::ScopedOs scoped(inert);
    Verification v;
    if (show_progress) {
        v.result = fw_verify_file(path, project, progress_mode);
        if (progress_mode) std::fputc('\n', stderr);
        return v;
    }
    StderrCapture capture;
    v.result = fw_verify_file(path, project, progress_mode);
    v.messages = capture.lines("[PROGRESS]");
    return v;
}

}  // namespace fwtool
