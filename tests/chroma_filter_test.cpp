// Known results of the chroma downsampling filter, on the reference and on
// the variant the program runs.
#include "quartersieve.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Kernel = void (*)(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t*);

struct KernelCase {
    const char* name;
    Kernel kernel;
};

const KernelCase kKernels[] = {
    {"scalar", downsampleChromaScalar},
    {"dispatched", downsampleChroma},
};

// A chroma plane laid out as the frame buffers hold it: stride and rows
// rounded up to 16, the picture in the top-left corner.
struct TestPlane {
    int32_t width, height, stride, rows;
    std::vector<uint8_t> bytes;
    uint8_t at(int32_t r, int32_t c) const { return bytes[size_t(r) * stride + c]; }
};

TestPlane makePlane(int32_t width, int32_t height,
                    const std::function<int(int32_t, int32_t)>& sample)
{
    TestPlane p{width, height, (width + 15) / 16 * 16, (height + 15) / 16 * 16, {}};
    // Bytes outside the picture hold a marker, to show they are neither read
    // nor written.
    p.bytes.assign(size_t(p.stride) * p.rows, 0xA5);
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c)
            p.bytes[size_t(r) * p.stride + c] = uint8_t(sample(r, c));
    return p;
}

// Runs the kernel on U = plane and V = plane with the phases given, checks
// both give the same result, and returns U.
TestPlane downsample(Kernel kernel, const TestPlane& plane, int phx, int phy)
{
    TestPlane u = plane;
    TestPlane v = plane;
    std::vector<int32_t> t(size_t(intermediateValueCount(plane.width, plane.height)) + 1);
    kernel(u.bytes.data(), v.bytes.data(), plane.stride, plane.width, plane.height, phx, phy,
           t.data());
    EXPECT_EQ(u.bytes, v.bytes);
    return u;
}

class ChromaFilterTest : public ::testing::TestWithParam<KernelCase> {};

TEST(PhaseFilterTable, EveryPhaseSumsTo128)
{
    for (const auto& row : PhaseFilterTable) {
        int sum = 0;
        for (int16_t tap : row)
            sum += tap;
        EXPECT_EQ(sum, 128);
    }
}

TEST_P(ChromaFilterTest, ConstantPlaneStaysConstantForEveryPhasePair)
{
    for (int c : {0, 1, 127, 128, 254, 255}) {
        const TestPlane in = makePlane(37, 23, [c](int, int) { return c; });
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy) {
                const TestPlane out = downsample(GetParam().kernel, in, phx, phy);
                for (int32_t j = 0; j < 11; ++j)
                    for (int32_t i = 0; i < 18; ++i)
                        ASSERT_EQ(out.at(j, i), c) << phx << phy << " at " << j << "," << i;
            }
    }
}

// The taps of the four phases, written out: tap k of output i lies over
// input 2i - 5 + k.
const int kTaps[4][12] = {
    {0, -4, -7, 11, 38, 52, 38, 11, -7, -4, 0, 0},
    {0, -2, -8, 5, 32, 50, 43, 18, -4, -8, 2, 0},
    {0, 0, -8, 0, 24, 48, 48, 24, 0, -8, 0, 0},
    {0, 2, -8, -4, 18, 43, 50, 32, 5, -8, -2, 0},
};

