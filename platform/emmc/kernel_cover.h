// SPDX-License-Identifier: MIT
// The eMMC boot block after the flash post-procedure: the post-procedure
// records the kernel with a fixed length of 6836 blocks, whatever was
// written. A longer kernel would be loaded cut short by the boot loader, so
// a whole upgrade raises the record to the kernel's own length.
#pragma once

#include <cstdint>

#include "platform/kernel_record.h"

namespace fw {

// Reads sector 0 of boot0 and, when its kernel entry records fewer blocks
// than kernel_size needs, writes it back with the kernel's blocks; every
// other byte (upgrade_mode among them) stays as read. covered: the block
// records enough; raised: the kernel's block_count written back; failed:
// boot0 not read whole, or the write failed or was short.
KernelCover cover_kernel_in_boot_block(uint32_t kernel_size);

}  // namespace fw
