// Throughput of the chroma filter variants on a 1920 x 1080 frame, per
// phase pair. Bytes counted: the two full-size chroma planes read.
#include "quartersieve.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

void runVariant(benchmark::State& state, SimdLevel level)
{
    const ChromaKernel kernel = chromaKernelFor(level);
    if (kernel == nullptr || int(level) > int(detectSimdLevel())) {
        state.SkipWithError("variant not available on this machine");
        return;
    }
    const int phx = int(state.range(0));
    const int phy = int(state.range(1));
    const int32_t stride = (kWidth + 15) / 16 * 16;
    const int32_t rows = (kHeight + 15) / 16 * 16;
    std::mt19937 rng(1);
    std::vector<uint8_t> source(size_t(stride) * rows);
    for (uint8_t& b : source)
        b = uint8_t(rng() >> 24);
    std::vector<uint8_t> u(source.size()), v(source.size());
    std::vector<int32_t> t(size_t(intermediateValueCount(kWidth, kHeight)));
    for (auto _ : state) {
        state.PauseTiming();
        u = source;
        v = source;
        state.ResumeTiming();
        kernel(u.data(), v.data(), stride, kWidth, kHeight, phx, phy, t.data());
        benchmark::DoNotOptimize(u.data());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kWidth * kHeight);
}

void phasePairs(benchmark::internal::Benchmark* b)
{
    for (int phx = 0; phx < 4; ++phx)
        for (int phy = 0; phy < 4; ++phy)
            b->Args({phx, phy});
    b->ArgNames({"phx", "phy"})->Unit(benchmark::kMillisecond);
}

void BM_ChromaScalar(benchmark::State& state)
{
    runVariant(state, SimdLevel::Scalar);
}
void BM_ChromaSse2(benchmark::State& state)
{
    runVariant(state, SimdLevel::Sse2);
}
void BM_ChromaAvx2(benchmark::State& state)
{
    runVariant(state, SimdLevel::Avx2);
}

BENCHMARK(BM_ChromaScalar)->Apply(phasePairs);
BENCHMARK(BM_ChromaSse2)->Apply(phasePairs);
BENCHMARK(BM_ChromaAvx2)->Apply(phasePairs);

}   // namespace

BENCHMARK_MAIN();
