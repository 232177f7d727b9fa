// SPDX-License-Identifier: MIT
// The eMMC procedure set as a row: ext4 "platform", raw "uImage", the boot
// block in sector 0 of boot0.
#include "fwupgrade.h"
#include "os/paths.h"
#include "platform/emmc/img_info_block.h"
#include "platform/emmc/kernel_cover.h"
#include "platform/platform_rows.h"

namespace fw {
namespace {

// The "platform" and "opt" post-procedures leave the marker and preference
// files that the "bootloader" pre-procedure and the "pref_default"
// post-procedure read.
constexpr FirstPartition kFirst[] = {
    {"platform", "its post-procedure leaves the release and watchdog markers that later pre-procedures read"},
    {"opt", "its post-procedure leaves the preference files that the \"pref_default\" post-procedure reads"},
};

// The boot block records the kernel (entry 1). It records rom.bin's
// length too, but only for a rom.bin that a partition receives: the
// record alone is no place for the image.
constexpr RecordedImage kRecorded[] = {
    {"uImage", "uImage", nullptr, nullptr},
};

// The boot loader's image goes behind the device's first sector, and the
// boot ROM loads as many bytes of it as entry 0 of the boot block records:
// 125 blocks, a record the upgrade never changes. A longer image would be
// written whole and loaded cut short.
constexpr SpecialArea kAreas[] = {
    {"bootloader", "/dev/mmcblk0p1", 512, 125 * 512, "the 125 blocks that boot block entry 0 loads"},
};

// The preference backups that the device's system leaves in RAM before an
// upgrade and the "opt" post-procedure adds: the "pref" and "pref_default"
// post-procedures write them back after the partitions were blanked.
constexpr const char *kRamHandover[] = {path::kPrefAppRestoreBackup, path::kPrefLineBackup, path::kPrefSysrwBackup,
                                        path::kPrefDefaultBackup};

}  // namespace

extern const PlatformRow kEmmcRow = {
    "eMMC",
    FS_TYPE_EXT4,
    {fw_emmc_flash_upgrader, fw_emmc_mkfs_preproc, fw_emmc_mkfs_postproc, fw_emmc_flash_preproc,
     fw_emmc_flash_postproc},
    kFirst,
    sizeof kFirst / sizeof kFirst[0],
    kRecorded,
    sizeof kRecorded / sizeof kRecorded[0],
    // The post-procedure writes the block from the copy the pre-procedure
    // loaded and sets entry 1 itself: it comes last.
    {"boot block", "/dev/mmcblk0boot0", 0, static_cast<uint32_t>(kImgInfoSize), PostprocTime::last, nullptr,
     "flash post-procedure (boot block)", false},
    kAreas,
    sizeof kAreas / sizeof kAreas[0],
    nullptr,
    "snapshot",
    "an old hibernation image must never resume over a new kernel or root filesystem",
    // The record the post-procedure wrote is checked against the kernel's
    // length: a longer kernel would be loaded cut short. It is raised only
    // where the post-procedure recorded its fixed 6836 blocks.
    cover_kernel_in_boot_block,
    FS_TYPE_RAW,
    // The recovery writes the kernel's own length into entry 1 after the
    // kernel (record_kernel): nothing to check before.
    nullptr,
    record_kernel_size,
    // A whole upgrade's post-procedure records the kernel's own length, not
    // the fixed 6836 blocks: the kernel's count is never written short.
    record_kernel_in_postproc,
    kRamHandover,
    sizeof kRamHandover / sizeof kRamHandover[0],
};

}  // namespace fw
