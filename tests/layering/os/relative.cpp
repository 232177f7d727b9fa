// SPDX-License-Identifier: MIT
// Offends: climbs out of its folder to reach the tools.
#include "../tools/command_line.h"
