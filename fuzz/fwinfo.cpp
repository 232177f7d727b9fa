// SPDX-License-Identifier: MIT
// fwinfo's report over arbitrary package bytes, with each option set the
// tool offers.
#include <cstdio>

#include "fuzz/harness.h"
#include "os/unique_fd.h"
#include "tools/fwinfo_report.h"

namespace fwfuzz {

std::string fwinfo(const std::string &root, const uint8_t *data, size_t size) {
    const std::string file = root + "/pkg.bin";
    if (!put_file(file, data, size)) return "cannot write " + file;

    struct Options {
        bool crc, progress;
        const char *project;
    };
    // The default (progress mode), markers only, and CRCs without progress
    // mode; one progress thread per input.
    for (const Options &o :
         {Options{false, true, "ABC"}, Options{false, false, nullptr}, Options{true, false, "ABC"}}) {
        fw::tools::FwinfoOptions options;
        options.package = file;
        options.check_crc = o.crc;
        options.progress_mode = o.progress;
        options.have_project = o.project != nullptr;
        options.project = o.project ? o.project : "";
        fw::UniqueFile out(std::fopen((root + "/fwinfo.txt").c_str(), "w"));
        if (!out) return "cannot write the report";
        const int status = fw::tools::fwinfo_report(options, out.get());
        // Only a run that checked the CRCs may call a package sound; without
        // them no fault is a finding of markers and layout alone.
        // The recovery flashes only a kernel the boot loader starts: a
        // package with another entry 0 is not sound either (its layout is
        // checked with the rest).
        const bool sound = package_is_sound(data, size, o.project, o.crc || o.progress) && kernel_boots(data, size);
        if (status != 0 && status != 1) return "exit status " + std::to_string(status);
        if (status == 0 && !sound) return "no fault found in a package that is not sound";
        if (status != 0 && sound) return "a sound package was called not sound";
    }
    return "";
}

}  // namespace fwfuzz
