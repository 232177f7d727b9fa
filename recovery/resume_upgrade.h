// SPDX-License-Identifier: MIT
// The recovery's other road: a whole upgrade of the same package that a
// power cut interrupted, finished from the card through the module.
#pragma once

#include <string>

namespace fw {

// Returned when the recovery flashes the kernel as always: no mark names
// the package, or the recovery's environment lacks a program the upgrade
// needs.
inline constexpr int kNotResumed = 1;

// When a whole mark beside file (the package's path on the card) names
// this package, runs the whole upgrade (verification, signature, content
// preflight, every step) and returns 0 once it completed, or the
// recovery's result for the failure (kPackageRefused, kFlashFailed).
// kNotResumed otherwise, also when the upgrade cannot run here (a program
// or a table it needs is missing) and wrote nothing; without any mark
// nothing is printed or read.
int resume_interrupted_upgrade(const std::string &file);

}  // namespace fw
