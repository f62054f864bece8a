// Known results of the chroma filter on planes of 16-bit samples, on the
// reference and on the variant the program runs: the taps seen through
// stripes and points in a field of 30000, the clip at 2^depth - 1 and at 0.
#include "quartersieve.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct KernelCase {
    const char* name;
    DeepChromaKernel kernel;
};

const KernelCase kKernels[] = {
    {"scalar", downsampleChromaDeepScalar},
    {"dispatched", downsampleChromaDeep},
};

// The taps of the four phases, written out: tap k of output i lies over
// input 2i - 5 + k.
const int kTaps[4][12] = {
    {0, -4, -7, 11, 38, 52, 38, 11, -7, -4, 0, 0},
    {0, -2, -8, 5, 32, 50, 43, 18, -4, -8, 2, 0},
    {0, 0, -8, 0, 24, 48, 48, 24, 0, -8, 0, 0},
    {0, 2, -8, -4, 18, 43, 50, 32, 5, -8, -2, 0},
};

constexpr uint16_t kMarker = 0xA5A5;

// A chroma plane laid out as the frame buffers hold it: stride (in samples)
// and rows rounded up to 16, the picture in the top-left corner, a marker
// outside it.
struct DeepPlane {
    int32_t width, height, stride, rows;
    std::vector<uint16_t> samples;
    int at(int32_t r, int32_t c) const { return samples[size_t(r) * stride + c]; }
};

DeepPlane makePlane(int32_t width, int32_t height,
                    const std::function<int(int32_t, int32_t)>& sample)
{
    DeepPlane p{width, height, (width + 15) / 16 * 16, (height + 15) / 16 * 16, {}};
    p.samples.assign(size_t(p.stride) * p.rows, kMarker);
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c)
            p.samples[size_t(r) * p.stride + c] = uint16_t(sample(r, c));
    return p;
}

// Runs the kernel on U = plane and V = plane, checks both give the same
// result, and returns U.
DeepPlane downsample(DeepChromaKernel kernel, const DeepPlane& plane, int phx, int phy,
                     int32_t depth)
{
    DeepPlane u = plane;
    DeepPlane v = plane;
    std::vector<int32_t> t(size_t(intermediateValueCount(plane.width, plane.height)) + 1);
    kernel(u.samples.data(), v.samples.data(), plane.stride, plane.width, plane.height, phx, phy,
           depth, t.data());
    EXPECT_EQ(u.samples, v.samples);
    return u;
}

// floor(n / d) for d > 0, as the arithmetic shift of the vertical pass.
int64_t floorDiv(int64_t n, int64_t d)
{
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

class DeepChromaFilterTest : public ::testing::TestWithParam<KernelCase> {};

// A constant plane comes out as that constant clipped to 2^depth - 1
// (samples above it are taken as they are, not masked), for every phase
// pair; nothing outside the floor(w/2) x floor(h/2) corner is written.
TEST_P(DeepChromaFilterTest, ConstantPlanesComeOutClippedToTheDepth)
{
    struct Case {
        int32_t depth;
        int value, expected;
    };
    // clang-format off
    const Case cases[] = {
        {16, 0, 0}, {16, 1, 1}, {16, 32768, 32768}, {16, 65535, 65535},
        {9, 65535, 511}, {10, 2000, 1023}, {11, 2000, 2000}, {12, 65535, 4095},
        {13, 8191, 8191}, {14, 16384, 16383}, {15, 40000, 32767},
    };
    // clang-format on
    for (const Case& c : cases) {
        const DeepPlane in = makePlane(37, 23, [&](int, int) { return c.value; });
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy) {
                const DeepPlane out = downsample(GetParam().kernel, in, phx, phy, c.depth);
                for (int32_t r = 0; r < in.rows; ++r)
                    for (int32_t i = 0; i < in.stride; ++i) {
                        const bool output = r < 11 && i < 18;
                        ASSERT_EQ(out.at(r, i), output ? c.expected : in.at(r, i))
                            << "depth " << c.depth << " value " << c.value << " phases " << phx
                            << phy << " at " << r << "," << i;
                    }
            }
    }
}

