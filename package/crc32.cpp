// SPDX-License-Identifier: MIT
// CRC-32 of the package images: the exported table, the byte loop, the
// portable loop (interleaved slicing lanes), the run-time choice of the
// fastest path, and the stream reader used by the verification.
#include "package/crc32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fwupgrade.h"
#include "os/c_edge.h"

extern "C" FW_API const uint32_t fw_crc32_table[256] = {
    0x00000000u, 0x77073096u, 0xee0e612cu, 0x990951bau, 0x076dc419u, 0x706af48fu, 0xe963a535u, 0x9e6495a3u, 0x0edb8832u,
    0x79dcb8a4u, 0xe0d5e91eu, 0x97d2d988u, 0x09b64c2bu, 0x7eb17cbdu, 0xe7b82d07u, 0x90bf1d91u, 0x1db71064u, 0x6ab020f2u,
    0xf3b97148u, 0x84be41deu, 0x1adad47du, 0x6ddde4ebu, 0xf4d4b551u, 0x83d385c7u, 0x136c9856u, 0x646ba8c0u, 0xfd62f97au,
    0x8a65c9ecu, 0x14015c4fu, 0x63066cd9u, 0xfa0f3d63u, 0x8d080df5u, 0x3b6e20c8u, 0x4c69105eu, 0xd56041e4u, 0xa2677172u,
    0x3c03e4d1u, 0x4b04d447u, 0xd20d85fdu, 0xa50ab56bu, 0x35b5a8fau, 0x42b2986cu, 0xdbbbc9d6u, 0xacbcf940u, 0x32d86ce3u,
    0x45df5c75u, 0xdcd60dcfu, 0xabd13d59u, 0x26d930acu, 0x51de003au, 0xc8d75180u, 0xbfd06116u, 0x21b4f4b5u, 0x56b3c423u,
    0xcfba9599u, 0xb8bda50fu, 0x2802b89eu, 0x5f058808u, 0xc60cd9b2u, 0xb10be924u, 0x2f6f7c87u, 0x58684c11u, 0xc1611dabu,
    0xb6662d3du, 0x76dc4190u, 0x01db7106u, 0x98d220bcu, 0xefd5102au, 0x71b18589u, 0x06b6b51fu, 0x9fbfe4a5u, 0xe8b8d433u,
    0x7807c9a2u, 0x0f00f934u, 0x9609a88eu, 0xe10e9818u, 0x7f6a0dbbu, 0x086d3d2du, 0x91646c97u, 0xe6635c01u, 0x6b6b51f4u,
    0x1c6c6162u, 0x856530d8u, 0xf262004eu, 0x6c0695edu, 0x1b01a57bu, 0x8208f4c1u, 0xf50fc457u, 0x65b0d9c6u, 0x12b7e950u,
    0x8bbeb8eau, 0xfcb9887cu, 0x62dd1ddfu, 0x15da2d49u, 0x8cd37cf3u, 0xfbd44c65u, 0x4db26158u, 0x3ab551ceu, 0xa3bc0074u,
    0xd4bb30e2u, 0x4adfa541u, 0x3dd895d7u, 0xa4d1c46du, 0xd3d6f4fbu, 0x4369e96au, 0x346ed9fcu, 0xad678846u, 0xda60b8d0u,
    0x44042d73u, 0x33031de5u, 0xaa0a4c5fu, 0xdd0d7cc9u, 0x5005713cu, 0x270241aau, 0xbe0b1010u, 0xc90c2086u, 0x5768b525u,
    0x206f85b3u, 0xb966d409u, 0xce61e49fu, 0x5edef90eu, 0x29d9c998u, 0xb0d09822u, 0xc7d7a8b4u, 0x59b33d17u, 0x2eb40d81u,
    0xb7bd5c3bu, 0xc0ba6cadu, 0xedb88320u, 0x9abfb3b6u, 0x03b6e20cu, 0x74b1d29au, 0xead54739u, 0x9dd277afu, 0x04db2615u,
    0x73dc1683u, 0xe3630b12u, 0x94643b84u, 0x0d6d6a3eu, 0x7a6a5aa8u, 0xe40ecf0bu, 0x9309ff9du, 0x0a00ae27u, 0x7d079eb1u,
    0xf00f9344u, 0x8708a3d2u, 0x1e01f268u, 0x6906c2feu, 0xf762575du, 0x806567cbu, 0x196c3671u, 0x6e6b06e7u, 0xfed41b76u,
    0x89d32be0u, 0x10da7a5au, 0x67dd4accu, 0xf9b9df6fu, 0x8ebeeff9u, 0x17b7be43u, 0x60b08ed5u, 0xd6d6a3e8u, 0xa1d1937eu,
    0x38d8c2c4u, 0x4fdff252u, 0xd1bb67f1u, 0xa6bc5767u, 0x3fb506ddu, 0x48b2364bu, 0xd80d2bdau, 0xaf0a1b4cu, 0x36034af6u,
    0x41047a60u, 0xdf60efc3u, 0xa867df55u, 0x316e8eefu, 0x4669be79u, 0xcb61b38cu, 0xbc66831au, 0x256fd2a0u, 0x5268e236u,
    0xcc0c7795u, 0xbb0b4703u, 0x220216b9u, 0x5505262fu, 0xc5ba3bbeu, 0xb2bd0b28u, 0x2bb45a92u, 0x5cb36a04u, 0xc2d7ffa7u,
    0xb5d0cf31u, 0x2cd99e8bu, 0x5bdeae1du, 0x9b64c2b0u, 0xec63f226u, 0x756aa39cu, 0x026d930au, 0x9c0906a9u, 0xeb0e363fu,
    0x72076785u, 0x05005713u, 0x95bf4a82u, 0xe2b87a14u, 0x7bb12baeu, 0x0cb61b38u, 0x92d28e9bu, 0xe5d5be0du, 0x7cdcefb7u,
    0x0bdbdf21u, 0x86d3d2d4u, 0xf1d4e242u, 0x68ddb3f8u, 0x1fda836eu, 0x81be16cdu, 0xf6b9265bu, 0x6fb077e1u, 0x18b74777u,
    0x88085ae6u, 0xff0f6a70u, 0x66063bcau, 0x11010b5cu, 0x8f659effu, 0xf862ae69u, 0x616bffd3u, 0x166ccf45u, 0xa00ae278u,
    0xd70dd2eeu, 0x4e048354u, 0x3903b3c2u, 0xa7672661u, 0xd06016f7u, 0x4969474du, 0x3e6e77dbu, 0xaed16a4au, 0xd9d65adcu,
    0x40df0b66u, 0x37d83bf0u, 0xa9bcae53u, 0xdebb9ec5u, 0x47b2cf7fu, 0x30b5ffe9u, 0xbdbdf21cu, 0xcabac28au, 0x53b39330u,
    0x24b4a3a6u, 0xbad03605u, 0xcdd70693u, 0x54de5729u, 0x23d967bfu, 0xb3667a2eu, 0xc4614ab8u, 0x5d681b02u, 0x2a6f2b94u,
    0xb40bbe37u, 0xc30c8ea1u, 0x5a05df1bu, 0x2d02ef8du,
};

