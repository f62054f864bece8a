// Throughput of the chroma filter variants: the 8-bit ones on a 1920 x 1080
// frame per phase pair, the 8-bit and the 16-bit ones on 176 x 144,
// 1920 x 1080 and 3840 x 2160 frames at phases 0 2. Bytes counted: the two
// full-size chroma planes read (two bytes per sample for 16-bit planes).
// Then, at 1920 x 1080 and 8 or 10 bits, the one-direction filters (4:2:2,
// 4:4:0; phase 2) and the upsampler from 4:2:0, 4:2:2 and 4:4:0 (phases
// 0 2), whose bytes are the two full-size chroma planes it writes: the
// upsampler from 4:2:0 and the 4:2:0 filter above handle the same frames.
// Last, whole 1920 x 1080 and 720 x 576 frames as the program converts them (4:2:0,
// down and -up, 8 and 10 bits), progressive and as fields (H.262's
// phases): the fields' run against the progressive one of the same frames.
#include "quartersieve.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace {

// The level's downsample kernel on planes of width x height Samples,
// random below 2^depth, at the phases given.
template <class Sample>
void runKernel(benchmark::State& state, SimdLevel level, int32_t width, int32_t height,
               int32_t depth, int phx, int phy)
{
    // Looked up before any buffer is made: a null pointer means there is no such variant for this
    // sample type.
    const auto kernel = chromaKernelsFor<Sample>(level).downsample;
    // The comparison relies on SimdLevel's numeric order (Scalar 0, Sse2 1, Avx2 2). A kernel
    // above the detected level must not be called, since its instructions could end the process.
    if (kernel == nullptr || int(level) > int(detectSimdLevel())) {
        state.SkipWithError("variant not available on this machine");
        // SkipWithError only marks the run as failed, so the return is what keeps the kernel from
        // being reached.
        return;
    }
    // Both dimensions are rounded up to a multiple of 16. Of the sizes registered here only 1080
    // changes: (1080 + 15) / 16 = 68, so 1088 rows are allocated; 1920, 3840, 176, 144 and 2160
    // stay as they are.
    const int32_t stride = (width + 15) / 16 * 16;
    const int32_t rows = (height + 15) / 16 * 16;
    // A fixed seed gives every variant the same samples at a given size and depth, so their times
    // can be compared.
    std::mt19937 rng(1);
    std::vector<Sample> source(size_t(stride) * rows);
    for (Sample& s : source)
        s = Sample(rng() & ((1u << depth) - 1));
    std::vector<Sample> u(source.size()), v(source.size());
    // The kernel's scratch space, allocated outside the loop so that its allocation is not timed.
    std::vector<int32_t> t(size_t(intermediateValueCount(width, height)));
    for (auto _ : state) {
        // The kernel works in place, so both planes are restored before each call; otherwise the
        // second iteration would filter the first one's output. The copies stay outside the
        // measured time, and as the sizes match they reuse the vectors' storage.
        state.PauseTiming();
        u = source;
        v = source;
        state.ResumeTiming();
        kernel(u.data(), v.data(), stride, width, height, phx, phy, depth, t.data());
        benchmark::DoNotOptimize(u.data());
        benchmark::DoNotOptimize(v.data());
    }
    // Padding rows are not counted: a 1920 x 1080 frame is 2 * 1920 * 1080 = 4147200 bytes per
    // iteration at 8 bits and twice that for 16-bit samples.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * width * height *
                            int64_t(sizeof(Sample)));
}

// Phase pairs at 1920 x 1080 (the 8-bit figures kept since the start).
void runVariant(benchmark::State& state, SimdLevel level)
{
    runKernel<uint8_t>(state, level, 1920, 1080, 8, int(state.range(0)), int(state.range(1)));
}

// One size, given as range 0 and 1, at phases 0 2.
void runSized(benchmark::State& state, SimdLevel level)
{
    runKernel<uint8_t>(state, level, int32_t(state.range(0)), int32_t(state.range(1)), 8, 0, 2);
}

// The same for 16-bit planes, at the depth of range 2.
void run16(benchmark::State& state, SimdLevel level)
{
    runKernel<uint16_t>(state, level, int32_t(state.range(0)), int32_t(state.range(1)),
                        int32_t(state.range(2)), 0, 2);
}

