// SPDX-License-Identifier: MIT
// The upgrade sequence on a device root with the recording Os: the order of
// the procedures, the boot block it leaves, and the refusals that come
// before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "support/device_root.h"
#include "support/package_bytes.h"
#include "support/test_key.h"
#include "tools/upgrade_printer.h"

namespace {

using fwtest::DeviceRoot;
using fwtest::le32_at;
using fwtest::noise;
using fwtest::uimage;

constexpr size_t kPartBytes = 64 * 1024;

struct EmmcDevice {
    DeviceRoot root;
    std::string boot0 = noise(512, 3);
    std::vector<std::string> images = {uimage(noise(3000 - 64, 1)), noise(700, 2), ext4_like(2100, 4),
                                       ext4_like(2200, 5), noise(1500, 6)};

    // Bytes the preflight takes for an ext4 filesystem: a superblock of two
    // 1 KiB blocks, its magic, no checksum.
    static std::string ext4_like(size_t size, uint32_t seed) {
        std::string b = noise(size, seed);
        auto put = [&b](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[1024 + at + size_t(i)] = char(v >> (8 * i));
        };
        put(0, 16);     // inodes
        put(4, 2);      // blocks
        put(24, 0);     // 1 KiB blocks
        put(32, 8192);  // blocks per group
        put(0x60, 0);   // no incompatible features
        put(0x64, 0);   // no read-only features: no checksum
        b[1080] = '\x53';
        b[1081] = '\xEF';
        return b;
    }

    EmmcDevice() {
        fw_proc_current = nullptr;
        const std::string d = root.path("/dev/");
        root.write("/etc/parttab",
                   "bootloader " + d + "p1 0 bootloader.bin 0 None raw\n" + "uImage " + d + "p2 0 uImage 0 None raw\n" +
                       "platform " + d + "p3 0 platform.img 0 None ext4 -q\n" + "snapshot " + d +
                       "p4 0 snapshot 0 None raw\n" + "pref " + d + "p5 0 pref.bin 0 None raw\n" + "opt " + d +
                       "p6 0 opt.img 0 None ext4 -q\n" + "rom " + d + "p7 0 rom.bin 0 None raw\n");
        root.write("/etc/imagetab", "uImage\nbootloader.bin\nplatform.img\nopt.img\nrom.bin\n");
        for (const char *p : {"p1", "p2", "p3", "p4", "p5", "p6", "p7"})
            root.write(std::string("/dev/") + p, std::string(kPartBytes, '\0'));
        root.write("/dev/mmcblk0boot0", boot0);
        root.mkdirs("/sys/block/mmcblk0boot0");
        root.mkdirs("/sys/block/mmcblk0boot1");
        fwtest::PackageSpec contents;
        contents.images = images;
        root.write("/mnt/mmc/pkg.bin", fwtest::package_bytes(contents));
    }
    ~EmmcDevice() { fw_proc_current = nullptr; }

    int upgrade(std::string *err_text = nullptr) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        FILE *out = stdout, *err = stderr;
        int r = fwtool::run_upgrade("pkg.bin", out, err);
        out_text = testing::internal::GetCapturedStdout();
        std::string e = testing::internal::GetCapturedStderr();
        if (err_text) *err_text = e;
        return r;
    }
    // Position of the first command holding text; commands().size() if none.
    size_t at(const std::string &text) const {
        const auto cmds = root.os.commands();
        for (size_t i = 0; i < cmds.size(); ++i)
            if (cmds[i].find(text) != std::string::npos) return i;
        return cmds.size();
    }
    std::string dev(const char *p) const { return root.path(std::string("/dev/") + p); }
    std::string out_text;
};

