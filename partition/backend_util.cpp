// SPDX-License-Identifier: MIT
#include "partition/backend_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <mtd/mtd-user.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "log/run_cmd.h"
#include "os/os.h"
#include "os/root.h"
#include "os/shell.h"
#include "os/unique_fd.h"
#include "package/checked_images.h"
#include "package/package_path.h"

namespace fw {

// The pointers are tested before image->size is read, so a null directory entry gives false and is
// never dereferenced.
bool has_image(const fw_image_entry *image, const char *package) {
    return package != nullptr && image != nullptr && image->size != 0;
}

// An empty string is the only failure signal, so a caller has to test for it before handing the
// result to write_checked or write_image.
std::string package_file(const part_info *part, const char *package) {
    std::string file = package_path(package);
    if (file.empty())
        print_log("%s: package name %s too long for a file on the card, nothing written \n", part->name, package);
    return file;
}

// The word is used as a program name: write_image puts it into its pipeline and adds "-d -c", so
// whatever is returned here must accept those options. Any unlisted type gives nullptr, and the
// image is then written as it is stored.
const char *decompressor_word(int32_t compress_type) {
    switch (compress_type) {
    case COMPRESS_GZIP: return "gzip";
    case COMPRESS_LZO: return "lzop";
    default: return nullptr;
    }
}

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool path_exists(const char *path) {
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0;
}

namespace {

// Upper bound of one piece handed to run_cmd_feeding, and so also of the read buffer.
constexpr size_t kFeedPiece = 256 * 1024;

const char *image_name(const part_info *part) { return part->img_name != nullptr ? part->img_name : part->name; }

// The unwrite after bytes that must not stay, with its outcome in the log.
void take_back(const part_info *part, Unwrite unwrite) {
    // A back-end without an unwrite gets neither a wipe nor a log line about one.
    if (unwrite == nullptr) return;
    if (unwrite(part) == 0)
        print_log("%s: %s wiped: it holds none of those bytes \n", part->name, part->dev_path);
    else
        print_log("%s: %s could not be wiped after those bytes \n", part->name, part->dev_path);
}

}  // namespace

// The lookup decides between three courses: refuse an image the check did not read, feed the bytes
// the check kept, or read the package file again while hashing. Only the last can find a mismatch
// after the command has written, which is why unwrite is used only there.
int write_checked(const part_info *part, const fw_image_entry *image, const std::string &file, const char *command,
                  Unwrite unwrite) {
    const CheckedImage *checked = nullptr;
    const CheckedLookup found = find_checked_image(file, *image, &checked);
    if (found == CheckedLookup::not_among) {
        print_log(
            "%s: image %s at offset %u (%u bytes, CRC 0x%x) is none that the check of %s read, nothing "
            "written \n",
            part->name, image_name(part), image->offset, image->size, image->crc32, file.c_str());
        return -1;
    }
    // Past this test two cases remain: the image was checked but its bytes were not kept, or there
    // is no checked read to refer to.
    if (found == CheckedLookup::found && checked->captured) {
        // The bytes the checked read kept: the card is not read again.
        if (checked->bytes.size() != image->size) {
            // A partial capture is refused before the command starts, so the partition keeps its
            // old content.
            print_log("%s: image %s of %s was read only %zu of %u bytes far, nothing written \n", part->name,
                      image_name(part), file.c_str(), checked->bytes.size(), image->size);
            return -1;
        }
        // The lambda holds this by reference, so the position survives from one call to the next.
        // For a captured image of 614400 bytes the pieces are 262144, 262144 and 90112 bytes, and
        // the fourth call returns 0, which ends the input.
        size_t given = 0;
        const InputSource source = [&](const uint8_t **piece) -> size_t {
            const size_t n = std::min(kFeedPiece, checked->bytes.size() - given);
            *piece = checked->bytes.data() + given;
            given += n;
            return n;
        };
        // No digest is compared on this path, since the bytes fed are the very ones the checked
        // read kept.
        return run_cmd_feeding(source, "%s", command) == 0 ? 0 : -1;
    }

    ImageDigest want;
    if (found == CheckedLookup::found) {
        want = checked->digest;
    } else {
        want.kind = DigestKind::crc32;
        want.crc = image->crc32;
    }
    // The hasher takes its kind from the expected digest, because the two results are compared at
    // the end.
    ImageHasher hasher(want.kind);
    if (!hasher.ready()) {
        print_log("%s: no %s in this build to compare image %s with, nothing written \n", part->name, "Poly1305",
                  image_name(part));
        return -1;
    }
    // Opened before the command is started: if this fails, no writer has touched the partition
    // yet.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        print_log("%s: %s cannot be opened to write image %s (%s), nothing written \n", part->name, file.c_str(),
                  image_name(part), std::strerror(errno));
        return -1;
    }
    std::vector<uint8_t> buffer(std::min<size_t>(kFeedPiece, image->size));
    uint64_t done = 0;
    int read_error = 0;
    bool cut_short = false;
    const InputSource source = [&](const uint8_t **piece) -> size_t {
        // Once a read has failed, each further call also reports the end of input, so no bytes
        // from behind a gap can reach the writer.
        if (done >= image->size || cut_short) return 0;
        const size_t want_bytes = static_cast<size_t>(std::min<uint64_t>(buffer.size(), image->size - done));
        // done is 64-bit, so the sum with the 32-bit image offset is too and does not wrap at 4
        // GiB. A short read is fine: done grows by what came, and the next call goes on from
        // there.
        const ssize_t n = ::pread(fd.get(), buffer.data(), want_bytes, static_cast<off_t>(image->offset + done));
        if (n <= 0) {
            // errno is saved at once, as running the command to its end may change it before the
            // message is printed. 0 marks an end of file instead of an error.
            read_error = n < 0 ? errno : 0;
            cut_short = true;
            return 0;
        }
        // Hashing exactly the n bytes that are handed on ties the digest to what the command was
        // fed, without a second read.
        hasher.update(buffer.data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
        *piece = buffer.data();
        return static_cast<size_t>(n);
    };
    const int r = run_cmd_feeding(source, "%s", command);
    // Tested before the command's result: to the command a failed read looks like a normal end of
    // input, so it may well exit with 0 after writing a cut image.
    if (cut_short) {
        print_log("%s: %s gave only %llu of the %u bytes of image %s (%s) \n", part->name, file.c_str(),
                  static_cast<unsigned long long>(done), image->size, image_name(part),
                  read_error ? std::strerror(read_error) : "the file ends early");
        take_back(part, unwrite);
        return -1;
    }
    if (r != 0) return -1;
    const ImageDigest got = hasher.final();
    if (got != want) {
        // The card answered this read otherwise than the checked one. A
        // tag is never shown: it would tell of the key the run's other
        // tags are taken under.
        if (want.kind == DigestKind::poly1305)
            print_log(
                "%s: image %s as read from %s for the write is not the image that was checked (its Poly1305 "
                "tag differs from the checked read's; tags are not shown) \n",
                part->name, image_name(part), file.c_str());
        else
            print_log(
                "%s: image %s as read from %s for the write is not the image that was checked (%s, checked "
                "%s) \n",
                part->name, image_name(part), file.c_str(), got.text().c_str(), want.text().c_str());
        take_back(part, unwrite);
        return -1;
    }
    return 0;
}

