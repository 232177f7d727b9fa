// SPDX-License-Identifier: MIT
#include "sim/run/resume.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "os/paths.h"
#include "recovery/recovery.h"
#include "sim/devices/device_files.h"
#include "sim/report/text.h"
#include "sim/run/power_cut.h"
#include "sim/run/run.h"
#include "sim/tools/mounts.h"
#include "upgrade/resume_mark.h"

namespace fwsim {
namespace {

// The device's RAM filesystem beyond what its startup puts there: the
// procedures' scratch and hand-over files and the upgrade log.
const char *const kRamFiles[] = {
    fw::path::kRamLog, fw::path::kRamGoldname, fw::path::kRamPrefBackup, fw::path::kOfficialNew, fw::path::kWatchdogNew,
};
const char *const kRamDirs[] = {"/tmp", "/backup"};

// A file that cannot be opened reads as "", the same as an empty one, so callers that must tell
// the two apart call stat first.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// FTW_DEPTH hands over a directory after its contents, so remove() finds it empty; FTW_PHYS keeps
// the walk from following symbolic links, so a link goes and its target stays.
void remove_tree(const std::string &path) {
    ::nftw(
        path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string before_dir(const Device &dev) { return dev.path("/sim/before"); }

// A device left with a mix of old and new parts counts too, as long as it boots.
bool boots(const std::string &outcome) { return outcome == "old" || outcome == "new" || outcome == "mixed"; }

}  // namespace

void power_on_again(const Device &dev) {
    // Undone in reverse, the card last mounted first.
    std::vector<std::string> targets;
    for (const std::string &line : lines_of(slurp(dev.path("/proc/mounts")))) {
        std::istringstream words(line);
        std::string source, target;
        // The second word of a mount line is its target; the root is left out and stays mounted.
        if (words >> source >> target && target != "/") targets.push_back(target);
    }
    for (auto t = targets.rbegin(); t != targets.rend(); ++t) sim_umount(dev, *t);
    for (const char *file : kRamFiles) ::unlink(dev.path(file).c_str());
    for (size_t i = 0; i < dev.row().traits.ram_saved_count; ++i)
        ::unlink(dev.path(dev.row().traits.ram_saved[i]).c_str());
    // The directories are made again at once, so the next run finds them present and empty.
    for (const char *dir : kRamDirs) {
        remove_tree(dev.path(dir));
        ::mkdir(dev.path(dir).c_str(), 0755);
    }
    ::unlink(dev.path("/sim/power-cut-mark").c_str());
    std::string error;
    write_text(dev.events, "", error);
}

BootReference tree_reference(const Device &dev, const std::string &package) {
    BootReference ref = boot_reference(dev, package, false);
    const std::string dir = before_dir(dev);
    struct stat st;
    // The kept tables file stands for the whole saved reference: without it the tree's present
    // bytes remain the old ones.
    if (::stat((dir + "/tables").c_str(), &st) != 0) return ref;
    ref.tables = slurp(dir + "/tables");
    for (auto &[name, bytes] : ref.old_bytes) {
        const std::string kept = dir + "/old/" + name;
        // A part with no kept file keeps the bytes boot_reference gave it.
        if (::stat(kept.c_str(), &st) == 0) bytes = slurp(kept);
    }
    return ref;
}

std::string card_package(const Device &dev) {
    const std::string marked = fw::resume::marked_name(dev.card_dir);
    if (!marked.empty()) return marked;
    std::string only;
    int count = 0;
    if (DIR *d = ::opendir(dev.card_dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            struct stat st;
            // With a.bin, a.bin.minisig and fw_upgrade.x on the card only a.bin is counted, so it
            // is returned; a second regular file makes the count 2 and the answer "".
            if (name[0] == '.' || (name.size() > 8 && name.compare(name.size() - 8, 8, ".minisig") == 0)) continue;
            if (::stat((dev.card_dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (name.find("fw_upgrade.") == 0) continue;
            only = name;
            ++count;
        }
        ::closedir(d);
    }
    return count == 1 ? only : "";
}

BootJudgement judge_with_recovery(const Device &dev, const BootReference &ref, const std::string &package,
                                  const BootJudgement &cut) {
    if (cut.outcome != "recoverable" && cut.outcome != "unrecoverable") return cut;
    power_on_again(dev);
    // Cleared before run_on_device forks, so the recovery's child does not inherit the cut of the
    // run before it.
    set_power_cut(PowerCut{});
    ChildRun child;
    bool ran = false;
    {
        // relay() writes to this process's own streams, so these are silenced here; the scope ends
        // before the judging and restores them.
        Silenced quiet;
        ran = run_on_device(
            dev, Faults{},
            [&] {
                std::string arg0 = "fw_recovery", arg1 = package;
                char *argv[] = {&arg0[0], &arg1[0], nullptr};
                fw::recovery_main(2, argv);
            },
            child);
    }
    // Judged against the same reference as the cut, so both judgements measure the device from one
    // starting state.
    const BootJudgement after = judge_boot(dev, ref);
    // What the cut broke, without what the model says of the kernel flash
    // alone: the recovery that ran is what counts now.
    BootJudgement out = cut;
    out.why.clear();
    for (std::string w : cut.why) {
        if (w.compare(0, 24, "a recovery from the card") == 0) continue;
        // A reason such as "X: the recovery rewrites only the kernel ..." is kept as "X"; one
        // without the clause is kept whole.
        const size_t clause = w.find(": the recovery rewrites only the kernel");
        out.why.push_back(clause == std::string::npos ? w : w.substr(0, clause));
    }
    // ran says only that the child was started and waited for; its exit status is not consulted,
    // and the state of the device decides.
    if (ran && boots(after.outcome)) {
        out.outcome = "recoverable";
        out.why.push_back("a recovery from the card finishes the upgrade: " + after.outcome);
        return out;
    }
    out.outcome = "unrecoverable";
    // Only the first reason of the second judgement is added, after those kept from the cut.
    out.why.push_back("a recovery from the card leaves it " + after.outcome +
                      (after.why.empty() ? std::string() : ": " + after.why[0]));
    return out;
}

}  // namespace fwsim
