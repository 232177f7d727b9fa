// SPDX-License-Identifier: MIT
// Offends: config/ is on the level of log/.
#include "config/fields.h"
// Fine: the same folder, a lower level, a bare name, a system header.
#include "fwupgrade.h"
#include "log/other.h"
#include "os/os.h"
#include <sys/stat.h>
