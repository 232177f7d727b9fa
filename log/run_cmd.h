// SPDX-License-Identifier: MIT
// The command runner for the module's own callers that read what a command
// prints: the line is echoed, logged, run behind the pipefail option and
// judged exactly as run_cmd's lines are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace fw {

using OutputSink = std::function<void(const uint8_t *, size_t)>;
// The next piece of a command's standard input: its size, 0 at the end.
using InputSource = std::function<size_t(const uint8_t **piece)>;

// run_cmd with the command's standard output handed to sink as it streams:
// 0 when the command succeeded, -1 otherwise.
int run_cmd_reading(const OutputSink &sink, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// run_cmd with the command's standard input written from source: 0 when
// the command succeeded and took all of it, -1 otherwise.
int run_cmd_feeding(const InputSource &source, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace fw
