// SPDX-License-Identifier: MIT
// Offends: the module never includes test code.
#include <tests/support/device_root.h>
