// SPDX-License-Identifier: MIT
// The procedure record: dispatch before registration, the set chosen by the
// "platform" partition's type, and what a failed registration leaves.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "support/device_root.h"

namespace fwtest {
namespace {

// Registers procedure sets from written partition tables, then checks what the process-wide record
// holds and what the dispatchers do with it. The fixture's init() puts the table in place or
// removes it, runs fw_init_proc_plugin and hands back its result and stderr text. registered()
// then turns the record into a name by comparing it with the two sets defined here. Since
// fw_proc_current outlives a test, the fixture clears it before and after each one.
const fw_proc_ops kEmmcSet = {fw_emmc_flash_upgrader, fw_emmc_mkfs_preproc, fw_emmc_mkfs_postproc,
                              fw_emmc_flash_preproc, fw_emmc_flash_postproc};
const fw_proc_ops kMtdSet = {fw_mtd_flash_upgrader, fw_mtd_mkfs_preproc, fw_mtd_mkfs_postproc, fw_mtd_flash_preproc,
                             fw_mtd_flash_postproc};

// Which set the record holds: "eMMC", "MTD", "none" (unregistered) or
// "other".
std::string registered() {
    const fw_proc_ops *r = fw_proc_current;
    if (r == nullptr) return "none";
    // Compares contents, because the record keeps one address whichever set is registered, so the
    // pointer alone can't tell them apart.
    auto holds = [r](const fw_proc_ops &set) {
        return r->flash_upgrader == set.flash_upgrader && r->mkfs_preproc == set.mkfs_preproc &&
               r->mkfs_postproc == set.mkfs_postproc && r->flash_preproc == set.flash_preproc &&
               r->flash_postproc == set.flash_postproc;
    };
    // All five pointers must match. A record with four MTD procedures and one eMMC procedure comes
    // out as "other".
    return holds(kEmmcSet) ? "eMMC" : holds(kMtdSet) ? "MTD" : "other";
}

struct Registration : testing::Test {
    DeviceRoot root;
    // The record is process-wide: every test starts unregistered.
    void SetUp() override { fw_proc_current = nullptr; }
    // Cleared again at the end so that tests outside this fixture don't inherit a set.
    void TearDown() override { fw_proc_current = nullptr; }

