// SPDX-License-Identifier: MIT
// What a procedure set's row says about the kernel's length in its boot
// tables: the results of the row's kernel hooks (platform/platform_rows.h).
// The boot loader reads as many bytes of "uImage" as its table records, so
// a kernel longer than the record boots cut short.
#pragma once

namespace fw {

// A whole upgrade's fix-up after the flash post-procedure, where the
// post-procedure records a fixed length that may fall short.
enum class KernelCover {
    covered,  // the table already records at least the kernel's length: nothing written
    raised,   // the record raised to the kernel's length and written back
    failed,   // the table not read whole, or the write failed or was short
};

// What became of the kernel's record after the recovery's kernel write.
enum class KernelRecord {
    updated,        // the record written with the new kernel's length
    no_boot_block,  // the device keeps no record the recovery writes: nothing to update, not a failure
    unreadable,     // the table could not be read whole: not written back
    write_failed,   // the table was read, but writing it back failed or was short
};

// The room the boot tables give the kernel, checked before the recovery
// writes one.
enum class KernelRoom {
    unlimited,   // nothing recorded limits the kernel on this device
    known,       // the table was read: the room is the bytes it loads
    unreadable,  // the table could not be read: the length is not checked
};

}  // namespace fw
