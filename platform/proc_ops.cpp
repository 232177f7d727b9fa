// The platform procedure record, its five dispatchers and the registration
// that fills it with the procedure set that fits the device: eMMC when the
// "platform" partition is ext4, MTD when it is ubifs.
#include <cstdio>
#include <cstring>

#include "fwupgrade.h"
#include "config/part_table.h"

namespace {

// The two procedure sets, slot by slot as the record orders them.
constexpr fw_proc_ops kEmmcProcs = {
    fw_emmc_flash_upgrader,  // flash_upgrader
    fw_emmc_mkfs_preproc,    // mkfs_preproc
    fw_emmc_mkfs_postproc,   // mkfs_postproc
    fw_emmc_flash_preproc,   // flash_preproc
    fw_emmc_flash_postproc,  // flash_postproc
};

constexpr fw_proc_ops kMtdProcs = {
    fw_mtd_flash_upgrader,  // flash_upgrader
    fw_mtd_mkfs_preproc,    // mkfs_preproc
    fw_mtd_mkfs_postproc,   // mkfs_postproc
    fw_mtd_flash_preproc,   // flash_preproc
    fw_mtd_flash_postproc,  // flash_postproc
};

fw_proc_ops proc_record = {};

// The registered slot, or nullptr when nothing is registered or the slot
// is empty.
template <typename Slot>
Slot slot(Slot fw_proc_ops::*member) {
    return fw_proc_current ? fw_proc_current->*member : nullptr;
}

}  // namespace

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
    const fw_proc_ops *set;
    switch (platform->fs_type) {
    case FS_TYPE_UBIFS: set = &kMtdProcs; break;
    case FS_TYPE_EXT4: set = &kEmmcProcs; break;
    default:
        std::fprintf(stderr, "Not support type: %d \n", static_cast<int>(platform->fs_type));
        return -1;
    }
    proc_record = *set;
    fw_proc_current = &proc_record;
    return 0;
}

}  // extern "C"