TEST(UpgradeSequence, EmmcWritesEachCarriedPartitionThenTheKernelThenTheBootBlock) {
    EmmcDevice d;
    std::string err;
    ASSERT_EQ(d.upgrade(&err), 0) << d.out_text << err;
    const size_t n = d.root.os.commands().size();
    // "platform" and "opt" first, their post-procedures before the boot
    // loader's pre-procedure reads what they leave.
    const size_t platform = d.at("of=" + d.dev("p3"));
    const size_t platform_post = d.at("mount -t ext4 " + d.dev("p3"));
    const size_t opt = d.at("of=" + d.dev("p6"));
    const size_t loader = d.at("dd of=" + d.dev("p1") + " obs=512 seek=1");
    const size_t kernel = d.at("dd of=" + d.dev("p2") + " bs=1M");
    // The bare name is the card's file for the writers too: the kernel fed
    // is the card's.
    EXPECT_LT(d.at("pv -tpreb -s 3000 | dd of=" + d.dev("p2")), n);
    const std::string card_kernel = d.root.read("/mnt/mmc/pkg.bin").substr(184, 3000);
    EXPECT_NE(std::find(d.root.os.fed.begin(), d.root.os.fed.end(), card_kernel), d.root.os.fed.end());
    // The old hibernation image goes before any new system is written, and
    // once more with the kernel.
    const size_t snapshot = d.at("dd if=/dev/zero of=" + d.dev("p4"));
    size_t snapshot_again = n;
    const auto cmds = d.root.os.commands();
    for (size_t i = snapshot + 1; i < n; ++i)
        if (cmds[i].find("dd if=/dev/zero of=" + d.dev("p4")) != std::string::npos) snapshot_again = i;
    for (size_t i : {platform, platform_post, opt, loader, kernel, snapshot, snapshot_again})
        ASSERT_LT(i, n) << d.out_text;
    EXPECT_LT(snapshot, platform);
    EXPECT_LT(platform, platform_post);
    EXPECT_LT(platform_post, opt);
    EXPECT_LT(opt, loader);
    EXPECT_LT(loader, kernel);
    EXPECT_LT(kernel, snapshot_again);
    // No image, no write: "pref" is not in the package.
    EXPECT_EQ(d.at("of=" + d.dev("p5")), n);

    // The post-procedure comes last: its block, with rom.bin's length from
    // the package and entry 1 recording the kernel's own blocks (not the
    // fixed 6836), is what boot0 holds.
    const std::string block = d.root.read("/dev/mmcblk0boot0");
    ASSERT_EQ(block.size(), 512u);
    EXPECT_EQ(static_cast<unsigned char>(block[448]), 2);
    EXPECT_EQ(le32_at(block, 324), (3000u + 511) / 512);
    EXPECT_EQ(le32_at(block, 384 + 4), (1500u + 511) / 512);
    EXPECT_EQ(block.substr(416, 32), d.boot0.substr(416, 32)) << "bytes the procedures do not own are kept";
    EXPECT_NE(d.out_text.find("eMMC procedure set"), std::string::npos) << d.out_text;
    EXPECT_NE(d.out_text.find("upgrade complete"), std::string::npos) << d.out_text;
}

TEST(UpgradeSequence, RefusalsAndFailuresNameTheStepAndWriteNothingBefore) {
    struct Case {
        const char *what;
        void (*damage)(EmmcDevice &);
        const char *message;
        bool anything_written;
    };
    const Case cases[] = {
        {"damaged package",
         [](EmmcDevice &d) {
             std::string pkg = d.root.read("/mnt/mmc/pkg.bin");
             pkg[200] ^= 1;
             d.root.write("/mnt/mmc/pkg.bin", pkg);
         },
         "(markers, layout, CRCs)) failed: ", false},
        // A key file where the key folder belongs, or a link to nothing
        // there, refuses: it never turns the signature check off.
        {"a key file at the key path",
         [](EmmcDevice &d) { d.root.write("/etc/fw_keys", "untrusted comment: a key\n"); },
         "trusted key unreadable: ", false},
        {"a link to nothing at the key path",
         [](EmmcDevice &d) { ASSERT_EQ(::symlink("/media/keys", d.root.path("/etc/fw_keys").c_str()), 0); },
         "trusted key unreadable: ", false},
        {"no platform partition",
         [](EmmcDevice &d) { d.root.write("/etc/parttab", "uImage " + d.dev("p2") + " 0 uImage 0 None raw\n"); },
         "step 2 (register the procedure set) failed", false},
        {"missing image table", [](EmmcDevice &d) { ::unlink(d.root.path("/etc/imagetab").c_str()); },
         "cannot read /etc/imagetab", false},
        {"no kernel image",
         [](EmmcDevice &d) { d.root.write("/etc/imagetab", "vmlinux\nbootloader.bin\nplatform.img\nopt.img\n"); },
         "the package carries no image for the \"uImage\" partition", false},
        {"an image the device cannot place",
         [](EmmcDevice &d) {
             d.root.write("/etc/imagetab", "uImage\nbootloader.bin\nplatform.img\nopt.img\nextra.bin\n");
         },
         "extra.bin: image 4 has no place on this device: no partition receives it and no boot record covers it",
         false},
        {"failing write", [](EmmcDevice &d) { d.root.os.fail_commands("of=" + d.dev("p6")); },
         "(opt: image 3 (2200 bytes) into", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmmcDevice d;
        c.damage(d);
        std::string err;
        EXPECT_EQ(d.upgrade(&err), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        const auto cmds = d.root.os.commands();
        const bool wrote = std::any_of(cmds.begin(), cmds.end(),
                                       [](const std::string &s) { return s.find("dd ") != std::string::npos; });
        EXPECT_EQ(wrote, c.anything_written);
        if (!c.anything_written) {
            EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), d.boot0);
        }
    }
}