// floor(n / d) for d > 0, as the arithmetic shift of the vertical pass.
int floorDiv(int n, int d)
{
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// One full column (or row) of value p at position x in a field of 128, far
// from the borders. Across the stripe the pass gives
// T = 128 x 128 + h[k] x (p - 128) with k = x - 2i + 5, and the constant
// other direction multiplies by 128: q = 128 + floor((h[k] (p - 128) + 64) / 128).
// For p = 255 that is 128 + h[k], for p = 0 it is 128 - h[k] (every tap lies
// within -64..64), so each output shows one tap. An even x reaches the odd
// taps, an odd x the even ones; together they show all twelve.
TEST_P(ChromaFilterTest, StripesShowEveryTapOfEveryPhaseInBothDirections)
{
    for (int phase = 0; phase < 4; ++phase)
        for (int x : {20, 21})
            for (int p : {255, 0}) {
                const TestPlane cols =
                    makePlane(48, 10, [&](int, int c) { return c == x ? p : 128; });
                const TestPlane rows =
                    makePlane(10, 48, [&](int r, int) { return r == x ? p : 128; });
                // The other direction gets another phase, so that a kernel
                // taking the wrong one for a direction cannot pass.
                const int other = 3 - phase;
                const TestPlane h = downsample(GetParam().kernel, cols, phase, other);
                const TestPlane v = downsample(GetParam().kernel, rows, other, phase);
                for (int32_t i = 0; i < 24; ++i) {
                    const int k = x - 2 * i + 5;
                    const int tap = k >= 0 && k < 12 ? kTaps[phase][k] : 0;
                    const int expected = 128 + floorDiv(tap * (p - 128) + 64, 128);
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
}

// A single 255 at (y, x) in a field of 128: the row through it gives
// T = 128 x 128 + 127 h[kx], every other row 128 x 128, so
// s = 128^3 + 127 h[kx] v[ky] and q = 128 + floor((127 h[kx] v[ky] + 8192) / 16384),
// kx = x - 2i + 5, ky = y - 2j + 5; for every pair of phases.
TEST_P(ChromaFilterTest, APointGivesTheProductOfItsTwoTaps)
{
    for (int phx = 0; phx < 4; ++phx)
        for (int phy = 0; phy < 4; ++phy)
            for (int y : {14, 15})
                for (int x : {16, 17}) {
                    const TestPlane in = makePlane(
                        32, 30, [&](int r, int c) { return r == y && c == x ? 255 : 128; });
                    const TestPlane out = downsample(GetParam().kernel, in, phx, phy);
                    for (int32_t j = 0; j < 15; ++j)
                        for (int32_t i = 0; i < 16; ++i) {
                            const int kx = x - 2 * i + 5;
                            const int ky = y - 2 * j + 5;
                            const int h = kx >= 0 && kx < 12 ? kTaps[phx][kx] : 0;
                            const int v = ky >= 0 && ky < 12 ? kTaps[phy][ky] : 0;
                            ASSERT_EQ(out.at(j, i), 128 + floorDiv(127 * h * v + 8192, 16384))
                                << "phases " << phx << "," << phy << " point " << y << "," << x
                                << " output " << j << "," << i;
                        }
                }
}

// Columns alternating a (even) and b (odd): every output sees a under the
// odd taps and b under the even ones, T = a x odd + b x even, and with
// constant rows q = (T + 64) >> 7, whatever the vertical phase. The sums,
// from the taps: phase 0 66 and 62, phase 1 63 and 65, phase 2 64 and 64,
// phase 3 65 and 63. Rows alternating so give the same for the vertical
// phases.
TEST_P(ChromaFilterTest, AlternatingColumnsAndRowsWeighTheTwoParitiesForEveryPhase)
{
    struct Pair {
        int a, b;
    };
    for (int phase = 0; phase < 4; ++phase) {
        int odd = 0, even = 0;
        for (int k = 0; k < 12; ++k)
            (k % 2 ? odd : even) += kTaps[phase][k];
        for (Pair ab : {Pair{0, 128}, Pair{255, 0}, Pair{0, 255}, Pair{10, 11}, Pair{200, 100}}) {
            const int expected = (ab.a * odd + ab.b * even + 64) >> 7;
            const TestPlane cols =
                makePlane(40, 20, [ab](int, int c) { return c % 2 == 0 ? ab.a : ab.b; });
            const TestPlane rows =
                makePlane(20, 40, [ab](int r, int) { return r % 2 == 0 ? ab.a : ab.b; });
            for (int other = 0; other < 4; ++other) {
                const TestPlane h = downsample(GetParam().kernel, cols, phase, other);
                const TestPlane v = downsample(GetParam().kernel, rows, other, phase);
                for (int32_t k = 3; k < 17; ++k)   // away from the borders
                    for (int32_t m = 0; m < 10; ++m) {
                        ASSERT_EQ(h.at(m, k), expected)
                            << "phase " << phase << " other " << other << " a " << ab.a;
                        ASSERT_EQ(v.at(k, m), expected)
                            << "phase " << phase << " other " << other << " a " << ab.a;
                    }
            }
        }
    }
    // a = 0, b = 128 worked out, (128 x even + 64) >> 7: 62, 65, 64 and 63.
    const int zeroAnd128[4] = {62, 65, 64, 63};
    const TestPlane cols = makePlane(40, 20, [](int, int c) { return c % 2 == 0 ? 0 : 128; });
    for (int phase = 0; phase < 4; ++phase)
        EXPECT_EQ(downsample(GetParam().kernel, cols, phase, 0).at(5, 10), zeroAnd128[phase])
            << "phase " << phase;
}

// A hard step: 255 in columns 0..11, 0 after. With constant rows the output
// is (T + 64) >> 7 where T = 255 x (sum of the phase-0 taps over the bright
// columns); near the step the unclipped values are 263 and -22.
TEST_P(ChromaFilterTest, HardStepIsClippedToTheByteRange)
{
    const uint8_t expected[12] = {255, 255, 255, 255, 255, 255, 76, 0, 0, 0, 0, 0};
    const TestPlane cols = makePlane(24, 6, [](int, int c) { return c <= 11 ? 255 : 0; });
    const TestPlane rows = makePlane(6, 24, [](int r, int) { return r <= 11 ? 255 : 0; });
    for (int other = 0; other < 4; ++other) {
        const TestPlane h = downsample(GetParam().kernel, cols, 0, other);
        const TestPlane v = downsample(GetParam().kernel, rows, other, 0);
        for (int32_t k = 0; k < 12; ++k)
            for (int32_t m = 0; m < 3; ++m) {
                ASSERT_EQ(h.at(m, k), expected[k]) << "column " << k;
                ASSERT_EQ(v.at(k, m), expected[k]) << "row " << k;
            }
    }
}

// Borders repeat the edge sample. A bright first column (200) reaches
// output 0 through taps 0..5 (sum 90: (200 x 90 + 64) >> 7 = 141) and no
// further output. A bright last column of an 8-wide plane reaches the last
// output through taps 6..11 (sum 38: 59) and the one before through taps
// 8..11 (sum -11: clipped to 0). Odd width 9: the last column sits under
// taps 7..11 of output 3 (sum 0) and still counts for output 3 with
// phase 2 (taps 7..11 sum 16: (200 x 16 + 64) >> 7 = 25).
TEST_P(ChromaFilterTest, BordersRepeatTheEdgeSample)
{
    struct BorderCase {
        int width, column, phase;
        std::vector<int> expected;
    };
    const BorderCase cases[] = {
        {12, 0, 0, {141, 0, 0, 0, 0, 0}},
        {8, 7, 0, {0, 0, 0, 59}},
        {9, 8, 0, {0, 0, 0, 0}},
        {9, 8, 2, {0, 0, 0, 25}},
    };
    for (const BorderCase& bc : cases) {
        const TestPlane cols =
            makePlane(bc.width, 5, [&](int, int c) { return c == bc.column ? 200 : 0; });
        const TestPlane rows =
            makePlane(5, bc.width, [&](int r, int) { return r == bc.column ? 200 : 0; });
        const TestPlane h = downsample(GetParam().kernel, cols, bc.phase, 1);
        const TestPlane v = downsample(GetParam().kernel, rows, 3, bc.phase);
        for (size_t k = 0; k < bc.expected.size(); ++k)
            for (int32_t m = 0; m < 2; ++m) {
                EXPECT_EQ(h.at(m, int32_t(k)), bc.expected[k])
                    << "width " << bc.width << " column " << k;
                EXPECT_EQ(v.at(int32_t(k), m), bc.expected[k])
                    << "height " << bc.width << " row " << k;
            }
    }
}

// Only the floor(width/2) x floor(height/2) corner is written; width or
// height 1 writes nothing at all.
TEST_P(ChromaFilterTest, WritesOnlyTheOutputCorner)
{
    struct Size {
        int32_t w, h;
    };
    for (Size s : {Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{5, 3}, Size{17, 18}, Size{33, 31}}) {
        const TestPlane in =
            makePlane(s.w, s.h, [](int r, int c) { return (r * 31 + c * 17) & 255; });
        const TestPlane out = downsample(GetParam().kernel, in, 1, 3);
        for (int32_t r = 0; r < in.rows; ++r)
            for (int32_t c = 0; c < in.stride; ++c) {
                if (r >= s.h / 2 || c >= s.w / 2) {
                    ASSERT_EQ(out.at(r, c), in.at(r, c))
                        << s.w << "x" << s.h << " touched " << r << "," << c;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ChromaFilterTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase>& info) {
                             return std::string(info.param.name);
                         });

}   // namespace
