// SPDX-License-Identifier: MIT
// One simulated recovery run: the device is laid out, the package put on
// the card, the program's entry run in a child process on the simulated
// device, and the report printed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/unique_fd.h"
#include "sim/devices/device.h"
#include "sim/devices/pictures.h"
#include "sim/run/boot_model.h"
#include "sim/run/faults.h"
#include "sim/run/power_cut.h"

namespace fwsim {

// Exit statuses of fwsim.
inline constexpr int kRecovered = 0;
inline constexpr int kNotRecovered = 1;
inline constexpr int kUsage = 2;
// A report (--json) or the picture (--picture-png) that could not be written.
inline constexpr int kNotWritten = 1;

struct RunOptions {
    const LayoutRow *layout = &default_layout();
    std::string root;  // "" for a fresh temporary root, removed afterwards
    Faults faults;
    std::string package;        // the package file to put on the card
    bool has_argument = false;  // pass argument instead of the package's bare name
    std::string argument;
    std::string picture_png;            // save the picture memory here, or ""
    std::vector<UserPicture> pictures;  // the user's pictures, in place of the stand-ins
    std::string tool;                   // command that runs the simulator's tools ("'<fwsim>' tool")
    std::string json;                   // write the report as JSON here, or ""
    std::string misorder;               // upgrade only: a step order to break on purpose (tests), or ""
    // upgrade only: the project the verification compares, when given
    // (--project; "" compares none); else the layout's row says it.
    bool project_given = false;
    std::string project;
    std::vector<Compression> compress;      // upgrade only: partitions marked compressed (--compress)
    std::vector<std::string> trusted_keys;  // public key files the device trusts (--trust)
    // The device's stored minimum security version (--min-version), or none.
    bool min_version_given = false;
    uint64_t min_version = 0;
    // recovery only: the kept tree of an earlier run (--on) to run on, as
    // its power cut left it and with its card, instead of a new device.
    std::string on;
    PowerCut cut;  // where the power fails (--cut), or none, with the tear models
    // Where the boot model takes the recovery's own kernel to live.
    RecoveryKernel recovery_kernel = RecoveryKernel::separate;
    // The package goes onto the card as a hard link where it can (a sweep:
    // its runs only read it), not as a copy.
    bool link_package = false;
};

// Runs the recovery and prints the program's output and the report on
// stdout and stderr. Returns the exit status for fwsim.
int run_recovery(const RunOptions &options);

// Runs a whole upgrade (the upgrade sequence of fw_upgrader) on the
// simulated device, with the card mounted, and prints the report. 0 when
// the upgrade completed, 1 otherwise, 2 for a device that cannot be laid out.
int run_upgrade(const RunOptions &options);

// The steps of a run that recovery and upgrade share.
struct Prepared {
    std::string root;
    bool temporary = false;  // a root of our own, removed afterwards
    Device dev;
    std::string name;       // the package's bare file name
    std::string card_copy;  // the package on the card
    void cleanup() const;
};
// Lays the device out and puts the package on its card; false (with the
// message printed) when that cannot be done.
bool prepare_run(const RunOptions &options, Prepared &prepared);

struct ChildRun {
    std::string out, err;   // the program's standard output and error
    bool exited = false;    // it exited (not killed, not out of time)
    int status = -1;        // its exit status
    std::string exit_note;  // how it ended, in words
};
// Runs body in a child process on the simulated device (its Os installed,
// the device root set, the simulator's tools first on PATH), passing the
// output on as it comes. False (message printed) when no child could be run.
bool run_on_device(const Device &dev, const Faults &faults, const std::function<void()> &body, ChildRun &run);

// Standard output and error point at /dev/null while it lives: a run whose
// output and reports are not the caller's (a sweep's points, the count of
// a run's steps).
class Silenced {
public:
    Silenced();
    ~Silenced();
    Silenced(const Silenced &) = delete;
    Silenced &operator=(const Silenced &) = delete;

private:
    fw::UniqueFd out_, err_;
};

// Writes text to path; false with a message (and output_failed set).
bool write_text_file(const std::string &path, const std::string &text);
// Set when a run's report (--json) or picture (--picture-png) could not be
// written: fwsim then exits kNotWritten whatever the run's verdict.
extern bool output_failed;

}  // namespace fwsim
