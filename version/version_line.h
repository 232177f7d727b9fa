// SPDX-License-Identifier: MIT
// The --version line every program of the project prints the same way
// ("fwpack (fwupgrade) 0.1.0"): the recovery and the tools alike.
#pragma once

#include <cstdio>
#include <cstring>

#include "fwupgrade.h"

namespace fw {

inline void print_version(const char *program, FILE *out = stdout) {
    std::fprintf(out, "%s (fwupgrade) %s\n", program, FWUPGRADE_VERSION_STRING);
}

// True when arg asks for the version.
inline bool is_version_option(const char *arg) { return arg != nullptr && std::strcmp(arg, "--version") == 0; }

}  // namespace fw
