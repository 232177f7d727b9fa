// SPDX-License-Identifier: MIT
// A subfolder is on its folder's level. Fine: its own folder and a lower one.
#include "board/other.h"
#include "os/os.h"
// Offends: recovery/ is above board/, from board/one_set/ as from board/.
#include "recovery/recovery.h"
