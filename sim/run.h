// One simulated recovery run: the device is laid out, the package put on
// the card, the program's entry run in a child process on the simulated
// device, and the report printed.
#pragma once

#include <string>

#include "sim/device.h"
#include "sim/faults.h"

namespace fwsim {

// Exit statuses of fwsim.
inline constexpr int kRecovered = 0;
inline constexpr int kNotRecovered = 1;
inline constexpr int kUsage = 2;

struct RunOptions {
    Layout layout = Layout::emmc;
    std::string root;          // "" for a fresh temporary root, removed afterwards
    Faults faults;
    std::string package;       // the package file to put on the card
    bool has_argument = false; // pass argument instead of the package's bare name
    std::string argument;
    std::string picture_png;   // save the picture memory here, or ""
    std::string tool;          // command that runs the simulator's tools ("'<fwsim>' tool")
};

// Runs the recovery and prints the program's output and the report on
// stdout and stderr. Returns the exit status for fwsim.
int run_recovery(const RunOptions &options);

}  // namespace fwsim
