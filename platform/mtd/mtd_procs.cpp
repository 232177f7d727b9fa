// SPDX-License-Identifier: MIT
// The MTD upgrade procedures: what each partition keeps or hands over
// while it is rewritten on raw NAND with UBI, the move of the upgrade log
// onto the new "rw" partition, the image sizes for the boot loader image
// table, and the kernel upgrader that writes the table behind the new
// kernel unless it already records it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config/part_table.h"
#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/paths.h"
#include "os/prefixed_message.h"
#include "os/root.h"
#include "platform/mtd/mtd_loader_table.h"
#include "platform/resumed_run.h"

namespace fw {
namespace {

bool readable(const std::string &path) { return ::access(path.c_str(), R_OK) == 0; }

template <typename Row, size_t N>
const Row *row_for(const Row (&rows)[N], const char *name) {
    for (const Row &row : rows)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// A step run for one partition, by its name.
struct StepRow {
    const char *name;
    int (*run)(part_info *part);
};

// ---- Before a partition is written ----------------------------------------

// "rw" before it is rewritten: the preference backup and the golden name
// file are saved into the RAM filesystem.
int save_rw_files(part_info *part) {
    if (fw_mount_part(part, 0) < 0) return 0;
    const std::string pref = rooted(path::kPrefSysrwBackup);
    if (readable(pref)) run_cmd("cp -rf %s %s; sync", pref.c_str(), rooted(path::kRamPrefBackup).c_str());
    const std::string gold = rooted(path::kGoldname);
    if (readable(gold)) run_cmd("cp %s %s; sync", gold.c_str(), rooted(path::kRamGoldname).c_str());
    int r = fw_umount_part(part);
    return r >= 0 ? r : -1;
}

// The platform's UBI device must not stay attached while it is rewritten.
int detach_platform(part_info *part) {
    if (part->fs_opt == nullptr) return 0;
    char volume[128];
    std::memset(volume, 0, sizeof volume);
    std::snprintf(volume, sizeof volume, "%s_0", part->fs_opt);
    if (::access(volume, R_OK) == 0) run_cmd("ubidetach -p %s 2>/dev/null", part->dev_path);
    return 0;
}

// "adjust" is kept as it is: its writer skips it.
int keep_adjust(part_info *part) {
    part->mkfs_skip = 1;
    return 0;
}

// Any partition not listed is written with nothing done before.
constexpr StepRow kBeforeSteps[] = {
    {"rw", save_rw_files},
    {"platform", detach_platform},
    {"adjust", keep_adjust},
};

// ---- After a partition is written ------------------------------------------

// "rw" after it was rewritten: the log moves onto it, the saved files go
// back. The partition stays mounted for the log.
int restore_rw_files(part_info *part) {
    int mounted = fw_mount_part(part, 0);
    if (mounted < 0) return 0;
    run_cmd("mkdir -p %s", rooted(path::kFlashLogDir).c_str());
    run_cmd("cp -rf %s %s", rooted(path::kRamLog).c_str(), rooted(path::kFlashLog).c_str());
    set_log_on_flash();
    const std::string ram_pref = rooted(path::kRamPrefBackup);
    if (readable(ram_pref)) {
        run_cmd("mkdir -p %s", rooted(path::kPrefBackupDir).c_str());
        run_cmd("cp -rf %s %s; sync", ram_pref.c_str(), rooted(path::kPrefSysrwBackup).c_str());
    }
    const std::string ram_gold = rooted(path::kRamGoldname);
    if (readable(ram_gold)) run_cmd("cp -rf %s %s; sync", ram_gold.c_str(), rooted(path::kGoldname).c_str());
    return mounted;
}

// A marker on the SD card asks for an empty cache partition.
int wipe_pcache_on_request(part_info *part) {
    if (!readable(rooted(path::kCardSoftPl))) return 0;
    return fw_mkfs_part(part, nullptr, nullptr);
}

// Any partition listed in neither this nor the size rules: nothing after.
constexpr StepRow kAfterSteps[] = {
    {"rw", restore_rw_files},
    {"pcache", wipe_pcache_on_request},
};

// The loader table learns the sizes of the images it loads.
struct SizeRow {
    const char *name;
    size_t offset;
};

constexpr SizeRow kSizeRules[] = {
    {"ipl", kIplSizeOffset},
    {"pnlbl", kPnlblSizeOffset},
    {"uImage", kKernelSizeOffset},
};

// Stored unaligned; the flash post-procedure aligns the sizes.
int record_size(const SizeRow &rule, const fw_image_entry *image) {
    if (bld_img_tbl_ptr == nullptr) return 0;
    if (image == nullptr) return -1;
    store_le32(bytes_of(bld_img_tbl_ptr) + rule.offset, image->size);
    return 0;
}

// ---- The kernel ------------------------------------------------------------

constexpr const char *kUpgrader = "fw_mtd_flash_upgrader";

// The source line numbers the upgrader's messages carry, as the device's
// upgrader prints them. The argument message has no number of its own
// there; it shares the partition table's.
constexpr int kLineEntry = 397;
constexpr int kLinePartTable = 397;
constexpr int kLineNoSnapshot = 417;
constexpr int kLineSnapshotWipe = 425;
constexpr int kLineNoKernel = 448;
constexpr int kLineKernelWrite = 456;

// The upgrader's messages, behind the function name and its fixed line.
FW_PRINTF(2, 3) void report(int line, const char *fmt, ...) {
    char body[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    print_prefixed(kUpgrader, line, "fw_flash_upgrader(): %s", body);
}

int flash_kernel(const char *path, fw_image_entry *image) {
    // The kernel's writer would take an empty entry for no image: the
    // partition would be erased and the table would record no kernel.
    if (image->size == 0) {
        report(kLineEntry, "kernel image of %s has size 0, nothing written \n", path);
        return -1;
    }
    PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0) {
        report(kLinePartTable, "fw_get_part_info() failed \n");
        return -1;
    }
    // The old snapshot must not survive a new kernel.
    part_info *snapshot = table.find("snapshot");
    if (snapshot == nullptr) {
        report(kLineNoSnapshot, "no snapshot partition \n");
        return 0;
    }
    if (fw_mkfs_part(snapshot, nullptr, nullptr) < 0) {
        report(kLineSnapshotWipe, "mkfs_func failed (%s) \n", snapshot->name);
        return -1;
    }
    const int loaded = fw_proc_flash_preproc();
    if (loaded < 0) return -1;

    part_info *kernel = table.find("uImage");
    if (kernel == nullptr) {
        report(kLineNoKernel, "no uImage partition \n");
        return loaded == 0 ? 0 : -1;
    }
    if (fw_mkfs_part(kernel, image, path) < 0) {
        report(kLineKernelWrite, "mkfs_func failed (%s) \n", kernel->name);
        return -1;
    }
    // A whole upgrade writes the table once, recording this kernel, behind
    // the new IPL: rewriting mtd0 again would program the same page behind
    // a second erase of the IPL, a second window in which nothing boots.
    if (loader_table_records_kernel(image->size)) {
        print_log("> the loader table in page %d of %s already records the kernel's %u bytes: not rewritten \n",
                  kBldTblPage, rooted(path::kMtd0).c_str(), image->size);
        return 0;
    }
    // The table's page is rewritten after an erase of all of mtd0.
    if (rewrite_ipl() != 0) return -1;
    store_le32(bytes_of(&bld_img_tbl_data) + kKernelSizeOffset, image->size);
    return fw_proc_flash_postproc(nullptr) == 0 ? 0 : -1;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_mtd_mkfs_preproc(part_info *part, fw_image_entry *) {
    if (part == nullptr || part->name == nullptr) return -1;
    return fw::c_edge("fw_mtd_mkfs_preproc", -1, [&] {
        part->mkfs_skip = 0;
        if (const fw::StepRow *step = fw::row_for(fw::kBeforeSteps, part->name)) return step->run(part);
        return 0;
    });
}

extern "C" FW_API int fw_mtd_mkfs_postproc(part_info *part, fw_image_entry *image) {
    if (part == nullptr || part->name == nullptr) return -1;
    return fw::c_edge("fw_mtd_mkfs_postproc", -1, [&] {
        if (const fw::StepRow *step = fw::row_for(fw::kAfterSteps, part->name)) return step->run(part);
        if (const fw::SizeRow *rule = fw::row_for(fw::kSizeRules, part->name)) return fw::record_size(*rule, image);
        return 0;
    });
}

extern "C" FW_API int fw_mtd_flash_upgrader(const char *path, fw_image_entry *image) {
    // Without the kernel's entry there is no size for the loader table.
    if (path == nullptr || image == nullptr) {
        fw::report(fw::kLineEntry, "no package path or kernel image entry \n");
        return -1;
    }
    return fw::c_edge("fw_mtd_flash_upgrader", -1, [&] { return fw::flash_kernel(path, image); });
}
