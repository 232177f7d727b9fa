// SPDX-License-Identifier: MIT
#include "sim/report/sweep_report.h"

#include <algorithm>
#include <iterator>

#include "tools/json.h"

namespace fwsim {
namespace {

// Renders the results of a power-cut sweep as text for people and as JSON for scripts, from the
// same options, steps and points. Both name the points through point_name and group them through
// sweep_windows, so a window's ends read alike in the two. The points must come in the run's
// order, because an uncut point is called "start" or "end" by its index. The legend helpers here
// also serve the picture, which keeps its list of outcomes and their meanings in step with the
// text.
std::string holds_line(const BootJudgement &b) {
    std::string s;
    for (const PartState &p : b.parts) s += (s.empty() ? "" : ", ") + p.part + " " + p.holds;
    return s;
}

std::string pad(const std::string &text, size_t width) {
    // A text that fills its column still gets one space, so neighbouring columns never touch:
    // pad("ab", 5) adds three spaces, pad("abcde", 5) one.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string point_name(const SweepPoint &p, size_t index) {
    return !p.cut.empty() ? p.cut : index == 0 ? "start" : "end";
}

// --torn counts as one tear and a larger --tears wins: torn with 0 gives 1, torn with 3 gives 3.
int tears_of(const SweepOptions &o) { return std::max(o.tears, o.torn ? 1 : 0); }

// The models the verdicts rest on, in words.
std::string models_line(const SweepOptions &o) {
    // The layout decides which tear setting is named: the NAND one where pages are programmed
    // once, otherwise the eMMC one. The other setting is left out of the line.
    const bool nand = o.layout->traits.pages_programmed_once;
    return std::string("model: recovery kernel ") + recovery_kernel_word(o.recovery_kernel) + "; a torn " +
           (nand ? std::string("NAND page ") + (o.nand_tear == NandTear::unreadable ? "unreadable" : "keeps its prefix")
                 : std::string("eMMC write ") + (o.emmc_tear == EmmcTear::sector ? "keeps whole 512-byte sectors"
                                                                                 : "leaves its sector unreadable"));
}

}  // namespace

std::string outcome_meaning(const std::string &outcome) {
    // Names and meanings are parallel arrays, so an outcome and its meaning must stand at the same
    // index in both.
    for (size_t i = 0; i < kBootOutcomeCount; ++i)
        if (outcome == kBootOutcomes[i]) return kBootOutcomeMeanings[i];
    if (outcome == kNotModelled) return "the boot model does not know this device: no verdict";
    // An outcome without a known meaning gets an empty text, and the legends then show its name
    // alone.
    return "";
}

std::vector<std::string> legend_outcomes(const std::vector<SweepPoint> &points, bool with_unmodelled) {
    // The model's outcomes come first, in the model's order and whether or not a point has them,
    // so legends of different sweeps can be compared line by line.
    std::vector<std::string> names(std::begin(kBootOutcomes), std::end(kBootOutcomes));
    if (with_unmodelled) names.push_back(kNotModelled);
    // Other outcomes follow in the order they first appear, once each. kNotModelled is therefore
    // listed even with with_unmodelled false, if a point has it.
    for (const SweepPoint &p : points)
        if (std::find(names.begin(), names.end(), p.boot.outcome) == names.end()) names.push_back(p.boot.outcome);
    return names;
}

std::string outcome_legend(const std::string &indent, const std::vector<std::string> &names) {
    size_t width = 0;
    // The extra 1 is for the colon, and the pad below adds a space after it. With "unrecoverable"
    // (13) as the longest name, width is 14 and the meanings start 15 characters after the indent.
    for (const std::string &n : names) width = std::max(width, n.size() + 1);
    std::string out;
    for (const std::string &n : names) out += indent + pad(n + ":", width + 1) + outcome_meaning(n) + "\n";
    return out;
}

std::string sweep_text(const SweepOptions &o, const std::vector<StorageStep> &steps,
                       const std::vector<SweepPoint> &points) {
    const std::string name = o.package.substr(o.package.rfind('/') + 1);
    // The heading repeats the options in normal form: a single tear is shown as --torn even when
    // it was given as a number, and the recovery kernel is named when it is shared.
    std::string out = sweep_command(o) + " --layout " + std::string(o.layout->name) +
                      (tears_of(o) == 1  ? " --torn"
                       : tears_of(o) > 1 ? " --tears " + std::to_string(tears_of(o))
                                         : "") +
                      (o.recovery_kernel == RecoveryKernel::shared ? " --recovery-kernel shared" : "") + " " + name +
                      ": " + std::to_string(steps.size()) + " storage-changing steps, " +
                      std::to_string(points.size()) + " points\n" + models_line(o) + "\n\n";
    // Columns as wide as their widest entry, a space apart at least.
    size_t point_width = 10, outcome_width = 15;
    for (size_t i = 0; i < points.size(); ++i) {
        point_width = std::max(point_width, point_name(points[i], i).size() + 1);
        outcome_width = std::max(outcome_width, points[i].boot.outcome.size() + 1);
    }
    // The lines under a point are indented past both columns, so they start below its step text.
    const std::string indent(point_width + outcome_width, ' ');
    out += pad("point", point_width) + pad("outcome", outcome_width) +
           "step (the power fails before it, in it after the bytes given, or at its end)\n";
    for (size_t i = 0; i < points.size(); ++i) {
        const SweepPoint &p = points[i];
        out += pad(point_name(p, i), point_width) + pad(p.boot.outcome, outcome_width) + p.step + "\n";
        out += indent + "holds: " + holds_line(p.boot) + "\n";
        for (const std::string &w : p.boot.why) out += indent + "why: " + w + "\n";
        for (const std::string &l : p.lost) out += indent + l + "\n";
    }
    out += "\nwindows (points in a row with one outcome):\n";
    const std::vector<SweepWindow> windows = sweep_windows(points);
    // Names a window by its ends, or by the one point it consists of. The name is used twice,
    // first to measure the column and then to print it.
    auto span_of = [&](const SweepWindow &w) {
        return w.first == w.last ? point_name(points[w.first], w.first)
                                 : point_name(points[w.first], w.first) + " .. " + point_name(points[w.last], w.last);
    };
    size_t span_width = 24;
    for (const SweepWindow &w : windows) span_width = std::max(span_width, span_of(w).size() + 2);
    for (const SweepWindow &w : windows) {
        // Both ends belong to the window, hence the + 1.
        const size_t n = w.last - w.first + 1;
        out += "  " + pad(span_of(w), span_width) + pad(w.outcome, outcome_width) + std::to_string(n) +
               (n == 1 ? " point\n" : " points\n");
    }
    out += "\ncounts:";
    // Counts cover the model's own outcomes, zeros included. A point with another outcome is
    // missing here, so the sum can be below the number of points; the legend that follows does
    // list its outcome.
    for (const char *k : kBootOutcomes) {
        size_t n = 0;
        for (const SweepPoint &p : points) n += p.boot.outcome == k;
        out += std::string(" ") + k + " " + std::to_string(n);
    }
    return out + " (recoverable: recovery kernel " + recovery_kernel_word(o.recovery_kernel) +
           ")\n\noutcomes (what the next power-on does):\n" + outcome_legend("  ", legend_outcomes(points, false));
}

std::string sweep_json(const SweepOptions &o, const std::vector<StorageStep> &steps,
                       const std::vector<SweepPoint> &points) {
    fwtool::JsonWriter json;
    json.begin_object();
    json.string("mode", sweep_mode(o));
    // This key exists only for a sweep of the resumed upgrade, so a reader must allow for its
    // absence.
    if (o.resume) json.string("upgrade_cut", o.resume_cut.text());
    json.string("layout", std::string(o.layout->name));
    json.boolean("torn", o.torn);
    // The number after tears_of, so it is at least 1 when "torn" is true.
    json.number("tears", tears_of(o));
    json.string("recovery_kernel", recovery_kernel_word(o.recovery_kernel));
    // As in models_line, the layout picks which of the two settings is reported.
    json.string("tear_model", o.layout->traits.pages_programmed_once ? tear_word(o.nand_tear) : tear_word(o.emmc_tear));
    json_storage_steps(json, "steps", steps);
    json.begin_array("points");
    for (const SweepPoint &p : points) {
        json.begin_object();
        // The start and the end have no cut and get null here, while the windows below call them
        // "start" and "end". A script that matches windows to points has to map the two.
        if (p.cut.empty())
            json.null("cut");
        else
            json.string("cut", p.cut);
        json.boolean("torn", p.torn);
        json.string("step", p.step);
        json.string("outcome", p.boot.outcome);
        // Null tells a verdict without assumptions apart from one that rests on some, and the key
        // is there in both cases.
        if (p.boot.assumes.empty())
            json.null("assumes");
        else
            json.string("assumes", p.boot.assumes);
        json.begin_array("why");
        for (const std::string &w : p.boot.why) json.string(nullptr, w);
        json.end_array();
        json.begin_object("holds");
        // The partition names become the keys, so a script can look up a partition directly.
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
    // The same outcomes as in the text's counts, with a key for each even at zero.
    for (const char *k : kBootOutcomes) {
        long long n = 0;
        for (const SweepPoint &p : points) n += p.boot.outcome == k;
        json.number(k, n);
    }
    json.end_object();
    json.end_object();
    return json.text();
}

}  // namespace fwsim
