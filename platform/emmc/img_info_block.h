// SPDX-License-Identifier: MIT
// The eMMC boot image information block (sector 0 of boot0): byte layout
// and the module's copy. Fields are read and written as little-endian
// bytes at fixed offsets, so the block on the device is the same whatever
// the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fwupgrade.h"

#include "os/byte_order.h"
#include "platform/kernel_record.h"

namespace fw {

inline constexpr size_t kImgInfoSize = 512;
inline constexpr size_t kImgEntriesOffset = 288;
inline constexpr size_t kImgEntrySize = 32;
inline constexpr size_t kImgEntryCount = 4;
// Entry 1 is the kernel ("uImage"); its block_count is the word at 324.
inline constexpr size_t kKernelEntry = 1;
inline constexpr size_t kKernelBlockCountOffset = kImgEntriesOffset + kKernelEntry * kImgEntrySize + 4;
inline constexpr size_t kUpgradeModeOffset = 448;

// upgrade_mode values: who wrote the block last.
inline constexpr uint8_t kUpgradeModeFlash = 1;
inline constexpr uint8_t kUpgradeModePostProc = 2;

// The module's copy: filled by the flash pre-procedure, rebuilt and
// written by the post-procedure. Zero at program start.
extern img_info_block img_info_data;

inline uint8_t *bytes_of(img_info_block *block) { return reinterpret_cast<uint8_t *>(block); }
inline const uint8_t *bytes_of(const img_info_block *block) { return reinterpret_cast<const uint8_t *>(block); }

// An image length in whole 512-byte blocks, in 32-bit unsigned arithmetic
// as the boot loader computes it.
inline uint32_t blocks_of(uint32_t size) { return (size + 511u) >> 9; }

// The flash upgraders' update of the boot block after a new kernel: only
// upgrade_mode (1) and the kernel's block_count change, every other byte is
// written back as read. no_boot_block: the device has no
// "/dev/mmcblk0boot0", nothing to update. A sector not read whole is never
// written back, a partial copy would destroy the boot table. result gets
// read_img_info's result when the sector is unreadable, write_img_info's
// when the write failed, else 0. The eMMC row's record_kernel hook.
KernelRecord record_kernel_size(uint32_t kernel_size, int *result);

// A whole upgrade's flash post-procedure records the kernel it wrote: the
// next post-procedure writes entry 1 with kernel_size's blocks instead of
// the fixed 6836, so the one record it writes is the kernel's own, and
// then forgets the length. 0 restores the fixed count. The post-procedure
// of an upgrader that never calls this writes 6836, as it always did. The
// eMMC row's postproc_records_kernel hook.
void record_kernel_in_postproc(uint32_t kernel_size);

}  // namespace fw
