// SPDX-License-Identifier: MIT
// UBI/UBIFS partitions: an MTD partition carrying one UBI device with one
// volume. Written by ubiformat (with the package's UBI image, or empty plus
// a volume filling the device), mounted after attaching the UBI device,
// detached again when unmounted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "fwupgrade.h"
#include "os/os.h"
#include "os/root.h"
#include "os/unique_fd.h"
#include "partition/backend_util.h"
#include "partition/op_table.h"

namespace {

constexpr int kAttachTries = 3;
constexpr int kMountCalls = 5;
constexpr const char *kMountData = "bulk_read,no_chk_data_crc";
// "/dev/ubi" is 8 characters; the device number follows it.
constexpr size_t kNumberAt = 8;
// The device's buffer for the volume node name, with its terminating zero.
constexpr size_t kVolumeNodeSize = 128;

// The node as the device spells it. Under a device root (tests, simulator)
// the table holds the rooted node, whose number sits behind the root; in
// production the root is empty and this is fs_opt itself.
const char *device_spelling(const char *node) {
    const std::string &root = fw::device_root();
    if (!root.empty() && std::strncmp(node, root.c_str(), root.size()) == 0 && node[root.size()] == '/')
        return node + root.size();
    return node;
}

// The UBI device node (fs_opt), its number and the node of its volume 0.
struct UbiNode {
    const char *device = nullptr;
    int number = 0;
    std::string volume;
};

// Fills node from fs_opt; false, with a message naming the partition, when
// the entry has no node that the UBI tools could use.
bool read_ubi_node(const part_info *part, const char *op, UbiNode *node) {
    const char *opt = part->fs_opt;
    const char *why = nullptr;
    if (opt == nullptr)
        why = "no UBI device node";
    else if (std::strlen(device_spelling(opt)) < kNumberAt)
        why = "no UBI device number in the UBI device node";
    else if (std::strlen(device_spelling(opt)) + 2 >= kVolumeNodeSize)  // a cut name would be another node
        why = "a UBI device node too long for its volume node";
    if (why != nullptr) {
        print_log("%s(): partition %s has %s (%s) \n", op, part->name, why, opt ? opt : "none");
        return false;
    }
    node->device = opt;
    node->volume = std::string(opt) + "_0";
    node->number = static_cast<int>(std::strtol(device_spelling(opt) + kNumberAt, nullptr, 10));
    return true;
}

int erase(const part_info *part) { return fw::erase_mtd(part->dev_path); }

int attach(const part_info *part, const UbiNode &node) {
    return run_cmd("ubiattach -p %s -d %d", part->dev_path, node.number) == 0 ? 0 : -1;
}

// Its result is never looked at: a device that was not attached is fine.
void detach(const part_info *part) { run_cmd("ubidetach -p %s 2>/dev/null", part->dev_path); }

int mount_ubifs(const part_info *part, unsigned long flags) {
    if (part->mount_point == nullptr) return -1;
    UbiNode node;
    if (!read_ubi_node(part, "fw_mount_mtd_ubifs", &node)) return -1;
    flags |= fw::kMountNoAtime;
    if (is_mounted("ubifs", part->mount_point) == 1) return 0;

    // The node appears once the UBI device is attached; it is not opened
    // again after the last attach.
    for (int pass = 0;; ++pass) {
        if (pass == kAttachTries) {
            std::fprintf(stderr, "fw_mount_mtd_ubifs(): ubiattach failed (%s) \n", part->dev_path);
            return -1;
        }
        if (fw::UniqueFd(::open(node.device, O_RDONLY))) break;
        fw::os().usleep(fw::kRetryPauseUs);
        attach(part, node);
    }

    if (fw::make_mount_point(part->mount_point) == 0 &&
        fw::mount_retrying(node.volume.c_str(), part->dev_path, part->mount_point, "ubifs", flags, kMountData,
                           kMountCalls) == 0)
        return 0;
    detach(part);
    return -1;
}

int umount_ubifs(const part_info *part) {
    if (part->mount_point == nullptr) return 0;
    if (is_mounted("ubifs", part->mount_point) == 0) return 0;
    int r = fw::umount_or_detach(part->mount_point);
    // Still mounted: the UBI device must stay attached under it.
    if (r < 0) return r;
    detach(part);
    return 0;
}

int mkfs_ubifs(part_info *part, const fw_image_entry *image, const char *package) {
    const bool with_image = fw::has_image(image, package);
    UbiNode node;
    if ((part->mkfs_skip || !with_image) && !read_ubi_node(part, "fw_mkfs_ubifs", &node)) return -1;

    if (part->mkfs_skip) {
        attach(part, node);
        if (!fw::path_exists(node.device)) {
            fw::log_skip_missing(node.device);
            detach(part);
        } else {
            detach(part);
            if (part->mount_point == nullptr) return 0;
            // Kept when its filesystem mounts; left unmounted and detached.
            if (fw_mount_mtd_ubifs(part, 0) == 0) {
                fw_umount_mtd_ubifs(part);
                return 0;
            }
            fw::log_skip_unmountable(part->mount_point);
        }
    }

    const std::string file = with_image ? fw::package_file(part, package) : "";
    // Refused before the erase: that alone would lose the old content.
    if (with_image && (file.empty() || !fw::image_fits(part, image))) return -1;
    if (fw::erase_mtd(part->dev_path) != 0) return -1;
    if (with_image) {
        // A UBI image goes to ubiformat as stored, the module handing it
        // the checked bytes; other bytes are erased again.
        char command[1024];
        const int n = std::snprintf(command, sizeof command, "ubiformat %s -f - -S %u", part->dev_path, image->size);
        if (n < 0 || static_cast<size_t>(n) >= sizeof command) return -1;
        return fw::write_checked(part, image, file, command, erase);
    }
    if (run_cmd("ubiformat %s -y", part->dev_path) != 0) return -1;
    if (attach(part, node) != 0) return -1;
    if (run_cmd("ubimkvol %s -m -N %s", node.device, part->name) != 0) return -1;
    detach(part);
    return 0;
}

}  // namespace

extern "C" FW_API int fw_mount_mtd_ubifs(part_info *part, unsigned long flags) {
    return fw::guarded("fw_mount_mtd_ubifs", part, [&] { return mount_ubifs(part, flags); });
}

extern "C" FW_API int fw_umount_mtd_ubifs(part_info *part) {
    return fw::guarded("fw_umount_mtd_ubifs", part, [&] { return umount_ubifs(part); });
}

extern "C" FW_API int fw_mkfs_ubifs(part_info *part, fw_image_entry *image, const char *path) {
    return fw::guarded("fw_mkfs_ubifs", part, [&] { return mkfs_ubifs(part, image, path); });
}
