// SPDX-License-Identifier: MIT
// fwinfo says what the recovery would do with a package, and it agrees
// with the recovery itself run on the simulated device: a package the
// device refuses is never called sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/shell.h"
#include "sim_fixture.h"
#include "support/run_program.h"

namespace {

using simtest::Outcome;

const std::string kFwinfo = std::string(FW_BINARY_DIR) + "/tools/fwinfo";

class FwinfoRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        if (!simtest::have_program("pv") || !simtest::have_program("dd")) GTEST_SKIP() << "pv or dd is not installed";
        if (::access(kFwinfo.c_str(), X_OK) != 0) GTEST_SKIP() << "fwinfo is not built";
        if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
        fwtest::write_file(work + "/uImage", fwtest::uimage(simtest::noise(5000 - 64, 1)));
        fwtest::write_file(work + "/rom.bin", simtest::noise(700, 2));
        fwtest::write_file(work + "/imagetab", "uImage\nbootloader.bin\nrom.bin\n");
    }
    void TearDown() override { fwtest::remove_tree(work); }
    // The simulated eMMC device's project ("K3") goes into each package, as
    // a whole upgrade there requires.
    std::string pack(const std::string &name, const std::string &manifest) {
        fwtest::write_file(work + "/" + name + ".txt", manifest);
        const Outcome r =
            simtest::run(simtest::kFwpack, {"-o", work + "/" + name, "--proj", "K3", "--manifest",
                                            work + "/" + name + ".txt", "--imagetab", work + "/imagetab"});
        EXPECT_EQ(r.status, 0) << r.output;
        return work + "/" + name;
    }

    std::string work = fwtest::make_temp_dir("fwinfo-recovery");
};

TEST_F(FwinfoRecovery, SaysWhatTheRecoveryDoesAndCallsNoRefusedPackageSound) {
    const std::string whole = pack("whole.bin", "uImage uImage\nrom.bin rom.bin\n");
    // No kernel in the manifest: entry 0 is an empty entry that keeps the
    // later indices right, and the device has nothing to flash.
    const std::string no_kernel = pack("no-kernel.bin", "rom.bin rom.bin\n");
    const struct {
        std::string package;
        int fwinfo_status;
        const char *fwinfo_line;
        int fwsim_status;
        const char *fwsim_result;
    } rows[] = {
        {whole, 0, "recovery   flashes image 0 (kernel): 5000 bytes at offset 136\n", 0,
         "result      0: recovery succeeded"},
        {no_kernel, 1, "recovery   REFUSES it (result -3): image 0 (kernel) is empty\n", 1,
         "result      -3: recovery failed (fw_get_info("},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.package);
        Outcome r = simtest::run(kFwinfo, {row.package});
        EXPECT_EQ(r.status, row.fwinfo_status) << r.output;
        EXPECT_NE(r.output.find(row.fwinfo_line), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("result     sound package") != std::string::npos, row.fwinfo_status == 0) << r.output;
        r = simtest::run(kFwinfo, {"--json", row.package});
        EXPECT_NE(r.output.find(std::string("\"recovery_result\": ") + (row.fwinfo_status == 0 ? "0" : "-3")),
                  std::string::npos)
            << r.output;
        r = simtest::run(simtest::kFwsim, {"recovery", row.package});
        EXPECT_EQ(r.status, row.fwsim_status) << r.output;
        EXPECT_NE(r.output.find(row.fwsim_result), std::string::npos) << r.output;
    }
}

