// SPDX-License-Identifier: MIT
// One operation's copy of "/etc/parttab": zeroed, read with the capacity
// of 20 records, looked up by exact name and released on every path out.
#pragma once

#include <cstring>

#include "fwupgrade.h"

namespace fw {

struct PartTable {
    part_info parts[PART_INFO_CAPACITY];
    uint32_t count = PART_INFO_CAPACITY;
    PartTable() { std::memset(parts, 0, sizeof parts); }
    ~PartTable() { free_part_info(parts, count); }
    PartTable(const PartTable &) = delete;
    PartTable &operator=(const PartTable &) = delete;

    // The first of the records read whose name is exactly name.
    part_info *find(const char *name) {
        for (uint32_t i = 0; i < count; ++i)
            if (parts[i].name != nullptr && std::strcmp(parts[i].name, name) == 0) return &parts[i];
        return nullptr;
    }
};

}  // namespace fw
