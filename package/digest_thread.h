// SPDX-License-Identifier: MIT
// Per-image digests taken beside a read on a thread of their own: the
// verification hands each piece over (a copy: the stream's buffer is
// refilled behind it) and goes on reading and taking its CRC and the
// signature's hash, so on a device with a second core the images' BLAKE2b
// costs no wall time. Without the thread the hashing is done inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "package/checked_images.h"

namespace fw {

class DigestThread {
public:
    explicit DigestThread(DigestKind kind);
    ~DigestThread();
    DigestThread(const DigestThread &) = delete;
    DigestThread &operator=(const DigestThread &) = delete;

    // False when the digest cannot be taken in this build.
    bool ready() const;
    // The next bytes of the image being read.
    void take(const uint8_t *bytes, size_t size);
    // The digest of the bytes taken since the last call; the next image
    // starts.
    ImageDigest end_image();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace fw
