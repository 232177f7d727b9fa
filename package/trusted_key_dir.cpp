// SPDX-License-Identifier: MIT
#include "package/trusted_key_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace fw {

int trusted_key_names(const std::string &dir, std::vector<std::string> &names, std::string &cause) {
    names.clear();
    // The path itself, not what a link there names: with its trailing
    // slash lstat would follow the link, and a dangling one would look
    // like nothing.
    std::string at = dir;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;
        cause = dir + ": " + std::strerror(errno);
        return -1;
    }
    DIR *d = ::opendir(at.c_str());
    if (d == nullptr) {
        const int err = errno;
        if (S_ISLNK(st.st_mode) && err == ENOENT)
            cause = dir + ": a link to nothing, where the folder of trusted keys belongs";
        else if (err == ENOTDIR)
            cause = dir + ": not a folder (the key files belong inside it)";
        else
            cause = dir + ": " + std::strerror(err);
        return -1;
    }
    errno = 0;
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) {
        names.clear();
        cause = dir + ": " + std::strerror(err);
        return -1;
    }
    std::sort(names.begin(), names.end());
    return 1;
}

}  // namespace fw
