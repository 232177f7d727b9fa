// SPDX-License-Identifier: MIT
// fwsim's command line as a user meets it: faults that cannot act on the
// command or the layout refused, "--json -" on standard output, outputs
// that cannot be written failing the run, a kept device tree that
// refuses to be used from another place, and the layouts by the names of
// the registered rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/shell.h"
#include "sim_fixture.h"
#include "support/run_program.h"

namespace {

using simtest::Outcome;

struct UsageError {
    std::vector<std::string> args;
    const char *message;
};

class FwsimCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!simtest::have_program("pv") || !simtest::have_program("dd")) GTEST_SKIP() << "pv or dd is not installed";
        if (::access(simtest::kFwpack.c_str(), X_OK) != 0) GTEST_SKIP() << "fwpack is not built";
        if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
        pkg = simtest::make_package(work, "pkg.bin", 300000, kernel);
        ASSERT_FALSE(pkg.empty());
    }
    void TearDown() override { fwtest::remove_tree(work); }
    std::string q(const std::string &s) const { return fw::shell_quote(s.c_str()); }
    // Each command line (the package added) is a usage error with its message.
    void expect_usage_errors(const std::vector<UsageError> &rows) {
        for (const UsageError &row : rows) {
            std::vector<std::string> args = row.args;
            args.push_back(pkg);
            SCOPED_TRACE(args[2]);
            const Outcome r = simtest::run(simtest::kFwsim, args);
            EXPECT_EQ(r.status, 2) << r.output;
            EXPECT_EQ(r.output.rfind(std::string("fwsim: ") + row.message, 0), 0u) << r.output;
            EXPECT_NE(r.output.find("Try 'fwsim --help'."), std::string::npos) << r.output;
        }
    }

    std::string work = fwtest::make_temp_dir("fwsim-cli");
    std::string pkg, kernel;
};

TEST_F(FwsimCommandLine, FaultsWithoutEffectOnTheCommandOrLayoutAreUsageErrors) {
    expect_usage_errors({
        {{"upgrade", "--fault", "no-card"}, "fault 'no-card' does not apply to fwsim upgrade: the card is in place"},
        {{"upgrade", "--fault", "card-late=3"}, "fault 'card-late=3' does not apply to fwsim upgrade"},
        {{"upgrade", "--fault", "pin-stuck"}, "fault 'pin-stuck' does not apply to fwsim upgrade"},
        {{"recovery", "--fault", "unmountable=opt"}, "fault 'unmountable=opt' does not apply to fwsim recovery"},
        {{"recovery", "--layout", "nand", "--fault", "boot0-unreadable"},
         "fault 'boot0-unreadable' does not apply to the nand layout: it has no eMMC boot partitions"},
        {{"upgrade", "--fault", "boot0-missing", "--layout", "nand"},
         "fault 'boot0-missing' does not apply to the nand"},
    });
    // Where they apply they are taken.
    EXPECT_EQ(simtest::run(simtest::kFwsim, {"recovery", "--fault", "no-card", pkg}).status, 1);
    EXPECT_EQ(simtest::run(simtest::kFwsim, {"recovery", "--fault", "boot0-missing", pkg}).status, 0);
}

// --compress marks a raw or ext4 partition of the layout; anything else is
// refused naming it. --project and --compress belong to the upgrade.
TEST_F(FwsimCommandLine, CompressionTheLayoutCannotTakeIsAUsageErrorNamingThePartition) {
    expect_usage_errors({
        {{"upgrade", "--compress", "rootfs=gzip"}, "--compress rootfs=gzip: the emmc layout has no partition 'rootfs'"},
        {{"upgrade", "--layout", "nand", "--compress", "opt=lzo"},
         "--compress opt=lzo: the nand layout has no partition 'opt'"},
        {{"upgrade", "--layout", "nand", "--compress", "pnlbl=gzip"},
         "--compress pnlbl=gzip: partition 'pnlbl' is mtd, written as stored: only raw and ext4 partitions"},
        {{"upgrade", "--compress", "rw=gzip", "--layout", "nand"},
         "--compress rw=gzip: partition 'rw' is ubifs, written as stored"},
        {{"upgrade", "--compress", "opt=bzip2"}, "--compress opt=bzip2: expected NAME=gzip or NAME=lzo"},
        {{"upgrade", "--compress", "opt"}, "--compress opt: expected NAME=gzip or NAME=lzo"},
        {{"recovery", "--compress", "opt=gzip"}, "unknown option --compress"},
        {{"recovery", "--project", "K3"}, "unknown option --project"},
    });
}

