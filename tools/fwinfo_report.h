// The report of fwinfo: a package's header and image directory with a
// verdict on each field, and the module's own verification. The tool's
// main and the fuzz target share it.
#pragma once

#include <cstdio>
#include <string>

namespace fw::tools {

struct FwinfoOptions {
    // As given on the command line; a bare name is a file in the current
    // directory.
    std::string package;
    bool have_project = false;
    std::string project;
    // Compute each image's CRC at its offset (progress mode does as well).
    bool check_crc = false;
    bool progress_mode = true;
};

// Prints the report on out (the verification's own messages go to stderr)
// and returns fwinfo's exit status: 0 when no fault was found, 1 for a
// package that is not sound or cannot be read.
int fwinfo_report(const FwinfoOptions &options, FILE *out);

}  // namespace fw::tools
