// SPDX-License-Identifier: MIT
// The test device's procedure set as a row: raw "platform", raw "uImage",
// the boot record in sector 0 of /dev/tinyboot, written last.
#include "tiny_boot_record.h"
#include "tiny_procs.h"

namespace tiny {
namespace {

constexpr fw::FirstPartition kFirst[] = {
    {"platform", "the test device's loader checks the root filesystem before it trusts a new kernel"},
};

// The boot record holds the loader's and the kernel's lengths.
constexpr fw::RecordedImage kRecorded[] = {
    {"loader", "loader.bin", nullptr, nullptr},
    {"uImage", "uImage", nullptr, nullptr},
};

}  // namespace

extern const fw::PlatformRow kRow = {
    "Tiny",
    FS_TYPE_RAW,
    {flash_upgrader, mkfs_preproc, mkfs_postproc, flash_preproc, flash_postproc},
    kFirst,
    sizeof kFirst / sizeof kFirst[0],
    kRecorded,
    sizeof kRecorded / sizeof kRecorded[0],
    {"boot record", kRecordDevice, 0, static_cast<uint32_t>(kRecordSize), fw::PostprocTime::last, nullptr,
     "flash post-procedure (boot record)", false},
    nullptr,
    0,
    nullptr,
    "snapshot",
    "an old hibernation image must never resume over a new kernel",
    nullptr,
    FS_TYPE_RAW,
    nullptr,
    record_kernel,
    nullptr,
    nullptr,
    0,
};

}  // namespace tiny
