// SPDX-License-Identifier: MIT
// Fine: exported functions that lower folders of this tree call.
#include "fwupgrade.h"

extern "C" FW_API int fw_planted_op(void) { return 0; }

extern "C" FW_API int fw_mount_by_path(const char *path, unsigned long flags) {
    return path != nullptr && flags == 0 ? 0 : -1;
}
