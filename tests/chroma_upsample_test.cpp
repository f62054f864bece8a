// The chroma upsampler, 4:2:0, 4:2:2 and 4:4:0 back to 4:4:4: its tap
// table; known results on the reference and on what the program runs, for
// both sample types (bytes at depth 8, 16-bit samples at 9 to 16); the
// round trip through the downsamplers; and every vector variant against
// the reference, byte for byte.
#include "chroma_test_planes.h"
#include "kernel_variants.h"
#include "quartersieve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace chromatest;

template <class Sample>
using UpsampleKernel = void (*)(const Sample*, const Sample*, int32_t, int32_t, int32_t, Sample*,
                                Sample*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, int32_t*);

// The three layouts: whether each direction is halved.
struct Layout {
    int32_t subsample;
    bool across, down;
    const char* name;
};
constexpr Layout kLayouts[] = {
    {kChroma420, true, true, "4:2:0"},
    {kChroma422, true, false, "4:2:2"},
    {kChroma440, false, true, "4:4:0"},
};

// The input size for a luma size: halved directions floor (as the
// downsamplers give) or ceil.
int32_t inCount(int32_t luma, bool halved, bool ceil)
{
    return halved ? (ceil ? (luma + 1) / 2 : luma / 2) : luma;
}

// ---- the table ----

TEST(UpsampleFilterTable, EveryRowSumsTo128)
{
    for (const auto& row : UpsampleFilterTable) {
        int sum = 0;
        for (int16_t tap : row)
            sum += tap;
        EXPECT_EQ(sum, 128);
    }
}

TEST(UpsampleFilterTable, FractionZeroIsTheIdentity)
{
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(UpsampleFilterTable[0][k], k == 3 ? 128 : 0) << "tap " << k;
}

// Row 8 - f is row f reversed: fraction f past input b and 1 - f before
// input b + 1 are mirror images (row 4 mirrors itself).
TEST(UpsampleFilterTable, FractionFMirrorsOneLessF)
{
    for (int f = 1; f < 8; ++f)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(UpsampleFilterTable[8 - f][7 - k], UpsampleFilterTable[f][k])
                << "fraction " << f << "/8, tap " << k;
}

// The program's table is the one the tests hold (made by
// docs/make_upsampler_taps.py).
TEST(UpsampleFilterTable, IsTheLanczosTableTheScriptPrints)
{
    for (int f = 0; f < 8; ++f)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(UpsampleFilterTable[f][k], kUpsampleTaps[f][k])
                << "fraction " << f << "/8, tap " << k;
}

// What the byte variants rely on (see chroma_upsample_avx2.cpp): every
// row but the identity keeps byte sums within a 16-bit span from
// 64 - 16384, and every tap pair (2j, 2j + 1) within pmaddubsw's range.
TEST(UpsampleFilterTable, KeepsTheByteSumsWithinSixteenBits)
{
    for (int f = 1; f < 8; ++f) {
        int positive = 0, negative = 0;
        for (int k = 0; k < 8; ++k)
            (UpsampleFilterTable[f][k] > 0 ? positive : negative) += UpsampleFilterTable[f][k];
        EXPECT_LE(255 * positive + 64 - 16384, 32767) << "fraction " << f;
        EXPECT_GE(255 * negative + 64 - 16384, -32768) << "fraction " << f;
        for (int j = 0; j < 4; ++j) {
            const int a = UpsampleFilterTable[f][2 * j], b = UpsampleFilterTable[f][2 * j + 1];
            EXPECT_LE(255 * (std::max(a, 0) + std::max(b, 0)), 32767) << f << " pair " << j;
            EXPECT_GE(255 * (std::min(a, 0) + std::min(b, 0)), -32768) << f << " pair " << j;
        }
    }
}

// ---- known results ----

