// SPDX-License-Identifier: MIT
// The test device's boot: the ROM takes the boot record when its
// signature is there and loads the loader for the length it records; the
// loader loads the kernel for the length the record gives it. A recovery
// from the card rewrites the kernel and the record's kernel length.
#include "sim/run/boot_rules.h"

#include "sim/report/inspect.h"
#include "tiny_layout.h"

namespace fwsim::tiny {
namespace {

Recorded recorded_in(const std::string &record) {
    Recorded r;
    r.boot_loader = word_at(record, 8);
    r.kernel = word_at(record, 12);
    return r;
}

std::string tables(const Device &dev) { return read_range(dev.path(kRecordDevice), 0, kRecordSize); }

bool rom(const Device &dev, const BootReference &, Recorded &recorded, BootJudgement &out) {
    const std::string record = tables(dev);
    const bool valid = record.size() == kRecordSize && record.compare(0, 8, std::string("TINYREC\0", 8)) == 0;
    out.parts.push_back({"boot record", valid ? "valid" : "invalid"});
    if (!valid) return out.why.push_back("ROM: sector 0 of /dev/tinyboot holds no boot record"), false;
    recorded = recorded_in(record);
    return true;
}

Recorded before(const BootReference &ref) { return recorded_in(ref.tables); }

uint64_t old_kernel(uint64_t recorded) { return recorded; }

uint64_t kernel_room(const Partition *kernel, const Recorded &) { return kernel ? kernel->size : 0; }

std::string kernel_too_long(uint64_t) { return "the card's kernel does not fit the kernel partition"; }

}  // namespace

const BootRules kBootRules = {"loader",
                              0,
                              nullptr,
                              nullptr,
                              tables,
                              rom,
                              before,
                              old_kernel,
                              " and its boot record's kernel length",
                              kernel_room,
                              kernel_too_long,
                              nullptr};

}  // namespace fwsim::tiny
