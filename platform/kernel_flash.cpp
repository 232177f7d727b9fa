#include "platform/kernel_flash.h"

#include "os/os.h"
#include "platform/img_info_block.h"
#include "config/part_table.h"

namespace fw {

int flash_kernel(const char *package, fw_image_entry *kernel_image, KernelFlashReport report) {
    // The kernel's writer would take an empty entry for no image and wipe
    // the partition: the device would keep no kernel at all.
    if (kernel_image->size == 0) {
        report(KernelFlashEvent::empty_kernel, package, 0);
        return -1;
    }
    PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0) {
        report(KernelFlashEvent::part_table_failed, nullptr, 0);
        return -1;
    }
    part_info *kernel = table.find("uImage");
    if (kernel == nullptr) {
        report(KernelFlashEvent::no_kernel_partition, nullptr, 0);
        return -1;
    }
    if (fw_mkfs_part(kernel, kernel_image, package) < 0) {
        report(KernelFlashEvent::kernel_write_failed, kernel->name, 0);
        return -1;
    }
    os().sync();

    // A device without eMMC boot partitions has no block to update; one
    // whose block cannot be read whole keeps it, and the write fails, as
    // it does when the block cannot be written back whole.
    int block_result = 0;
    const KernelRecord record = record_kernel_size(kernel_image->size, &block_result);
    if (record == KernelRecord::no_boot_block) report(KernelFlashEvent::no_boot_block, nullptr, 0);
    if (record == KernelRecord::unreadable) report(KernelFlashEvent::boot_block_unreadable, nullptr, block_result);
    if (record == KernelRecord::write_failed)
        report(KernelFlashEvent::boot_block_write_failed, nullptr, block_result);

    // The old snapshot must not survive a new kernel, recorded or not.
    part_info *snapshot = table.find("snapshot");
    if (snapshot == nullptr) {
        report(KernelFlashEvent::no_snapshot_partition, nullptr, 0);
        return -1;
    }
    const int r = fw_mkfs_part(snapshot, nullptr, nullptr);
    if (r < 0) {
        report(KernelFlashEvent::snapshot_wipe_failed, snapshot->name, 0);
        return -1;
    }
    const bool recorded = record == KernelRecord::updated || record == KernelRecord::no_boot_block;
    return recorded ? r : -1;
}

}  // namespace fw
