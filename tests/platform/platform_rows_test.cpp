// The procedure sets as rows: the constant table, which row the record
// holds, and rows a test adds for a set of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fwupgrade.h"
#include "platform/platform_rows.h"
#include "support/device_root.h"

namespace fwtest {
namespace {

bool same_ops(const fw_proc_ops &a, const fw_proc_ops &b) {
    return a.flash_upgrader == b.flash_upgrader && a.mkfs_preproc == b.mkfs_preproc &&
           a.mkfs_postproc == b.mkfs_postproc && a.flash_preproc == b.flash_preproc &&
           a.flash_postproc == b.flash_postproc;
}

TEST(PlatformRows, EachConstantRowIsSelectedByItsPlatformTypeAndHoldsItsOwnSet) {
    const fw_proc_ops emmc = {fw_emmc_flash_upgrader, fw_emmc_mkfs_preproc, fw_emmc_mkfs_postproc,
                              fw_emmc_flash_preproc, fw_emmc_flash_postproc};
    const fw_proc_ops mtd = {fw_mtd_flash_upgrader, fw_mtd_mkfs_preproc, fw_mtd_mkfs_postproc, fw_mtd_flash_preproc,
                             fw_mtd_flash_postproc};
    struct Case {
        int fs_type;
        const char *name;  // nullptr: no row
        const fw_proc_ops *ops;
    };
    const Case cases[] = {
        {FS_TYPE_EXT4, "eMMC", &emmc}, {FS_TYPE_UBIFS, "MTD", &mtd}, {FS_TYPE_RAW, nullptr, nullptr},
        {FS_TYPE_MTD, nullptr, nullptr}, {7, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fs_type);
        const fw::PlatformRow *row = fw::platform_for_type(c.fs_type);
        if (c.name == nullptr) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.name);
        EXPECT_TRUE(same_ops(row->ops, *c.ops));
    }
}

TEST(PlatformRows, MtdIplAreaIsThe63PagesBeforeTheLoaderTablePage) {
    const fw::PlatformRow *mtd = fw::platform_for_type(FS_TYPE_UBIFS);
    ASSERT_NE(mtd, nullptr);
    ASSERT_EQ(mtd->area_count, 1u);
    const fw::SpecialArea &ipl = mtd->areas[0];
    EXPECT_STREQ(ipl.partition, "ipl");
    EXPECT_EQ(ipl.capacity, 63u * 2048u);
    EXPECT_STREQ(ipl.device, mtd->tables.device);
    EXPECT_EQ(ipl.offset + ipl.capacity, mtd->tables.offset) << "the table page follows the IPL pages";
}

int test_flash_preproc() { return 42; }

TEST(PlatformRows, RegisteredRowFollowsTheRecordAndATestRowEndsWithItsOwner) {
    DeviceRoot root;
    fw_proc_current = nullptr;
    EXPECT_EQ(fw::registered_platform(), nullptr);
    root.write("/etc/parttab", "platform " + root.path("/dev/p") + " 0 p.img 0 None mtd\n");

    fw::PlatformRow row{};
    row.name = "Test";
    row.fs_type = FS_TYPE_MTD;
    row.ops.flash_preproc = test_flash_preproc;
    {
        fw::TestPlatformRows rows(&row, 1);
        ASSERT_EQ(fw_init_proc_plugin(), 0);
        EXPECT_EQ(fw::registered_platform(), &row);
        EXPECT_EQ(fw_proc_flash_preproc(), 42) << "the dispatcher reaches the test set";
        // A record of the caller's own is no row.
        fw_proc_ops own = row.ops;
        fw_proc_current = &own;
        EXPECT_EQ(fw::registered_platform(), nullptr);
        fw_proc_current = fw::procedure_record();
        EXPECT_EQ(fw::registered_platform(), &row);
    }
    EXPECT_EQ(fw::registered_platform(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_init_proc_plugin(), -1) << "production has no row for a \"platform\" of type mtd";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not support type: 2 \n");

    root.write("/etc/parttab", "platform " + root.path("/dev/p") + " 0 p.img 0 None ext4\n");
    ASSERT_EQ(fw_init_proc_plugin(), 0);
    ASSERT_NE(fw::registered_platform(), nullptr);
    EXPECT_STREQ(fw::registered_platform()->name, "eMMC");
    fw_proc_current = nullptr;
    EXPECT_EQ(fw::registered_platform(), nullptr);
}

}  // namespace
}  // namespace fwtest
