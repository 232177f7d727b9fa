// SPDX-License-Identifier: MIT
// fwsim sweep: a power failure at every moment of an upgrade or a
// recovery, each judged by the boot model (sim/run/boot_model.h).
//
// One uncut run lists the storage-changing steps; then the whole run is
// repeated with the power cut before each step, at tears places inside it
// (after 1/(tears+1), 2/(tears+1), ... of its bytes; --torn is one tear,
// at half) and right after its last byte, on a device as it was set up
// each time: laid out once, kept (sim/run/tree_snapshot.h) and put back
// after each run. Points run side by side on jobs processes, each with a
// device of its own. The points, in order: the device before the run, the
// cuts, the device after the uncut run. Windows are runs of points with
// the same outcome.
//
// A sweep of the resumed run (resume) sets the device up as the upgrade
// cut at resume_cut leaves it, powered on again with its card and its
// upgrade mark, and sweeps the recovery that finishes the upgrade there:
// each cut point is judged with one more recovery from the card, as an
// upgrade's points are, against the device before the upgrade.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/device.h"
#include "sim/run/boot_model.h"
#include "sim/run/faults.h"
#include "sim/run/power_cut.h"

namespace fwsim {

struct SweepOptions {
    bool recovery = false;  // sweep the recovery instead of the upgrade
    bool resume = false;    // sweep the recovery resuming the upgrade cut at resume_cut
    PowerCut resume_cut;
    const LayoutRow *layout = &default_layout();
    bool torn = false;  // --torn: one tear (tears 1)
    int tears = 0;      // cuts inside each step
    // The judgement's and the tears' models (sim/run/boot_model.h,
    // sim/run/power_cut.h).
    RecoveryKernel recovery_kernel = RecoveryKernel::separate;
    NandTear nand_tear = NandTear::unreadable;
    EmmcTear emmc_tear = EmmcTear::sector;
    std::string json;  // write the sweep as JSON here too, or ""
    std::string package;
    std::string tool;  // as RunOptions::tool
    // As RunOptions: the keys the device trusts, its stored minimum.
    std::vector<std::string> trusted_keys;
    bool min_version_given = false;
    uint64_t min_version = 0;
    // As for fwsim upgrade: the device's faults, the partitions marked
    // compressed, the project the verification compares (project_given:
    // this one, "" none; else the layout's).
    Faults faults;
    std::vector<Compression> compress;
    bool project_given = false;
    std::string project;
    std::vector<std::string> fail_on;  // outcomes that make the sweep exit 1 where a point has one
    std::string picture;               // the run's timeline as PNG here, or ""
    int jobs = 0;                      // points run side by side; 0: one a core this process may use
};

// What a sweep sweeps, as its command names it: "upgrade", "recovery"
// or "resume"; with the upgrade's cut for a resume ("resume --cut 3:4096").
const char *sweep_mode(const SweepOptions &options);
std::string sweep_command(const SweepOptions &options);

struct SweepPoint {
    std::string cut;    // as --cut takes it; "" for the device before and after the uncut run
    bool torn = false;  // inside the step (not before it, not at its end)
    std::string step;   // the step the power failed before or in, numbered
    BootJudgement boot;
    std::vector<std::string> lost;  // what was only in RAM
};

struct SweepWindow {
    std::string outcome;
    size_t first = 0, last = 0;  // point indexes
};

std::vector<SweepWindow> sweep_windows(const std::vector<SweepPoint> &points);

// The cuts a sweep makes of a step of bytes bytes: before it, at tears
// places inside it (each a distinct byte count from 1 to bytes - 1) and
// after its last byte.
std::vector<PowerCut> step_cuts(int step, uint64_t bytes, int tears);

// The cuts of the sweep, in order, from the uncut run's steps.
std::vector<PowerCut> sweep_cuts(const SweepOptions &options, const std::vector<StorageStep> &steps);

// Runs the sweep and prints it; 0 when every point was judged (and none
// has an outcome of fail_on), 1 when the uncut run was refused or failed,
// a run could not be made or a point has an outcome of fail_on, 2 for a
// device or package that cannot be used.
int run_sweep(const SweepOptions &options);

}  // namespace fwsim