// The upsampler under test: the reference, or what the program runs.
template <class S, bool kReference> struct UpsamplerUnderTest {
    using Sample = S;
    static UpsampleKernel<Sample> kernel()
    {
        return kReference ? upsampleChromaReference<Sample> : chromaKernels<Sample>().upsample;
    }
    static auto downsampler(const Layout& layout)
    {
        return kReference ? downsamplerOf(layout, chromaKernelsFor<Sample>(SimdLevel::Scalar))
                          : downsamplerOf(layout, chromaKernels<Sample>());
    }
    // The layout's downsampler, as one call with both phases.
    static std::function<void(Sample*, Sample*, int32_t, int32_t, int32_t, int, int, int32_t,
                              int32_t*)>
    downsamplerOf(const Layout& layout, const ChromaKernels<Sample>& k)
    {
        if (layout.subsample == kChroma420)
            return k.downsample;
        auto oneWay = layout.subsample == kChroma422 ? k.downsample422 : k.downsample440;
        const bool across = layout.across;
        return [oneWay, across](Sample* u, Sample* v, int32_t stride, int32_t w, int32_t h, int phx,
                                int phy, int32_t depth, int32_t* t) {
            oneWay(u, v, stride, w, h, across ? phx : phy, depth, t);
        };
    }
};

// Upsamples U = in and V = in to outWidth x outHeight, checks both give
// the same, and returns U.
template <class Sample>
Plane<Sample> upsampleOn(UpsampleKernel<Sample> kernel, const Plane<Sample>& in,
                         const Layout& layout, int32_t outWidth, int32_t outHeight, int phx,
                         int phy, int32_t depth)
{
    Plane<Sample> u = makePlane<Sample>(outWidth, outHeight, [](int, int) { return 0x5A5A; });
    Plane<Sample> v = u;
    std::vector<int32_t> t(size_t(upsampleIntermediateValueCount(outWidth, in.height)));
    kernel(in.samples.data(), in.samples.data(), in.stride, in.width, in.height, u.data(), v.data(),
           u.stride, outWidth, outHeight, layout.subsample, phx, phy, depth, t.data());
    EXPECT_EQ(u.samples, v.samples);
    return u;
}

template <class Filter> class UpsampleTest : public ::testing::Test {
protected:
    using Sample = typename Filter::Sample;
    static std::vector<int32_t> depths()
    {
        return sizeof(Sample) == 1 ? std::vector<int32_t>{8} : std::vector<int32_t>{9, 10, 16};
    }
};

using Filters = BothWidthsBothKinds<UpsamplerUnderTest>;
TYPED_TEST_SUITE(UpsampleTest, Filters, FilterName<UpsamplerUnderTest>);

struct Size {
    int32_t w, h;
};
constexpr Size kSizes[] = {{1, 1}, {2, 2}, {1, 7}, {6, 1}, {3, 5}, {17, 10}, {40, 33}};

// The sum for output n of a line of inCount inputs at phase p, from the
// taps as the tests hold them: (4n - p) / 8 = b + f/8, tap k over input
// b - 3 + k, in 64 bits.
int64_t lineSum(const std::function<int64_t(int32_t)>& input, int32_t inCount, int32_t n, int p)
{
    const int32_t b = int32_t(floorDiv(4 * n - p, 8));
    const int f = 4 * n - p - 8 * b;
    int64_t s = 0;
    for (int k = 0; k < 8; ++k)
        s += kUpsampleTaps[f][k] * input(clampTo(b - 3 + k, inCount));
    return s;
}

// A sum of weights summing to 2^shift, rounded to the nearest (halves up)
// and clipped to 0 .. clip.
int64_t roundedSample(int64_t s, int shift, int32_t clip)
{
    return std::min<int64_t>(
        std::max<int64_t>(floorDiv(s + (int64_t(1) << (shift - 1)), int64_t(1) << shift), 0), clip);
}

