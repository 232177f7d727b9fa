// SPDX-License-Identifier: MIT
#include "sim/run/sweep.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "os/unique_fd.h"
#include "recovery/recovery.h"
#include "sim/report/power_cut_report.h"
#include "sim/report/sweep_report.h"
#include "sim/run/resume.h"
#include "sim/run/run.h"
#include "sim/run/upgrade.h"

namespace fwsim {
namespace {

struct PointRun {
    BootJudgement boot;
    std::vector<StorageStep> steps;
    std::vector<std::string> lost;
    bool completed = false;  // the run ended without a power failure, as the uncut one must
};

// One point: a fresh device, the run up to the cut (none: to its end, or
// not at all when run is false), the boot model's judgement.
bool run_point(const SweepOptions &o, const PowerCut &cut, bool run, PointRun &out) {
    RunOptions ro;
    ro.layout = o.layout;
    ro.package = o.package;
    ro.tool = o.tool;
    ro.trusted_keys = o.trusted_keys;
    ro.min_version_given = o.min_version_given;
    ro.min_version = o.min_version;
    Prepared prep;
    if (!prepare_run(ro, prep)) return false;
    const Device &dev = prep.dev;
    const BootReference ref = boot_reference(dev, prep.card_copy, o.recovery);
    bool ran = true;
    if (run) {
        set_power_cut(cut);
        ChildRun child;
        Silenced quiet;
        ran = run_on_device(
            dev, Faults{},
            [&] {
                if (!o.recovery) upgrade_child(dev, prep.name, "", dev.row().project);
                std::string arg0 = "fw_recovery", arg1 = prep.name;
                char *argv[] = {&arg0[0], &arg1[0], nullptr};
                fw::recovery_main(2, argv);
            },
            child);
        out.completed = ran && child.exited && child.status != kExitPowerCut;
    }
    const std::vector<Event> events = read_events(dev.events);
    out.boot = judge_boot(dev, ref, o.recovery_kernel);
    out.steps = storage_steps(dev, events);
    out.lost = lost_in_ram(dev, events, out.boot);
    // An upgrade's cut point is judged with one recovery from the card run
    // on it (sim/run/resume.h): it may finish the upgrade.
    if (!o.recovery && run && cut.active) out.boot = judge_with_recovery(dev, ref, prep.name, out.boot);
    prep.cleanup();
    return ran;
}

}  // namespace

std::vector<PowerCut> step_cuts(int step, uint64_t bytes, int tears) {
    std::vector<PowerCut> out;
    PowerCut cut;
    cut.active = true;
    cut.step = step;
    out.push_back(cut);
    cut.torn = true;
    for (int i = 1; i <= tears; ++i) {
        const uint64_t at = bytes * uint64_t(i) / uint64_t(tears + 1);
        if (at == 0 || at >= bytes || (out.size() > 1 && out.back().bytes == at)) continue;
        cut.bytes = at;
        out.push_back(cut);
    }
    cut.end = true;
    cut.bytes = kEndOfStep;
    out.push_back(cut);
    return out;
}

std::vector<SweepWindow> sweep_windows(const std::vector<SweepPoint> &points) {
    std::vector<SweepWindow> out;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!out.empty() && out.back().outcome == points[i].boot.outcome) {
            out.back().last = i;
            continue;
        }
        out.push_back({points[i].boot.outcome, i, i});
    }
    return out;
}

int run_sweep(const SweepOptions &o) {
    // The device before the run, and the uncut run that lists the steps.
    PointRun start, end;
    if (!run_point(o, PowerCut{}, false, start)) return kUsage;
    if (!run_point(o, PowerCut{}, true, end)) return kNotRecovered;
    if (!end.completed) {
        std::fprintf(stderr, "fwsim sweep: the uncut %s did not end as a whole run\n",
                     o.recovery ? "recovery" : "upgrade");
        return kNotRecovered;
    }
    std::vector<SweepPoint> points;
    points.push_back({"", false, "the device before the run", start.boot, start.lost});
    for (const StorageStep &s : end.steps) {
        const std::string step = std::to_string(s.number) + ". " + s.what;
        const int tears = std::max(o.tears, o.torn ? 1 : 0);
        for (PowerCut cut : step_cuts(s.number, s.bytes, tears)) {
            cut.nand_tear = o.nand_tear;
            cut.emmc_tear = o.emmc_tear;
            PointRun r;
            if (!run_point(o, cut, true, r)) {
                std::fprintf(stderr, "fwsim sweep: the run cut at %s could not be made\n", cut.text().c_str());
                return kNotRecovered;
            }
            points.push_back({cut.text(), cut.torn && !cut.end, step, r.boot, r.lost});
        }
    }
    points.push_back({"", false, "the whole run done", end.boot, end.lost});
    const std::string text = sweep_text(o, end.steps, points);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (!o.json.empty() && !write_text_file(o.json, sweep_json(o, end.steps, points))) return kNotWritten;
    return 0;
}

}  // namespace fwsim