    // Builds one table line whose device and image names follow from the partition name:
    // line("platform", "ext4") gives "platform <root>/dev/platform 0 platform.img 0 None ext4".
    std::string line(const std::string &name, const char *type) const {
        return name + " " + root.path("/dev/" + name) + " 0 " + name + ".img 0 None " + type + "\n";
    }
    // Registers with the given table (nullptr: none); stderr goes to *err.
    int init(const std::string *parttab, std::string *err) {
        // A null pointer means no file at all, which differs from an empty string: that writes an
        // empty table and leads to another message. The unlink result is ignored, as the file may
        // already be absent.
        if (parttab)
            root.write("/etc/parttab", *parttab);
        else
            ::unlink(root.path("/etc/parttab").c_str());
        // Capture starts after the table is prepared, so *err holds only what registration prints.
        testing::internal::CaptureStderr();
        int r = fw_init_proc_plugin();
        *err = testing::internal::GetCapturedStderr();
        return r;
    }
};

TEST_F(Registration, DispatchersRefuseBeforeRegistrationAndForEmptySlots) {
    fw_proc_ops empty = {};
    // Two ways of having no procedure: no record, and a record whose five slots are null. The cast
    // gives both list elements one type.
    for (fw_proc_ops *record : {static_cast<fw_proc_ops *>(nullptr), &empty}) {
        SCOPED_TRACE(record ? "empty slots" : "unregistered");
        fw_proc_current = record;
        part_info part{};
        fw_image_entry image{};
        // A marker value, checked below to show that a refused call leaves the partition alone.
        part.mkfs_skip = 7;
        EXPECT_EQ(fw_proc_flash_upgrader("pkg.bin", &image), -1);
        EXPECT_EQ(fw_proc_mkfs_preproc(&part, &image), -1);
        EXPECT_EQ(fw_proc_mkfs_postproc(&part, &image), -1);
        EXPECT_EQ(fw_proc_flash_preproc(), -1);
        EXPECT_EQ(fw_proc_flash_postproc(&image), -1);
        EXPECT_EQ(part.mkfs_skip, 7);
        EXPECT_EQ(root.os.calls, std::vector<std::string>{});
    }
}

TEST_F(Registration, SetChosenByThePlatformPartition) {
    struct Case {
        const char *what;
        std::string parttab;
        int result;
        const char *set;
        const char *err;
    };
    std::string twenty;
    // Twenty raw lines, part0 to part19. A "platform" line added after them is the 21st and is not
    // found. Cutting the text after its first newline drops part0, which makes "platform" the 20th
    // line, and that one is still accepted.
    for (int i = 0; i < 20; ++i) twenty += line("part" + std::to_string(i), "raw");
    const std::string base = line("uImage", "raw") + line("snapshot", "raw");
    const Case cases[] = {
        {"ubifs", base + line("platform", "ubifs"), 0, "MTD", ""},
        {"ext4", base + line("platform", "ext4"), 0, "eMMC", ""},
        {"raw", base + line("platform", "raw"), -1, "none", "Not support type: 0 \n"},
        {"mtd", base + line("platform", "mtd"), -1, "none", "Not support type: 2 \n"},
        {"no platform line", base, -1, "none", "[fw_init_proc_plugin():00084] no rootfs info \n"},
        {"empty table", "", -1, "none", "[fw_init_proc_plugin():00084] no rootfs info \n"},
        {"platform after the 20th line", twenty + line("platform", "ext4"), -1, "none",
         "[fw_init_proc_plugin():00084] no rootfs info \n"},
        {"platform as the 20th line", twenty.substr(twenty.find('\n') + 1) + line("platform", "ext4"), 0, "eMMC", ""},
        {"first platform line decides", line("platform", "ubifs") + line("platform", "ext4"), 0, "MTD", ""},
        {"first platform line decides, unsupported", line("platform", "raw") + line("platform", "ext4"), -1, "none",
         "Not support type: 0 \n"},
        {"name compared exactly", line("Platform", "ext4") + line("platform0", "ext4"), -1, "none",
         "[fw_init_proc_plugin():00084] no rootfs info \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A failed registration keeps the earlier set, so without this reset a failing case after
        // a good one would not read "none".
        fw_proc_current = nullptr;
        std::string err;
        EXPECT_EQ(init(&c.parttab, &err), c.result);
        EXPECT_EQ(registered(), c.set);
        // The whole text is compared, so the successful cases also prove that registration prints
        // nothing to stderr.
        EXPECT_EQ(err, c.err);
    }
    std::string err;
    // Without a file two messages appear: one from reading the table, then one from the
    // registration that depended on it.
    EXPECT_EQ(init(nullptr, &err), -1);
    EXPECT_EQ(err,
              "fw_get_part_info_with_pit: fopen error \n[fw_init_proc_plugin():00070] fw_get_part_info() failed! \n");
    EXPECT_EQ(registered(), "none");
}

TEST_F(Registration, FailedCallKeepsTheEarlierSetAndASuccessfulOneReplacesIt) {
    std::string err;
    const std::string ext4 = line("platform", "ext4"), raw = line("platform", "raw"), none = line("rootfs", "ext4");
    const std::string ubifs = line("platform", "ubifs");
    ASSERT_EQ(init(&ext4, &err), 0);
    const fw_proc_ops *record = fw_proc_current;
    // Three different failures: an unsupported type, a table without "platform" and no table file.
    for (const std::string *parttab : {&raw, &none, static_cast<const std::string *>(nullptr)}) {
        EXPECT_EQ(init(parttab, &err), -1);
        EXPECT_EQ(fw_proc_current, record);
        // The address check alone would miss a record overwritten in place, so the contents are
        // compared too.
        EXPECT_EQ(registered(), "eMMC");
    }
    EXPECT_EQ(init(&ubifs, &err), 0);
    // The record is refilled at the same address, so a pointer taken before the second
    // registration now sees the MTD set.
    EXPECT_EQ(fw_proc_current, record);
    EXPECT_EQ(registered(), "MTD");
}

TEST_F(Registration, DispatchersReachTheRegisteredSetWithTheCallersArguments) {
    const std::string parttab = line("platform", "ext4") + line("uImage", "raw") + line("snapshot", "raw");
    std::string err;
    ASSERT_EQ(init(&parttab, &err), 0);

    // The eMMC pre-procedure keeps "adj".
    part_info adj{};
    adj.name = const_cast<char *>("adj");
    adj.dev_path = const_cast<char *>("/dev/adj");
    EXPECT_EQ(fw_proc_mkfs_preproc(&adj, nullptr), 0);
    EXPECT_EQ(adj.mkfs_skip, 1);

    // The eMMC kernel upgrader gets the package path and the kernel entry.
    root.write("/dev/mmcblk0boot0", std::string(512, '\0'));
    fw_image_entry kernel{};
    kernel.size = 1234;
    kernel.offset = 5678;
    const std::string package = root.path("/mnt/mmc/pkg.bin");
    const std::string bytes(1234, 'k');
    root.write("/mnt/mmc/pkg.bin", std::string(5678, 'h') + bytes);
    kernel.crc32 = fw_crc32(0xFFFFFFFFu, bytes.data(), 1234);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_proc_flash_upgrader(package.c_str(), &kernel), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(root.os.commands().empty());
    EXPECT_EQ(root.os.commands().front(), "pv -tpreb -s 1234 | dd of=" + root.path("/dev/uImage") + " bs=1M");
}

}  // namespace
}  // namespace fwtest