// The upsampler as these tests model it, in 64 bits: 4:2:2 rounds each
// row's sums once, 4:4:0 each column's, and 4:2:0 the columns' sums of the
// rows' sums, once (the taps of both directions multiplied, 2^14 in all).
template <class Sample>
std::vector<int64_t> modelUpsample(const Plane<Sample>& in, const Layout& layout, int32_t w,
                                   int32_t h, int phx, int phy, int32_t clip)
{
    // The rows' sums (or the inputs as 128 times themselves), w per input row.
    std::vector<int64_t> across(size_t(w) * in.height);
    for (int32_t r = 0; r < in.height; ++r)
        for (int32_t n = 0; n < w; ++n)
            across[size_t(r) * w + n] =
                layout.across ? lineSum([&](int32_t c) { return in.at(r, c); }, in.width, n, phx)
                              : 128 * in.at(r, n);
    std::vector<int64_t> out(size_t(w) * h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            out[size_t(r) * w + c] =
                layout.down
                    ? roundedSample(lineSum([&](int32_t m) { return across[size_t(m) * w + c]; },
                                            in.height, r, phy),
                                    14, clip)
                    : roundedSample(across[size_t(r) * w + c], 7, clip);
    return out;
}

// Random inputs of every shape from 1 x 1, floor and ceil input sizes,
// every phase pair: every output is the model's (4:2:0 rounded once,
// after both directions); nothing outside the output picture is written.
TYPED_TEST(UpsampleTest, AgreesWithTheFormulaAndWritesOnlyThePicture)
{
    using Sample = typename TestFixture::Sample;
    std::mt19937 rng(5);
    for (int32_t depth : this->depths())
        for (const Layout& layout : kLayouts)
            for (Size s : kSizes)
                for (bool ceil : {false, true})
                    for (int phx = 0; phx < 4; ++phx)
                        for (int phy = 0; phy < 4; ++phy) {
                            const int32_t inW = inCount(s.w, layout.across, ceil);
                            const int32_t inH = inCount(s.h, layout.down, ceil);
                            if (inW == 0 || inH == 0)
                                continue;
                            const int32_t clip = (1 << depth) - 1;
                            const auto in = makePlane<Sample>(inW, inH, [&](int, int) {
                                return int(rng() % 6 == 0 ? clip : rng() % (clip + 1));
                            });
                            const auto out = upsampleOn<Sample>(TypeParam::kernel(), in, layout,
                                                                s.w, s.h, phx, phy, depth);
                            const auto model = modelUpsample(in, layout, s.w, s.h, phx, phy, clip);
                            for (int32_t r = 0; r < out.rows; ++r)
                                for (int32_t c = 0; c < out.stride; ++c) {
                                    const int64_t expected = r < s.h && c < s.w
                                                                 ? model[size_t(r) * s.w + c]
                                                                 : Sample(0xA5A5);   // the marker
                                    ASSERT_EQ(out.at(r, c), expected)
                                        << layout.name << " depth " << depth << " " << s.w << "x"
                                        << s.h << (ceil ? " ceil" : " floor") << " phases " << phx
                                        << "," << phy << " at " << r << "," << c;
                                }
                        }
}

// The largest sums 4:2:0 can reach: for each phase pair and output, the
// inputs its 2-D weights (horizontal tap times vertical tap) take
// positive at the top sample (65535 for 16-bit samples, whatever the
// depth) and the others 0, and the reverse; the sums then lie near
// +-2^31, and every output is still the model's.
TYPED_TEST(UpsampleTest, TheLargestFourTwoZeroSumsComeOutExactly)
{
    using Sample = typename TestFixture::Sample;
    const int top = sizeof(Sample) == 1 ? 255 : 65535;
    auto tapOver = [](int32_t n, int phase, int32_t i) {
        const int32_t b = int32_t(floorDiv(4 * n - phase, 8));
        const int k = i - (b - 3);
        return k >= 0 && k < 8 ? kUpsampleTaps[4 * n - phase - 8 * b][k] : 0;
    };
    for (int32_t depth : this->depths())
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy)
                for (int32_t n : {20, 21})
                    for (bool highest : {true, false}) {
                        const auto in = makePlane<Sample>(22, 22, [&](int r, int c) {
                            const bool positive = tapOver(n, phx, c) * tapOver(n, phy, r) > 0;
                            return positive == highest ? top : 0;
                        });
                        const auto out = upsampleOn<Sample>(TypeParam::kernel(), in, kLayouts[0],
                                                            44, 44, phx, phy, depth);
                        const int32_t clip = (1 << depth) - 1;
                        const auto model = modelUpsample(in, kLayouts[0], 44, 44, phx, phy, clip);
                        for (int32_t r = 0; r < 44; ++r)
                            for (int32_t c = 0; c < 44; ++c)
                                ASSERT_EQ(out.at(r, c), model[size_t(r) * 44 + c])
                                    << "depth " << depth << " phases " << phx << "," << phy
                                    << " output " << n << " at " << r << "," << c;
                    }
}

