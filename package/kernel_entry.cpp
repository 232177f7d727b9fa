// SPDX-License-Identifier: MIT
#include "package/kernel_entry.h"

#include <cstdio>

#include "package/package_format.h"

namespace fw::pkg {

std::string kernel_entry_fault(const fw_image_entry &kernel, uint32_t num_image, uint64_t file_size) {
    const uint64_t expected = first_image_offset(num_image);
    char text[160];
    if (kernel.size == 0) return "image 0 (kernel) is empty";
    if (kernel.offset != expected) {
        std::snprintf(text, sizeof text, "image 0 (kernel) at offset %u, not %llu behind the directory", kernel.offset,
                      static_cast<unsigned long long>(expected));
        return text;
    }
    if (uint64_t(kernel.offset) + kernel.size > file_size) {
        std::snprintf(text, sizeof text,
                      "image 0 (kernel) of %u bytes at offset %u runs past the end of the file (%llu bytes)",
                      kernel.size, kernel.offset, static_cast<unsigned long long>(file_size));
        return text;
    }
    return "";
}

}  // namespace fw::pkg
