// sitingprobe's fit on 30 frames of 1920 x 1080, at several thread counts;
// one pass over the files with one trial position; -cost on 10 of the
// frames; and the two kernels per variant. The files (a zone plate and its
// 4:2:0 by 2 x 2 averages, which sit at (1/2, 1/2)) are written once to
// /dev/shm, or /tmp without it, and removed at the end.
#include "probe_kernels.h"
#include "sitingprobe.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Both dimensions are even, so the 2 x 2 blocks cover the frame exactly and the small chroma
// planes are 960 x 540.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 30;

// Owns the two files: the constructor writes them and the destructor deletes them. At 30 frames
// the 4:4:4 file takes 186624000 bytes and the 4:2:0 file half of that.
struct BenchFiles {
    std::string reference;
    std::string test;
    BenchFiles()
    {
        struct stat st;
        const std::string dir = stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
        // The process id keeps the files of two simultaneous runs apart.
        const std::string stem = dir + "/siting_probe_bench_" + std::to_string(getpid());
        reference = stem + "_444.yuv";
        test = stem + "_420.yuv";
        FILE* ref = std::fopen(reference.c_str(), "wb");
        FILE* out = std::fopen(test.c_str(), "wb");
        const double pi = 3.14159265358979323846;
        // Sets how fine the rings get. The phase a * dx * dx changes by 2 * a * dx per sample,
        // which at the edge (dx = 960) is 0.7 * pi, or 0.35 cycles: below the limit of 0.5 at full
        // size, but above it once the plane is halved.
        const double a = pi * 0.35 / (kWidth / 2.0);
        const double b = pi * 0.35 / (kHeight / 2.0);
        std::vector<uint8_t> plane(size_t(kWidth) * kHeight);
        std::vector<uint8_t> half(size_t(kWidth / 2) * (kHeight / 2));
        for (int n = 0; n < kFrames; ++n) {
            for (int p = 0; p < 3; ++p) {
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) {
                        // The centre moves a little with each frame, by a fraction of a sample, so
                        // the frames are not copies of one another.
                        const double dx = x - kWidth / 2.0 + 0.37 * n;
                        const double dy = y - kHeight / 2.0 + 0.21 * n;
                        // Planes 0 and 1 are rings one radian apart; plane 2 has the sign of the
                        // vertical term flipped, so the two chroma planes carry different
                        // patterns.
                        const double phase = p == 2 ? a * dx * dx - b * dy * dy + 0.5
                                                    : a * dx * dx + b * dy * dy + p;
                        // 128 plus or minus 96 stays within 32 to 224, so the cast to a byte
                        // cannot wrap.
                        plane[size_t(y) * kWidth + size_t(x)] =
                            uint8_t(std::lround(128 + 96 * std::cos(phase)));
                    }
                std::fwrite(plane.data(), 1, plane.size(), ref);
                // Luma goes into the 4:2:0 file at full size; only planes 1 and 2 reach the
                // averaging.
                if (p == 0) {
                    std::fwrite(plane.data(), 1, plane.size(), out);
                    continue;
                }
                for (int y = 0; y < kHeight / 2; ++y)
                    for (int x = 0; x < kWidth / 2; ++x) {
                        // Points at the block's top left sample; adding kWidth reaches the row
                        // below. The + 2 rounds to nearest: 10, 10, 11, 11 sum to 42, and 44 / 4 =
                        // 11.
                        const uint8_t* s = plane.data() + size_t(2 * y) * kWidth + size_t(2 * x);
                        half[size_t(y) * (kWidth / 2) + size_t(x)] =
                            uint8_t((s[0] + s[1] + s[kWidth] + s[kWidth + 1] + 2) / 4);
                    }
                std::fwrite(half.data(), 1, half.size(), out);
            }
        }
        // Closing flushes what is still buffered, which must happen before a benchmark opens the
        // files by path.
        std::fclose(ref);
        std::fclose(out);
    }
    ~BenchFiles()
    {
        std::remove(reference.c_str());
        std::remove(test.c_str());
    }
};

const BenchFiles& benchFiles()
{
    // Built at the first call, so a run filtered to the kernel benchmarks writes no files. Later
    // calls share the same pair, which is removed at normal program exit.
    static const BenchFiles files;
    return files;
}

// The caller owns the source and ends with closeProbeSource.
ProbeSource openBenchSource()
{
    ProbeRequest request;
    request.width = kWidth;
    request.height = kHeight;
    request.referencePath = benchFiles().reference;
    request.testPath = benchFiles().test;
    ProbeSource source;
    std::string error;
    if (!openProbeSource(request, &source, &error))
        std::fprintf(stderr, "%s\n", error.c_str());
    return source;
}

