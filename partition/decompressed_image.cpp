// SPDX-License-Identifier: MIT
#include "partition/decompressed_image.h"

#include "os/shell.h"

namespace fw {

DecompressedImage decompress_image(const char *package, const fw_image_entry &image, const char *decompressor,
                                   uint64_t limit, const OutputSink &sink) {
    const std::string quoted = shell_quote(package);
    DecompressedImage out;
    const OutputSink count = [&](const uint8_t *bytes, size_t size) {
        out.bytes += size;
        if (sink) sink(bytes, size);
    };
    const int r =
        limit == UINT64_MAX
            ? run_cmd_reading(count, "pv -tpreb %s --offset %u --length %u | %s -d -c", quoted.c_str(), image.offset,
                              image.size, decompressor)
            : run_cmd_reading(count, "pv -tpreb %s --offset %u --length %u | %s -d -c | head -c %llu", quoted.c_str(),
                              image.offset, image.size, decompressor, static_cast<unsigned long long>(limit + 1));
    // head closing the pipe early fails the decompressor: a stream cut at
    // the limit is judged by its length first.
    if (limit != UINT64_MAX && out.bytes > limit)
        out.verdict = DecompressedImage::too_long;
    else if (r != 0)
        out.verdict = DecompressedImage::damaged;
    return out;
}

}  // namespace fw
