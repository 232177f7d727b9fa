// SPDX-License-Identifier: MIT
// The boot loader version check over an arbitrary "/etc/version.info".
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "fwupgrade.h"

namespace fwfuzz {

std::string bootloader_version(const std::string &root, const uint8_t *data, size_t size) {
    const std::string file = root + "/etc/version.info";
    if (!put_file(file, data, size)) return "cannot write " + file;
    // The input's own first line as a version too, so matches are reachable.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string first = text.substr(0, std::min(text.find_first_of(std::string("\n\0", 2)), size_t(60)));
    for (const std::string &version : {std::string("1.0.2"), std::string(""), first}) {
        const int r = check_bootloader_version("bootloader.bin", version.c_str());
        if (version.empty() && r != 0) return "an empty version does not match";
        // Only the boot loader's image is checked.
        if (check_bootloader_version("uImage", version.c_str()) != 1) return "another image was checked";
    }
    if (check_bootloader_version("bootloader.bin", nullptr) != 1) return "a null version was checked";
    return "";
}

}  // namespace fwfuzz
