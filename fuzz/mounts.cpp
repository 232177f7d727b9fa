// SPDX-License-Identifier: MIT
// "/proc/mounts" over arbitrary text.
#include <cstdio>
#include <string>

#include "fuzz/harness.h"
#include "fwupgrade.h"

namespace fwfuzz {

std::string mounts(const std::string &root, const uint8_t *data, size_t size) {
    const std::string file = root + "/proc/mounts";
    if (!put_file(file, data, size)) return "cannot write " + file;

    // The first record's own type and directory, so matches are reachable.
    char dev[64] = "", dir[64] = "", type[64] = "";
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The width 63 leaves room for the NUL in each 64-byte buffer. Fields that are missing stay
    // empty strings, which are then queried as they are.
    std::sscanf(text.c_str(), "%63s %63s %63s", dev, dir, type);
    // For "/dev/root /mnt/root ext4" the third query asks for ext4 at /mnt/root. Either answer is
    // accepted for real strings; the two queries with a null must give 0.
    const struct {
        const char *type;
        const char *dir;
    } queries[] = {{"ext4", "/mnt/root"}, {"ubifs", "/mnt/rootfs"}, {type, dir}, {nullptr, "/"}, {"ext4", nullptr}};
    for (const auto &q : queries) {
        const int r = is_mounted(q.type, q.dir);
        if (r != 0 && r != 1) return "is_mounted result " + std::to_string(r);
        if (r == 1 && (!q.type || !q.dir)) return "a null type or directory was found mounted";
    }
    return "";
}

}  // namespace fwfuzz
