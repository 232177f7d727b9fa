#include "recovery/nand_kernel_room.h"

#include <cstdio>
#include <unistd.h>

#include "config/part_table.h"
#include "os/paths.h"
#include "os/root.h"
#include "platform/mtd_loader_table.h"

namespace fw {
namespace {

// Only a device whose kernel partition is raw NAND has the table. A
// missing "/etc/parttab" is left to the flash step to report.
bool kernel_on_nand() {
    if (::access(rooted(path::kPartTab).c_str(), R_OK) != 0) return false;
    PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0) return false;
    const part_info *kernel = table.find("uImage");
    return kernel != nullptr && kernel->fs_type == FS_TYPE_MTD;
}

}  // namespace

bool kernel_fits_nand_loader(const std::string &package, const fw_image_entry &kernel) {
    if (!kernel_on_nand()) return true;
    const std::string mtd0 = rooted(path::kMtd0);
    if (fw_mtd_flash_preproc() != 0) {
        std::printf("fw_start_recovery(): loader table of %s unreadable, kernel length not checked against it \n",
                    mtd0.c_str());
        return true;
    }
    const uint32_t room = load_le32(bytes_of(&bld_img_tbl_data) + kKernelSizeOffset);
    if (kernel.size <= room) return true;
    std::printf("fw_get_info(%s): image 0 (kernel) of %u bytes is longer than the %u bytes the loader table of %s "
                "loads \n",
                package.c_str(), kernel.size, room, mtd0.c_str());
    return false;
}

}  // namespace fw