// With phase 0 the even outputs of a halved direction sit on the input
// samples, fraction 0: they are those samples exactly (clipped to the
// depth: above it a sample is taken as it stands).
TYPED_TEST(UpsampleTest, FractionZeroGivesTheInputSamples)
{
    using Sample = typename TestFixture::Sample;
    const int top = sizeof(Sample) == 1 ? 255 : 65535;
    std::mt19937 rng(3);
    for (int32_t depth : this->depths())
        for (const Layout& layout : kLayouts) {
            const int32_t clip = (1 << depth) - 1;
            const int32_t inW = layout.across ? 20 : 39, inH = layout.down ? 14 : 27;
            const auto in = makePlane<Sample>(
                inW, inH, [&](int, int) { return int(rng() % 5 == 0 ? top : rng() % (clip + 1)); });
            const auto out =
                upsampleOn<Sample>(TypeParam::kernel(), in, layout, 39, 27, 0, 0, depth);
            for (int32_t r = 0; r < 27; r += layout.down ? 2 : 1)
                for (int32_t c = 0; c < 39; c += layout.across ? 2 : 1)
                    ASSERT_EQ(
                        out.at(r, c),
                        std::min(in.at(layout.down ? r / 2 : r, layout.across ? c / 2 : c), clip))
                        << layout.name << " depth " << depth << " at " << r << "," << c;
        }
}

// A constant comes back as itself (clipped to the depth) for every layout,
// size and phase pair: every row of taps sums to 128.
TYPED_TEST(UpsampleTest, ConstantsComeBackExactly)
{
    using Sample = typename TestFixture::Sample;
    const int top = sizeof(Sample) == 1 ? 255 : 65535;
    for (int32_t depth : this->depths()) {
        const int32_t clip = (1 << depth) - 1;
        for (int value : {0, 1, clip / 2 + 1, clip, top})
            for (const Layout& layout : kLayouts)
                for (Size s : kSizes)
                    for (int phx = 0; phx < 4; ++phx)
                        for (int phy = 0; phy < 4; ++phy) {
                            const int32_t inW = inCount(s.w, layout.across, true);
                            const int32_t inH = inCount(s.h, layout.down, true);
                            const auto in =
                                makePlane<Sample>(inW, inH, [&](int, int) { return value; });
                            const auto out = upsampleOn<Sample>(TypeParam::kernel(), in, layout,
                                                                s.w, s.h, phx, phy, depth);
                            for (int32_t r = 0; r < s.h; ++r)
                                for (int32_t c = 0; c < s.w; ++c)
                                    ASSERT_EQ(out.at(r, c), std::min(value, clip))
                                        << layout.name << " value " << value << " depth " << depth;
                        }
    }
}

// One input sample of value p at column (row) 5 in a field f: output n
// is f + floor((tap (p - f) + 64) / 128), the tap of n's fraction over
// input 5, for every phase: all the taps of all eight fractions show.
// For 4:2:0 the point goes through both passes, rounded once: the rows'
// sums are 128 f + h (p - f) in the point's row (128 f in the others), the
// columns' then 16384 f + v h (p - f), so the output is
// f + floor((v h (p - f) + 8192) / 16384).
TYPED_TEST(UpsampleTest, APointShowsEveryTapOfEveryFraction)
{
    using Sample = typename TestFixture::Sample;
    const int f = sizeof(Sample) == 1 ? 128 : 30000;
    const int p = sizeof(Sample) == 1 ? 255 : 42800;   // 16-bit: f + 100 x 128
    const int32_t depth = sizeof(Sample) == 1 ? 8 : 16;
    auto tapOf = [](int32_t n, int phase) {
        const int32_t b = int32_t(floorDiv(4 * n - phase, 8));
        const int k = 5 - (b - 3);
        return k >= 0 && k < 8 ? kUpsampleTaps[4 * n - phase - 8 * b][k] : 0;
    };
    auto through = [f, p](int64_t weight, int shift) {
        return int(f + floorDiv(weight * (p - f) + (1 << (shift - 1)), int64_t(1) << shift));
    };
    for (int phx = 0; phx < 4; ++phx)
        for (int phy = 0; phy < 4; ++phy)
            for (const Layout& layout : kLayouts) {
                const int32_t inW = layout.across ? 11 : 22, inH = layout.down ? 11 : 22;
                const auto in = makePlane<Sample>(inW, inH, [&](int r, int c) {
                    return (!layout.across || c == 5) && (!layout.down || r == 5) ? p : f;
                });
                const auto out =
                    upsampleOn<Sample>(TypeParam::kernel(), in, layout, 22, 22, phx, phy, depth);
                for (int32_t r = 0; r < 22; ++r)
                    for (int32_t c = 0; c < 22; ++c) {
                        const int64_t h = layout.across ? tapOf(c, phx) : 128;
                        const int64_t v = layout.down ? tapOf(r, phy) : 128;
                        const int expected = layout.across && layout.down
                                                 ? through(h * v, 14)
                                                 : through(layout.across ? h : v, 7);
                        ASSERT_EQ(out.at(r, c), expected) << layout.name << " phases " << phx << ","
                                                          << phy << " at " << r << "," << c;
                    }
            }
    // Worked out for phase 2 (input 5 at luma 10.5): outputs 9 .. 12 take
    // fractions 2, 6, 2, 6 with taps 36, 114, 114, 36 over input 5.
    const int worked[2][4] = {{164, 241, 241, 164}, {33600, 41400, 41400, 33600}};
    const auto row = makePlane<Sample>(11, 1, [&](int, int c) { return c == 5 ? p : f; });
    const auto out = upsampleOn<Sample>(TypeParam::kernel(), row, kLayouts[1], 22, 1, 2, 0, depth);
    for (int32_t n = 9; n <= 12; ++n)
        EXPECT_EQ(out.at(0, n), worked[sizeof(Sample) == 1 ? 0 : 1][n - 9]) << "output " << n;
}

