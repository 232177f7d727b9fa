// SPDX-License-Identifier: MIT
// The upgrade log: time-stamped lines appended to the RAM log, or to the
// flash log once the MTD procedure has moved it there.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/os.h"
#include "os/paths.h"
#include "os/root.h"
#include "os/unique_fd.h"

extern "C" {
FW_API int log_on_flash = 0;
}

namespace {

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Set while a log call mounts the flash log partition or creates its
// directory. The mount and mkdir log lines of their own; those nested calls
// must not start the preparation again.
bool preparing_flash_log = false;

// Mounts the flash log partition and creates the log directory. A negative
// result is the mount's, and the line goes nowhere.
int prepare_flash_log() {
    preparing_flash_log = true;
    int r = fw_mount_by_path(fw::rooted(fw::path::kFlashLogMount).c_str(), 0);
    if (r >= 0) {
        std::string dir = fw::rooted(fw::path::kFlashLogDir);
        if (::access(dir.c_str(), R_OK) != 0) run_cmd("mkdir -p %s --mode=0755", dir.c_str());
    }
    preparing_flash_log = false;
    return r < 0 ? r : 0;
}

int append_line(bool echo, const char *fmt, va_list ap) {
    char stamp[128];
    char msg[2048];
    std::memset(stamp, 0, sizeof stamp);
    std::memset(msg, 0, sizeof msg);

    struct tm tm;
    if (!fw::os().local_time(&tm)) return 0;
    const char *month = (tm.tm_mon >= 0 && tm.tm_mon < 12) ? kMonths[tm.tm_mon] : "???";
    std::snprintf(stamp, sizeof stamp, "%s %02d %02d:%02d:%02d : ", month, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    if (echo) std::fputs(msg, stderr);

    std::string file;
    if (log_on_flash == 0) {
        file = fw::rooted(fw::path::kRamLog);
    } else {
        if (!preparing_flash_log) {
            int r = prepare_flash_log();
            if (r < 0) return r;
        }
        file = fw::rooted(fw::path::kFlashLog);
    }

    fw::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0755));
    if (!fd) {
        std::perror("write_log: ");
        return -1;
    }
    ssize_t ignored = ::write(fd.get(), stamp, std::strlen(stamp));
    ignored = ::write(fd.get(), msg, std::strlen(msg));
    (void)ignored;
    ::fdatasync(fd.get());
    return fd.reset();
}

}  // namespace

extern "C" FW_API int write_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = fw::c_edge("write_log", -1, [&] { return append_line(false, fmt, ap); });
    va_end(ap);
    return r;
}

extern "C" FW_API int fw_write_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = fw::c_edge("fw_write_log", -1, [&] { return append_line(false, fmt, ap); });
    va_end(ap);
    return r;
}

extern "C" FW_API int print_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = fw::c_edge("print_log", -1, [&] { return append_line(true, fmt, ap); });
    va_end(ap);
    return r;
}

extern "C" FW_API void set_log_on_flash(void) {
    fw::c_edge("set_log_on_flash", [] { log_on_flash = 1; });
}

extern "C" FW_API void clear_log_on_flash(void) {
    fw::c_edge("clear_log_on_flash", [] { log_on_flash = 0; });
}

extern "C" FW_API int fw_log_on_flash(void) {
    return fw::c_edge("fw_log_on_flash", 0, [] { return log_on_flash; });
}
