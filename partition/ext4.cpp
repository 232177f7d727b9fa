// SPDX-License-Identifier: MIT
// ext4 partitions: written from a filesystem image in the package or made
// fresh with mkfs.ext4; mounted through the Os seam with retries while the
// device is not there yet.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "fwupgrade.h"
#include "os/unique_fd.h"
#include "partition/backend_util.h"
#include "partition/op_table.h"

namespace {

// ENOENT is retried up to this many mount calls in all.
constexpr int kMountCalls = 6;

// Zeros over the first 2 MiB: no superblock is left to mount.
int blank_start(const part_info *part) {
    return run_cmd("dd if=/dev/zero of=%s bs=1M count=2", part->dev_path) == 0 ? 0 : -1;
}

int mount_ext4(const part_info *part, unsigned long flags) {
    if (part->mount_point == nullptr) return -1;
    if (is_mounted("ext4", part->mount_point) == 1) return 0;
    // The open only proves that the device node is there.
    if (!fw::UniqueFd(::open(part->dev_path, O_RDONLY))) return -1;
    if (fw::make_mount_point(part->mount_point) != 0) return -1;
    flags |= fw::kMountNoAtime;
    if (fw::mount_retrying(part->dev_path, part->dev_path, part->mount_point, "ext4", flags, "", kMountCalls) == 0)
        return 0;
    std::fprintf(stderr, "fw_mount_ext4(): mount failed (%s) \n", std::strerror(errno));
    return -1;
}

int umount_ext4(const part_info *part) {
    if (part->mount_point == nullptr) return 0;
    if (is_mounted("ext4", part->mount_point) == 0) return 0;
    // A busy filesystem is detached lazily; unmounting counts as done.
    fw::umount_or_detach(part->mount_point);
    return 0;
}

int mkfs_ext4(part_info *part, const fw_image_entry *image, const char *package) {
    if (part->mkfs_skip) {
        if (!fw::path_exists(part->dev_path)) {
            fw::log_skip_missing(part->dev_path);
        } else {
            if (part->mount_point == nullptr) return 0;
            // Kept when its filesystem mounts; left unmounted afterwards.
            if (fw_mount_ext4(part, 0) == 0) {
                fw_umount_ext4(part);
                return 0;
            }
            fw::log_skip_unmountable(part->mount_point);
        }
    }
    if (!fw::has_image(image, package)) {
        // Zeroing the start first leaves no trace of an earlier filesystem.
        if (blank_start(part) != 0) return -1;
        return run_cmd("mkfs.ext4 %s -L %s %s", part->fs_opt ? part->fs_opt : "", part->name, part->dev_path) == 0 ? 0
                                                                                                                   : -1;
    }
    const std::string file = fw::package_file(part, package);
    if (file.empty()) return -1;
    const char *decompressor = fw::decompressor_word(part->compress_type);
    // As for a raw partition: a plain image too long for the partition is
    // refused before dd would cut it over the old filesystem; a compressed
    // one is left to dd, which stops at the partition's end.
    if (decompressor == nullptr && !fw::image_fits(part, image)) return -1;
    return fw::write_image(part, image, file, decompressor, "bs=1M", blank_start);
}

}  // namespace

extern "C" FW_API int fw_mount_ext4(part_info *part, unsigned long flags) {
    return fw::guarded("fw_mount_ext4", part, [&] { return mount_ext4(part, flags); });
}

extern "C" FW_API int fw_umount_ext4(part_info *part) {
    return fw::guarded("fw_umount_ext4", part, [&] { return umount_ext4(part); });
}

extern "C" FW_API int fw_mkfs_ext4(part_info *part, fw_image_entry *image, const char *path) {
    return fw::guarded("fw_mkfs_ext4", part, [&] { return mkfs_ext4(part, image, path); });
}
