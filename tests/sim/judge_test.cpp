// SPDX-License-Identifier: MIT
// fwsim judge: a kept root of a cut run and of a complete one is judged
// as the run itself judged it; partition images copied out of a device
// with dd are judged as the tree they came from; a tree that lacks what
// the model reads is refused with the file named.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "os/shell.h"
#include "sim_fixture.h"
#include "support/run_program.h"

namespace {

using simtest::Outcome;

// The boot model's block of a report: its "next power-on" line and the
// indented lines after it.
std::string verdict_block(const std::string &report) {
    const size_t at = report.find("next power-on (boot model): ");
    if (at == std::string::npos) return "";
    size_t end = report.find('\n', at);
    while (end != std::string::npos && report.compare(end + 1, 2, "  ") == 0) end = report.find('\n', end + 1);
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class FwsimJudge : public ::testing::Test {
protected:
    void SetUp() override {
        if (!simtest::have_program("pv") || !simtest::have_program("dd")) GTEST_SKIP() << "pv or dd is not installed";
        if (!simtest::have_program("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
        if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
        pkg = simtest::make_package(work, "pkg.bin", 300000, kernel);
        ASSERT_FALSE(pkg.empty());
    }
    void TearDown() override { fwtest::remove_tree(work); }
    std::string q(const std::string &s) const { return fw::shell_quote(s.c_str()); }

    // A recovery kept under root; its report.
    std::string kept_run(const std::string &layout, const std::string &root, const std::string &cut) {
        std::vector<std::string> args = {"recovery", "--layout", layout, "--root", root};
        if (!cut.empty()) args.insert(args.end(), {"--cut", cut});
        args.push_back(pkg);
        return simtest::run(simtest::kFwsim, args).output;
    }
    // The partitions of a kept root and its boot block copied with dd into
    // dir, each named as the layout names it.
    void dump(const std::string &root, const std::string &dir) {
        const std::string script = "mkdir -p " + q(dir) + " && tr '\\t' ' ' < " + q(root + "/sim/device") +
                                   " | while read -r kind name type node rest; do [ \"$kind\" = part ] || continue; "
                                   "dd if=\"$node\" of=" +
                                   q(dir) +
                                   "/\"$name\" bs=64k status=none || exit 1; done && "
                                   "{ [ ! -e " +
                                   q(root + "/dev/mmcblk0boot0") + " ] || dd if=" + q(root + "/dev/mmcblk0boot0") +
                                   " of=" + q(dir + "/mmcblk0boot0") + " status=none; }";
        ASSERT_EQ(fwtest::run_program(script).status, 0) << script;
    }

    // Under work: a UBI image of one small UBIFS (platform.img) with the
    // LEB size leb and ubinize's further options, and the package pkg that
    // brings it with a kernel, for the NAND layout.
    std::string ubi_package(const std::string &pkg, const char *leb, const char *ubinize_options) {
        return "cd " + q(work) + " && mkdir -p fs/etc && echo new > fs/etc/marker && " +
               "mkfs.ubifs -q -r fs -m 2048 -e " + leb + " -c 40 -o platform.ubifs && " +
               "printf '[platform]\\nmode=ubi\\nimage=platform.ubifs\\nvol_id=0\\nvol_type=dynamic\\n"
               "vol_name=platform\\nvol_flags=autoresize\\n' > ubi.cfg && " +
               "ubinize -o platform.img -m 2048 -p 128KiB " + ubinize_options + " ubi.cfg 2>/dev/null && " +
               q(simtest::kFwsim) + " imagetab --layout nand > imagetab && " +
               "printf 'uImage uImage 4.19\\nplatform.img platform.img 1.0\\n' > manifest && " + q(simtest::kFwpack) +
               " -o " + pkg + " --proj K3N --user 1.0.0 --manifest manifest --imagetab imagetab";
    }

    std::string work = fwtest::make_temp_dir("fwsim-judge");
    std::string pkg, kernel;
};

TEST_F(FwsimJudge, AKeptRootIsJudgedAsItsRunJudgedIt) {
    struct Row {
        const char *layout, *cut, *outcome;
    } rows[] = {
        {"emmc", "1:100000", "recoverable"},
        {"emmc", "", "new"},
        {"nand", "1:131072", "recoverable"},
        {"nand", "", "new"},
    };
    for (const Row &row : rows) {
        const std::string root = work + "/" + row.layout + (*row.cut ? "-cut" : "-whole");
        SCOPED_TRACE(root);
        const std::string block = verdict_block(kept_run(row.layout, root, row.cut));
        ASSERT_EQ(block.rfind(std::string("next power-on (boot model): ") + row.outcome + "\n", 0), 0u) << block;
        const Outcome judged =
            simtest::run(simtest::kFwsim, {"judge", "--layout", row.layout, "--json", root + ".json", root});
        EXPECT_EQ(judged.status, 0) << judged.output;
        EXPECT_EQ(verdict_block(judged.output), block) << judged.output;
        EXPECT_NE(judged.output.find("package: " + root + "/sim/card/pkg.bin (as the recovery takes it)"),
                  std::string::npos)
            << judged.output;
        const std::string json = fwtest::read_file(root + ".json");
        EXPECT_NE(json.find("\"outcome\": \"" + std::string(row.outcome) + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"form\": \"root\""), std::string::npos) << json;
    }
}

TEST_F(FwsimJudge, DumpedImagesAreJudgedAsTheDeviceTheyCameFrom) {
    for (const char *layout : {"emmc", "nand"}) {
        SCOPED_TRACE(layout);
        const std::string base = work + "/" + layout;
        // The device before the run: a run cut before its first step.
        kept_run(layout, base + "-before", "1");
        // Dumped images hold bytes only: a torn unit reads back as noise, but
        // the simulator's list of units a cut left unreadable stays behind.
        std::string block = verdict_block(kept_run(layout, base + "-cut", "1:70000"));
        for (size_t at; (at = block.find(", unreadable in part")) != std::string::npos;)
            block.erase(at, std::string(", unreadable in part").size());
        ASSERT_FALSE(block.empty());
        dump(base + "-before", base + "-before.img");
        dump(base + "-cut", base + "-cut.img");
        const Outcome judged =
            simtest::run(simtest::kFwsim, {"judge", "--layout", layout, "--before", base + "-before.img", "--package",
                                           pkg, "--recovery", "--json", base + ".json", base + "-cut.img"});
        EXPECT_EQ(judged.status, 0) << judged.output;
        EXPECT_EQ(verdict_block(judged.output), block) << judged.output;
        EXPECT_NE(fwtest::read_file(base + ".json").find("\"form\": \"images\""), std::string::npos);
    }
}

TEST_F(FwsimJudge, ATreeLackingWhatTheModelReadsIsRefused) {
    kept_run("emmc", work + "/before", "1");
    dump(work + "/before", work + "/img");
    ASSERT_EQ(::unlink((work + "/img/snapshot").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"--before", work + "/before", "--package", pkg, work + "/img"},
         "fwsim judge: " + work + "/img has no image snapshot (partition snapshot of layout emmc)\n"},
        {{"--before", work + "/img", "--package", pkg, work + "/none"},
         "fwsim judge: " + work + "/none is not a directory\n"},
        {{"--package", pkg, work},
         "fwsim judge: " + work +
             " is not a kept root: give --before with the device "
             "as it was before the run\n"},
        {{"--layout", "nand", work + "/before"},
         "fwsim judge: " + work + "/before is a device of layout emmc, not nand\n"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = {"judge"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome r = simtest::run(simtest::kFwsim, args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output, row.message);
    }
    const Outcome none = simtest::run(simtest::kFwsim, {"judge"});
    EXPECT_EQ(none.status, 2) << none.output;
}

}  // namespace

// A dump of a NAND that writes 512-byte sub-pages (as nandsim does) says so
// as sysfs does; judge then reads its UBI with that geometry, and without
// it refuses the headers as made for another NAND.
TEST_F(FwsimJudge, ANandDumpIsReadWithTheSubPagesItsSysfsGives) {
    if (!simtest::have_program("mkfs.ubifs") || !simtest::have_program("ubinize"))
        GTEST_SKIP() << "mkfs.ubifs or ubinize is not installed";
    kept_run("nand", work + "/before", "1");
    dump(work + "/before", work + "/before.img");
    const std::string script =
        ubi_package("sub.bin", "129024", "-s 512") + " && " +
        "cp -r before.img after.img && mkdir -p after.img/sys/class/mtd/mtd3 && size=$(stat -c %s after.img/platform) && " +
        "{ cat platform.img; tr '\\0' '\\377' < /dev/zero; } | head -c $size > after.img/platform";
    ASSERT_EQ(fwtest::run_program(script + " 2>&1").status, 0) << script;
    const std::vector<std::string> args = {"judge",           "--layout",           "nand",
                                           "--before",        work + "/before.img", "--package",
                                           work + "/sub.bin", work + "/after.img"};
    const Outcome plain = simtest::run(simtest::kFwsim, args);
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_NE(plain.output.find("  platform: new, does not mount: erase block 0 (byte 0): made for VID header offset "
                                "512 and data offset 2048; this NAND needs 2048 and 4096"),
              std::string::npos)
        << plain.output;
    fwtest::write_file(work + "/after.img/sys/class/mtd/mtd3/subpagesize", "512\n");
    const Outcome sub = simtest::run(simtest::kFwsim, args);
    EXPECT_EQ(sub.status, 0) << sub.output;
    EXPECT_NE(sub.output.find("  platform: new\n"), std::string::npos) << sub.output;
}

// The real ubiformat writes each erase block's erase-counter header anew:
// the erase counter it found, an image sequence number of its own, the
// header's CRC. A dump of a device it wrote whole judges new; one whose
// headers disagree on the sequence number (a cut in a rewrite of the same
// image: UBI's attach refuses it) or whose header is not sound judges torn.
TEST_F(FwsimJudge, AUbiImageWithItsEraseCountersRewrittenIsNew) {
    if (!simtest::have_program("mkfs.ubifs") || !simtest::have_program("ubinize"))
        GTEST_SKIP() << "mkfs.ubifs or ubinize is not installed";
    kept_run("nand", work + "/before", "1");
    dump(work + "/before", work + "/before.img");
    const std::string script = ubi_package("ubi.bin", "126976", "");
    ASSERT_EQ(fwtest::run_program(script + " 2>&1").status, 0) << script;
    const std::string image = fwtest::read_file(work + "/platform.img");
    const size_t block = 128 * 1024, blocks = image.size() / block;
    ASSERT_GT(blocks, 2u);
    const size_t size = fwtest::read_file(work + "/before.img/platform").size();
    auto put_be32 = [](std::string &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
    };
    // The image as ubiformat leaves it, then what fault does to it.
    auto judged = [&](const std::function<void(std::string &)> &fault) {
        std::string flash = image;
        for (size_t b = 0; b < blocks; ++b) {
            std::string &f = flash;
            const size_t at = b * block;
            put_be32(f, at + 8, 0);
            put_be32(f, at + 12, 17 + static_cast<uint32_t>(b));  // the erase counter
            put_be32(f, at + 24, 0x1234ABCDu);                    // the tool's image sequence
            put_be32(f, at + 60, fw_crc32(0xFFFFFFFFu, f.data() + at, 60));
        }
        fault(flash);
        flash.resize(size, '\xFF');
        fwtest::remove_tree(work + "/after.img");
        EXPECT_EQ(fwtest::run_program("cp -r " + q(work + "/before.img") + " " + q(work + "/after.img")).status, 0);
        fwtest::write_file(work + "/after.img/platform", flash);
        const Outcome r = simtest::run(simtest::kFwsim, {"judge", "--layout", "nand", "--before", work + "/before.img",
                                                         "--package", work + "/ubi.bin", work + "/after.img"});
        EXPECT_EQ(r.status, 0) << r.output;
        const size_t at = r.output.find("  platform: ");
        return at == std::string::npos ? r.output : r.output.substr(at, r.output.find('\n', at) - at);
    };
    EXPECT_EQ(judged([](std::string &) {}), "  platform: new");
    EXPECT_EQ(judged([&](std::string &f) {
                  put_be32(f, block + 24, 0x0BADu);
                  put_be32(f, block + 60, fw_crc32(0xFFFFFFFFu, f.data() + block, 60));
              }).rfind("  platform: torn", 0),
              0u);
    EXPECT_EQ(judged([&](std::string &f) { f[block + 12] ^= 1; }).rfind("  platform: torn", 0), 0u);
    EXPECT_EQ(judged([&](std::string &f) { f[2 * block + 5000] ^= 1; }).rfind("  platform: torn", 0), 0u);
}
