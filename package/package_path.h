// The package name rule shared by every reader of a package.
#pragma once

#include <cstddef>

namespace fw {

inline constexpr size_t kPackagePathSize = 1024;

// A name without '/' is a file on the SD card: "/mnt/mmc" (under the device
// root) joined with the name by "%s/%s" in buf. A name with a '/' anywhere
// is returned unchanged. nullptr (errno ENAMETOOLONG) when the joined path
// does not fit the 1024-byte buffer: a cut name could open another file.
const char *package_path(const char *name, char (&buf)[kPackagePathSize]);

}  // namespace fw
