// SPDX-License-Identifier: MIT
// The MTD procedure set as a row: ubifs "platform", "uImage" on raw NAND,
// the IPL and the loader table in /dev/mtd0.
#include "fwupgrade.h"
#include "os/paths.h"
#include "platform/mtd/mtd_loader_table.h"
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

// The loader table records the IPL's and the panel loader's sizes; writing
// "ipl" erases /dev/mtd0, and page 63 takes a table only once after that.
constexpr RecordedImage kRecorded[] = {
    {"ipl", "ipl.bin", nullptr, nullptr},
    {"pnlbl", "pnlbl.bin", "ipl", "the loader table's pnlbl size can only be written behind a new IPL"},
    {"uImage", "uImage", nullptr, nullptr},
};

// Pages 0 to 62 of /dev/mtd0 hold the IPL, page 63 the loader table.
constexpr SpecialArea kAreas[] = {
    {"ipl", "/dev/mtd0", 0, static_cast<uint64_t>(kIplLength), "the 63 IPL pages before the loader table page"},
};

// "rw"'s pre-procedure saves these from the old partition; its
// post-procedure puts them back onto the new one.
constexpr const char *kRamHandover[] = {path::kRamGoldname, path::kRamPrefBackup};

}  // namespace

extern const PlatformRow kMtdRow = {
    "MTD",
    FS_TYPE_UBIFS,
    {fw_mtd_flash_upgrader, fw_mtd_mkfs_preproc, fw_mtd_mkfs_postproc, fw_mtd_flash_preproc, fw_mtd_flash_postproc},
    kFirst,
    sizeof kFirst / sizeof kFirst[0],
    kRecorded,
    sizeof kRecorded / sizeof kRecorded[0],
    // Written once, behind the new IPL and before the kernel, with all three
    // sizes. The flash upgrader reloads the table from flash and writes it
    // with the new kernel size itself only where it does not record it yet
    // (a package without "ipl"); a post-procedure after it would add another
    // block to the kernel size and program page 63 twice.
    {"loader table", "/dev/mtd0", static_cast<uint64_t>(kBldTblPage) * kNandPageSize,
     static_cast<uint32_t>(kBldTblSize), PostprocTime::behind_trigger, "ipl",
     "loader table with the new ipl, pnlbl and kernel sizes, behind the new IPL", true},
    kAreas,
    sizeof kAreas / sizeof kAreas[0],
    // Its post-procedure moves the upgrade log onto flash and puts back the
    // files saved from the old partition.
    "rw",
    "snapshot",
    "an old hibernation image must never resume over a new kernel or root filesystem",
    nullptr,
    FS_TYPE_MTD,
    // The loader reads as many kernel bytes as page 63 records, and the
    // recovery does not rewrite that page: a longer kernel would boot cut.
    loader_table_kernel_room,
    // So the recovery records nothing: the room was checked before.
    nullptr,
    // The kernel's length is known from the package before anything is
    // written: the table behind the new IPL records it, so mtd0 is
    // rewritten once per upgrade.
    record_kernel_in_table,
    kRamHandover,
    sizeof kRamHandover / sizeof kRamHandover[0],
};

}  // namespace fw
