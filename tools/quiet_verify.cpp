#include "tools/quiet_verify.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/inert_os.h"
#include "os/os.h"
#include "os/unique_fd.h"

namespace fwtool {

Verification verify_quietly(const char *path, const char *project, int progress_mode, bool show_progress) {
    fw::InertOs inert;
    fw::ScopedOs scoped(inert);
    Verification v;
    if (show_progress) {
        v.result = fw_verify_file(path, project, progress_mode);
        if (progress_mode) std::fputc('\n', stderr);
        return v;
    }
    // Standard error goes to an unnamed file for the time of the call.
    fw::UniqueFile capture(std::tmpfile());
    std::fflush(stderr);
    fw::UniqueFd saved(::dup(2));
    const bool captured = capture && saved && ::dup2(fileno(capture.get()), 2) >= 0;
    v.result = fw_verify_file(path, project, progress_mode);
    std::fflush(stderr);
    if (!captured) return v;
    ::dup2(saved.get(), 2);
    std::string text;
    std::rewind(capture.get());
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, capture.get())) > 0 && text.size() < (1u << 20);)
        text.append(buf, n);
    // The display overwrites itself with carriage returns.
    std::replace(text.begin(), text.end(), '\r', '\n');
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty() && line.compare(0, 10, "[PROGRESS]") != 0) v.messages.push_back(line);
        start = end + 1;
    }
    return v;
}

}  // namespace fwtool
