// SPDX-License-Identifier: MIT
// The command runner: every tool of the module is started through here, so
// each command is echoed, logged and judged the same way.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <signal.h>

#include "log/run_cmd.h"

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/os.h"
#include "os/shell.h"

namespace {

// A caller that ignores SIGCHLD (or asks for no zombies) makes the kernel
// reap the shell itself, and system() can no longer tell a failed command
// from a successful one. While one command runs the default disposition is
// in force; the caller's comes back afterwards.
class ChildStatusVisible {
public:
    ChildStatusVisible() {
        if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        const bool ignored = !(saved_.sa_flags & SA_SIGINFO) && saved_.sa_handler == SIG_IGN;
        if (!ignored && !(saved_.sa_flags & SA_NOCLDWAIT)) return;
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        changed_ = ::sigaction(SIGCHLD, &dfl, nullptr) == 0;
    }
    ~ChildStatusVisible() {
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildStatusVisible(const ChildStatusVisible &) = delete;
    ChildStatusVisible &operator=(const ChildStatusVisible &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

int run_formatted(const fw::OutputSink *sink, const fw::InputSource *source, const char *fmt, va_list ap) {
    char cmd[1024];
    std::memset(cmd, 0, sizeof cmd);
    int n = std::vsnprintf(cmd, sizeof cmd, fmt, ap);
    // A cut command line could do something else than the whole one: refuse it.
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd) {
        print_log("run_cmd: command line of %d characters is longer than %zu, not run: %.80s...\n", n, sizeof cmd - 1,
                  cmd);
        return -1;
    }

    std::fprintf(stderr, "\n$ %s\n", cmd);
    write_log("$ %s\n", cmd);

    // The shell gets the line behind the pipefail option; what is echoed and
    // logged is the line itself.
    char line[sizeof fw::kPipefailPrefix + sizeof cmd];
    std::snprintf(line, sizeof line, "%s%s", fw::kPipefailPrefix, cmd);

    int status;
    int err;
    {
        ChildStatusVisible visible;
        // errno is cleared so that a stale ECHILD from an earlier call cannot
        // turn a failed command into a success.
        errno = 0;
        status = sink     ? fw::os().read_command(line, *sink)
                 : source ? fw::os().write_command(line, *source)
                          : fw::os().system(line);
        err = errno;
    }
    if (status == 0) return 0;
    std::fprintf(stderr, "Error: %s \n", cmd);
    std::fprintf(stderr, "       %s (error %d)\n", std::strerror(err), err);
    // ECHILD from system() itself: the shell ran but its status could not be
    // collected (SIGCHLD ignored), which is no sign of failure.
    if (status == -1 && err == ECHILD) return 0;
    return -1;
}

}  // namespace

extern "C" FW_API int run_cmd(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = fw::c_edge("run_cmd", -1, [&] { return run_formatted(nullptr, nullptr, fmt, ap); });
    va_end(ap);
    return r;
}

extern "C" FW_API int fw_run_cmd(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = fw::c_edge("fw_run_cmd", -1, [&] { return run_formatted(nullptr, nullptr, fmt, ap); });
    va_end(ap);
    return r;
}

namespace fw {

int run_cmd_reading(const OutputSink &sink, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = run_formatted(&sink, nullptr, fmt, ap);
    va_end(ap);
    return r;
}

int run_cmd_feeding(const InputSource &source, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = run_formatted(nullptr, &source, fmt, ap);
    va_end(ap);
    return r;
}

}  // namespace fw
