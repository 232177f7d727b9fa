// Back-ends that have not been written yet. Each fails honestly, so the
// operation table never reports a write or a mount that did not happen.
#include <cstdio>

#include "fwupgrade.h"

namespace {
int not_available(const char *op, const part_info *part) {
    std::fprintf(stderr, "%s(): not available in this build (%s)\n", op, part && part->name ? part->name : "?");
    return -1;
}
}  // namespace

extern "C" FW_API int fw_mkfs_raw(part_info *p, fw_image_entry *, const char *) { return not_available("fw_mkfs_raw", p); }
extern "C" FW_API int fw_mkfs_mtd(part_info *p, fw_image_entry *, const char *) { return not_available("fw_mkfs_mtd", p); }
extern "C" FW_API int fw_mkfs_ext4(part_info *p, fw_image_entry *, const char *) { return not_available("fw_mkfs_ext4", p); }
extern "C" FW_API int fw_mount_ext4(part_info *p, unsigned long) { return not_available("fw_mount_ext4", p); }
extern "C" FW_API int fw_umount_ext4(part_info *p) { return not_available("fw_umount_ext4", p); }
extern "C" FW_API int fw_mkfs_ubifs(part_info *p, fw_image_entry *, const char *) { return not_available("fw_mkfs_ubifs", p); }
extern "C" FW_API int fw_mount_mtd_ubifs(part_info *p, unsigned long) { return not_available("fw_mount_mtd_ubifs", p); }
extern "C" FW_API int fw_umount_mtd_ubifs(part_info *p) { return not_available("fw_umount_mtd_ubifs", p); }
