// CRC-32 throughput of each path of the module, with the system zlib's
// crc32 as an outside reference (benchmark only; the module never uses it).
#include <benchmark/benchmark.h>
#include <zlib.h>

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
    // The other instruction paths of this CPU, for comparison.
    const char *name = nullptr;
    for (int i = 1; fw::crc::UpdateFn f = fw::crc::instruction_path(i, &name); ++i)
        benchmark::RegisterBenchmark((std::string("BM_also_") + name).c_str(),
                                     [f](benchmark::State &s) { run(s, f); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
