// SPDX-License-Identifier: MIT
// What a run's report adds about storage and power: its storage-changing
// steps numbered as --cut takes them, where the power failed, what the
// next power-on does (sim/run/boot_model.h) and what was only in RAM.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/device.h"
#include "sim/run/boot_model.h"
#include "sim/run/events.h"
#include "sim/run/power_cut.h"

namespace fwtool {
class JsonWriter;
}

namespace fwsim {

std::vector<StorageStep> storage_steps(const Device &dev, const std::vector<Event> &events);
CutPoint cut_point(const Device &dev, const std::vector<Event> &events);

// The hand-over files that exist only in the RAM filesystem at the end of
// the run (saved from "rw" and not yet put back onto it), as "lost: ..."
// texts when "rw" no longer holds its old bytes.
std::vector<std::string> lost_in_ram(const Device &dev, const std::vector<Event> &events, const BootJudgement &boot);

// The steps as a JSON array under key: step, what, target, bytes.
void json_storage_steps(fwtool::JsonWriter &json, const char *key, const std::vector<StorageStep> &steps);

// The section of a run's report, computed once and rendered into both the
// text and the JSON report.
struct PowerReport {
    std::vector<StorageStep> steps;
    CutPoint cut;
    bool cut_asked = false;  // a --cut was given
    std::string cut_text;    // as given
    BootJudgement boot;
    std::vector<std::string> lost;  // lost_in_ram
};
PowerReport power_report(const Device &dev, const std::vector<Event> &events, const BootJudgement &boot);
std::string power_text(const PowerReport &report);
// Its members of the report's JSON object: storage_steps, power_cut,
// next_power_on.
void power_json(fwtool::JsonWriter &json, const PowerReport &report);

}  // namespace fwsim
