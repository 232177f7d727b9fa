// The boot model's per-layout rules (sim/boot_model.h): what the ROM reads
// first, which partition is the boot loader and where its image starts,
// and the lengths the boot tables record.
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

struct LayoutModel {
    const char *boot_loader;       // the boot loader's partition
    uint64_t boot_loader_offset;   // where an upgrade writes its image in it
    // The first stage: whether the ROM reaches the boot loader with the
    // tables on the device; fills what they record and the parts it read.
    bool (*rom)(const Device &dev, const BootReference &ref, Recorded &recorded, BootJudgement &out);
    // What the tables recorded before the run: the old versions' lengths.
    Recorded (*before)(const BootReference &ref);
    // The length of the old kernel from what the table recorded for it.
    uint64_t (*old_kernel)(uint64_t recorded);
};

const LayoutModel &layout_model(Layout layout);

// Little-endian word at of bytes (0 past the end).
uint32_t word_at(const std::string &bytes, size_t at);

}  // namespace fwsim
