// SPDX-License-Identifier: MIT
// What the checked read of a package vouched for, image by image, so that
// a writer puts on storage the bytes that were checked: either the bytes
// themselves, captured in memory during that read (the recovery's kernel),
// or a digest taken during that read, which the writer compares with the
// digest of the bytes it hands to its command. With trusted keys the
// digest is BLAKE2b, which a forger cannot match; without, CRC-32, which
// catches a card that answers a second read differently by fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fwupgrade.h"

namespace fw {

// none: no digest is taken (an image written from its captured bytes).
enum class DigestKind { none, crc32, poly1305 };

inline constexpr size_t kImageTagBytes = 16;

struct ImageDigest {
    DigestKind kind = DigestKind::crc32;
    uint32_t crc = 0;                  // the image CRC's register (as the directory holds it)
    uint8_t tag[kImageTagBytes] = {};  // the Poly1305 tag

    bool operator==(const ImageDigest &o) const;
    bool operator!=(const ImageDigest &o) const { return !(*this == o); }
    // "CRC-32 0x1234abcd", or "Poly1305 tag" (a tag's value is never
    // shown), for messages.
    std::string text() const;
};

// A running Poly1305 (libsodium's one-time authenticator) under the
// process's image key: 32 random bytes drawn on first use, kept in this
// process's memory only, the same for every image digest it takes. The tag
// proves that two reads made by this process gave the same bytes: a
// forger who never sees a tag nor the key matches it with a chance below
// 2^-74 for an image of 4 GiB. Only a build with signature support has one
// (make_image_mac gives nullptr otherwise, and such a build never trusts a
// key).
class ImageMac {
public:
    virtual ~ImageMac() = default;
    virtual void update(const uint8_t *bytes, size_t size) = 0;
    virtual void final(uint8_t out[kImageTagBytes]) = 0;
};
std::unique_ptr<ImageMac> make_image_mac();

// Takes a digest of one kind over bytes fed in order.
class ImageHasher {
public:
    explicit ImageHasher(DigestKind kind);
    // False for Poly1305 in a build without it.
    bool ready() const { return kind_ != DigestKind::poly1305 || mac_ != nullptr; }
    void update(const uint8_t *bytes, size_t size);
    ImageDigest final();

private:
    DigestKind kind_;
    uint32_t crc_ = 0xFFFFFFFFu;
    std::unique_ptr<ImageMac> mac_;
};

struct CheckedImage {
    uint32_t offset = 0, size = 0, crc32 = 0;  // its directory entry, as checked
    ImageDigest digest;                        // of its bytes, as the checked read saw them
    bool captured = false;                     // bytes holds what the checked read read
    std::vector<uint8_t> bytes;
};

// The record is process-wide and holds one package: a new checked read
// starts it afresh, a failed one forgets it.
void begin_checked_package(const std::string &file);
void add_checked_image(CheckedImage image);
void forget_checked_package();

enum class CheckedLookup {
    found,      // *out is the image's record
    no_record,  // no checked read of this file in this process
    not_among,  // the file was checked, but no image of it lies at this entry
};
CheckedLookup find_checked_image(const std::string &file, const fw_image_entry &entry, const CheckedImage **out);

// Watches a read of a whole package that starts at its first byte (the
// signature's hash): the header and directory are taken from the bytes
// read, and each image gets its digest, or is captured, on the way. At
// the end the record holds every image the read saw whole.
class PackageWatch {
public:
    // capture: the index of an image to keep in memory (-1 for none).
    PackageWatch(DigestKind kind, int capture);
    ~PackageWatch();
    PackageWatch(const PackageWatch &) = delete;
    PackageWatch &operator=(const PackageWatch &) = delete;

    // The next bytes of the file, in order.
    void take(const uint8_t *bytes, size_t size);
    // Whether take() hashes (worth a thread of its own) or only copies.
    bool hashes() const;
    // Records what was seen for file (begin_checked_package and an
    // add_checked_image per image read whole). False when the directory
    // was unusable or an image was cut short: nothing is recorded then.
    bool record(const std::string &file);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The recovery's kernel (image at entry) kept in memory from one read of
// file, unless a checked read already captured it: what the kernel's
// content is judged on and what its writer writes. False, with a message
// on standard output, when it cannot be held; a file that ends early is
// captured as far as it goes and judged cut short.
bool capture_image(const std::string &file, const fw_image_entry &entry);

// The captured bytes of the image at entry, or nullptr.
const std::vector<uint8_t> *captured_image(const std::string &file, const fw_image_entry &entry);

}  // namespace fw
