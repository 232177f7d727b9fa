// The MTD upgrade procedures: what each partition keeps or hands over
// while it is rewritten on raw NAND with UBI, the move of the upgrade log
// onto the new "rw" partition, the image sizes for the boot loader image
// table, and the kernel upgrader that writes the table behind the new
// kernel.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/paths.h"
#include "os/root.h"
#include "platform/mtd_loader_table.h"
#include "config/part_table.h"

namespace {

bool readable(const std::string &path) { return ::access(path.c_str(), R_OK) == 0; }

bool named(const part_info *part, const char *name) { return std::strcmp(part->name, name) == 0; }

// "rw" before it is rewritten: the preference backup and the golden name
// file are saved into the RAM filesystem.
int save_rw_files(part_info *part) {
    if (fw_mount_part(part, 0) < 0) return 0;
    const std::string pref = fw::rooted(fw::path::kPrefSysrwBackup);
    if (readable(pref)) run_cmd("cp -rf %s %s; sync", pref.c_str(), fw::rooted(fw::path::kRamPrefBackup).c_str());
    const std::string gold = fw::rooted(fw::path::kGoldname);
    if (readable(gold)) run_cmd("cp %s %s; sync", gold.c_str(), fw::rooted(fw::path::kRamGoldname).c_str());
    int r = fw_umount_part(part);
    return r >= 0 ? r : -1;
}

// "rw" after it was rewritten: the log moves onto it, the saved files go
// back. The partition stays mounted for the log.
int restore_rw_files(part_info *part) {
    int mounted = fw_mount_part(part, 0);
    if (mounted < 0) return 0;
    run_cmd("mkdir -p %s", fw::rooted(fw::path::kFlashLogDir).c_str());
    run_cmd("cp -rf %s %s", fw::rooted(fw::path::kRamLog).c_str(), fw::rooted(fw::path::kFlashLog).c_str());
    set_log_on_flash();
    const std::string ram_pref = fw::rooted(fw::path::kRamPrefBackup);
    if (readable(ram_pref)) {
        run_cmd("mkdir -p %s", fw::rooted(fw::path::kPrefBackupDir).c_str());
        run_cmd("cp -rf %s %s; sync", ram_pref.c_str(), fw::rooted(fw::path::kPrefSysrwBackup).c_str());
    }
    const std::string ram_gold = fw::rooted(fw::path::kRamGoldname);
    if (readable(ram_gold)) run_cmd("cp -rf %s %s; sync", ram_gold.c_str(), fw::rooted(fw::path::kGoldname).c_str());
    return mounted;
}

// The platform's UBI device must not stay attached while it is rewritten.
void detach_platform(const part_info *part) {
    if (part->fs_opt == nullptr) return;
    char volume[128];
    std::memset(volume, 0, sizeof volume);
    std::snprintf(volume, sizeof volume, "%s_0", part->fs_opt);
    if (::access(volume, R_OK) == 0) run_cmd("ubidetach -p %s 2>/dev/null", part->dev_path);
}

// The upgrader's messages, behind the function name and its fixed line.
FW_PRINTF(2, 3) void report(int line, const char *fmt, ...) {
    std::fprintf(stderr, "[%s():%05d] fw_flash_upgrader(): ", "fw_mtd_flash_upgrader", line);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

}  // namespace

extern "C" FW_API int fw_mtd_mkfs_preproc(part_info *part, fw_image_entry *) {
    if (part == nullptr || part->name == nullptr) return -1;
    part->mkfs_skip = 0;
    if (named(part, "rw")) return save_rw_files(part);
    if (named(part, "platform")) {
        detach_platform(part);
        return 0;
    }
    // "adjust" is kept as it is: its writer skips it.
    if (named(part, "adjust")) part->mkfs_skip = 1;
    return 0;
}

extern "C" FW_API int fw_mtd_mkfs_postproc(part_info *part, fw_image_entry *image) {
    if (part == nullptr || part->name == nullptr) return -1;
    if (named(part, "rw")) return restore_rw_files(part);

    // The loader table learns the sizes of the images it loads.
    struct SizeRule {
        const char *name;
        size_t offset;
    };
    static constexpr SizeRule kSizeRules[] = {
        {"ipl", fw::kIplSizeOffset},
        {"pnlbl", fw::kPnlblSizeOffset},
        {"uImage", fw::kKernelSizeOffset},
    };
    for (const SizeRule &rule : kSizeRules) {
        if (!named(part, rule.name)) continue;
        // Stored unaligned; the flash post-procedure aligns the sizes.
        if (fw::bld_img_tbl_ptr == nullptr) return 0;
        if (image == nullptr) return -1;
        fw::store_le32(fw::bytes_of(fw::bld_img_tbl_ptr) + rule.offset, image->size);
        return 0;
    }

    // A marker on the SD card asks for an empty cache partition.
    if (named(part, "pcache") && readable(fw::rooted(fw::path::kCardSoftPl))) return fw_mkfs_part(part, nullptr, nullptr);
    return 0;
}

extern "C" FW_API int fw_mtd_flash_upgrader(const char *path, fw_image_entry *image) {
    // Without the kernel's entry there is no size for the loader table.
    if (path == nullptr || image == nullptr) {
        report(397, "no package path or kernel image entry \n");
        return -1;
    }
    fw::PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0) {
        report(397, "fw_get_part_info() failed \n");
        return -1;
    }
    // The old snapshot must not survive a new kernel.
    part_info *snapshot = table.find("snapshot");
    if (snapshot == nullptr) {
        report(417, "no snapshot partition \n");
        return 0;
    }
    if (fw_mkfs_part(snapshot, nullptr, nullptr) < 0) {
        report(425, "mkfs_func failed (%s) \n", snapshot->name);
        return -1;
    }
    const int loaded = fw_proc_flash_preproc();
    if (loaded < 0) return -1;

    part_info *kernel = table.find("uImage");
    if (kernel == nullptr) {
        report(448, "no uImage partition \n");
        return loaded == 0 ? 0 : -1;
    }
    if (fw_mkfs_part(kernel, image, path) < 0) {
        report(456, "mkfs_func failed (%s) \n", kernel->name);
        return -1;
    }
    // The table's page is rewritten after an erase of all of mtd0.
    if (fw::rewrite_ipl() != 0) return -1;
    fw::store_le32(fw::bytes_of(&fw::bld_img_tbl_data) + fw::kKernelSizeOffset, image->size);
    return fw_proc_flash_postproc(nullptr) == 0 ? 0 : -1;
}
