// SPDX-License-Identifier: MIT
#include "sim/run/sim_os.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/shell.h"
#include "os/unique_fd.h"
#include "sim/run/power_cut.h"
#include "sim/tools/mounts.h"
#include "sim/tools/nand_tools.h"

namespace fwsim {
namespace {

// The truncated boot area's first sector as its last whole write left it.
const char *const kSavedSector = "/sim/truncated-area-sector";

std::string hex(const unsigned char *p, size_t n) {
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

// system(3) through the device-like shell, with its wait status; in_fd,
// when given, is the command's standard input.
int run_shell(const char *command, int in_fd = -1) {
    if (in_fd < 0 && ::access(kDeviceLikeShell, X_OK) != 0) return std::system(command);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (in_fd >= 0) ::dup2(in_fd, STDIN_FILENO);
        if (::access(kDeviceLikeShell, X_OK) != 0)
            ::execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        ::execl(kDeviceLikeShell, "sh", "-c", command, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// run_shell with the command's standard output read into sink.
int read_shell(const char *command, const std::function<void(const uint8_t *, size_t)> &sink) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const bool bash = ::access(kDeviceLikeShell, X_OK) == 0;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::execl(bash ? kDeviceLikeShell : "/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    uint8_t piece[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sink(piece, size_t(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

uint32_t read_pin_word(const Device &device) {
    fw::UniqueFd fd(::open(device.path("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char b[4] = {0, 0, 0, 0};
    if (!fd || ::pread(fd.get(), b, 4, kPinAddr) != 4) return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

SimOs::SimOs(const Device &device, const Faults &faults) : dev_(device), faults_(faults), events_(device.events) {
    // The truncated boot area's first sector and size as the run finds
    // them, for a cut of its first write.
    if (power_cut().active && device.row().traits.truncated_boot_area != nullptr) {
        const std::string area = device.path(device.row().traits.truncated_boot_area);
        struct stat st;
        if (::stat(area.c_str(), &st) == 0) truncated_area_size_ = st.st_size;
        std::ifstream in(area, std::ios::binary);
        std::string sector(512, '\0');
        if (in.read(&sector[0], 512))
            std::ofstream(device.path(kSavedSector), std::ios::binary | std::ios::trunc).write(sector.data(), 512);
    }
}

void SimOs::end_run(const char *kind, const std::string &reason, int status) {
    events_.add(kind, now_us_, {reason});
    std::fflush(nullptr);
    ::_exit(status);
}

void SimOs::advance(uint64_t us) {
    now_us_ += us;
    if (now_us_ <= uint64_t(faults_.time_limit) * 1000000) return;
    std::string reason;
    if (reboot_requested_)
        reason = "\"reboot -f\" failed, the program went on waiting";
    else if (read_pin_word(dev_) & kPinBit)
        reason = "pin never cleared";
    else
        reason = "virtual time limit reached";
    end_run("stopped", reason + " (" + std::to_string(faults_.time_limit) + " virtual seconds)", kExitStopped);
}

int SimOs::do_mount(const char *source, const char *target, const char *type) {
    if (!source || !target || !type) return errno = EFAULT, -1;
    return sim_mount(dev_, source, target, type);
}

int SimOs::do_umount(const char *target) {
    if (!target) return errno = EFAULT, -1;
    return sim_umount(dev_, target);
}

int SimOs::mount(const char *source, const char *target, const char *type, unsigned long flags, const void *data) {
    int rc = do_mount(source, target, type);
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
    ++mdev_calls_;
    std::ifstream in(dev_.path("/sys/devices/platform/dw_mmc_sdcard.0/support_card"));
    std::string power;
    in >> power;
    bool appeared = false;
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
    if (cmd == "reboot -f") reboot_requested_ = true;
    // A fail= pattern is matched against the line as the device spells it,
    // the device root taken off: the root's own name (a temporary
    // directory's random letters) must not decide which lines fail.
    std::string spelled = cmd;
    for (size_t at = spelled.find(dev_.root); !dev_.root.empty() && at != std::string::npos;
         at = spelled.find(dev_.root, at))
        spelled.erase(at, dev_.root.size());
    if (faults_.fails(spelled)) {
        events_.add("system", now_us_, {cmd, std::to_string(1 << 8), "failed on request"});
        return 1 << 8;
    }
    if (cmd == "reboot -f") end_run("reboot", "", kExitRebooted);
    if (cmd == "mdev -s") return simulate_mdev();
    const std::vector<std::string> targets = storage_targets(dev_, cmd);
    if (!targets.empty()) return storage_command(command, targets);
    if (const std::vector<std::string> fs = filesystem_targets(dev_, cmd); !fs.empty())
        return storage_command(command, fs);
    std::fflush(nullptr);
    int status = run_shell(command, stdin_fd_);
    events_.add("system", now_us_, {cmd, std::to_string(status)});
    return status;
}

int SimOs::write_command(const char *command, const std::function<size_t(const uint8_t **)> &source) {
    // What the module feeds is taken whole first, then the line runs as
    // system() runs it, with those bytes on its standard input: the same
    // faults, storage steps and power cuts.
    fw::UniqueFd in(::memfd_create("fwsim-stdin", MFD_CLOEXEC));
    if (!in) return -1;
    const uint8_t *piece = nullptr;
    for (size_t n; (n = source(&piece)) > 0;)
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(in.get(), piece + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return -1;
            done += size_t(w);
        }
    if (::lseek(in.get(), 0, SEEK_SET) != 0) return -1;
    stdin_fd_ = in.get();
    const int status = system(command);
    stdin_fd_ = -1;
    return status;
}

int SimOs::read_command(const char *command, const std::function<void(const uint8_t *, size_t)> &sink) {
    std::string cmd = command ? command : "";
    if (cmd.compare(0, sizeof fw::kPipefailPrefix - 1, fw::kPipefailPrefix) == 0)
        cmd.erase(0, sizeof fw::kPipefailPrefix - 1);
    std::string spelled = cmd;
    for (size_t at = spelled.find(dev_.root); !dev_.root.empty() && at != std::string::npos;
         at = spelled.find(dev_.root, at))
        spelled.erase(at, dev_.root.size());
    if (faults_.fails(spelled)) {
        events_.add("system", now_us_, {cmd, std::to_string(1 << 8), "failed on request"});
        return 1 << 8;
    }
    std::fflush(nullptr);
    const int status = read_shell(command, sink);
    events_.add("system", now_us_, {cmd, std::to_string(status)});
    return status;
}

void SimOs::cut_power(int step, const std::string &how, uint64_t bytes, const std::string &what) {
    events_.add("power_cut", now_us_, {std::to_string(step), how, std::to_string(bytes), what});
    std::fflush(nullptr);
    ::_exit(kExitPowerCut);
}

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes the tools of one command added up (sim/run/power_cut.h).
uint64_t bytes_written(const std::string &file) {
    std::istringstream in(slurp(file));
    uint64_t sum = 0, n = 0;
    while (in >> n) sum += n;
    return sum;
}

// A torn step of a tool that cannot be torn from inside: its changes kept
// for bytes bytes from the first changed one, the rest as it was. Returns
// the bytes it changed in all (from the first changed to the last).
uint64_t keep_changes(const std::string &path, const std::string &before, bool torn, uint64_t bytes, uint64_t unit,
                      bool noise, const std::string &list) {
    std::string after = slurp(path);
    size_t first = 0;
    const size_t common = std::min(before.size(), after.size());
    while (first < common && before[first] == after[first]) ++first;
    if (first == common && before.size() == after.size()) return 0;
    size_t last = std::max(before.size(), after.size());
    while (last > first && last <= common && before[last - 1] == after[last - 1]) --last;
    if (torn && bytes < last - first) {
        // Whole units reach the storage; the unit in progress is as the
        // tear model says.
        const size_t keep = static_cast<size_t>((first + bytes) / unit * unit);
        std::string merged = after.substr(0, std::min(after.size(), keep));
        if (before.size() > merged.size()) merged += before.substr(merged.size());
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(merged.data(), std::streamsize(merged.size()));
        fw::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (noise && fd) make_unreadable(fd.get(), path, keep, unit, list);
    }
    return last - first;
}

}  // namespace

// The unit a torn write of this device tears and whether the unit in
// progress reads back as noise (sim/run/power_cut.h).
SimOs::TearUnit SimOs::tear_unit(const PowerCut &cut) const {
    if (dev_.row().traits.pages_programmed_once)
        return cut.nand_tear == NandTear::unreadable ? TearUnit{kNandPageSize, true} : TearUnit{1, false};
    return {512, cut.emmc_tear == EmmcTear::unreadable};
}

// One storage-changing command: numbered, and the power cut before or
// during it when the cut names it.
int SimOs::storage_command(const std::string &command, const std::vector<std::string> &targets) {
    std::string cmd = command;
    if (cmd.compare(0, sizeof fw::kPipefailPrefix - 1, fw::kPipefailPrefix) == 0)
        cmd.erase(0, sizeof fw::kPipefailPrefix - 1);
    swap_package_once();
    const int step = ++storage_steps_;
    const PowerCut &cut = power_cut();
    const bool here = cut.active && cut.step == step;
    if (here && !cut.torn) cut_power(step, "before", 0, cmd);
    const std::string written = dev_.path("/sim/written"), mark = dev_.path("/sim/power-cut-mark");
    ::unlink(written.c_str());
    ::unlink(mark.c_str());
    ::setenv(kWrittenVariable, written.c_str(), 1);
    if (here) ::setenv(kCutBytesVariable, std::to_string(cut.bytes).c_str(), 1);
    if (here) ::setenv(kCutMarkVariable, mark.c_str(), 1);
    const TearUnit tear = tear_unit(cut);
    if (here) {
        ::setenv(kTearUnitVariable, std::to_string(tear.unit).c_str(), 1);
        ::setenv(kTearNoiseVariable, tear.noise ? "1" : "0", 1);
    }
    // Where the tools list the units a cut leaves unreadable, and take
    // those they rewrite off it (a run on a tree an earlier cut left).
    ::setenv(kUnreadableVariable, dev_.path(kUnreadableList).c_str(), 1);
    // A real tool's changes are found by comparing the partition's bytes.
    const bool outside = torn_from_outside(cmd);
    std::vector<std::string> before;
    if (outside)
        for (const std::string &t : targets) before.push_back(slurp(t));
    std::fflush(nullptr);
    const int status = run_shell(command.c_str(), stdin_fd_);
    for (const char *v : {kCutBytesVariable, kCutMarkVariable, kWrittenVariable, kTearUnitVariable, kTearNoiseVariable,
                          kUnreadableVariable})
        ::unsetenv(v);
    uint64_t bytes = bytes_written(written);
    for (size_t i = 0; i < before.size(); ++i)
        bytes +=
            keep_changes(targets[i], before[i], here, cut.bytes, tear.unit, tear.noise, dev_.path(kUnreadableList));
    std::vector<std::string> fields = {cmd, std::to_string(status)};
    events_.add("system", now_us_, fields);
    events_.add("storage_step", now_us_, {std::to_string(step), cmd, targets[0], std::to_string(bytes)});
    if (here) {
        const bool cut_inside = ::access(mark.c_str(), F_OK) == 0 || (outside && cut.bytes < bytes);
        cut_power(step, cut_inside ? "during" : "after", cut_inside ? cut.bytes : bytes, cmd);
    }
    return status;
}

void SimOs::swap_package_once() {
    if (faults_.swap_package.empty() || package_swapped_) return;
    package_swapped_ = true;
    // Every file on the card but the signatures: the card holds the package.
    const std::string replacement = slurp(faults_.swap_package);
    std::vector<std::string> swapped;
    if (DIR *d = ::opendir(dev_.card_dir.c_str())) {
        while (struct dirent *e = ::readdir(d)) {
            const std::string name = e->d_name, file = dev_.card_dir + "/" + name;
            struct stat st;
            const std::string sig = ".minisig";
            if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (name.size() >= sig.size() && name.compare(name.size() - sig.size(), sig.size(), sig) == 0) continue;
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                .write(replacement.data(), std::streamsize(replacement.size()));
            swapped.push_back(file);
        }
        ::closedir(d);
    }
    for (const std::string &file : swapped) events_.add("package_swapped", now_us_, {file, faults_.swap_package});
}

bool SimOs::is_truncated_area(int fd) const {
    const char *area = dev_.row().traits.truncated_boot_area;
    struct stat written, known;
    return area != nullptr && ::fstat(fd, &written) == 0 && ::stat(dev_.path(area).c_str(), &known) == 0 &&
           written.st_dev == known.st_dev && written.st_ino == known.st_ino;
}

ssize_t SimOs::write_storage(int fd, const void *data, size_t count, off_t offset) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = ::readlink(link, target, sizeof target - 1);
    const std::string path = len > 0 ? std::string(target, static_cast<size_t>(len)) : "?";
    const std::string what = "the module's pwrite of " + std::to_string(count) + " bytes at " +
                             std::to_string(static_cast<long long>(offset)) + " of " + path;
    swap_package_once();
    const int step = ++storage_steps_;
    const PowerCut &cut = power_cut();
    if (cut.active && cut.step == step) {
        // A block device keeps its size and bytes when it is opened with
        // O_TRUNC (as the boot block's writer opens it); the simulated one,
        // a regular file, lost them: they are put back for the cut.
        struct stat st;
        const std::string saved = dev_.path(kSavedSector);
        if (::fstat(fd, &st) == 0 && st.st_size == 0 && ::access(saved.c_str(), F_OK) == 0) {
            const std::string sector = slurp(saved);
            if (::ftruncate(fd, truncated_area_size_) != 0 || ::pwrite(fd, sector.data(), sector.size(), 0) < 0)
                events_.add("power_cut_note", now_us_, {"cannot restore " + path});
        }
        if (!cut.torn) cut_power(step, "before", 0, what);
        // Whole units reach the storage; the unit in progress is as the
        // tear model says.
        const TearUnit tear = tear_unit(cut);
        const bool inside = cut.bytes < count;
        const uint64_t reach = (uint64_t(offset) + cut.bytes) / tear.unit * tear.unit;
        const size_t part = !inside ? count : reach > uint64_t(offset) ? static_cast<size_t>(reach - offset) : 0;
        if (part > 0 && ::pwrite(fd, data, part, offset) < 0)
            events_.add("power_cut_note", now_us_, {"cannot write " + path});
        if (inside && tear.noise)
            make_unreadable(fd, path, uint64_t(offset) + part, tear.unit, dev_.path(kUnreadableList));
        ::fdatasync(fd);
        cut_power(step, inside ? "during" : "after", inside ? cut.bytes : part, what);
    }
    const ssize_t n = ::pwrite(fd, data, count, offset);
    events_.add("storage_step", now_us_, {std::to_string(step), what, path, std::to_string(n < 0 ? 0 : n)});
    // What the boot block holds now, for a later cut of the next write.
    if (cut.active && n == static_cast<ssize_t>(count) && offset == 0 && count == 512 && is_truncated_area(fd)) {
        std::ofstream(dev_.path(kSavedSector), std::ios::binary | std::ios::trunc)
            .write(static_cast<const char *>(data), std::streamsize(count));
    }
    return n;
}

void SimOs::sleep(unsigned seconds) {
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
    size_t size = _IOC_SIZE(request);
    if (size > 256) size = 256;
    char req[32];
    std::snprintf(req, sizeof req, "0x%lx", request);
    events_.add("display", now_us_,
                {req, std::to_string(fd), arg ? hex(static_cast<const unsigned char *>(arg), size) : ""});
    return 0;
}

}  // namespace fwsim
