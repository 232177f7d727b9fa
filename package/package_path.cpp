#include "package/package_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/paths.h"
#include "os/root.h"

namespace fw {

const char *package_path(const char *name, char (&buf)[kPackagePathSize]) {
    if (std::strchr(name, '/') != nullptr) return name;
    const std::string dir = rooted(path::kCardMount);
    int n = std::snprintf(buf, sizeof buf, "%s/%s", dir.c_str(), name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return buf;
}

}  // namespace fw
