// SPDX-License-Identifier: MIT
// "/etc/fw_gui.info" over arbitrary text.
#include "fuzz/harness.h"
#include "fwupgrade.h"

namespace fwfuzz {

// Holds the parser to its result code alone: any text must give 0 or -1, and a null array must
// give -1. The sizes stored in dims are not judged.
std::string gui_info(const std::string &root, const uint8_t *data, size_t size) {
    const std::string file = root + "/etc/fw_gui.info";
    if (!put_file(file, data, size)) return "cannot write " + file;
    int32_t dims[2] = {-7, -7};
    const int r = fw_get_gui_info(dims);
    if (r != 0 && r != -1) return "result " + std::to_string(r);
    if (fw_get_gui_info(nullptr) != -1) return "a null size array was accepted";
    return "";
}

}  // namespace fwfuzz
