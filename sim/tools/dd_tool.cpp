// SPDX-License-Identifier: MIT
#include "sim/tools/dd_tool.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "os/unique_fd.h"
#include "sim/run/power_cut.h"

namespace fwsim {
namespace {

// Gives both sides of a lookup the same spelling: dd_tool resolves of= through here, and the map
// keys are resolved the same way, so a symbolic link to a partition file still matches. A path
// that does not resolve comes back unchanged.
std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return path;
    return buf;
}

// Partition files of the device, by their resolved path, with their sizes.
std::map<std::string, uint64_t> partitions_of(const std::string &root) {
    // Each line is a decimal size, a tab and a path. Lines without a tab are skipped, a repeated
    // path keeps its last size, and a missing list gives an empty map, which makes dd_tool hand
    // everything to the real dd.
    std::map<std::string, uint64_t> out;
    std::ifstream in(root + "/sim/partitions");
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        out[real_path(line.substr(tab + 1))] = std::strtoull(line.substr(0, tab).c_str(), nullptr, 10);
    }
    return out;
}

std::vector<std::string> split_commas(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) out.push_back(part);
    return out;
}

// The argv entries point into args, which must stay alive until execv. It replaces the process on
// success, so the lines after it run only when it failed.
[[noreturn]] void exec_dd(const std::string &real, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("dd"));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(real.c_str(), argv.data());
    std::fprintf(stderr, "dd: cannot run %s: %s\n", real.c_str(), std::strerror(errno));
    ::_exit(127);
}

