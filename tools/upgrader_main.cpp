// SPDX-License-Identifier: MIT
#include "tools/upgrader_main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/command_line.h"
#include "tools/upgrade_printer.h"
#include "upgrade/upgrade_sequence.h"

namespace {

const char kUsage[] =
    "usage: fw_upgrader [--project NAME] [--check] PACKAGE\n"
    "       fw_upgrader --help | --version\n"
    "Upgrades this device from PACKAGE through the firmware-upgrade module: every\n"
    "partition whose image the package carries, the kernel and the boot tables.\n"
    "A PACKAGE without '/' is a file on the SD card (/mnt/mmc). It writes the\n"
    "device's flash: run it on the device, or on a simulated one (fwsim upgrade).\n"
    "  --project NAME  this device's project: a package made for another is refused\n"
    "  --check         a dry run: verifies PACKAGE, prints the plan (each image, its\n"
    "                  partition, writer, bytes and place in the order) and the\n"
    "                  preflight's verdict; writes nothing\n"
    "Exit status: 0 upgraded (--check: it would go ahead), 1 a step failed or the\n"
    "package is refused (named on stderr), 2 usage error.\n\n";

}  // namespace

namespace fwtool {

int upgrader_main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(fw::upgrade::order_text().c_str(), stdout);
        return 0;
    }
    if (argc == 2 && is_version_option(argv[1])) {
        print_version("fw_upgrader");
        return 0;
    }
    const char *project = nullptr;
    bool check = false;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--project") == 0 && project == nullptr && first + 1 < argc) {
            project = argv[++first];
        } else if (std::strcmp(argv[first], "--check") == 0 && !check) {
            check = true;
        } else {
            break;
        }
    }
    if (argc != first + 1 || argv[first][0] == '\0' || argv[first][0] == '-') {
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    if (!check) return run_upgrade(argv[first], stdout, stderr, project);
    UpgradePrinter printer(stdout, stderr, true);
    fw::upgrade::Options options;
    options.project = project;
    if (fw::upgrade::check(argv[first], printer, options) == FW_UPGRADE_OK) return 0;
    std::printf("fw_upgrader: check failed: the upgrade would not go ahead (nothing written)\n");
    return 1;
}

}  // namespace fwtool
