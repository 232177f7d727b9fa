// The platform procedure record, its five dispatchers and the registration
// that fills it with the procedure set that fits the device: the row of
// platform/platform_rows.cpp selected by the "platform" partition's type
// (eMMC for ext4, MTD for ubifs).
#include <cstdio>
#include <cstring>

#include "fwupgrade.h"
#include "config/part_table.h"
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
}  // namespace fw

extern "C" {

FW_API fw_proc_ops *fw_proc_current = nullptr;

FW_API int fw_proc_flash_upgrader(const char *path, fw_image_entry *image) {
    auto f = slot(&fw_proc_ops::flash_upgrader);
    return f ? f(path, image) : -1;
}

FW_API int fw_proc_mkfs_preproc(part_info *part, fw_image_entry *image) {
    auto f = slot(&fw_proc_ops::mkfs_preproc);
    return f ? f(part, image) : -1;
}

FW_API int fw_proc_mkfs_postproc(part_info *part, fw_image_entry *image) {
    auto f = slot(&fw_proc_ops::mkfs_postproc);
    return f ? f(part, image) : -1;
}

FW_API int fw_proc_flash_preproc(void) {
    auto f = slot(&fw_proc_ops::flash_preproc);
    return f ? f() : -1;
}

FW_API int fw_proc_flash_postproc(fw_image_entry *images) {
    auto f = slot(&fw_proc_ops::flash_postproc);
    return f ? f(images) : -1;
}

FW_API int fw_init_proc_plugin(void) {
    fw::PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0) {
        std::fprintf(stderr, "[%s():%05d] fw_get_part_info() failed! \n", "fw_init_proc_plugin", 70);
        return -1;
    }
    const part_info *platform = table.find("platform");
    if (platform == nullptr) {
        std::fprintf(stderr, "[%s():%05d] no rootfs info \n", "fw_init_proc_plugin", 84);
        return -1;
    }
    const fw::PlatformRow *row = fw::platform_for_type(static_cast<int>(platform->fs_type));
    if (row == nullptr) {
        std::fprintf(stderr, "Not support type: %d \n", static_cast<int>(platform->fs_type));
        return -1;
    }
    fw::register_platform(*row);
    return 0;
}

}  // extern "C"