// Sixteen runs, one for each pair of phases from 0 to 3. The order of the arguments is what
// runVariant relies on: range 0 is phx, range 1 is phy.
void phasePairs(benchmark::internal::Benchmark* b)
{
    for (int phx = 0; phx < 4; ++phx)
        for (int phy = 0; phy < 4; ++phy)
            b->Args({phx, phy});
    b->ArgNames({"phx", "phy"})->Unit(benchmark::kMillisecond);
}

// Six runs, the three sizes at 10 bits and then at 16. Depth comes last in the arguments because
// run16 reads it as range 2.
void sizes(benchmark::internal::Benchmark* b)
{
    // Both depths need uint16_t samples, the only type run16 uses.
    for (int64_t depth : {10, 16})
        for (const auto& size : {std::pair<int64_t, int64_t>{176, 144}, {1920, 1080}, {3840, 2160}})
            b->Args({size.first, size.second, depth});
    b->ArgNames({"w", "h", "depth"})->Unit(benchmark::kMicrosecond);
}

void eightBitSizes(benchmark::internal::Benchmark* b)
{
    // Only the first pair names its type: the list's element type is deduced from it, and the bare
    // braces after it are converted to that type.
    for (const auto& size : {std::pair<int64_t, int64_t>{176, 144}, {1920, 1080}, {3840, 2160}})
        b->Args({size.first, size.second});
    b->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);
}

// BENCHMARK registers a function that takes only the state, so each level gets a small wrapper
// that fixes it.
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
void BM_ChromaSizedScalar(benchmark::State& state)
{
    runSized(state, SimdLevel::Scalar);
}
void BM_ChromaSizedSse2(benchmark::State& state)
{
    runSized(state, SimdLevel::Sse2);
}
void BM_ChromaSizedAvx2(benchmark::State& state)
{
    runSized(state, SimdLevel::Avx2);
}
void BM_Chroma16Scalar(benchmark::State& state)
{
    run16(state, SimdLevel::Scalar);
}
void BM_Chroma16Sse2(benchmark::State& state)
{
    run16(state, SimdLevel::Sse2);
}
void BM_Chroma16Avx2(benchmark::State& state)
{
    run16(state, SimdLevel::Avx2);
}

// A one-direction filter, across (4:2:2) or down (4:4:0), at phase 2 on a
// 1920 x 1080 frame of the depth (bytes at 8, 16-bit samples above).
template <class Sample>
void runOneWay(benchmark::State& state, SimdLevel level, bool across, int32_t depth)
{
    const ChromaKernels<Sample> kernels = chromaKernelsFor<Sample>(level);
    // Both directions share one signature, with a single phase where the 4:2:0 kernel takes two,
    // so one pointer serves for either.
    const auto kernel = across ? kernels.downsample422 : kernels.downsample440;
    if (kernel == nullptr || int(level) > int(detectSimdLevel())) {
        state.SkipWithError("variant not available on this machine");
        return;
    }
    // No rounding as in runKernel: the stride equals the width and the planes hold exactly 1920 x
    // 1080 samples.
    const int32_t width = 1920, height = 1080, stride = 1920;
    std::mt19937 rng(1);
    std::vector<Sample> source(size_t(stride) * height);
    for (Sample& s : source)
        s = Sample(rng() & ((1u << depth) - 1));
    std::vector<Sample> u(source.size()), v(source.size());
    std::vector<int32_t> t(size_t(intermediateValueCount(width, height)));
    for (auto _ : state) {
        // Restored untimed for the same reason as in runKernel: these filters also overwrite their
        // input.
        state.PauseTiming();
        u = source;
        v = source;
        state.ResumeTiming();
        kernel(u.data(), v.data(), stride, width, height, 2, depth, t.data());
        benchmark::DoNotOptimize(u.data());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * width * height *
                            int64_t(sizeof(Sample)));
}

