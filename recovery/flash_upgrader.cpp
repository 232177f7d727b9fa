// The write step of the recovery: the package's kernel into "uImage", its
// length into the boot image information block, then a wiped "snapshot".
#include <cstdio>
#include <cstring>
#include <string>

#include "fwupgrade.h"
#include "os/os.h"
#include "os/paths.h"
#include "os/root.h"
#include "platform/img_info_block.h"
#include "platform/part_table.h"

namespace fw {
namespace {

// Records the new kernel in the boot block. A device without eMMC boot
// partitions has no block to update; one whose block cannot be read whole
// keeps it as it is, and the step fails.
bool record_kernel(uint32_t kernel_size) {
    int read_result = 0;
    switch (record_kernel_size(kernel_size, &read_result)) {
    case KernelRecord::updated: return true;
    case KernelRecord::no_boot_block:
        std::printf("fw_flash_upgrader(): no %s on this device, boot image information not updated \n",
                    path::kBoot0);
        return true;
    case KernelRecord::unreadable: break;
    }
    std::printf("fw_flash_upgrader(): boot image information of %s unreadable (result %d), not updated \n",
                rooted(path::kBoot0).c_str(), read_result);
    return false;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_flash_upgrader(const char *path, fw_image_entry *images) {
    if (path == nullptr || images == nullptr) {
        std::puts("fw_flash_upgrader(): no package path or image directory ");
        return -1;
    }
    fw::PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0) {
        std::puts("fw_flash_upgrader(): fw_get_part_info() failed ");
        return -1;
    }
    part_info *kernel = table.find("uImage");
    if (kernel == nullptr) {
        std::puts("fw_flash_upgrader(): no uImage partition ");
        return -1;
    }
    if (fw_mkfs_part(kernel, &images[0], path) < 0) {
        std::printf("fw_flash_upgrader(): mkfs_func failed (%s) \n", kernel->name);
        return -1;
    }
    fw::os().sync();
    const bool recorded = fw::record_kernel(images[0].size);

    // The old snapshot must not survive a new kernel, recorded or not.
    part_info *snapshot = table.find("snapshot");
    if (snapshot == nullptr) {
        std::puts("fw_flash_upgrader(): no snapshot partition ");
        return -1;
    }
    int r = fw_mkfs_part(snapshot, nullptr, nullptr);
    if (r < 0) {
        std::printf("fw_flash_upgrader(): mkfs_func failed (%s) \n", snapshot->name);
        return -1;
    }
    return recorded ? r : -1;
}
