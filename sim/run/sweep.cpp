#include "sim/run/sweep.h"

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "os/unique_fd.h"
#include "recovery/recovery.h"
#include "sim/report/power_cut_report.h"
#include "sim/run/run.h"
#include "sim/run/upgrade.h"
#include "tools/json.h"

namespace fwsim {
namespace {

// The runs' own output and reports are not the sweep's: standard output
// and error point at /dev/null while a run goes.
class Silenced {
public:
    Silenced() {
        std::fflush(nullptr);
        out_.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        err_.reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
        fw::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (null && out_ && err_) ::dup2(null.get(), STDOUT_FILENO), ::dup2(null.get(), STDERR_FILENO);
    }
    ~Silenced() {
        std::fflush(nullptr);
        if (out_) ::dup2(out_.get(), STDOUT_FILENO);
        if (err_) ::dup2(err_.get(), STDERR_FILENO);
    }
    Silenced(const Silenced &) = delete;
    Silenced &operator=(const Silenced &) = delete;

private:
    fw::UniqueFd out_, err_;
};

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
    Prepared prep;
    if (!prepare_run(ro, prep)) return false;
    const Device &dev = prep.dev;
    const BootReference ref = boot_reference(dev, prep.card_copy, o.recovery);
    bool ran = true;
    if (run) {
        set_power_cut(cut);
        ChildRun child;
        Silenced quiet;
        ran = run_on_device(dev, Faults{}, [&] {
            if (!o.recovery) upgrade_child(dev, prep.name, "", dev.row().project);
            std::string arg0 = "fw_recovery", arg1 = prep.name;
            char *argv[] = {&arg0[0], &arg1[0], nullptr};
            fw::recovery_main(2, argv);
        }, child);
        out.completed = ran && child.exited && child.status != kExitPowerCut;
    }
    const std::vector<Event> events = read_events(dev.events);
    out.boot = judge_boot(dev, ref);
    out.steps = storage_steps(dev, events);
    out.lost = lost_in_ram(dev, events, out.boot);
    prep.cleanup();
    return ran;
}

std::string holds_line(const BootJudgement &b) {
    std::string s;
    for (const PartState &p : b.parts) s += (s.empty() ? "" : ", ") + p.part + " " + p.holds;
    return s;
}

std::string pad(const std::string &text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string point_name(const SweepPoint &p, size_t index) {
    return !p.cut.empty() ? p.cut : index == 0 ? "start" : "end";
}

std::string sweep_text(const SweepOptions &o, const std::vector<StorageStep> &steps,
                       const std::vector<SweepPoint> &points) {
    const std::string name = o.package.substr(o.package.rfind('/') + 1);
    std::string out = "fwsim sweep " + std::string(o.recovery ? "recovery" : "upgrade") + " --layout " +
                      std::string(o.layout->name) + (o.torn ? " --torn" : "") + " " + name + ": " +
                      std::to_string(steps.size()) + " storage-changing steps, " + std::to_string(points.size()) +
                      " points\n\n";
    out += "point     outcome        step (the power fails before it, or in it after the bytes given)\n";
    for (size_t i = 0; i < points.size(); ++i) {
        const SweepPoint &p = points[i];
        out += pad(point_name(p, i), 10) + pad(p.boot.outcome, 15) + p.step + "\n";
        out += std::string(25, ' ') + "holds: " + holds_line(p.boot) + "\n";
        for (const std::string &w : p.boot.why) out += std::string(25, ' ') + "why: " + w + "\n";
        for (const std::string &l : p.lost) out += std::string(25, ' ') + l + "\n";
    }
    out += "\nwindows (points in a row with one outcome):\n";
    for (const SweepWindow &w : sweep_windows(points)) {
        const size_t n = w.last - w.first + 1;
        const std::string span = n == 1 ? point_name(points[w.first], w.first)
                                        : point_name(points[w.first], w.first) + " .. " + point_name(points[w.last], w.last);
        out += "  " + pad(span, 24) +
               pad(w.outcome, 15) + std::to_string(n) + (n == 1 ? " point\n" : " points\n");
    }
    out += "\ncounts:";
    for (const char *k : kBootOutcomes) {
        size_t n = 0;
        for (const SweepPoint &p : points) n += p.boot.outcome == k;
        out += std::string(" ") + k + " " + std::to_string(n);
    }
    return out + "\n";
}

std::string sweep_json(const SweepOptions &o, const std::vector<StorageStep> &steps,
                       const std::vector<SweepPoint> &points) {
    fwtool::JsonWriter json;
    json.begin_object();
    json.string("mode", o.recovery ? "recovery" : "upgrade");
    json.string("layout", std::string(o.layout->name));
    json.boolean("torn", o.torn);
    json_storage_steps(json, "steps", steps);
    json.begin_array("points");
    for (const SweepPoint &p : points) {
        json.begin_object();
        if (p.cut.empty())
            json.null("cut");
        else
            json.string("cut", p.cut);
        json.boolean("torn", p.torn);
        json.string("step", p.step);
        json.string("outcome", p.boot.outcome);
        json.begin_array("why");
        for (const std::string &w : p.boot.why) json.string(nullptr, w);
        json.end_array();
        json.begin_object("holds");
        for (const PartState &s : p.boot.parts) json.string(s.part.c_str(), s.holds);
        json.end_object();
        json.begin_array("lost");
        for (const std::string &l : p.lost) json.string(nullptr, l);
        json.end_array();
        json.end_object();
    }
    json.end_array();
    json.begin_array("windows");
    for (const SweepWindow &w : sweep_windows(points)) {
        json.begin_object();
        json.string("outcome", w.outcome);
        json.string("from", point_name(points[w.first], w.first));
        json.string("to", point_name(points[w.last], w.last));
        json.number("points", static_cast<long long>(w.last - w.first + 1));
        json.end_object();
    }
    json.end_array();
    json.begin_object("counts");
    for (const char *k : kBootOutcomes) {
        long long n = 0;
        for (const SweepPoint &p : points) n += p.boot.outcome == k;
        json.number(k, n);
    }
    json.end_object();
    json.end_object();
    return json.text();
}

}  // namespace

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
        for (int torn = 0; torn < (o.torn && s.bytes > 1 ? 2 : 1); ++torn) {
            PowerCut cut;
            cut.active = true;
            cut.step = s.number;
            cut.torn = torn == 1;
            cut.bytes = torn ? s.bytes / 2 : 0;
            PointRun r;
            if (!run_point(o, cut, true, r)) {
                std::fprintf(stderr, "fwsim sweep: the run cut at %s could not be made\n", cut.text().c_str());
                return kNotRecovered;
            }
            points.push_back({cut.text(), cut.torn, step, r.boot, r.lost});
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
