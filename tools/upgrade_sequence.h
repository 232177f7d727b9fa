// A whole firmware upgrade through the module's public interface, as the
// device's normal upgrader runs it: verification, registration, the flash
// pre-procedure, each partition the package carries, the kernel, and the
// boot tables. fw_upgrader runs it on a device; the simulator on its own.
#pragma once

#include <cstdio>

#include "tools/upgrade_observer.h"

namespace fwtool {

// Why the steps come in this order; fw_upgrader --help prints it.
extern const char kUpgradeOrder[];

// Runs the upgrade from package (a path as the module takes it: a bare
// name is a file on the SD card), reporting each step, each partition's
// fate and the first failure to observer as they happen. 0 when the
// whole upgrade was done, 1 otherwise.
int run_upgrade(const char *package, UpgradeObserver &observer, const char *project = nullptr);

// The same, printed as fw_upgrader prints it: each step on out as it
// starts, the first failure on err naming the step and the partition.
// project, when given, is the device's project: a package of another is
// refused by the verification.
int run_upgrade(const char *package, FILE *out, FILE *err, const char *project = nullptr);

}  // namespace fwtool
