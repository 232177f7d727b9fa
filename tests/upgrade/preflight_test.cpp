// SPDX-License-Identifier: MIT
// The preflight with the real pv (through the device's dialect), gzip,
// lzop and mkfs.ext4 under bash, the device's kind of shell (pipefail): each
// image is judged against a partition file of fixed size, and nothing but
// the package is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "platform/platform_rows.h"
#include "support/device_root.h"
#include "support/package_bytes.h"
#include "support/recording_os.h"
#include "support/uimage.h"
#include "upgrade/preflight.h"

namespace {

using fwtest::have_program;
using fwtest::noise;

// The device files standing in for partitions are made this long, 262144 bytes. The expected texts
// below spell out numbers derived from it (261632, 262144, 262145), so they must change with it.
constexpr uint64_t kPartBytes = 256 * 1024;

// Feeds data to cmd through a redirected file and returns what it wrote to stdout. Both files are
// overwritten by the next call in the same dir, so calls must not overlap. The status is checked
// with EXPECT because ASSERT cannot be used in a function that returns a value.
std::string run_tool(const std::string &cmd, const std::string &dir, const std::string &data) {
    fwtest::write_file(dir + "/in", data);
    const std::string line = cmd + " < '" + dir + "/in' > '" + dir + "/out'";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return fwtest::read_file(dir + "/out");
}

// An ext4 filesystem made by the real mkfs.ext4 in a file of size bytes.
std::string real_ext4(const std::string &dir, size_t size) {
    // The command gives no size, so mkfs.ext4 takes it from the length of this zero-filled file;
    // -F makes it accept a regular file instead of a block device.
    fwtest::write_file(dir + "/fs.img", std::string(size, '\0'));
    const std::string line = "mkfs.ext4 -q -F '" + dir + "/fs.img' >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return fwtest::read_file(dir + "/fs.img");
}

// The count includes "." and "..", so an empty directory gives 2, while one that cannot be opened
// gives 0.
int entries(const std::string &dir) {
    int n = 0;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// One row of the table that judge() turns into a package and a partition. An empty fault means
// that no fault at all may be reported, not just that some text is absent.
struct Case {
    const char *what;
    const char *type;     // the partition's type word
    int32_t compress;     // the partition's compress_type
    const char *name;     // the partition's name
    uint64_t area_limit;  // a special area inside the partition, 0 for none
    std::string image;    // as stored in the package
    const char *fault;    // a piece of the expected fault, "" when the image fits
};

class PreflightTest : public ::testing::Test {
protected:
    // A missing tool is only noted here, and each test checks the note first and skips itself. The
    // loop runs on after a miss, so the last missing tool in the list is the one named.
    PreflightTest() {
        root.os.run_real_shell("bash");
        for (const char *tool : {"pv", "gzip", "lzop", "mkfs.ext4", "bash"})
            if (!have_program(tool)) missing = tool;
        scratch = fwtest::make_temp_dir("preflight");
        // The decompression test counts the entries of this directory; without it entries() would
        // give 0 rather than the 2 expected there.
        root.mkdirs("/tmp");
    }
    ~PreflightTest() override { fwtest::remove_tree(scratch); }

    // Puts the case's image second in a fresh package, behind a 100-byte filler, so the preflight
    // has to find it by its directory entry rather than at the start of the images. The partition
    // and the package are rewritten on each call, which keeps one case from affecting the next.
    std::vector<std::string> judge(const Case &c) {
        const std::string dev = root.path("/dev/part");
        // The file's length plays the partition's size. The nonzero fill is compared again after
        // the preflight, so a stray write, even of zeros, would show.
        root.write("/dev/part", std::string(kPartBytes, '\x5a'));
        fwtest::PackageSpec spec;
        spec.images = {std::string(100, 'k'), c.image};
        const std::string package = root.path("/mnt/mmc/pkg.bin");
        root.write("/mnt/mmc/pkg.bin", fwtest::package_bytes(spec));
        const std::vector<fw_image_entry> dir = fwtest::directory_for(spec);

        part_info part{};
        // part_info holds plain char pointers, hence the casts. The name points at a string
        // literal, so writing through it would be undefined behaviour.
        part.name = const_cast<char *>(c.name);
        part.dev_path = const_cast<char *>(dev.c_str());
        part.compress_type = c.compress;
        // Any word other than the three named here becomes a raw partition, so a misspelt type in
        // a row is not caught here.
        part.fs_type = std::string(c.type) == "ext4"    ? FS_TYPE_EXT4
                       : std::string(c.type) == "mtd"   ? FS_TYPE_MTD
                       : std::string(c.type) == "ubifs" ? FS_TYPE_UBIFS
                                                        : FS_TYPE_RAW;
        // The planned write only borrows part and dir, so both must stay alive until the preflight
        // has returned.
        fw::upgrade::PlannedWrite w;
        w.part = &part;
        w.image = &dir[1];
        w.index = 1;
        w.area_limit = c.area_limit;
        w.area_name = "the IPL area";
        const fw::upgrade::PreflightResult r = fw::upgrade::preflight({w}, package.c_str());
        // Nothing of the partition changed.
        EXPECT_EQ(root.read("/dev/part"), std::string(kPartBytes, '\x5a')) << c.what;
        return r.faults;
    }

    fwtest::DeviceRoot root;
    fwtest::DeviceDialect dialect;
    std::string scratch;
    // Null when every tool was found, otherwise the name to print in the skip message.
    const char *missing = nullptr;
};

TEST_F(PreflightTest, EachImageIsJudgedByLengthAndKindBeforeAnyWrite) {
    if (missing) GTEST_SKIP() << missing << " is not installed";
    const std::string ext4 = real_ext4(scratch, 128 * 1024);
    // Twice the partition's size, yet it compresses to a small stream: the stored length fits
    // easily, and only counting the unpacked bytes shows that the image is too long.
    const std::string zeros(2 * kPartBytes, '\0');
    // Noise hardly compresses, so the streams made from it stay nearly as long as their 261144
    // bytes of content.
    const std::string fits = noise(kPartBytes - 1000, 9);
    // Only the four-byte mark is real and the rest is noise, so the row that accepts this image
    // relies on the mark alone for its kind.
    std::string ubi = "UBI#" + noise(4000, 3);
    const std::string gz_bomb = run_tool("gzip -n -c", scratch, zeros);
    const std::string gz_fits = run_tool("gzip -n -c", scratch, fits);
    const std::string lzo_bomb = run_tool("lzop -c", scratch, zeros);
    const std::string lzo_fits = run_tool("lzop -c", scratch, fits);
    // The first half keeps a valid gzip header and unpacks to less than the partition holds, so
    // the early end of the stream is the one thing left to refuse.
    const std::string gz_cut = gz_fits.substr(0, gz_fits.size() / 2);
    const std::string gz_ext4 = run_tool("gzip -n -c", scratch, ext4);
    const std::string kernel = fwtest::uimage(noise(100000, 5));
    // Byte 5000 lies well past the 64-byte header, so the header stays valid and only the CRC over
    // the data goes wrong.
    std::string bad_kernel = kernel;
    bad_kernel[5000] = char(bad_kernel[5000] ^ 1);

    // The limits in numbers: a boot loader has 262144 - 512 = 261632 bytes, as the first sector is
    // kept. The IPL has 129024 bytes, which is 63 pages of 2048, so 130000 bytes are 976 too many
    // although the partition itself would hold them.
    const std::vector<Case> cases = {
        {"raw image that fits", "raw", COMPRESS_NONE, "pref", 0, fits, ""},
        {"raw image one byte too long", "raw", COMPRESS_NONE, "pref", 0, noise(kPartBytes + 1, 1),
         "does not fit partition"},
        {"boot loader as long as its partition: the first sector is kept", "raw", COMPRESS_NONE, "bootloader", 0,
         noise(kPartBytes, 2), "(261632 bytes)"},
        {"IPL longer than its pages before the loader table", "mtd", COMPRESS_NONE, "ipl", 129024, noise(130000, 4),
         "does not fit the IPL area"},
        {"IPL that fills its pages", "mtd", COMPRESS_NONE, "ipl", 129024, noise(129024, 4), ""},
        {"gzip image that fits", "raw", COMPRESS_GZIP, "pref", 0, gz_fits, ""},
        {"gzip bomb", "raw", COMPRESS_GZIP, "pref", 0, gz_bomb, "decompresses (gzip) to more than the 262144 bytes"},
        {"lzo image that fits", "raw", COMPRESS_LZO, "pref", 0, lzo_fits, ""},
        {"lzo bomb", "raw", COMPRESS_LZO, "pref", 0, lzo_bomb, "decompresses (lzop) to more than"},
        {"cut gzip stream", "raw", COMPRESS_GZIP, "pref", 0, gz_cut, "is not a sound gzip stream"},
        // A compressed kernel is judged as the boot loader loads it.
        {"a sound gzip kernel", "raw", COMPRESS_GZIP, "uImage", 0, run_tool("gzip -n -c", scratch, kernel), ""},
        {"a gzip kernel with a wrong data CRC", "raw", COMPRESS_GZIP, "uImage", 0,
         run_tool("gzip -n -c", scratch, bad_kernel), "kernel data CRC is 0x"},
        {"an lzo kernel with a wrong data CRC", "raw", COMPRESS_LZO, "uImage", 0,
         run_tool("lzop -c", scratch, bad_kernel), "kernel data CRC is 0x"},
        {"a gzip stream that is no kernel", "raw", COMPRESS_GZIP, "uImage", 0, gz_fits, "is not a kernel image"},
        {"a real ext4 filesystem", "ext4", COMPRESS_NONE, "platform", 0, ext4, ""},
        {"a gzip-compressed ext4 filesystem", "ext4", COMPRESS_GZIP, "platform", 0, gz_ext4, ""},
        {"anything else on an ext4 partition", "ext4", COMPRESS_NONE, "platform", 0, fits, "is not an ext4 filesystem"},
        {"a UBI image", "ubifs", COMPRESS_NONE, "rw", 0, ubi, ""},
        {"an ext4 filesystem on a ubifs partition", "ubifs", COMPRESS_NONE, "rw", 0, ext4, "is not a UBI image"},
        // MTD and ubifs images are written as stored: a compression word on
        // their line changes nothing.
        {"a stored gzip stream on an MTD partition", "mtd", COMPRESS_GZIP, "pnlbl", 0, gz_bomb, ""},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> faults = judge(c);
        if (*c.fault == '\0') {
            EXPECT_TRUE(faults.empty()) << c.what << ": " << (faults.empty() ? "" : faults[0]);
        } else {
            // This must be fatal, because the next lines read faults[0]. It also ends the whole
            // test, so the rows after a failing one are not run.
            ASSERT_EQ(faults.size(), 1u) << c.what;
            EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.what << ": " << faults[0];
            // rfind with position 0 matches only at the start, so the fault has to begin with the
            // partition's name and the image's index in the package.
            EXPECT_EQ(faults[0].rfind(std::string(c.name) + ": image 1", 0), 0u) << faults[0];
        }
    }
}

TEST_F(PreflightTest, APartitionOfUnknownSizeIsNotJudgedByLength) {
    if (missing) GTEST_SKIP() << missing << " is not installed";
    part_info part{};
    part.name = const_cast<char *>("pref");
    // No file is created at this path, nor at the package path below, so the size cannot be found
    // out.
    const std::string dev = root.path("/dev/none");
    part.dev_path = const_cast<char *>(dev.c_str());
    fw_image_entry e{};
    e.offset = 64;
    // 1 GiB, far more than any partition file in these tests, so a length check against a guessed
    // or zero size would report a fault.
    e.size = 1u << 30;
    fw::upgrade::PlannedWrite w;
    w.part = &part;
    w.image = &e;
    w.index = 3;
    EXPECT_TRUE(fw::upgrade::preflight({w}, root.path("/mnt/mmc/none.bin").c_str()).faults.empty());
}

// Without a size to stop at, a compressed image is unpacked whole once:
// its stream is still proven sound, and its kind read.
TEST_F(PreflightTest, ACompressedImageOnAPartitionOfUnknownSizeIsUnpackedWhole) {
    if (missing) GTEST_SKIP() << missing << " is not installed";
    const std::string fits = noise(kPartBytes - 1000, 9);
    fwtest::PackageSpec spec;
    spec.images = {std::string(100, 'k'), run_tool("gzip -n -c", scratch, fits)};
    root.write("/mnt/mmc/pkg.bin", fwtest::package_bytes(spec));
    const std::vector<fw_image_entry> dir = fwtest::directory_for(spec);
    part_info part{};
    part.name = const_cast<char *>("pref");
    const std::string dev = root.path("/dev/none");
    part.dev_path = const_cast<char *>(dev.c_str());
    part.compress_type = COMPRESS_GZIP;
    fw::upgrade::PlannedWrite w;
    w.part = &part;
    w.image = &dir[1];
    w.index = 1;
    const fw::upgrade::PreflightResult r = fw::upgrade::preflight({w}, root.path("/mnt/mmc/pkg.bin").c_str());
    EXPECT_TRUE(r.faults.empty()) << (r.faults.empty() ? "" : r.faults[0]);
    // The count reaches at least the stored length, which shows that the stream was read to its
    // end and not just sampled for its kind.
    EXPECT_GE(r.package_bytes_read, dir[1].size);
}

// Each compressed image is decompressed once, its output read as it
// streams: the count and the content checks take the same bytes, and no
// scratch file is left or read.
TEST_F(PreflightTest, EachCompressedImageIsDecompressedOnce) {
    if (missing) GTEST_SKIP() << missing << " is not installed";
    const std::string kernel = fwtest::uimage(noise(70000, 5));
    const std::string ext4 = real_ext4(scratch, 128 * 1024);
    fwtest::PackageSpec spec;
    // The stored bytes need not be valid streams. Their lengths, 4000 and 5000, return as the
    // --length values in the expected command lines.
    spec.images = {std::string(4000, 'z'), std::string(5000, 'y')};  // streams the scripted shell "unpacks"
    root.write("/mnt/mmc/pkg.bin", fwtest::package_bytes(spec));
    const std::vector<fw_image_entry> dir = fwtest::directory_for(spec);
    root.write("/dev/kernel", std::string(kPartBytes, '\0'));
    root.write("/dev/fs", std::string(kPartBytes, '\0'));
    const std::string kernel_dev = root.path("/dev/kernel"), fs_dev = root.path("/dev/fs");
    part_info parts[2] = {};
    parts[0].name = const_cast<char *>("uImage");
    parts[0].dev_path = const_cast<char *>(kernel_dev.c_str());
    parts[0].compress_type = COMPRESS_GZIP;
    parts[1].name = const_cast<char *>("platform");
    parts[1].dev_path = const_cast<char *>(fs_dev.c_str());
    parts[1].compress_type = COMPRESS_LZO;
    parts[1].fs_type = FS_TYPE_EXT4;
    // The entries point into parts and dir, which must not be resized or go away while the plan is
    // in use. The commands are expected in the order of the plan.
    std::vector<fw::upgrade::PlannedWrite> plan(2);
    for (int i = 0; i < 2; ++i) {
        plan[size_t(i)].part = &parts[i];
        plan[size_t(i)].image = &dir[size_t(i)];
        plan[size_t(i)].index = i;
    }
    for (const bool sound : {true, false}) {
        // A new recorder for each pass, so that calls and pipefail_lines start from nothing. It is
        // declared before scoped and therefore outlives it.
        fwtest::RecordingOs os;
        fw::ScopedOs scoped(os);
        std::string k = kernel;
        if (!sound) k[3000] = char(k[3000] ^ 1);
        // Plays the decompressor: the line with gzip yields the kernel, the other one the
        // filesystem. k is captured by reference, so the handler may only be called within this
        // pass.
        os.output = [&](const std::string &line) { return line.find("gzip") != std::string::npos ? k : ext4; };
        const fw::upgrade::PreflightResult r = fw::upgrade::preflight(plan, root.path("/mnt/mmc/pkg.bin").c_str());
        // head is given 262145 bytes, one more than the partition holds: enough to prove that an
        // image is too long without unpacking the rest of it.
        const std::vector<std::string> expected = {
            "read_command(pv -tpreb '" + root.path("/mnt/mmc/pkg.bin") + "' --offset " + std::to_string(dir[0].offset) +
                " --length 4000 | gzip -d -c | head -c 262145)",
            "read_command(pv -tpreb '" + root.path("/mnt/mmc/pkg.bin") + "' --offset " + std::to_string(dir[1].offset) +
                " --length 5000 | lzop -d -c | head -c 262145)"};
        EXPECT_EQ(os.calls, expected);
        // Without pipefail a pipeline returns the status of its last command, here head, and a
        // failed gzip or lzop would go unnoticed.
        EXPECT_EQ(os.pipefail_lines, 2);
        // This is the unpacked length, 70064 bytes with the 64-byte header, not the 4000 stored.
        // The flipped byte leaves it unchanged, so it holds in both passes.
        EXPECT_EQ(r.kernel_written, kernel.size());
        if (sound) {
            // The message is evaluated only when the check fails, and then faults has a first
            // element to print.
            EXPECT_TRUE(r.faults.empty()) << r.faults[0];
        } else {
            ASSERT_EQ(r.faults.size(), 1u);
            EXPECT_EQ(r.faults[0].rfind("uImage: image 0 kernel data CRC is 0x", 0), 0u) << r.faults[0];
        }
        EXPECT_EQ(entries(root.path("/tmp")), 2) << "only . and ..";
    }
}

}  // namespace

namespace {

// Each device's boot table is read whole before the first write: eMMC's
// boot block in sector 0 of boot0, NAND's loader table in page 63 of
// /dev/mtd0 (2048-byte pages). A device that yields less is refused up
// front; one that is missing is left to the procedures.
TEST(PreflightBootTable, ATableThatDoesNotYieldItsBytesIsRefusedUpFront) {
    // Hides the Case of the preflight table above within this test.
    struct Case {
        const char *what;
        int platform_type;     // selects the row
        const char *device;    // the table's device under the root
        int64_t device_bytes;  // -1: no device file
        const char *fault;     // "" when the table reads whole
    };
    // The loader table starts at 63 * 2048 = 129024 and only 512 bytes of its page are needed: a
    // device of 129024 + 512 bytes passes, one byte less yields 511, and one that ends at 129024
    // yields 0.
    const Case cases[] = {
        {"eMMC boot block whole", FS_TYPE_EXT4, "/dev/mmcblk0boot0", 512, ""},
        {"eMMC boot block one byte short", FS_TYPE_EXT4, "/dev/mmcblk0boot0", 511,
         "boot block: @/dev/mmcblk0boot0 yields 511 of the 512 bytes at byte 0"},
        {"eMMC without boot0", FS_TYPE_EXT4, "/dev/mmcblk0boot0", -1, ""},
        {"NAND loader table whole", FS_TYPE_UBIFS, "/dev/mtd0", 64 * 2048, ""},
        {"NAND loader table page exactly read", FS_TYPE_UBIFS, "/dev/mtd0", 63 * 2048 + 512, ""},
        {"NAND loader table one byte short", FS_TYPE_UBIFS, "/dev/mtd0", 63 * 2048 + 511,
         "loader table: @/dev/mtd0 yields 511 of the 512 bytes at byte 129024"},
        {"NAND mtd0 holding the IPL pages only", FS_TYPE_UBIFS, "/dev/mtd0", 63 * 2048,
         "loader table: @/dev/mtd0 yields 0 of the 512 bytes at byte 129024"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each row, so the boot0 written by an earlier row cannot turn up in the
        // row that wants it missing.
        fwtest::DeviceRoot root;
        // The sign is tested before the cast, since -1 as a size_t would be an enormous length.
        if (c.device_bytes >= 0) root.write(c.device, std::string(size_t(c.device_bytes), '\x11'));
        const fw::PlatformRow *row = fw::platform_for_type(c.platform_type);
        ASSERT_NE(row, nullptr);
        // Makes sure that the platform row reads the very device this case wrote; otherwise a row
        // expecting no fault could pass for want of a file.
        ASSERT_EQ(std::string(row->tables.device), c.device);
        fw::upgrade::PreflightResult r;
        fw::upgrade::preflight_boot_table(*row, r);
        if (*c.fault == 0) {
            EXPECT_TRUE(r.faults.empty()) << r.faults.front();
            continue;
        }
        ASSERT_EQ(r.faults.size(), 1u);
        std::string want = c.fault;
        // The @ stands for the root's directory, known only at run time. Each nonempty fault needs
        // one, because replace throws when find returns npos.
        want.replace(want.find('@'), 1, root.dir());
        EXPECT_EQ(r.faults[0].rfind(want, 0), 0u) << r.faults[0];
        EXPECT_NE(r.faults[0].find("that the procedures read and write back"), std::string::npos);
    }
}

}  // namespace
