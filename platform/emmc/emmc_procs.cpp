// SPDX-License-Identifier: MIT
// The eMMC procedure set's per-partition steps and its kernel writer:
// which partitions keep their content through an upgrade, what is restored
// or harvested once a partition is written, and the kernel write with its
// boot block record and the snapshot wipe.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/os.h"
#include "os/paths.h"
#include "os/prefixed_message.h"
#include "os/root.h"
#include "partition/backend_util.h"
#include "platform/banner_lines.h"
#include "platform/emmc/img_info_block.h"
#include "platform/kernel_flash.h"

extern "C" {
FW_API int ss_upgrade = 0;
}

namespace fw {
namespace {

bool exists(const char *fixed_path) { return ::access(rooted(fixed_path).c_str(), F_OK) == 0; }
bool readable(const char *fixed_path) { return ::access(rooted(fixed_path).c_str(), R_OK) == 0; }

void step_message(const char *text) {
    std::fprintf(stderr, "%s", kDashLine);
    std::fputs(text, stderr);
}

// ---- What survives an upgrade --------------------------------------------

using KeepRule = bool (*)(const part_info &part, const fw_image_entry *image);

bool always(const part_info &, const fw_image_entry *) { return true; }
bool never(const part_info &, const fw_image_entry *) { return false; }

// The boot loader is left alone only when the old and the new firmware are
// both official releases, the package brings the version the device runs,
// and the watchdog setting does not change: the loader reads it.
bool keep_bootloader(const part_info &part, const fw_image_entry *image) {
    if (!exists(path::kOfficialOld) || !exists(path::kOfficialNew)) return false;
    // The directory's version field need not end in a NUL: at most its
    // 8 bytes are the version.
    char version[sizeof image->img_version + 1] = {};
    if (image != nullptr) std::memcpy(version, image->img_version, sizeof image->img_version);
    if (check_bootloader_version(part.img_name, image != nullptr ? version : nullptr) != 0) return false;
    const int new_state = exists(path::kWatchdogNew) ? 1 : 0;
    const int old_state = exists(path::kWatchdogOld) ? 1 : 0;
    std::fprintf(stderr, "[%s] same version!\n", part.img_name);
    if (old_state == new_state) return true;
    std::fprintf(stderr, "Watchdog Status is different!\n");
    std::fprintf(stderr, "Old F/W : %d, New F/W : %d\n", old_state, new_state);
    return false;
}

// The upgrader asks for a new snapshot by setting ss_upgrade.
bool keep_snapshot(const part_info &, const fw_image_entry *) { return ss_upgrade == 0; }

// The cache belongs to the software the card brings along.
bool keep_pcache(const part_info &, const fw_image_entry *) { return readable(path::kCardSoftPl); }

struct KeepRow {
    const char *name;
    KeepRule keep;
};

// Any partition not listed is written.
constexpr KeepRow kKeepRules[] = {
    {"bootloader", keep_bootloader},
    {"vImage", never},
    {"adj", always},
    {"pref", always},
    {"pref_default", always},
    {"pref_recovery", always},
    {"snapshot", keep_snapshot},
    {"pcache", keep_pcache},
};

// ---- What is restored once a partition is written -------------------------

// The user's preferences saved before the upgrade, each at its place in the
// preference partition (512-byte blocks from its start).
struct PrefBackup {
    const char *file;
    const char *label;
    int seek_block;
};

constexpr PrefBackup kPrefBackups[] = {
    {path::kPrefAppRestoreBackup, "APP_RESTORE", 768},  // 384 KiB
    {path::kPrefLineBackup, "LINE", 1024},              // 512 KiB
    {path::kPrefSysrwBackup, "SYSRW", 2048},            // 1 MiB
};

// The new "opt": its default preferences are kept in RAM for the
// "pref_default" partition, the system restores its own files, and the
// board version of the new snapshot image is taken over.
void after_opt(const part_info &part) {
    const std::string opt = rooted(path::kOpt);
    run_cmd("mount -t ext4 %s %s", part.dev_path, opt.c_str());
    if (readable(path::kOptDefaultPref)) {
        step_message("Copy default Preference file to Ramfs to flash\n");
        run_cmd("mkdir -p %s", rooted(path::kPrefBackupDir).c_str());
        run_cmd("cp %s %s", rooted(path::kOptDefaultPref).c_str(), rooted(path::kPrefDefaultBackup).c_str());
    }
    // Straight to the shell: neither echoed nor logged.
    os().system((rooted(path::kRestoreFiles) + " --restore").c_str());
    if (readable(path::kOptBdConf)) {
        step_message("Copy board version information based on snapshot image\n");
        run_cmd("cp %s %s", rooted(path::kOptBdConf).c_str(), rooted(path::kEtc).c_str());
    }
    run_cmd("umount %s", opt.c_str());
}

// The preference partition starts blank, then gets back what was saved.
void after_pref(const part_info &part) {
    run_cmd("dd if=/dev/zero of=%s", part.dev_path);
    for (const PrefBackup &b : kPrefBackups) {
        if (!readable(b.file)) continue;
        std::fprintf(stderr, "%s", kDashLine);
        std::fprintf(stderr, "Resore preference backup data(%s)\n", b.label);
        run_cmd("pv -tpreb %s | dd of=%s obs=512 seek=%d", rooted(b.file).c_str(), part.dev_path, b.seek_block);
    }
}

// The default preferences that the "opt" step kept in RAM.
void after_pref_default(const part_info &part) {
    if (readable(path::kPrefDefaultBackup))
        run_cmd("pv -tpreb %s | dd of=%s", rooted(path::kPrefDefaultBackup).c_str(), part.dev_path);
}

// The new root filesystem tells whether it is an official release and,
// if so, whether it runs the watchdog; the "bootloader" rule reads both.
void after_platform(const part_info &part) {
    const std::string rootfs = rooted(path::kOptRootfs);
    run_cmd("mkdir -p %s", rootfs.c_str());
    run_cmd("mount -t ext4 %s %s", part.dev_path, rootfs.c_str());
    if (readable(path::kRootfsSysassert)) {
        std::fprintf(stderr, "This Firmware is the officially released firmware!!!\n");
        run_cmd("touch %s", rooted(path::kOfficialNew).c_str());
        if (readable(path::kRootfsWatchdog)) {
            step_message("Copy bootloader watchdog file to Ramfs\n");
            run_cmd("cp %s %s", rooted(path::kRootfsWatchdog).c_str(), rooted(path::kWatchdogNew).c_str());
        }
    }
    run_cmd("umount %s", rootfs.c_str());
}

struct AfterRow {
    const char *name;
    void (*run)(const part_info &part);
};

// Nothing happens after any other partition.
constexpr AfterRow kAfterSteps[] = {
    {"opt", after_opt},
    {"pref", after_pref},
    {"pref_default", after_pref_default},
    {"platform", after_platform},
};

template <typename Row, size_t N>
const Row *row_for(const Row (&rows)[N], const char *name) {
    for (const Row &row : rows)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// ---- The kernel ------------------------------------------------------------

constexpr const char *kUpgrader = "fw_emmc_flash_upgrader";

// The source line numbers the upgrader's messages carry, as the device's
// upgrader prints them. The argument and boot block messages have no
// number of their own there; they take numbers in the same sequence.
constexpr int kLineEntry = 355;
constexpr int kLinePartTable = 361;
constexpr int kLineNoKernel = 377;
constexpr int kLineKernelWrite = 384;
constexpr int kLineNoBootBlock = 396;
constexpr int kLineBootBlockUnreadable = 400;
constexpr int kLineBootBlockWrite = 404;
constexpr int kLineNoSnapshot = 410;
constexpr int kLineSnapshotWipe = 417;

// One message on stderr behind the "[function():line] " prefix.
void report(int line, const char *fmt, ...) FW_PRINTF(2, 3);
void report(int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_prefixed(kUpgrader, line, fmt, ap);
    va_end(ap);
}

void say(KernelFlashEvent event, const char *name, int value) {
    using E = KernelFlashEvent;
    switch (event) {
    case E::empty_kernel:
        report(kLineEntry, "fw_flash_upgrader(): kernel image of %s has size 0, nothing written \n", name);
        break;
    case E::part_table_failed: report(kLinePartTable, "fw_flash_upgrader(): fw_get_part_info() failed \n"); break;
    case E::no_kernel_partition: report(kLineNoKernel, "fw_flash_upgrader(): no vImage partition \n"); break;
    case E::kernel_write_failed: report(kLineKernelWrite, "fw_flash_upgrader(): mkfs_func failed (%s) \n", name); break;
    case E::no_boot_block:
        report(kLineNoBootBlock, "fw_flash_upgrader(): no %s on this device, boot image information not updated \n",
               rooted(path::kBoot0).c_str());
        break;
    case E::boot_block_unreadable:
        report(kLineBootBlockUnreadable,
               "fw_flash_upgrader(): boot image information of %s unreadable (result %d), not updated \n",
               rooted(path::kBoot0).c_str(), value);
        break;
    case E::boot_block_write_failed:
        report(kLineBootBlockWrite, "fw_flash_upgrader(): boot image information of %s not written (result %d) \n",
               rooted(path::kBoot0).c_str(), value);
        break;
    case E::no_snapshot_partition: report(kLineNoSnapshot, "fw_flash_upgrader(): no snapshot partition \n"); break;
    case E::snapshot_wipe_failed:
        report(kLineSnapshotWipe, "fw_flash_upgrader(): mkfs_func failed (%s) \n", name);
        break;
    }
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_emmc_mkfs_preproc(part_info *part, fw_image_entry *image) {
    return fw::guarded("fw_emmc_mkfs_preproc", part, [&] {
        part->mkfs_skip = 0;
        const fw::KeepRow *rule = fw::row_for(fw::kKeepRules, part->name);
        if (rule != nullptr && rule->keep(*part, image)) part->mkfs_skip = 1;
        return 0;
    });
}

extern "C" FW_API int fw_emmc_mkfs_postproc(part_info *part, fw_image_entry *) {
    return fw::guarded("fw_emmc_mkfs_postproc", part, [&] {
        if (const fw::AfterRow *step = fw::row_for(fw::kAfterSteps, part->name)) step->run(*part);
        return 0;
    });
}

extern "C" FW_API int fw_emmc_flash_upgrader(const char *path, fw_image_entry *image) {
    if (path == nullptr || image == nullptr) {
        fw::report(fw::kLineEntry, "fw_flash_upgrader(): no package path or kernel image entry \n");
        return -1;
    }
    return fw::c_edge("fw_emmc_flash_upgrader", -1,
                      [&] { return fw::flash_kernel(path, image, fw::record_kernel_size, fw::say); });
}
