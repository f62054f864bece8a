// Throughput of the conversion at a depth (convertPixelsAt's standard
// converters): bt709, limited range, 10-bit components to 10-bit samples,
// on stills of 176 x 144, 1920 x 1080 and 3840 x 2160 random colours.
// Counted: pixels (items) and the time per pixel ("per_pixel", seconds).
#include "stillstack.h"

#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

namespace {

void runConverter(benchmark::State& state, SimdLevel level)
{
    // Null when the level has no standard converter; the level test below then keeps out variants
    // this CPU or OS cannot run.
    const auto convert = pixelConvertersFor(level).standard;
    if (convert == nullptr || int(level) > int(detectSimdLevel())) {
        state.SkipWithError("variant not available on this machine");
        return;
    }
    const size_t count = size_t(state.range(0)) * size_t(state.range(1));
    const ColourSettings settings{10, ColourMatrix::Bt709, false};
    std::mt19937 rng(1);
    // Three components per pixel, so a 176 x 144 still takes 3 * 25344 = 76032 values. The mask
    // 1023 keeps them within the 10 bits announced to the converter.
    std::vector<uint16_t> rgb(3 * count);
    for (uint16_t& c : rgb)
        c = uint16_t(rng() & 1023);
    // The three output planes lie end to end in one buffer. Offsets are in bytes because the
    // sample size follows from the depth.
    const size_t planeBytes = count * size_t(bytesPerSample(settings.depth));
    std::vector<uint8_t> planes(3 * planeBytes);
    for (auto _ : state) {
        convert(rgb.data(), count, 10, settings, planes.data(), planes.data() + planeBytes,
                planes.data() + 2 * planeBytes);
        benchmark::DoNotOptimize(planes.data());
        // Makes the compiler treat the planes as read, so the stores cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
    // The rate is count * iterations / time, and kInvert turns it into seconds per pixel: 2073600
    // pixels in 2.0736 ms give 1e-9.
    state.counters["per_pixel"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (const auto& size : {std::pair<int64_t, int64_t>{176, 144}, {1920, 1080}, {3840, 2160}})
        b->Args({size.first, size.second});
    b->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);
}

void BM_ColourBt709Scalar(benchmark::State& state)
{
    runConverter(state, SimdLevel::Scalar);
}
void BM_ColourBt709Sse2(benchmark::State& state)
{
    runConverter(state, SimdLevel::Sse2);
}
void BM_ColourBt709Avx2(benchmark::State& state)
{
    runConverter(state, SimdLevel::Avx2);
}

BENCHMARK(BM_ColourBt709Scalar)->Apply(sizes);
BENCHMARK(BM_ColourBt709Sse2)->Apply(sizes);
BENCHMARK(BM_ColourBt709Avx2)->Apply(sizes);

}   // namespace

BENCHMARK_MAIN();
