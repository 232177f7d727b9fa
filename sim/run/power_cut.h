// SPDX-License-Identifier: MIT
// A power failure at a chosen moment of a simulated run (fwsim --cut).
//
// The moments are the run's storage-changing steps, numbered from 1 in the
// order they happen: each shell command that writes or erases a partition
// or a boot partition (dd of=PARTITION, nandwrite, flash_erase, ubiformat,
// mkfs.ext4, ubimkvol) and each write the module makes itself through
// fw::Os::write_storage (the eMMC boot block). "--cut N" fails the power
// before step N; "--cut N:BYTES" during it, once BYTES bytes of it reached
// the storage.
//
// How a torn step is made: the simulator's own writers (its dd, the NAND
// and UBI tools) count the bytes they write (erases included: an erase
// writes 0xFF) against a budget passed in FWSIM_CUT_BYTES; when it is
// spent they stop in the middle of the write, leave a mark and end, and
// the device's Os ends the run there. mkfs.ext4 is the workstation's own
// tool: its step runs whole and its changes are then kept only for the
// BYTES bytes from the first changed one, the rest put back as they were
// (its writes taken to land in the order of their offsets). The module's
// own write is cut in the Os seam itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/device.h"

namespace fwsim {

struct PowerCut {
    bool active = false;
    int step = 0;        // the storage-changing step, from 1
    bool torn = false;   // during the step, not before it
    uint64_t bytes = 0;  // torn: the bytes of the step that reached the storage

    std::string text() const;  // as --cut takes it: "N" or "N:BYTES"
};

// "N" or "N:BYTES", N from 1. False when the text is not such a point.
bool parse_cut(const std::string &text, PowerCut &out);

// The cut in force for the run that is started next (the device's Os,
// in the run's child process, reads it).
void set_power_cut(const PowerCut &cut);
const PowerCut &power_cut();

// The exit status of a run's process when the power failed.
inline constexpr int kExitPowerCut = 4;

// What a tool process learns from its environment in a run.
inline constexpr const char *kCutBytesVariable = "FWSIM_CUT_BYTES";  // the byte budget of a torn step
inline constexpr const char *kCutMarkVariable = "FWSIM_CUT_MARK";    // the file a tool leaves when it cut
inline constexpr const char *kWrittenVariable = "FWSIM_WRITTEN";     // where a tool adds the bytes it wrote

// In a tool: how many of want bytes it may write before the power fails
// (all of them outside a torn step).
uint64_t cut_allowance(uint64_t want);
// In a tool, after writing done bytes (of a write of want): counts them
// and, once the budget of a torn step is spent, leaves the mark and ends
// the tool as the power failure would. Returns otherwise.
void cut_after_write(uint64_t done, uint64_t want);

// The device files that a shell command line writes or erases: the
// partition or boot partition of a dd's "of=", the device operand of
// flash_erase, nandwrite, ubiformat and mkfs.ext4, the MTD partition of
// ubimkvol's UBI device. Empty for a command that changes no storage.
std::vector<std::string> storage_targets(const Device &dev, const std::string &command);
// True when the command's writer is a real tool that cannot be torn from
// inside (mkfs.ext4).
bool torn_from_outside(const std::string &command);

// One storage-changing step of a run, as its events record it.
struct StorageStep {
    int number = 0;
    std::string what;    // the command line, or the module's write
    std::string target;  // the device file (device path)
    uint64_t bytes = 0;  // the bytes it wrote (erases count)
};
// Where the power failed in a run, from its events.
struct CutPoint {
    bool happened = false;
    int step = 0;
    std::string how;   // "before step N" or "during step N, after B of its bytes"
    std::string what;  // the step's command line
};

}  // namespace fwsim
