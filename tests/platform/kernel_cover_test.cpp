// SPDX-License-Identifier: MIT
// The boot block after a whole eMMC upgrade covers the kernel that was
// written: the post-procedure's fixed 6836 blocks stay where they cover it,
// a longer kernel raises the record, and a failure is reported.
#include <gtest/gtest.h>

#include <string>

#include "fwupgrade.h"
#include "platform/emmc/img_info_block.h"
#include "platform/emmc/kernel_cover.h"
#include "support/device_root.h"

namespace {

using fwtest::le32_at;

std::string block_with_kernel_blocks(uint32_t blocks, uint8_t mode) {
    std::string b = fwtest::noise(512, 4);
    for (int i = 0; i < 4; ++i) b[fw::kKernelBlockCountOffset + i] = char(blocks >> (8 * i));
    b[fw::kUpgradeModeOffset] = char(mode);
    return b;
}

TEST(KernelCover, RaisesTheKernelRecordOnlyWhenItFallsShort) {
    struct Case {
        const char *what;
        uint32_t kernel_size;
        fw::KernelCover result;
        uint32_t blocks_after;
    } cases[] = {
        {"3.5 MB kernel: 6836 blocks cover it", 6836 * 512, fw::KernelCover::covered, 6836},
        {"one byte more", 6836 * 512 + 1, fw::KernelCover::raised, 6837},
        {"4 MiB and a bit", 4 * 1024 * 1024 + 345, fw::KernelCover::raised, 8193},
        {"a small kernel keeps the longer record", 1000, fw::KernelCover::covered, 6836},
    };
    for (const Case &c : cases) {
        fwtest::DeviceRoot root;
        const std::string before = block_with_kernel_blocks(6836, 2);
        root.write("/dev/mmcblk0boot0", before + std::string(512, 'x'));
        EXPECT_EQ(fw::cover_kernel_in_boot_block(c.kernel_size), c.result) << c.what;
        const std::string after = root.read("/dev/mmcblk0boot0");
        EXPECT_EQ(le32_at(after, fw::kKernelBlockCountOffset), c.blocks_after) << c.what;
        // Only the kernel's count may change: the mode stays the post-procedure's.
        std::string expected = block_with_kernel_blocks(c.blocks_after, 2) + std::string(512, 'x');
        EXPECT_TRUE(after == expected) << c.what;
    }
}

TEST(KernelCover, AMissingOrShortBootBlockIsAFailure) {
    fwtest::DeviceRoot root;
    EXPECT_EQ(fw::cover_kernel_in_boot_block(5 << 20), fw::KernelCover::failed);
    root.write("/dev/mmcblk0boot0", std::string(100, '\0'));
    EXPECT_EQ(fw::cover_kernel_in_boot_block(5 << 20), fw::KernelCover::failed);
    EXPECT_EQ(root.read("/dev/mmcblk0boot0"), std::string(100, '\0'));
}

}  // namespace
