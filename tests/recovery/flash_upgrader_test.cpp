// SPDX-License-Identifier: MIT
// The recovery flash step: kernel into "uImage", its length into the boot
// block, "snapshot" wiped; the table's order, missing partitions, failed
// writes and a boot block that cannot be read or written back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "fwupgrade.h"
#include "os/shell.h"
#include "recovery_device.h"

namespace fwtest {
namespace {

using Calls = std::vector<std::string>;

struct FlashDevice {
    DeviceRoot root;
    // Initialised from root, so it has to stay declared after it.
    std::string package = root.path("/mnt/mmc/pkg.bin");
    std::string boot0 = noise(1024, 9);  // the block and what follows it
    fw_image_entry images[FW_MAX_IMAGES] = {};

    FlashDevice() {
        root.write("/etc/parttab", row("uImage", "uimage") + row("snapshot", "snapshot"));
        root.write("/dev/mmcblk0boot0", boot0);
        root.mkdirs("/sys/block/mmcblk0boot0");
        kernel(3000);
    }
    std::string row(const std::string &name, const std::string &dev) const {
        return name + " " + root.path("/dev/" + dev) + " 0 " + name + " 0 None raw\n";
    }
    // The package holds a kernel of size bytes, which its entry's CRC
    // names: the writer reads and checks it.
    void kernel(uint32_t size) {
        images[0].size = size;
        images[0].offset = 64 + 24;
        const std::string bytes = noise(size, 3);
        root.write("/mnt/mmc/pkg.bin", std::string(88, 'h') + bytes);
        images[0].crc32 = fw_crc32(0xFFFFFFFFu, bytes.data(), int(size));
    }
    int flash(Calls *calls) {
        TappedOs os(root.os);
        int r = fw_flash_upgrader(package.c_str(), images);
        *calls = os.finish();
        return r;
    }
    std::string write_kernel(const std::string &dev) const {
        return "write_command(pv -tpreb -s " + std::to_string(images[0].size) + " | dd of=" + root.path("/dev/" + dev) +
               " bs=1M)";
    }
    std::string wipe(const std::string &dev) const {
        return "system(dd if=/dev/zero of=" + root.path("/dev/" + dev) + " bs=512k count=2)";
    }
    Calls block_access(int times) const {
        const std::string ro = root.path("/sys/block/mmcblk0boot0/force_ro");
        Calls c;
        for (int i = 0; i < times; ++i)
            c.insert(c.end(), {"system(echo 0 > " + ro + ")", "system(echo 1 > " + ro + ")"});
        return c;
    }
    // boot0 as it should be after the kernel of `size` bytes was recorded.
    std::string recorded(uint32_t blocks) const {
        std::string b = boot0;
        b.replace(324, 4, le32(blocks));
        b[448] = 1;
        return b;
    }
};

// Takes the left list by value, so a chain of pieces can be joined in one expression without
// changing its operands.
Calls operator+(Calls a, const Calls &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FlashUpgrader, RecordsTheKernelInWholeBlocks) {
    struct Case {
        uint32_t size, blocks;
    };
    // The recorded count rounds up: 512 bytes fill one block exactly, 513 need a second, and 4096
    // give 8. The command line still carries the exact byte size.
    for (Case c : {Case{1, 1}, Case{512, 1}, Case{513, 2}, Case{4096, 8}}) {
        SCOPED_TRACE(c.size);
        FlashDevice d;
        d.kernel(c.size);
        Calls calls;
        EXPECT_EQ(d.flash(&calls), 0);
        // The order is part of the check: kernel data is written and synced before the boot block
        // records its length, and "snapshot" is wiped last.
        EXPECT_EQ(calls, (Calls{d.write_kernel("uimage"), "sync()"} + d.block_access(2) + Calls{d.wipe("snapshot")}));
        // Only block_count of the kernel entry and upgrade_mode change.
        EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), d.recorded(c.blocks));
    }
}

// The sequence refuses an empty kernel entry before this step; the step
// itself does not wipe the kernel partition for one either.
TEST(FlashUpgrader, EmptyKernelEntryWritesNothing) {
    FlashDevice d;
    d.kernel(0);
    Calls calls;
    EXPECT_EQ(d.flash(&calls), -1);
    // The message is the only entry, so there was no kernel write, no sync, no protection switch
    // and no wipe.
    EXPECT_EQ(calls,
              Calls{"out(fw_flash_upgrader(): kernel image of " + d.package + " has size 0, nothing written \n)"});
    EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), d.boot0);
}

