// SPDX-License-Identifier: MIT
// The raw writer: copies an image out of the package onto a block device
// partition (kernel, boot loader, snapshot and cache areas), or wipes it.
#include <cstring>
#include <string>

#include "fwupgrade.h"
#include "partition/backend_util.h"

namespace {

bool named(const part_info *part, const char *name) { return std::strcmp(part->name, name) == 0; }

// Zeros over the first 1 MiB: enough to make the area read as blank.
int wipe(const part_info *part) {
    return run_cmd("dd if=/dev/zero of=%s bs=512k count=2", part->dev_path) == 0 ? 0 : -1;
}

int mkfs_raw(const part_info *part, const fw_image_entry *image, const char *package) {
    if (part->mkfs_skip) {
        if (fw::path_exists(part->dev_path)) {
            // Snapshot and cache never survive an upgrade, even when kept.
            if (named(part, "snapshot") || named(part, "pcache")) return wipe(part);
            return 0;
        }
        fw::log_skip_missing(part->dev_path);
    }
    if (!fw::has_image(image, package)) return wipe(part);
    const std::string file = fw::package_file(part, package);
    if (file.empty()) return -1;
    // The boot loader's image goes behind the device's first 512-byte
    // sector, which it must keep.
    const bool bootloader = named(part, "bootloader");
    const char *decompressor = fw::decompressor_word(part->compress_type);
    // A compressed image's length on the partition is only known once it
    // is unpacked; dd stops at the partition's end and fails the step.
    if (decompressor == nullptr && !fw::image_fits(part, image)) return -1;
    // Bytes that are not the checked ones are wiped away; the boot loader's
    // partition is left as the failed write left it: wiping its start
    // would not make it any less broken.
    return fw::write_image(part, image, file, decompressor, bootloader ? "obs=512 seek=1" : "bs=1M",
                           bootloader ? nullptr : wipe);
}

}  // namespace

extern "C" FW_API int fw_mkfs_raw(part_info *part, fw_image_entry *image, const char *path) {
    return fw::guarded("fw_mkfs_raw", part, [&] { return mkfs_raw(part, image, path); });
}
