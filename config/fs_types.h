// SPDX-License-Identifier: MIT
// The partition types, one row each in fs_type order: the type word of
// "/etc/parttab" and its fs_type number. The operation table
// (partition/op_table.cpp) has one row per type, checked against these at
// compile time, so a new type cannot be half added.
#pragma once

#include <cstddef>

#include "fwupgrade.h"

namespace fw {

struct FsType {
    const char *word;
    int fs_type;
};

inline constexpr FsType kFsTypes[] = {
    {"raw", FS_TYPE_RAW},
    {"ext4", FS_TYPE_EXT4},
    {"mtd", FS_TYPE_MTD},
    {"ubifs", FS_TYPE_UBIFS},
};
inline constexpr int kFsTypeCount = static_cast<int>(sizeof kFsTypes / sizeof kFsTypes[0]);

// Row k holds fs_type k: the number indexes the operation table.
constexpr bool fs_types_in_order() {
    for (int k = 0; k < kFsTypeCount; ++k)
        if (kFsTypes[k].fs_type != k) return false;
    return true;
}
static_assert(fs_types_in_order(), "kFsTypes must list fs_type 0, 1, 2, ... in order");

}  // namespace fw
