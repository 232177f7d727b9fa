// fwinfo: prints a firmware package's header and image directory and
// checks it with the module's own verification.
//
//   fwinfo [--project P] [--crc] [--no-progress] PACKAGE
//
// Exit status 0 when no fault was found (magic, image count, offsets,
// markers, the module's verification and, unless --no-progress is given
// without --crc, the CRCs), 1 for a package that is not sound, 2 for a
// usage error. Only a run that checked the CRCs calls a package sound.
#include <cstdio>
#include <string>

#include "tools/fwinfo_report.h"

namespace {

const char kUsage[] =
    "usage: fwinfo [--project P] [--crc] [--no-progress] PACKAGE\n"
    "Prints the package's header and image directory (sizes, offsets and\n"
    "markers with ok/wrong) and runs the module's verification.\n"
    "  --project P    also require the package's project to be P\n"
    "  --crc          compute each image's CRC at its offset and show ok/wrong (also the\n"
    "                 default, since progress mode verifies the CRCs)\n"
    "  --no-progress  verify without progress mode: markers only, no display; the CRCs\n"
    "                 are then not checked unless --crc is given\n"
    "  -h, --help     this text\n"
    "Exit status: 0 no fault found (a sound package when the CRCs were checked),\n"
    "1 not sound, 2 usage error.\n";

}  // namespace

int main(int argc, char **argv) {
    std::string project, package;
    bool have_project = false, check_crc = false, progress_mode = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--project" && i + 1 < argc) {
            project = argv[++i];
            have_project = true;
        } else if (a == "--crc") {
            check_crc = true;
        } else if (a == "--no-progress") {
            progress_mode = false;
        } else if ((a.size() > 1 && a[0] == '-') || !package.empty()) {
            std::fprintf(stderr, "fwinfo: unexpected argument %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            package = a;
        }
    }
    if (package.empty()) {
        std::fprintf(stderr, "fwinfo: no package given\n%s", kUsage);
        return 2;
    }
    fw::tools::FwinfoOptions options;
    options.package = package;
    options.have_project = have_project;
    options.project = project;
    options.check_crc = check_crc;
    options.progress_mode = progress_mode;
    return fw::tools::fwinfo_report(options, stdout);
}
