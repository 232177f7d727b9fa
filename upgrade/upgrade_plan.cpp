// SPDX-License-Identifier: MIT
#include "upgrade/upgrade_plan.h"

#include <cstdlib>
#include <cstring>

namespace fw::upgrade {
namespace {

// Works out which partitions a package writes and in which order, from the device's two tables and
// the package's directory. read_tables() and set_directory() must both come before make(), because
// image_of() pairs the names of one with the entries of the other by index. make() then fills
// order_ and kernel_, which carries() and writes() read. Both hold pointers into table_, so the
// tables must stay as they are once the plan is made. preflight_on_device() runs this whole chain
// against a device tree.
constexpr const char *kKernel = "uImage";

}  // namespace

// The names are owned here and released with free(). Before read_tables() the count is still
// FW_MAX_IMAGES and the slots are null, which free() accepts. The second bound keeps the loop
// inside the array whatever count was read.
UpgradePlan::~UpgradePlan() {
    for (uint32_t i = 0; i < name_count_ && i < FW_MAX_IMAGES; ++i) std::free(names_[i]);
}

// Nothing here frees names left by an earlier call, so a plan reads its tables once. The messages
// name the paths without the root, which preflight_on_device() puts in front.
std::string UpgradePlan::read_tables() {
    if (fw_get_part_info(table_.parts, &table_.count) < 0) return "cannot read /etc/parttab";
    if (fw_get_image_info(names_, &name_count_) < 0) return "cannot read /etc/imagetab";
    return "";
}

void UpgradePlan::set_directory(const fw_image_entry *dir, uint32_t num_image) {
    // The count is cut to what dir_ holds. The entries are copied, so the caller's array need not
    // outlive the call.
    num_image_ = num_image < FW_MAX_IMAGES ? num_image : FW_MAX_IMAGES;
    for (uint32_t i = 0; i < num_image_; ++i) dir_[i] = dir[i];
}

// An image's position in the image table is also its index in the package's directory, so only
// positions that both have are searched. The first matching name decides: with names "a", "b" and
// sizes 100, 0, a partition asking for "a" gets 0 and one asking for "b" gets -1, since size 0
// means not carried.
int UpgradePlan::image_of(const part_info &p) const {
    for (uint32_t i = 0; i < name_count_ && i < num_image_; ++i)
        if (p.img_name != nullptr && names_[i] != nullptr && std::strcmp(names_[i], p.img_name) == 0)
            return dir_[i].size != 0 ? static_cast<int>(i) : -1;
    return -1;
}

// Looks at order_ only, so it answers false before make() has run, and also for the kernel, which
// is kept apart.
bool UpgradePlan::carries(const char *partition) const {
    for (const part_info *p : order_)
        if (std::strcmp(p->name, partition) == 0) return true;
    return false;
}

// refused is set only when a record's needed partition is absent; a missing kernel leaves it
// untouched. Run::upgrade() relies on that to decide whether to report a partition.
std::string UpgradePlan::make(const fw::PlatformRow &row, std::string &refused) {
    order_.clear();
    kernel_ = nullptr;
    // The row's first partitions, then the others, each in table order.
    for (int pass = 0; pass < 2; ++pass) {
        // With a table of A, B, C and a row that puts C first, pass 0 takes C and pass 1 takes A
        // and B, giving C, A, B.
        for (uint32_t i = 0; i < table_.count; ++i) {
            part_info &p = table_.parts[i];
            if (image_of(p) < 0) continue;
            if (std::strcmp(p.name, kKernel) == 0) {
                // The kernel is noted once, from its first table entry, and skipped in both
                // passes: the flash upgrader writes it, so it must not be in order_.
                if (pass == 0 && kernel_ == nullptr) kernel_ = &p;
                continue;
            }
            if (row.writes_first(p.name) != (pass == 0)) continue;
            order_.push_back(&p);
        }
    }
    if (kernel_ == nullptr) return std::string("the package carries no image for the \"") + kKernel + "\" partition";
    // The partition whose write lets the table be written goes last, right
    // before the table: between its erase and the table the device cannot
    // boot, and nothing else may lengthen that window.
    // The images only that table records (MTD's pnlbl) go right before it:
    // the old table does not describe them, so from their write on the
    // device boots no further than the new table.
    if (row.tables.postproc == fw::PostprocTime::behind_trigger && row.tables.trigger != nullptr) {
        // Moves the named partition to the back and leaves the others in their order; a name the
        // package does not carry changes nothing. It returns right after the move, because the
        // erase has shifted the indexes.
        auto to_end = [&](const char *name) {
            for (size_t i = 0; i < order_.size(); ++i) {
                if (std::strcmp(order_[i]->name, name) != 0) continue;
                part_info *p = order_[i];
                order_.erase(order_.begin() + static_cast<long>(i));
                order_.push_back(p);
                return;
            }
        };
        // The recorded partitions move first and the trigger after them, so it ends up behind them
        // all. From A, T, R, B, where R needs trigger T, the order becomes A, T, B, R and then A,
        // B, R, T.
        for (size_t i = 0; i < row.recorded_count; ++i) {
            const fw::RecordedImage &r = row.recorded[i];
            if (r.partition != nullptr && r.needs != nullptr && std::strcmp(r.needs, row.tables.trigger) == 0)
                to_end(r.partition);
        }
        to_end(row.tables.trigger);
    }
    // This check needs the finished order_, which carries() searches. The first record that fails
    // ends the plan.
    for (size_t i = 0; i < row.recorded_count; ++i) {
        const fw::RecordedImage &r = row.recorded[i];
        if (r.partition == nullptr || r.needs == nullptr || !carries(r.partition) || carries(r.needs)) continue;
        refused = r.partition;
        return std::string("the package carries \"") + r.partition + "\" but not \"" + r.needs + "\": " + r.why +
               "; nothing was written";
    }
    return "";
}

std::vector<PlannedWrite> UpgradePlan::writes(const fw::PlatformRow &row) const {
    std::vector<PlannedWrite> plan;
    auto add = [&](part_info *p) {
        PlannedWrite w;
        w.part = p;
        w.index = image_of(*p);
        // Points into dir_, so the list is valid only while this plan lives. The index cannot be
        // -1 here, because make() took only partitions that have an image.
        w.image = &dir_[w.index];
        for (size_t i = 0; i < row.area_count; ++i) {
            if (std::strcmp(row.areas[i].partition, p->name) != 0) continue;
            // The loop goes on after a match, so the last area listed for a partition sets its
            // limit.
            w.area_limit = row.areas[i].capacity;
            w.area_name = row.areas[i].what;
        }
        plan.push_back(w);
    };
    for (part_info *p : order_) add(p);
    if (kernel_ != nullptr) add(kernel_);
    return plan;
}

// Each fault starts with the image's name and a colon: Run::preflight() takes the text before the
// first colon as the name it reports.
std::vector<std::string> UpgradePlan::unplaced(const fw::PlatformRow &row) const {
    std::vector<std::string> faults;
    for (uint32_t i = 0; i < name_count_ && i < num_image_; ++i) {
        if (names_[i] == nullptr || dir_[i].size == 0) continue;
        bool placed = false;
        // Testing placed in the loop condition stops at the first match; otherwise the next entry
        // would overwrite it.
        for (uint32_t k = 0; k < table_.count && !placed; ++k)
            placed = table_.parts[k].img_name != nullptr && std::strcmp(table_.parts[k].img_name, names_[i]) == 0;
        for (size_t k = 0; k < row.recorded_count && !placed; ++k)
            placed = row.recorded[k].image != nullptr && std::strcmp(row.recorded[k].image, names_[i]) == 0;
        if (!placed)
            faults.push_back(std::string(names_[i]) + ": image " + std::to_string(i) +
                             " has no place on this device: no partition receives it and no boot record covers it");
    }
    return faults;
}

std::string preflight_on_device(const std::string &root, const std::string &package, std::string &set,
                                PreflightResult &result) {
    if (fw_set_root(root.c_str()) != 0) return root + ": not a directory";
    // The root is a setting outside this function, so it is put back on each way out, early
    // returns and exceptions included. The guard exists only once the root has been set.
    struct Unroot {
        ~Unroot() { fw_set_root(nullptr); }
    } unroot;
    UpgradePlan plan;
    std::string why = plan.read_tables();
    if (!why.empty()) return root + ": " + why;
    fw_meta_header header;
    fw_image_entry dir[FW_MAX_IMAGES];
    // Goes in as the room in dir and comes back as the number of images, hence the range test
    // before the directory is used.
    uint32_t num_image = FW_MAX_IMAGES;
    if (fw_get_info(package.c_str(), &header, dir, &num_image) < 0 || num_image == 0 || num_image > FW_MAX_IMAGES)
        return "cannot read the directory of " + package;
    plan.set_directory(dir, num_image);
    const fw::PlatformRow *row = plan.select_platform().row;
    if (row == nullptr) return root + ": no procedure set fits the device (see the \"platform\" partition)";
    // Set before the plan is made, so the caller learns the procedure set even when the package is
    // refused.
    set = row->name;
    std::string refused;
    why = plan.make(*row, refused);
    if (!why.empty()) return why;
    // This assignment replaces the whole result, so the unplaced images and the boot table's check
    // must add to it afterwards.
    result = preflight(plan.writes(*row), package.c_str());
    for (const std::string &f : plan.unplaced(*row)) result.faults.push_back(f);
    preflight_boot_table(*row, result);
    return "";
}

}  // namespace fw::upgrade