// With a simulated device's tree, fwinfo also runs the upgrade's preflight
// there and agrees with the upgrade itself: what it refuses, fwsim upgrade
// refuses before writing; what fits, the upgrade writes.
TEST_F(FwinfoRecovery, PreflightOnADeviceTreeAgreesWithTheUpgrade) {
    fwtest::write_file(work + "/small.bin", simtest::noise(40 * 1024, 3));
    fwtest::write_file(work + "/big.bin", simtest::noise(2 * 1024 * 1024, 4));
    const std::string fits = pack("fits.bin", "uImage uImage\nbootloader.bin small.bin\n");
    const std::string too_big = pack("too-big.bin", "uImage uImage\nbootloader.bin big.bin\n");
    const std::string tree = work + "/device";
    ASSERT_EQ(simtest::run(simtest::kFwsim, {"recovery", "--root", tree, fits}).status, 0);
    const struct {
        std::string package;
        int status;
        const char *line;
    } rows[] = {
        {fits, 0, "preflight  every image fits the device (eMMC procedure set)\n"},
        {too_big, 1,
         "bootloader: image 1 of 2097152 bytes does not fit the 125 blocks that boot block entry 0 loads of "},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.package);
        const std::string before = fwtest::read_file(tree + "/dev/mmcblk0p1");
        Outcome r = simtest::run(kFwinfo, {"--device", tree, row.package});
        EXPECT_EQ(r.status, row.status) << r.output;
        EXPECT_NE(r.output.find(row.line), std::string::npos) << r.output;
        EXPECT_TRUE(fwtest::read_file(tree + "/dev/mmcblk0p1") == before) << "fwinfo writes nothing";
        r = simtest::run(kFwinfo, {"--json", "--device", tree, row.package});
        const size_t check = r.output.find("\"check\": \"preflight\"");
        ASSERT_NE(check, std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(std::string("\"verdict\": \"") + (row.status == 0 ? "ok" : "wrong"), check),
                  r.output.find("\"verdict\": ", check))
            << r.output;
    }
    // The upgrade's own preflight refuses the same package.
    const Outcome u = simtest::run(simtest::kFwsim, {"upgrade", too_big});
    EXPECT_EQ(u.status, 1) << u.output;
    EXPECT_NE(
        u.output.find("bootloader: image 1 of 2097152 bytes does not fit the 125 blocks that boot block entry 0 loads"),
        std::string::npos)
        << u.output;
}

// A tree named relatively, as a user names the one fwsim just made: its pv
// finds the real one on PATH past its own folder, so fwinfo puts the tree
// there by its absolute name (relatively named, the script ran itself
// without end). The command runner's echoes of the preflight's command
// lines stay out of the report on standard output.
TEST_F(FwinfoRecovery, PreflightOnARelativeTreeEndsAndKeepsCommandEchoesOutOfTheReport) {
    if (!simtest::have_program("gzip") || !simtest::have_program("mkfs.ext4"))
        GTEST_SKIP() << "gzip or mkfs.ext4 is not installed";
    const std::string q_work = fw::shell_quote(work.c_str());
    ASSERT_EQ(fwtest::run_program("cd " + q_work + " && mkfs.ext4 -q -F platform.img 1M >/dev/null 2>&1").status, 0);
    fwtest::write_file(work + "/imagetab", "uImage\nbootloader.bin\nplatform.img\nopt.img\nrom.bin\n");
    const std::string pkg = pack("platform.bin", "uImage uImage\nplatform.img platform.img 1.0 gzip\n");
    const Outcome made =
        simtest::run(simtest::kFwsim, {"upgrade", "--root", "dev1", "--compress", "platform=gzip", pkg}, work);
    ASSERT_EQ(::access((work + "/dev1/sim/bin/pv").c_str(), X_OK), 0) << made.output;
    // timeout(1) only bounds a regression: a run that never ends fails
    // here instead of holding the suite.
    const fwtest::ProgramRun r =
        fwtest::run_program("cd " + q_work + " && timeout 300 " + fw::shell_quote(kFwinfo.c_str()) +
                            " --device dev1 platform.bin 2>stderr.txt");
    const std::string err = fwtest::read_file(work + "/stderr.txt");
    EXPECT_EQ(r.status, 0) << r.out << err;
    EXPECT_NE(r.out.find("preflight  every image fits the device (eMMC procedure set)\n"), std::string::npos)
        << r.out << err;
    EXPECT_EQ(r.out.find("$ "), std::string::npos) << r.out;
    EXPECT_EQ(err.find("$ pv"), std::string::npos) << err;
    EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
