// SPDX-License-Identifier: MIT
// A device's boot tables in a report, as data: each device's row fills it
// (LayoutRow::tables_report) and the report renders it once as text and
// once as JSON, so the two never tell different things.
#pragma once

#include <string>
#include <vector>

#include "sim/report/inspect.h"

namespace fwtool {
class JsonWriter;
}

namespace fwsim {

struct RecoveryAnalysis;

// What a row is given to describe its tables.
struct TablesInput {
    const Device *dev = nullptr;
    const DeviceView *before = nullptr, *after = nullptr;
    bool upgrade = false;  // an upgrade run (its package's images may be on the tables' storage)
    std::string package;   // upgrade: the package file
};

struct TablesReport {
    // The text's heading ("boot block  /dev/mmcblk0boot0, sector 0"); the
    // field table follows it as "(before -> after):".
    std::string heading;
    const char *json_key = "";  // the JSON array of the fields ("boot_block")
    std::vector<TableField> fields;
    std::string no_fields;  // the text when fields is empty ("unreadable")
    // Lines the text shows in place of the field table (the JSON keeps the
    // fields), after "heading:"; empty for the table.
    std::vector<std::string> summary;
    // Further lines, each a text label and a JSON member of the same value.
    struct Note {
        std::string label;     // "IPL         pages 0-62 of /dev/mtd0: "
        const char *json_key;  // "ipl_pages"
        std::string value;
    };
    std::vector<Note> notes;
};

// The row's report of the device's tables.
TablesReport tables_report(const TablesInput &in);

std::string tables_text(const TablesReport &report);
void tables_json(fwtool::JsonWriter &json, const TablesReport &report);

}  // namespace fwsim
