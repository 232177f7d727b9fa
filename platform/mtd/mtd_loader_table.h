// SPDX-License-Identifier: MIT
// The MTD boot loader image table (page 63 of mtd0): byte layout, the
// module's copy and the IPL rewrite. Words are read and written as
// little-endian bytes at fixed offsets, so the page on flash is the same
// whatever the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fwupgrade.h"

#include "os/byte_order.h"
#include "platform/kernel_record.h"

namespace fw {

// NAND geometry of mtd0: the table is page 63, the IPL pages 0 to 62.
inline constexpr size_t kNandPageSize = 2048;
inline constexpr int kBldTblPage = 63;
inline constexpr int kIplLength = kBldTblPage * static_cast<int>(kNandPageSize);  // 0x1F800

// The part of the page the module keeps; the rest is written as 0xFF.
inline constexpr size_t kBldTblSize = 512;
inline constexpr size_t kIplSizeOffset = 12;
inline constexpr size_t kPnlblSizeOffset = 24;
inline constexpr size_t kKernelSizeOffset = 36;
inline constexpr size_t kTailWordOffset = 508;

// The loader reads the kernel in whole erase blocks, one more than it
// needs.
inline constexpr uint32_t kKernelBlock = 131072;

// The module's copy, zero at program start, and the pointer that says it
// was loaded: set by the first successful load, never cleared.
extern bld_img_tbl bld_img_tbl_data;
extern bld_img_tbl *bld_img_tbl_ptr;

inline uint8_t *bytes_of(bld_img_tbl *table) { return reinterpret_cast<uint8_t *>(table); }

// Sizes as the table stores them, in 32-bit unsigned arithmetic.
inline uint32_t page_aligned(uint32_t size) { return (size + 2047u) & ~2047u; }
inline uint32_t kernel_aligned(uint32_t size) {
    return ((size + (kKernelBlock - 1)) & ~(kKernelBlock - 1)) + kKernelBlock;
}

// Saves pages 0 to 62 of mtd0, erases mtd0 and writes them back, so that
// page 63 is erased and can take a new table: a NAND page is programmed
// only once between erases, and an erase takes a whole 128 KiB block.
// Stops at the first command that fails, and before the erase when the
// dump is not exactly the 63 pages. 0 or -1.
int rewrite_ipl();

// A whole upgrade writes the table once, behind the new IPL and before the
// kernel (whose length the package gives): the kernel's length goes into
// the module's copy beside the IPL's and pnlbl's, unaligned as the size
// rules store them, so that one write records all three. Nothing while no
// table is loaded. The MTD row's postproc_records_kernel hook.
void record_kernel_in_table(uint32_t kernel_size);

// Whether page 63, as the flash pre-procedure last loaded it, already holds
// what a rewrite for a kernel of kernel_size bytes would write: the loaded
// copy equals itself aligned, with the fixed bytes and a kernel record of
// kernel_aligned(kernel_size), and the dump's bytes 512 to 2047 are
// erased. The flash upgrader then leaves mtd0 alone: a rewrite would
// program the same page again behind an erase of the whole IPL.
bool loader_table_records_kernel(uint32_t kernel_size);

// The room page 63 gives the kernel, for the recovery's check before its
// write (the recovery does not rewrite the table): unlimited when kernel is
// not an MTD partition; else the table is loaded as the flash
// pre-procedure loads it (nanddump of page 63, nothing written to flash)
// and room gets its kernel_image_size, or unreadable. The MTD row's
// kernel_room hook.
KernelRoom loader_table_kernel_room(const part_info &kernel, uint32_t *room);

// True when page 63 of mtd0 already holds the page the post-procedure
// would write from table (its sizes aligned, the fixed bytes set, 0xFF
// behind): a run that finishes an interrupted upgrade then leaves mtd0 as
// it is. With any_kernel_size the kernel's size word is not compared (the
// flash upgrader writes it later). Read straight from the device, no
// command run.
bool loader_table_on_flash(const bld_img_tbl &table, bool any_kernel_size);

}  // namespace fw
