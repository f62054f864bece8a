// What the depth check costs against the run it guards, on 10-bit 4:4:4
// frames of 1920 x 1080 and 3840 x 2160: each level's scan over a frame as
// read, the frame's read from a file in the page cache (pread of its bytes),
// and its conversion to 4:2:0 in place (convertFrameInPlace, phases 0 2).
// Bytes counted: the frame as read. The check's share of a one-thread run is
// its time over read + check + convert (+ the write, not counted here).
#include "quartersieve.h"
#include "sample_check.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// A 10-bit 4:4:4 frame of random samples, as the file holds it.
std::vector<uint8_t> tenBitFrame(int32_t width, int32_t height)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(size_t(6) * size_t(width) * size_t(height));
    for (size_t n = 0; n < bytes.size(); n += 2) {
        const uint16_t value = uint16_t(rng() & 1023);
        bytes[n] = uint8_t(value);
        bytes[n + 1] = uint8_t(value >> 8);
    }
    return bytes;
}

FrameFormat formatOf(benchmark::State& state)
{
    FrameFormat format;
    format.width = int32_t(state.range(0));
    format.height = int32_t(state.range(1));
    format.depth = 10;
    format.uv_ph_x = 0;
    format.uv_ph_y = 2;
    return format;
}

void checkFrame(benchmark::State& state, SimdLevel level)
{
    const FirstWordAbove scan = sampleChecksFor(level).firstWordAbove;
    if (scan == nullptr || int(level) > int(detectSimdLevel())) {
        state.SkipWithError("variant not available on this machine");
        return;
    }
    const FrameFormat format = formatOf(state);
    const std::vector<uint8_t> frame = tenBitFrame(format.width, format.height);
    const int64_t samples = int64_t(frame.size() / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(scan(frame.data(), samples, 1023));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

// The check as the programs call it: the best level, over the three planes.
void checkFrameAsRun(benchmark::State& state)
{
    const FrameFormat format = formatOf(state);
    const std::vector<uint8_t> frame = tenBitFrame(format.width, format.height);
    std::string message;
    for (auto _ : state)
        benchmark::DoNotOptimize(frameWithinDepth(frame.data(), format, 1, &message));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void readFrame(benchmark::State& state)
{
    const FrameFormat format = formatOf(state);
    const std::vector<uint8_t> frame = tenBitFrame(format.width, format.height);
    char path[] = "/tmp/sample_check_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, frame.data(), frame.size()) != ssize_t(frame.size())) {
        state.SkipWithError("cannot write the frame's file");
        return;
    }
    std::vector<uint8_t> to(frame.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(pread(fd, to.data(), to.size(), 0));
        benchmark::ClobberMemory();
    }
    close(fd);
    unlink(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void convertFrame(benchmark::State& state)
{
    const FrameFormat format = formatOf(state);
    const std::vector<uint8_t> source = tenBitFrame(format.width, format.height);
    std::vector<uint8_t> frame = source;
    int32_t* intermediate = allocFrameIntermediate(format);
    iovec parts[kUpsampledPartsPerFrame];
    for (auto _ : state) {
        state.PauseTiming();
        frame = source;
        state.ResumeTiming();
        convertFrameInPlace(frame.data(), format, false, intermediate, parts);
        benchmark::DoNotOptimize(frame.data());
    }
    std::free(intermediate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(checkFrame, scalar, SimdLevel::Scalar)->Apply(sizes);
BENCHMARK_CAPTURE(checkFrame, sse2, SimdLevel::Sse2)->Apply(sizes);
BENCHMARK_CAPTURE(checkFrame, avx2, SimdLevel::Avx2)->Apply(sizes);
BENCHMARK(checkFrameAsRun)->Apply(sizes);
BENCHMARK(readFrame)->Apply(sizes);
BENCHMARK(convertFrame)->Apply(sizes);

}   // namespace

BENCHMARK_MAIN();
