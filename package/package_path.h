// SPDX-License-Identifier: MIT
// The package name rule shared by every reader of a package and by the
// recovery sequence.
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// The device joins a bare name to the card's mount point in a buffer of
// this size.
inline constexpr size_t kPackagePathSize = 1024;

// A name without '/' is a file on the SD card: "/mnt/mmc" joined with the
// name by "%s/%s" (under the device root in tests and the simulator). A
// name with a '/' anywhere is returned unchanged. "" when the joined path,
// as the device spells it, does not fit the 1024-byte buffer: a cut name
// could open another file, and no name that long can be on the card.
std::string package_path(const char *name);

}  // namespace fw