TEST_F(FwsimCommandLine, JsonDashIsTheDocumentAloneOnStandardOutput) {
    if (!simtest::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    for (const char *command : {"recovery", "upgrade"}) {
        SCOPED_TRACE(command);
        const fwtest::ProgramRun r =
            fwtest::run_program(simtest::kFwsim + " " + command + " --json - " + q(pkg) + " 2>" + q(work + "/err") +
                                " | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d[\"command\"])'");
        EXPECT_EQ(r.out, std::string(command) + "\n");
        EXPECT_NE(fwtest::read_file(work + "/err").find("==================== fwsim "), std::string::npos)
            << "report on stderr";
    }
}

TEST_F(FwsimCommandLine, AReportOrPictureThatCannotBeWrittenFailsTheRun) {
    const std::vector<std::string> rows[] = {
        {"recovery", "--json", work + "/missing/x.json"},
        {"recovery", "--json", "/dev/full"},
        {"recovery", "--picture-png", work + "/missing/x.png"},
        {"upgrade", "--json", "/dev/full"},
    };
    for (std::vector<std::string> args : rows) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        args.push_back(pkg);
        const Outcome r = simtest::run(simtest::kFwsim, args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("fwsim: cannot "), std::string::npos) << r.output;
    }
}

// The tree's tables and tools name the folder it was laid out in: from a
// copy they would write into the original, so the copy's tools refuse.
TEST_F(FwsimCommandLine, AKeptDeviceTreeRefusesToBeUsedFromACopy) {
    const std::string root = work + "/device", copy = work + "/copy";
    ASSERT_EQ(simtest::run(simtest::kFwsim, {"recovery", "--root", root, pkg}).status, 0);
    ASSERT_EQ(fwtest::run_program("cp -a " + q(root) + " " + q(copy)).status, 0);
    const std::string before = fwtest::read_file(root + "/dev/mmcblk0p4");
    const fwtest::ProgramRun r =
        fwtest::run_program(q(copy + "/sim/bin/dd") + " if=/dev/urandom of=" + q(root + "/dev/mmcblk0p4") +
                            " bs=512 count=1 conv=notrunc 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "fwsim: the device tree at " + copy + " was laid out at " + root +
                         " and moved or copied since: its tables and tools name " + root +
                         " and would write there; lay out a new one with fwsim --root\n");
    EXPECT_TRUE(fwtest::read_file(root + "/dev/mmcblk0p4") == before) << "the original was written";
    // The tree's own tools still work in place, also when found on PATH.
    EXPECT_EQ(fwtest::run_program("cd " + q(root + "/sim/bin") +
                                  " && PATH=.:$PATH dd if=/dev/zero of=/dev/null count=1 "
                                  "2>/dev/null")
                  .status,
              0);
    const fwtest::ProgramRun mount = fwtest::run_program("PATH=" + q(copy + "/sim/bin") + ":$PATH mount 2>&1");
    EXPECT_EQ(mount.status, 1);
    EXPECT_NE(mount.out.find("was laid out at " + root), std::string::npos) << mount.out;
}

}  // namespace

namespace {

// The layouts a user can name are the registered rows: --list-layouts
// lists them, --help's synopsis names them, and every command takes each.
TEST(FwsimLayouts, AreTheRegisteredRowsByName) {
    if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
    size_t count = 0;
    const fwsim::LayoutRow *const *rows = fwsim::layouts(count);
    std::string names, synopsis;
    for (size_t i = 0; i < count; ++i) {
        names += std::string(rows[i]->name) + "\n";
        synopsis += (i ? "|" : "") + std::string(rows[i]->name);
    }
    Outcome r = simtest::run(simtest::kFwsim, {"--list-layouts"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, names);
    r = simtest::run(simtest::kFwsim, {"--help"});
    EXPECT_NE(r.output.find("fwsim sweep upgrade|recovery|resume [--cut N[:BYTES|:end]] [--layout " + synopsis + "]"),
              std::string::npos)
        << r.output;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i]->name);
        r = simtest::run(simtest::kFwsim, {"imagetab", "--layout", rows[i]->name});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, rows[i]->imagetab);
        // The sweep takes the name (and gets as far as the missing package).
        r = simtest::run(simtest::kFwsim, {"sweep", "recovery", "--layout", rows[i]->name, "/nonexistent/pkg.bin"});
        EXPECT_NE(r.output.find("package /nonexistent/pkg.bin is not a readable file"), std::string::npos) << r.output;
    }
}

}  // namespace
