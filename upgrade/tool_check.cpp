// SPDX-License-Identifier: MIT
#include "upgrade/tool_check.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "config/fs_types.h"
#include "partition/backend_util.h"

namespace fw::upgrade {
namespace {

// What each partition type's writer runs to put an image in place (and,
// for ext4 and ubifs, to make an empty filesystem where a package brings
// none).
const std::vector<std::string> &writer_tools(int fs_type) {
    static const std::vector<std::string> raw = {"pv", "dd"};
    static const std::vector<std::string> ext4 = {"pv", "dd", "mkfs.ext4"};
    static const std::vector<std::string> mtd = {"flash_erase", "nandwrite"};
    static const std::vector<std::string> ubifs = {"flash_erase", "ubiformat", "ubiattach", "ubimkvol", "ubidetach"};
    static const std::vector<std::string> none;
    switch (fs_type) {
    case FS_TYPE_RAW: return raw;
    case FS_TYPE_EXT4: return ext4;
    case FS_TYPE_MTD: return mtd;
    case FS_TYPE_UBIFS: return ubifs;
    default: return none;
    }
}

void add(std::vector<std::string> &to, const std::string &tool) {
    if (std::find(to.begin(), to.end(), tool) == to.end()) to.push_back(tool);
}

}  // namespace

std::vector<std::string> tools_needed(const std::vector<PlannedWrite> &plan, const fw::PlatformRow &row) {
    std::vector<std::string> tools;
    bool mtd = row.kernel_fs_type == FS_TYPE_MTD;
    for (const PlannedWrite &w : plan) {
        const int type = static_cast<int>(w.part->fs_type);
        for (const std::string &t : writer_tools(type)) add(tools, t);
        if (type == FS_TYPE_RAW || type == FS_TYPE_EXT4)
            if (const char *word = fw::decompressor_word(w.part->compress_type)) add(tools, word);
        mtd = mtd || type == FS_TYPE_MTD;
    }
    // The snapshot wipe; the procedures' own lines: the files saved and put
    // back, the mounts, the markers, and on NAND the loader table's page
    // and the IPL read back with nanddump.
    for (const char *t : {"dd", "cp", "mkdir", "mount", "umount", "touch", "sync"}) add(tools, t);
    if (mtd)
        for (const char *t : {"nanddump", "flash_erase", "nandwrite"}) add(tools, t);
    return tools;
}

std::vector<std::string> tools_missing(const std::vector<std::string> &tools, const std::string &path) {
    std::vector<std::string> missing;
    for (const std::string &tool : tools) {
        bool found = false;
        for (size_t from = 0; !found && from <= path.size();) {
            size_t to = path.find(':', from);
            if (to == std::string::npos) to = path.size();
            const std::string dir = path.substr(from, to - from);
            struct stat st;
            const std::string file = (dir.empty() ? "." : dir) + "/" + tool;
            found = !path.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    ::access(file.c_str(), X_OK) == 0;
            from = to + 1;
        }
        if (!found) missing.push_back(tool);
    }
    return missing;
}

}  // namespace fw::upgrade
