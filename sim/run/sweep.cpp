// SPDX-License-Identifier: MIT
#include "sim/run/sweep.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/unique_fd.h"
#include "picture/picture.h"
#include "recovery/recovery.h"
#include "sim/devices/device_files.h"
#include "sim/report/inspect.h"
#include "sim/report/power_cut_report.h"
#include "sim/report/report.h"
#include "sim/report/sweep_picture.h"
#include "sim/report/sweep_report.h"
#include "sim/run/resume.h"
#include "sim/run/run.h"
#include "sim/run/tree_snapshot.h"
#include "sim/run/upgrade.h"

namespace fwsim {
namespace {

struct PointRun {
    BootJudgement boot;
    std::vector<StorageStep> steps;
    std::vector<std::string> lost;
    bool completed = false;  // the run ended as a whole run (the upgrade completed, the recovery succeeded)
    std::string failure;     // else how it ended, in words
};

// One device of the sweep: laid out once, its boot reference taken, kept
// as it stood, and put back after each run.
struct Bench {
    Prepared prep;
    BootReference ref;
    TreeSnapshot snapshot;
    std::string store;  // where the snapshot lives, beside the root
    ~Bench() {
        prep.cleanup();
        if (!store.empty()) remove_kept_tree(store);
    }
};

RunOptions run_options(const SweepOptions &o) {
    RunOptions ro;
    ro.layout = o.layout;
    ro.package = o.package;
    ro.tool = o.tool;
    ro.faults = o.faults;
    ro.compress = o.compress;
    ro.project_given = o.project_given;
    ro.project = o.project;
    ro.trusted_keys = o.trusted_keys;
    ro.min_version_given = o.min_version_given;
    ro.min_version = o.min_version;
    ro.link_package = true;
    return ro;
}

std::string project_of(const SweepOptions &o, const Device &dev) {
    return o.project_given ? o.project : dev.row().project;
}

// A resume's set-up: the upgrade run once up to its cut, its reference
// taken before (the device it started from), and the device powered on
// again. False (message printed) when the upgrade could not be run or
// ended before the cut.
bool cut_the_upgrade(const SweepOptions &o, Bench &b) {
    const Device &dev = b.prep.dev;
    b.ref = boot_reference(dev, b.prep.card_copy, false);
    const std::string project = project_of(o, dev);
    set_power_cut(o.resume_cut);
    ChildRun child;
    bool ran = false;
    {
        Silenced quiet;
        ran = run_on_device(
            dev, o.faults, [&] { upgrade_child(dev, b.prep.name, "", project.empty() ? nullptr : project.c_str()); },
            child);
    }
    set_power_cut(PowerCut{});
    if (!ran) return false;
    if (!child.exited || child.status != kExitPowerCut) {
        const size_t steps = storage_steps(dev, read_events(dev.events)).size();
        std::fprintf(stderr,
                     "fwsim sweep: --cut %s: the upgrade of %s ended (%s) before the power failed; it has %zu "
                     "storage-changing step%s\n",
                     o.resume_cut.text().c_str(), o.package.c_str(), child.exit_note.c_str(), steps,
                     steps == 1 ? "" : "s");
        return false;
    }
    power_on_again(dev);
    return true;
}

bool set_up(const SweepOptions &o, Bench &b) {
    if (!prepare_run(run_options(o), b.prep)) return false;
    if (o.resume && !cut_the_upgrade(o, b)) return false;
    b.store = b.prep.root + ".kept";
    std::string error;
    if (!b.snapshot.take(b.prep.root, b.store, error, {b.prep.card_copy.substr(b.prep.root.size())})) {
        std::fprintf(stderr, "fwsim sweep: %s\n", error.c_str());
        return false;
    }
    // The old bytes and the package's images are read from the kept copy
    // when compared (a resume's old bytes are those before the upgrade).
    if (!o.resume)
        b.ref = boot_reference(b.prep.dev, b.snapshot.kept(b.prep.card_copy.substr(b.prep.root.size())), o.recovery,
                               b.store);
    // What laying the device out took goes back to the system: every run's
    // process is forked from here and would start with it resident.
    ::malloc_trim(0);
    return true;
}

// How the recovery ended, in words, when it did not succeed ("" when it did).
std::string recovery_failure(const Device &dev, const std::vector<Event> &events, const ChildRun &child) {
    const Verdict v =
        judge(dev, events, child.out, child.err, identify_picture(dev, picture_memory(dev)), child.exit_note);
    switch (v.kind) {
    case Verdict::success: return "";
    case Verdict::failure:
        return "it failed with " + (v.code_known ? std::to_string(v.code) : std::string("an unknown code")) +
               (v.message.empty() ? "" : " (" + device_view(dev, v.message) + ")");
    case Verdict::refused: return "its argument was refused" + (v.message.empty() ? "" : " (" + v.message + ")");
    case Verdict::stopped: return "it was stopped: " + v.message;
    case Verdict::crashed: return "the program ended without a reboot (" + v.message + ")";
    case Verdict::power_cut: return "power cut " + v.message;
    }
    return "it ended unexpectedly";
}

// One point on the bench: the run up to the cut (none: to its end, or not
// at all when run is false), the boot model's judgement, the device put
// back as it was set up.
bool run_point(const SweepOptions &o, Bench &b, const PowerCut &cut, bool run, PointRun &out) {
    const Device &dev = b.prep.dev;
    bool ran = true;
    ChildRun child;
    if (run) {
        set_power_cut(cut);
        const std::string project = project_of(o, dev);
        Silenced quiet;
        ran = run_on_device(
            dev, o.faults,
            [&] {
                if (!o.recovery && !o.resume)
                    upgrade_child(dev, b.prep.name, "", project.empty() ? nullptr : project.c_str());
                std::string arg0 = "fw_recovery", arg1 = b.prep.name;
                char *argv[] = {&arg0[0], &arg1[0], nullptr};
                fw::recovery_main(2, argv);
            },
            child);
    }
    const std::vector<Event> events = read_events(dev.events);
    if (run && ran) {
        if (o.recovery || o.resume) {
            out.failure = recovery_failure(dev, events, child);
        } else {
            UpgradeReportInput in;
            in.dev = &dev;
            in.package = o.package;
            in.project = o.project_given ? o.project : dev.row().project;
            in.project_compared = !in.project.empty();
            in.events = events;
            in.exit_note = child.exit_note;
            in.program_stderr = child.err;
            in.exited = child.exited;
            in.status = child.status;
            out.failure = upgrade_failure(in);
        }
        out.completed = out.failure.empty();
    }
    out.boot = judge_boot(dev, b.ref, o.recovery_kernel);
    out.steps = storage_steps(dev, events);
    out.lost = lost_in_ram(dev, events, out.boot);
    // An upgrade's cut point is judged with one recovery from the card run
    // on it (sim/run/resume.h): it may finish the upgrade. So is a resume's
    // cut point, and the device the resume starts from.
    if (!o.recovery && ((run && cut.active) || (o.resume && !run)))
        out.boot = judge_with_recovery(dev, b.ref, b.prep.name, out.boot);
    std::string error;
    if (!b.snapshot.restore(error)) {
        std::fprintf(stderr, "fwsim sweep: cannot put the device back: %s\n", error.c_str());
        return false;
    }
    return ran;
}

// A point's result between a worker process and the sweep: strings with
// their lengths in front.
void put(std::string &out, const std::string &s) { out += std::to_string(s.size()) + ":" + s; }
void put_list(std::string &out, const std::vector<std::string> &v) {
    put(out, std::to_string(v.size()));
    for (const std::string &s : v) put(out, s);
}
bool get(const std::string &in, size_t &at, std::string &s) {
    const size_t colon = in.find(':', at);
    if (colon == std::string::npos) return false;
    const size_t n = std::strtoull(in.substr(at, colon - at).c_str(), nullptr, 10);
    if (colon + 1 + n > in.size()) return false;
    s = in.substr(colon + 1, n);
    at = colon + 1 + n;
    return true;
}
bool get_list(const std::string &in, size_t &at, std::vector<std::string> &v) {
    std::string count;
    if (!get(in, at, count)) return false;
    v.resize(std::strtoull(count.c_str(), nullptr, 10));
    for (std::string &s : v)
        if (!get(in, at, s)) return false;
    return true;
}
std::string encode(const PointRun &r) {
    std::string out;
    put(out, r.boot.outcome);
    put(out, r.boot.assumes);
    put_list(out, r.boot.why);
    std::vector<std::string> parts;
    for (const PartState &p : r.boot.parts) parts.push_back(p.part), parts.push_back(p.holds);
    put_list(out, parts);
    put_list(out, r.lost);
    return out;
}
bool decode(const std::string &in, PointRun &r) {
    size_t at = 0;
    std::vector<std::string> parts;
    if (!get(in, at, r.boot.outcome) || !get(in, at, r.boot.assumes) || !get_list(in, at, r.boot.why) ||
        !get_list(in, at, parts) || !get_list(in, at, r.lost))
        return false;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) r.boot.parts.push_back({parts[i], parts[i + 1]});
    return true;
}

int usable_cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

// The cuts run on jobs worker processes, each taking the next point not
// yet taken; worker 0 on the bench that ran the uncut run, the others on
// benches of their own. Each result goes into a file of its own under
// dir. False when a point could not be run.
bool run_cuts(const SweepOptions &o, Bench &first, const std::vector<PowerCut> &cuts, int jobs,
              std::vector<PointRun> &results) {
    results.assign(cuts.size(), PointRun{});
    if (cuts.empty()) return true;
    const std::string dir = first.prep.root + ".points";
    if (::mkdir(dir.c_str(), 0755) != 0) {
        std::fprintf(stderr, "fwsim sweep: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    void *shared =
        ::mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::fprintf(stderr, "fwsim sweep: mmap: %s\n", std::strerror(errno));
        return false;
    }
    auto *next = new (shared) std::atomic<size_t>(0);
    std::vector<pid_t> workers;
    std::fflush(nullptr);
    for (int w = 0; w < jobs; ++w) {
        const pid_t pid = ::fork();
        if (pid < 0) break;
        if (pid > 0) {
            workers.push_back(pid);
            continue;
        }
        // A worker: its bench, then the points it takes.
        int status = 0;
        {
            Bench own;
            Bench *bench = &first;
            if (w > 0 && !set_up(o, *(bench = &own))) status = 1;
            for (size_t i; status == 0 && (i = next->fetch_add(1)) < cuts.size();) {
                PointRun r;
                if (!run_point(o, *bench, cuts[i], true, r)) {
                    status = 1;
                    break;
                }
                std::string error;
                if (!write_text(dir + "/" + std::to_string(i), encode(r), error)) {
                    std::fprintf(stderr, "fwsim sweep: %s\n", error.c_str());
                    status = 1;
                    break;
                }
            }
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    bool ok = !workers.empty();
    for (pid_t pid : workers) {
        int status = 0;
        ok &= ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::munmap(shared, sizeof(std::atomic<size_t>));
    for (size_t i = 0; i < cuts.size(); ++i) {
        const std::string file = dir + "/" + std::to_string(i);
        std::string text, error;
        if (ok && (!fwpicture::read_whole_file(file, text, error) || !decode(text, results[i]))) {
            std::fprintf(stderr, "fwsim sweep: the run cut at %s left no result\n", cuts[i].text().c_str());
            ok = false;
        }
        ::unlink(file.c_str());
    }
    ::rmdir(dir.c_str());
    if (!ok) std::fprintf(stderr, "fwsim sweep: a run of the sweep could not be made\n");
    return ok;
}

}  // namespace

const char *sweep_mode(const SweepOptions &o) { return o.resume ? "resume" : o.recovery ? "recovery" : "upgrade"; }

std::string sweep_command(const SweepOptions &o) {
    return std::string("fwsim sweep ") + sweep_mode(o) + (o.resume ? " --cut " + o.resume_cut.text() : "");
}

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

// Only neighbours are merged, so an outcome that comes back opens a new window: outcomes A, A, B,
// A give A 0-1, B 2-2 and A 3-3.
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

std::vector<PowerCut> sweep_cuts(const SweepOptions &o, const std::vector<StorageStep> &steps) {
    std::vector<PowerCut> out;
    const int tears = std::max(o.tears, o.torn ? 1 : 0);
    for (const StorageStep &s : steps) {
        for (PowerCut cut : step_cuts(s.number, s.bytes, tears)) {
            cut.nand_tear = o.nand_tear;
            cut.emmc_tear = o.emmc_tear;
            out.push_back(cut);
        }
    }
    return out;
}

int run_sweep(const SweepOptions &o) {
    // The device before the run, and the uncut run that lists the steps.
    Bench bench;
    PointRun start, end;
    if (!set_up(o, bench)) return kUsage;
    if (!run_point(o, bench, PowerCut{}, false, start)) return kUsage;
    if (!run_point(o, bench, PowerCut{}, true, end)) return kNotRecovered;
    const std::string mode = o.resume ? "resumed run" : sweep_mode(o);
    if (!end.completed) {
        // One line, however many the failure's own words take.
        std::string why;
        for (char c : end.failure) {
            if (c == '\n' || c == '\r') c = ' ';
            if (c != ' ' || why.empty() || why.back() != ' ') why += c;
        }
        std::fprintf(stderr, "fwsim sweep: the uncut %s of %s did not complete, so there is nothing to sweep: %s\n",
                     mode.c_str(), o.package.c_str(), why.c_str());
        return kNotRecovered;
    }
    const std::vector<PowerCut> cuts = sweep_cuts(o, end.steps);
    const int jobs = std::max(1, std::min<int>(o.jobs > 0 ? o.jobs : usable_cores(), int(cuts.size())));
    std::vector<PointRun> results;
    if (!run_cuts(o, bench, cuts, jobs, results)) return kNotRecovered;

    std::map<int, std::string> step_text;
    for (const StorageStep &s : end.steps) step_text[s.number] = std::to_string(s.number) + ". " + s.what;
    std::vector<SweepPoint> points;
    points.push_back({"", false, "the device before the run", start.boot, start.lost});
    for (size_t i = 0; i < cuts.size(); ++i)
        points.push_back(
            {cuts[i].text(), cuts[i].torn && !cuts[i].end, step_text[cuts[i].step], results[i].boot, results[i].lost});
    points.push_back({"", false, "the whole run done", end.boot, end.lost});
    const std::string text = sweep_text(o, end.steps, points);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (!o.json.empty() && !write_text_file(o.json, sweep_json(o, end.steps, points))) return kNotWritten;
    if (!o.picture.empty()) {
        std::string png, error;
        if (!sweep_picture(o, end.steps, points, png, error) ||
            !fwpicture::write_file_replacing(o.picture, png, error)) {
            std::fprintf(stderr, "fwsim sweep: cannot write the picture %s: %s\n", o.picture.c_str(), error.c_str());
            return kNotWritten;
        }
    }
    // --fail-on: the points whose outcome is one of them, named.
    size_t failing = 0;
    std::string first;
    for (size_t i = 0; i < points.size(); ++i)
        for (const std::string &f : o.fail_on)
            if (points[i].boot.outcome == f) {
                if (!failing++) first = points[i].cut.empty() ? (i == 0 ? "start" : "end") : points[i].cut;
            }
    if (failing) {
        std::fprintf(stderr, "fwsim sweep: %zu point%s with an outcome of --fail-on (the first: %s)\n", failing,
                     failing == 1 ? "" : "s", first.c_str());
        return kNotRecovered;
    }
    return 0;
}

}  // namespace fwsim
