// SPDX-License-Identifier: MIT
// The operation table, its dispatchers and the mount-table helpers.
#include "partition/op_table.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/part_table.h"
#include "os/c_edge.h"
#include "os/paths.h"
#include "os/root.h"
#include "os/unique_fd.h"

namespace fw {

namespace {

// The operations, the one table written by hand: a row per partition type,
// in any order. kFsOps, indexed by fs_type, is derived from it below.
constexpr FsOps kOps[] = {
    // fs_type        write           mount               unmount
    {FS_TYPE_RAW, fw_mkfs_raw, nullptr, nullptr},
    {FS_TYPE_EXT4, fw_mkfs_ext4, fw_mount_ext4, fw_umount_ext4},
    {FS_TYPE_MTD, fw_mkfs_mtd, nullptr, nullptr},
    {FS_TYPE_UBIFS, fw_mkfs_ubifs, fw_mount_mtd_ubifs, fw_umount_mtd_ubifs},
};

// How many rows of kOps serve fs_type.
constexpr int rows_for(int fs_type) {
    int n = 0;
    for (const FsOps &ops : kOps) n += ops.fs_type == fs_type ? 1 : 0;
    return n;
}

// Every partition type of "/etc/parttab" has exactly one row, and no row
// serves a type the table does not know.
constexpr bool one_row_per_type() {
    for (const FsType &type : kFsTypes)
        if (rows_for(type.fs_type) != 1) return false;
    return sizeof kOps / sizeof kOps[0] == static_cast<size_t>(kFsTypeCount);
}
static_assert(one_row_per_type(), "one row of operations per partition type");

// kOps placed at their fs_type.
constexpr std::array<FsOps, kFsTypeCount> by_type() {
    std::array<FsOps, kFsTypeCount> table{};
    for (const FsOps &ops : kOps) table[static_cast<size_t>(ops.fs_type)] = ops;
    return table;
}

template <typename Fn>
Fn slot(Fn FsOps::*member, const part_info *part) {
    if (part->fs_type < 0 || part->fs_type >= kFsTypeCount) return nullptr;
    return kFsOps[part->fs_type].*member;
}

// Calls op on the first partition whose mount point is path; -1 when the
// table cannot be read or holds no such partition.
template <typename Op>
int with_partition_at(const char *path, Op op) {
    PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0 || table.count == 0) return -1;
    for (uint32_t i = 0; i < table.count; ++i) {
        part_info &p = table.parts[i];
        if (p.mount_point != nullptr && path != nullptr && std::strcmp(p.mount_point, path) == 0) return op(&p);
    }
    return -1;
}

int mounted(const char *type, const char *mount_point) {
    std::string mounts = fw::rooted(fw::path::kMounts);
    fw::UniqueFile file(std::fopen(mounts.c_str(), "r"));
    if (!file) {
        print_log("fopen(%s) failed \n", mounts.c_str());
        return -1;
    }
    char dev[256], dir[256], fstype[256], opts[256];
    int freq, pass;
    for (;;) {
        int n = std::fscanf(file.get(), "%255s %255s %255s %255s %d %d\n", dev, dir, fstype, opts, &freq, &pass);
        if (n == EOF) return 0;
        if (n == 6 && type && mount_point && std::strcmp(fstype, type) == 0 && std::strcmp(dir, mount_point) == 0)
            return 1;
        // A short record: the next read resumes where this one stopped. If
        // nothing was consumed, skip a character so the scan cannot stall.
        if (n == 0 && std::fgetc(file.get()) == EOF) return 0;
    }
}

}  // namespace

constexpr std::array<FsOps, kFsTypeCount> kFsOps = by_type();

namespace {
// Only the types: a function's address is no constant under the
// sanitizers, so that each row has its writer is a test's to check.
constexpr bool derived_rows_serve_their_type() {
    for (size_t k = 0; k < kFsOps.size(); ++k)
        if (kFsOps[k].fs_type != static_cast<int>(k)) return false;
    return true;
}
static_assert(derived_rows_serve_their_type(), "row k of kFsOps serves fs_type k");
}  // namespace

}  // namespace fw

extern "C" FW_API int fw_mkfs_part(part_info *part, fw_image_entry *image, const char *path) {
    return fw::c_edge("fw_mkfs_part", -1, [&] {
        if (part == nullptr) return -1;
        mkfs_func_t fn = fw::slot(&fw::FsOps::mkfs, part);
        return fn ? fn(part, image, path) : -1;
    });
}

extern "C" FW_API int fw_mount_part(part_info *part, unsigned long flags) {
    return fw::c_edge("fw_mount_part", -1, [&] {
        if (part == nullptr) return -1;
        mount_func_t fn = fw::slot(&fw::FsOps::mount, part);
        return fn ? fn(part, flags) : -1;
    });
}

extern "C" FW_API int fw_umount_part(part_info *part) {
    return fw::c_edge("fw_umount_part", -1, [&] {
        if (part == nullptr) return -1;
        umount_func_t fn = fw::slot(&fw::FsOps::umount, part);
        return fn ? fn(part) : -1;
    });
}

extern "C" FW_API int is_mounted(const char *type, const char *mount_point) {
    return fw::c_edge("is_mounted", -1, [&] { return fw::mounted(type, mount_point); });
}

extern "C" FW_API int fw_is_mounted(const char *type, const char *mount_point) {
    return fw::c_edge("fw_is_mounted", -1, [&] { return fw::mounted(type, mount_point); });
}

extern "C" FW_API int fw_mount_by_path(const char *path, unsigned long flags) {
    return fw::c_edge("fw_mount_by_path", -1, [&] {
        return fw::with_partition_at(path, [flags](part_info *p) { return fw_mount_part(p, flags); });
    });
}

extern "C" FW_API int fw_umount_by_path(const char *path) {
    return fw::c_edge("fw_umount_by_path", -1,
                      [&] { return fw::with_partition_at(path, [](part_info *p) { return fw_umount_part(p); }); });
}