TEST(FlashUpgrader, FindsEachPartitionFromTheTableStart) {
    // "snapshot" listed first, and a second "uImage" that is never written.
    FlashDevice d;
    // "snapshot" stands before "uImage", so a search that went on from the kernel's row would miss
    // it. Of the two "uImage" rows the first wins, and the device "other" appears in no command.
    d.root.write("/etc/parttab", d.row("snapshot", "snapshot") + d.row("uImage", "uimage") + d.row("uImage", "other"));
    Calls calls;
    EXPECT_EQ(d.flash(&calls), 0);
    EXPECT_EQ(calls, (Calls{d.write_kernel("uimage"), "sync()"} + d.block_access(2) + Calls{d.wipe("snapshot")}));
}

TEST(FlashUpgrader, Failures) {
    // The expected calls are a function of the device because their paths contain its root, which
    // exists only once the device has been built. block_recorded tells whether the failure comes
    // after the boot block update.
    struct Case {
        const char *what;
        std::function<void(FlashDevice &)> setup;
        std::function<Calls(const FlashDevice &)> calls;
        bool block_recorded;
    };
    const Case cases[] = {
        {"no partition table", [](FlashDevice &d) { ::unlink(d.root.path("/etc/parttab").c_str()); },
         [](const FlashDevice &) { return Calls{"out(fw_flash_upgrader(): fw_get_part_info() failed \n)"}; }, false},
        {"no uImage", [](FlashDevice &d) { d.root.write("/etc/parttab", d.row("snapshot", "snapshot")); },
         [](const FlashDevice &) { return Calls{"out(fw_flash_upgrader(): no uImage partition \n)"}; }, false},
        {"kernel write fails", [](FlashDevice &d) { d.root.os.fail_commands("pv -tpreb"); },
         [](const FlashDevice &d) {
             // A failed kernel write ends the step at once: no sync, no boot block access and no
             // wipe, so the old length stays recorded.
             return Calls{d.write_kernel("uimage"), "out(fw_flash_upgrader(): mkfs_func failed (uImage) \n)"};
         },
         false},
        {"no snapshot", [](FlashDevice &d) { d.root.write("/etc/parttab", d.row("uImage", "uimage")); },
         [](const FlashDevice &d) {
             // The missing "snapshot" is reported only after the kernel is written and its length
             // recorded, so the step returns -1 with the boot block already changed.
             return Calls{d.write_kernel("uimage"), "sync()"} + d.block_access(2) +
                    Calls{"out(fw_flash_upgrader(): no snapshot partition \n)"};
         },
         true},
        {"snapshot wipe fails", [](FlashDevice &d) { d.root.os.fail_commands("dd if=/dev/zero"); },
         [](const FlashDevice &d) {
             return Calls{d.write_kernel("uimage"), "sync()"} + d.block_access(2) +
                    Calls{d.wipe("snapshot"), "out(fw_flash_upgrader(): mkfs_func failed (snapshot) \n)"};
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FlashDevice d;
        // Applied after construction, so each setup overrides the default table or makes chosen
        // commands fail.
        c.setup(d);
        Calls calls;
        EXPECT_EQ(d.flash(&calls), -1);
        EXPECT_EQ(calls, c.calls(d));
        EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), c.block_recorded ? d.recorded(6) : d.boot0);
    }
}

TEST(FlashUpgrader, UnreadableBootBlockIsNotWrittenBackButSnapshotIsWiped) {
    // A boot0 that is there but cannot be read whole: cut short, or not a
    // device that opens at all.
    for (bool short_block : {true, false}) {
        SCOPED_TRACE(short_block ? "boot0 short" : "boot0 unopenable");
        FlashDevice d;
        // 100 bytes end before offsets 324 and 448, the two places an update would change.
        const std::string cut = d.boot0.substr(0, 100);
        ::unlink(d.root.path("/dev/mmcblk0boot0").c_str());
        if (short_block)
            d.root.write("/dev/mmcblk0boot0", cut);
        else
            d.root.mkdirs("/dev/mmcblk0boot0");
        Calls calls;
        EXPECT_EQ(d.flash(&calls), -1);
        // The message carries the read result: 100 for the bytes that were there, -1 when a
        // directory stands in place of the device.
        const std::string message = "out(fw_flash_upgrader(): boot image information of " +
                                    d.root.path("/dev/mmcblk0boot0") + " unreadable (result " +
                                    (short_block ? "100" : "-1") + "), not updated \n)";
        // Only the reading access takes place. The protection is put back even though the read
        // failed, and the wipe still follows the message.
        EXPECT_EQ(calls,
                  (Calls{d.write_kernel("uimage"), "sync()"} + d.block_access(1) + Calls{message, d.wipe("snapshot")}));
        // In the other case the path is a directory and has no contents to compare.
        if (short_block) {
            EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), cut);
        }
    }
}

