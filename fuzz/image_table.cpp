// SPDX-License-Identifier: MIT
// "/etc/imagetab" over arbitrary text, read directly and through the index
// lookup that the boot block and the recovery use.
#include <cstdlib>
#include <cstring>

#include "fuzz/harness.h"
#include "fwupgrade.h"

namespace fwfuzz {

std::string image_table(const std::string &root, const uint8_t *data, size_t size) {
    const std::string file = root + "/etc/imagetab";
    if (!put_file(file, data, size)) return "cannot write " + file;

    // Stays 0 when the full-capacity read fails, and then the lookups below may succeed only with
    // index -1.
    uint32_t listed = 0;
    // Full room gives the count the lookups are judged by; 3 and 0 test tables that list more
    // names than the caller has room for.
    for (uint32_t capacity : {uint32_t(FW_MAX_IMAGES), 3u, 0u}) {
        char *names[FW_MAX_IMAGES] = {};
        uint32_t count = capacity;
        const int r = fw_get_image_info_with_fit(file.c_str(), names, &count);
        std::string v;
        if (r == 0) {
            if (count > capacity) v = "more names than room";
            for (uint32_t i = 0; v.empty() && i < count; ++i)
                if (!names[i] || !names[i][0] || names[i][0] == '#') v = "an empty or comment name";
            if (capacity == FW_MAX_IMAGES) listed = count;
        } else if (r != -1) {
            v = "result " + std::to_string(r);
        } else {
            for (char *n : names)
                if (n) v = "names left behind by a failed read";
        }
        // Runs before the verdict is returned, so a finding does not also show up as a leak. The
        // capacity bound keeps the loop inside names even if the count came back too large.
        for (uint32_t i = 0; r == 0 && i < count && i < capacity; ++i) std::free(names[i]);
        if (!v.empty()) return v;
    }

    for (const char *name : {"rom.bin", "uImage", ""}) {
        int32_t index = -2;
        const int r = fw_get_image_num(name, &index);
        // An index of -1 is a valid answer to a successful lookup. The starting value -2 is not,
        // so a success that never stored an index is caught too.
        if (r == 0 && (index < -1 || index >= static_cast<int32_t>(listed)))
            return std::string("index ") + std::to_string(index) + " of " + name + " beyond the table";
        if (r != 0 && r != -1) return "fw_get_image_num result " + std::to_string(r);
    }
    return "";
}

}  // namespace fwfuzz