namespace fw::crc {
namespace {

// Slice-by-16 tables: t[0] is the byte table; t[k][i] is the register
// after byte i is followed by k zero bytes.
struct SliceTables {
    uint32_t t[16][256];
};

constexpr SliceTables make_slice_tables() {
    SliceTables s{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        s.t[0][i] = c;
    }
    for (int k = 1; k < 16; ++k)
        for (int i = 0; i < 256; ++i) s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xFF];
    return s;
}

constexpr SliceTables kSlice = make_slice_tables();

// The interleaved loop: a chunk is kLanes blocks of kLane bytes, each
// block's register taken by its own chain of slice-by-8 steps, so the
// chains' loads overlap instead of each step waiting for the last. The
// blocks' registers are then joined: the register is linear, so the one
// after A then B is shift(reg after A, |B|) ^ (register of B started at 0),
// where shift(r, n) is r followed by n zero bytes.
constexpr size_t kLanes = 4;
constexpr size_t kLane = 512;
constexpr size_t kChunk = kLanes * kLane;

// shift(r, kLane) as four byte tables: the shift is linear, so
// shift(r) = xor over r's bytes k of shift(byte k of r in place).
struct ShiftTables {
    uint32_t t[4][256];
};

constexpr uint32_t zeros_after(uint32_t reg, size_t n) {
    for (size_t i = 0; i < n; ++i) reg = kSlice.t[0][reg & 0xFF] ^ (reg >> 8);
    return reg;
}

constexpr ShiftTables make_shift_tables() {
    ShiftTables s{};
    uint32_t bit[32] = {};
    for (int i = 0; i < 32; ++i) bit[i] = zeros_after(uint32_t(1) << i, kLane);
    for (int k = 0; k < 4; ++k)
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t v = 0;
            for (int i = 0; i < 8; ++i)
                if (b & (1u << i)) v ^= bit[8 * k + i];
            s.t[k][b] = v;
        }
    return s;
}

