// SPDX-License-Identifier: MIT
// ARMv8 CRC32 instructions for the image CRC (64-bit ARM only). Their
// CRC32B/W/X compute exactly the reflected 0xEDB88320 register update,
// without inversion. 32-bit ARM builds keep the portable loop.
#include "package/crc32.h"

#if defined(__aarch64__)
#include <cstdint>
#include <cstring>
#include <sys/auxv.h>
#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1 << 7)
#endif

namespace fw::crc {
namespace {

// The instructions through inline assembly: the ACLE intrinsics are not
// declared by every compiler without +crc for the whole build.
inline uint32_t crc32b(uint32_t reg, uint8_t b) {
    asm(".arch_extension crc\n\tcrc32b %w0, %w0, %w1" : "+r"(reg) : "r"(uint32_t(b)));
    return reg;
}
inline uint32_t crc32x(uint32_t reg, uint64_t w) {
    asm(".arch_extension crc\n\tcrc32x %w0, %w0, %x1" : "+r"(reg) : "r"(w));
    return reg;
}

uint32_t armv8_crc(uint32_t reg, const uint8_t *p, size_t n) {
    while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
        reg = crc32b(reg, *p++);
        --n;
    }
    while (n >= 32) {
        uint64_t w[4];
        std::memcpy(w, p, sizeof w);
        reg = crc32x(reg, w[0]);
        reg = crc32x(reg, w[1]);
        reg = crc32x(reg, w[2]);
        reg = crc32x(reg, w[3]);
        p += 32;
        n -= 32;
    }
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        reg = crc32x(reg, w);
        p += 8;
        n -= 8;
    }
    while (n--) reg = crc32b(reg, *p++);
    return reg;
}

}  // namespace

UpdateFn fast_arm(const char **name, int variant) {
    if (variant != 0 || !(::getauxval(AT_HWCAP) & HWCAP_CRC32)) return nullptr;
    if (name) *name = "armv8-crc32";
    return armv8_crc;
}

}  // namespace fw::crc

#else

namespace fw::crc {
UpdateFn fast_arm(const char **, int) { return nullptr; }
}  // namespace fw::crc

#endif
