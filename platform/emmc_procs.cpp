// Placeholder until the eMMC procedures land.
#include "fwupgrade.h"

extern "C" {
// Defines a flag that starts at 0 and three procedures that ignore their arguments and return -1.
FW_API int ss_upgrade = 0;
FW_API int fw_emmc_mkfs_preproc(part_info *, fw_image_entry *) { return -1; }
FW_API int fw_emmc_mkfs_postproc(part_info *, fw_image_entry *) { return -1; }
FW_API int fw_emmc_flash_upgrader(const char *, fw_image_entry *) { return -1; }
}
