// SPDX-License-Identifier: MIT
#include "sim/report/power_cut_report.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "os/paths.h"
#include "sim/report/report.h"
#include "tools/json.h"
#include "upgrade/resume_mark.h"

namespace fwsim {
namespace {

// True when a copy command of the run took path as a source (any operand
// of "cp" but its last, or what "pv" reads into a writer).
bool copied_from(const std::vector<Event> &events, const std::string &path) {
    // The command line is matched as text: it is cut into simple commands, and each one's tool and
    // operands are compared with path. So path must be spelled as the events record it, root
    // directory included, which is why the caller passes dev.path(file).
    for (const Event &e : events) {
        if (e.kind != "system" || e.fields.empty()) continue;
        std::string line = e.fields[0];
        // Turning the shell separators into newlines lets getline split the line into commands. "a
        // && b" gives "a ", an empty segment and " b"; the empty one has no tool name and is
        // skipped below.
        for (char &c : line)
            if (c == ';' || c == '|' || c == '&') c = '\n';
        std::istringstream segments(line);
        for (std::string segment; std::getline(segments, segment);) {
            std::istringstream in(segment);
            std::vector<std::string> operands;
            std::string tool;
            in >> tool;
            // Words that begin with '-' are options and must not count as operands, or "cp -a x y"
            // would have three.
            for (std::string w; in >> w;)
                if (w[0] != '-') operands.push_back(w);
            if (tool != "cp" && tool != "pv") continue;
            // For "cp" the comparison adds 1, which leaves out the last operand, the destination:
            // "cp a b c" checks a and b. Adding to i rather than subtracting from size() also
            // keeps an empty operand list from wrapping around.
            for (size_t i = 0; i + (tool == "cp") < operands.size(); ++i)
                if (operands[i] == path) return true;
        }
    }
    return false;
}

}  // namespace

std::vector<StorageStep> storage_steps(const Device &dev, const std::vector<Event> &events) {
    std::vector<StorageStep> out;
    for (const Event &e : events) {
        // The fields are read by position: number, what, target, bytes. An event with fewer than
        // four is skipped, so the indexing below stays in range.
        if (e.kind != "storage_step" || e.fields.size() < 4) continue;
        StorageStep s;
        s.number = std::atoi(e.fields[0].c_str());
        // The root is taken off here, so the reports show device paths and not the simulator's
        // directories.
        s.what = device_view(dev, e.fields[1]);
        s.target = device_view(dev, e.fields[2]);
        s.bytes = std::strtoull(e.fields[3].c_str(), nullptr, 10);
        out.push_back(s);
    }
    return out;
}

CutPoint cut_point(const Device &dev, const std::vector<Event> &events) {
    CutPoint c;
    const Event *e = find_event(events, "power_cut");
    // Without a complete event the CutPoint goes back as constructed, and happened is what callers
    // test.
    if (e == nullptr || e->fields.size() < 4) return c;
    c.happened = true;
    c.step = std::atoi(e->fields[0].c_str());
    const std::string &kind = e->fields[1], &step = e->fields[0], &bytes = e->fields[2];
    // Fields "3", "during", "4096" read "during storage-changing step 3, after 4096 of its bytes".
    // A kind other than "before" and "during" is worded as a cut after the step.
    c.how = kind == "before"   ? "before storage-changing step " + step
            : kind == "during" ? "during storage-changing step " + step + ", after " + bytes + " of its bytes"
                               : "right after storage-changing step " + step + " (all of its " + bytes + " bytes)";
    c.what = device_view(dev, e->fields[3]);
    return c;
}

std::vector<std::string> lost_in_ram(const Device &dev, const std::vector<Event> &events, const BootJudgement &boot) {
    std::vector<std::string> out;
    const StorageTraits &t = dev.row().traits;
    // A device row that names no partition saved into RAM has nothing to lose this way.
    if (t.ram_saved_from == nullptr) return out;
    // Starting from true means that a judgement with no entry for the partition reports no loss.
    bool from_old = true;
    for (const PartState &s : boot.parts)
        if (s.part == t.ram_saved_from) from_old = s.holds == "old" || s.holds == "old = new";
    // While the partition still holds its old bytes, the files are on flash as well and the RAM
    // copies are not the last ones.
    if (from_old) return out;
    for (size_t i = 0; i < t.ram_saved_count; ++i) {
        const char *file = t.ram_saved[i];
        const std::string path = dev.path(file);
        // A copy the upgrade kept on the card beside its mark is not lost.
        const std::string on_card = fw::resume::handover_copy(dev.card_dir + "/package", file);
        // A file is lost when three things hold: it exists in the device's RAM, no copy command of
        // the run read it, and the card has no hand-over copy of it.
        if (::access(path.c_str(), F_OK) == 0 && !copied_from(events, path) && ::access(on_card.c_str(), F_OK) != 0)
            out.push_back(std::string("lost: ") + file + " (saved from " + t.ram_saved_from +
                          " into RAM, not yet back on flash)");
    }
    return out;
}

PowerReport power_report(const Device &dev, const std::vector<Event> &events, const BootJudgement &boot) {
    PowerReport r;
    r.steps = storage_steps(dev, events);
    r.cut = cut_point(dev, events);
    // What was asked comes from the process-wide power_cut(), what happened from the events. They
    // are kept apart because a --cut can name a step that the run never reaches.
    r.cut_asked = power_cut().active;
    if (r.cut_asked) r.cut_text = power_cut().text();
    r.boot = boot;
    r.lost = lost_in_ram(dev, events, boot);
    return r;
}

std::string power_text(const PowerReport &r) {
    std::string out = "storage-changing steps (as --cut numbers them):\n";
    for (const StorageStep &s : r.steps)
        out += "  " + std::to_string(s.number) + ". " + s.what + " (" + std::to_string(s.bytes) + " bytes)\n";
    if (r.steps.empty()) out += "  none\n";
    if (r.cut.happened) out += "power failed: " + r.cut.how + ": " + r.cut.what + "\n";
    // With --cut 9 in a run of 7 steps this says that it "names no step of the run's 7", so an
    // uncut run is not mistaken for a survived cut.
    if (!r.cut.happened && r.cut_asked)
        out += "power never failed: --cut " + r.cut_text + " names no step of the run's " +
               std::to_string(r.steps.size()) + "\n";
    out += "next power-on (boot model): " + r.boot.outcome + "\n";
    for (const std::string &w : r.boot.why) out += "  " + w + "\n";
    for (const PartState &s : r.boot.parts) out += "  " + s.part + ": " + s.holds + "\n";
    for (const std::string &l : r.lost) out += "  " + l + "\n";
    return out;
}

void json_storage_steps(fwtool::JsonWriter &json, const char *key, const std::vector<StorageStep> &steps) {
    json.begin_array(key);
    for (const StorageStep &s : steps) {
        json.begin_object();
        json.number("step", s.number);
        json.string("what", s.what);
        json.string("target", s.target);
        json.number("bytes", static_cast<long long>(s.bytes));
        json.end_object();
    }
    json.end_array();
}

// Writes members and no enclosing object, so the caller must have its JSON object open.
void power_json(fwtool::JsonWriter &json, const PowerReport &r) {
    json_storage_steps(json, "storage_steps", r.steps);
    if (r.cut.happened) {
        json.begin_object("power_cut");
        json.number("step", r.cut.step);
        json.string("how", r.cut.how);
        json.string("what", r.cut.what);
        json.end_object();
    } else {
        // The key is written as null when the power held, so scripts find it in both cases.
        json.null("power_cut");
    }
    json.begin_object("next_power_on");
    json.string("outcome", r.boot.outcome);
    json.begin_array("why");
    for (const std::string &w : r.boot.why) json.string(nullptr, w);
    json.end_array();
    json.begin_object("parts");
    for (const PartState &s : r.boot.parts) json.string(s.part.c_str(), s.holds);
    json.end_object();
    json.begin_array("lost");
    for (const std::string &l : r.lost) json.string(nullptr, l);
    json.end_array();
    json.end_object();
}

}  // namespace fwsim
