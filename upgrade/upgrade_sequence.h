// SPDX-License-Identifier: MIT
// A whole firmware upgrade in the module, as the device's normal upgrader
// runs it: verification, registration, the plan and its preflight, the
// flash pre-procedure, each partition the package carries, the kernel, and
// the boot tables. fw_upgrade_run and fw_upgrade_check (fwupgrade.h) are
// its C edge; fw_upgrader and the simulator call it directly.
#pragma once

#include <string>
#include <vector>

#include "upgrade/upgrade_observer.h"

namespace fw::upgrade {

struct Options {
    // The device's project: a package of another is refused by the
    // verification. nullptr compares none.
    const char *project = nullptr;
    // The verification's progress display on stderr (fw_verify_file's
    // progress mode).
    bool progress_display = true;
    // When given, the preflight also looks on the PATH for every program
    // the plan's command lines start, and refuses the upgrade (nothing
    // written) naming here those it lacks: the recovery's environment is
    // smaller than the system's.
    std::vector<std::string> *missing_tools = nullptr;
};

// Why the steps come in this order, told from the procedure sets' rows;
// fw_upgrader --help prints it.
std::string order_text();

// Runs the upgrade from package (a path as the module takes it: a bare
// name is a file on the SD card), reporting each step, each partition's
// fate and the first failure to observer as they happen. FW_UPGRADE_OK or
// one of the negative FW_UPGRADE_E_* values of fwupgrade.h.
int run(const char *package, UpgradeObserver &observer, const Options &options);

// The same up to the preflight's verdict, writing nothing: the
// verification, the procedure set, the plan (each image reported through
// planned) and the preflight. FW_UPGRADE_OK when the upgrade would go ahead.
int check(const char *package, UpgradeObserver &observer, const Options &options);

// run() as the simulator and the tests have called it: 0 when the whole
// upgrade was done, 1 otherwise.
int run_upgrade(const char *package, UpgradeObserver &observer, const char *project = nullptr);

}  // namespace fw::upgrade
