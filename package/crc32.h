// SPDX-License-Identifier: MIT
// The module's CRC-32 register update in its three forms: the byte loop
// that defines it, a portable loop (four interleaved slice-by-8 lanes over
// 2 KiB chunks, joined by a register shift; slice-by-16 for the rest: the
// path of an ARMv7 device without CRC instructions), and the CPU's carry-less
// multiply or CRC instructions where it has them. All three return the
// same register for every input; fw_crc32 uses the fastest one present.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fw::crc {

// Register update over n bytes: reflected, polynomial 0xEDB88320, no
// inversion on entry or exit.
using UpdateFn = uint32_t (*)(uint32_t reg, const uint8_t *p, size_t n);

uint32_t bytewise(uint32_t reg, const uint8_t *p, size_t n);
uint32_t portable(uint32_t reg, const uint8_t *p, size_t n);

// The instruction path for the CPU this runs on, or nullptr when the CPU
// (or the architecture the module was built for) has none.
UpdateFn fast_path();
// What fast_path() is, for the tools and the benchmark ("none" if absent).
const char *fast_path_name();

// The path fw_crc32 uses: fast_path() when present, else portable.
UpdateFn active();

// Every instruction path this CPU runs, best first (variant 0 is
// fast_path()); nullptr past the last. For tests and the benchmark.
UpdateFn instruction_path(int variant, const char **name);

// Per-architecture finders behind instruction_path(); each returns nullptr
// on the other architectures.
UpdateFn fast_x86(const char **name, int variant);
UpdateFn fast_arm(const char **name, int variant);

}  // namespace fw::crc

namespace fw {

// The read position of the stream under progress-mode verification, which
// fw_crc32_stream publishes as it reads, so the progress thread never asks
// the stream itself: each ftell takes the stream's lock and makes a system
// call, and the reader then pays for locking on every read.
extern std::atomic<FILE *> published_stream;
extern std::atomic<long long> published_position;

// The verification's image CRC over count bytes of its own stream, taken
// straight out of the stream's buffer: the bytes fw_crc32_stream would
// read, the same positions published, without first copying each piece
// into a second buffer. Where the C library does not show its buffer,
// fw_crc32_stream does the work.
// also, when given, sees every byte the CRC takes, in order (the
// package's hash for its signature, in the same read).
struct ByteSink {
    void (*take)(void *context, const uint8_t *bytes, size_t size);
    void *context;
};
uint32_t buffered_image_crc(FILE *stream, uint32_t count, const ByteSink *also = nullptr);

}  // namespace fw