constexpr ShiftTables kShift = make_shift_tables();

inline uint32_t shift_lane(uint32_t r) {
    return kShift.t[0][r & 0xFF] ^ kShift.t[1][(r >> 8) & 0xFF] ^ kShift.t[2][(r >> 16) & 0xFF] ^ kShift.t[3][r >> 24];
}

// Little-endian whatever the host; one plain load on the device.
inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One slice-by-8 step: the register after the 8 bytes at q.
inline uint32_t step8(uint32_t reg, const uint8_t *q) {
    const auto &t = kSlice.t;
    const uint32_t a = le32(q) ^ reg, b = le32(q + 4);
    return t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
           t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
}

UpdateFn choose() {
    UpdateFn f = fast_path();
    return f ? f : portable;
}

}  // namespace

uint32_t bytewise(uint32_t reg, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) reg = fw_crc32_table[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

uint32_t portable(uint32_t reg, const uint8_t *p, size_t n) {
    const auto &t = kSlice.t;
    static_assert(kLanes == 4 && kLane % 8 == 0, "four lanes of whole steps, written out");
    // Whole chunks by the interleaved lanes, then slice-by-16 and the byte
    // loop for what is left.
    while (n >= kChunk) {
        // Written out, not looped over lanes: the four registers stay in
        // registers at every optimisation level.
        uint32_t c0 = reg, c1 = 0, c2 = 0, c3 = 0;
        for (const uint8_t *q = p, *end = p + kLane; q != end; q += 8) {
            c0 = step8(c0, q);
            c1 = step8(c1, q + kLane);
            c2 = step8(c2, q + 2 * kLane);
            c3 = step8(c3, q + 3 * kLane);
        }
        reg = shift_lane(shift_lane(shift_lane(c0) ^ c1) ^ c2) ^ c3;
        p += kChunk;
        n -= kChunk;
    }
    while (n >= 16) {
        const uint32_t a = le32(p) ^ reg, b = le32(p + 4), c = le32(p + 8), d = le32(p + 12);
        reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^ t[11][b & 0xFF] ^
              t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^
              t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^
              t[0][d >> 24];
        p += 16;
        n -= 16;
    }
    return bytewise(reg, p, n);
}

UpdateFn instruction_path(int variant, const char **name) {
    UpdateFn f = fast_x86(name, variant);
    return f ? f : fast_arm(name, variant);
}

UpdateFn fast_path() {
    static const UpdateFn f = instruction_path(0, nullptr);
    return f;
}

const char *fast_path_name() {
    static const char *name = [] {
        const char *n = "none";
        instruction_path(0, &n);
        return n;
    }();
    return name;
}

UpdateFn active() {
    static const UpdateFn f = choose();
    return f;
}

}  // namespace fw::crc

static_assert(sizeof fw_crc32_table == 1024, "256 entries");

