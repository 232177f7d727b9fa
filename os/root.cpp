// SPDX-License-Identifier: MIT
#include "os/root.h"

#include <climits>
#include <sys/stat.h>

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