TEST(FlashUpgrader, BootBlockThatCannotBeWrittenBackFailsButSnapshotIsWiped) {
    // The host's /dev/full reads zeros and refuses every write (ENOSPC).
    FlashDevice d;
    ::unlink(d.root.path("/dev/mmcblk0boot0").c_str());
    ASSERT_EQ(::symlink("/dev/full", d.root.path("/dev/mmcblk0boot0").c_str()), 0);
    Calls calls;
    // The system error goes to stderr and is checked apart from the output collected in calls.
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.flash(&calls), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" can't write img info.(No space left on device)\n"), std::string::npos) << err;
    // Two accesses, because reading succeeds and only the write-back is refused. The protection is
    // restored after the failed write too, before the message and the wipe.
    EXPECT_EQ(calls, (Calls{d.write_kernel("uimage"), "sync()"} + d.block_access(2) +
                      Calls{"out(fw_flash_upgrader(): boot image information of " + d.root.path("/dev/mmcblk0boot0") +
                                " not written (result -1) \n)",
                            d.wipe("snapshot")}));
}

TEST(FlashUpgrader, DeviceWithoutBootPartitionSkipsTheBlockAndSucceeds) {
    FlashDevice d;
    ::unlink(d.root.path("/dev/mmcblk0boot0").c_str());
    Calls calls;
    // An absent boot0 is not an error, unlike one that exists but can't be read, which makes the
    // step return -1.
    EXPECT_EQ(d.flash(&calls), 0);
    // Nothing touches the absent boot partition or its write protection.
    EXPECT_EQ(calls, (Calls{d.write_kernel("uimage"), "sync()",
                            "out(fw_flash_upgrader(): no /dev/mmcblk0boot0 on this device, boot image information "
                            "not updated \n)",
                            d.wipe("snapshot")}));
    // Opening the path with a create flag would leave a plain file where the device has none.
    EXPECT_FALSE(d.root.exists("/dev/mmcblk0boot0"));
}

TEST(FlashUpgrader, RealPvAndDdWriteTheKernelAndWipeTheSnapshot) {
    if (!have_program("pv") || !have_program("dd")) GTEST_SKIP() << "pv or dd not installed";
    FlashDevice d;
    DeviceDialect dialect;
    d.root.os.run_real_shell();
    // A hostile name is one word of the command line and runs nothing.
    const std::string name =
        "it's a; $(touch " + d.root.path("/pwned") + ") `touch " + d.root.path("/pwned2") + "` x.bin";
    d.package = d.root.path("/mnt/mmc/" + name);
    const std::string kernel = noise(70000, 4);
    d.root.write("/mnt/mmc/" + name, make_package({kernel}, 1));
    d.root.write("/dev/uimage", std::string(100000, 'U'));
    d.root.write("/dev/snapshot", std::string(2 << 20, 'S'));
    d.root.write("/sys/block/mmcblk0boot0/force_ro", "1\n");
    d.kernel(static_cast<uint32_t>(kernel.size()));
    d.images[0].offset = 64 + 24;
    d.images[0].crc32 = fw_crc32(0xFFFFFFFFu, kernel.data(), int(kernel.size()));

    Calls calls;
    ASSERT_EQ(d.flash(&calls), 0);
    EXPECT_TRUE(d.root.read("/dev/uimage").substr(0, kernel.size()) == kernel);
    const std::string snapshot = d.root.read("/dev/snapshot");
    EXPECT_GE(snapshot.size(), 1u << 20);
    EXPECT_TRUE(snapshot.substr(0, 1 << 20) == std::string(1 << 20, '\0'));
    EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), d.recorded(137));
    // Left read-only again.
    EXPECT_EQ(d.root.read("/sys/block/mmcblk0boot0/force_ro"), "1\n");
    const std::string log = d.root.read("/upgrade.txt");
    EXPECT_NE(log.find("$ pv -tpreb -s 70000 | dd of="), std::string::npos) << log;
    EXPECT_FALSE(d.root.exists("/pwned"));
    EXPECT_FALSE(d.root.exists("/pwned2"));
    EXPECT_NE(log.find("$ dd if=/dev/zero of=" + d.root.path("/dev/snapshot")), std::string::npos) << log;
    EXPECT_EQ(log.find("force_ro"), std::string::npos) << "the switch commands are not logged";
}

}  // namespace
}  // namespace fwtest
