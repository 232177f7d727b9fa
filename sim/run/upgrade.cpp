// SPDX-License-Identifier: MIT
#include "sim/run/upgrade.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/os.h"
#include "package/printable_text.h"
#include "sim/devices/layout.h"
#include "sim/report/power_cut_report.h"
#include "sim/report/report.h"
#include "sim/report/text.h"
#include "sim/run/content_judge.h"
#include "sim/run/progress_filter.h"
#include "sim/run/upgrade_recorder.h"
#include "tools/json.h"
#include "tools/upgrade_printer.h"
#include "upgrade/upgrade_sequence.h"

namespace fwsim {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

// Orders that break the sequence on purpose, so a test can see the
// simulated flash refuse them.
struct Misorder {
    // The name is what the caller passes as misorder; the text below it goes into the printed and
    // recorded step.
    const char *name;
    const char *what;
};
// upgrade_child picks these by index: entry 0 runs after a whole upgrade, entry 1 in place of one.
// Reordering the table would swap their texts and behaviour.
const Misorder kMisorders[] = {
    {"postproc-twice", "the flash post-procedure once more after the whole upgrade"},
    {"table-without-ipl-rewrite", "the flash post-procedure with nothing written before it"},
};

// True when a shell line writes or erases the device file dev_path.
bool writes(const std::string &command, const std::string &dev_path) {
    // Words are compared whole, so /dev/mtd1 does not match a line about /dev/mtd10. An "of=" word
    // counts anywhere, which finds a dd at the end of a pipeline, while the other tools count only
    // as the line's first word.
    std::istringstream words(command);
    std::string first, w;
    words >> first;
    bool names = false, of = false;
    while (words >> w) {
        names |= w == dev_path;
        of |= w == "of=" + dev_path;
    }
    return of || (names && (first == "flash_erase" || first == "nandwrite" || first == "ubiformat" ||
                            first == "mkfs.ext4" || first == "ubimkvol"));
}

// Returns at most limit bytes and cuts off the rest. A file that cannot be opened gives an empty
// string, because gcount() is then 0; callers treat absent and empty alike.
std::string read_text(const std::string &path, size_t limit = 4 * MiB) {
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(&text[0], static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

int logged_commands(const std::string &log) {
    int n = 0;
    for (const std::string &line : lines_of(log)) n += line.find(" : $ ") != std::string::npos;
    return n;
}

// The preflight's step: the one open when the preflight reported, from
// its beginning to its end.
PreflightCost preflight_cost(const std::vector<Event> &events) {
    // The step is not known to be the preflight's until its report arrives, so each new step
    // restarts the count and the start time. With a step begun at 2000000, three commands, the
    // report and the end at 5000000, the cost is 3 commands and 3000000 virtual microseconds.
    PreflightCost cost;
    std::string step;
    uint64_t begun = 0;
    bool open = false;
    for (const Event &e : events) {
        const std::vector<std::string> &f = e.fields;
        // Once the preflight has reported, a later step can no longer replace the remembered one.
        if (e.kind == kUpgradeStep && !f.empty() && !cost.ran) {
            step = f[0];
            begun = e.time_us;
            open = true;
            cost.commands = 0;
        } else if (e.kind == "system" && open) {
            ++cost.commands;
        } else if (e.kind == kUpgradePreflight && f.size() >= 2) {
            cost.ran = true;
            cost.bytes_read = std::strtoull(f[0].c_str(), nullptr, 10);
            cost.wall_us = std::strtoull(f[1].c_str(), nullptr, 10);
        } else if (e.kind == kUpgradeStepEnd && !f.empty() && f[0] == step && open) {
            // Closing the step keeps commands run between two steps out of the count. Without a
            // matching end, virtual_us is left at its initial value.
            open = false;
            if (cost.ran) {
                cost.virtual_us = e.time_us - begun;
                break;
            }
        }
    }
    return cost;
}

// The verification's refusal as the module printed it on stderr before
// the upgrader's failure line: its lines (the progress display, its
// start command and blank lines left out) joined by "; ".
std::string verification_cause(const Device &dev, const std::string &program_stderr) {
    std::string cause;
    for (std::string line : lines_of(without_progress(program_stderr))) {
        if (starts_with(line, "fw_upgrader: ")) break;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line.empty() || starts_with(line, "micom_updater ")) continue;
        cause += (cause.empty() ? "" : "; ") + device_view(dev, line);
    }
    return cause;
}

// For a package refused for its project: the simulated layout whose
// project the package names, in words, or "".
std::string other_layout_hint(const UpgradeReportInput &in) {
    std::string project = read_range(in.package, offsetof(fw_meta_header, ver_proj), sizeof(fw_meta_header{}.ver_proj));
    // The header field has a fixed width and need not end in a zero byte; without one, find gives
    // npos and the whole field is kept.
    project = project.substr(0, project.find('\0'));
    // The device's project is cut to the field's width before comparing, since a longer name could
    // never match what the header can hold. Equal projects, or a verification that did not compare
    // them, give no hint.
    if (!in.project_compared || project == in.project.substr(0, sizeof(fw_meta_header{}.ver_proj))) return "";
    size_t count = 0;
    const LayoutRow *const *rows = layouts(count);
    for (size_t i = 0; i < count; ++i)
        if (rows[i] != &in.dev->row() && project == rows[i]->project)
            return "the package is made for project \"" + fw::printable_text(project, true) + "\", the " +
                   rows[i]->name + " layout's: fwsim upgrade --layout " + rows[i]->name + " takes it";
    return "";
}

[[noreturn]] void end_child(int rc) {
    // _exit does not flush stdio, so anything still buffered would be lost without this.
    std::fflush(nullptr);
    ::_exit(rc);
}

// A misordered step is printed and recorded as the sequence's are.
void misorder_step(UpgradeRecorder &record, const char *text) {
    std::printf("fw_upgrader: [misorder] %s\n", text);
    record.record_step("misorder", text);
}

[[noreturn]] void misorder_failed(UpgradeRecorder &record, const char *what, int r) {
    const std::string why = "returned " + std::to_string(r);
    // Flushed first so that the step's line on stdout comes before the failure on stderr when both
    // go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "fw_upgrader: step misorder (%s) failed: %s\n", what, why.c_str());
    record.record_failure("misorder", what, why);
    end_child(1);
}

}  // namespace

std::string package_image(const Device &dev, const std::string &package, const std::string &image_name) {
    // Line i of imagetab names entry i of the package's directory, so a blank or missing line
    // would shift or hide the images after it.
    std::vector<std::string> names = lines_of(read_text(dev.path("/etc/imagetab")));
    fw_meta_header h;
    fw_image_entry dir[FW_MAX_IMAGES];
    uint32_t n = FW_MAX_IMAGES;
    // The slash makes a bare name mean the file in the working directory.
    std::string pkg = package.find('/') == std::string::npos ? "./" + package : package;
    // n goes in as the capacity of dir and is checked again afterwards, because it bounds the loop
    // over dir.
    if (fw_get_info(pkg.c_str(), &h, dir, &n) != 0 || n > FW_MAX_IMAGES) return "";
    for (uint32_t i = 0; i < n && i < names.size(); ++i)
        if (names[i] == image_name && dir[i].size) return read_range(pkg, dir[i].offset, dir[i].size);
    return "";
}

// Rebuilds the bytes the flash should hold for an image: the stored image from the package,
// converted by the word in parttab's sixth column. Without a matching line the word stays "None";
// a failed conversion gives "".
std::string written_image(const Device &dev, const std::string &package, const std::string &image_name) {
    const std::string stored = package_image(dev, package, image_name);
    std::string word = "None";
    for (const std::string &line : lines_of(read_text(dev.path("/etc/parttab")))) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        // The size test comes first and guards w[0], w[3] and w[5]. The loop goes on after a
        // match, so the last line naming the image decides.
        if (w.size() >= 6 && w[0][0] != '#' && w[3] == image_name) word = w[5];
    }
    std::string out, error;
    return image_as_written(dev, stored, word, out, error) ? out : "";
}

