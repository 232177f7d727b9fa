// SPDX-License-Identifier: MIT
// The report after a simulated run: how it ended and what the device
// holds afterwards.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/device.h"
#include "sim/report/inspect.h"
#include "sim/run/events.h"

namespace fwtool {
class JsonWriter;
}

namespace fwsim {

using fwtool::JsonWriter;

struct Verdict {
    // power_cut: a --cut failed the power; the next power-on says what
    // the device holds.
    enum Kind { success, failure, refused, stopped, crashed, power_cut } kind = crashed;
    bool code_known = false;
    int code = 0;          // the recovery sequence's result
    std::string message;   // the program's failure message, or why the run stopped
    int picture_type = 0;  // display type whose picture is in the picture memory; 0 none
};

// Which error picture the picture memory holds: its display type, 0 when
// it holds none of the device's pictures, -1 when it holds something else.
int identify_picture(const Device &dev, const std::string &memory);

// How the run ended, from what the device's Os recorded and, where the Os
// cannot see it, the program's standard output (and the causes the module
// printed on its standard error).
Verdict judge(const Device &dev, const std::vector<Event> &events, const std::string &program_stdout,
              const std::string &program_stderr, int picture_type, const std::string &exit_note);

struct ReportInput {
    const Device *dev = nullptr;
    std::string package;    // the package file given to fwsim
    std::string card_copy;  // the package as it reached the card
    std::string argument;   // what the program was given
    bool root_kept = false;
    DeviceView before, after;
    std::vector<Event> events;
    Verdict verdict;
    std::string picture_png;  // where the picture was saved, or ""
};

// The recovery report from its analysis (sim/report/recovery_analysis.h), as
// text and as JSON for scripts.
struct RecoveryAnalysis;
struct PowerReport;
std::string compose_report(const ReportInput &in, const RecoveryAnalysis &analysis, const PowerReport &power);
std::string recovery_report_json(const ReportInput &in, const RecoveryAnalysis &analysis, const PowerReport &power);

// A boot table's fields as report lines ("  name  before -> after"), and
// as a JSON array of {name, before, after, changed}.
std::string table_lines(const std::vector<TableField> &fields);
void json_table(JsonWriter &json, const char *key, const std::vector<TableField> &fields);

// Opens a partition's JSON object with its name, kind, device, size and
// whether its content changed, and its bad blocks ("bad_blocks": [3, 7]);
// the caller adds what it knows and ends it.
void json_partition(JsonWriter &json, const Device &dev, const Partition &p, bool changed);
// "; bad blocks 3, 7" for a partition with bad blocks, "" otherwise: the
// text reports' partition lines end with it.
std::string bad_blocks_text(const Partition &p);

// Device paths read as the device sees them: the root taken off.
std::string device_view(const Device &dev, std::string text);

// Lines with back-to-back repeats of one line or of a pair of lines
// folded into one, marked "(xN)".
std::vector<std::string> fold_repeats(const std::vector<std::string> &lines);

}  // namespace fwsim
