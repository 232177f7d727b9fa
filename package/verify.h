// SPDX-License-Identifier: MIT
// The verification with an observer: a workstation tool that reports on a
// package learns from the verification's own read what it would otherwise
// read the package again for (each image's CRC, the bytes for a signature
// hash). The device calls fw_verify_file, which observes nothing.
#pragma once

#include <cstdint>

#include "package/crc32.h"

namespace fw {

struct VerifyObserver {
    // Every byte the verification reads, in file order: the header, the
    // directory and, in progress mode, the images; with read_to_end also
    // the bytes after the last image once all images are verified.
    ByteSink bytes{nullptr, nullptr};
    bool read_to_end = false;
    // Each image's CRC register as computed over its bytes, before it is
    // compared with the directory's.
    void (*image_crc)(void *context, uint32_t index, uint32_t crc) = nullptr;
    void *context = nullptr;
};

// fw_verify_file(path, project, progress_mode), with observer (may be
// nullptr) told what the read found. Results and messages are the same.
int verify_file(const char *path, const char *project, int progress_mode, const VerifyObserver *observer);

// A message of the verification on standard error (printf's format): the
// progress display shows no further step after it.
void verification_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fw
