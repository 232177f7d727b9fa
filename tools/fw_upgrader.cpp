// fw_upgrader: a full firmware upgrade of the device through the module's
// public interface, as the device's normal upgrader runs it.
//
//   fw_upgrader [--project NAME] PACKAGE
//   fw_upgrader --help | --version
//
// Exit status 0 when the whole upgrade was done, 1 at the first failing
// step (named on stderr), 2 for a usage error. It works on the device it
// runs on: start it only on the device or inside the simulator.
#include <cstdio>
#include <cstring>

#include "tools/command_line.h"
#include "tools/upgrade_sequence.h"

namespace {

const char kUsage[] =
    "usage: fw_upgrader [--project NAME] PACKAGE\n"
    "       fw_upgrader --help | --version\n"
    "Upgrades this device from PACKAGE through the firmware-upgrade module: every\n"
    "partition whose image the package carries, the kernel and the boot tables.\n"
    "A PACKAGE without '/' is a file on the SD card (/mnt/mmc). It writes the\n"
    "device's flash: run it on the device, or on a simulated one (fwsim upgrade).\n"
    "  --project NAME  this device's project: a package made for another is refused\n"
    "Exit status: 0 upgraded, 1 a step failed (named on stderr), 2 usage error.\n\n";

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(fwtool::kUpgradeOrder, stdout);
        return 0;
    }
    if (argc == 2 && fwtool::is_version_option(argv[1])) {
        fwtool::print_version("fw_upgrader");
        return 0;
    }
    const char *project = nullptr;
    int first = 1;
    if (argc == 4 && std::strcmp(argv[1], "--project") == 0) {
        project = argv[2];
        first = 3;
    }
    if (argc != first + 1 || argv[first][0] == '\0' || argv[first][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return fwtool::run_upgrade(argv[first], stdout, stderr, project);
}
