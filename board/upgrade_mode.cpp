// SPDX-License-Identifier: MIT
// The boot block's upgrade mode as the module last read it, under a name
// of the module's own (user_upgrade is the device's interface).
#include "fwupgrade.h"
#include "os/c_edge.h"

extern "C" FW_API int fw_user_upgrade(void) {
    return fw::c_edge("fw_user_upgrade", 0, [] { return user_upgrade; });
}
