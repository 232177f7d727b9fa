// SPDX-License-Identifier: MIT
#include "os/root.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "os/c_edge.h"

namespace fw {
namespace {
// Holds the prefix that rooted() puts in front of fixed paths. set_root() assigns it only after
// the length and directory checks pass, so a refused directory leaves the former root in force.
std::string root_dir;
}

std::string rooted(const char *fixed_path) { return root_dir + fixed_path; }

const std::string &device_root() { return root_dir; }

namespace {

// Pushes the parts of path onto todo so that the first part is taken first.
void push_parts(const std::string &path, std::vector<std::string> &todo) {
    size_t end = path.size();
    while (end > 0) {
        const size_t slash = path.rfind('/', end - 1);
        const size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin) todo.push_back(path.substr(begin, end - begin));
        if (slash == std::string::npos) break;
        end = slash;
    }
}

}  // namespace

bool rooted_through_links(const char *fixed_path, std::string &out) {
    return through_links_in(root_dir, fixed_path, out);
}

bool through_links_in(const std::string &root, const char *fixed_path, std::string &out) {
    if (root.empty()) return out = fixed_path, true;
    // The kernel's own bound on the links one lookup follows.
    constexpr int kMaxLinks = 40;
    std::vector<std::string> todo;
    push_parts(fixed_path, todo);
    std::string done;  // the walked part, from the root: "" or "/a/b"
    int links = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            done.erase(done.empty() ? 0 : done.rfind('/'));
            continue;
        }
        const std::string next = done + "/" + part;
        struct stat st;
        char target[PATH_MAX];
        ssize_t n = -1;
        if (::lstat((root + next).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            n = ::readlink((root + next).c_str(), target, sizeof target);
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) {
            done = next;
            continue;
        }
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        if (target[0] == '/') done.clear();
        push_parts(std::string(target, static_cast<size_t>(n)), todo);
    }
    out = root + (done.empty() ? "/" : done);
    return true;
}

namespace {

int set_root(const char *dir) {
    if (dir == nullptr || *dir == '\0') {
        fw::root_dir.clear();
        return 0;
    }
    std::string d(dir);
    // Leave room for the longest fixed path behind the root.
    if (d.size() >= PATH_MAX - 256) return -1;
    struct stat st;
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // "/" becomes no prefix at all; otherwise "/etc/parttab" would turn into "//etc/parttab".
    if (d == "/") d.clear();
    fw::root_dir = d;
    return 0;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_set_root(const char *dir) {
    return fw::c_edge("fw_set_root", -1, [&] { return fw::set_root(dir); });
}
