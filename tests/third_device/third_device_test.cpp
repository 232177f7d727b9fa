// SPDX-License-Identifier: MIT
// A third device, both halves, from tests alone: the procedure set of
// module/ registered through fw::TestPlatformRows and the simulated device
// of sim/ through fwsim::TestLayoutRows, the same lookups the eMMC and NAND
// devices are found by. The recovery, the whole upgrade and the power-cut
// sweep run on it through the simulator's run functions, in this process
// (the runs' children inherit the registrations).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "module/tiny_procs.h"
#include "platform/platform_rows.h"
#include "sim/devices/layout.h"
#include "sim/run/run.h"
#include "sim/run/sweep.h"
#include "sim/tiny_layout.h"
#include "support/device_root.h"
#include "support/run_program.h"
#include "support/uimage.h"

namespace {

const std::string kFwsim = std::string(FW_BINARY_DIR) + "/sim/fwsim";
const std::string kFwpack = std::string(FW_BINARY_DIR) + "/tools/fwpack";
constexpr size_t kKernelSize = 1536 * 1024 + 5, kLoaderSize = 30000, kPlatformSize = 200000;

const fwsim::LayoutRow *const kSimRows[] = {&fwsim::tiny::kRow};

uint32_t le32(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

class ThirdDevice : public ::testing::Test {
public:
    void SetUp() override {
        if (!fwtest::have_program("pv") || !fwtest::have_program("dd")) GTEST_SKIP() << "pv or dd is not installed";
        for (const std::string *p : {&kFwsim, &kFwpack})
            if (std::string why = fwtest::cannot_start(*p); !why.empty()) GTEST_SKIP() << why;
        work = fwtest::make_temp_dir("third");
        root = work + "/root";
        kernel = fwtest::uimage(fwtest::noise(kKernelSize - 64, 21));
        loader = fwtest::noise(kLoaderSize, 22);
        platform = fwtest::noise(kPlatformSize, 23);
    }
    void TearDown() override {
        if (!work.empty() && std::getenv("FWTEST_KEEP") == nullptr) fwtest::remove_tree(work);
    }

    // A package in the order of the device's image table.
    std::string package() {
        const struct {
            const char *name;
            const std::string &bytes;
        } images[] = {{"uImage", kernel}, {"loader.bin", loader}, {"platform.img", platform}};
        std::string manifest;
        for (const auto &i : images) {
            fwtest::write_file(work + "/" + i.name, i.bytes);
            manifest += std::string(i.name) + " " + i.name + " 1.0 none\n";
        }
        fwtest::write_file(work + "/manifest", manifest);
        fwtest::write_file(work + "/imagetab", fwsim::tiny::kRow.imagetab);
        const std::string out = work + "/pkg.bin";
        const fwtest::ProgramRun r =
            fwtest::run_program("'" + kFwpack + "' -o '" + out + "' --proj " + fwsim::tiny::kRow.project +
                                " --manifest '" + work + "/manifest' --imagetab '" + work + "/imagetab' 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        return out;
    }
    fwsim::RunOptions options(const std::string &pkg) const {
        fwsim::RunOptions o;
        o.layout = fwsim::layout_by_name("tiny");
        o.root = root;
        o.package = pkg;
        o.tool = "'" + kFwsim + "' tool";
        return o;
    }
    // Runs body with standard output and error going to a file; returns
    // its result, the output in output.
    template <typename Body>
    int captured(Body body) {
        const std::string file = work + "/output";
        std::fflush(nullptr);
        const int saved_out = ::dup(1), saved_err = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
        const int r = body();
        std::fflush(nullptr);
        ::dup2(saved_out, 1);
        ::dup2(saved_err, 2);
        ::close(saved_out);
        ::close(saved_err);
        output = fwtest::read_file(file);
        return r;
    }
    std::string dev(const std::string &device_path, size_t count) const {
        return fwtest::read_file(root + device_path).substr(0, count);
    }
    bool has(const std::string &part) const { return output.find(part) != std::string::npos; }

    // The registrations: one line for each half.
    fw::TestPlatformRows module_rows{&tiny::kRow, 1};
    fwsim::TestLayoutRows sim_rows{kSimRows, 1};
    std::string work, root, kernel, loader, platform, output;
};

TEST_F(ThirdDevice, IsFoundByNameAndByItsPlatformType) {
    ASSERT_EQ(fwsim::layout_by_name("tiny"), &fwsim::tiny::kRow);
    EXPECT_NE(fwsim::layout_names().find("or tiny"), std::string::npos);
    EXPECT_EQ(fw::platform_for_type(FS_TYPE_RAW), &tiny::kRow);
}

TEST_F(ThirdDevice, RecoveryWritesTheKernelAndItsRecord) {
    const std::string pkg = package();
    const int status = captured([&] { return fwsim::run_recovery(options(pkg)); });
    ASSERT_EQ(status, fwsim::kRecovered) << output;
    EXPECT_EQ(dev("/dev/tiny0p2", kKernelSize), kernel);
    // The row's record_kernel hook: the record holds the new kernel's length.
    const std::string record = dev("/dev/tinyboot", 512);
    EXPECT_EQ(record.substr(0, 8), std::string("TINYREC\0", 8));
    EXPECT_EQ(le32(record, 12), kKernelSize);
    EXPECT_EQ(dev("/dev/tiny0p4", 512), std::string(512, '\0'));
    EXPECT_TRUE(has("boot record  /dev/tinyboot, sector 0")) << output;
}

// The recovery's message names the row's record device, and the write
// fails: the kernel is written but its length is not recorded.
TEST_F(ThirdDevice, RecoveryNamesTheRecordItCannotRead) {
    const std::string pkg = package();
    fwsim::RunOptions o = options(pkg);
    std::string error;
    ASSERT_TRUE(fwsim::add_fault(o.faults, "record-unreadable", error)) << error;
    const int status = captured([&] { return fwsim::run_recovery(o); });
    EXPECT_EQ(status, fwsim::kNotRecovered) << output;
    EXPECT_TRUE(has("fw_flash_upgrader(): boot image information of " + root +
                    "/dev/tinyboot unreadable (result -1), not updated"))
        << output;
    EXPECT_EQ(dev("/dev/tiny0p2", kKernelSize), kernel);
}

TEST_F(ThirdDevice, UpgradeWritesInTheOrderItsRowSays) {
    const std::string pkg = package();
    const int status = captured([&] { return fwsim::run_upgrade(options(pkg)); });
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(dev("/dev/tiny0p1", kLoaderSize), loader);
    EXPECT_EQ(dev("/dev/tiny0p2", kKernelSize), kernel);
    EXPECT_EQ(dev("/dev/tiny0p3", kPlatformSize), platform);
    const std::string record = dev("/dev/tinyboot", 512);
    EXPECT_EQ(le32(record, 8), kLoaderSize);
    EXPECT_EQ(le32(record, 12), kKernelSize);
    // The order traits: the snapshot wiped first, "platform" before the
    // other partitions, the record's post-procedure after the flash
    // upgrader.
    const size_t wipe = output.find("snapshot: wiped first"), first = output.find("platform: ");
    const size_t other = output.find("loader: "), upgrader = output.find("flash upgrader with image");
    const size_t post = output.find("flash post-procedure (boot record)");
    ASSERT_NE(wipe, std::string::npos) << output;
    ASSERT_NE(post, std::string::npos) << output;
    EXPECT_LT(wipe, first) << output;
    EXPECT_LT(first, other) << output;
    EXPECT_LT(other, upgrader) << output;
    EXPECT_LT(upgrader, post) << output;
    EXPECT_TRUE(has("Tiny")) << output;
}

// The sweep cuts before every storage-changing step, the record's write
// among them (it goes through the seam), and judges every point.
TEST_F(ThirdDevice, SweepJudgesEveryCutOfTheUpgradeAndTheRecovery) {
    const std::string pkg = package();
    for (const bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery" : "upgrade");
        fwsim::SweepOptions o;
        o.recovery = recovery;
        o.layout = fwsim::layout_by_name("tiny");
        o.package = pkg;
        o.tool = "'" + kFwsim + "' tool";
        const int status = captured([&] { return fwsim::run_sweep(o); });
        ASSERT_EQ(status, 0) << output;
        EXPECT_FALSE(has(fwsim::kNotModelled)) << output;
        EXPECT_TRUE(has("the module's pwrite of 512 bytes at 0 of /dev/tinyboot")) << output;
        // Between the kernel and its record (the kernel's end and the
        // record's start) the new kernel is longer than recorded: a
        // recovery from the card repairs that.
        EXPECT_TRUE(has("recoverable    2 points")) << output;
        EXPECT_TRUE(has("unrecoverable 0 bricked 0")) << output;
    }
}

}  // namespace