// pv stands before the decompressor, so its total is the stored size of the image and not the
// unpacked one.
int write_image(const part_info *part, const fw_image_entry *image, const std::string &file, const char *decompressor,
                const char *dd_blocks, Unwrite unwrite) {
    // Offsets and lengths are unsigned 32-bit: printed signed, an image
    // beyond 2 GiB would hand pv a negative number.
    char command[1024];
    int n;
    if (decompressor != nullptr)
        n = std::snprintf(command, sizeof command, "pv -tpreb -s %u | %s -d -c |dd of=%s %s", image->size, decompressor,
                          part->dev_path, dd_blocks);
    else
        n = std::snprintf(command, sizeof command, "pv -tpreb -s %u | dd of=%s %s", image->size, part->dev_path,
                          dd_blocks);
    // snprintf returns the length the whole text needs. At 1024 one character is already lost to
    // the terminator, and a truncated line could name another device or drop the dd operands, so
    // it is never run.
    if (n < 0 || static_cast<size_t>(n) >= sizeof command) {
        print_log("%s: command line for %s too long, nothing written \n", part->name, part->dev_path);
        return -1;
    }
    return write_checked(part, image, file, command, unwrite);
}

bool partition_size(const char *dev_path, uint64_t *size) {
    // Non-blocking: a FIFO or a device that would wait is not a partition.
    UniqueFd fd(::open(dev_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // The descriptor is tested first, so fstat runs only on an open file and st is filled before
    // its mode is looked at.
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        *size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        // st_size says nothing about a block device's capacity, so the kernel is asked.
        if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) return false;
        *size = bytes;
        return true;
    }
    if (S_ISCHR(st.st_mode)) {
        mtd_info_user info;
        std::memset(&info, 0, sizeof info);
        // A character device that is not MTD rejects this request, and its size then counts as
        // unknown.
        if (::ioctl(fd.get(), MEMGETINFO, &info) != 0) return false;
        *size = info.size;
        return true;
    }
    return false;
}