bool partition_changed(const UpgradeOutcome &o, const std::string &partition) {
    for (const PartitionOutcome &p : o.partitions)
        if (p.name == partition) return p.changed;
    return false;
}

bool known_misorder(const std::string &name) {
    for (const Misorder &m : kMisorders)
        if (name == m.name) return true;
    // An empty name asks for no misorder and is accepted.
    return name.empty();
}

// Body of the run's child process; every path leaves through end_child, so control never returns
// to the caller. The mount, the change of directory and the recorder must be in place before the
// sequence starts.
void upgrade_child(const Device &dev, const std::string &package, const std::string &misorder, const char *project) {
    // The device's system has the card mounted before its upgrader starts.
    if (FILE *node = std::fopen(dev.card_node.c_str(), "w")) std::fclose(node);
    fw::os().mount(dev.card_node.c_str(), dev.path("/mnt/mmc").c_str(), "exfat", 0, nullptr);
    // The device's working directory is its root; the upgrader finds a bare
    // package name on the card.
    if (::chdir(dev.root.c_str()) != 0) end_child(126);
    // Printed as fw_upgrader prints it; recorded for the report.
    fwtool::UpgradePrinter printer(stdout, stderr);
    UpgradeRecorder record(dev.events, printer);

    if (misorder == kMisorders[1].name) {
        misorder_step(record, kMisorders[1].what);
        // run_upgrade is not called on this path, so the procedure set has to be registered here
        // before the flash procedures are used.
        if (fw_init_proc_plugin() < 0) misorder_failed(record, "register the procedure set", -1);
        int r = fw_proc_flash_preproc();
        if (r < 0) misorder_failed(record, "flash pre-procedure", r);
        r = fw_proc_flash_postproc(nullptr);
        if (r < 0) misorder_failed(record, "flash post-procedure with nothing written before it", r);
        end_child(0);
    }
    int rc = fw::upgrade::run_upgrade(package.c_str(), record, project);
    // Only a successful upgrade is followed by the extra post-procedure, so a failure here belongs
    // to the repeat and not to the upgrade.
    if (rc == 0 && misorder == kMisorders[0].name) {
        misorder_step(record, kMisorders[0].what);
        int r = fw_proc_flash_postproc(nullptr);
        if (r < 0) misorder_failed(record, "flash post-procedure once more", r);
    }
    // The parent sees only the low eight bits of rc: -1 arrives as 255.
    end_child(rc);
}

