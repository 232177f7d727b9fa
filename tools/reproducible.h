// SPDX-License-Identifier: MIT
// What keeps a package's compressed images the same bytes on every run:
// gzip and lzop are run with -n on the image as their standard input, so
// neither stores a file name, and gzip stores no time. lzop stores the
// input's modification time whatever it is told; that field is set to the
// time the build asks for instead.
#pragma once

#include <cstdint>
#include <string>

namespace fwtool {

// The time to store: SOURCE_DATE_EPOCH when it is set (seconds since the
// epoch), else 0. False, with why in error, for a value that is not a
// number of seconds that fits the field.
bool stored_time(uint32_t &time, std::string &error);

// Sets the modification time in the header of the lzop file at path and
// brings the header's checksum along. False with error for a file that
// holds no lzop header.
bool set_lzop_time(const std::string &path, uint32_t time, std::string &error);

}  // namespace fwtool
