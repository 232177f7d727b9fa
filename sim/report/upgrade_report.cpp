// SPDX-License-Identifier: MIT
#include "sim/run/upgrade.h"

#include <cstdio>
#include <sstream>

#include "sim/report/power_cut_report.h"
#include "sim/report/report.h"
#include "sim/report/tables_report.h"
#include "tools/json.h"

namespace fwsim {

// Renders one finished upgrade run twice from the same input, outcome and power report: as
// labelled text for a reader and as one JSON object for a program. Neither function changes the
// device or judges the run; they lay out what the outcome already holds and hand the trust, boot
// table and power sections to their own renderers. Both walk the outcome's partitions by index
// beside the device's, so the two lists must keep the same order.
std::string compose_upgrade_report(const UpgradeReportInput &in, const UpgradeOutcome &o, const PowerReport &power) {
    const Device &dev = *in.dev;
    std::ostringstream r;
    r << "\n==================== fwsim upgrade report ====================\n";
    r << "device      " << dev.row().storage << " layout under " << dev.root
      << (in.root_kept ? " (kept)" : " (removed afterwards)") << "; paths below are the device's\n";
    r << "package     " << in.package << " (on the card as " << in.argument << ")\n";
    if (!in.misorder.empty()) r << "misorder    " << in.misorder << " (a test of the simulator's rules)\n";
    // Adds no line at all when the device holds no trust data before or after the run.
    r << trust_text(in.before.trust, in.after.trust);
    // A cut is no failure of the upgrade: the power failed, as asked.
    if (o.power_cut)
        r << "result      " << o.failure << ": the upgrade never finished\n";
    else
        r << "result      " << (o.completed ? "upgrade completed" : "upgrade FAILED")
          << (o.failure.empty() ? "" : ": " + o.failure) << "\n";
    if (!o.cause.empty()) r << "cause       " << o.cause << "\n";
    if (!o.hint.empty()) r << "hint        " << o.hint << "\n";
    // The label is written first and each branch below ends the line. With several broken rules
    // only the first carries "BROKEN: "; the others are indented under it.
    r << "NAND rules  ";
    if (!dev.row().traits.pages_programmed_once)
        r << "(no raw NAND on this device)\n";
    else if (o.nand_rule_broken.empty())
        r << "no page was programmed twice\n";
    else
        for (size_t i = 0; i < o.nand_rule_broken.size(); ++i)
            r << (i ? "            " : "BROKEN: ") << o.nand_rule_broken[i] << "\n";
    r << "steps:\n";
    for (const std::string &s : o.steps) r << "  " << s << "\n";
    r << "partitions:\n";
    // The device must have at least as many partitions as the outcome, since the index is used on
    // both without a check.
    for (size_t i = 0; i < o.partitions.size(); ++i) {
        const Partition &p = dev.partitions[i];
        // snprintf cuts the head at 127 characters, so an overlong name cannot overrun it. The
        // fate and the bad blocks go straight to the stream and are never cut. The size is whole
        // KiB rounded down: 1536 bytes print as "1 KiB".
        char head[128];
        std::snprintf(head, sizeof head, "  %-11s %-5s %-10s %-9s ", p.name.c_str(), p.kind.c_str(),
                      (std::to_string(p.size / 1024) + " KiB").c_str(),
                      o.partitions[i].changed ? "changed" : "unchanged");
        r << head << o.partitions[i].fate << bad_blocks_text(p) << "\n";
    }
    r << tables_text(o.tables);
    for (size_t i = 0; i < o.short_records.size(); ++i)
        r << (i ? "             " : "boot table   ") << o.short_records[i] << "\n";
    r << "upgrade log " << o.log_path << ": " << o.log_where << "\n";
    // The first mount shares the label's line, and the loop starts at 1 for the rest, so an empty
    // list prints "nothing" and no further lines.
    r << "mounted     " << (o.mounted.empty() ? std::string("nothing") : o.mounted[0]) << "\n";
    for (size_t i = 1; i < o.mounted.size(); ++i) r << "            " << o.mounted[i] << "\n";
    r << power_text(power);
    r << "==============================================================\n";
    return r.str();
}

std::string upgrade_report_json(const UpgradeReportInput &in, const UpgradeOutcome &o, const PowerReport &power) {
    const Device &dev = *in.dev;
    JsonWriter j;
    j.begin_object()
        .string("command", "upgrade")
        .string("layout", dev.row().name)
        .string("root", dev.root)
        .boolean("root_kept", in.root_kept)
        .string("package", in.package)
        .string("argument", in.argument)
        .string("misorder", in.misorder);
    // Null says the project was not compared, which an empty string could not tell from an empty
    // project.
    if (in.project_compared)
        j.string("project", in.project);
    else
        j.null("project");
    trust_json(j, in.before.trust, in.after.trust);
    // A run that did not complete is told apart here: "power_cut" when the power failed as asked,
    // "failure" otherwise.
    j.string("kind", o.completed ? "completed" : o.power_cut ? "power_cut" : "failure");
    j.boolean("completed", o.completed).string("failure", o.failure).string("cause", o.cause).string("hint", o.hint);
    j.begin_array("steps");
    for (const std::string &s : o.steps) j.string(nullptr, s);
    j.end_array();
    j.begin_array("partitions");
    for (size_t i = 0; i < o.partitions.size(); ++i) {
        // json_partition leaves the partition's object open, so the fate becomes its last member
        // and end_object closes it here.
        json_partition(j, dev, dev.partitions[i], o.partitions[i].changed);
        j.string("fate", o.partitions[i].fate).end_object();
    }
    j.end_array();
    tables_json(j, o.tables);
    j.begin_array("boot_table_short");
    for (const std::string &line : o.short_records) j.string(nullptr, line);
    j.end_array();
    // A preflight that did not run is null, so its zero counts are not taken for measurements.
    if (o.preflight.ran)
        j.begin_object("preflight")
            .number("virtual_us", static_cast<long long>(o.preflight.virtual_us))
            .number("wall_us", static_cast<long long>(o.preflight.wall_us))
            .number("commands", o.preflight.commands)
            .number("bytes_read", static_cast<long long>(o.preflight.bytes_read))
            .end_object();
    else
        j.null("preflight");
    j.begin_array("nand_rule_broken");
    for (const std::string &s : o.nand_rule_broken) j.string(nullptr, s);
    j.end_array();
    j.string("log", o.log_path).string("log_where", o.log_where);
    j.begin_array("mounted");
    for (const std::string &m : o.mounted) j.string(nullptr, m);
    j.end_array();
    power_json(j, power);
    j.end_object();
    return j.text();
}

}  // namespace fwsim
