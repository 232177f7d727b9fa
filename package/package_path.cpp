// SPDX-License-Identifier: MIT
#include "package/package_path.h"

#include <cstring>

#include "os/paths.h"
#include "os/root.h"

namespace fw {

std::string package_path(const char *name) {
    if (std::strchr(name, '/') != nullptr) return name;
    // Judged on the device's own path, so a device root does not shift it.
    if (std::strlen(path::kCardMount) + 1 + std::strlen(name) >= kPackagePathSize) return "";
    return rooted(path::kCardMount) + "/" + name;
}

}  // namespace fw
