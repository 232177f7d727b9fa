// SPDX-License-Identifier: MIT
// The faults a simulated run can be asked to show.
#pragma once

#include <string>
#include <vector>

namespace fwsim {

struct LayoutRow;

struct Faults {
    bool no_card = false;                  // the card's node never appears
    int card_late = 1;                     // the node appears at this "mdev -s" call
    bool card_unmountable = false;         // the exFAT mount fails (EINVAL)
    bool pin_stuck = false;                // the wait pin keeps reading set
    std::vector<std::string> device;       // faults of a device's own (LayoutRow::own_faults), as given
    long long short_package = -1;          // bytes of the package kept on the card; -1: all
    bool no_imagetab = false;              // no "/etc/imagetab" on the device
    std::vector<std::string> unmountable;  // partitions (ext4, ubifs) whose filesystem refuses to mount
    std::vector<std::string> fail;         // commands containing one of these exit 1
    std::string swap_package;              // the card answers with this file's bytes once the checks are done
    unsigned time_limit = 120;             // virtual seconds before the run is stopped
    std::vector<std::string> given;        // each fault as it was given, in order

    // True when a command line is to fail.
    bool fails(const std::string &command) const;
    // True when the device's own fault key was given.
    bool has_device_fault(const char *key) const;
    // The values given with the device's own fault key, in order.
    std::vector<std::string> device_fault_values(const char *key) const;
};

// Adds one fault given as on the command line ("card-late=3", "fail=pv",
// ...). False, with the reason in error, for an unknown or malformed one.
bool add_fault(Faults &faults, const std::string &text, std::string &error);

// The first fault given that would have no effect on the command
// ("recovery" or "upgrade") on the layout's device, with the reason
// ("fault 'no-card' does not apply to fwsim upgrade: ..."); "" when every
// one applies. A fault bound to a kind of device applies where the
// layout's row lists it.
std::string inapplicable_fault(const Faults &faults, const std::string &command, const LayoutRow &layout);

// The list of faults for --help, each device's own among them.
std::string fault_help();

}  // namespace fwsim
