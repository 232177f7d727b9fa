// What a run's report adds about storage and power: its storage-changing
// steps numbered as --cut takes them, where the power failed, what the
// next power-on does (sim/run/boot_model.h) and what was only in RAM.
#pragma once

#include <string>
#include <vector>

#include "sim/run/boot_model.h"
#include "sim/devices/device.h"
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

// The report's section, text and JSON members (", \"storage_steps\": ...").
std::string power_section(const Device &dev, const std::vector<Event> &events, const BootJudgement &boot);
std::string power_json_members(const Device &dev, const std::vector<Event> &events, const BootJudgement &boot);
// A report with the section added before its closing rule (its last line
// of "=" signs).
std::string add_section(const std::string &report, const std::string &section);
// A JSON document with members added before its closing brace.
std::string add_json_members(const std::string &document, const std::string &members);

}  // namespace fwsim
