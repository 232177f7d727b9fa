// SPDX-License-Identifier: MIT
// The device's dd: the real dd does the reading, blocking and counting;
// this tool stands between it and a partition file, so the partition
// behaves as a block device: it keeps its fixed size (a dd onto a regular
// file would cut it after the last block written), bytes past what was
// written stay as they were, and a write past its end fails with "No space
// left on device". For any other output it is the real dd unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwsim {

// dd's number syntax: digits, an optional unit (c w b K kB KiB M MB MiB G
// ...), and "xN" products. False when the text is not such a number.
bool parse_dd_number(const std::string &text, uint64_t &out);

// The workstation's own tool: the first of that name on PATH outside the
// simulator's tool directory; empty when there is none.
std::string find_real_tool(const std::string &name, const std::string &tool_dir);

// Runs "dd ARGS" on the device under root; returns the exit status.
int dd_tool(const std::string &root, const std::vector<std::string> &args);

}  // namespace fwsim