namespace fw {
std::atomic<FILE *> published_stream{nullptr};
std::atomic<long long> published_position{0};
}  // namespace fw

extern "C" FW_API uint32_t fw_crc32(uint32_t crc, const void *buf, int len) {
    return fw::c_edge("fw_crc32", crc, [&] {
        if (len <= 0 || buf == nullptr) return crc;
        return fw::crc::active()(crc, static_cast<const uint8_t *>(buf), static_cast<size_t>(len));
    });
}

namespace fw {

uint32_t buffered_image_crc(FILE *f, uint32_t count, const ByteSink *also) {
#if defined(__GLIBC__)
    uint32_t reg = 0xFFFFFFFFu;
    flockfile(f);
    long long pos = static_cast<long long>(ftello(f));
    while (count != 0) {
        size_t avail = static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr);
        if (avail == 0) {
            // Refills the buffer; the byte it hands back is the next one.
            const int c = getc_unlocked(f);
            if (c == EOF) {
                if (ferror_unlocked(f)) std::fprintf(stderr, "cannot read input file \n");
                break;
            }
            const unsigned char byte = static_cast<unsigned char>(c);
            reg = fw_crc32(reg, &byte, 1);
            if (also) also->take(also->context, &byte, 1);
            --count;
            published_position.store(++pos, std::memory_order_relaxed);
            continue;
        }
        const size_t n = std::min<size_t>(avail, count);
        reg = fw_crc32(reg, f->_IO_read_ptr, static_cast<int>(n));
        if (also) also->take(also->context, reinterpret_cast<const uint8_t *>(f->_IO_read_ptr), n);
        f->_IO_read_ptr += n;
        count -= static_cast<uint32_t>(n);
        published_position.store(pos += static_cast<long long>(n), std::memory_order_relaxed);
    }
    funlockfile(f);
    return reg;
#else
    if (also == nullptr) return fw_crc32_stream(f, count);
    uint32_t reg = 0xFFFFFFFFu;
    uint8_t buf[4096];
    long long pos = static_cast<long long>(ftello(f));
    while (count != 0) {
        const size_t got = std::fread(buf, 1, count < sizeof buf ? count : sizeof buf, f);
        if (got == 0) {
            if (std::ferror(f)) std::fprintf(stderr, "cannot read input file \n");
            break;
        }
        reg = fw_crc32(reg, buf, static_cast<int>(got));
        also->take(also->context, buf, got);
        count -= static_cast<uint32_t>(got);
        published_position.store(pos += static_cast<long long>(got), std::memory_order_relaxed);
    }
    return reg;
#endif
}

}  // namespace fw

namespace fw {
namespace {

uint32_t stream_crc(FILE *stream, uint32_t count) {
    uint32_t reg = 0xFFFFFFFFu;
    unsigned char buf[4096];
    std::memset(buf, 0, sizeof buf);
    if (stream == nullptr) return reg;
    // One lock for the whole image instead of one per 4096-byte read.
    flockfile(stream);
    const bool publish = stream == fw::published_stream.load(std::memory_order_acquire);
    long long pos = publish ? static_cast<long long>(ftello(stream)) : 0;
    while (!feof_unlocked(stream) && count != 0) {
        const size_t want = count < sizeof buf ? count : sizeof buf;
        const size_t got = fread_unlocked(buf, 1, want, stream);
        if (ferror_unlocked(stream)) {
            std::fprintf(stderr, "cannot read input file \n");
            break;
        }
        reg = fw_crc32(reg, buf, static_cast<int>(got));
        count -= static_cast<uint32_t>(got);
        if (publish) fw::published_position.store(pos += static_cast<long long>(got), std::memory_order_relaxed);
    }
    funlockfile(stream);
    return reg;
}

}  // namespace
}  // namespace fw

// Failing, it gives the register's start value, as for a missing stream.
extern "C" FW_API uint32_t fw_crc32_stream(FILE *stream, uint32_t count) {
    return fw::c_edge("fw_crc32_stream", 0xFFFFFFFFu, [&] { return fw::stream_crc(stream, count); });
}
