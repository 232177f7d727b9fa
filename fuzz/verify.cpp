// SPDX-License-Identifier: MIT
// Package verification over arbitrary package bytes, in both modes, with
// and without a project, on the card and by path; progress mode starts the
// progress thread.
#include <sys/stat.h>

#include "fuzz/harness.h"
#include "fwupgrade.h"

namespace fwfuzz {

std::string verify(const std::string &root, const uint8_t *data, size_t size) {
    ::mkdir((root + "/mnt/mmc").c_str(), 0755);
    const std::string file = root + "/mnt/mmc/pkg.bin";
    if (!put_file(file, data, size)) return "cannot write " + file;

    // One progress thread per input is enough: a thread costs more than the
    // rest of the input, and the project is judged before any CRC.
    const struct {
        int mode;
        const char *project;
    } runs[] = {{0, nullptr}, {0, "ABC"}, {1, "ABC"}};
    for (const auto &run : runs) {
        // A bare name is the card's file.
        const int r = fw_verify_file(run.project ? "pkg.bin" : file.c_str(), run.project, run.mode);
        const bool sound = package_is_sound(data, size, run.project, run.mode == 1);
        const std::string what =
            std::string(run.mode ? "progress mode" : "marker mode") + (run.project ? " with project ABC" : "");
        if (r != 0 && r != -1) return what + ": result " + std::to_string(r);
        if (r == 0 && !sound) return what + ": passed a package that is not sound";
        if (r != 0 && sound) return what + ": refused a sound package";
        if (fp != nullptr) return what + ": the package stream is left open";
        if (run.mode == 1 && r == 0 && progress != 100) return what + ": progress ended at " + std::to_string(progress);
    }
    return "";
}

}  // namespace fwfuzz
