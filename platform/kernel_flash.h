// SPDX-License-Identifier: MIT
// The kernel write that the recovery and the eMMC procedure set share: the
// package's kernel into "uImage", its length into the boot tables as the
// set records it, then a wiped "snapshot". Only the messages differ
// between the two callers.
#pragma once

#include "fwupgrade.h"
#include "platform/kernel_record.h"

namespace fw {

// The points at which the write reports something.
enum class KernelFlashEvent {
    empty_kernel,             // name: the package; the kernel's entry has size 0, nothing written
    part_table_failed,        // "/etc/parttab" unreadable
    no_kernel_partition,      // no "uImage" entry
    kernel_write_failed,      // name: the partition
    no_boot_block,            // the device keeps no record to update: not updated, not a failure
    boot_block_unreadable,    // value: the recorder's result; not written back; name: the tables' device or nullptr
    boot_block_write_failed,  // value: the recorder's result (short or negative); name: as above
    no_snapshot_partition,    // no "snapshot" entry
    snapshot_wipe_failed,     // name: the partition
};

// Prints the caller's message for an event.
using KernelFlashReport = void (*)(KernelFlashEvent event, const char *name, int value);

// Records the written kernel's length in the boot tables (a row's
// record_kernel hook).
using KernelRecorder = KernelRecord (*)(uint32_t kernel_size, int *result);

// The next kernel write records length instead of the image's stored
// size: a partition that stores the kernel compressed holds, and its boot
// loader loads, what the decompressor makes of it. Taken by that write
// only; 0 forgets it.
void kernel_loads_as(uint32_t length);

// Runs the steps in order; a failure after the kernel write leaves what was
// done in place. -1 on failure, else the snapshot wipe's result. record
// writes the kernel's length; nullptr: the device keeps no record
// (reported as no_boot_block).
int flash_kernel(const char *package, fw_image_entry *kernel, KernelRecorder record, KernelFlashReport report);

// flash_kernel with the recorder of the device's row: the set that the
// partition table read for the write selects (select_platform, its
// device_row), as the recovery finds it.
int flash_kernel_on_device(const char *package, fw_image_entry *kernel, KernelFlashReport report);

}  // namespace fw
