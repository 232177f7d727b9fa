// SPDX-License-Identifier: MIT
// fw_upgrader: a full firmware upgrade of the device through the module's
// whole upgrade (upgrade/), as the device's normal upgrader runs it.
//
//   fw_upgrader [--project NAME] [--check] PACKAGE
//   fw_upgrader --help | --version
//
// Exit status 0 when the whole upgrade was done (with --check: when it
// would go ahead), 1 at the first failing step or refusal (named on
// stderr), 2 for a usage error. It works on the device it runs on: start
// it only on the device or inside the simulator.
#include "tools/upgrader_main.h"

int main(int argc, char **argv) { return fwtool::upgrader_main(argc, argv); }