// 4:2:0 rounds once, after both directions. Where a direction's fraction
// is 0 its outputs are the other direction's one-pass outputs: at
// vertical phase 0 the even rows are 4:2:2's rows, at horizontal phase 0
// the even columns 4:4:0's columns. 4:4:0 of 4:2:2, which rounds (and
// clips) twice, differs from it at every phase pair with no fraction 0.
TYPED_TEST(UpsampleTest, FourTwoZeroRoundsOnceAfterBothDirections)
{
    using Sample = typename TestFixture::Sample;
    std::mt19937 rng(9);
    for (int32_t depth : this->depths())
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy) {
                const int32_t clip = (1 << depth) - 1;
                const auto in = makePlane<Sample>(19, 12, [&](int, int) {
                    return int(rng() % 4 == 0 ? clip : rng() % (clip + 1));
                });
                const auto both = upsampleOn<Sample>(TypeParam::kernel(), in, kLayouts[0], 37, 25,
                                                     phx, phy, depth);
                const auto rows =
                    upsampleOn<Sample>(TypeParam::kernel(), in, kLayouts[1], 37, 12, phx, 3, depth);
                const auto twice = upsampleOn<Sample>(TypeParam::kernel(), rows, kLayouts[2], 37,
                                                      25, 1, phy, depth);
                const auto columns =
                    upsampleOn<Sample>(TypeParam::kernel(), in, kLayouts[2], 19, 25, 1, phy, depth);
                int differing = 0;
                for (int32_t r = 0; r < 25; ++r)
                    for (int32_t c = 0; c < 37; ++c) {
                        const int got = both.at(r, c);
                        // (Output row 24 lies past input row 11, which it takes.)
                        if (phy == 0 && r % 2 == 0) {
                            ASSERT_EQ(got, rows.at(std::min(r / 2, 11), c))
                                << "phases " << phx << ",0 at " << r << "," << c << " depth "
                                << depth;
                        }
                        if (phx == 0 && c % 2 == 0) {
                            ASSERT_EQ(got, columns.at(r, c / 2))
                                << "phases 0," << phy << " at " << r << "," << c << " depth "
                                << depth;
                        }
                        differing += got != twice.at(r, c);
                    }
                if (phx != 0 && phy != 0) {
                    EXPECT_GT(differing, 0) << "depth " << depth << " phases " << phx << "," << phy;
                }
            }
}

// ---- the round trip ----

// A smooth chroma pattern (periods from 32 luma samples up, a quarter of
// the chroma Nyquist frequency at most) over 10 % .. 90 % of the range.
int smoothSample(int32_t x, int32_t y, int32_t depth)
{
    const double pi = 3.14159265358979323846;
    const double s = 0.45 * std::sin(2 * pi * x / 58 + 0.7) * std::sin(2 * pi * y / 38 + 0.3) +
                     0.35 * std::cos(2 * pi * (x / 46.0 + y / 62.0)) +
                     0.2 * std::sin(2 * pi * (x / 94.0 - y / 32.0));
    return int(std::lround(((1 << depth) - 1) * (0.5 + 0.4 * s)));
}

