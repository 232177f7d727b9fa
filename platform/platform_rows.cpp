// The two procedure sets of the device as rows, and their lookup.
#include "platform/platform_rows.h"

#include <cstring>

#include "platform/img_info_block.h"
#include "platform/mtd_loader_table.h"

namespace fw {
namespace {

// Both sets: the "platform" and "opt" post-procedures leave the marker and
// preference files that the "bootloader" pre-procedure and the
// "pref_default" post-procedure read.
constexpr FirstPartition kFirst[] = {
    {"platform", "its post-procedure leaves the release and watchdog markers that later pre-procedures read"},
    {"opt", "its post-procedure leaves the preference files that the \"pref_default\" post-procedure reads"},
};

// The boot block records the kernel (entry 1) and rom.bin's length.
constexpr RecordedImage kEmmcRecorded[] = {
    {"uImage", "uImage", nullptr, nullptr},
    {nullptr, "rom.bin", nullptr, nullptr},
};

// The loader table records the IPL's and the panel loader's sizes; writing
// "ipl" erases /dev/mtd0, and page 63 takes a table only once after that.
constexpr RecordedImage kMtdRecorded[] = {
    {"ipl", "ipl.bin", nullptr, nullptr},
    {"pnlbl", "pnlbl.bin", "ipl", "the loader table's pnlbl size can only be written behind a new IPL"},
    {"uImage", "uImage", nullptr, nullptr},
};

// Pages 0 to 62 of /dev/mtd0 hold the IPL, page 63 the loader table.
constexpr SpecialArea kMtdAreas[] = {
    {"ipl", "/dev/mtd0", 0, static_cast<uint64_t>(kIplLength), "the 63 IPL pages before the loader table page"},
};

constexpr PlatformRow kRows[] = {
    {
        "eMMC",
        FS_TYPE_EXT4,
        {fw_emmc_flash_upgrader, fw_emmc_mkfs_preproc, fw_emmc_mkfs_postproc, fw_emmc_flash_preproc,
         fw_emmc_flash_postproc},
        kFirst,
        sizeof kFirst / sizeof kFirst[0],
        kEmmcRecorded,
        sizeof kEmmcRecorded / sizeof kEmmcRecorded[0],
        // The post-procedure writes the block from the copy the
        // pre-procedure loaded and sets entry 1 itself: it comes last.
        {"boot block", "/dev/mmcblk0boot0", 0, static_cast<uint32_t>(kImgInfoSize), PostprocTime::last, nullptr,
         "flash post-procedure (boot block)", false},
        nullptr,
        0,
        nullptr,
        "snapshot",
        "an old hibernation image must never resume over a new kernel or root filesystem",
        // The post-procedure records 6836 blocks for the kernel, whatever
        // was written: a longer kernel would be loaded cut short.
        cover_kernel_in_boot_block,
    },
    {
        "MTD",
        FS_TYPE_UBIFS,
        {fw_mtd_flash_upgrader, fw_mtd_mkfs_preproc, fw_mtd_mkfs_postproc, fw_mtd_flash_preproc,
         fw_mtd_flash_postproc},
        kFirst,
        sizeof kFirst / sizeof kFirst[0],
        kMtdRecorded,
        sizeof kMtdRecorded / sizeof kMtdRecorded[0],
        // The flash upgrader reloads the table from flash and writes it with
        // the new kernel size itself; a post-procedure after it would add
        // another block to the kernel size and program page 63 twice.
        {"loader table", "/dev/mtd0", static_cast<uint64_t>(kBldTblPage) * kNandPageSize,
         static_cast<uint32_t>(kBldTblSize), PostprocTime::behind_trigger, "ipl",
         "loader table with the new ipl and pnlbl sizes, behind the new IPL", true},
        kMtdAreas,
        sizeof kMtdAreas / sizeof kMtdAreas[0],
        // Its post-procedure moves the upgrade log onto flash and puts back
        // the files saved from the old partition.
        "rw",
        nullptr,
        nullptr,
        nullptr,
    },
};

const PlatformRow *test_rows = nullptr;
size_t test_row_count = 0;

// The row last registered; it holds while fw_proc_current points to the
// module's record.
const PlatformRow *registered_row = nullptr;

}  // namespace

bool PlatformRow::writes_first(const char *partition) const {
    for (size_t i = 0; i < first_count; ++i)
        if (std::strcmp(first[i].name, partition) == 0) return true;
    return false;
}

const PlatformRow *platform_for_type(int fs_type) {
    for (const PlatformRow &row : kRows)
        if (row.fs_type == fs_type) return &row;
    for (size_t i = 0; i < test_row_count; ++i)
        if (test_rows[i].fs_type == fs_type) return &test_rows[i];
    return nullptr;
}

void register_platform(const PlatformRow &row) {
    fw_proc_ops *record = procedure_record();
    *record = row.ops;
    registered_row = &row;
    fw_proc_current = record;
}

const PlatformRow *registered_platform() {
    return fw_proc_current != nullptr && fw_proc_current == procedure_record() ? registered_row : nullptr;
}

TestPlatformRows::TestPlatformRows(const PlatformRow *rows, size_t count) {
    test_rows = rows;
    test_row_count = count;
}

TestPlatformRows::~TestPlatformRows() {
    for (size_t i = 0; i < test_row_count; ++i)
        if (registered_row == &test_rows[i]) registered_row = nullptr;
    test_rows = nullptr;
    test_row_count = 0;
}

}  // namespace fw
