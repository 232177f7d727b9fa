// SPDX-License-Identifier: MIT
// Kernels for tests as the boot loader takes them: the data behind a
// 64-byte legacy image header (magic, header CRC, data size, data CRC), the
// header mkimage writes for "-A arm -O linux -T kernel -C none".
#pragma once

#include <cstdint>
#include <string>

#include "fwupgrade.h"

namespace fwtest {

// The CRC-32 the image header holds (inverted on entry and exit).
inline uint32_t uimage_crc(const std::string &bytes) {
    uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char b : bytes) reg = fw_crc32_table[(reg ^ b) & 0xFF] ^ (reg >> 8);
    return ~reg;
}

inline void put_be32(std::string &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// data wrapped in a sound header.
inline std::string uimage(const std::string &data) {
    std::string h(64, '\0');
    put_be32(h, 0, 0x27051956u);  // magic
    put_be32(h, 8, 0x5F5E1000u);  // time stamp: fixed, so packages repeat
    put_be32(h, 12, uint32_t(data.size()));
    put_be32(h, 16, 0x80008000u);  // load address
    put_be32(h, 20, 0x80008000u);  // entry point
    put_be32(h, 24, uimage_crc(data));
    h[28] = 5;  // Linux
    h[29] = 2;  // ARM
    h[30] = 2;  // kernel
    h[31] = 0;  // not compressed
    h.replace(32, 6, "kernel");
    put_be32(h, 4, uimage_crc(h));  // over the header with its CRC field zero
    return h + data;
}

}  // namespace fwtest