// Downsamples the picture at downPhase (both directions) with the layout's
// downsampler under test, upsamples it at upPhase, and returns the PSNR
// against the picture, in dB (infinity when it came back exactly).
template <class Filter>
double roundTrip(const Layout& layout, int32_t w, int32_t h, int downPhase, int upPhase,
                 int32_t depth, const std::function<int(int32_t, int32_t)>& picture)
{
    using Sample = typename Filter::Sample;
    const auto original = makePlane<Sample>(w, h, picture);
    Plane<Sample> u = original, v = original;
    std::vector<int32_t> t(size_t(intermediateValueCount(w, h)));
    Filter::downsampler(layout)(u.data(), v.data(), u.stride, w, h, downPhase, downPhase, depth,
                                t.data());
    Plane<Sample> in = u;
    in.width = inCount(w, layout.across, false);
    in.height = inCount(h, layout.down, false);
    const auto out =
        upsampleOn<Sample>(Filter::kernel(), in, layout, w, h, upPhase, upPhase, depth);
    double squares = 0;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            const double d = out.at(r, c) - original.at(r, c);
            squares += d * d;
        }
    const double peak = (1 << depth) - 1;
    return squares == 0 ? INFINITY : 10 * std::log10(peak * peak * w * h / squares);
}

// The PSNR of the smooth pattern's round trip at the matched phase, per
// layout and phase 0 .. 3, as this code gives it at 8 bits (bytes) and at
// 10 (16-bit samples), on a 192 x 128 picture and on a 191 x 127 one (odd:
// the last column and row lie past the last chroma sample, which they take
// through the clamp, so the pattern's slope there counts); the test asks
// for these less 0.1 dB. Phase 0 mostly comes out lowest: its downsampling
// taps lift the pattern's faster parts a little more than the others do
// (1.2 % at a period of 32 luma samples, against 0.8 %).
struct RoundTripCase {
    int32_t subsample;
    int32_t w, h;
    double psnr8[4], psnr10[4];
};
constexpr RoundTripCase kRoundTrips[] = {
    {kChroma420, 192, 128, {49.78, 51.26, 51.66, 51.48}, {51.12, 53.61, 54.17, 53.88}},
    {kChroma422, 192, 128, {54.60, 54.05, 54.13, 54.40}, {56.69, 58.70, 58.85, 59.45}},
    {kChroma440, 192, 128, {52.15, 52.71, 52.92, 52.73}, {53.61, 55.69, 56.11, 55.75}},
    {kChroma420, 191, 127, {45.48, 46.96, 48.13, 49.08}, {45.97, 47.75, 49.06, 50.33}},
    {kChroma422, 191, 127, {49.91, 50.48, 51.47, 52.52}, {50.51, 52.12, 53.39, 55.12}},
    {kChroma440, 191, 127, {47.92, 48.83, 49.96, 50.75}, {48.41, 49.99, 51.24, 52.41}},
};

// Down at phase p, up at phase p: the smooth pattern comes back within
// the PSNR above, and upsampling at any other phase (a quarter to three
// quarters of a luma sample off) does at least 5 dB worse; a constant
// comes back exactly.
TYPED_TEST(UpsampleTest, TheRoundTripAtTheMatchedPhaseComesBack)
{
    using Sample = typename TestFixture::Sample;
    const int32_t depth = sizeof(Sample) == 1 ? 8 : 10;
    auto smooth = [depth](int32_t r, int32_t c) { return smoothSample(c, r, depth); };
    for (const RoundTripCase& c : kRoundTrips) {
        const Layout& layout =
            *std::find_if(std::begin(kLayouts), std::end(kLayouts),
                          [&](const Layout& l) { return l.subsample == c.subsample; });
        for (int p = 0; p < 4; ++p) {
            const double matched = roundTrip<TypeParam>(layout, c.w, c.h, p, p, depth, smooth);
            EXPECT_GE(matched, (depth == 8 ? c.psnr8 : c.psnr10)[p] - 0.1)
                << layout.name << " " << c.w << "x" << c.h << " phase " << p << " at " << depth
                << " bits";
            if (c.w % 2 == 1)
                continue;
            for (int q = 0; q < 4; ++q) {
                if (q != p) {
                    EXPECT_LE(roundTrip<TypeParam>(layout, c.w, c.h, p, q, depth, smooth),
                              matched - 5)
                        << layout.name << " down at phase " << p << ", up at " << q;
                }
            }
            for (int value : {0, 3, (1 << depth) - 1})
                EXPECT_EQ(roundTrip<TypeParam>(layout, 37, 23, p, p, depth,
                                               [value](int32_t, int32_t) { return value; }),
                          INFINITY)
                    << layout.name << " constant " << value << " phase " << p;
        }
    }
}

