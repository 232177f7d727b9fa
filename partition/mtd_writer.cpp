// SPDX-License-Identifier: MIT
// The MTD writer: erases a raw NAND partition and writes an image from the
// package onto it with nandwrite, as stored (never decompressed).
#include <string>

#include "fwupgrade.h"
#include "os/shell.h"
#include "partition/backend_util.h"

namespace {

int mkfs_mtd(const part_info *part, const fw_image_entry *image, const char *package) {
    if (part->mkfs_skip) {
        if (fw::path_exists(part->dev_path)) return 0;
        fw::log_skip_missing(part->dev_path);
    }
    const bool has_image = fw::has_image(image, package);
    const std::string file = has_image ? fw::package_file(part, package) : "";
    // Refused before the erase: that alone would lose the old content.
    if (has_image && (file.empty() || !fw::image_fits(part, image))) return -1;
    if (fw::erase_mtd(part->dev_path) != 0) return -1;
    if (!has_image) return 0;
    // Unsigned: an offset or a length beyond 2 GiB must not turn negative.
    const std::string quoted = fw::shell_quote(file.c_str());
    return run_cmd("nandwrite -p -O %lu -S %lu %s %s", static_cast<unsigned long>(image->offset),
                   static_cast<unsigned long>(image->size), part->dev_path, quoted.c_str()) == 0
               ? 0
               : -1;
}

}  // namespace

extern "C" FW_API int fw_mkfs_mtd(part_info *part, fw_image_entry *image, const char *path) {
    return fw::guarded("fw_mkfs_mtd", part, [&] { return mkfs_mtd(part, image, path); });
}
