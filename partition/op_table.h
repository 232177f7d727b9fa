// The operation table: which function writes, mounts and unmounts each
// kind of partition. Indexed by part_info::fs_type.
#pragma once

#include "fwupgrade.h"

namespace fw {

inline constexpr int kFsTypeCount = 4;

extern const mkfs_func_t mkfs_func[kFsTypeCount];
extern const mount_func_t mount_func[kFsTypeCount];
extern const umount_func_t umount_func[kFsTypeCount];

// Mounts always add these to the caller's flags.
inline constexpr unsigned long kMountNoAtime = 0x400 | 0x800;  // MS_NOATIME | MS_NODIRATIME

}  // namespace fw
