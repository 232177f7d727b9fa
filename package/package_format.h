// SPDX-License-Identifier: MIT
// The package file layout, byte for byte, and its little-endian codec.
//
// A package is a 64-byte header, a directory of 24-byte entries and the
// images back to back. Integers are 32-bit little-endian in the file
// whatever the host, so the records here hold bytes and are decoded into
// the public host-order structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fwupgrade.h"

#include "os/byte_order.h"

namespace fw::pkg {

inline constexpr size_t kHeaderSize = 64;
inline constexpr size_t kEntrySize = 24;
inline constexpr uint32_t kImgMagicBase = 0x87654321u;

// Byte offsets of the header's text fields, and the last byte of each,
// which the getters read as NUL.
inline constexpr size_t kVerUserLast = 11;
inline constexpr size_t kVerProjLast = 27;
inline constexpr size_t kVerDateLast = 43;

struct __attribute__((packed)) RawHeader {
    char magic[4];
    char ver_user[8];
    char ver_proj[16];
    char ver_date[16];
    uint8_t num_image[4];
    uint8_t reserved[16];
};

struct __attribute__((packed)) RawEntry {
    uint8_t size[4];
    uint8_t crc32[4];
    uint8_t offset[4];
    uint8_t magic[4];
    char img_version[8];
};

static_assert(sizeof(RawHeader) == kHeaderSize, "package header is 64 bytes");
static_assert(sizeof(RawEntry) == kEntrySize, "directory entry is 24 bytes");
static_assert(offsetof(RawHeader, ver_user) == 4 && offsetof(RawHeader, ver_proj) == 12 &&
                  offsetof(RawHeader, ver_date) == 28 && offsetof(RawHeader, num_image) == 44 &&
                  offsetof(RawHeader, reserved) == 48,
              "header field offsets");
static_assert(offsetof(RawEntry, crc32) == 4 && offsetof(RawEntry, offset) == 8 && offsetof(RawEntry, magic) == 12 &&
                  offsetof(RawEntry, img_version) == 16,
              "entry field offsets");
// The public structs must keep the same shape, so a directory buffer of
// FW_MAX_IMAGES entries is 360 bytes on every host.
static_assert(sizeof(fw_meta_header) == kHeaderSize && offsetof(fw_meta_header, num_image) == 44,
              "fw_meta_header layout");
static_assert(sizeof(fw_image_entry) == kEntrySize && offsetof(fw_image_entry, img_version) == 16,
              "fw_image_entry layout");

using fw::load_le32;
using fw::store_le32;

inline fw_meta_header decode(const RawHeader &raw) {
    fw_meta_header h;
    std::memcpy(h.magic, raw.magic, sizeof h.magic);
    std::memcpy(h.ver_user, raw.ver_user, sizeof h.ver_user);
    std::memcpy(h.ver_proj, raw.ver_proj, sizeof h.ver_proj);
    std::memcpy(h.ver_date, raw.ver_date, sizeof h.ver_date);
    h.num_image = load_le32(raw.num_image);
    std::memcpy(h.reserved, raw.reserved, sizeof h.reserved);
    return h;
}

inline RawHeader encode(const fw_meta_header &h) {
    RawHeader raw;
    std::memcpy(raw.magic, h.magic, sizeof raw.magic);
    std::memcpy(raw.ver_user, h.ver_user, sizeof raw.ver_user);
    std::memcpy(raw.ver_proj, h.ver_proj, sizeof raw.ver_proj);
    std::memcpy(raw.ver_date, h.ver_date, sizeof raw.ver_date);
    store_le32(raw.num_image, h.num_image);
    std::memcpy(raw.reserved, h.reserved, sizeof raw.reserved);
    return raw;
}

inline fw_image_entry decode(const RawEntry &raw) {
    fw_image_entry e;
    e.size = load_le32(raw.size);
    e.crc32 = load_le32(raw.crc32);
    e.offset = load_le32(raw.offset);
    e.magic = load_le32(raw.magic);
    std::memcpy(e.img_version, raw.img_version, sizeof e.img_version);
    return e;
}

inline RawEntry encode(const fw_image_entry &e) {
    RawEntry raw;
    store_le32(raw.size, e.size);
    store_le32(raw.crc32, e.crc32);
    store_le32(raw.offset, e.offset);
    store_le32(raw.magic, e.magic);
    std::memcpy(raw.img_version, e.img_version, sizeof raw.img_version);
    return raw;
}

// Where image 0 starts in a well-formed package: right behind the
// directory. Every further image follows the one before it.
constexpr uint64_t first_image_offset(uint32_t num_image) { return kHeaderSize + uint64_t(kEntrySize) * num_image; }

// The per-image marker of directory entry k. Not a rotation: the bits the
// left shift vacates are filled with ones. Repeats every 8 entries.
constexpr uint32_t img_magic(uint32_t k) {
    const unsigned s = 4u * (k % 8u);
    return uint32_t(kImgMagicBase << s) | uint32_t(0xFFFFFFFFu >> s);
}
static_assert(img_magic(0) == 0xFFFFFFFFu && img_magic(1) == 0x7FFFFFFFu && img_magic(2) == 0x65FFFFFFu &&
                  img_magic(3) == 0x543FFFFFu && img_magic(4) == 0x4321FFFFu && img_magic(5) == 0x32100FFFu &&
                  img_magic(6) == 0x210000FFu && img_magic(7) == 0x1000000Fu && img_magic(8) == 0xFFFFFFFFu,
              "per-image markers");

// The two accepted package magics: "ZEF" with its NUL, or "KLV3" without.
inline bool magic_ok(const char magic[4]) {
    return std::memcmp(magic, "ZEF\0", 4) == 0 || std::memcmp(magic, "KLV3", 4) == 0;
}

}  // namespace fw::pkg
