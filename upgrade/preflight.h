// SPDX-License-Identifier: MIT
// The preflight of a whole upgrade: every image the plan will write is
// judged against the partition it goes to before the first storage
// change, so a package that cannot fit this device is refused whole
// instead of failing half-way with the boot chain already rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "platform/platform_rows.h"

namespace fw::upgrade {

// One image of the plan: the partition it goes to and its directory entry.
struct PlannedWrite {
    const part_info *part = nullptr;
    const fw_image_entry *image = nullptr;
    int index = -1;  // the entry's place in the package directory, for messages
    // A special area smaller than the partition that the image must fit
    // (the IPL's pages before the loader table); 0 when there is none.
    uint64_t area_limit = 0;
    const char *area_name = nullptr;  // how the messages name that area
};

struct PreflightResult {
    std::vector<std::string> faults;  // one line per fault, empty when the plan fits
    uint64_t package_bytes_read = 0;  // what the checks read of the package, at most
    // The "uImage" image's length once written where the partition stores
    // it compressed (its decompressed length); 0 otherwise.
    uint64_t kernel_written = 0;
};

// Checks each planned image: its length (decompressed where the partition
// stores it compressed, by the device's own decompressor, counting no
// further than the capacity plus one byte) against the partition's
// capacity as the writers learn it, and its kind against the partition's
// type (an ext4 superblock for ext4, a UBI erase-counter header for
// ubifs). Runs shell commands only to read the package; writes nothing
// but two scratch files under /tmp.
PreflightResult preflight(const std::vector<PlannedWrite> &plan, const char *package);

// The device's boot table (eMMC boot0's block, NAND's loader table page),
// read whole before the first write: the procedures rewrite it from what
// they read, so a short or unreadable one would fail the upgrade half-way.
// Adds a line to result when it exists but does not yield its bytes; a
// missing table is left to the procedures (eMMC: the update is skipped).
void preflight_boot_table(const fw::PlatformRow &row, PreflightResult &result);

}  // namespace fw::upgrade
