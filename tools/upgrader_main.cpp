// SPDX-License-Identifier: MIT
#include "tools/upgrader_main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tools/options.h"
#include "tools/upgrade_printer.h"
#include "upgrade/upgrade_sequence.h"

namespace {

// The text ends with a blank line because the help printer follows it directly with the upgrade's
// order text, which then stands as its own paragraph.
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

// Both modes share the parsing and the package checks, and part only at the end: a real run
// returns what run_upgrade returns, while --check calls the upgrade module directly with its own
// printer.
int upgrader_main(int argc, char **argv) {
    const char program_name[] = "fw_upgrader";
    std::string project_text;
    bool have_project = false, check = false;
    const std::vector<Option> table = {
        with_value("--project",
                   [&](const std::string &v) {
                       project_text = v;
                       // Kept apart from the text so that an empty name still counts as given:
                       // --project "" passes an empty string on, whereas leaving the option out
                       // passes null.
                       have_project = true;
                       return std::string();
                   })
            .once(),
        flag("--check", check).once(),
    };
    const Program program{program_name, [] {
                              std::fputs(kUsage, stdout);
                              std::fputs(fw::upgrade::order_text().c_str(), stdout);
                          }};
    std::vector<std::string> packages;
    // A value here is a finished exit status, so the program stops before it looks at packages;
    // without one, packages holds the operands.
    if (const auto end = parse_options(program, table, arguments(argc, argv), packages)) return *end;
    if (packages.empty()) return usage_error(program_name, "no package given");
    if (packages.size() > 1) return usage_error(program_name, "only one PACKAGE can be given");
    // The package's name goes into the upgrade's commands as one word; one
    // that starts with '-' (after "--") would read as an option there.
    const std::string &package = packages[0];
    if (package.empty() || package[0] == '-')
        return usage_error(program_name, "PACKAGE cannot be empty or begin with '-'");
    // The pointer borrows project_text's buffer, so that string must stay unchanged until the
    // upgrade or check returns.
    const char *project = have_project ? project_text.c_str() : nullptr;
    if (!check) return run_upgrade(package.c_str(), stdout, stderr, project);
    UpgradePrinter printer(stdout, stderr, true);
    fw::upgrade::Options options;
    options.project = project;
    // Every result other than FW_UPGRADE_OK becomes exit status 1; the distinct codes are not
    // passed on to the shell.
    if (fw::upgrade::check(package.c_str(), printer, options) == FW_UPGRADE_OK) return 0;
    std::printf("fw_upgrader: check failed: the upgrade would not go ahead (nothing written)\n");
    return 1;
}

}  // namespace fwtool
