// SPDX-License-Identifier: MIT
// Reading a small file whole (a key, a signature): only a regular file, and
// only up to a bound, so a device node, a FIFO or a folder given for a key
// is refused in words instead of read without end or misread.
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// A minisign key file is two short lines: anything longer is not one.
inline constexpr size_t kKeyFileMax = 4096;

// The whole file at path into out, when it is a regular file (a link to
// one will do) of at most max bytes. False with cause ("PATH: not a
// regular file (a directory)", "PATH: N bytes, longer than such a file can
// be (at most MAX)", "PATH: <errno text>"); the open never blocks.
bool read_regular_file(const std::string &path, size_t max, std::string &out, std::string &cause);

}  // namespace fw