#ifdef FW_HAVE_SIGNATURES
// Without the progress display the verification reads no image; a device
// that trusts keys checks the signature all the same, with the project
// and the minimum, and raises the minimum only after the whole upgrade.
TEST(UpgradeSequence, WithoutTheProgressDisplayTheSignatureIsStillChecked) {
    struct Case {
        const char *what;
        const char *comment;  // nullptr: unsigned
        const char *min;
        int result;
        const char *min_after;
    } cases[] = {
        {"unsigned", nullptr, "1\n", FW_UPGRADE_E_PACKAGE, "1\n"},
        {"signed for another project", "project:K4\tsecurity_version:5", "1\n", FW_UPGRADE_E_PACKAGE, "1\n"},
        {"below the minimum", "project:K3\tsecurity_version:5", "6\n", FW_UPGRADE_E_PACKAGE, "6\n"},
        {"a release the device takes", "project:K3\tsecurity_version:5", "1\n", FW_UPGRADE_OK, "5\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmmcDevice d;
        fwtest::TestKey key;
        d.root.write("/etc/fw_keys/release.pub", key.public_file());
        d.root.write("/etc/fw_project", "K3\n");
        d.root.write("/etc/fw_min_security_version", c.min);
        if (c.comment) d.root.write("/mnt/mmc/pkg.bin.minisig", key.sign(d.root.path("/mnt/mmc/pkg.bin"), c.comment));
        fw_upgrade_options options = FW_UPGRADE_OPTIONS_INIT;
        options.flags = FW_UPGRADE_NO_PROGRESS_DISPLAY;
        testing::internal::CaptureStderr();
        const int r = fw_upgrade_run("pkg.bin", &options, nullptr, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result) << err;
        const auto cmds = d.root.os.commands();
        const bool wrote = std::any_of(cmds.begin(), cmds.end(),
                                       [](const std::string &s) { return s.find("dd ") != std::string::npos; });
        EXPECT_EQ(wrote, c.result == FW_UPGRADE_OK);
        if (c.result != FW_UPGRADE_OK) {
            EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), d.boot0);
        }
        EXPECT_EQ(d.root.read("/etc/fw_min_security_version"), c.min_after);
    }
}
#endif

TEST(UpgradeSequence, MtdPackageWithPnlblButNoIplIsRefusedBeforeAnythingRuns) {
    DeviceRoot root;
    fw_proc_current = nullptr;
    const std::string d = root.path("/dev/");
    root.write("/etc/parttab", "ipl " + d + "mtd0 0 ipl.bin 0 None mtd\n" + "pnlbl " + d +
                                   "mtd1 0 pnlbl.bin 0 None mtd\n" + "uImage " + d + "mtd2 0 uImage 0 None mtd\n" +
                                   "platform " + d + "mtd3 0 platform.img 0 None ubifs " + d + "ubi0\n");
    root.write("/etc/imagetab", "uImage\npnlbl.bin\n");
    fwtest::PackageSpec contents;
    contents.images = {uimage(noise(3000 - 64, 1)), noise(2000, 2)};
    root.write("/mnt/mmc/pkg.bin", fwtest::package_bytes(contents));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(fwtool::run_upgrade("pkg.bin", stdout, stderr), 1);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("carries \"pnlbl\" but not \"ipl\""), std::string::npos) << err;
    // Only the verification's display request ran.
    EXPECT_EQ(root.os.commands(), std::vector<std::string>{"micom_updater progress 1"});
    fw_proc_current = nullptr;
}

}  // namespace
