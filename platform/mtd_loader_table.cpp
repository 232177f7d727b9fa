// Placeholder until the MTD boot loader table lands.
#include "fwupgrade.h"

extern "C" {
FW_API int fw_mtd_flash_preproc(void) { return -1; }
FW_API int fw_mtd_flash_postproc(fw_image_entry *) { return -1; }
FW_API int fw_mtd_get_bld_tail(int32_t *) { return -1; }
FW_API int fw_mtd_set_bld_tail(int32_t) { return -1; }
}