// ---- the vector variants ----

// The variant against the reference: the input planes (floor or ceil of
// the luma size in each halved direction) and the output planes inside
// guards, the output planes' padding noise that neither may change, the
// intermediate sized as upsampleIntermediateValueCount says for 4:2:0 and
// nullptr for the others.
template <class Sample>
void expectSameAsReference(UpsampleKernel<Sample> kernel, int32_t depth, const Layout& layout,
                           int32_t w, int32_t h, bool ceil, Fill fill, int phx, int phy,
                           uint32_t seed, bool padded = true)
{
    const int32_t inW = inCount(w, layout.across, ceil), inH = inCount(h, layout.down, ceil);
    const int32_t inStride = padded ? (inW + 15) / 16 * 16 : inW;
    const int32_t inRows = padded ? (inH + 15) / 16 * 16 : inH;
    const int32_t outStride = padded ? (w + 15) / 16 * 16 : w;
    const int32_t outRows = padded ? (h + 15) / 16 * 16 : h;
    std::mt19937 rng(seed);
    GuardedPlane<Sample> u(inW, inH, inStride, inRows, fill, depth, rng);
    GuardedPlane<Sample> v(inW, inH, inStride, inRows, fill, depth, rng);
    GuardedPlane<Sample> noise(0, 0, outStride, outRows, fill, depth, rng);
    const bool needsIntermediate = layout.subsample == kChroma420;
    struct Run {
        GuardedPlane<Sample> outU, outV;
        Guarded<int32_t> t;
    };
    Run expected{
        noise, noise,
        Guarded<int32_t>(needsIntermediate ? size_t(upsampleIntermediateValueCount(w, inH)) : 0,
                         0x5A5A5A5A)};
    Run got = expected;
    for (auto [run, k] :
         {std::pair<Run*, UpsampleKernel<Sample>>{&expected, upsampleChromaReference<Sample>},
          std::pair<Run*, UpsampleKernel<Sample>>{&got, kernel}}) {
        for (Guarded<Sample>* g : {&u.samples, &v.samples, &run->outU.samples, &run->outV.samples})
            g->poison(true);
        run->t.poison(true);
        k(u.data(), v.data(), inStride, inW, inH, run->outU.data(), run->outV.data(), outStride, w,
          h, layout.subsample, phx, phy, depth, needsIntermediate ? run->t.data() : nullptr);
        for (Guarded<Sample>* g : {&u.samples, &v.samples, &run->outU.samples, &run->outV.samples})
            g->poison(false);
        run->t.poison(false);
    }
    const std::string where = std::string(layout.name) + " depth " + std::to_string(depth) + ", " +
                              std::to_string(w) + "x" + std::to_string(h) + " from " +
                              std::to_string(inW) + "x" + std::to_string(inH) +
                              (padded ? "" : " unpadded") + ", phases " + std::to_string(phx) +
                              "," + std::to_string(phy) + ", fill " + std::to_string(int(fill));
    ASSERT_TRUE(got.outU.samples.guardsIntact() && got.outV.samples.guardsIntact() &&
                got.t.guardsIntact())
        << "wrote outside its buffers at " << where;
    const size_t g = Guarded<Sample>::kGuard;
    ASSERT_TRUE(sameValues("u", expected.outU.samples.all(), got.outU.samples.all(), g,
                           size_t(outStride), size_t(outRows)))
        << " at " << where;
    ASSERT_TRUE(sameValues("v", expected.outV.samples.all(), got.outV.samples.all(), g,
                           size_t(outStride), size_t(outRows)))
        << " at " << where;
}

template <class Sample>
using UpsampleVariantTestOf =
    VariantTest<ChromaKernels<Sample>, chromaKernelsFor<Sample>, &ChromaKernels<Sample>::upsample>;
using Upsample8VariantTest = UpsampleVariantTestOf<uint8_t>;
using Upsample16VariantTest = UpsampleVariantTestOf<uint16_t>;

TEST(UpsampleVariants, TheBestVariantThisCpuSupportsIsChosen)
{
    expectBestChosen(chromaKernels<uint8_t>(), chromaKernelsFor<uint8_t>,
                     &ChromaKernels<uint8_t>::upsample, &upsampleChromaReference<uint8_t>);
    expectBestChosen(chromaKernels<uint16_t>(), chromaKernelsFor<uint16_t>,
                     &ChromaKernels<uint16_t>::upsample, &upsampleChromaReference<uint16_t>);
}

