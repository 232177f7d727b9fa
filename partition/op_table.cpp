// The operation table, its dispatchers and the mount-table helpers.
#include "partition/op_table.h"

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

constexpr FsOps kOps[] = {
    // fs_type        write           mount               unmount
    {FS_TYPE_RAW, fw_mkfs_raw, nullptr, nullptr},
    {FS_TYPE_EXT4, fw_mkfs_ext4, fw_mount_ext4, fw_umount_ext4},
    {FS_TYPE_MTD, fw_mkfs_mtd, nullptr, nullptr},
    {FS_TYPE_UBIFS, fw_mkfs_ubifs, fw_mount_mtd_ubifs, fw_umount_mtd_ubifs},
};
static_assert(sizeof kOps / sizeof kOps[0] == kFsTypeCount, "one row of operations per partition type");

constexpr bool ops_match_types() {
    for (int k = 0; k < kFsTypeCount; ++k)
        if (kOps[k].fs_type != kFsTypes[k].fs_type) return false;
    return true;
}
static_assert(ops_match_types(), "row k of the operations serves fs_type k");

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

const FsOps kFsOps[kFsTypeCount] = {kOps[0], kOps[1], kOps[2], kOps[3]};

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
    return fw::c_edge("fw_umount_by_path", -1, [&] {
        return fw::with_partition_at(path, [](part_info *p) { return fw_umount_part(p); });
    });
}
