/*
 * Answers the program's system calls from a simulated device's file tree and writes them to an
 * event record stamped with virtual time. Sleeping only moves the virtual clock forward, and
 * passing the time limit ends the process from inside the sleep. Shell commands first meet the
 * requested faults, then the two commands simulated here (a reboot and a device scan), and what is
 * left runs in a real shell. Mounts go to the simulated mount functions, with errno carried past
 * the recording so the caller sees the call's own error.
 */
#include "sim/sim_os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/shell.h"
#include "os/unique_fd.h"
#include "sim/mounts.h"

namespace fwsim {
namespace {

std::string hex(const unsigned char *p, size_t n) {
    // The high nibble comes first, so the byte 0x3f becomes "3f".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string str(const char *s) { return s ? s : "(null)"; }

// The device's shell (busybox ash) has pipefail; Debian's /bin/sh (dash)
// has not. Command lines run under bash, which has it, so a failing stage
// of a pipeline fails its step here as on the device.
const char *const kDeviceLikeShell = "/bin/bash";

// system(3) through the device-like shell, with its wait status.
int run_shell(const char *command) {
    // Without an executable bash the command falls back to the host's /bin/sh, where a pipeline
    // may not honour pipefail.
    if (::access(kDeviceLikeShell, X_OK) != 0) return std::system(command);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::execl(kDeviceLikeShell, "sh", "-c", command, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, and giving up then would leave the child unreaped and its
    // status lost. The result is a raw wait status, so a command that exits with 1 returns 256.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

// Assembles the word from little-endian bytes, whatever the host's byte order: 01 02 00 00 gives
// 0x0201. A failed open or a short read gives 0, which advance() takes as the pin bit being clear.
uint32_t read_pin_word(const Device &device) {
    fw::UniqueFd fd(::open(device.path("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char b[4] = {0, 0, 0, 0};
    if (!fd || ::pread(fd.get(), b, 4, kPinAddr) != 4) return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

SimOs::SimOs(const Device &device, const Faults &faults)
    : dev_(device), faults_(faults), events_(device.events) {}

void SimOs::end_run(const char *kind, const std::string &reason, int status) {
    events_.add(kind, now_us_, {reason});
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    ::_exit(status);
}

void SimOs::advance(uint64_t us) {
    now_us_ += us;
    // Reaching the limit exactly is still allowed: with a limit of 60, 60000000 microseconds go on
    // and 60000001 stop the run. Widening before the multiplication keeps a large limit from
    // overflowing 32 bits.
    if (now_us_ <= uint64_t(faults_.time_limit) * 1000000) return;
    std::string reason;
    // A reboot that works ends the run inside system(), so the flag can be set here only after one
    // that was made to fail. It is tested first because it explains the wait better than the pin
    // does.
    if (reboot_requested_)
        reason = "\"reboot -f\" failed, the program went on waiting";
    else if (read_pin_word(dev_) & kPinBit)
        reason = "pin never cleared";
    else
        reason = "virtual time limit reached";
    end_run("stopped", reason + " (" + std::to_string(faults_.time_limit) + " virtual seconds)", kExitStopped);
}

int SimOs::do_mount(const char *source, const char *target, const char *type) {
    // The comma expression sets errno and then returns -1, as a failing system call would.
    if (!source || !target || !type) return errno = EFAULT, -1;
    return sim_mount(dev_, source, target, type);
}

int SimOs::do_umount(const char *target) {
    if (!target) return errno = EFAULT, -1;
    return sim_umount(dev_, target);
}

int SimOs::mount(const char *source, const char *target, const char *type, unsigned long flags,
                 const void *data) {
    int rc = do_mount(source, target, type);
    // Saved at once because writing the event may change errno; it is put back before returning.
    int err = rc < 0 ? errno : 0;
    char f[32];
    std::snprintf(f, sizeof f, "0x%lx", flags);
    events_.add("mount", now_us_,
                {str(source), str(target), str(type), f, data ? static_cast<const char *>(data) : "(null)",
                 std::to_string(rc), rc < 0 ? std::strerror(err) : ""});
    errno = err;
    return rc;
}

int SimOs::umount(const char *target) {
    int rc = do_umount(target);
    int err = errno;
    events_.add("umount", now_us_, {str(target), std::to_string(rc)});
    errno = err;
    return rc;
}

int SimOs::umount2(const char *target, int flags) {
    int rc = do_umount(target);
    int err = errno;
    events_.add("umount2", now_us_, {str(target), std::to_string(flags), std::to_string(rc)});
    errno = err;
    return rc;
}

int SimOs::simulate_mdev() {
    // Every call counts, even with the card unpowered, so card_late is measured from the first
    // scan of the run.
    ++mdev_calls_;
    std::ifstream in(dev_.path("/sys/devices/platform/dw_mmc_sdcard.0/support_card"));
    std::string power;
    in >> power;
    bool appeared = false;
    // The node appears only if a card exists, its power file reads "2", enough scans have run and
    // the node is not there yet. With card_late at 3, the first two scans leave it absent.
    if (!faults_.no_card && power == "2" && mdev_calls_ >= faults_.card_late &&
        ::access(dev_.card_node.c_str(), F_OK) != 0) {
        std::ofstream node(dev_.card_node, std::ios::binary);
        appeared = bool(node);
    }
    events_.add("system", now_us_, {"mdev -s", "0"});
    events_.add("mdev", now_us_, {std::to_string(mdev_calls_), power, appeared ? "card node appeared" : ""});
    return 0;
}

int SimOs::system(const char *command) {
    std::string cmd = command ? command : "";
    // The runner's pipefail option is the shell's business; the report
    // shows the command line itself.
    if (cmd.compare(0, sizeof fw::kPipefailPrefix - 1, fw::kPipefailPrefix) == 0)
        cmd.erase(0, sizeof fw::kPipefailPrefix - 1);
    // Set before the fault check, so a reboot that fails on request is remembered and advance()
    // can name it as the reason for the stop.
    if (cmd == "reboot -f") reboot_requested_ = true;
    if (faults_.fails(cmd)) {
        events_.add("system", now_us_, {cmd, std::to_string(1 << 8), "failed on request"});
        // The wait status of a command that exited with 1, in the form run_shell returns.
        return 1 << 8;
    }
    if (cmd == "reboot -f") end_run("reboot", "", kExitRebooted);
    if (cmd == "mdev -s") return simulate_mdev();
    // Empties the program's own buffers first, so its earlier output comes before the command's.
    std::fflush(nullptr);
    // Runs the original text, not cmd, so that a pipefail prefix removed for the record still
    // takes effect.
    int status = run_shell(command);
    events_.add("system", now_us_, {cmd, std::to_string(status)});
    return status;
}

void SimOs::sleep(unsigned seconds) {
    // Recorded before the clock moves, so the stamp is the start of the sleep and the event is
    // kept even if advance() ends the run.
    events_.add("sleep", now_us_, {std::to_string(seconds)});
    advance(uint64_t(seconds) * 1000000);
}

void SimOs::usleep(unsigned long microseconds) {
    events_.add("usleep", now_us_, {std::to_string(microseconds)});
    advance(microseconds);
}

void SimOs::sync() { events_.add("sync", now_us_, {}); }

bool SimOs::local_time(struct tm *out) {
    // The device's clock starts at a fixed moment, so log stamps repeat.
    struct tm base {};
    // The start is 5 March 2024, 14:03:09, as tm_mon counts from 0. Whole virtual seconds are
    // added, so after 90 of them the time is 14:04:39. Using timegm and gmtime_r keeps the host's
    // time zone out of it.
    base.tm_year = 2024 - 1900;
    base.tm_mon = 2;
    base.tm_mday = 5;
    base.tm_hour = 14;
    base.tm_min = 3;
    base.tm_sec = 9;
    time_t t = ::timegm(&base) + time_t(now_us_ / 1000000);
    return ::gmtime_r(&t, out) != nullptr;
}

int SimOs::display_request(int fd, unsigned long request, void *arg) {
    // The argument's size is taken from the request number itself and capped at 256 bytes, which
    // bounds the dump. A request that encodes no size records an empty dump. Nothing is written
    // back through arg.
    size_t size = _IOC_SIZE(request);
    if (size > 256) size = 256;
    char req[32];
    std::snprintf(req, sizeof req, "0x%lx", request);
    events_.add("display", now_us_,
                {req, std::to_string(fd), arg ? hex(static_cast<const unsigned char *>(arg), size) : ""});
    return 0;
}

}  // namespace fwsim