std::string upgrade_failure(const UpgradeReportInput &in, std::string *cause, std::string *hint) {
    const Device &dev = *in.dev;
    std::string failure;
    for (const Event &e : in.events) {
        const std::vector<std::string> &f = e.fields;
        if (e.kind != kUpgradeFailed || f.size() < 3) continue;
        failure = device_view(dev, "step " + f[0] + " (" + f[1] + ") failed: " + f[2]);
        if (starts_with(f[1], "verify ")) {
            const std::string why = verification_cause(dev, in.program_stderr);
            if (cause) *cause = why;
            if (hint && starts_with(why, "[PROJECT] ")) *hint = other_layout_hint(in);
            // Where the caller keeps no cause, the failure says it.
            if (!cause && !why.empty()) failure += ": " + why;
        }
        break;
    }
    // A cut ends the run where it fell: said so, not as the upgrader's exit.
    if (failure.empty() && find_event(in.events, "power_cut") != nullptr)
        failure = "power cut " + cut_point(dev, in.events).how;
    if (failure.empty() && !in.exited) failure = "the run " + in.exit_note;
    if (failure.empty() && in.status != 0) failure = "the upgrader ended with " + in.exit_note;
    return failure;
}

UpgradeOutcome judge_upgrade(const UpgradeReportInput &in) {
    const Device &dev = *in.dev;
    UpgradeOutcome o;
    // What the sequence reported, from the record: a step that writes a
    // partition names it, so a partition counts as written once its step
    // began, even when the step then failed.
    std::vector<std::string> preserved, written, refused;
    for (const Event &e : in.events) {
        const std::vector<std::string> &f = e.fields;
        if (e.kind == kUpgradeStep && f.size() >= 3) {
            o.steps.push_back(device_view(dev, "[" + f[0] + "] " + f[1]));
            if (!f[2].empty()) written.push_back(f[2]);
        } else if (e.kind == kUpgradePartition && f.size() >= 2 && f[1] == "preserved") {
            preserved.push_back(f[0]);
        } else if (e.kind == kUpgradePartition && f.size() >= 2 && f[1] == "refused") {
            refused.push_back(f[0]);
        }
    }
    for (const Event &e : in.events)
        if (e.kind == "nand_refused" && !e.fields.empty()) o.nand_rule_broken.push_back(device_view(dev, e.fields[0]));
    o.failure = upgrade_failure(in, &o.cause, &o.hint);
    o.completed = o.failure.empty();
    // After a power cut, a partition counts as written only where a
    // storage-changing step reached it: its sequence step may have begun
    // with the power failing before its first write.
    const bool cut = find_event(in.events, "power_cut") != nullptr;
    o.power_cut = cut && starts_with(o.failure, "power cut ");
    std::vector<std::string> reached;
    for (const Event &e : in.events) {
        if (e.kind == "storage_step" && e.fields.size() >= 3) reached.push_back(e.fields[2]);
        if (e.kind == "power_cut" && e.fields.size() >= 4 && e.fields[1] != "before")
            for (const std::string &t : storage_targets(dev, e.fields[3])) reached.push_back(t);
    }

    auto has = [](const std::vector<std::string> &v, const std::string &s) {
        for (const std::string &x : v)
            if (x == s) return true;
        return false;
    };
    for (size_t i = 0; i < dev.partitions.size(); ++i) {
        const Partition &p = dev.partitions[i];
        PartitionOutcome po;
        po.name = p.name;
        po.changed = in.before.partitions[i].content != in.after.partitions[i].content;
        if (has(refused, p.name)) {
            po.fate = "refused";
        } else if (has(preserved, p.name)) {
            po.fate = "preserved (mkfs_skip)";
        } else if (has(written, p.name) && (!cut || has(reached, p.dev_path))) {
            po.fate = "written";
        } else {
            po.fate = "not touched";
            for (const Event &e : in.events)
                if (e.kind == "system" && !e.fields.empty() && writes(e.fields[0], p.dev_path)) po.fate = "wiped";
        }
        o.partitions.push_back(po);
    }

    // The log moves onto flash with the "rw" hand-over; else it stays in RAM.
    const Partition *rw = dev.find("rw");
    const std::string flash_log = rw ? dev.fs_dir(*rw) + "/fw/log/upgrade.txt" : "";
    if (!flash_log.empty() && ::access(flash_log.c_str(), F_OK) == 0) {
        o.log_path = "/mnt/root/fw/log/upgrade.txt";
        o.log_where = "on flash, in the \"rw\" partition (" + std::to_string(logged_commands(read_text(flash_log))) +
                      " commands logged)";
    } else {
        o.log_path = "/upgrade.txt";
        const std::string log = read_text(dev.path("/upgrade.txt"));
        o.log_where = log.empty() ? "absent" : "in RAM (" + std::to_string(logged_commands(log)) + " commands logged)";
    }
    o.short_records = dev.row().short_records(in, o);
    TablesInput tables;
    tables.dev = &dev;
    tables.before = &in.before;
    tables.after = &in.after;
    tables.upgrade = true;
    tables.package = in.package;
    o.tables = tables_report(tables);
    o.preflight = preflight_cost(in.events);
    for (const std::string &line : lines_of(read_text(dev.path("/proc/mounts")))) {
        std::istringstream ls(line);
        std::string source, target, type;
        if (ls >> source >> target >> type && source != "rootfs")
            o.mounted.push_back(device_view(dev, source + " on " + target + " as " + type));
    }
    return o;
}

}  // namespace fwsim
