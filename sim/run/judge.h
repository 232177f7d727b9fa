// SPDX-License-Identifier: MIT
// The boot model (sim/run/boot_model.h) applied to a device tree that no
// run of this process made: a kept --root of an earlier run, or the
// partition images dumped from a device or a VM.
//
// A tree is either
//   - a kept root: it has <TREE>/sim/device; the run saved what the device
//     held before it and which package it took under <TREE>/sim/before/;
//   - a directory of images: <TREE>/NAME for every partition of the
//     layout, named as its /etc/parttab names them, and <TREE>/NODE for a
//     boot area by its node's name (mmcblk0boot0); <TREE>/etc/parttab and
//     <TREE>/etc/imagetab, when there, replace the layout's tables.
// What the device held before comes from --before (a tree of either
// form) or from the kept root; the package from --package or the kept
// root's card.
#pragma once

#include <string>

#include "sim/devices/layout.h"
#include "sim/run/boot_model.h"

namespace fwsim {

struct Device;

struct JudgeOptions {
    const LayoutRow *layout = &default_layout();
    std::string tree;
    std::string before;   // "": the kept root's own record
    std::string package;  // "": the one the kept root's run took
    bool recovery = false;
    bool recovery_given = false;
    std::string json;
    std::string tool;  // "<fwsim> tool", for the scratch devices' scripts
};

// Prints the judgement (and writes its JSON); 0 when judged, 1 when the
// tree could not be read or the JSON not written, 2 for a usage error.
int run_judge(const JudgeOptions &o);

// Saves under the kept root what judge needs of a run about to start:
// the reference's boot tables and old bytes, the package on the card and
// whether it is a recovery. False (message printed) when it cannot.
bool save_reference(const Device &dev, const BootReference &ref, const std::string &card_copy, bool recovery);

}  // namespace fwsim
