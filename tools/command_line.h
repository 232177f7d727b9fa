// SPDX-License-Identifier: MIT
// What every program of the project says the same way on its command line:
// the --version line ("fwpack (fwupgrade) 0.1.0") and a usage error (one
// line, then the pointer to --help).
#pragma once

#include <cstdio>
#include <string>

#include "version/version_line.h"

namespace fwtool {

// The version line is the module's, shared with the recovery.
using fw::is_version_option;
using fw::print_version;

// Exit status of a usage error.
inline constexpr int kUsageError = 2;

// "PROGRAM: WHAT" and "Try 'PROGRAM --help'." on stderr; returns kUsageError.
inline int usage_error(const char *program, const std::string &what) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, what.c_str(), program);
    return kUsageError;
}

}  // namespace fwtool
