// What every program of the project says the same way on its command line:
// the --version line ("fwpack (fwupgrade) 0.1.0") and a usage error (one
// line, then the pointer to --help).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "fwupgrade.h"

namespace fwtool {

inline void print_version(const char *program, FILE *out = stdout) {
    std::fprintf(out, "%s (fwupgrade) %s\n", program, FWUPGRADE_VERSION_STRING);
}

// True when arg asks for the version.
inline bool is_version_option(const char *arg) { return arg != nullptr && std::strcmp(arg, "--version") == 0; }

// Exit status of a usage error.
inline constexpr int kUsageError = 2;

// "PROGRAM: WHAT" and "Try 'PROGRAM --help'." on stderr; returns kUsageError.
inline int usage_error(const char *program, const std::string &what) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, what.c_str(), program);
    return kUsageError;
}

}  // namespace fwtool