// A run's power cut (sim/run/power_cut.h) may end the write part-way.
bool write_all(int fd, const char *data, size_t len, uint64_t at, const std::string &path) {
    while (len > 0) {
        // The allowance is asked again on each pass, since a short write leaves a remainder at a
        // new offset. Zero means no pwrite is tried, and the call ends false after
        // cut_after_write.
        const size_t allowed = static_cast<size_t>(cut_allowance(len, at));
        ssize_t n = allowed ? ::pwrite(fd, data, allowed, static_cast<off_t>(at)) : 0;
        if (n < 0 && errno == EINTR) continue;
        // Runs before data, len and at move on, so it sees the length still wanted beside the n
        // bytes that landed.
        if (n > 0 || allowed == 0) cut_after_write(n > 0 ? static_cast<uint64_t>(n) : 0, len, fd, at, path);
        if (n <= 0) return false;
        units_rewritten(path, at, static_cast<uint64_t>(n));
        data += n;
        len -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// Takes digits with an optional unit, or a product of such numbers: "4k" gives 4096, and "2x3x512"
// splits at the first x into 2 and "3x512", giving 3072. Sets out only when it returns true.
bool parse_dd_number(const std::string &text, uint64_t &out) {
    auto x = text.find('x');
    if (x != std::string::npos) {
        uint64_t a = 0, b = 0;
        if (!parse_dd_number(text.substr(0, x), a) || !parse_dd_number(text.substr(x + 1), b)) return false;
        // Dividing first detects a product beyond 64 bits without computing it; a zero factor is
        // let through to avoid dividing by zero.
        if (a != 0 && b > UINT64_MAX / a) return false;
        out = a * b;
        return true;
    }
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // At least one digit is required, so an empty text, a sign or a leading space is refused here,
    // before strtoull could accept it.
    if (i == 0) return false;
    // strtoull reports overflow through errno but does not clear it on success, so an older error
    // would otherwise refuse a good number.
    errno = 0;
    uint64_t v = std::strtoull(text.substr(0, i).c_str(), nullptr, 10);
    if (errno != 0) return false;
    std::string unit = text.substr(i);
    static const std::map<std::string, uint64_t> units = {
        {"", 1},         {"c", 1},          {"w", 2},          {"b", 512},
        {"kB", 1000},    {"K", 1024},       {"k", 1024},       {"KiB", 1024},
        {"MB", 1000000}, {"M", 1 << 20},    {"MiB", 1 << 20},  {"GB", 1000000000},
        {"G", 1u << 30}, {"GiB", 1u << 30}, {"T", 1ull << 40}, {"TiB", 1ull << 40},
    };
    auto u = units.find(unit);
    if (u == units.end()) return false;
    if (v != 0 && u->second > UINT64_MAX / v) return false;
    out = v * u->second;
    return true;
}

std::string find_real_tool(const std::string &name, const std::string &tool_dir) {
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    // tool_dir is compared by resolved path, so PATH may name it through a link and it is still
    // passed over. Otherwise a tool of the same name there could be found and start itself again.
    std::string own = real_path(tool_dir);
    std::stringstream ss(dirs);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty() || real_path(dir) == own) continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    for (const char *d : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
        if (::access((d + name).c_str(), X_OK) == 0) return d + name;
    return "";
}

int dd_tool(const std::string &root, const std::vector<std::string> &args) {
    std::string real = find_real_tool("dd", root + "/sim/bin");
    if (real.empty()) {
        std::fprintf(stderr, "dd: no dd found on PATH\n");
        return 127;
    }
    std::string of;
    for (const std::string &a : args)
        if (a.compare(0, 3, "of=") == 0) of = a.substr(3);
    // Only an of= naming a listed partition is handled here, the last one if several are given. In
    // every other case exec_dd takes over the process with the arguments untouched, so part is
    // valid below.
    auto parts = partitions_of(root);
    auto part = of.empty() ? parts.end() : parts.find(real_path(of));
    if (part == parts.end()) exec_dd(real, args);
    const uint64_t size = part->second;

    // The output side is ours; everything else goes to the real dd, which
    // writes into a pipe.
    uint64_t bs = 0, obs = 512, seek = 0;
    bool seek_bytes = false, flush = false;
    std::vector<std::string> pass;
    for (const std::string &a : args) {
        auto eq = a.find('=');
        std::string key = a.substr(0, eq), val = eq == std::string::npos ? "" : a.substr(eq + 1);
        bool ok = true;
        if (key == "of") continue;
        if (key == "seek" || key == "oseek") {
            if (parse_dd_number(val, seek)) continue;
            ok = false;
        } else if (key == "oflag") {
            for (const std::string &f : split_commas(val))
                if (f == "seek_bytes") seek_bytes = true;
            continue;
        } else if (key == "conv") {
            std::string kept;
            for (const std::string &f : split_commas(val)) {
                if (f == "fsync" || f == "fdatasync") flush = true;
                // These concern the output file, which the real dd no longer opens: its output is
                // a pipe, which cannot be synced. The open below neither creates nor truncates,
                // and flush does the syncing. Other conversions change the data and are passed on.
                if (f == "notrunc" || f == "fsync" || f == "fdatasync" || f == "nocreat" || f == "excl") continue;
                kept += (kept.empty() ? "" : ",") + f;
            }
            if (!kept.empty()) pass.push_back("conv=" + kept);
            continue;
        } else if (key == "bs") {
            ok = parse_dd_number(val, bs);
        } else if (key == "obs") {
            ok = parse_dd_number(val, obs);
        }
        if (!ok) {
            std::fprintf(stderr, "dd: invalid number: '%s'\n", val.c_str());
            return 1;
        }
        pass.push_back(a);
    }
    // Computed after all operands, since bs= may follow seek=. With bs=4096 seek=2 it is 8192,
    // with neither bs nor obs seek=2 is 1024, and with seek_bytes it is byte 2.
    uint64_t pos = seek_bytes ? seek : seek * (bs ? bs : obs);

    fw::UniqueFd out(::open(of.c_str(), O_WRONLY | O_CLOEXEC));
    if (!out) {
        std::fprintf(stderr, "dd: failed to open '%s': %s\n", of.c_str(), std::strerror(errno));
        return 1;
    }
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the real dd; the dup2 copy on its standard output
    // does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "dd: pipe: %s\n", std::strerror(errno));
        return 1;
    }
    fw::UniqueFd rd(fds[0]), wr(fds[1]);
    pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "dd: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        ::dup2(wr.get(), STDOUT_FILENO);
        exec_dd(real, pass);
    }
    // While this process held a write end, the read loop would never see end of file.
    wr.reset();

    const uint64_t start = pos;
    std::string buf(1 << 20, '\0');
    int failure = 0;  // errno of the failed write, ENOSPC past the end
    for (;;) {
        ssize_t n = ::read(rd.get(), &buf[0], buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // With size 1000, pos 900 and 200 bytes read, room is 100: those are written, then the
        // rest fails with ENOSPC. Data ending exactly at 1000 succeeds, and a start beyond the end
        // fails on the first data with 0 bytes copied.
        uint64_t room = pos < size ? size - pos : 0;
        size_t take = static_cast<uint64_t>(n) < room ? static_cast<size_t>(n) : static_cast<size_t>(room);
        if (take > 0 && !write_all(out.get(), buf.data(), take, pos, of)) {
            // A write that stopped without an error code still has to count as a failure, hence
            // EIO.
            failure = errno ? errno : EIO;
            break;
        }
        pos += take;
        if (take < static_cast<size_t>(n)) {
            failure = ENOSPC;
            break;
        }
    }
    int status = 0;
    if (failure) {
        // The device refuses the rest: stop the real dd before it can
        // report a broken pipe of its own.
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        std::fprintf(stderr, "dd: error writing '%s': %s\n", of.c_str(), std::strerror(failure));
        std::fprintf(stderr, "%llu bytes copied\n", static_cast<unsigned long long>(pos - start));
        return 1;
    }
    ::waitpid(child, &status, 0);
    if (flush && ::fdatasync(out.get()) != 0) {
        std::fprintf(stderr, "dd: fdatasync failed for '%s': %s\n", of.c_str(), std::strerror(errno));
        return 1;
    }
    // The real dd's own failure, such as an unreadable input, becomes this tool's exit status; its
    // end by a signal counts as 1.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
}

}  // namespace fwsim
