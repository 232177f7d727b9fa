// SPDX-License-Identifier: MIT
#include "sim/report/tables_report.h"

#include "sim/devices/layout.h"
#include "sim/report/report.h"
#include "tools/json.h"

namespace fwsim {

// Lets the device's row fill an empty TablesReport, which the two renderers then only read, so
// what a device tells about its tables is changed in its row.
TablesReport tables_report(const TablesInput &in) {
    TablesReport out;
    in.dev->row().tables_report(in, out);
    return out;
}

std::string tables_text(const TablesReport &t) {
    std::string out;
    if (!t.summary.empty()) {
        out = t.heading + ":\n";
        for (const std::string &line : t.summary) out += "  " + line + "\n";
    } else {
        out = t.heading + " (before -> after):\n";
        out += t.fields.empty() ? "  " + t.no_fields + "\n" : table_lines(t.fields);
    }
    for (const TablesReport::Note &n : t.notes) out += n.label + n.value + "\n";
    return out;
}

// Adds members to an object the caller has opened and still has to close; summary and no_fields do
// not reach the JSON.
void tables_json(fwtool::JsonWriter &json, const TablesReport &t) {
    json_table(json, t.json_key, t.fields);
    for (const TablesReport::Note &n : t.notes) json.string(n.json_key, n.value);
}

}  // namespace fwsim
