// Package verification over arbitrary package bytes, in both modes, with
// and without a project; progress mode starts the progress thread.
#include <sys/stat.h>

#include "fuzz/harness.h"
#include "fwupgrade.h"

namespace fwfuzz {

std::string verify(const std::string &root, const uint8_t *data, size_t size) {
    ::mkdir((root + "/mnt/mmc").c_str(), 0755);
    const std::string file = root + "/mnt/mmc/pkg.bin";
    if (!put_file(file, data, size)) return "cannot write " + file;

    for (int mode : {0, 1}) {
        for (const char *project : {static_cast<const char *>(nullptr), "ABC"}) {
            // A bare name is the card's file.
            const int r = fw_verify_file(project ? "pkg.bin" : file.c_str(), project, mode);
            const bool sound = package_is_sound(data, size, project, mode == 1);
            const std::string what = std::string(mode ? "progress mode" : "marker mode") +
                                     (project ? " with project ABC" : "");
            if (r != 0 && r != -1) return what + ": result " + std::to_string(r);
            if (r == 0 && !sound) return what + ": passed a package that is not sound";
            if (r != 0 && sound) return what + ": refused a sound package";
            if (fp != nullptr) return what + ": the package stream is left open";
            if (mode == 1 && r == 0 && progress != 100) return what + ": progress ended at " + std::to_string(progress);
        }
    }
    return "";
}

}  // namespace fwfuzz
