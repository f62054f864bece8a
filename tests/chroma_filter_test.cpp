// Known results of the chroma downsampling filter, on the reference and on
// the variant the program runs, for both sample types: planes of bytes
// (uint8_t, depth 8) and of 16-bit samples (uint16_t, depths 9 to 16). The
// taps seen through stripes and points, alternating columns and rows, the
// clip at 2^depth - 1 and at 0, the borders, and what is written.
#include "chroma_test_planes.h"
#include "filter_taps.h"
#include "quartersieve.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace chromatest;

// The filter under test: the reference, or what downsampleChroma runs
// (chromaKernels), on planes of Sample.
template <class S, bool kReference> struct FilterUnderTest {
    using Sample = S;
    static void run(Sample* u, Sample* v, int32_t stride, int32_t width, int32_t height, int phx,
                    int phy, int32_t depth, int32_t* t)
    {
        if (kReference)
            downsampleChromaReference(u, v, stride, width, height, phx, phy, depth, t);
        else
            downsampleChroma(u, v, stride, width, height, phx, phy, depth, t);
    }
};

struct ConstantCase {
    int32_t depth;
    int value, expected;
};

struct HardStepCase {
    int32_t depth;
    int expected[12];
};

struct Pair {
    int a, b;
};

// What the cases take for each sample type: the depth most of them run
// at, the field the stripes and points lie in and the values they hold,
// and the cases' tables.
template <class Sample> struct Known;

template <> struct Known<uint8_t> {
    static constexpr int32_t kDepth = 8;
    static constexpr int kField = 128;
    static constexpr int kStripes[] = {255, 0};
    static constexpr int kPoint = 255;
    // Phase 0, column 20 of value kStripes[0]: outputs 7 .. 12 see taps
    // 11, 9, 7, 5, 3, 1 (0, -4, 11, 52, 11, -4), 128 + floor((127 tap + 64) / 128).
    static constexpr int kWorkedStripe[6] = {128, 124, 139, 180, 139, 124};
    static constexpr ConstantCase kConstants[] = {
        {8, 0, 0}, {8, 1, 1}, {8, 127, 127}, {8, 128, 128}, {8, 254, 254}, {8, 255, 255},
    };
    static constexpr Pair kAlternating[] = {{0, 128}, {255, 0}, {0, 255}, {10, 11}, {200, 100}};
    static constexpr HardStepCase kHardSteps[] = {
        {8, {255, 255, 255, 255, 255, 255, 76, 0, 0, 0, 0, 0}},
    };
};

template <> struct Known<uint16_t> {
    static constexpr int32_t kDepth = 16;
    static constexpr int kField = 30000;
    // 30000 +- 12800 gives 30000 +- 100 tap; 30064 lands every odd tap on a
    // half, 30000 + (tap + 1) / 2, rounded up; 65535 and 0 are the extremes.
    static constexpr int kStripes[] = {42800, 17200, 30064, 65535, 0};
    static constexpr int kPoint = 65535;
    // As for bytes: 30000 + tap x 100.
    static constexpr int kWorkedStripe[6] = {30000, 29600, 31100, 35200, 31100, 29600};
    // Samples above 2^depth - 1 are taken as they are, not masked.
    // clang-format off
    static constexpr ConstantCase kConstants[] = {
        {16, 0, 0}, {16, 1, 1}, {16, 32768, 32768}, {16, 65535, 65535},
        {9, 65535, 511}, {10, 2000, 1023}, {11, 2000, 2000}, {12, 65535, 4095},
        {13, 8191, 8191}, {14, 16384, 16383}, {15, 40000, 32767},
    };
    // clang-format on
    static constexpr Pair kAlternating[] = {{0, 128},      {255, 0},     {0, 65535},    {65535, 0},
                                            {40000, 1000}, {1023, 1022}, {30000, 30001}};
    static constexpr HardStepCase kHardSteps[] = {
        {16, {65535, 65535, 65535, 65535, 65535, 65535, 19456, 0, 0, 0, 0, 0}},
        {12, {4095, 4095, 4095, 4095, 4095, 4095, 1216, 0, 0, 0, 0, 0}},
        {10, {1023, 1023, 1023, 1023, 1023, 1023, 304, 0, 0, 0, 0, 0}},
    };
};

// A chroma plane laid out as the frame buffers hold it: stride (in samples)
// and rows rounded up to 16, the picture in the top-left corner. Samples
// outside the picture hold a marker, to show they are neither read nor
// written.
template <class Sample> struct TestPlane {
    int32_t width, height, stride, rows;
    std::vector<Sample> samples;
    int at(int32_t r, int32_t c) const { return samples[size_t(r) * stride + c]; }
};

