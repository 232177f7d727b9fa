// SPDX-License-Identifier: MIT
// The production Os: each call goes straight to libc.
#include "os/os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fw {

// Passes the module's system calls to libc and holds the pointer that os() dereferences and
// set_os() swaps. read_command belongs to the base class, so an implementation that does not
// override it, LinuxOs included, runs this popen loop, with sink called between reads.
int Os::read_command(const char *command, const std::function<void(const uint8_t *, size_t)> &sink) {
    FILE *out = ::popen(command, "r");
    if (out == nullptr) return -1;
    // Output of 150000 bytes reaches sink as pieces of 65536, 65536 and 18928 bytes.
    uint8_t piece[64 * 1024];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, out)) > 0) sink(piece, n);
    // The command is read to its end, so pclose only collects its status.
    return ::pclose(out);
}

namespace {

// A command that stops reading its standard input must not end the module
// with SIGPIPE: while the pipe is written the signal is held back on this
// thread and any that came is taken before the mask comes back.
class HeldSigpipe {
public:
    HeldSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_) == 0;
    }
    ~HeldSigpipe() {
        if (!held_) return;
        const struct timespec now = {0, 0};
        while (::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {}
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    HeldSigpipe(const HeldSigpipe &) = delete;
    HeldSigpipe &operator=(const HeldSigpipe &) = delete;

private:
    sigset_t pipe_, saved_;
    bool held_ = false;
};

}  // namespace

int Os::write_command(const char *command, const std::function<size_t(const uint8_t **piece)> &source) {
    FILE *in = ::popen(command, "w");
    if (in == nullptr) return -1;
    bool taken = true;
    int status;
    {
        // Held only here, after the fork: the command's own processes keep
        // the signal as they would have it.
        HeldSigpipe held;
        for (;;) {
            const uint8_t *piece = nullptr;
            const size_t n = source(&piece);
            if (n == 0) break;
            if (std::fwrite(piece, 1, n, in) != n) {
                taken = false;
                break;
            }
        }
        if (taken && std::fflush(in) != 0) taken = false;
        // Still held: closing flushes what a failed write left behind.
        status = ::pclose(in);
    }
    if (status != 0 || taken) return status;
    errno = EPIPE;
    return -1;
}

namespace {

class LinuxOs final : public Os {
public:
    int mount(const char *source, const char *target, const char *type, unsigned long flags,
              const void *data) override {
        return ::mount(source, target, type, flags, data);
    }
    int umount(const char *target) override { return ::umount(target); }
    int umount2(const char *target, int flags) override { return ::umount2(target, flags); }
    int system(const char *command) override { return std::system(command); }
    void sleep(unsigned seconds) override { ::sleep(seconds); }
    void usleep(unsigned long microseconds) override { ::usleep(static_cast<useconds_t>(microseconds)); }
    void sync() override { ::sync(); }
    // localtime_r fills the caller's struct, so no static buffer is shared between calls.
    bool local_time(struct tm *out) override {
        time_t now = ::time(nullptr);
        return ::localtime_r(&now, out) != nullptr;
    }
    int display_request(int fd, unsigned long request, void *arg) override { return ::ioctl(fd, request, arg); }
};

LinuxOs linux_os;
Os *current = &linux_os;

}  // namespace

Os &os() { return *current; }

// Only the pointer is kept: impl must stay alive until another implementation replaces it.
void set_os(Os *impl) { current = impl ? impl : &linux_os; }

}  // namespace fw
