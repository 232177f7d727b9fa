// SPDX-License-Identifier: MIT
// The boot model's per-device rules (sim/run/boot_model.h), one constant
// of them in each device's folder, reached through its row: what the ROM
// reads first, which partition is the boot loader and where its image
// starts, the lengths the boot tables record and what a recovery from the
// card can repair.
#pragma once

#include <cstdint>
#include <string>

#include "sim/run/boot_model.h"

namespace fwsim {

// The lengths a boot table records for the boot loader and the kernel:
// what the loaders read of them.
struct Recorded {
    uint64_t boot_loader = 0;
    uint64_t kernel = 0;
};

struct BootRules {
    const char *boot_loader;      // the boot loader's partition
    uint64_t boot_loader_offset;  // where an upgrade writes its image in it
    // A partition that the ROM stage judges itself (its part named
    // rom_label), or nullptr.
    const char *rom_partition;
    const char *rom_label;
    // The boot tables as the ROM reads them, captured before a run
    // (BootReference::tables).
    std::string (*tables)(const Device &dev);
    // The first stage: whether the ROM reaches the boot loader with the
    // tables on the device; fills what they record and the parts it read.
    bool (*rom)(const Device &dev, const BootReference &ref, Recorded &recorded, BootJudgement &out);
    // What the tables recorded before the run: the old versions' lengths.
    Recorded (*before)(const BootReference &ref);
    // The length of the old kernel from what the table recorded for it.
    uint64_t (*old_kernel)(uint64_t recorded);
    // What a recovery from the card rewrites beside the kernel, in words
    // (" and its boot block entry"), or "".
    const char *recovery_also_rewrites;
    // The longest kernel a recovery from the card writes, from the kernel
    // partition and what the tables record now; and why a longer one
    // cannot be repaired.
    uint64_t (*kernel_room)(const Partition *kernel, const Recorded &now);
    std::string (*kernel_too_long)(uint64_t room);
    // Why the model cannot judge this device (it lacks storage the rules
    // read, such as the eMMC boot partitions), or "" when it can; nullptr:
    // always can.
    std::string (*unmodelled)(const Device &dev);
    // Captures, before a run, the old bytes of the regions the ROM stage
    // judges itself (BootReference::regions); nullptr: none.
    // kept: a copy of the device's tree taken before the run ("" for
    // none), whose files it may read instead of holding the bytes.
    void (*capture_regions)(const Device &dev, const std::string &kept, BootReference &ref) = nullptr;
    // Partitions of data that the upgrade preserves and writes back from
    // RAM (the preferences): no version of the system, so never "mixed"
    // nor unrecoverable; what they lost shows as lost (the reports' RAM
    // hand-over). Judged old over their whole size.
    const char *const *data_partitions = nullptr;
    size_t data_partition_count = 0;
};

// True when name is one of the rules' data partitions.
bool is_data_partition(const BootRules &rules, const std::string &name);

// Little-endian word at of bytes (0 past the end).
uint32_t word_at(const std::string &bytes, size_t at);

}  // namespace fwsim