template <class Filter> class ChromaFilterTest : public ::testing::Test {
protected:
    using Sample = typename Filter::Sample;
    using K = Known<Sample>;
    using Plane = TestPlane<Sample>;

    static Plane makePlane(int32_t width, int32_t height,
                           const std::function<int(int32_t, int32_t)>& sample)
    {
        Plane p{width, height, (width + 15) / 16 * 16, (height + 15) / 16 * 16, {}};
        p.samples.assign(size_t(p.stride) * p.rows, Sample(0xA5A5));
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
                p.samples[size_t(r) * p.stride + c] = Sample(sample(r, c));
        return p;
    }

    // Runs the filter on U = plane and V = plane, checks both give the same
    // result, and returns U.
    static Plane downsample(const Plane& plane, int phx, int phy, int32_t depth = K::kDepth)
    {
        Plane u = plane;
        Plane v = plane;
        std::vector<int32_t> t(size_t(intermediateValueCount(plane.width, plane.height)) + 1);
        Filter::run(u.samples.data(), v.samples.data(), plane.stride, plane.width, plane.height,
                    phx, phy, depth, t.data());
        EXPECT_EQ(u.samples, v.samples);
        return u;
    }
};

using Filters = BothWidthsBothKinds<FilterUnderTest>;
TYPED_TEST_SUITE(ChromaFilterTest, Filters, FilterName<FilterUnderTest>);

TEST(PhaseFilterTable, EveryPhaseSumsTo128)
{
    for (const auto& row : PhaseFilterTable) {
        int sum = 0;
        for (int16_t tap : row)
            sum += tap;
        EXPECT_EQ(sum, 128);
    }
}

