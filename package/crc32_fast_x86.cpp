// Carry-less multiply folding for the image CRC on x86-64 (PCLMULQDQ).
//
// The buffer is folded 64 bytes at a time in four 128-bit lanes, the lanes
// are folded into one, reduced to 64 bits and then to the 32-bit register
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
    while (n >= 16) {
        x1 = fold(x1, k1, load(p));
        p += 16;
        n -= 16;
    }

    // 128 bits to 64: the low half times x^(128-32)... folded onto the high half.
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

uint32_t clmul_crc(uint32_t reg, const uint8_t *p, size_t n) {
    if (n < 64) return portable(reg, p, n);
    const size_t blocks = n & ~size_t(15);
    reg = clmul_blocks(reg, p, blocks);
    return portable(reg, p + blocks, n - blocks);
}

}  // namespace

UpdateFn fast_x86(const char **name) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("pclmul")) return nullptr;
    if (name) *name = "x86-pclmulqdq";
    return clmul_crc;
}

}  // namespace fw::crc

#else

namespace fw::crc {
UpdateFn fast_x86(const char **) { return nullptr; }
}  // namespace fw::crc

#endif
