// SPDX-License-Identifier: MIT
#include "platform/emmc/kernel_cover.h"

#include <cstring>

#include "fwupgrade.h"
#include "os/paths.h"
#include "os/root.h"
#include "platform/emmc/img_info_block.h"

namespace fw {

// Works on a local copy of the sector, so img_info_data keeps its old count, and only ever raises
// the record: a larger count stays.
KernelCover cover_kernel_in_boot_block(uint32_t kernel_size) {
    img_info_block block;
    std::memset(&block, 0, sizeof block);
    // After a short read the rest of the block is still zero; writing that back would wipe boot
    // entries.
    if (read_img_info(&block) != static_cast<int>(kImgInfoSize)) {
        print_log("boot block: sector 0 of %s could not be read whole; the kernel's length is not recorded \n",
                  rooted(path::kBoot0).c_str());
        return KernelCover::failed;
    }
    uint8_t *bytes = bytes_of(&block);
    const uint32_t needed = blocks_of(kernel_size);
    // 6836 recorded blocks hold 3,500,032 bytes; a kernel one byte longer needs 6837 and goes on
    // to the write.
    if (load_le32(bytes + kKernelBlockCountOffset) >= needed) return KernelCover::covered;
    store_le32(bytes + kKernelBlockCountOffset, needed);
    const int r = write_img_info(&block);
    if (r != static_cast<int>(kImgInfoSize)) {
        print_log("boot block: writing the kernel's %u blocks to %s failed (%d) \n", needed,
                  rooted(path::kBoot0).c_str(), r);
        return KernelCover::failed;
    }
    print_log("boot block: kernel entry raised to %u blocks, the kernel's length \n", needed);
    return KernelCover::raised;
}

}  // namespace fw
