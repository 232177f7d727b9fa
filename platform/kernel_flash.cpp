// SPDX-License-Identifier: MIT
#include "platform/kernel_flash.h"

#include "config/part_table.h"
#include "os/os.h"
#include "platform/platform_rows.h"

namespace fw {
namespace {

// The length the next kernel write records, or 0 for its stored size.
uint32_t loaded_length = 0;

// by_row: the recorder comes from the row the table read here selects.
int write_kernel(const char *package, fw_image_entry *kernel_image, bool by_row, KernelRecorder record,
                 KernelFlashReport report) {
    const uint32_t loads_as = loaded_length;
    loaded_length = 0;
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
    // The device file of the tables the record is kept in, for the
    // messages; the caller that brings its own recorder knows its own.
    const char *tables = nullptr;
    if (by_row) {
        const PlatformRow *row = select_platform(table.parts, table.count).device_row();
        record = row != nullptr ? row->record_kernel : nullptr;
        tables = row != nullptr ? row->tables.device : nullptr;
    }
    if (fw_mkfs_part(kernel, kernel_image, package) < 0) {
        report(KernelFlashEvent::kernel_write_failed, kernel->name, 0);
        return -1;
    }
    os().sync();

    // A device that keeps no record has nothing to update; one whose table
    // cannot be read whole keeps it, and the write fails, as it does when
    // the table cannot be written back whole.
    int record_result = 0;
    const uint32_t length = loads_as != 0 ? loads_as : kernel_image->size;
    const KernelRecord recorded_as = record != nullptr ? record(length, &record_result) : KernelRecord::no_boot_block;
    if (recorded_as == KernelRecord::no_boot_block) report(KernelFlashEvent::no_boot_block, nullptr, 0);
    if (recorded_as == KernelRecord::unreadable) report(KernelFlashEvent::boot_block_unreadable, tables, record_result);
    if (recorded_as == KernelRecord::write_failed)
        report(KernelFlashEvent::boot_block_write_failed, tables, record_result);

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
    const bool recorded = recorded_as == KernelRecord::updated || recorded_as == KernelRecord::no_boot_block;
    return recorded ? r : -1;
}

}  // namespace

void kernel_loads_as(uint32_t length) { loaded_length = length; }

int flash_kernel(const char *package, fw_image_entry *kernel, KernelRecorder record, KernelFlashReport report) {
    return write_kernel(package, kernel, false, record, report);
}

int flash_kernel_on_device(const char *package, fw_image_entry *kernel, KernelFlashReport report) {
    return write_kernel(package, kernel, true, nullptr, report);
}

}  // namespace fw
