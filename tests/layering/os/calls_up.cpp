// SPDX-License-Identifier: MIT
// Offends: calls an export of partition/ through the public header alone.
#include "fwupgrade.h"

// Named in a comment, fw_planted_op() is no call.
int planted_call() {
    const char *text = "fw_planted_op() in a string is no call either";
    return text[0] == 'f' ? fw_planted_op() : 0;
}
