// SPDX-License-Identifier: MIT
// The write step of the recovery: the package's kernel into "uImage", its
// length recorded as the device's row records it, then a wiped
// "snapshot".
#include <cstdio>
#include <cstring>
#include <string>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/paths.h"
#include "os/root.h"
#include "platform/kernel_flash.h"

namespace {

// The recovery's messages: plain lines on standard output.
void say(fw::KernelFlashEvent event, const char *name, int value) {
    using E = fw::KernelFlashEvent;
    switch (event) {
    case E::empty_kernel:
        std::printf("fw_flash_upgrader(): kernel image of %s has size 0, nothing written \n", name);
        break;
    case E::part_table_failed: std::puts("fw_flash_upgrader(): fw_get_part_info() failed "); break;
    case E::no_kernel_partition: std::puts("fw_flash_upgrader(): no uImage partition "); break;
    case E::kernel_write_failed:
    case E::snapshot_wipe_failed: std::printf("fw_flash_upgrader(): mkfs_func failed (%s) \n", name); break;
    case E::no_boot_block:
        std::printf("fw_flash_upgrader(): no %s on this device, boot image information not updated \n",
                    fw::path::kBoot0);
        break;
    // The device's row names where its record lives (the eMMC boot
    // partition on the devices that keep one).
    case E::boot_block_unreadable:
        std::printf("fw_flash_upgrader(): boot image information of %s unreadable (result %d), not updated \n",
                    fw::rooted(name != nullptr ? name : fw::path::kBoot0).c_str(), value);
        break;
    case E::boot_block_write_failed:
        std::printf("fw_flash_upgrader(): boot image information of %s not written (result %d) \n",
                    fw::rooted(name != nullptr ? name : fw::path::kBoot0).c_str(), value);
        break;
    case E::no_snapshot_partition: std::puts("fw_flash_upgrader(): no snapshot partition "); break;
    }
}

}  // namespace

namespace fw {
namespace {

int flash_upgrader(const char *path, fw_image_entry *images) {
    if (path == nullptr || images == nullptr) {
        std::puts("fw_flash_upgrader(): no package path or image directory ");
        return -1;
    }
    // The kernel is entry 0 of the directory.
    return fw::flash_kernel_on_device(path, &images[0], say);
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_flash_upgrader(const char *path, fw_image_entry *images) {
    return fw::c_edge("fw_flash_upgrader", -1, [&] { return fw::flash_upgrader(path, images); });
}
