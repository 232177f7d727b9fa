// SPDX-License-Identifier: MIT
// The device root: a directory put in front of every fixed device path.
//
// Empty in production, so every path and command line is exactly the
// device's. Tests and the simulator set it (fw_set_root) to put a whole
// device under a directory. Table fields and the package path are never
// rooted: the tables under a root already hold rooted paths.
#pragma once

#include <string>

namespace fw {

// The fixed path with the device root in front ("/etc/parttab" becomes
// "<root>/etc/parttab"); unchanged in production.
std::string rooted(const char *fixed_path);
// The root in force ("" in production).
const std::string &device_root();

}  // namespace fw
