// SPDX-License-Identifier: MIT
#include "package/kernel_entry.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "os/unique_fd.h"
#include "package/checked_images.h"
#include "package/image_content.h"
#include "package/package_format.h"

namespace fw::pkg {

// Judges a package's kernel entry in two stages: first its size and place from the directory
// figures alone, then its bytes with a uimage checker. Both answer with an empty string for
// acceptance or one fault text. The content stage takes offset and size as given, so it relies on
// the first stage having accepted them. Its bytes come from the captured copy when one is kept,
// else from the file in pieces, and both ways end in the overload that finishes the checker.
std::string kernel_entry_fault(const fw_image_entry &kernel, uint32_t num_image, uint64_t file_size) {
    const uint64_t expected = first_image_offset(num_image);
    char text[160];
    if (kernel.size == 0) return "image 0 (kernel) is empty";
    // With 3 images the kernel must start at 64 + 3 * 24 = 136.
    if (kernel.offset != expected) {
        std::snprintf(text, sizeof text, "image 0 (kernel) at offset %u, not %llu behind the directory", kernel.offset,
                      static_cast<unsigned long long>(expected));
        return text;
    }
    // The sum is taken in 64 bits: offset 136 with size 0xFFFFFFFF would wrap to 135 in 32 bits
    // and pass. An entry ending exactly at file_size is accepted.
    if (uint64_t(kernel.offset) + kernel.size > file_size) {
        std::snprintf(text, sizeof text,
                      "image 0 (kernel) of %u bytes at offset %u runs past the end of the file (%llu bytes)",
                      kernel.size, kernel.offset, static_cast<unsigned long long>(file_size));
        return text;
    }
    return "";
}

std::string kernel_content_fault(const std::string &file, const fw_image_entry &kernel, uint64_t capacity) {
    const std::unique_ptr<content::Checker> checker = content::uimage_checker(capacity);
    // The bytes a checked read kept are the ones to be written: judged
    // there, the card is not read again.
    if (const std::vector<uint8_t> *kept = captured_image(file, kernel)) {
        checker->take(kept->data(), kept->size());
        return kernel_content_fault(*checker);
    }
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "image 0 (kernel) cannot be read: the package does not open";
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t at = kernel.offset, left = kernel.size;
    while (left > 0) {
        const size_t want = left < buffer.size() ? size_t(left) : buffer.size();
        const ssize_t n = ::pread(fd.get(), buffer.data(), want, off_t(at));
        if (n <= 0) break;  // the file ends early: the checker sees the kernel cut short
        checker->take(buffer.data(), size_t(n));
        at += uint64_t(n);
        left -= uint64_t(n);
    }
    return kernel_content_fault(*checker);
}

std::string kernel_content_fault(content::Checker &fed) {
    const std::vector<std::string> faults = fed.finish();
    return faults.empty() ? "" : "image 0 " + faults.front();
}

}  // namespace fw::pkg
