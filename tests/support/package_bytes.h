// SPDX-License-Identifier: MIT
// Builds package bytes for tests: a header, a directory with correct
// offsets, markers and CRCs, and the images, each part adjustable.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "package/package_format.h"
#include "support/uimage.h"

namespace fwtest {

// The byte-at-a-time register update the module's CRC must match.
inline uint32_t bytewise_crc(uint32_t reg, const std::string &data) {
    for (unsigned char b : data) reg = fw_crc32_table[(reg ^ b) & 0xFF] ^ (reg >> 8);
    return reg;
}

struct PackageSpec {
    std::string magic = std::string("ZEF\0", 4);
    std::string ver_user = "1.0";
    std::string ver_proj = "ABC";
    std::string ver_date = "20140101";
    std::vector<std::string> images = {"kernel image bytes"};
    // Applied to the encoded directory after the correct values are set.
    std::vector<fw_image_entry> *override_dir = nullptr;
};

inline void put_text(char *field, size_t size, const std::string &text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

inline std::vector<fw_image_entry> directory_for(const PackageSpec &s) {
    std::vector<fw_image_entry> dir;
    uint32_t offset = uint32_t(64 + 24 * s.images.size());
    for (size_t k = 0; k < s.images.size(); ++k) {
        fw_image_entry e{};
        e.size = uint32_t(s.images[k].size());
        e.crc32 = bytewise_crc(0xFFFFFFFFu, s.images[k]);
        e.offset = offset;
        e.magic = fw::pkg::img_magic(uint32_t(k));
        put_text(e.img_version, sizeof e.img_version, "v" + std::to_string(k));
        offset += e.size;
        dir.push_back(e);
    }
    return dir;
}

inline std::string header_bytes(const PackageSpec &s, uint32_t num_image) {
    fw_meta_header h{};
    put_text(h.magic, sizeof h.magic, s.magic);
    put_text(h.ver_user, sizeof h.ver_user, s.ver_user);
    put_text(h.ver_proj, sizeof h.ver_proj, s.ver_proj);
    put_text(h.ver_date, sizeof h.ver_date, s.ver_date);
    h.num_image = num_image;
    fw::pkg::RawHeader raw = fw::pkg::encode(h);
    return std::string(reinterpret_cast<const char *>(&raw), sizeof raw);
}

inline std::string directory_bytes(const std::vector<fw_image_entry> &dir) {
    std::string out;
    for (const auto &e : dir) {
        fw::pkg::RawEntry raw = fw::pkg::encode(e);
        out.append(reinterpret_cast<const char *>(&raw), sizeof raw);
    }
    return out;
}

inline std::string package_bytes(const PackageSpec &s) {
    std::vector<fw_image_entry> dir = s.override_dir ? *s.override_dir : directory_for(s);
    std::string out = header_bytes(s, uint32_t(dir.size())) + directory_bytes(dir);
    for (const auto &img : s.images) out += img;
    return out;
}

// The damaged packages a field engineer meets on SD cards, each made from
// one sound package: a 5000-byte kernel and a 300-byte "rom.bin".
struct DamagedPackage {
    const char *name;
    std::string bytes;
    // Entry 0 (the kernel) cannot be flashed as it stands: the recovery
    // refuses the package before it writes anything.
    bool kernel_unusable;
    // What verification reports, in both modes; CRC faults only in
    // progress mode, the only mode that takes CRCs.
    const char *verify_message;
    bool crc_fault;
};

// A sound kernel: 5000 bytes with its image header.
inline std::string damaged_kernel() {
    std::string k(5000 - 64, '\0');
    for (size_t i = 0; i < k.size(); ++i) k[i] = char((i * 131u + 7u) ^ (i >> 5));
    return uimage(k);
}

inline PackageSpec sound_spec() {
    PackageSpec s;
    s.images = {damaged_kernel(), std::string(300, 'r')};
    return s;
}

inline std::string sound_package() { return package_bytes(sound_spec()); }

inline std::vector<DamagedPackage> damaged_packages() {
    const PackageSpec contents = sound_spec();
    const std::string sound = package_bytes(contents);
    auto with_entry = [&](size_t k, uint32_t fw_image_entry::*field, uint32_t value) {
        std::vector<fw_image_entry> dir = directory_for(contents);
        dir[k].*field = value;
        PackageSpec s = contents;
        s.override_dir = &dir;
        return package_bytes(s);
    };
    auto flipped = [&](size_t at) {
        std::string b = sound;
        b[at] = char(b[at] ^ 0x20);
        return b;
    };
    const size_t kernel_at = 64 + 2 * 24;
    return {
        {"cut inside the kernel", sound.substr(0, 1000), true, "0: [IMG-SIZE]", false},
        {"cut at the end of the directory", sound.substr(0, kernel_at), true, "0: [IMG-SIZE]", false},
        {"kernel size 2 GiB", with_entry(0, &fw_image_entry::size, 0x80000000u), true, "0: [IMG-SIZE]", false},
        {"kernel size 0", with_entry(0, &fw_image_entry::size, 0), true, "1: [IMG-OFFSET]", false},
        {"kernel size 0xFFFFFFFF", with_entry(0, &fw_image_entry::size, 0xFFFFFFFFu), true, "0: [IMG-SIZE]", false},
        {"kernel offset 0", with_entry(0, &fw_image_entry::offset, 0), true, "0: [IMG-OFFSET]", false},
        {"kernel offset one too far", with_entry(0, &fw_image_entry::offset, kernel_at + 1), true, "0: [IMG-OFFSET]",
         false},
        {"rom offset inside the kernel", with_entry(1, &fw_image_entry::offset, kernel_at + 100), false,
         "1: [IMG-OFFSET]", false},
        {"rom size inflated", with_entry(1, &fw_image_entry::size, 0xFFFFFFFFu), false, "1: [IMG-SIZE]", false},
        {"cut inside the rom", sound.substr(0, sound.size() - 100), false, "1: [IMG-SIZE]", false},
        {"flipped byte in the kernel", flipped(kernel_at + 2500), true, "0: [IMG-CRC32]", true},
        {"flipped byte in the rom", flipped(sound.size() - 1), false, "1: [IMG-CRC32]", true},
    };
}

}  // namespace fwtest
