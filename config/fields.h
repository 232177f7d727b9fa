// SPDX-License-Identifier: MIT
// What the table readers share beyond the public tokenizer: a line read
// that tells whether it fitted its buffer, and the device's way of reading
// a number.
#pragma once

#include <cstdint>
#include <cstdio>

namespace fw {

// split_fields, and whether the line was cut: true when the line (with its
// newline) did not fit the buffer, so the rest of it would come back as a
// line of its own.
int read_fields(FILE *stream, char *buffer, int size, char **fields, int max, bool *cut);

// A table number as the device reads it: strtol in base 10 into its 32-bit
// long, so values beyond the 32-bit range stop at its ends whatever the
// width of this build's long.
int32_t table_number(const char *text);

}  // namespace fw