// The upsampler to 1920 x 1080 from the layout's input (floor of the
// halved directions), at phases 0 2.
template <class Sample>
void runUpsample(benchmark::State& state, SimdLevel level, int32_t subsample, int32_t depth)
{
    const auto kernel = chromaKernelsFor<Sample>(level).upsample;
    if (kernel == nullptr || int(level) > int(detectSimdLevel())) {
        state.SkipWithError("variant not available on this machine");
        return;
    }
    const int32_t width = 1920, height = 1080;
    // Only the halved directions shrink: the input is 960 x 540 for 4:2:0, 960 x 1080 for 4:2:2
    // and 1920 x 540 for 4:4:0.
    const int32_t inWidth = subsample == kChroma440 ? width : width / 2;
    const int32_t inHeight = subsample == kChroma422 ? height : height / 2;
    std::mt19937 rng(1);
    std::vector<Sample> u(size_t(inWidth) * inHeight), v(u.size());
    // One generator fills u and then v, so the two planes differ, while runKernel gives both the
    // same samples.
    for (std::vector<Sample>* plane : {&u, &v})
        for (Sample& s : *plane)
            s = Sample(rng() & ((1u << depth) - 1));
    std::vector<Sample> outU(size_t(width) * height), outV(outU.size());
    // Sized by the output width and the input height, not by the output frame.
    std::vector<int32_t> t(size_t(upsampleIntermediateValueCount(width, inHeight)));
    // The results go to planes of their own, so nothing has to be restored between iterations and
    // the timer is never paused.
    for (auto _ : state) {
        kernel(u.data(), v.data(), inWidth, inWidth, inHeight, outU.data(), outV.data(), width,
               width, height, subsample, 0, 2, depth, t.data());
        benchmark::DoNotOptimize(outU.data());
        benchmark::DoNotOptimize(outV.data());
    }
    // Output bytes, so the figure per iteration is the same for all three layouts although their
    // inputs differ in size: 4147200 at 8 bits, 8294400 at 10.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * width * height *
                            int64_t(sizeof(Sample)));
}

// Range 0 is the depth: 8 runs on bytes, 10 on 16-bit samples.
void oneWay(benchmark::State& state, SimdLevel level, bool across)
{
    const int32_t depth = int32_t(state.range(0));
    if (depth == 8)
        runOneWay<uint8_t>(state, level, across, depth);
    else
        runOneWay<uint16_t>(state, level, across, depth);
}

// Picks the sample type from range 0 as oneWay does; a depth other than 8 runs on 16-bit samples.
void upsample(benchmark::State& state, SimdLevel level, int32_t subsample)
{
    const int32_t depth = int32_t(state.range(0));
    if (depth == 8)
        runUpsample<uint8_t>(state, level, subsample, depth);
    else
        runUpsample<uint16_t>(state, level, subsample, depth);
}

void depths(benchmark::internal::Benchmark* b)
{
    b->Arg(8)->Arg(10)->ArgNames({"depth"})->Unit(benchmark::kMicrosecond);
}

void BM_Chroma422Scalar(benchmark::State& state)
{
    oneWay(state, SimdLevel::Scalar, true);
}
void BM_Chroma422Sse2(benchmark::State& state)
{
    oneWay(state, SimdLevel::Sse2, true);
}
void BM_Chroma422Avx2(benchmark::State& state)
{
    oneWay(state, SimdLevel::Avx2, true);
}
void BM_Chroma440Scalar(benchmark::State& state)
{
    oneWay(state, SimdLevel::Scalar, false);
}
void BM_Chroma440Sse2(benchmark::State& state)
{
    oneWay(state, SimdLevel::Sse2, false);
}
void BM_Chroma440Avx2(benchmark::State& state)
{
    oneWay(state, SimdLevel::Avx2, false);
}
void BM_Upsample420Scalar(benchmark::State& state)
{
    upsample(state, SimdLevel::Scalar, kChroma420);
}
void BM_Upsample420Sse2(benchmark::State& state)
{
    upsample(state, SimdLevel::Sse2, kChroma420);
}
void BM_Upsample420Avx2(benchmark::State& state)
{
    upsample(state, SimdLevel::Avx2, kChroma420);
}
// From 4:2:2 and 4:4:0 only the vector levels are timed; the scalar upsampler is timed from 4:2:0
// alone.
void BM_Upsample422Sse2(benchmark::State& state)
{
    upsample(state, SimdLevel::Sse2, kChroma422);
}
void BM_Upsample422Avx2(benchmark::State& state)
{
    upsample(state, SimdLevel::Avx2, kChroma422);
}
void BM_Upsample440Sse2(benchmark::State& state)
{
    upsample(state, SimdLevel::Sse2, kChroma440);
}
void BM_Upsample440Avx2(benchmark::State& state)
{
    upsample(state, SimdLevel::Avx2, kChroma440);
}

