// SPDX-License-Identifier: MIT
// The "[function():LINE] " prefix in front of the messages that the
// device's own programs print with their function name and source line.
#pragma once

#include <cstdarg>

#include "fwupgrade.h"

namespace fw {

// "[FUNCTION():LINE] " (LINE in five digits) and the formatted message on
// stderr, as one write when the whole fits 4 KiB.
void print_prefixed(const char *function, int line, const char *fmt, ...) FW_PRINTF(3, 4);
void vprint_prefixed(const char *function, int line, const char *fmt, va_list ap);

}  // namespace fw
