// SPDX-License-Identifier: MIT
// An image as a partition that stores it compressed will hold it: the
// device's own decompressor run once over the image's bytes in the
// package, its output handed on as it streams. The checks that must see
// the written bytes (a kernel's data CRC, an ext4 superblock, the length
// against the partition) all read this one pass.
#pragma once

#include <cstdint>

#include "fwupgrade.h"
#include "log/run_cmd.h"

namespace fw {

struct DecompressedImage {
    enum Verdict {
        sound,     // the stream ended well within the limit
        too_long,  // more than limit bytes came out (the rest was not unpacked)
        damaged,   // the decompressor failed
    };
    Verdict verdict = sound;
    uint64_t bytes = 0;  // what came out, at most limit + 1
};

// Runs "pv ... | DECOMPRESSOR -d -c", cut one byte past limit (UINT64_MAX:
// no cut), through the command runner, so a bomb costs no more than the
// partition would; sink sees every byte that comes out. The package path
// is inserted shell-quoted.
DecompressedImage decompress_image(const char *package, const fw_image_entry &image, const char *decompressor,
                                   uint64_t limit, const OutputSink &sink);

}  // namespace fw
