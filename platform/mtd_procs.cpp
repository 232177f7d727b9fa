// Placeholder until the MTD procedures land.
#include "fwupgrade.h"

extern "C" {
FW_API int fw_mtd_mkfs_preproc(part_info *, fw_image_entry *) { return -1; }
FW_API int fw_mtd_mkfs_postproc(part_info *, fw_image_entry *) { return -1; }
FW_API int fw_mtd_flash_upgrader(const char *, fw_image_entry *) { return -1; }
}
