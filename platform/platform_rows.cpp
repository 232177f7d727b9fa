// SPDX-License-Identifier: MIT
// The procedure sets of the module as rows, their lookup and the rule by
// which a partition table selects one.
#include "platform/platform_rows.h"

#include <cstring>

namespace fw {

// The module's procedure sets, each defined in its own folder; one line
// each, looked up in this order.
extern const PlatformRow kEmmcRow;  // platform/emmc/emmc_row.cpp
extern const PlatformRow kMtdRow;   // platform/mtd/mtd_row.cpp

namespace {

const PlatformRow *const kRows[] = {&kEmmcRow, &kMtdRow};

const PlatformRow *test_rows = nullptr;
size_t test_row_count = 0;

// The row last registered; it holds while fw_proc_current points to the
// module's record.
const PlatformRow *registered_row = nullptr;

}  // namespace

bool PlatformRow::writes_first(const char *partition) const {
    for (size_t i = 0; i < first_count; ++i)
        if (std::strcmp(first[i].name, partition) == 0) return true;
    return false;
}

namespace {

// The first row, constant rows before test rows, for which match holds.
template <typename Match>
const PlatformRow *first_row(Match match) {
    for (const PlatformRow *row : kRows)
        if (match(*row)) return row;
    for (size_t i = 0; i < test_row_count; ++i)
        if (match(test_rows[i])) return &test_rows[i];
    return nullptr;
}

const part_info *first_named(const part_info *parts, uint32_t count, const char *name) {
    for (uint32_t i = 0; parts != nullptr && i < count; ++i)
        if (parts[i].name != nullptr && std::strcmp(parts[i].name, name) == 0) return &parts[i];
    return nullptr;
}

}  // namespace

const PlatformRow *platform_for_type(int fs_type) {
    return first_row([fs_type](const PlatformRow &row) { return row.fs_type == fs_type; });
}

PlatformChoice select_platform(const part_info *parts, uint32_t count) {
    PlatformChoice choice{PlatformSelection::no_platform_partition, nullptr, -1, nullptr};
    if (const part_info *platform = first_named(parts, count, "platform")) {
        choice.fs_type = static_cast<int>(platform->fs_type);
        choice.row = platform_for_type(choice.fs_type);
        choice.selection = choice.row != nullptr ? PlatformSelection::selected : PlatformSelection::unsupported_type;
    }
    if (choice.row != nullptr) return choice;
    if (const part_info *kernel = first_named(parts, count, "uImage")) {
        const int type = static_cast<int>(kernel->fs_type);
        choice.by_kernel = first_row([type](const PlatformRow &row) { return row.kernel_fs_type == type; });
    }
    return choice;
}

void register_platform(const PlatformRow &row) {
    fw_proc_ops *record = procedure_record();
    *record = row.ops;
    registered_row = &row;
    fw_proc_current = record;
}

const PlatformRow *registered_platform() {
    return fw_proc_current != nullptr && fw_proc_current == procedure_record() ? registered_row : nullptr;
}

TestPlatformRows::TestPlatformRows(const PlatformRow *rows, size_t count) {
    test_rows = rows;
    test_row_count = count;
}

TestPlatformRows::~TestPlatformRows() {
    for (size_t i = 0; i < test_row_count; ++i)
        if (registered_row == &test_rows[i]) registered_row = nullptr;
    test_rows = nullptr;
    test_row_count = 0;
}

}  // namespace fw
