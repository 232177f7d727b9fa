// SPDX-License-Identifier: MIT
// What stands at the trusted-key path ("/etc/fw_keys/" under the device
// root): nothing, a readable directory, or anything else, which refuses
// every package rather than turning checking off.
#pragma once

#include <string>
#include <vector>

namespace fw {

// The names of the key files in dir, sorted: every entry not starting
// with '.'. 0 when nothing at all is at dir (no key is trusted), 1 when dir
// is a directory that could be read (names may still be empty), -1 with
// cause when something else is there: a file, a link to nothing or to a
// file, a directory that cannot be read.
int trusted_key_names(const std::string &dir, std::vector<std::string> &names, std::string &cause);

}  // namespace fw
