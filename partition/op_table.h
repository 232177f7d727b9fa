// SPDX-License-Identifier: MIT
// The operation table: which function writes, mounts and unmounts each
// kind of partition. Indexed by part_info::fs_type.
#pragma once

#include <array>

#include "config/fs_types.h"
#include "fwupgrade.h"

namespace fw {

// One partition type's operations; nullptr where the type has none (raw
// and mtd partitions are not mounted).
struct FsOps {
    int fs_type;
    mkfs_func_t mkfs;
    mount_func_t mount;
    umount_func_t umount;
};

// Row k serves fs_type k, one row per row of kFsTypes: derived at compile
// time from the operations of partition/op_table.cpp.
extern const std::array<FsOps, kFsTypeCount> kFsOps;

// Mounts always add these to the caller's flags.
inline constexpr unsigned long kMountNoAtime = 0x400 | 0x800;  // MS_NOATIME | MS_NODIRATIME

}  // namespace fw
