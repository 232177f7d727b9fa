// SPDX-License-Identifier: MIT
// Carry-less multiply folding for the image CRC on x86-64 (PCLMULQDQ,
// and VPCLMULQDQ with AVX2 where the CPU has it).
//
// The buffer is folded 64 bytes at a time in four 128-bit lanes (128 bytes
// in four 256-bit registers where the CPU has VPCLMULQDQ), the lanes are
// folded into one, reduced to 64 bits and then to the 32-bit register
// by Barrett reduction. The constants are powers of x modulo the CRC
// polynomial in the bit-reflected domain. Only this file's functions use
// the instructions (target attributes), so the build needs no -m flags and
// the path is taken only when cpuid reports it.
#include "package/crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace fw::crc {
namespace {

#define FW_CLMUL __attribute__((target("pclmul,sse2")))

// x^(512+32) and x^(512-32) mod P: fold across four lanes.
constexpr uint64_t kFold4Lo = 0x154442bd4ull, kFold4Hi = 0x1c6e41596ull;
// x^(128+32) and x^(128-32) mod P: fold one lane into the next.
constexpr uint64_t kFold1Lo = 0x1751997d0ull, kFold1Hi = 0x0ccaa009eull;
// x^64 mod P: 128 bits to 64.
constexpr uint64_t kFold64 = 0x163cd6124ull;
// P' (the reflected polynomial with its top bit) and mu for Barrett.
constexpr uint64_t kPoly = 0x1db710641ull, kMu = 0x1f7011641ull;

FW_CLMUL inline __m128i fold(__m128i acc, __m128i k, __m128i data) {
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// The 16-byte loop and the reduction of one 128-bit lane to the register.
FW_CLMUL uint32_t finish(__m128i x1, const uint8_t *p, size_t n) {
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
    while (n >= 16) {
        x1 = fold(x1, k1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        p += 16;
        n -= 16;
    }

    // 128 bits to 64: the low half is multiplied onto the high half.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i t = _mm_clmulepi64_si128(x1, k1, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k64, 0x00), t);

    // Barrett reduction to the 32-bit register.
    const __m128i pm = _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPoly));
    t = _mm_and_si128(x1, mask32);
    t = _mm_clmulepi64_si128(t, pm, 0x10);
    t = _mm_and_si128(t, mask32);
    t = _mm_clmulepi64_si128(t, pm, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

// n >= 64 and a multiple of 16.
FW_CLMUL uint32_t clmul_blocks(uint32_t reg, const uint8_t *p, size_t n) {
    auto load = [](const uint8_t *q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    n -= 64;

    const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold4Hi), static_cast<long long>(kFold4Lo));
    while (n >= 64) {
        x1 = fold(x1, k4, load(p));
        x2 = fold(x2, k4, load(p + 16));
        x3 = fold(x3, k4, load(p + 32));
        x4 = fold(x4, k4, load(p + 48));
        p += 64;
        n -= 64;
    }

    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
    x1 = fold(x1, k1, x2);
    x1 = fold(x1, k1, x3);
    x1 = fold(x1, k1, x4);
    return finish(x1, p, n);
}

uint32_t clmul_crc(uint32_t reg, const uint8_t *p, size_t n) {
    if (n < 64) return portable(reg, p, n);
    const size_t blocks = n & ~size_t(15);
    reg = clmul_blocks(reg, p, blocks);
    return portable(reg, p + blocks, n - blocks);
}

// The same folding on 256-bit registers (VPCLMULQDQ with AVX2), two
// 128-bit lanes per instruction and four registers: 128 bytes per round.
#define FW_VCLMUL __attribute__((target("avx2,vpclmulqdq,pclmul,sse2")))

// x^(1024+32) and x^(1024-32) mod P: fold across the four registers.
constexpr uint64_t kFold8Lo = 0x1e88ef372ull, kFold8Hi = 0x14a7fe880ull;
// x^(256+32) and x^(256-32) mod P: fold one register into the next.
constexpr uint64_t kFold2Lo = 0x0f1da05aaull, kFold2Hi = 0x15a546366ull;

FW_VCLMUL inline __m256i vload(const uint8_t *q) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)); }

FW_VCLMUL inline __m256i vconst(uint64_t lo, uint64_t hi) {
    return _mm256_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo), static_cast<long long>(hi),
                             static_cast<long long>(lo));
}

FW_VCLMUL inline __m256i vfold(__m256i acc, __m256i k, __m256i data) {
    const __m256i lo = _mm256_clmulepi64_epi128(acc, k, 0x00);
    const __m256i hi = _mm256_clmulepi64_epi128(acc, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), data);
}

// n >= 128 and a multiple of 16.
FW_VCLMUL uint32_t vclmul_blocks(uint32_t reg, const uint8_t *p, size_t n) {
    __m256i y0 = _mm256_xor_si256(vload(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(reg)));
    __m256i y1 = vload(p + 32), y2 = vload(p + 64), y3 = vload(p + 96);
    p += 128;
    n -= 128;

    const __m256i k8 = vconst(kFold8Lo, kFold8Hi);
    while (n >= 128) {
        y0 = vfold(y0, k8, vload(p));
        y1 = vfold(y1, k8, vload(p + 32));
        y2 = vfold(y2, k8, vload(p + 64));
        y3 = vfold(y3, k8, vload(p + 96));
        p += 128;
        n -= 128;
    }

    const __m256i k2 = vconst(kFold2Lo, kFold2Hi);
    y0 = vfold(y0, k2, y1);
    y0 = vfold(y0, k2, y2);
    y0 = vfold(y0, k2, y3);
    while (n >= 32) {
        y0 = vfold(y0, k2, vload(p));
        p += 32;
        n -= 32;
    }

    // The two lanes into one: lane 0 is the earliest data.
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
    const __m128i x = fold(_mm256_castsi256_si128(y0), k1, _mm256_extracti128_si256(y0, 1));
    return finish(x, p, n);
}

uint32_t vclmul_crc(uint32_t reg, const uint8_t *p, size_t n) {
    if (n < 128) return clmul_crc(reg, p, n);
    const size_t blocks = n & ~size_t(15);
    reg = vclmul_blocks(reg, p, blocks);
    return portable(reg, p + blocks, n - blocks);
}

}  // namespace

UpdateFn fast_x86(const char **name, int variant) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("pclmul")) return nullptr;
    // The 256-bit path needs the instructions and the OS's saving of the
    // 256-bit registers, both of which the CPU check covers.
    const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    if (variant == 0 && wide) {
        if (name) *name = "x86-vpclmulqdq-avx2";
        return vclmul_crc;
    }
    if (variant > (wide ? 1 : 0)) return nullptr;
    if (name) *name = "x86-pclmulqdq";
    return clmul_crc;
}

}  // namespace fw::crc

#else

namespace fw::crc {
UpdateFn fast_x86(const char **, int) { return nullptr; }
}  // namespace fw::crc

#endif
