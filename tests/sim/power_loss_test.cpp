// SPDX-License-Identifier: MIT
// Power loss at every moment: the sweeps of the demo's packages
// (scripts/power-loss-sweeps.sh) are what docs/power-loss.md quotes, keep
// their bricking windows where the design puts them, and the boot model
// judges the plain cases as it must.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "os/shell.h"
#include "sim/devices/device.h"
#include "sim/run/boot_model.h"
#include "sim/run/faults.h"
#include "sim/run/power_cut.h"
#include "sim/run/sweep.h"
#include "sim_fixture.h"
#include "support/device_root.h"
#include "support/run_program.h"

namespace {

const char *const kSweeps[] = {"upgrade-emmc",  "upgrade-emmc-long", "upgrade-nand", "upgrade-nand-fit",
                               "recovery-emmc", "recovery-nand",     "resume-emmc",  "resume-nand"};

bool resumed(const std::string &name) { return name.rfind("resume-", 0) == 0; }

struct Point {
    std::string cut;    // "" for the device before and after the uncut run
    bool torn = false;  // inside the step
    bool end = false;   // right after the step's last byte
    int step = 0;       // the step cut before or in; 0 for the uncut ends
    std::string outcome;
};

struct Sweep {
    std::string text;
    std::string picture;  // its --picture PNG
    std::vector<Point> points;
    std::map<int, std::string> targets;  // step -> the device file it writes
    std::map<int, std::string> what;     // step -> its command line
    std::map<int, uint64_t> bytes;       // step -> the bytes it wrote
};

// The sweeps, run once for every test of this file; empty when they
// cannot be run here.
const std::map<std::string, Sweep> &sweeps() {
    static std::map<std::string, Sweep> all;
    static bool done = false;
    if (done) return all;
    done = true;
    if (!simtest::have_program("mkfs.ext4") || !simtest::have_program("mkfs.ubifs") || !simtest::have_program("pv") ||
        !simtest::cannot_start_programs().empty())
        return all;
    const std::string out = fwtest::make_temp_dir("sweeps");
    const fwtest::ProgramRun run = fwtest::run_program(
        "bash " + fw::shell_quote((std::string(FW_SOURCE_DIR) + "/scripts/power-loss-sweeps.sh").c_str()) + " " +
        fw::shell_quote(FW_BINARY_DIR) + " " + fw::shell_quote(out.c_str()) + " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 0) << run.out;
    const std::regex step_re(
        "\"step\": (\\d+),\\s*\"what\": \"((?:[^\"\\\\]|\\\\.)*)\",\\s*\"target\": \"([^\"]*)\",\\s*\"bytes\": (\\d+)");
    const std::regex point_re(
        "\"cut\": (null|\"([0-9]+(?::[0-9]+|:end)?)\"),\\s*\"torn\": (true|false),\\s*\"step\": "
        "\"((?:[^\"\\\\]|\\\\.)*)\",\\s*\"outcome\": \"([a-z ]+)\"");
    for (const char *name : kSweeps) {
        Sweep s;
        s.text = fwtest::read_file(out + "/" + name + ".txt");
        s.picture = fwtest::read_file(out + "/" + name + ".png");
        const std::string json = fwtest::read_file(out + "/" + name + ".json");
        for (std::sregex_iterator i(json.begin(), json.end(), step_re), e; i != e; ++i) {
            s.targets[std::stoi((*i)[1])] = (*i)[3];
            s.what[std::stoi((*i)[1])] = (*i)[2];
            s.bytes[std::stoi((*i)[1])] = std::stoull((*i)[4]);
        }
        for (std::sregex_iterator i(json.begin(), json.end(), point_re), e; i != e; ++i) {
            Point p;
            p.cut = (*i)[2];
            p.torn = (*i)[3] == "true";
            p.end = p.cut.size() > 4 && p.cut.compare(p.cut.size() - 4, 4, ":end") == 0;
            p.step = p.cut.empty() ? 0 : std::stoi(p.cut);
            p.outcome = (*i)[5];
            s.points.push_back(p);
        }
        all[name] = s;
    }
    fwtest::remove_tree(out);
    return all;
}

void page_quotes_each_sweep() {
    const std::string page = fwtest::read_file(std::string(FW_SOURCE_DIR) + "/docs/power-loss.md");
    for (const auto &s : sweeps()) {
        SCOPED_TRACE(s.first);
        std::string text = s.second.text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        ASSERT_FALSE(text.empty());
        EXPECT_NE(page.find("<!-- sweep: " + s.first + " -->\n```\n" + text + "\n```"), std::string::npos)
            << "docs/power-loss.md does not quote the current sweep; run scripts/update-power-docs.py";
    }
    // The picture it shows is the one the sweep draws.
    const std::string shown = "power-loss-upgrade-nand.png";
    EXPECT_NE(page.find("](" + shown + ")"), std::string::npos);
    EXPECT_FALSE(sweeps().at("upgrade-nand").picture.empty());
    EXPECT_TRUE(fwtest::read_file(std::string(FW_SOURCE_DIR) + "/docs/" + shown) == sweeps().at("upgrade-nand").picture)
        << "docs/" << shown << " is not the current sweep's picture; run scripts/update-power-docs.py";
}

void starts_old_ends_new_and_judges_every_point() {
    for (const auto &s : sweeps()) {
        SCOPED_TRACE(s.first);
        const std::vector<Point> &p = s.second.points;
        ASSERT_GE(p.size(), 3u);
        // A resumed run starts from a cut upgrade, which one recovery
        // finishes.
        const char *first = resumed(s.first) ? "recoverable" : "old";
        EXPECT_EQ(p.front().outcome, first);
        EXPECT_TRUE(p.front().cut.empty());
        EXPECT_EQ(p[1].cut, "1");
        EXPECT_EQ(p[1].outcome, first) << "a cut before the first storage-changing step";
        EXPECT_EQ(p.back().outcome, "new") << "the uncut end";
        // Before, in the middle of (where it wrote more than a byte) and
        // right after each step, and the two uncut ends.
        size_t expected = 2;
        for (const auto &b : s.second.bytes) expected += b.second > 1 ? 3 : 2;
        EXPECT_EQ(p.size(), expected);
    }
}

void torn_kernel_is_recoverable() {
    const std::map<std::string, std::string> kernel = {{"upgrade-emmc", "/dev/mmcblk0p2"},
                                                       {"upgrade-emmc-long", "/dev/mmcblk0p2"},
                                                       {"upgrade-nand", "/dev/mtd2"},
                                                       {"recovery-emmc", "/dev/mmcblk0p2"},
                                                       {"recovery-nand", "/dev/mtd2"}};
    for (const auto &k : kernel) {
        SCOPED_TRACE(k.first);
        const Sweep &s = sweeps().at(k.first);
        int torn_writes = 0;
        for (const Point &p : s.points) {
            if (!p.torn || s.targets.at(p.step) != k.second || s.what.at(p.step).find("flash_erase") == 0) continue;
            ++torn_writes;
            EXPECT_EQ(p.outcome, "recoverable") << p.cut;
        }
        EXPECT_EQ(torn_writes, 1);
    }
}

void recovery_never_bricks_nand() {
    for (const Point &p : sweeps().at("recovery-nand").points) EXPECT_NE(p.outcome, "bricked") << p.cut;
}

// The rewrites of the boot chain: from an erase of one of devices to the
// last write before the next step that changes another device, or, with
// until_table, to the next write of the loader table's page.
struct Rewrite {
    int first, last;
};
std::vector<Rewrite> rewrites(const Sweep &s, const std::vector<std::string> &devices, bool until_table) {
    std::vector<Rewrite> out;
    auto of = [&](int step) {
        for (const std::string &d : devices)
            if (s.targets.at(step) == d) return true;
        return false;
    };
    const int steps = static_cast<int>(s.targets.size());
    for (int i = 1; i <= steps; ++i) {
        if (!of(i) || s.what.at(i).find("flash_erase") != 0) continue;
        int j = i;
        if (until_table)
            while (j < steps && s.what.at(j).find("-P 63") == std::string::npos) ++j;
        else
            while (j < steps && s.targets.at(j + 1) == s.targets.at(i) && s.what.at(j + 1).find("flash_erase") != 0)
                ++j;
        out.push_back({i, j});
        i = j;
    }
    return out;
}

bool inside(const Point &p, const std::vector<Rewrite> &rewrites) {
    for (const Rewrite &r : rewrites)
        if ((p.step == r.first && (p.torn || p.end)) || (p.step > r.first && p.step <= r.last)) return true;
    return false;
}

int bricked(const Sweep &s) {
    int n = 0;
    for (const Point &p : s.points) n += p.outcome == "bricked";
    return n;
}

// The bricked points' windows: runs of consecutive points.
int bricked_windows(const Sweep &s) {
    int n = 0;
    for (size_t i = 0; i < s.points.size(); ++i)
        n += s.points[i].outcome == "bricked" && (i == 0 || s.points[i - 1].outcome != "bricked");
    return n;
}

// The steps whose command line begins with what and that write target.
int steps_of(const Sweep &s, const std::string &what, const std::string &target) {
    int n = 0;
    for (const auto &w : s.what) n += w.second.rfind(what, 0) == 0 && s.targets.at(w.first) == target;
    return n;
}

// NAND: with a boot loader that the old table covers, only the rewrites of
// mtd0 (IPL and table) and of pnlbl itself brick. A longer new boot loader
// bricks from its write until the table records it: one window.
void nand_bricks_only_while_the_boot_chain_is_rewritten() {
    const Sweep &fit = sweeps().at("upgrade-nand-fit");
    const std::vector<Rewrite> own = rewrites(fit, {"/dev/mtd0", "/dev/mtd1"}, false);
    for (const Point &p : fit.points) {
        if (p.outcome == "bricked") {
            EXPECT_TRUE(inside(p, own)) << "bricked at " << p.cut;
        }
    }
    EXPECT_LE(bricked(fit), 11) << "a bricking window of the NAND upgrade grew";
    EXPECT_LE(bricked_windows(fit), 2) << "pnlbl's rewrite and mtd0's, no more";

    const Sweep &longer = sweeps().at("upgrade-nand");
    const std::vector<Rewrite> chain = rewrites(longer, {"/dev/mtd0", "/dev/mtd1"}, true);
    for (const Point &p : longer.points) {
        if (p.outcome == "bricked") {
            EXPECT_TRUE(inside(p, chain)) << "bricked at " << p.cut;
        }
    }
    EXPECT_LE(bricked(longer), 13) << "a bricking window of the NAND upgrade grew";
    EXPECT_EQ(bricked_windows(longer), 1);
}

// NAND: mtd0 is erased and its table page written once per upgrade (the
// table records the kernel before it is written), and the snapshot is the
// first thing wiped, so no old hibernation image meets a new system.
void nand_rewrites_mtd0_once_and_wipes_the_snapshot_first() {
    for (const char *name : {"upgrade-nand", "upgrade-nand-fit"}) {
        SCOPED_TRACE(name);
        const Sweep &s = sweeps().at(name);
        EXPECT_EQ(steps_of(s, "flash_erase", "/dev/mtd0"), 1);
        EXPECT_EQ(steps_of(s, "nandwrite -p -P 63", "/dev/mtd0"), 1);
        EXPECT_EQ(s.targets.at(1), "/dev/mtd5") << "step 1 wipes the snapshot";
        for (const Point &p : s.points) EXPECT_NE(p.outcome, "stale snapshot") << p.cut;
    }
}

// eMMC: the boot block is written by the flash upgrader and by the
// post-procedure, each with the kernel's own length: a kernel longer
// than the post-procedure's fixed 6836 blocks is not recorded short, and
// no third write raises the record. So no point after the kernel's
// record is recoverable.
void emmc_records_the_kernel_once_with_its_length() {
    for (const char *name : {"upgrade-emmc", "upgrade-emmc-long"}) {
        SCOPED_TRACE(name);
        const Sweep &s = sweeps().at(name);
        EXPECT_EQ(steps_of(s, "the module's pwrite", "/dev/mmcblk0boot0"), 2);
        int record = 0;  // the first boot block write behind the kernel's
        for (const auto &w : s.what)
            if (record == 0 && s.targets.at(w.first) == "/dev/mmcblk0boot0") record = w.first;
        for (const Point &p : s.points) {
            if (p.outcome == "recoverable") {
                EXPECT_TRUE(p.step != 0 && p.step <= record) << p.cut;
            }
        }
    }
}

// eMMC: no cut between two steps bricks; only torn writes of what the ROM
// loads do: the boot loader, the boot block, rom.bin's region.
void emmc_bricks_only_in_a_torn_boot_loader_or_boot_block_write() {
    for (const char *name : {"upgrade-emmc", "upgrade-emmc-long", "recovery-emmc"}) {
        const Sweep &s = sweeps().at(name);
        for (const Point &p : s.points) {
            if (p.outcome != "bricked") continue;
            EXPECT_TRUE(p.torn) << name << ": bricked between steps, before " << p.cut;
            const std::string &target = s.targets.at(p.step);
            EXPECT_TRUE(target == "/dev/mmcblk0p1" || target == "/dev/mmcblk0boot0" || target == "/dev/mmcblk0p8")
                << name << ": " << p.cut;
        }
    }
    EXPECT_LE(bricked(sweeps().at("upgrade-emmc")), 2);
    EXPECT_LE(bricked(sweeps().at("upgrade-emmc-long")), 2);
}

// Every point of an upgrade whose boot loader runs either boots or is
// made to boot by one recovery from the card, which finishes the upgrade.
void upgrade_sweeps_have_no_unrecoverable_point() {
    for (const char *name : {"upgrade-emmc", "upgrade-nand", "upgrade-nand-fit"})
        for (const Point &p : sweeps().at(name).points) EXPECT_NE(p.outcome, "unrecoverable") << name << ": " << p.cut;
}

// The power failing again while the recovery finishes a cut upgrade:
// bricked only where the resumed run rewrites the boot chain (NAND: from
// pnlbl's erase to the table's write; eMMC: a torn write of what the ROM
// loads), never unrecoverable, and every point that does not boot made
// new by one more recovery from the card.
void resumed_run_bricks_only_in_the_boot_chain_and_one_more_recovery_makes_it_new() {
    for (const char *name : {"resume-emmc", "resume-nand"}) {
        SCOPED_TRACE(name);
        const Sweep &s = sweeps().at(name);
        const std::vector<Rewrite> chain = rewrites(s, {"/dev/mtd0", "/dev/mtd1"}, true);
        int recoverable = 0;
        for (const Point &p : s.points) {
            EXPECT_NE(p.outcome, "unrecoverable") << p.cut;
            recoverable += p.outcome == "recoverable";
            if (p.outcome != "bricked") continue;
            const std::string &target = s.targets.at(p.step);
            if (target.rfind("/dev/mtd", 0) == 0) {
                EXPECT_TRUE(inside(p, chain)) << "bricked at " << p.cut;
            } else {
                EXPECT_TRUE(p.torn &&
                            (target == "/dev/mmcblk0p1" || target == "/dev/mmcblk0boot0" || target == "/dev/mmcblk0p8"))
                    << "bricked at " << p.cut;
            }
        }
        EXPECT_GT(recoverable, 2) << "the cut tree, a cut before the first step and a torn step at least";
        // Each recoverable point says what the recovery made of it.
        const std::regex made("why: a recovery from the card finishes the upgrade: ([a-z ]+)\n");
        int made_new = 0;
        for (std::sregex_iterator i(s.text.begin(), s.text.end(), made), e; i != e; ++i) {
            EXPECT_EQ((*i)[1], "new");
            ++made_new;
        }
        EXPECT_EQ(made_new, recoverable);
    }
    EXPECT_LE(bricked(sweeps().at("resume-emmc")), 2);
    EXPECT_LE(bricked(sweeps().at("resume-nand")), 13);
}

// The sweeps take some seconds: they run once, and each check sees them.
TEST(PowerLossSweeps, OfTheDemoPackagesHoldTheirWindowsAndAreTheDocsTables) {
    if (sweeps().empty()) GTEST_SKIP() << "mkfs.ext4, mkfs.ubifs or pv missing, or fwsim cannot be started";
    const struct {
        const char *what;
        void (*check)();
    } checks[] = {
        {"docs/power-loss.md quotes each sweep as fwsim prints it and shows its picture", page_quotes_each_sweep},
        {"each sweep starts old, ends new and judges every point", starts_old_ends_new_and_judges_every_point},
        {"a torn kernel write is recoverable", torn_kernel_is_recoverable},
        {"a recovery never bricks a NAND device", recovery_never_bricks_nand},
        {"NAND bricks only while its boot chain is rewritten", nand_bricks_only_while_the_boot_chain_is_rewritten},
        {"NAND rewrites mtd0 once and wipes the snapshot first", nand_rewrites_mtd0_once_and_wipes_the_snapshot_first},
        {"eMMC bricks only in a torn boot loader or boot block write",
         emmc_bricks_only_in_a_torn_boot_loader_or_boot_block_write},
        {"eMMC records the kernel with its own length, never short", emmc_records_the_kernel_once_with_its_length},
        {"a recovery from the card finishes every upgrade point that does not boot",
         upgrade_sweeps_have_no_unrecoverable_point},
        {"the resumed run cut again bricks only in the boot chain, and one more recovery makes it new",
         resumed_run_bricks_only_in_the_boot_chain_and_one_more_recovery_makes_it_new},
    };
    for (const auto &c : checks) {
        SCOPED_TRACE(c.what);
        c.check();
    }
}

// The boot model straight on a device's bytes: a flipped byte of the
// loader table's magic or of its IPL size stops the ROM.
TEST(BootModel, FlippedByteInPage63Bricks) {
    const struct {
        size_t byte;
        const char *what;
    } flips[] = {{0, "word 0, the magic"}, {13, "the IPL size"}};
    for (const auto &f : flips) {
        SCOPED_TRACE(f.what);
        const std::string root = fwtest::make_temp_dir("bootmodel");
        fwsim::Device dev;
        std::string error;
        ASSERT_TRUE(fwsim::build_device(root, *simtest::layout("nand"), fwsim::Faults{}, "false", dev, error)) << error;
        const fwsim::BootReference ref = fwsim::boot_reference(dev, root + "/no-package", false);
        EXPECT_EQ(fwsim::judge_boot(dev, ref).outcome, "old");
        const std::string mtd0 = dev.path("/dev/mtd0");
        const int fd = ::open(mtd0.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char b = 0;
        const off_t at = static_cast<off_t>(63 * 2048 + f.byte);
        ASSERT_EQ(::pread(fd, &b, 1, at), 1);
        b = static_cast<unsigned char>(~b);
        ASSERT_EQ(::pwrite(fd, &b, 1, at), 1);
        ::close(fd);
        EXPECT_EQ(fwsim::judge_boot(dev, ref).outcome, "bricked");
        fwtest::remove_tree(root);
    }
}

// The cuts of a step: before it, the tears at distinct bytes inside it,
// after its last byte.
TEST(SweepCuts, BeforeTearsInsideAndEndOfEachStep) {
    const struct {
        uint64_t bytes;
        int tears;
        std::vector<std::string> cuts;
    } cases[] = {
        {10, 0, {"3", "3:end"}},
        {10, 1, {"3", "3:5", "3:end"}},
        {10, 4, {"3", "3:2", "3:4", "3:6", "3:8", "3:end"}},
        {3, 4, {"3", "3:1", "3:2", "3:end"}},  // no byte count twice
        {1, 2, {"3", "3:end"}},                // nothing inside one byte
        {0, 1, {"3", "3:end"}},                // a step that writes into a mounted filesystem
    };
    for (const auto &c : cases) {
        std::vector<std::string> cuts;
        for (const fwsim::PowerCut &cut : fwsim::step_cuts(3, c.bytes, c.tears)) {
            cuts.push_back(cut.text());
            fwsim::PowerCut parsed;
            ASSERT_TRUE(fwsim::parse_cut(cut.text(), parsed)) << cut.text();
            EXPECT_EQ(parsed.end, cut.end);
            EXPECT_EQ(parsed.bytes, cut.bytes);
        }
        EXPECT_EQ(cuts, c.cuts) << c.bytes << " bytes, " << c.tears << " tears";
    }
}

// Copies into and out of a mounted filesystem are steps of the partition
// mounted there; the RAM filesystem and the card are no storage.
TEST(FilesystemSteps, AreTheCommandsThatTouchAMountedPartition) {
    const std::string root = fwtest::make_temp_dir("fssteps");
    fwsim::Device dev;
    std::string error;
    ASSERT_TRUE(fwsim::build_device(root, *simtest::layout("nand"), fwsim::Faults{}, "false", dev, error)) << error;
    const fwsim::Partition *rw = dev.find("rw");
    ASSERT_NE(rw, nullptr);
    fwtest::write_file(root + "/proc/mounts", "rootfs / rootfs rw 0 0\n" + fwsim::Device::volume_node(*rw) + " " +
                                                  rw->mount_point + " ubifs rw 0 0\n" + dev.card_node + " " + root +
                                                  "/mnt/mmc exfat rw 0 0\n");
    const struct {
        std::string command;
        bool step;
    } cases[] = {
        {"cp " + rw->mount_point + "/goldname.txt " + root + "/goldname.txt; sync", true},
        {"cp -rf " + root + "/goldname.txt " + rw->mount_point + "/goldname.txt", true},
        {"mkdir -p " + rw->mount_point + "/fw/log/", true},
        {"touch " + root + "/etc/official_new", false},
        {"cp " + root + "/mnt/mmc/soft.pl " + root + "/tmp/", false},
        {"cp " + rw->mount_point + "x/file " + root + "/tmp/", false},  // a neighbour of the mount point
        {"cat " + rw->mount_point + "/goldname.txt", false},
    };
    for (const auto &c : cases) {
        const std::vector<std::string> targets = fwsim::filesystem_targets(dev, c.command);
        EXPECT_EQ(targets == std::vector<std::string>{rw->dev_path}, c.step) << c.command;
        if (!c.step) {
            EXPECT_TRUE(targets.empty()) << c.command;
        }
    }
    fwtest::remove_tree(root);
}

// The ROM loads every entry of the boot block: a rom.bin region longer
// than entry 3 records, or torn, stops it.
TEST(BootModel, EveryBootBlockEntryIsJudged) {
    const struct {
        const char *what;
        size_t at;          // byte of the boot block, or of the rom region
        bool in_block;      // at is in the boot block (entry 3's count) or the region
        const char *holds;  // the part "rom.bin record"
    } cases[] = {{"entry 3 records one block", 384 + 4, true, "short"}, {"rom.bin torn", 1000, false, "short"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = fwtest::make_temp_dir("bootentries");
        fwsim::Device dev;
        std::string error;
        ASSERT_TRUE(fwsim::build_device(root, *simtest::layout("emmc"), fwsim::Faults{}, "false", dev, error)) << error;
        const fwsim::BootReference ref = fwsim::boot_reference(dev, root + "/no-package", false);
        EXPECT_EQ(fwsim::judge_boot(dev, ref).outcome, "old");
        const int fd = ::open((c.in_block ? dev.path("/dev/mmcblk0boot0") : dev.find("rom")->dev_path).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char bytes[4] = {1, 0, 0, 0};
        if (!c.in_block) {
            ASSERT_EQ(::pread(fd, bytes, 1, static_cast<off_t>(c.at)), 1);
            bytes[0] = static_cast<unsigned char>(~bytes[0]);
        }
        ASSERT_EQ(::pwrite(fd, bytes, c.in_block ? 4 : 1, static_cast<off_t>(c.at)), c.in_block ? 4 : 1);
        ::close(fd);
        const fwsim::BootJudgement j = fwsim::judge_boot(dev, ref);
        EXPECT_EQ(j.outcome, "bricked");
        bool found = false;
        for (const fwsim::PartState &p : j.parts) found |= p.part == "rom.bin record" && p.holds == c.holds;
        EXPECT_TRUE(found);
        fwtest::remove_tree(root);
    }
}

// A torn write as the tear models leave it, on the recovery's kernel
// write: eMMC keeps whole sectors (or leaves the one in progress as
// noise), a NAND page cut in its program is noise (or keeps its
// programmed prefix); the recovery kernel's place decides what a torn
// kernel means.
TEST(FwsimCut, TearModelsDecideWhatATornWriteLeaves) {
    if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
    if (!simtest::have_program("pv")) GTEST_SKIP() << "pv missing";
    const std::string dir = fwtest::make_temp_dir("tear");
    std::string kernel;
    const std::string package = simtest::make_package(dir, "pkg.bin", 300 * 1024, kernel);
    ASSERT_FALSE(package.empty());
    const std::string noise = "noise";
    const struct {
        std::vector<std::string> args;
        const char *device;
        size_t from, length;  // the bytes the model decides
        std::string holds;    // "kernel", "old", "erased" or noise
        const char *outcome;
    } cases[] = {
        {{"--cut", "1:1000"}, "/dev/mmcblk0p2", 512, 512, "old", "recoverable"},
        {{"--cut", "1:1000", "--emmc-tear", "unreadable"}, "/dev/mmcblk0p2", 512, 512, noise, "recoverable"},
        {{"--layout", "nand", "--cut", "2:3000", "--nand-tear", "prefix"},
         "/dev/mtd2",
         2048,
         952,
         "kernel",
         "recoverable"},
        {{"--layout", "nand", "--cut", "2:3000"}, "/dev/mtd2", 2048, 2048, noise, "recoverable"},
        {{"--layout", "nand", "--cut", "2:3000", "--recovery-kernel", "shared"},
         "/dev/mtd2",
         2048,
         2048,
         noise,
         "bricked"},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const std::string root = dir + "/root";
        std::vector<std::string> args = {"recovery", "--root", root};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(package);
        const simtest::Outcome r = simtest::run(simtest::kFwsim, args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("next power-on (boot model): " + std::string(c.outcome) + "\n"), std::string::npos)
            << r.output;
        const std::string bytes = fwtest::read_file(root + c.device).substr(c.from, c.length);
        const std::string listed = fwtest::read_file(root + "/sim/unreadable");
        if (c.holds == "kernel") {
            EXPECT_EQ(bytes, kernel.substr(c.from, c.length));
        }
        if (c.holds == "old" || c.holds == noise) {
            EXPECT_NE(bytes, kernel.substr(c.from, c.length));
            EXPECT_NE(bytes, std::string(c.length, '\xFF'));
        }
        EXPECT_EQ(listed.find(root + c.device + " " + std::to_string(c.from) + " " + std::to_string(c.length)) !=
                      std::string::npos,
                  c.holds == noise)
            << listed;
        if (c.holds == noise && std::string(c.device) == "/dev/mtd2") {
            // An erase makes the page readable again: it leaves the list.
            const fwtest::ProgramRun erase = fwtest::run_program(
                std::string(fwsim::kUnreadableVariable) + "=" + fw::shell_quote((root + "/sim/unreadable").c_str()) +
                " " + fw::shell_quote(simtest::kFwsim.c_str()) + " tool device " + fw::shell_quote(root.c_str()) +
                " flash_erase " + fw::shell_quote((root + c.device).c_str()) + " 0 0 2>&1");
            EXPECT_EQ(erase.status, 0) << erase.out;
            EXPECT_EQ(fwtest::read_file(root + "/sim/unreadable").find(root + c.device), std::string::npos);
        }
        fwtest::remove_tree(root);
    }
    fwtest::remove_tree(dir);
}

// fwsim --cut on a recovery: where the power failed is said, the tree
// under --root stays as the cut left it, and a point that is not a step
// number is a usage error.
TEST(FwsimCut, SaysWhereThePowerFailedAndKeepsTheTree) {
    if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
    if (!simtest::have_program("pv")) GTEST_SKIP() << "pv missing";
    const std::string dir = fwtest::make_temp_dir("cut");
    std::string kernel;
    const std::string package = simtest::make_package(dir, "pkg.bin", 300 * 1024, kernel);
    ASSERT_FALSE(package.empty());
    const struct {
        const char *cut;
        int status;
        const char *says;
        bool kernel_whole;  // uImage holds the package's kernel afterwards
    } cases[] = {
        {"1", 1, "power failed: before storage-changing step 1: pv -tpreb", false},
        {"1:1000", 1, "power failed: during storage-changing step 1, after 1000 of its bytes", false},
        {"1:end", 1, "power failed: right after storage-changing step 1 (all of its", true},
        {"2", 1, "power failed: before storage-changing step 2: the module's pwrite of 512 bytes", true},
        {"3:4096", 1, "power failed: during storage-changing step 3, after 4096 of its bytes: dd if=/dev/zero", true},
        {"0", 2, "--cut needs a step", false},
        {"1:x", 2, "--cut needs a step", false},
        // Past the last step: a usage error that says how many there are.
        {"4", 2, "fwsim: --cut 4: the recovery has 3 storage-changing steps (1 to 3)\n", false},
        {"40:5", 2, "fwsim: --cut 40:5: the recovery has 3 storage-changing steps (1 to 3)\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cut);
        const std::string root = dir + "/root";
        const std::string json = dir + "/report.json";
        const simtest::Outcome r =
            simtest::run(simtest::kFwsim, {"recovery", "--root", root, "--cut", c.cut, "--json", json, package});
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        if (c.status == 2) {
            EXPECT_EQ(::access(root.c_str(), F_OK), -1) << "a usage error runs nothing";
        }
        if (c.status == 1) {
            // A cut, not a crash: the result says where the power failed.
            EXPECT_NE(r.output.find("result      power cut " + std::string(c.says).substr(14, 30)), std::string::npos)
                << r.output;
            EXPECT_NE(fwtest::read_file(json).find("\"kind\": \"power_cut\""), std::string::npos);
            ::unlink(json.c_str());
            const std::string written = fwtest::read_file(root + "/dev/mmcblk0p2").substr(0, kernel.size());
            EXPECT_EQ(written == kernel, c.kernel_whole);
            if (std::string(c.cut) == "1:1000") {
                // Whole sectors: the first is written, the one in progress
                // keeps its old bytes.
                EXPECT_EQ(written.substr(0, 512), kernel.substr(0, 512));
                EXPECT_NE(written.substr(512, 488), kernel.substr(512, 488));
            }
        }
        fwtest::remove_tree(root);
    }
    fwtest::remove_tree(dir);
}

TEST(FwsimSweep, RefusesWhatItCannotSweep) {
    if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"sweep"}, "sweep takes upgrade, recovery or resume"},
        {{"sweep", "restore", "p"}, "sweep takes upgrade, recovery or resume"},
        {{"sweep", "resume", "p"}, "sweep resume needs --cut N[:BYTES|:end]"},
        {{"sweep", "resume", "--cut", "0", "p"}, "--cut takes N, N:BYTES or N:end, N from 1"},
        {{"sweep", "resume", "--cut", "2:x", "p"}, "--cut takes N, N:BYTES or N:end, N from 1"},
        {{"sweep", "resume", "--cut", "2", "/nonexistent/pkg.bin"}, "package /nonexistent/pkg.bin is not a readable"},
        {{"sweep", "resume", "--cut", "2", "--fault", "no-card", "p"}, "does not apply to fwsim sweep resume"},
        {{"sweep", "upgrade", "--layout", "sd", "p"}, "layout 'sd' is not available"},
        {{"sweep", "upgrade", "--cut", "1", "p"}, "unknown option --cut"},
        {{"sweep", "recovery"}, "no PACKAGE given"},
        {{"sweep", "recovery", "/nonexistent/pkg.bin"}, "package /nonexistent/pkg.bin is not a readable file"},
        {{"sweep", "upgrade", "--fail-on", "old,brick", "p"}, "--fail-on: 'brick' is not an outcome (old, new,"},
        {{"sweep", "upgrade", "--jobs", "0", "p"}, "--jobs needs a number from 1 to 1024"},
        {{"sweep", "recovery", "--compress", "opt=gzip", "p"}, "--project and --compress go with sweep upgrade"},
        {{"sweep", "upgrade", "--compress", "snapshot=zip", "p"}, "snapshot=zip"},
        {{"sweep", "upgrade", "--fault", "no-card", "p"}, "does not apply to fwsim upgrade"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        const simtest::Outcome r = simtest::run(simtest::kFwsim, c.args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

}  // namespace
