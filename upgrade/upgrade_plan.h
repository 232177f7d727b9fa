// SPDX-License-Identifier: MIT
// The plan of a whole upgrade: which partitions the package writes, in
// which order, and the kernel; and the images the preflight must judge.
// Built from the device's tables ("/etc/parttab", "/etc/imagetab", under
// the device root) and the package's directory, before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/part_table.h"
#include "fwupgrade.h"
#include "platform/platform_rows.h"
#include "upgrade/preflight.h"

namespace fw::upgrade {

class UpgradePlan {
public:
    UpgradePlan() = default;
    ~UpgradePlan();
    UpgradePlan(const UpgradePlan &) = delete;
    UpgradePlan &operator=(const UpgradePlan &) = delete;

    // Reads the device's tables; "" or why they cannot be read.
    std::string read_tables();
    // Takes the package's directory (as fw_get_info read it).
    void set_directory(const fw_image_entry *dir, uint32_t num_image);
    // Orders the partitions the package carries as row asks: its first
    // partitions, then table order, the boot table's trigger last. "" or
    // why the package cannot be written (refused names the partition).
    std::string make(const fw::PlatformRow &row, std::string &refused);

    // The directory index of the partition's image, or -1 when the package
    // does not carry it.
    int image_of(const part_info &p) const;
    // The partitions written before the kernel, in order; the kernel's.
    const std::vector<part_info *> &order() const { return order_; }
    part_info *kernel() const { return kernel_; }
    bool carries(const char *partition) const;
    // The procedure set the tables select, by the registration's rule.
    fw::PlatformChoice select_platform() const { return fw::select_platform(table_.parts, table_.count); }
    part_info *find(const char *partition) { return table_.find(partition); }
    const fw_image_entry &entry(int index) const { return dir_[index]; }
    fw_image_entry *directory() { return dir_; }
    // Every image the plan writes, the kernel last, with the row's special
    // areas: what the preflight judges.
    std::vector<PlannedWrite> writes(const fw::PlatformRow &row) const;
    // One preflight fault per image of the package that the device cannot
    // place: no partition receives it and no boot record of the row covers
    // it (it would be dropped without a word).
    std::vector<std::string> unplaced(const fw::PlatformRow &row) const;

private:
    fw::PartTable table_;
    char *names_[FW_MAX_IMAGES] = {};
    uint32_t name_count_ = FW_MAX_IMAGES;
    fw_image_entry dir_[FW_MAX_IMAGES] = {};
    uint32_t num_image_ = 0;
    std::vector<part_info *> order_;
    part_info *kernel_ = nullptr;
};

// The preflight of a package against a device laid out under root (a
// simulated device's tree), without writing anything: the plan for the
// procedure set the device's "platform" partition selects, then each image
// judged. set gets the set's name. "" when the plan could be made; else why
// not (faults then stays empty).
std::string preflight_on_device(const std::string &root, const std::string &package, std::string &set,
                                PreflightResult &result);

}  // namespace fw::upgrade