// One frame converted as the program does (convertFrame, at this CPU's
// level), from its bytes as read; range 0: fields or not, range 1: -up or
// not, range 2: the depth, ranges 3 and 4 the size (1920 x 1080 and
// 720 x 576, the interlaced HD and SD frames). Bytes: the frame as read.
void BM_FrameFields(benchmark::State& state)
{
    FrameFormat format;
    format.width = int32_t(state.range(3));
    format.height = int32_t(state.range(4));
    format.fields = state.range(0) != 0;
    format.upsample = state.range(1) != 0;
    format.depth = int32_t(state.range(2));
    format.uv_ph_y = format.fields ? 0 : 2;
    const int64_t inBytes = inputFrameBytes(format);
    std::mt19937 rng(1);
    std::vector<uint8_t> source(static_cast<size_t>(inBytes));
    const uint32_t mask = format.depth > 8 ? 0x3ff : 0xff;
    for (size_t n = 0; n + 1 < source.size(); n += 2) {
        const uint32_t s = rng() & mask;
        source[n] = uint8_t(format.depth > 8 ? s & 0xff : s);
        source[n + 1] = uint8_t(format.depth > 8 ? s >> 8 : rng() & 0xff);
    }
    std::vector<uint8_t> block(size_t(framesBlockBytes(format, 1)));
    uint8_t* chroma = chromaInBlock(block.data(), format, 1);
    std::vector<int32_t> t(size_t(std::max<int64_t>(1, frameIntermediateValueCount(format))));
    iovec parts[kUpsampledPartsPerFrame];
    // The upsampler leaves its input as it was read; the downsampler's is
    // its output, and comes afresh each time.
    std::copy(source.begin(), source.end(), block.begin());
    for (auto _ : state) {
        if (!format.upsample) {
            state.PauseTiming();
            std::copy(source.begin(), source.end(), block.begin());
            state.ResumeTiming();
        }
        convertFrame(block.data(), chroma, format, false, t.data(), parts);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * inBytes);
}

void frameCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"fields", "up", "depth", "w", "h"})->Unit(benchmark::kMicrosecond);
    for (const auto& [w, h] : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{720, 576}})
        for (int up : {0, 1})
            for (int depth : {8, 10})
                for (int fields : {0, 1})
                    b->Args({fields, up, depth, w, h});
}

BENCHMARK(BM_ChromaScalar)->Apply(phasePairs);
BENCHMARK(BM_ChromaSse2)->Apply(phasePairs);
BENCHMARK(BM_ChromaAvx2)->Apply(phasePairs);
BENCHMARK(BM_ChromaSizedScalar)->Apply(eightBitSizes);
BENCHMARK(BM_ChromaSizedSse2)->Apply(eightBitSizes);
BENCHMARK(BM_ChromaSizedAvx2)->Apply(eightBitSizes);
BENCHMARK(BM_Chroma16Scalar)->Apply(sizes);
BENCHMARK(BM_Chroma16Sse2)->Apply(sizes);
BENCHMARK(BM_Chroma16Avx2)->Apply(sizes);
BENCHMARK(BM_Chroma422Scalar)->Apply(depths);
BENCHMARK(BM_Chroma422Sse2)->Apply(depths);
BENCHMARK(BM_Chroma422Avx2)->Apply(depths);
BENCHMARK(BM_Chroma440Scalar)->Apply(depths);
BENCHMARK(BM_Chroma440Sse2)->Apply(depths);
BENCHMARK(BM_Chroma440Avx2)->Apply(depths);
BENCHMARK(BM_Upsample420Scalar)->Apply(depths);
BENCHMARK(BM_Upsample420Sse2)->Apply(depths);
BENCHMARK(BM_Upsample420Avx2)->Apply(depths);
BENCHMARK(BM_Upsample422Sse2)->Apply(depths);
BENCHMARK(BM_Upsample422Avx2)->Apply(depths);
BENCHMARK(BM_Upsample440Sse2)->Apply(depths);
BENCHMARK(BM_Upsample440Avx2)->Apply(depths);
BENCHMARK(BM_FrameFields)->Apply(frameCases);

}   // namespace

BENCHMARK_MAIN();
