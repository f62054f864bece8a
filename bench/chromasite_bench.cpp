// cs_downsample against the program's own frame loop step, into memory:
// one 1920 x 1080 4:4:4 frame to 4:2:0 (phases 0 2), 8 and 10 bits.
// BM_ProgramFrame is quartersieve's convertFrame on the frame as read;
// BM_LibraryInPlace the library on the same planes, its result where the
// frame's chroma was (the program's way); BM_LibraryToPlanes into planes
// of their own (the band path, which copies each band's rows first), on
// range(1) threads. Every run starts from the same bytes, restored outside
// the timing. Bytes: the 4:4:4 frame.
#include <chromasite.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "quartersieve.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

std::vector<uint8_t> randomFrame(int32_t depth)
{
    const size_t samples = size_t(3) * kWidth * kHeight;
    std::vector<uint8_t> bytes(samples * (depth > 8 ? 2 : 1));
    std::mt19937 rng(1);
    if (depth > 8)
        for (size_t n = 0; n < samples; ++n) {
            const uint32_t s = rng() & ((1u << depth) - 1);
            bytes[2 * n] = uint8_t(s & 255);
            bytes[2 * n + 1] = uint8_t(s >> 8);
        }
    else
        for (uint8_t& b : bytes)
            b = uint8_t(rng());
    return bytes;
}

FrameFormat formatOf(int32_t depth)
{
    FrameFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.depth = depth;
    format.uv_ph_y = 2;
    return format;
}

// The frame's planes as the library sees them: back to back, the width
// their stride.
cs_image imageOf(uint8_t* frame, int32_t depth, cs_chroma chroma)
{
    cs_image image;
    cs_image_default(&image);
    image.width = kWidth;
    image.height = kHeight;
    image.depth = unsigned(depth);
    image.chroma = chroma;
    const ptrdiff_t bytes = depth > 8 ? 2 : 1;
    const ptrdiff_t plane = ptrdiff_t(kWidth) * kHeight * bytes;
    for (int p = 0; p < 3; ++p) {
        image.data[p] = frame + p * plane;
        image.stride[p] = kWidth * bytes;
    }
    return image;
}

void BM_ProgramFrame(benchmark::State& state)
{
    const int32_t depth = int32_t(state.range(0));
    const FrameFormat format = formatOf(depth);
    const std::vector<uint8_t> source = randomFrame(depth);
    std::vector<uint8_t> block(source.size());
    std::vector<int32_t> t(size_t(frameIntermediateValueCount(format)));
    iovec parts[kUpsampledPartsPerFrame];
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(source.begin(), source.end(), block.begin());
        state.ResumeTiming();
        convertFrame(block.data(), nullptr, format, false, t.data(), parts);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void BM_LibraryInPlace(benchmark::State& state)
{
    const int32_t depth = int32_t(state.range(0));
    const std::vector<uint8_t> source = randomFrame(depth);
    std::vector<uint8_t> block(source.size());
    const cs_image src = imageOf(block.data(), depth, CS_CHROMA_444);
    cs_image dst = src;
    dst.chroma = CS_CHROMA_420;
    cs_subsample_params params;
    cs_subsample_params_default(&params);
    params.phase_y = 2;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(source.begin(), source.end(), block.begin());
        state.ResumeTiming();
        if (cs_downsample(&src, &dst, &params) != CS_OK) {
            state.SkipWithError(cs_last_error());
            return;
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void BM_LibraryToPlanes(benchmark::State& state)
{
    const int32_t depth = int32_t(state.range(0));
    std::vector<uint8_t> source = randomFrame(depth);
    std::vector<uint8_t> out(source.size());
    const cs_image src = imageOf(source.data(), depth, CS_CHROMA_444);
    cs_image dst = imageOf(out.data(), depth, CS_CHROMA_420);
    dst.data[0] = nullptr;   // the luma left where it is
    dst.stride[1] = dst.stride[2] = dst.stride[1] / 2;
    cs_subsample_params params;
    cs_subsample_params_default(&params);
    params.phase_y = 2;
    params.threads = unsigned(state.range(1));
    for (auto _ : state) {
        if (cs_downsample(&src, &dst, &params) != CS_OK) {
            state.SkipWithError(cs_last_error());
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

BENCHMARK(BM_ProgramFrame)->ArgName("depth")->Arg(8)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryInPlace)->ArgName("depth")->Arg(8)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryToPlanes)
    ->ArgNames({"depth", "threads"})
    ->ArgsProduct({{8, 10}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}   // namespace

BENCHMARK_MAIN();
