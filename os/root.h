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
// The fixed path with the device root in front and every link on its way
// followed as the device would follow it: a link's absolute target starts
// again at the root, so no link leads out of the device. In production the
// path is left to the kernel and returned as it is. False (errno ELOOP)
// when the links go round; a part that does not exist is kept as it stands.
bool rooted_through_links(const char *fixed_path, std::string &out);
// The same under a root of the caller's (the simulator's device, seen from
// outside it); "" is no root.
bool through_links_in(const std::string &root, const char *fixed_path, std::string &out);
// The root in force ("" in production).
const std::string &device_root();

}  // namespace fw
