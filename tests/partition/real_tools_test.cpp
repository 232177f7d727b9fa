// SPDX-License-Identifier: MIT
// The bytes really land: the raw and ext4 writers run with the real pv, dd,
// gzip, lzop and mkfs.ext4 on partition files under a device root. A
// regular file stands in for the partition; dd cuts such a file after the
// last block it wrote (a block device keeps its size), so each test
// compares the range that was written and the file's length tells where dd
// stopped. The MTD and UBI tools cannot reach a real MTD device here; their
// command sequences are proven with the recording Os.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backend_fixture.h"
#include "support/package_bytes.h"

namespace {

using fwtest::have_program;
using fwtest::noise;
using parttest::TestPart;

#define REQUIRE_TOOLS(...)                 \
    for (const char *tool : {__VA_ARGS__}) \
        if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed"

// A package as the device reads it, written at path; its directory.
std::vector<fw_image_entry> write_package(const std::string &path, const std::vector<std::string> &images) {
    fwtest::PackageSpec contents;
    contents.images = images;
    fwtest::write_file(path, fwtest::package_bytes(contents));
    return fwtest::directory_for(contents);
}

// The data compressed by the real tool ("gzip" or "lzop").
std::string compress(const std::string &tool, const std::string &data, const std::string &dir) {
    const std::string in = dir + "/plain", out = dir + "/packed";
    fwtest::write_file(in, data);
    std::string cmd = tool + " -c '" + in + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return fwtest::read_file(out);
}

// Output of a test-side command line.
std::string output_of(const std::string &cmd) {
    std::string out;
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class RealToolsTest : public ::testing::Test {
protected:
    RealToolsTest() { root.os.run_real_shell(); }

    // The device's pv takes "--offset"/"--length"; the dialect maps them
    // onto the real pv.
    void use_device_pv() { dialect = std::make_unique<fwtest::DeviceDialect>(); }
    // A 3 MiB partition filled with a pattern, so untouched bytes show.
    std::string make_partition(const char *device) {
        root.write(device, pattern);
        return root.path(device);
    }
    fwtest::DeviceRoot root;
    std::unique_ptr<fwtest::DeviceDialect> dialect;
    const std::string pattern = noise(3 << 20, 7);
    const std::string data = noise((3 << 19) + 123, 1);  // 1.5 MiB and a bit: more than one 1 MiB block
};

TEST_F(RealToolsTest, RawWriterCopiesPlainGzipAndLzoImagesByteForByte) {
    REQUIRE_TOOLS("pv", "dd", "gzip", "lzop");
    use_device_pv();
    const std::string gz = compress("gzip", data, root.dir());
    const std::string lzo = compress("lzop", data, root.dir());
    const std::string package = root.path("/mnt/mmc/pkg.bin");
    root.mkdirs("/mnt/mmc");
    std::vector<fw_image_entry> dir = write_package(package, {noise(777, 9), data, gz, lzo});

    struct Case {
        const char *what, *name;
        int compress;
        size_t entry;
    };
    const Case cases[] = {
        {"uncompressed", "uImage", COMPRESS_NONE, 1},
        {"gzip", "rootfs", COMPRESS_GZIP, 2},
        {"lzo", "rootfs", COMPRESS_LZO, 3},
        {"bootloader", "bootloader", COMPRESS_NONE, 1},
        {"bootloader gzip", "bootloader", COMPRESS_GZIP, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestPart part{c.name, make_partition("/dev/mmcblk0p2")};
        part.compress_type = c.compress;
        ASSERT_EQ(fw_mkfs_raw(part.get(), &dir[c.entry], package.c_str()), 0);
        std::string written = fwtest::read_file(part.dev_path);
        if (std::strcmp(c.name, "bootloader") == 0) {
            // The first sector is the loader's own; the image starts behind it.
            ASSERT_EQ(written.size(), 512 + data.size());
            EXPECT_TRUE(written.compare(0, 512, pattern, 0, 512) == 0) << "first sector changed";
            EXPECT_TRUE(written.compare(512, data.size(), data) == 0) << "image differs";
        } else {
            ASSERT_EQ(written.size(), data.size());
            EXPECT_TRUE(written == data) << "image differs";
        }
    }
}

// A damaged image fails its step on a shell with pipefail, as the device's
// has; the last stage, dd, succeeds on its partial input all the same, so
// under Debian's dash the step still passes, as it always did there. A
// package that cannot be read fails on every shell: the module reads it.
TEST_F(RealToolsTest, DamagedImageFailsItsStepWhereTheShellHasPipefail) {
    REQUIRE_TOOLS("pv", "dd", "gzip", "lzop", "bash", "dash");
    use_device_pv();
    const std::string gz = compress("gzip", data, root.dir());
    const std::string lzo = compress("lzop", data, root.dir());
    const std::string package = root.path("/mnt/mmc/pkg.bin");
    root.mkdirs("/mnt/mmc");
    // Compressed streams cut in half: the decompressor stops with an error.
    std::vector<fw_image_entry> dir =
        write_package(package, {gz.substr(0, gz.size() / 2), lzo.substr(0, lzo.size() / 2), data});

    struct Case {
        const char *what;
        int compress;
        size_t entry;
        std::string package;
        bool fails_without_pipefail;
    };
    const Case cases[] = {
        {"cut gzip stream", COMPRESS_GZIP, 0, package, false},
        {"cut lzo stream", COMPRESS_LZO, 1, package, false},
        {"package that cannot be read", COMPRESS_NONE, 2, root.path("/mnt/mmc/gone.bin"), true},
    };
    for (const char *shell : {"bash", "dash"}) {
        root.os.run_real_shell(shell);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(shell) + ": " + c.what);
            TestPart part{"rootfs", make_partition("/dev/mmcblk0p2")};
            part.compress_type = c.compress;
            testing::internal::CaptureStderr();
            const int r = fw_mkfs_raw(part.get(), &dir[c.entry], c.package.c_str());
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(r, std::string(shell) == "bash" || c.fails_without_pipefail ? -1 : 0);
        }
    }
}

// A block device tells its size through the kernel: a loop device over a
// 64 KiB file stands for the partition. Needs root and loop devices.
TEST_F(RealToolsTest, BlockDeviceSizeComesFromTheKernel) {
    REQUIRE_TOOLS("losetup");
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    const std::string backing = root.path("/loop.img");
    fwtest::write_file(backing, std::string(64 * 1024, 'o'));
    std::string loop = output_of("losetup -f --show '" + backing + "' 2>/dev/null");
    if (loop.empty() || loop[0] != '/') GTEST_SKIP() << "no loop device could be set up";
    loop.pop_back();  // the newline
    struct Detach {
        std::string dev;
        ~Detach() { std::system(("losetup -d '" + dev + "'").c_str()); }
    } detach{loop};

    root.os.shell = [](const std::string &) { return 0; };  // nothing is written
    TestPart part{"uImage", loop}, fs{"userdata", loop};
    fs.fs_type = FS_TYPE_EXT4;
    const std::string package = root.path("/pkg.bin");
    const std::string image(64 * 1024, 'i');
    fwtest::write_file(package, std::string(112, 'h') + image + "i");
    const uint32_t crc = fw_crc32(0xFFFFFFFFu, image.data(), int(image.size()));
    fw_image_entry fits{64 * 1024, crc, 112, 0, {}}, too_big{64 * 1024 + 1, 0, 112, 0, {}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mkfs_raw(part.get(), &fits, package.c_str()), 0);
    EXPECT_EQ(fw_mkfs_raw(part.get(), &too_big, package.c_str()), -1);
    EXPECT_EQ(fw_mkfs_ext4(fs.get(), &fits, package.c_str()), 0);
    EXPECT_EQ(fw_mkfs_ext4(fs.get(), &too_big, package.c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char *name : {"uImage", "userdata"})
        EXPECT_NE(
            err.find(std::string(name) + ": image of 65537 bytes does not fit partition " + loop + " (65536 bytes)"),
            std::string::npos)
            << err;
    EXPECT_EQ(root.os.commands().size(), 2u);
}

TEST_F(RealToolsTest, RawWipeZeroesTheFirstMebibyteOnly) {
    REQUIRE_TOOLS("dd");
    TestPart part{"snapshot", make_partition("/dev/mmcblk0p9")};
    ASSERT_EQ(fw_mkfs_raw(part.get(), nullptr, nullptr), 0);
    std::string written = fwtest::read_file(part.dev_path);
    // dd stopped after 1 MiB: on the device the rest keeps its bytes.
    ASSERT_EQ(written.size(), 1u << 20);
    EXPECT_EQ(written, std::string(1 << 20, '\0'));
}

TEST_F(RealToolsTest, HostilePackageNameReachesPvAsOneWordAndRunsNothing) {
    REQUIRE_TOOLS("pv", "dd");
    use_device_pv();
    const std::string canary = root.path("/tmp/canary");
    ASSERT_EQ(::setenv("FW_CANARY", canary.c_str(), 1), 0);
    const std::string package = root.path(
        "/mnt/mmc/fw 'single' \"double\"; touch $FW_CANARY; $(touch $FW_CANARY) `touch $FW_CANARY` $FW_CANARY\n"
        "second line.bin");
    root.mkdirs("/mnt/mmc");
    std::vector<fw_image_entry> dir = write_package(package, {data});

    TestPart part{"uImage", make_partition("/dev/mmcblk0p2")};
    EXPECT_EQ(fw_mkfs_raw(part.get(), &dir[0], package.c_str()), 0);
    ::unsetenv("FW_CANARY");
    EXPECT_TRUE(fwtest::read_file(part.dev_path) == data) << "image differs";
    EXPECT_FALSE(root.exists("/tmp/canary")) << "a command inside the package name ran";
}

TEST_F(RealToolsTest, Ext4WithoutImageGetsAFreshFilesystemLabelledWithTheName) {
    REQUIRE_TOOLS("dd", "mkfs.ext4", "dumpe2fs", "e2label");
    TestPart part{"userdata", make_partition("/dev/mmcblk0p8")};
    part.fs_type = FS_TYPE_EXT4;
    part.fs_opt = "-q";
    ASSERT_EQ(fw_mkfs_ext4(part.get(), nullptr, nullptr), 0);

    EXPECT_EQ(output_of("e2label '" + part.dev_path + "' 2>/dev/null"), "userdata\n");
    std::string info = output_of("dumpe2fs -h '" + part.dev_path + "' 2>/dev/null");
    EXPECT_NE(info.find("Filesystem volume name:   userdata\n"), std::string::npos) << info;
    // The filesystem spans the 2 MiB that were zeroed first.
    unsigned long blocks = 0, block_size = 0;
    if (const char *p = std::strstr(info.c_str(), "Block count:")) blocks = std::strtoul(p + 12, nullptr, 10);
    if (const char *p = std::strstr(info.c_str(), "Block size:")) block_size = std::strtoul(p + 11, nullptr, 10);
    EXPECT_EQ(blocks * block_size, 2ul << 20);
}

TEST_F(RealToolsTest, Ext4ImageFromThePackageLandsThroughGzip) {
    REQUIRE_TOOLS("pv", "dd", "gzip", "mkfs.ext4", "e2label");
    use_device_pv();
    // A real filesystem, made beside the device, becomes the package's image.
    const std::string made = root.dir() + "/made.ext4";
    fwtest::write_file(made, std::string(2 << 20, '\0'));
    ASSERT_EQ(std::system(("mkfs.ext4 -q -L sysdata '" + made + "' >/dev/null 2>&1").c_str()), 0);
    const std::string fs = fwtest::read_file(made);
    const std::string package = root.path("/mnt/mmc/pkg.bin");
    root.mkdirs("/mnt/mmc");
    std::vector<fw_image_entry> dir = write_package(package, {noise(100, 3), compress("gzip", fs, root.dir())});

    TestPart part{"sysdata", make_partition("/dev/mmcblk0p5")};
    part.fs_type = FS_TYPE_EXT4;
    part.compress_type = COMPRESS_GZIP;
    ASSERT_EQ(fw_mkfs_ext4(part.get(), &dir[1], package.c_str()), 0);
    EXPECT_TRUE(fwtest::read_file(part.dev_path) == fs) << "filesystem image differs";
    EXPECT_EQ(output_of("e2label '" + part.dev_path + "' 2>/dev/null"), "sysdata\n");
}

// A real filesystem image one mebibyte longer than its partition is
// refused before pv or dd runs: the old filesystem keeps its label.
TEST_F(RealToolsTest, Ext4ImageLongerThanItsPartitionLeavesTheOldFilesystem) {
    REQUIRE_TOOLS("pv", "dd", "mkfs.ext4", "e2label");
    use_device_pv();
    const std::string made = root.dir() + "/made.ext4";
    fwtest::write_file(made, std::string(2 << 20, '\0'));
    ASSERT_EQ(std::system(("mkfs.ext4 -q -L newdata '" + made + "' >/dev/null 2>&1").c_str()), 0);
    const std::string package = root.path("/mnt/mmc/pkg.bin");
    root.mkdirs("/mnt/mmc");
    std::vector<fw_image_entry> dir = write_package(package, {fwtest::read_file(made)});

    TestPart part{"userdata", root.path("/dev/mmcblk0p8")};
    part.fs_type = FS_TYPE_EXT4;
    root.write("/dev/mmcblk0p8", std::string(1 << 20, '\0'));
    ASSERT_EQ(std::system(("mkfs.ext4 -q -L olddata '" + part.dev_path + "' >/dev/null 2>&1").c_str()), 0);
    const std::string old = fwtest::read_file(part.dev_path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mkfs_ext4(part.get(), &dir[0], package.c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "userdata: image of 2097152 bytes does not fit partition " + part.dev_path +
                       " (1048576 bytes), nothing written \n");
    EXPECT_TRUE(fwtest::read_file(part.dev_path) == old) << "the old filesystem was touched";
    EXPECT_EQ(output_of("e2label '" + part.dev_path + "' 2>/dev/null"), "olddata\n");
}

// The upgrader verifies "NAME" and then flashes "NAME": both must mean the
// card's file. A different file of that name in the working directory is
// neither verified nor written.
TEST_F(RealToolsTest, BareNameWritesTheVerifiedFileOnTheCardNotTheWorkingDirectorysOne) {
    REQUIRE_TOOLS("pv", "dd");
    use_device_pv();
    const std::string name = "pkg 'one'.bin";
    root.mkdirs("/mnt/mmc");
    std::vector<fw_image_entry> dir = write_package(root.path("/mnt/mmc/" + name), {data});
    const std::string cwd = root.dir() + "/cwd";
    root.write("/cwd/" + name, fwtest::package_bytes(fwtest::PackageSpec{}) + noise(data.size(), 9));
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    struct Back {
        const char *dir;
        ~Back() { EXPECT_EQ(::chdir(dir), 0); }
    } back{saved};

    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_verify_file(name.c_str(), "ABC", 0), 0);
    testing::internal::GetCapturedStderr();
    TestPart part{"uImage", make_partition("/dev/mmcblk0p2")};
    EXPECT_EQ(fw_mkfs_raw(part.get(), &dir[0], name.c_str()), 0);
    EXPECT_TRUE(fwtest::read_file(part.dev_path) == data) << "not the card's image";
}

}  // namespace
