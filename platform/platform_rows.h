// SPDX-License-Identifier: MIT
// The procedure sets as rows: one constant row per set with its name, the
// "platform" partition type that selects it, its five procedures and what
// a whole upgrade and the recovery must know of it, as data and hooks. Each
// set defines its row in its own folder (platform/emmc/, platform/mtd/);
// platform/platform_rows.cpp lists them. The registration, the recovery,
// the upgrade sequence, a preflight and a power-loss model find the set
// here (select_platform) and read the row instead of naming the set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fwupgrade.h"
#include "platform/kernel_record.h"

namespace fw {

// A partition written before all others, and why.
struct FirstPartition {
    const char *name;
    const char *why;
};

// An image whose size a boot table records. partition names the partition
// it is written to, or is nullptr when the image has none (eMMC rom.bin,
// read from the package only); image is its name in "/etc/imagetab".
// needs names a partition that must be written in the same upgrade for
// the record to be written at all (why says why), or is nullptr.
struct RecordedImage {
    const char *partition;
    const char *image;
    const char *needs;
    const char *why;
};

// When the set's flash post-procedure runs in a whole upgrade.
enum class PostprocTime {
    last,            // after the flash upgrader, as the upgrade's last step
    behind_trigger,  // before the flash upgrader, only when trigger was written
};

// Where the boot tables live and who writes them when.
struct BootTables {
    const char *what;    // "boot block", "loader table", in words
    const char *device;  // the device file as the system spells it
    uint64_t offset;     // byte offset of the table on the device
    uint32_t size;       // bytes the procedures keep
    PostprocTime postproc;
    const char *trigger;         // behind_trigger: the partition whose write lets the table be written
    const char *postproc_step;   // the upgrade step that runs the post-procedure, in words
    bool flash_upgrader_writes;  // the flash upgrader writes the table itself
};

// An area of a device with a fixed capacity that an image must fit.
struct SpecialArea {
    const char *partition;  // the partition whose image goes there
    const char *device;
    uint64_t offset;
    uint64_t capacity;  // bytes
    const char *what;
};

struct PlatformRow {
    const char *name;  // "eMMC", "MTD": how tools and reports name the set
    int fs_type;       // the "platform" partition's fs_type that selects it
    fw_proc_ops ops;
    const FirstPartition *first;
    size_t first_count;
    const RecordedImage *recorded;
    size_t recorded_count;
    BootTables tables;
    const SpecialArea *areas;
    size_t area_count;
    // The partition whose post-procedure takes the upgrade log over and
    // restores the saved files: it must mount once written. nullptr: none.
    const char *log_handover;
    // A partition wiped before anything new is written, and why; nullptr:
    // none.
    const char *wipe_first;
    const char *wipe_first_why;
    // Raises the boot table's record of the kernel to the kernel's whole
    // length after the flash post-procedure, where the procedures record a
    // fixed length that may fall short; nullptr where they never do.
    KernelCover (*cover_kernel)(uint32_t kernel_size);
    // The "uImage" partition's type on the set's devices: how a table that
    // lists no "platform" partition (the recovery's) still names its set.
    int kernel_fs_type;
    // The recovery's check before its kernel write: the room the boot tables
    // give a kernel on the partition kernel (room is set when known).
    // nullptr: nothing recorded limits the kernel.
    KernelRoom (*kernel_room)(const part_info &kernel, uint32_t *room);
    // The recovery's record of the new kernel's length after its write;
    // result as the set's table code reports it (0 on success). nullptr:
    // the set keeps no record that the recovery writes.
    KernelRecord (*record_kernel)(uint32_t kernel_size, int *result);
    // A whole upgrade's one write of the boot table records the kernel it
    // writes: called with the kernel's length as the boot loader loads it
    // right before the flash post-procedure, which then records that length
    // instead of one fixed or read from flash (eMMC: not the fixed 6836
    // blocks; MTD: the table is written behind the new IPL, before the
    // kernel, and the flash upgrader finds it recorded and leaves mtd0
    // alone). nullptr: the post-procedure records the kernel as it does.
    void (*postproc_records_kernel)(uint32_t kernel_size);
    // The device files (RAM filesystem) the procedures keep across a write
    // that a power cut can interrupt, until they are back on flash: a whole
    // upgrade keeps a copy of each on the SD card (upgrade/resume_mark.h).
    const char *const *ram_handover;
    size_t ram_handover_count;

    bool writes_first(const char *partition) const;
};

// How a partition table selects its set.
enum class PlatformSelection {
    selected,               // the "platform" partition's type has a row
    no_platform_partition,  // the table lists no "platform" partition
    unsupported_type,       // no row has the "platform" partition's type
};

struct PlatformChoice {
    PlatformSelection selection;
    const PlatformRow *row;  // selected: the row; otherwise nullptr
    int fs_type;             // the "platform" partition's fs_type; -1 without one
    // Without a selected row: the first row whose kernel_fs_type is the
    // "uImage" partition's type, or nullptr.
    const PlatformRow *by_kernel;

    // The row the recovery works with: the selected one, else by_kernel.
    const PlatformRow *device_row() const { return row != nullptr ? row : by_kernel; }
};

// The selection rule, the one place it is written: the first "platform"
// partition of parts[0, count) selects the row of its fs_type
// (platform_for_type). Reads no file and says nothing: the caller has read
// "/etc/parttab" (fw_get_part_info) and tells the outcome its own way.
// The registration and a whole upgrade take row only: they need the set
// the device declares. The recovery, which writes only the kernel and may
// run on a table listing no more than "uImage" and "snapshot", takes
// device_row().
PlatformChoice select_platform(const part_info *parts, uint32_t count);

// The row for a "platform" fs_type, or nullptr.
const PlatformRow *platform_for_type(int fs_type);

// Registers row's set: the procedure record takes its procedures in slot
// order and fw_proc_current points to the record.
void register_platform(const PlatformRow &row);

// The row whose set the record holds; nullptr when none is registered or
// fw_proc_current was pointed at another record.
const PlatformRow *registered_platform();

// The module's one procedure record (platform/proc_ops.cpp).
fw_proc_ops *procedure_record();

// For tests: rows looked up after the constant table while the object
// lives. Production has only the constant table. On its end a
// registration of one of its rows is forgotten.
class TestPlatformRows {
public:
    TestPlatformRows(const PlatformRow *rows, size_t count);
    ~TestPlatformRows();
    TestPlatformRows(const TestPlatformRows &) = delete;
    TestPlatformRows &operator=(const TestPlatformRows &) = delete;
};

}  // namespace fw
