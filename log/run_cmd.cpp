// The command runner: every tool of the module is started through here, so
// each command is echoed, logged and judged the same way.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fwupgrade.h"
#include "os/os.h"

extern "C" FW_API int run_cmd(const char *fmt, ...) {
    char cmd[1024];
    std::memset(cmd, 0, sizeof cmd);
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    // A cut command line could do something else than the whole one: refuse it.
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd) {
        print_log("run_cmd: command line of %d characters is longer than %zu, not run: %.80s...\n", n,
                  sizeof cmd - 1, cmd);
        return -1;
    }

    std::fprintf(stderr, "\n$ %s\n", cmd);
    write_log("$ %s\n", cmd);

    // errno is cleared so that a stale ECHILD from an earlier call cannot
    // turn a failed command into a success.
    errno = 0;
    int status = fw::os().system(cmd);
    if (status == 0) return 0;
    int err = errno;
    std::fprintf(stderr, "Error: %s \n", cmd);
    std::fprintf(stderr, "       %s (error %d)\n", std::strerror(err), err);
    // ECHILD from system() itself: the shell ran but its status could not be
    // collected (SIGCHLD ignored), which is no sign of failure.
    if (status == -1 && err == ECHILD) return 0;
    return -1;
}