// One full column (or row) of value p at position x in a field of 30000.
// Across the stripe T = 128 x 30000 + h[k] (p - 30000), k = x - 2i + 5, and
// the constant other direction multiplies by 128:
// q = 30000 + floor((h[k] (p - 30000) + 64) / 128). With p = 30000 +- 12800
// that is 30000 +- 100 h[k]; p = 30064 lands every odd tap on a half,
// 30000 + (h[k] + 1) / 2, rounded up; p = 65535 and 0 are the extremes.
// An even x reaches the odd taps, an odd x the even ones.
TEST_P(DeepChromaFilterTest, StripesShowEveryTapOfEveryPhaseInBothDirections)
{
    for (int phase = 0; phase < 4; ++phase)
        for (int x : {20, 21})
            for (int p : {42800, 17200, 30064, 65535, 0}) {
                const DeepPlane cols =
                    makePlane(48, 10, [&](int, int c) { return c == x ? p : 30000; });
                const DeepPlane rows =
                    makePlane(10, 48, [&](int r, int) { return r == x ? p : 30000; });
                const int other = 3 - phase;
                const DeepPlane h = downsample(GetParam().kernel, cols, phase, other, 16);
                const DeepPlane v = downsample(GetParam().kernel, rows, other, phase, 16);
                for (int32_t i = 0; i < 24; ++i) {
                    const int k = x - 2 * i + 5;
                    const int tap = k >= 0 && k < 12 ? kTaps[phase][k] : 0;
                    const int64_t expected = 30000 + floorDiv(int64_t(tap) * (p - 30000) + 64, 128);
                    for (int32_t m = 0; m < 5; ++m) {
                        ASSERT_EQ(h.at(m, i), expected)
                            << "phase " << phase << " column " << x << " value " << p << " output "
                            << i << " tap " << k;
                        ASSERT_EQ(v.at(i, m), expected)
                            << "phase " << phase << " row " << x << " value " << p << " output "
                            << i << " tap " << k;
                    }
                }
            }
    // Worked out for phase 0, column 20, p = 42800: outputs 7 .. 12 see taps
    // 11, 9, 7, 5, 3, 1 (0, -4, 11, 52, 11, -4).
    const DeepPlane cols = makePlane(48, 10, [](int, int c) { return c == 20 ? 42800 : 30000; });
    const DeepPlane out = downsample(GetParam().kernel, cols, 0, 2, 16);
    const int expected[6] = {30000, 29600, 31100, 35200, 31100, 29600};
    for (int32_t i = 7; i <= 12; ++i)
        EXPECT_EQ(out.at(3, i), expected[i - 7]) << "output " << i;
}

// A single 65535 at (y, x) in a field of 30000: the row through it gives
// T = 128 x 30000 + 35535 h[kx], every other row 128 x 30000, so
// q = 30000 + floor((35535 h[kx] v[ky] + 8192) / 16384), kx = x - 2i + 5,
// ky = y - 2j + 5; for every pair of phases.
TEST_P(DeepChromaFilterTest, APointGivesTheProductOfItsTwoTaps)
{
    for (int phx = 0; phx < 4; ++phx)
        for (int phy = 0; phy < 4; ++phy)
            for (int y : {14, 15})
                for (int x : {16, 17}) {
                    const DeepPlane in = makePlane(
                        32, 30, [&](int r, int c) { return r == y && c == x ? 65535 : 30000; });
                    const DeepPlane out = downsample(GetParam().kernel, in, phx, phy, 16);
                    for (int32_t j = 0; j < 15; ++j)
                        for (int32_t i = 0; i < 16; ++i) {
                            const int kx = x - 2 * i + 5;
                            const int ky = y - 2 * j + 5;
                            const int h = kx >= 0 && kx < 12 ? kTaps[phx][kx] : 0;
                            const int v = ky >= 0 && ky < 12 ? kTaps[phy][ky] : 0;
                            ASSERT_EQ(out.at(j, i), 30000 + floorDiv(35535 * h * v + 8192, 16384))
                                << "phases " << phx << "," << phy << " point " << y << "," << x
                                << " output " << j << "," << i;
                        }
                }
}

// A hard step: 2^depth - 1 in columns 0..11, 0 after. With constant rows
// the output is (T + 64) >> 7, T = max x (the phase-0 taps over the bright
// columns): outputs 0..3 and 5 sum 128 taps (max), output 4 sums 132 (over
// max: clipped), output 6 sums 38 ((38 max + 64) >> 7), output 7 sums -11
// (below 0: clipped), output 8 sums tap 0 alone (0).
TEST_P(DeepChromaFilterTest, HardStepIsClippedToTheDepthsRange)
{
    struct Case {
        int32_t depth;
        int expected[12];
    };
    // clang-format off
    const Case cases[] = {
        {16, {65535, 65535, 65535, 65535, 65535, 65535, 19456, 0, 0, 0, 0, 0}},
        {12, {4095, 4095, 4095, 4095, 4095, 4095, 1216, 0, 0, 0, 0, 0}},
        {10, {1023, 1023, 1023, 1023, 1023, 1023, 304, 0, 0, 0, 0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const int bright = (1 << c.depth) - 1;
        const DeepPlane cols =
            makePlane(24, 6, [&](int, int col) { return col <= 11 ? bright : 0; });
        const DeepPlane rows = makePlane(6, 24, [&](int r, int) { return r <= 11 ? bright : 0; });
        for (int other = 0; other < 4; ++other) {
            const DeepPlane h = downsample(GetParam().kernel, cols, 0, other, c.depth);
            const DeepPlane v = downsample(GetParam().kernel, rows, other, 0, c.depth);
            for (int32_t k = 0; k < 12; ++k)
                for (int32_t m = 0; m < 3; ++m) {
                    ASSERT_EQ(h.at(m, k), c.expected[k]) << "depth " << c.depth << " column " << k;
                    ASSERT_EQ(v.at(k, m), c.expected[k]) << "depth " << c.depth << " row " << k;
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DeepChromaFilterTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase>& info) {
                             return std::string(info.param.name);
                         });

}   // namespace
