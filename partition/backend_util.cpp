// SPDX-License-Identifier: MIT
#include "partition/backend_util.h"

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

#include "os/os.h"
#include "os/root.h"
#include "os/shell.h"
#include "os/unique_fd.h"
#include "package/package_path.h"

namespace fw {

bool has_image(const fw_image_entry *image, const char *package) {
    return package != nullptr && image != nullptr && image->size != 0;
}

std::string package_file(const part_info *part, const char *package) {
    std::string file = package_path(package);
    if (file.empty())
        print_log("%s: package name %s too long for a file on the card, nothing written \n", part->name, package);
    return file;
}

const char *decompressor_word(int32_t compress_type) {
    switch (compress_type) {
    case COMPRESS_GZIP: return "gzip";
    case COMPRESS_LZO: return "lzop";
    default: return nullptr;
    }
}

bool path_exists(const char *path) {
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0;
}

int write_image(const fw_image_entry *image, const char *package, const char *decompressor, const char *dev_path,
                const char *dd_blocks) {
    // Offsets and lengths are unsigned 32-bit: printed signed, an image
    // beyond 2 GiB would hand pv a negative number.
    const std::string quoted = shell_quote(package);
    int r;
    if (decompressor != nullptr)
        r = run_cmd("pv -tpreb %s --offset %u --length %u | %s -d -c |dd of=%s %s", quoted.c_str(), image->offset,
                    image->size, decompressor, dev_path, dd_blocks);
    else
        r = run_cmd("pv -tpreb %s --offset %u --length %u | dd of=%s %s", quoted.c_str(), image->offset, image->size,
                    dev_path, dd_blocks);
    return r == 0 ? 0 : -1;
}

bool partition_size(const char *dev_path, uint64_t *size) {
    // Non-blocking: a FIFO or a device that would wait is not a partition.
    UniqueFd fd(::open(dev_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        *size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) return false;
        *size = bytes;
        return true;
    }
    if (S_ISCHR(st.st_mode)) {
        mtd_info_user info;
        std::memset(&info, 0, sizeof info);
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
    char text[32] = {};
    if (!fd || ::read(fd.get(), text, sizeof text - 1) <= 0) return 0;
    return std::strtoull(text, nullptr, 10);
}

}  // namespace

bool mtd_geometry(const char *dev_path, MtdGeometry *g) {
    *g = MtdGeometry{};
    const char *base = std::strrchr(dev_path, '/');
    const std::string sysfs = rooted(("/sys/class/mtd/" + std::string(base ? base + 1 : dev_path)).c_str());
    UniqueFd fd(::open(dev_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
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
    if (g->erase_size == 0 || g->page_size == 0) return false;
    g->subpage_size = static_cast<uint32_t>(sysfs_number(sysfs + "/subpagesize"));
    if (g->subpage_size == 0) g->subpage_size = g->page_size;
    g->blocks = g->size / g->erase_size;
    if (g->bad_blocks > g->blocks) g->bad_blocks = g->blocks;
    for (uint64_t b = 0; ask_bad && b < g->blocks; ++b) {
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

int erase_mtd(const char *dev_path) { return run_cmd("flash_erase %s 0 0", dev_path) == 0 ? 0 : -1; }

int make_mount_point(const char *mount_point) {
    if (::access(mount_point, R_OK) == 0) return 0;
    return run_cmd("mkdir %s -p --mode=755", mount_point) == 0 ? 0 : -1;
}

int mount_retrying(const char *source, const char *shown_source, const char *target, const char *type,
                   unsigned long flags, const char *data, int max_calls) {
    for (int calls = 1;; ++calls) {
        int r = os().mount(source, target, type, flags, data);
        if (r == 0) {
            print_log("$ mount(%s, %s, %s, 0x%x, %s) \n", shown_source, target, type, static_cast<unsigned>(flags),
                      data);
            return 0;
        }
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
    r = os().umount2(mount_point, MNT_DETACH);
    print_log("$ umount2(%s, MNT_DETACH), ret=%d \n", mount_point, r);
    return r;
}

void log_skip_missing(const char *what) { print_log("mkfs_skip, but %s not exist, create it! \n", what); }

void log_skip_unmountable(const char *mount_point) {
    print_log("mkfs_skip, but cannot mount (%s), create it! \n", mount_point);
}

}  // namespace fw
