// SPDX-License-Identifier: MIT
// Pieces the partition back-ends share: the image test, the decompressor
// word, the image pipeline, the mount point creation, the mount retry loop
// and the unmount with its lazy detach. Each command line and message here
// is written once for every back-end that uses it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fwupgrade.h"
#include "os/c_edge.h"

namespace fw {

// Pause after a failed mount call or a failed open of a UBI device node.
inline constexpr unsigned long kRetryPauseUs = 100000;

// An image is there to write: package path and directory entry given, and
// a non-zero size.
bool has_image(const fw_image_entry *image, const char *package);

// The package file a writer copies the image from, by the readers' rule:
// a bare name is a file on the SD card (package_path), so the file that
// was verified is the one written. "", with a message naming the
// partition, when the name cannot be on the card: nothing may be written.
std::string package_file(const part_info *part, const char *package);

// "gzip" for COMPRESS_GZIP, "lzop" for COMPRESS_LZO; nullptr means the
// image is stored uncompressed.
const char *decompressor_word(int32_t compress_type);

// The path can be looked up (stat).
bool path_exists(const char *path);

// How a writer takes back a write whose bytes were not the checked ones,
// so that they never stay on the partition (a kernel so wiped is one the
// boot loader does not start). 0 or -1.
using Unwrite = int (*)(const part_info *part);

// Runs command, a writer that takes the image on its standard input, with
// the image's bytes: those the checked read of the package captured
// (package/checked_images.h), else read here once from the package file,
// hashed on their way and compared, once the command is done, with the
// digest of the checked read (the directory's CRC where this process made
// no checked read of the package). 0, or -1 after a failed command, a
// package that cannot be read whole, or bytes other than the checked ones;
// in the last two cases unwrite (may be null) runs first. The messages
// name the partition, its image and the package.
int write_checked(const part_info *part, const fw_image_entry *image, const std::string &file, const char *command,
                  Unwrite unwrite);

// Writes the image with pv showing the progress, through the decompressor
// when there is one, into dd writing dev_path with dd_blocks ("bs=1M", or
// "obs=512 seek=1" for the boot loader), the module feeding pv from the
// checked bytes (write_checked). 0 or -1.
int write_image(const part_info *part, const fw_image_entry *image, const std::string &file, const char *decompressor,
                const char *dd_blocks, Unwrite unwrite);

// The partition's size in bytes, learned from the device: BLKGETSIZE64 for
// a block device, the MTD size for an MTD device, the file size for a
// regular file standing for a partition under a device root. False when it
// cannot be learned.
bool partition_size(const char *dev_path, uint64_t *size);

// What an image may fill of its partition: the partition's size less the
// part the write leaves out (the boot loader's image goes behind the
// device's first 512-byte sector, which it must keep). False when the size
// cannot be learned.
bool partition_capacity(const part_info *part, uint64_t *capacity);

// An MTD partition's geometry as its writers meet it. From MEMGETINFO (and
// MEMGETBADBLOCK for each block, where that ioctl answers) on an MTD
// device; else, for a partition that is a file under a device root, from
// the kernel's "/sys/class/mtd/mtdN/" attributes (erasesize, writesize,
// bad_blocks; without bad_blocks every block counts good) under the root. The sub-page from
// "/sys/class/mtd/mtdN/subpagesize" when it exists, else the page.
struct MtdGeometry {
    uint64_t size = 0;
    uint32_t erase_size = 0;
    uint32_t page_size = 0;
    uint32_t subpage_size = 0;
    uint64_t blocks = 0;
    uint64_t bad_blocks = 0;
};
// False when neither source gives the erase block and the page.
bool mtd_geometry(const char *dev_path, MtdGeometry *geometry);

// An image that cannot fit its partition is refused before anything is
// written: writing it would destroy the old content and leave the new one
// cut. True (go ahead) when it fits or when the partition's size cannot be
// learned.
bool image_fits(const part_info *part, const fw_image_entry *image);

// Erases a whole MTD partition. 0 or -1.
int erase_mtd(const char *dev_path);

// Creates mount_point when it cannot be accessed for reading. 0 or -1.
int make_mount_point(const char *mount_point);

// Calls mount up to max_calls times while it fails with ENOENT, pausing
// 100 ms after every failed call (also the last). On success logs the mount
// with shown_source in place of source and returns 0; otherwise -1 with
// errno of the last mount call.
int mount_retrying(const char *source, const char *shown_source, const char *target, const char *type,
                   unsigned long flags, const char *data, int max_calls);

// Unmounts mount_point; when that fails, detaches it lazily. Both calls are
// logged. 0 when the first succeeded, else the detach's result.
int umount_or_detach(const char *mount_point);

// The two mkfs_skip notices: what is missing, and a mount point whose
// filesystem does not mount.
void log_skip_missing(const char *what);
void log_skip_unmountable(const char *mount_point);

// Runs a back-end's body for the C edge: a null entry or one without name
// or device path gives -1, and nothing thrown (no memory for a command
// line) gets past.
template <typename Body>
int guarded(const char *op, const part_info *part, Body body) {
    if (part == nullptr) return -1;
    if (part->name == nullptr || part->dev_path == nullptr) {
        std::fprintf(stderr, "%s(): partition entry without %s \n", op, part->name == nullptr ? "name" : "device path");
        return -1;
    }
    return c_edge(op, -1, body);
}

}  // namespace fw
