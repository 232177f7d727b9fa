// SPDX-License-Identifier: MIT
#include "os/root.h"
// Offends: recovery/ is above board/.
#include "recovery/recovery.h"
