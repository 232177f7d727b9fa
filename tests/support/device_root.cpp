// SPDX-License-Identifier: MIT
#include "support/device_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/byte_order.h"
#include "os/os.h"
#include "os/unique_fd.h"

namespace fwtest {

std::string make_temp_dir(const char *tag) {
    // An empty TMPDIR counts as unset, so both cases fall back to /tmp.
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fwtest-" + tag + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer ending in NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
    return buf.data();
}

// A file that cannot be opened reads as an empty string, the same as an empty file;
// DeviceRoot::exists tells the two apart.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// FTW_DEPTH visits a directory after its entries, so remove() finds it empty. FTW_PHYS does not
// follow symbolic links: the link goes, its target stays.
void remove_tree(const std::string &path) {
    ::nftw(
        path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

DeviceRoot::DeviceRoot() : dir_(make_temp_dir("root")) {
    for (const char *d : {"/etc", "/dev", "/proc", "/mnt", "/tmp", "/sys"}) mkdirs(d);
    write("/proc/mounts", "");
    if (fw_set_root(dir_.c_str()) != 0) throw std::runtime_error("fw_set_root failed for " + dir_);
    fw::set_os(&os);
    clear_log_on_flash();
}

// The hooks go back to null, not to earlier values, so two of these objects must not overlap in
// one process.
DeviceRoot::~DeviceRoot() {
    fw::set_os(nullptr);
    fw_set_root(nullptr);
    clear_log_on_flash();
    // FWTEST_KEEP keeps the tree whatever its value, even empty.
    if (std::getenv("FWTEST_KEEP") == nullptr) remove_tree(dir_);
}

// Creates one level per component: "/a/b" makes dir_/a, then dir_/a/b. The result of mkdir is
// ignored, so levels that exist do no harm.
void DeviceRoot::mkdirs(const std::string &device_path) const {
    std::string p = dir_;
    std::stringstream ss(device_path);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        p += "/" + part;
        ::mkdir(p.c_str(), 0755);
    }
}

void DeviceRoot::write(const std::string &device_path, const std::string &content) const {
    auto slash = device_path.rfind('/');
    // "/proc/mounts" needs "/proc" first; for a name directly under the root the slash is at 0 and
    // dir_ already exists.
    if (slash != std::string::npos && slash > 0) mkdirs(device_path.substr(0, slash));
    write_file(path(device_path), content);
}

std::string DeviceRoot::read(const std::string &device_path) const { return read_file(path(device_path)); }

bool DeviceRoot::exists(const std::string &device_path) const { return ::access(path(device_path).c_str(), F_OK) == 0; }

}  // namespace fwtest

namespace fwtest {

std::string DeviceDialect::dir() { return std::string(FW_SOURCE_DIR) + "/dialect"; }

// The dialect directory goes in front, so its programs win over the host's of the same name until
// the destructor restores PATH.
DeviceDialect::DeviceDialect() {
    const char *p = std::getenv("PATH");
    saved_path_ = p ? p : "/usr/bin:/bin";
    ::setenv("PATH", (dir() + ":" + saved_path_).c_str(), 1);
}

DeviceDialect::~DeviceDialect() { ::setenv("PATH", saved_path_.c_str(), 1); }

bool have_program(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

namespace {

// The errno of execv for "program --help", which every program of the
// project answers without doing anything; 0 when it started. The child
// reports a failed exec through a pipe that a successful one closes.
int exec_error(const std::string &program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    fw::UniqueFd reader(fds[0]), writer(fds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        // Keeps the help text out of the test's output.
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
        char help[] = "--help";
        char *argv[] = {const_cast<char *>(program.c_str()), help, nullptr};
        ::execv(program.c_str(), argv);
        // Saved at once, since the write may change errno.
        const int err = errno;
        (void)!::write(writer.get(), &err, sizeof err);
        ::_exit(127);
    }
    // While the parent holds a write end, the read below would never reach end of file after a
    // successful exec.
    writer = fw::UniqueFd();
    int err = 0;
    ssize_t n;
    while ((n = ::read(reader.get(), &err, sizeof err)) < 0 && errno == EINTR) {}
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A started program leaves the pipe empty, so the read returned 0 bytes.
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

// Returns an empty string when the program starts. The answer is cached per program, so later
// calls do not fork again.
std::string cannot_start(const std::string &program) {
    static std::map<std::string, std::string> known;
    auto it = known.find(program);
    if (it != known.end()) return it->second;
    std::string why;
    if (const int err = exec_error(program); err == ENOEXEC)
        why = program + " cannot be started here (" + std::strerror(err) +
              "): register the emulator for its architecture with binfmt_misc";
    else if (err != 0)
        why = program + " cannot be started: " + std::strerror(err);
    return known[program] = why;
}

}  // namespace fwtest

namespace fwtest {

// The same size and seed give the same bytes.
std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char &c : out) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so bits 16 to 23 are used: seed 1
        // becomes 1103527590 and gives 0xC6.
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// The caller ensures that four bytes exist from the offset on.
uint32_t le32_at(const std::string &bytes, size_t at) {
    return fw::load_le32(reinterpret_cast<const uint8_t *>(bytes.data()) + at);
}

}  // namespace fwtest
