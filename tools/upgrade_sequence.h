// A whole firmware upgrade through the module's public interface, as the
// device's normal upgrader runs it: verification, registration, the flash
// pre-procedure, each partition the package carries, the kernel, and the
// boot tables. fw_upgrader runs it on a device; the simulator on its own.
#pragma once

#include <cstdio>

namespace fwtool {

// Why the steps come in this order; fw_upgrader --help prints it.
extern const char kUpgradeOrder[];

// Runs the upgrade from package (a path as the module takes it: a bare
// name is a file on the SD card). Each step is printed on out as it
// starts; the first failure is printed on err naming the step and the
// partition. 0 when the whole upgrade was done, 1 otherwise.
int run_upgrade(const char *package, FILE *out, FILE *err);

}  // namespace fwtool
