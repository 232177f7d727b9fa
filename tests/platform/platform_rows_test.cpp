// SPDX-License-Identifier: MIT
// The procedure sets as rows: the constant table, which row the record
// holds, and rows a test adds for a set of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "platform/platform_rows.h"
#include "support/device_root.h"

namespace fwtest {
namespace {

// Checks the constant rows that tie a file system type to a set of five procedure pointers, and
// the rule that picks a row from a partition table. Most tests hand types or in-memory tables
// straight to the lookup functions. The registration test instead writes /etc/parttab under a
// DeviceRoot, runs fw_init_proc_plugin and asks which row the process-wide fw_proc_current stands
// for. It clears that pointer first and last, so its result neither depends on an earlier test nor
// leaks into a later one.
bool same_ops(const fw_proc_ops &a, const fw_proc_ops &b) {
    return a.flash_upgrader == b.flash_upgrader && a.mkfs_preproc == b.mkfs_preproc &&
           a.mkfs_postproc == b.mkfs_postproc && a.flash_preproc == b.flash_preproc &&
           a.flash_postproc == b.flash_postproc;
}

TEST(PlatformRows, EachConstantRowIsSelectedByItsPlatformTypeAndHoldsItsOwnSet) {
    // The expected sets are filled by position, so the order here must follow the member order of
    // fw_proc_ops.
    const fw_proc_ops emmc = {fw_emmc_flash_upgrader, fw_emmc_mkfs_preproc, fw_emmc_mkfs_postproc,
                              fw_emmc_flash_preproc, fw_emmc_flash_postproc};
    const fw_proc_ops mtd = {fw_mtd_flash_upgrader, fw_mtd_mkfs_preproc, fw_mtd_mkfs_postproc, fw_mtd_flash_preproc,
                             fw_mtd_flash_postproc};
    struct Case {
        int fs_type;
        const char *name;  // nullptr: no row
        const fw_proc_ops *ops;
    };
    // Only ext4 and ubifs have a constant row. Raw, mtd and the bare number 7 must give a null row
    // rather than a default one.
    const Case cases[] = {
        {FS_TYPE_EXT4, "eMMC", &emmc},   {FS_TYPE_UBIFS, "MTD", &mtd}, {FS_TYPE_RAW, nullptr, nullptr},
        {FS_TYPE_MTD, nullptr, nullptr}, {7, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fs_type);
        const fw::PlatformRow *row = fw::platform_for_type(c.fs_type);
        if (c.name == nullptr) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        // ASSERT, not EXPECT: the next lines dereference row, and a null one has to end the test
        // here.
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.name);
        // Compares function addresses member by member, so a row that mixes the two sets fails
        // even when its name is right.
        EXPECT_TRUE(same_ops(row->ops, *c.ops));
    }
}

TEST(PlatformRows, MtdIplAreaIsThe63PagesBeforeTheLoaderTablePage) {
    const fw::PlatformRow *mtd = fw::platform_for_type(FS_TYPE_UBIFS);
    ASSERT_NE(mtd, nullptr);
    ASSERT_EQ(mtd->area_count, 1u);
    const fw::SpecialArea &ipl = mtd->areas[0];
    EXPECT_STREQ(ipl.partition, "ipl");
    // 63 * 2048 is 129024 bytes. An image one byte longer would reach into the table page.
    EXPECT_EQ(ipl.capacity, 63u * 2048u);
    // The offsets compared next only mean something on one device, so the device names are checked
    // first.
    EXPECT_STREQ(ipl.device, mtd->tables.device);
    EXPECT_EQ(ipl.offset + ipl.capacity, mtd->tables.offset) << "the table page follows the IPL pages";
}

// Returns 42 so that the result can't be mistaken for 0 or for the -1 of a failed call.
int test_flash_preproc() { return 42; }

TEST(PlatformRows, RegisteredRowFollowsTheRecordAndATestRowEndsWithItsOwner) {
    DeviceRoot root;
    fw_proc_current = nullptr;
    EXPECT_EQ(fw::registered_platform(), nullptr);
    // The table has to be in place before fw_init_proc_plugin runs, because the type in its
    // "platform" line picks the row.
    root.write("/etc/parttab", "platform " + root.path("/dev/p") + " 0 p.img 0 None mtd\n");

    fw::PlatformRow row{};
    row.name = "Test";
    // No constant row has this type, so a successful registration below can only come from the
    // added row.
    row.fs_type = FS_TYPE_MTD;
    row.ops.flash_preproc = test_flash_preproc;
    {
        // The added row counts only while this object lives. Its array is passed by address, so
        // row is declared outside the block and outlives it.
        fw::TestPlatformRows rows(&row, 1);
        ASSERT_EQ(fw_init_proc_plugin(), 0);
        // The result is the address of the caller's own row, not of a copy.
        EXPECT_EQ(fw::registered_platform(), &row);
        EXPECT_EQ(fw_proc_flash_preproc(), 42) << "the dispatcher reaches the test set";
        // A record of the caller's own is no row.
        fw_proc_ops own = row.ops;
        // own holds the same pointers as the registered set, yet the answer turns to null: the row
        // is recognised by the record's address, not by its contents. The pointer is moved back
        // before own goes out of scope.
        fw_proc_current = &own;
        EXPECT_EQ(fw::registered_platform(), nullptr);
        fw_proc_current = fw::procedure_record();
        EXPECT_EQ(fw::registered_platform(), &row);
    }
    // fw_proc_current still points to the record here. The answer is null because the row left
    // with its owner.
    EXPECT_EQ(fw::registered_platform(), nullptr);
    testing::internal::CaptureStderr();
    // The table on disk is the one that succeeded inside the block; only the added row is gone.
    EXPECT_EQ(fw_init_proc_plugin(), -1) << "production has no row for a \"platform\" of type mtd";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not support type: 2 \n");

    root.write("/etc/parttab", "platform " + root.path("/dev/p") + " 0 p.img 0 None ext4\n");
    ASSERT_EQ(fw_init_proc_plugin(), 0);
    ASSERT_NE(fw::registered_platform(), nullptr);
    EXPECT_STREQ(fw::registered_platform()->name, "eMMC");
    // Clearing the pointer alone is enough to unregister, and it leaves nothing behind for later
    // tests.
    fw_proc_current = nullptr;
    EXPECT_EQ(fw::registered_platform(), nullptr);
}

// The one selection rule: the first "platform" partition's type; without a
// selected row the "uImage" partition's type names the device's row.
TEST(PlatformRows, SelectionIsByThePlatformPartitionThenByTheKernelPartition) {
    struct Part {
        const char *name;
        int fs_type;
    };
    // fs_type is the type of the deciding "platform" partition even when no row supports it, and
    // -1 when there is no such partition.
    struct Case {
        const char *what;
        std::vector<Part> parts;
        fw::PlatformSelection selection;
        const char *row;  // nullptr: none selected
        int fs_type;
        const char *device_row;  // nullptr: none
    };
    using S = fw::PlatformSelection;
    // The kernel's type maps to rows differently from the platform's type. A raw "platform"
    // selects nothing, while a raw "uImage" names eMMC; an mtd "uImage" names MTD and a ubifs one
    // names nothing. With a raw platform and an mtd kernel, row is therefore null but device_row()
    // is MTD.
    const Case cases[] = {
        {"ext4 platform",
         {{"uImage", FS_TYPE_RAW}, {"platform", FS_TYPE_EXT4}},
         S::selected,
         "eMMC",
         FS_TYPE_EXT4,
         "eMMC"},
        {"ubifs platform beats the kernel's type",
         {{"platform", FS_TYPE_UBIFS}, {"uImage", FS_TYPE_RAW}},
         S::selected,
         "MTD",
         FS_TYPE_UBIFS,
         "MTD"},
        {"first platform decides",
         {{"platform", FS_TYPE_UBIFS}, {"platform", FS_TYPE_EXT4}},
         S::selected,
         "MTD",
         FS_TYPE_UBIFS,
         "MTD"},
        {"unsupported platform, mtd kernel",
         {{"platform", FS_TYPE_RAW}, {"uImage", FS_TYPE_MTD}},
         S::unsupported_type,
         nullptr,
         FS_TYPE_RAW,
         "MTD"},
        {"no platform, raw kernel",
         {{"uImage", FS_TYPE_RAW}, {"snapshot", FS_TYPE_RAW}},
         S::no_platform_partition,
         nullptr,
         -1,
         "eMMC"},
        {"no platform, mtd kernel",
         {{"snapshot", FS_TYPE_MTD}, {"uImage", FS_TYPE_MTD}},
         S::no_platform_partition,
         nullptr,
         -1,
         "MTD"},
        {"no platform, ubifs kernel", {{"uImage", FS_TYPE_UBIFS}}, S::no_platform_partition, nullptr, -1, nullptr},
        {"empty table", {}, S::no_platform_partition, nullptr, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<part_info> table(c.parts.size());
        for (size_t i = 0; i < c.parts.size(); ++i) {
            table[i] = part_info{};
            // The member is a non-const char pointer, but it points to a string literal here, so
            // the selection must not write through it.
            table[i].name = const_cast<char *>(c.parts[i].name);
            table[i].fs_type = c.parts[i].fs_type;
        }
        const fw::PlatformChoice choice = fw::select_platform(table.data(), static_cast<uint32_t>(table.size()));
        EXPECT_EQ(choice.selection, c.selection);
        EXPECT_EQ(choice.fs_type, c.fs_type);
        // EXPECT_STREQ takes two null pointers as equal and null against text as different, so
        // cases without a row need no branch.
        EXPECT_STREQ(choice.row ? choice.row->name : nullptr, c.row);
        EXPECT_STREQ(choice.device_row() ? choice.device_row()->name : nullptr, c.device_row);
    }
}

// What the recovery asks the rows: the eMMC row records the kernel after
// the write, the MTD row gives the loader table's room before it.
TEST(PlatformRows, RecoveryHooksBelongToTheSetThatHasTheTable) {
    const fw::PlatformRow *emmc = fw::platform_for_type(FS_TYPE_EXT4);
    const fw::PlatformRow *mtd = fw::platform_for_type(FS_TYPE_UBIFS);
    ASSERT_NE(emmc, nullptr);
    ASSERT_NE(mtd, nullptr);
    EXPECT_NE(emmc->record_kernel, nullptr);
    EXPECT_EQ(emmc->kernel_room, nullptr);
    EXPECT_EQ(mtd->record_kernel, nullptr);
    // Asserted because the hook is called below.
    ASSERT_NE(mtd->kernel_room, nullptr);
    // A kernel partition that is not raw NAND has no loader table limit;
    // nothing is run for it.
    DeviceRoot root;
    part_info raw{};
    raw.fs_type = FS_TYPE_RAW;
    // 7 is a marker: the hook must leave the output alone when it reports unlimited.
    uint32_t room = 7;
    EXPECT_EQ(mtd->kernel_room(raw, &room), fw::KernelRoom::unlimited);
    EXPECT_EQ(room, 7u);
    // root is created before the hook runs, so a command issued by the hook would show up in this
    // list.
    EXPECT_TRUE(root.os.calls.empty());
}

}  // namespace
}  // namespace fwtest
