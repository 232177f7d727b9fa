// SPDX-License-Identifier: MIT
#include "recovery/kernel_room.h"

#include <cstdio>
#include <unistd.h>

#include "config/part_table.h"
#include "os/paths.h"
#include "os/root.h"
#include "package/kernel_entry.h"
#include "partition/backend_util.h"
#include "platform/platform_rows.h"

namespace fw {
namespace {

// The device's partition table, or false where it cannot be read: a
// missing "/etc/parttab" is left to the flash step to report.
bool read_table(PartTable &table) {
    if (::access(rooted(path::kPartTab).c_str(), R_OK) != 0) return false;
    return fw_get_part_info(table.parts, &table.count) >= 0;
}

}  // namespace

bool kernel_fits_boot_loader(const std::string &package, const fw_image_entry &kernel) {
    PartTable table;
    if (!read_table(table)) return true;
    const part_info *kernel_part = table.find("uImage");
    if (kernel_part == nullptr) return true;
    const PlatformRow *row = select_platform(table.parts, table.count).device_row();
    if (row == nullptr || row->kernel_room == nullptr) return true;
    uint32_t room = 0;
    const KernelRoom known = row->kernel_room(*kernel_part, &room);
    if (known == KernelRoom::unlimited) return true;
    const std::string device = rooted(row->tables.device);
    if (known == KernelRoom::unreadable) {
        std::printf("fw_start_recovery(): %s of %s unreadable, kernel length not checked against it \n",
                    row->tables.what, device.c_str());
        return true;
    }
    if (kernel.size <= room) return true;
    std::printf("fw_get_info(%s): image 0 (kernel) of %u bytes is longer than the %u bytes the %s of %s loads \n",
                package.c_str(), kernel.size, room, row->tables.what, device.c_str());
    return false;
}

bool kernel_boots(const std::string &package, const fw_image_entry &kernel) {
    uint64_t capacity = 0;
    PartTable table;
    if (read_table(table)) {
        if (const part_info *part = table.find("uImage")) {
            // A partition that stores the kernel compressed holds a stream,
            // not the image the boot loader reads: its content is not
            // judged here.
            if (part->fs_type == FS_TYPE_RAW && decompressor_word(part->compress_type) != nullptr) return true;
            if (!partition_capacity(part, &capacity)) capacity = 0;
        }
    }
    const std::string fault = pkg::kernel_content_fault(package, kernel, capacity);
    if (fault.empty()) return true;
    std::printf("fw_get_info(%s): %s \n", package.c_str(), fault.c_str());
    return false;
}

}  // namespace fw
