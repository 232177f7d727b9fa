// SPDX-License-Identifier: MIT
// Fine: platform/ is below recovery/.
#include "platform/platform_rows.h"
// Offends: a procedure set's own header; the recovery asks the set's row.
#include "platform/nor/nor_table.h"
