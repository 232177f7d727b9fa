// The kernel write that the recovery and the eMMC procedure set share: the
// package's kernel into "uImage", its length into the boot block, then a
// wiped "snapshot". Only the messages differ between the two callers.
#pragma once

#include "fwupgrade.h"

namespace fw {

// The points at which the write reports something.
enum class KernelFlashEvent {
    empty_kernel,            // name: the package; the kernel's entry has size 0, nothing written
    part_table_failed,       // "/etc/parttab" unreadable
    no_kernel_partition,     // no "uImage" entry
    kernel_write_failed,     // name: the partition
    no_boot_block,           // the device has no boot0: not updated, not a failure
    boot_block_unreadable,   // value: read_img_info's result; not written back
    boot_block_write_failed, // value: write_img_info's result (short or negative)
    no_snapshot_partition,   // no "snapshot" entry
    snapshot_wipe_failed,    // name: the partition
};

// Prints the caller's message for an event.
using KernelFlashReport = void (*)(KernelFlashEvent event, const char *name, int value);

// Runs the steps in order; a failure after the kernel write leaves what was
// done in place. -1 on failure, else the snapshot wipe's result.
int flash_kernel(const char *package, fw_image_entry *kernel, KernelFlashReport report);

}  // namespace fw
