// SPDX-License-Identifier: MIT
// The library's version, fixed when it is built.
#include "fwupgrade.h"
#include "os/c_edge.h"

extern "C" FW_API const char *fw_version(void) {
    return fw::c_edge("fw_version", FWUPGRADE_VERSION_STRING, [] { return FWUPGRADE_VERSION_STRING; });
}