// A constant plane comes out as that constant clipped to 2^depth - 1, for
// every phase pair; nothing outside the floor(w/2) x floor(h/2) corner is
// written.
TYPED_TEST(ChromaFilterTest, ConstantPlanesComeOutClippedToTheDepth)
{
    using K = typename TestFixture::K;
    for (const ConstantCase& c : K::kConstants) {
        const auto in = this->makePlane(37, 23, [&](int, int) { return c.value; });
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy) {
                const auto out = this->downsample(in, phx, phy, c.depth);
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

// One full column (or row) of value p at position x in a constant field f,
// far from the borders. Across the stripe the pass gives
// T = 128 f + h[k] (p - f) with k = x - 2i + 5, and the constant other
// direction multiplies by 128: q = f + floor((h[k] (p - f) + 64) / 128). For
// bytes (f = 128) p = 255 gives 128 + h[k] and p = 0 gives 128 - h[k] (every
// tap lies within -64..64), so each output shows one tap. An even x
// reaches the odd taps, an odd x the even ones; together they show all
// twelve.
TYPED_TEST(ChromaFilterTest, StripesShowEveryTapOfEveryPhaseInBothDirections)
{
    using K = typename TestFixture::K;
    const int f = K::kField;
    for (int phase = 0; phase < 4; ++phase)
        for (int x : {20, 21})
            for (int p : K::kStripes) {
                const auto cols =
                    this->makePlane(48, 10, [&](int, int c) { return c == x ? p : f; });
                const auto rows =
                    this->makePlane(10, 48, [&](int r, int) { return r == x ? p : f; });
                // The other direction gets another phase, so that a kernel
                // taking the wrong one for a direction cannot pass.
                const int other = 3 - phase;
                const auto h = this->downsample(cols, phase, other);
                const auto v = this->downsample(rows, other, phase);
                for (int32_t i = 0; i < 24; ++i) {
                    const int k = x - 2 * i + 5;
                    const int tap = k >= 0 && k < 12 ? kTaps[phase][k] : 0;
                    const int64_t expected = f + floorDiv(int64_t(tap) * (p - f) + 64, 128);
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
    // Worked out for phase 0, column 20, the first stripe value.
    const auto cols =
        this->makePlane(48, 10, [&](int, int c) { return c == 20 ? K::kStripes[0] : f; });
    const auto out = this->downsample(cols, 0, 2);
    for (int32_t i = 7; i <= 12; ++i)
        EXPECT_EQ(out.at(3, i), K::kWorkedStripe[i - 7]) << "output " << i;
}

// A single point of value p at (y, x) in a field f: the row through it
// gives T = 128 f + (p - f) h[kx], every other row 128 f, so
// q = f + floor(((p - f) h[kx] v[ky] + 8192) / 16384), kx = x - 2i + 5,
// ky = y - 2j + 5; for every pair of phases.
TYPED_TEST(ChromaFilterTest, APointGivesTheProductOfItsTwoTaps)
{
    using K = typename TestFixture::K;
    const int f = K::kField;
    const int p = K::kPoint;
    for (int phx = 0; phx < 4; ++phx)
        for (int phy = 0; phy < 4; ++phy)
            for (int y : {14, 15})
                for (int x : {16, 17}) {
                    const auto in = this->makePlane(
                        32, 30, [&](int r, int c) { return r == y && c == x ? p : f; });
                    const auto out = this->downsample(in, phx, phy);
                    for (int32_t j = 0; j < 15; ++j)
                        for (int32_t i = 0; i < 16; ++i) {
                            const int kx = x - 2 * i + 5;
                            const int ky = y - 2 * j + 5;
                            const int h = kx >= 0 && kx < 12 ? kTaps[phx][kx] : 0;
                            const int v = ky >= 0 && ky < 12 ? kTaps[phy][ky] : 0;
                            ASSERT_EQ(out.at(j, i),
                                      f + floorDiv(int64_t(p - f) * h * v + 8192, 16384))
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
TYPED_TEST(ChromaFilterTest, AlternatingColumnsAndRowsWeighTheTwoParitiesForEveryPhase)
{
    using K = typename TestFixture::K;
    for (int phase = 0; phase < 4; ++phase) {
        int odd = 0, even = 0;
        for (int k = 0; k < 12; ++k)
            (k % 2 ? odd : even) += kTaps[phase][k];
        for (Pair ab : K::kAlternating) {
            const int expected = (ab.a * odd + ab.b * even + 64) >> 7;
            const auto cols =
                this->makePlane(40, 20, [ab](int, int c) { return c % 2 == 0 ? ab.a : ab.b; });
            const auto rows =
                this->makePlane(20, 40, [ab](int r, int) { return r % 2 == 0 ? ab.a : ab.b; });
            for (int other = 0; other < 4; ++other) {
                const auto h = this->downsample(cols, phase, other);
                const auto v = this->downsample(rows, other, phase);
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
    const auto cols = this->makePlane(40, 20, [](int, int c) { return c % 2 == 0 ? 0 : 128; });
    for (int phase = 0; phase < 4; ++phase)
        EXPECT_EQ(this->downsample(cols, phase, 0).at(5, 10), zeroAnd128[phase])
            << "phase " << phase;
}

// A hard step: 2^depth - 1 in columns 0..11, 0 after. With constant rows
// the output is (T + 64) >> 7, T = max x (the phase-0 taps over the bright
// columns): outputs 0..3 and 5 sum 128 taps (max), output 4 sums 132 (over
// max: clipped), output 6 sums 38 ((38 max + 64) >> 7), output 7 sums -11
// (below 0: clipped), output 8 sums tap 0 alone (0). For bytes the
// unclipped values near the step are 263 and -22.
TYPED_TEST(ChromaFilterTest, HardStepIsClippedToTheDepthsRange)
{
    using K = typename TestFixture::K;
    for (const HardStepCase& c : K::kHardSteps) {
        const int bright = (1 << c.depth) - 1;
        const auto cols =
            this->makePlane(24, 6, [&](int, int col) { return col <= 11 ? bright : 0; });
        const auto rows = this->makePlane(6, 24, [&](int r, int) { return r <= 11 ? bright : 0; });
        for (int other = 0; other < 4; ++other) {
            const auto h = this->downsample(cols, 0, other, c.depth);
            const auto v = this->downsample(rows, other, 0, c.depth);
            for (int32_t k = 0; k < 12; ++k)
                for (int32_t m = 0; m < 3; ++m) {
                    ASSERT_EQ(h.at(m, k), c.expected[k]) << "depth " << c.depth << " column " << k;
                    ASSERT_EQ(v.at(k, m), c.expected[k]) << "depth " << c.depth << " row " << k;
                }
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
TYPED_TEST(ChromaFilterTest, BordersRepeatTheEdgeSample)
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
        const auto cols =
            this->makePlane(bc.width, 5, [&](int, int c) { return c == bc.column ? 200 : 0; });
        const auto rows =
            this->makePlane(5, bc.width, [&](int r, int) { return r == bc.column ? 200 : 0; });
        const auto h = this->downsample(cols, bc.phase, 1);
        const auto v = this->downsample(rows, 3, bc.phase);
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
TYPED_TEST(ChromaFilterTest, WritesOnlyTheOutputCorner)
{
    struct Size {
        int32_t w, h;
    };
    for (Size s : {Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{5, 3}, Size{17, 18}, Size{33, 31}}) {
        const auto in =
            this->makePlane(s.w, s.h, [](int r, int c) { return (r * 31 + c * 17) & 255; });
        const auto out = this->downsample(in, 1, 3);
        for (int32_t r = 0; r < in.rows; ++r)
            for (int32_t c = 0; c < in.stride; ++c) {
                if (r >= s.h / 2 || c >= s.w / 2) {
                    ASSERT_EQ(out.at(r, c), in.at(r, c))
                        << s.w << "x" << s.h << " touched " << r << "," << c;
                }
            }
    }
}

}   // namespace
