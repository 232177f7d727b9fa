// SPDX-License-Identifier: MIT
// After a power cut, the recovery from the card: the device powered on
// again (its RAM filesystem empty, nothing mounted), the recovery program
// run with the package on the card, and the device judged once more. The
// sweep's model of "recoverable" (a point whose recovery from the card
// ends in a device that boots) and `fwsim recovery --on TREE` both use it.
#pragma once

#include <string>

#include "sim/devices/device.h"
#include "sim/run/boot_model.h"

namespace fwsim {

// The power comes back: what lived in the RAM filesystem is gone (the
// upgrade log, /tmp, the files saved into RAM), every mount is undone and
// the simulator's record of the earlier run is emptied.
void power_on_again(const Device &dev);

// A kept tree (--root) remembers what its parts held before the run
// (save_reference, sim/run/judge.h), so a later run on it is judged
// against the device as it was then.
// The reference for a run on a kept tree: the package's images, and the
// parts' bytes before the first run as save_reference kept them (the
// tree's bytes now, where it kept none).
BootReference tree_reference(const Device &dev, const std::string &package);

// The package on the card that a run on a kept tree takes: the one the
// card's upgrade mark names, else the card's only package file; "" when
// neither says.
std::string card_package(const Device &dev);

// A cut point as the sweep judges it: where the cut leaves a device whose
// boot loader runs but which does not boot (recoverable, unrecoverable),
// one recovery from the card (package: its bare name) is run on it; the
// point is recoverable when the device then boots, unrecoverable
// otherwise, with what the recovery left in why. Every other judgement is
// returned as it is. Changes the device; runs the recovery silenced.
BootJudgement judge_with_recovery(const Device &dev, const BootReference &ref, const std::string &package,
                                  const BootJudgement &cut);

}  // namespace fwsim
