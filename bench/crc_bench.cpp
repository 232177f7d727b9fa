// SPDX-License-Identifier: MIT
// CRC-32 throughput of each path of the module, with the system zlib's
// crc32 as an outside reference in the same run (linked here only; the
// module never uses it). bench/run.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "package/crc32.h"

namespace {

constexpr size_t kSize = 256 * 1024;  // within L2: the CRC, not memory, is measured

const std::vector<uint8_t> &data() {
    static const std::vector<uint8_t> d = [] {
        std::vector<uint8_t> v(kSize);
        std::mt19937 rng(1);
        for (auto &b : v) b = static_cast<uint8_t>(rng());
        return v;
    }();
    return d;
}

void run(benchmark::State &state, fw::crc::UpdateFn fn) {
    const auto &d = data();
    uint32_t reg = 0xFFFFFFFFu;
    for (auto _ : state) {
        reg = fn(reg, d.data(), d.size());
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_bytewise(benchmark::State &s) { run(s, fw::crc::bytewise); }
void BM_portable(benchmark::State &s) { run(s, fw::crc::portable); }
void BM_fast(benchmark::State &s) {
    if (!fw::crc::fast_path()) {
        s.SkipWithError("no instruction path on this CPU");
        return;
    }
    s.SetLabel(fw::crc::fast_path_name());
    run(s, fw::crc::fast_path());
}
void BM_zlib(benchmark::State &s) {
    const auto &d = data();
    uLong c = crc32(0L, Z_NULL, 0);
    for (auto _ : s) {
        c = crc32(c, d.data(), static_cast<uInt>(d.size()));
        benchmark::DoNotOptimize(c);
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(d.size()));
}

BENCHMARK(BM_bytewise);
BENCHMARK(BM_portable);
BENCHMARK(BM_fast);
BENCHMARK(BM_zlib);

}  // namespace

int main(int argc, char **argv) {
    // The paths are compared with zlib only if they compute the same CRC:
    // ours is the bare register (started at 0xFFFFFFFF, no final
    // inversion), zlib's crc32 inverts on entry and exit.
    const auto &d = data();
    const uint32_t ours = ~fw::crc::portable(0xFFFFFFFFu, d.data(), d.size());
    const uint32_t theirs = static_cast<uint32_t>(crc32(0L, d.data(), static_cast<uInt>(d.size())));
    if (ours != theirs) {
        std::fprintf(stderr, "bench_crc: the portable CRC (0x%08x) is not zlib's (0x%08x)\n", ours, theirs);
        return 1;
    }
    // The other instruction paths of this CPU, for comparison.
    const char *name = nullptr;
    for (int i = 1; fw::crc::UpdateFn f = fw::crc::instruction_path(i, &name); ++i)
        benchmark::RegisterBenchmark((std::string("BM_also_") + name).c_str(), [f](benchmark::State &s) { run(s, f); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
