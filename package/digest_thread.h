// SPDX-License-Identifier: MIT
// The pieces of a read handed, in order, to works done each on a thread of
// its own: the reader reads straight into a piece and hands it over, so on
// a device with more cores the signature's hash and the images' digests
// (with their CRC) run side by side, with no copy; the read costs the wall
// time of the slowest work alone. On one CPU, or without threads, the
// works are done inline, in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "package/checked_images.h"
#include "package/crc32.h"

namespace fw {

class PieceThread {
public:
    static constexpr size_t kPieceBytes = 128 * 1024;

    // Each work sees every piece, in order.
    explicit PieceThread(const std::vector<ByteSink> &works);
    ~PieceThread();
    PieceThread(const PieceThread &) = delete;
    PieceThread &operator=(const PieceThread &) = delete;

    // A free piece of kPieceBytes to read into (waits for one).
    uint8_t *piece();
    // The piece piece() gave, filled with size bytes, goes to the works.
    void hand(size_t size);
    // Returns once the works have done every piece handed so far.
    void drain();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Each image's digest of one kind and its CRC-32 register, taken on a
// thread of its own from the pieces the verification reads, beside another
// work on the same pieces (the signature's hash), on another thread.
class DigestThread {
public:
    // beside: what else takes every piece handed (nullptr for nothing).
    DigestThread(DigestKind kind, const ByteSink *beside);
    ~DigestThread();
    DigestThread(const DigestThread &) = delete;
    DigestThread &operator=(const DigestThread &) = delete;

    // False when the digest cannot be taken in this build.
    bool ready() const;
    uint8_t *piece() { return pieces_->piece(); }
    void hand(size_t size) { pieces_->hand(size); }
    // Once every piece handed is done: the digest of the bytes handed
    // since the last call, with their CRC register in crc; the next image
    // starts.
    ImageDigest end_image();

private:
    static void work(void *context, const uint8_t *bytes, size_t size);
    DigestKind kind_;
    std::unique_ptr<ImageHasher> hasher_;
    uint32_t crc_ = 0xFFFFFFFFu;
    std::unique_ptr<PieceThread> pieces_;  // last: its threads stop before the hasher goes
};

}  // namespace fw
