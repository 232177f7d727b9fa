#include "partition/backend_util.h"

#include <cerrno>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os.h"
#include "os/shell.h"

namespace fw {

bool has_image(const fw_image_entry *image, const char *package) {
    return package != nullptr && image != nullptr && image->size != 0;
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

int write_image(const fw_image_entry *image, const char *package, const char *decompressor,
                const char *dev_path, const char *dd_blocks) {
    // Offsets and lengths are unsigned 32-bit: printed signed, an image
    // beyond 2 GiB would hand pv a negative number.
    const std::string quoted = shell_quote(package);
    int r;
    if (decompressor != nullptr)
        r = run_cmd("pv -tpreb %s --offset %u --length %u | %s -d -c |dd of=%s %s", quoted.c_str(),
                    image->offset, image->size, decompressor, dev_path, dd_blocks);
    else
        r = run_cmd("pv -tpreb %s --offset %u --length %u | dd of=%s %s", quoted.c_str(), image->offset,
                    image->size, dev_path, dd_blocks);
    return r == 0 ? 0 : -1;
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
            print_log("$ mount(%s, %s, %s, 0x%x, %s) \n", shown_source, target, type,
                      static_cast<unsigned>(flags), data);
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