// The whole fit, as the program runs it.
void BM_FitSiting(benchmark::State& state)
{
    ProbeSource source = openBenchSource();
    ProbeFit fit;
    std::string error;
    for (auto _ : state) {
        if (!fitSiting(source, int(state.range(0)), &fit, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(fit.plane[0].sse);
    }
    // Frames are given per iteration; the flag multiplies them by the iterations and divides by
    // the time.
    state.counters["frames/s"] =
        benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    // The offset found by the last fit is shown beside the time, so a change in the result is as
    // visible as a change in speed.
    state.counters["Cb x16"] = fit.plane[0].offset.x;
    state.counters["Cb y16"] = fit.plane[0].offset.y;
    closeProbeSource(&source);
}
// The argument is the thread count. Wall-clock time is used because the main thread's CPU time
// would leave out work done on other threads.
BENCHMARK(BM_FitSiting)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One pass over every frame with one trial position per plane.
void BM_OnePass(benchmark::State& state)
{
    ProbeSource source = openBenchSource();
    EvalRequest request;
    // One point in each plane's list, so a pass does the least evaluation work and its time is
    // mainly that of going through the frames.
    request.points[0] = {{8, 8}};
    request.points[1] = {{8, 8}};
    EvalResult result;
    std::string error;
    for (auto _ : state) {
        if (!evaluateOffsets(source, request, int(state.range(0)), &result, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(result.sse[0][0]);
    }
    closeProbeSource(&source);
}
BENCHMARK(BM_OnePass)->Arg(1)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);

// -cost on the first 10 frames: 16 phases used x 16 assumed, both planes.
void BM_MismatchCost(benchmark::State& state)
{
    // Only the reference path is set: the cost is measured from the 4:4:4 file alone.
    ProbeRequest request;
    request.width = kWidth;
    request.height = kHeight;
    request.referencePath = benchFiles().reference;
    request.frameLimit = 10;
    ProbeSource source;
    std::string error;
    if (!openCostSource(request, &source, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CostTable table;
    for (auto _ : state) {
        if (!measureMismatchCost(source, int(state.range(0)), &table, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(table.sse[0][0]);
    }
    // Uses the request's own limit, so the rate follows if the number of frames is changed.
    state.counters["frames/s"] = benchmark::Counter(double(request.frameLimit),
                                                    benchmark::Counter::kIsIterationInvariantRate);
    closeProbeSource(&source);
}
BENCHMARK(BM_MismatchCost)->Arg(1)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);

// The kernels over one 1080p row, per variant.
void BM_Combine(benchmark::State& state)
{
    const ProbeKernels kernels = probeKernelsFor(SimdLevel(state.range(0)));
    if (kernels.combine == nullptr || state.range(0) > int(detectSimdLevel())) {
        state.SkipWithError("no such variant here");
        return;
    }
    // All the input rows share one block, row k starting at k * kWidth; src holds the pointers to
    // them that the kernel takes.
    std::vector<float> rows(size_t(kModelTaps) * kWidth);
    std::mt19937 random(3);
    for (float& v : rows)
        v = float(random() % 256);
    const float* src[kModelTaps];
    for (int k = 0; k < kModelTaps; ++k)
        src[k] = rows.data() + size_t(k) * kWidth;
    std::vector<float> out(kWidth);
    for (auto _ : state) {
        kernels.combine(src, modelFilter().taps[5], kWidth, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts input samples, kModelTaps for each output value, not output values.
    state.SetItemsProcessed(state.iterations() * kWidth * kModelTaps);
    // The benchmark's name shows the level only as a number, so the label adds its name.
    state.SetLabel(simdLevelName(SimdLevel(state.range(0))));
}
BENCHMARK(BM_Combine)->Arg(int(SimdLevel::Scalar))->Arg(int(SimdLevel::Avx2));

// Times the error sum over two rows of whole values from 0 to 255. The returned sum goes straight
// to DoNotOptimize, as otherwise the call's result would be unused.
void BM_SquaredError(benchmark::State& state)
{
    const ProbeKernels kernels = probeKernelsFor(SimdLevel(state.range(0)));
    if (kernels.squaredError == nullptr || state.range(0) > int(detectSimdLevel())) {
        state.SkipWithError("no such variant here");
        return;
    }
    std::vector<float> a(kWidth);
    std::vector<float> b(kWidth);
    std::mt19937 random(5);
    for (int i = 0; i < kWidth; ++i) {
        a[size_t(i)] = float(random() % 256);
        b[size_t(i)] = float(random() % 256);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(kernels.squaredError(a.data(), b.data(), kWidth));
    state.SetItemsProcessed(state.iterations() * kWidth);
    state.SetLabel(simdLevelName(SimdLevel(state.range(0))));
}
BENCHMARK(BM_SquaredError)->Arg(int(SimdLevel::Scalar))->Arg(int(SimdLevel::Avx2));

}   // namespace

BENCHMARK_MAIN();
