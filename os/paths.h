// SPDX-License-Identifier: MIT
// The device's fixed paths, each written once as the device spells it.
// Compose them with rooted() (os/root.h) at the point of use.
#pragma once

namespace fw::path {

inline constexpr const char *kPartTab = "/etc/parttab";
inline constexpr const char *kImageTab = "/etc/imagetab";
inline constexpr const char *kGuiInfo = "/etc/fw_gui.info";
inline constexpr const char *kMounts = "/proc/mounts";
inline constexpr const char *kMem = "/dev/mem";
inline constexpr const char *kFb0 = "/dev/fb0";
inline constexpr const char *kRamLog = "/upgrade.txt";
inline constexpr const char *kFlashLogMount = "/mnt/root";
inline constexpr const char *kFlashLogDir = "/mnt/root/fw/log/";
inline constexpr const char *kFlashLog = "/mnt/root/fw/log/upgrade.txt";
inline constexpr const char *kCardMount = "/mnt/mmc";
inline constexpr const char *kCardDevice = "/dev/mmcblk1p1";
inline constexpr const char *kCardSupport = "/sys/devices/platform/dw_mmc_sdcard.0/support_card";
inline constexpr const char *kBoot0 = "/dev/mmcblk0boot0";
inline constexpr const char *kBoot0ForceRo = "/sys/block/mmcblk0boot0/force_ro";
inline constexpr const char *kBoot1ForceRo = "/sys/block/mmcblk0boot1/force_ro";
inline constexpr const char *kMtab = "/etc/mtab";
inline constexpr const char *kMicomHex = "/etc/micom.hex";
inline constexpr const char *kTmpMicomHex = "/tmp/micom.hex";

// Board identity: the running system's version lines and the board
// version of the firmware's snapshot image.
inline constexpr const char *kVersionInfo = "/etc/version.info";
inline constexpr const char *kBdConf = "/etc/bd.conf";

// Hand-over and marker files of the eMMC procedures, in the RAM filesystem
// and on the card.
inline constexpr const char *kEtc = "/etc";
inline constexpr const char *kOfficialOld = "/etc/official_old";
inline constexpr const char *kOfficialNew = "/etc/official_new";
inline constexpr const char *kWatchdogOld = "/etc/watchdog_enable_old";
inline constexpr const char *kWatchdogNew = "/etc/watchdog_enable_new";
inline constexpr const char *kPrefBackupDir = "/backup/pref";
inline constexpr const char *kPrefDefaultBackup = "/backup/pref/pref_default.bin";
inline constexpr const char *kPrefAppRestoreBackup = "/backup/pref/pref_app_restore.backup";
inline constexpr const char *kPrefLineBackup = "/backup/pref/pref_line.backup";
inline constexpr const char *kPrefSysrwBackup = "/backup/pref/pref_sysrw.backup";
inline constexpr const char *kCardSoftPl = "/mnt/mmc/soft.pl";
inline constexpr const char *kRestoreFiles = "/usr/sbin/restore_files.sh";

// Where the eMMC post-procedures mount the partitions just written.
inline constexpr const char *kOpt = "/opt";
inline constexpr const char *kOptDefaultPref = "/opt/pref/default/pref.bin";
inline constexpr const char *kOptBdConf = "/opt/etc/bd.conf";
inline constexpr const char *kOptRootfs = "/opt/rootfs";
inline constexpr const char *kRootfsSysassert = "/opt/rootfs/etc/sysassert_enable";
inline constexpr const char *kRootfsWatchdog = "/opt/rootfs/etc/watchdog_enable";

inline constexpr const char *kGuiCardErr = "/fw_gui_rimage_card_err.raw";
inline constexpr const char *kGuiDamagedFw = "/fw_gui_rimage_damaged_fw.raw";
inline constexpr const char *kGuiNoFw = "/fw_gui_rimage_no_fw.raw";
inline constexpr const char *kGuiInitFail = "/fw_gui_rimage_init_fail.raw";

// The raw NAND device: page 63 of mtd0 holds the boot loader image table,
// pages 0 to 62 the IPL; the scratch files the table and the IPL pass
// through while mtd0 is rewritten.
inline constexpr const char *kMtd0 = "/dev/mtd0";
inline constexpr const char *kTmpBldImgTbl = "/tmp/bld_img_tbl";
inline constexpr const char *kTmpIpl = "/tmp/ipl";
// What the MTD "rw" partition hands over through the RAM filesystem while
// it is rewritten (beside kPrefSysrwBackup).
inline constexpr const char *kRamPrefBackup = "/pref_sysrw.backup";
inline constexpr const char *kGoldname = "/mnt/root/goldname.txt";
inline constexpr const char *kRamGoldname = "/goldname.txt";

}  // namespace fw::path
