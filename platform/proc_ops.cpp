// SPDX-License-Identifier: MIT
// The platform procedure record, its five dispatchers and the registration
// that fills it with the procedure set that fits the device: the row of
// platform/platform_rows.h that the "platform" partition's type selects
// (select_platform).
#include <cstdio>
#include <cstring>

#include "config/part_table.h"
#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/prefixed_message.h"
#include "platform/platform_rows.h"

namespace {

fw_proc_ops proc_record = {};

// The registered slot, or nullptr when nothing is registered or the slot
// is empty.
template <typename Slot>
Slot slot(Slot fw_proc_ops::*member) {
    return fw_proc_current ? fw_proc_current->*member : nullptr;
}

}  // namespace

namespace fw {

fw_proc_ops *procedure_record() { return &proc_record; }

namespace {

int init_proc_plugin() {
    PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0) {
        print_prefixed("fw_init_proc_plugin", 70, "fw_get_part_info() failed! \n");
        return -1;
    }
    const PlatformChoice choice = select_platform(table.parts, table.count);
    if (choice.selection == PlatformSelection::no_platform_partition) {
        print_prefixed("fw_init_proc_plugin", 84, "no rootfs info \n");
        return -1;
    }
    if (choice.row == nullptr) {
        std::fprintf(stderr, "Not support type: %d \n", choice.fs_type);
        return -1;
    }
    register_platform(*choice.row);
    return 0;
}

}  // namespace
}  // namespace fw

extern "C" {

FW_API fw_proc_ops *fw_proc_current = nullptr;

FW_API int fw_proc_flash_upgrader(const char *path, fw_image_entry *image) {
    return fw::c_edge("fw_proc_flash_upgrader", -1, [&] {
        auto f = slot(&fw_proc_ops::flash_upgrader);
        return f ? f(path, image) : -1;
    });
}

FW_API int fw_proc_mkfs_preproc(part_info *part, fw_image_entry *image) {
    return fw::c_edge("fw_proc_mkfs_preproc", -1, [&] {
        auto f = slot(&fw_proc_ops::mkfs_preproc);
        return f ? f(part, image) : -1;
    });
}

FW_API int fw_proc_mkfs_postproc(part_info *part, fw_image_entry *image) {
    return fw::c_edge("fw_proc_mkfs_postproc", -1, [&] {
        auto f = slot(&fw_proc_ops::mkfs_postproc);
        return f ? f(part, image) : -1;
    });
}

FW_API int fw_proc_flash_preproc(void) {
    return fw::c_edge("fw_proc_flash_preproc", -1, [&] {
        auto f = slot(&fw_proc_ops::flash_preproc);
        return f ? f() : -1;
    });
}

FW_API int fw_proc_flash_postproc(fw_image_entry *images) {
    return fw::c_edge("fw_proc_flash_postproc", -1, [&] {
        auto f = slot(&fw_proc_ops::flash_postproc);
        return f ? f(images) : -1;
    });
}

FW_API int fw_init_proc_plugin(void) { return fw::c_edge("fw_init_proc_plugin", -1, fw::init_proc_plugin); }

}  // extern "C"
