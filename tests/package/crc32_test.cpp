// SPDX-License-Identifier: MIT
// The image CRC: every path equals the byte loop and an independent
// reference (the system's zlib, whose CRC-32 is the complement of ours).
#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <random>
#include <string>
#include <vector>
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "fwupgrade.h"
#include "package/crc32.h"
#include "support/device_root.h"

namespace {

using ZlibCrc = unsigned long (*)(unsigned long, const unsigned char *, unsigned);

// zlib is loaded at run time: the module itself never links it.
ZlibCrc zlib_crc32() {
    static void *lib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<ZlibCrc>(dlsym(lib, "crc32")) : nullptr;
}

uint32_t reference(uint32_t reg, const uint8_t *p, size_t n) {
    return ~static_cast<uint32_t>(zlib_crc32()(~reg, p, static_cast<unsigned>(n)));
}

struct Path {
    const char *name;
    fw::crc::UpdateFn fn;
};

std::vector<Path> paths() {
    std::vector<Path> v = {
        {"bytewise", fw::crc::bytewise},
        {"portable", fw::crc::portable},
        {"fw_crc32", [](uint32_t r, const uint8_t *p, size_t n) { return fw_crc32(r, p, static_cast<int>(n)); }}};
    const char *name = nullptr;
    for (int i = 0; fw::crc::UpdateFn f = fw::crc::instruction_path(i, &name); ++i) v.push_back({name, f});
    return v;
}

TEST(Crc32, TableIsTheReflectedPolynomialTable) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        ASSERT_EQ(fw_crc32_table[i], c) << i;
    }
    // The catalogued check value of this parameter set over "123456789".
    EXPECT_EQ(fw_crc32(0xFFFFFFFFu, "123456789", 9), 0x340BC6D9u);
}

TEST(Crc32, EveryPathMatchesReferenceForAllLengthsAlignmentsAndRegisters) {
    if (!zlib_crc32()) GTEST_SKIP() << "libz.so.1 not found: no independent reference";
    std::mt19937 rng(12345);
    std::vector<uint8_t> buf(4097 + 16);
    for (auto &b : buf) b = static_cast<uint8_t>(rng());
    for (const Path &path : paths()) {
        SCOPED_TRACE(path.name);
        for (size_t len = 0; len <= 4097; ++len) {
            const size_t start = len % 16;  // every misalignment in turn
            const uint32_t reg = len % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
            const uint8_t *p = buf.data() + start;
            ASSERT_EQ(path.fn(reg, p, len), reference(reg, p, len)) << "len " << len << " start " << start;
        }
    }
}

// The definition itself, a bit at a time: no table shared with the code
// under test.
uint32_t by_definition(uint32_t reg, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int b = 0; b < 8; ++b) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

// The portable loop is the path of a device without CRC instructions: its
// interleaved lanes, their join and its tail loops against the definition,
// at every short length and odd offset, around whole chunks, and over a
// large buffer.
TEST(Crc32, PortableLoopEqualsTheBitwiseDefinition) {
    std::mt19937 rng(99);
    std::vector<uint8_t> buf((1u << 20) + 64);
    for (auto &b : buf) b = static_cast<uint8_t>(rng());
    for (size_t offset : {0, 1, 3, 5, 7, 13}) {
        for (size_t len = 0; len <= 300; ++len) {
            const uint32_t reg = len % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
            const uint8_t *p = buf.data() + offset;
            ASSERT_EQ(fw::crc::portable(reg, p, len), by_definition(reg, p, len))
                << "len " << len << " offset " << offset;
        }
        for (size_t len : {2047, 2048, 2049, 4095, 4096, 4097, 6144 + 15, 10000}) {
            const uint8_t *p = buf.data() + offset;
            ASSERT_EQ(fw::crc::portable(0xFFFFFFFFu, p, len), by_definition(0xFFFFFFFFu, p, len))
                << "len " << len << " offset " << offset;
        }
    }
    const uint8_t *p = buf.data() + 3;
    const size_t large = buf.size() - 3 - 17;
    EXPECT_EQ(fw::crc::portable(0x12345678u, p, large), by_definition(0x12345678u, p, large));
}

TEST(Crc32, ChunkedEqualsWholeOnEveryPath) {
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(1 << 16);
    for (auto &b : buf) b = static_cast<uint8_t>(rng());
    const uint32_t whole = fw::crc::bytewise(0xFFFFFFFFu, buf.data(), buf.size());
    for (const Path &path : paths()) {
        uint32_t reg = 0xFFFFFFFFu;
        size_t pos = 0;
        while (pos < buf.size()) {
            size_t n = std::min(buf.size() - pos, static_cast<size_t>(rng() % 700));
            reg = path.fn(reg, buf.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(reg, whole) << path.name;
    }
}

#if defined(__aarch64__) || defined(__arm__)
// The other tests prove each path the build has; this one proves the build
// has the right ones, since a lost detection would leave every test green
// on the portable loop: 64-bit ARM uses its CRC32 instructions exactly when
// the CPU has them, 32-bit ARM keeps the portable loop.
TEST(Crc32, ArmUsesCrcInstructionsExactlyWhereTheCpuHasThem) {
    const char *name = "none";
    const fw::crc::UpdateFn fast = fw::crc::instruction_path(0, &name);
#if defined(__aarch64__)
    const bool cpu_has_crc = (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
    ASSERT_EQ(fast != nullptr, cpu_has_crc) << name;
    if (cpu_has_crc) {
        EXPECT_STREQ(name, "armv8-crc32");
        EXPECT_STREQ(fw::crc::fast_path_name(), "armv8-crc32");
        EXPECT_EQ(fw::crc::active(), fast);
    }
#else
    EXPECT_EQ(fast, nullptr) << name;
    EXPECT_EQ(fw::crc::active(), &fw::crc::portable);
#endif
}
#endif

TEST(Crc32, NonPositiveLengthLeavesRegister) {
    EXPECT_EQ(fw_crc32(0x12345678u, "abc", 0), 0x12345678u);
    EXPECT_EQ(fw_crc32(0x12345678u, "abc", -5), 0x12345678u);
}

TEST(Crc32Stream, CoversAtMostCountBytesAndStopsAtEndOfFile) {
    fwtest::DeviceRoot root;
    std::string data(10000, '\0');
    std::mt19937 rng(3);
    for (auto &c : data) c = static_cast<char>(rng());
    root.write("/pkg", data);
    auto crc_of = [&](size_t n) {
        return fw::crc::bytewise(0xFFFFFFFFu, reinterpret_cast<const uint8_t *>(data.data()), n);
    };
    FILE *f = std::fopen(root.path("/pkg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fw_crc32_stream(f, 5000), crc_of(5000));
    EXPECT_EQ(std::ftell(f), 5000);
    std::rewind(f);
    EXPECT_EQ(fw_crc32_stream(f, 0), 0xFFFFFFFFu);
    // A count beyond the end covers only the bytes there are.
    EXPECT_EQ(fw_crc32_stream(f, 20000), crc_of(10000));
    std::fclose(f);
}

}  // namespace