// Every layout at luma widths 1 to 70 (past two AVX2 steps of 32 outputs
// and a tail) and heights 1 to 40, from floor and ceil input sizes, on
// padded and unpadded planes. Each depth takes four phase pairs (p,
// p + depth): bytes at 8 bits all sixteen in turn over four seeds, 16-bit
// samples every pair over depths 9 .. 12 and again over 13 .. 16.
template <class Sample>
void matchEverySize(UpsampleKernel<Sample> kernel, std::initializer_list<int32_t> depths)
{
    for (int32_t depth : depths)
        for (int turn = 0; turn < (sizeof(Sample) == 1 ? 4 : 1); ++turn)
            for (int phx = 0; phx < 4; ++phx) {
                const int phy = (phx + depth + turn) % 4;
                for (const Layout& layout : kLayouts) {
                    for (int32_t w = 1; w <= 70; ++w)
                        for (int32_t h : {1, 2, 3, 13})
                            for (bool ceil : {false, true}) {
                                if (inCount(w, layout.across, ceil) == 0 ||
                                    inCount(h, layout.down, ceil) == 0)
                                    continue;
                                expectSameAsReference<Sample>(kernel, depth, layout, w, h, ceil,
                                                              Fill::Random, phx, phy,
                                                              uint32_t(w * 7 + h + depth), ceil);
                            }
                    for (int32_t h = 1; h <= 40; ++h)
                        for (int32_t w : {2, 13, 39, 77})
                            for (bool ceil : {false, true}) {
                                if (inCount(h, layout.down, ceil) == 0)
                                    continue;
                                expectSameAsReference<Sample>(kernel, depth, layout, w, h, ceil,
                                                              Fill::Random, phx, phy,
                                                              uint32_t(h * 5 + w + depth), !ceil);
                            }
                    if (::testing::Test::HasFatalFailure())
                        return;
                }
            }
}

template <class Sample>
void matchExtremes(UpsampleKernel<Sample> kernel, std::initializer_list<int32_t> depths)
{
    for (int32_t depth : depths)
        for (Fill fill : {Fill::Extremes, Fill::Checkerboard})
            for (const Layout& layout : kLayouts)
                for (int phx = 0; phx < 4; ++phx)
                    for (int phy = 0; phy < 4; ++phy)
                        for (int32_t w : {12, 24, 37, 64, 131})
                            for (int32_t h : {12, 25, 50})
                                expectSameAsReference<Sample>(kernel, depth, layout, w, h, false,
                                                              fill, phx, phy, uint32_t(w + h));
}

template <class Sample>
void matchFullSize(UpsampleKernel<Sample> kernel, std::initializer_list<int32_t> depths)
{
    for (int32_t depth : depths)
        for (const Layout& layout : kLayouts)
            for (int p = 0; p < 4; ++p)
                expectSameAsReference<Sample>(kernel, depth, layout, 1920, 1080, false,
                                              Fill::Random, p, 3 - p, uint32_t(p));
}

TEST_P(Upsample8VariantTest, MatchesTheReferenceForEveryLayoutSizeAndPhasePair)
{
    matchEverySize<uint8_t>(kernel_, {8});
}
TEST_P(Upsample16VariantTest, MatchesTheReferenceForEveryLayoutSizeDepthAndPhasePair)
{
    matchEverySize<uint16_t>(kernel_, {9, 10, 11, 12, 13, 14, 15, 16});
}
TEST_P(Upsample8VariantTest, MatchesTheReferenceOnExtremeInputs)
{
    matchExtremes<uint8_t>(kernel_, {8});
}
TEST_P(Upsample16VariantTest, MatchesTheReferenceOnExtremeInputs)
{
    matchExtremes<uint16_t>(kernel_, {9, 10, 12, 16});
}
TEST_P(Upsample8VariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    matchFullSize<uint8_t>(kernel_, {8});
}
TEST_P(Upsample16VariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    matchFullSize<uint16_t>(kernel_, {10, 16});
}

INSTANTIATE_TEST_SUITE_P(Levels, Upsample8VariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);
INSTANTIATE_TEST_SUITE_P(Levels, Upsample16VariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);

}   // namespace