namespace {

// A number in a sysfs attribute file, or 0.
uint64_t sysfs_number(const std::string &file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // Zero-filled and read one byte short, so the text is always terminated. strtoull stops at the
    // newline: "131072\n" gives 131072.
    char text[32] = {};
    if (!fd || ::read(fd.get(), text, sizeof text - 1) <= 0) return 0;
    return std::strtoull(text, nullptr, 10);
}

}  // namespace

bool mtd_geometry(const char *dev_path, MtdGeometry *g) {
    *g = MtdGeometry{};
    // The last path component names the sysfs directory: "/dev/mtd3" leads to
    // "/sys/class/mtd/mtd3". A path without a slash is used whole.
    const char *base = std::strrchr(dev_path, '/');
    const std::string sysfs = rooted(("/sys/class/mtd/" + std::string(base ? base + 1 : dev_path)).c_str());
    UniqueFd fd(::open(dev_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    // Set only for a character device, as a regular file cannot answer the bad-block ioctl.
    bool ask_bad = false;
    if (S_ISCHR(st.st_mode)) {
        mtd_info_user info;
        std::memset(&info, 0, sizeof info);
        if (::ioctl(fd.get(), MEMGETINFO, &info) != 0) return false;
        g->size = info.size;
        g->erase_size = info.erasesize;
        g->page_size = info.writesize;
        ask_bad = true;
    } else if (S_ISREG(st.st_mode)) {
        g->size = static_cast<uint64_t>(st.st_size);
        g->erase_size = static_cast<uint32_t>(sysfs_number(sysfs + "/erasesize"));
        g->page_size = static_cast<uint32_t>(sysfs_number(sysfs + "/writesize"));
        // The kernel's count of the partition's bad blocks, where the
        // attribute is there.
        g->bad_blocks = sysfs_number(sysfs + "/bad_blocks");
    }
    // Must come before the division by erase_size below. It also turns away other file types,
    // whose fields are still 0.
    if (g->erase_size == 0 || g->page_size == 0) return false;
    g->subpage_size = static_cast<uint32_t>(sysfs_number(sysfs + "/subpagesize"));
    if (g->subpage_size == 0) g->subpage_size = g->page_size;
    // A partition of 134217728 bytes with 131072-byte erase blocks has 1024 blocks; an incomplete
    // block at the end is not counted.
    g->blocks = g->size / g->erase_size;
    // Keeps blocks - bad_blocks from wrapping below zero, whatever the attribute says.
    if (g->bad_blocks > g->blocks) g->bad_blocks = g->blocks;
    for (uint64_t b = 0; ask_bad && b < g->blocks; ++b) {
        // The ioctl takes a byte offset, not a block number: block 3 of 131072 bytes is at 393216.
        loff_t at = static_cast<loff_t>(b * g->erase_size);
        const int r = ::ioctl(fd.get(), MEMGETBADBLOCK, &at);
        if (r < 0) {
            // A device without bad-block support: every block is good.
            g->bad_blocks = 0;
            break;
        }
        if (r > 0) ++g->bad_blocks;
    }
    return true;
}

bool partition_capacity(const part_info *part, uint64_t *capacity) {
    uint64_t size = 0;
    if (!partition_size(part->dev_path, &size)) return false;
    const bool bootloader =
        part->fs_type == FS_TYPE_RAW && part->name != nullptr && std::strcmp(part->name, "bootloader") == 0;
    // A bootloader partition of 4194304 bytes thus leaves 4193792 for the image, and one of 512
    // bytes or less leaves 0 instead of wrapping.
    const uint64_t skip = bootloader ? 512 : 0;
    *capacity = size > skip ? size - skip : 0;
    return true;
}

bool image_fits(const part_info *part, const fw_image_entry *image) {
    uint64_t room = 0;
    if (!partition_capacity(part, &room)) return true;
    if (image->size <= room) return true;
    print_log("%s: image of %u bytes does not fit partition %s (%llu bytes), nothing written \n", part->name,
              image->size, part->dev_path, static_cast<unsigned long long>(room));
    return false;
}

// Start 0 with count 0 tells flash_erase to erase from the first block to the end of the device.
int erase_mtd(const char *dev_path) { return run_cmd("flash_erase %s 0 0", dev_path) == 0 ? 0 : -1; }

int make_mount_point(const char *mount_point) {
    if (::access(mount_point, R_OK) == 0) return 0;
    return run_cmd("mkdir %s -p --mode=755", mount_point) == 0 ? 0 : -1;
}

int mount_retrying(const char *source, const char *shown_source, const char *target, const char *type,
                   unsigned long flags, const char *data, int max_calls) {
    // With max_calls 3, the first two ENOENT failures go round again and the third returns -1. Any
    // other error returns at its first occurrence, and at least one call is made even when
    // max_calls is 0.
    for (int calls = 1;; ++calls) {
        int r = os().mount(source, target, type, flags, data);
        if (r == 0) {
            print_log("$ mount(%s, %s, %s, 0x%x, %s) \n", shown_source, target, type, static_cast<unsigned>(flags),
                      data);
            return 0;
        }
        // Saved before the pause, which may overwrite errno, and put back before returning for the
        // caller to read.
        int err = errno;
        os().usleep(kRetryPauseUs);
        // ENOENT: the device node or the mount point is not there yet.
        if (r == -1 && err == ENOENT && calls < max_calls) continue;
        errno = err;
        return -1;
    }
}

int umount_or_detach(const char *mount_point) {
    int r = os().umount(mount_point);
    print_log("$ umount(%s), ret=%d \n", mount_point, r);
    if (r >= 0) return 0;
    // The lazy detach takes the mount out of the tree at once, but the kernel finishes the unmount
    // only when nothing uses it any more. A result of 0 from here therefore does not prove that
    // the device is free.
    r = os().umount2(mount_point, MNT_DETACH);
    print_log("$ umount2(%s, MNT_DETACH), ret=%d \n", mount_point, r);
    return r;
}

// Only writes the notice; the creating it announces is left to the caller.
void log_skip_missing(const char *what) { print_log("mkfs_skip, but %s not exist, create it! \n", what); }

void log_skip_unmountable(const char *mount_point) {
    print_log("mkfs_skip, but cannot mount (%s), create it! \n", mount_point);
}

}  // namespace fw
