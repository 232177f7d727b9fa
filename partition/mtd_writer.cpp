// SPDX-License-Identifier: MIT
// The MTD writer: erases a raw NAND partition and writes an image from the
// package onto it with nandwrite, as stored (never decompressed).
#include <string>

#include "fwupgrade.h"
#include "partition/backend_util.h"

namespace {

int erase(const part_info *part) { return fw::erase_mtd(part->dev_path); }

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
    // The module hands nandwrite the checked bytes on its standard input;
    // other bytes are erased again.
    const std::string command = std::string("nandwrite -p ") + part->dev_path + " -";
    return fw::write_checked(part, image, file, command.c_str(), erase);
}

}  // namespace

extern "C" FW_API int fw_mkfs_mtd(part_info *part, fw_image_entry *image, const char *path) {
    return fw::guarded("fw_mkfs_mtd", part, [&] { return mkfs_mtd(part, image, path); });
}
