// The one-direction chroma filters, 4:4:4 to 4:2:2 (the rows halved) and
// to 4:4:0 (the columns halved): known results on the reference and on
// what the program runs, for both sample types (bytes at depth 8, 16-bit
// samples at 9 to 16); that each is the 4:2:0 filter with the other
// direction's pass the identity; and every vector variant against the
// reference, byte for byte.
#include "chroma_test_planes.h"
#include "filter_taps.h"
#include "kernel_variants.h"
#include "quartersieve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace chromatest;

// 4:2:2 halves each row (across), 4:4:0 each column (down).
enum class Way { Across, Down };

const char* wayName(Way way)
{
    return way == Way::Across ? "4:2:2" : "4:4:0";
}

template <class Sample>
using OneWayKernel = void (*)(Sample*, Sample*, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t*);

template <class Sample> OneWayKernel<Sample> referenceOf(Way way)
{
    return way == Way::Across ? downsampleChroma422Reference<Sample>
                              : downsampleChroma440Reference<Sample>;
}

// The filters under test: the reference, or what the program runs
// (chromaKernels), on planes of Sample.
template <class S, bool kReference> struct OneWayUnderTest {
    using Sample = S;
    static OneWayKernel<Sample> kernel(Way way)
    {
        if (kReference)
            return referenceOf<Sample>(way);
        return way == Way::Across ? chromaKernels<Sample>().downsample422
                                  : chromaKernels<Sample>().downsample440;
    }
};

// Runs kernel on U = plane and V = plane, checks both give the same, and
// returns U.
template <class Sample>
Plane<Sample> runOn(OneWayKernel<Sample> kernel, const Plane<Sample>& plane, int phase,
                    int32_t depth)
{
    Plane<Sample> u = plane;
    Plane<Sample> v = plane;
    std::vector<int32_t> t(size_t(intermediateValueCount(plane.width, plane.height)) + 1);
    kernel(u.samples.data(), v.samples.data(), plane.stride, plane.width, plane.height, phase,
           depth, t.data());
    EXPECT_EQ(u.samples, v.samples);
    return u;
}

// The depth most cases run at, the field stripes lie in and the values
// they hold, per sample type.
template <class Sample> struct Known;

template <> struct Known<uint8_t> {
    static constexpr int32_t kDepth = 8;
    static constexpr int kField = 128;
    static constexpr int kStripes[] = {255, 0};
    // Phase 0, column 20 of value 255: outputs 7 .. 12 see taps 11, 9, 7,
    // 5, 3, 1 (0, -4, 11, 52, 11, -4), 128 + floor((127 tap + 64) / 128):
    // the 4:2:0 filter's values for this stripe.
    static constexpr int kWorkedStripe[6] = {128, 124, 139, 180, 139, 124};
    static constexpr int32_t kDepths[] = {8};
};

template <> struct Known<uint16_t> {
    static constexpr int32_t kDepth = 16;
    static constexpr int kField = 30000;
    static constexpr int kStripes[] = {42800, 17200, 30064, 65535, 0};
    static constexpr int kWorkedStripe[6] = {30000, 29600, 31100, 35200, 31100, 29600};
    static constexpr int32_t kDepths[] = {9, 10, 12, 16};
};

template <class Filter> class OneWayFilterTest : public ::testing::Test {
protected:
    using Sample = typename Filter::Sample;
    using K = Known<Sample>;
};

using Filters = BothWidthsBothKinds<OneWayUnderTest>;
TYPED_TEST_SUITE(OneWayFilterTest, Filters, FilterName<OneWayUnderTest>);

// On a plane whose rows are all one row, the 4:2:0 filter's vertical pass
// sums 128 T (its taps sum to 128) and rounds (128 T + 8192) >> 14, which is
// (T + 64) >> 7: every 4:2:0 output row is the 4:2:2 filter's row, for
// every vertical phase. Likewise a plane whose columns are all one column
// gives 4:2:0 output columns that are 4:4:0's.
TYPED_TEST(OneWayFilterTest, EachIsTheFourTwoZeroFilterWithTheOtherPassTheIdentity)
{
    using Sample = typename TestFixture::Sample;
    std::mt19937 rng(7);
    for (int32_t depth : TestFixture::K::kDepths)
        for (int phase = 0; phase < 4; ++phase) {
            std::vector<int> line(64);
            for (int& s : line)
                s = int(rng() % (1u << depth));
            const int other = 3 - phase;
            const auto sameRows = makePlane<Sample>(37, 23, [&](int, int c) { return line[c]; });
            const auto sameColumns = makePlane<Sample>(37, 23, [&](int r, int) { return line[r]; });
            Plane<Sample> h420 = sameRows, h420v = sameRows;
            Plane<Sample> v420 = sameColumns, v420v = sameColumns;
            std::vector<int32_t> t(size_t(intermediateValueCount(37, 23)));
            downsampleChromaReference(h420.samples.data(), h420v.samples.data(), h420.stride, 37,
                                      23, phase, other, depth, t.data());
            downsampleChromaReference(v420.samples.data(), v420v.samples.data(), v420.stride, 37,
                                      23, other, phase, depth, t.data());
            const auto across =
                runOn<Sample>(TypeParam::kernel(Way::Across), sameRows, phase, depth);
            const auto down =
                runOn<Sample>(TypeParam::kernel(Way::Down), sameColumns, phase, depth);
            for (int32_t j = 0; j < 11; ++j)
                for (int32_t i = 0; i < 18; ++i) {
                    for (int32_t r : {0, 2 * j, 22})
                        ASSERT_EQ(across.at(r, i), h420.at(j, i))
                            << "depth " << depth << " phase " << phase << " 4:2:2 row " << r
                            << " against 4:2:0 row " << j << ", column " << i;
                    for (int32_t c : {0, 2 * i, 36})
                        ASSERT_EQ(down.at(j, c), v420.at(j, i))
                            << "depth " << depth << " phase " << phase << " 4:4:0 column " << c
                            << " against 4:2:0 column " << i << ", row " << j;
                }
        }
}

// Random planes of every shape from 1 x 1, every phase: output i of a row
// (4:2:2) or a column (4:4:0) is
// clip(floor((sum of tap k x input[clamp(2i - 5 + k)] + 64) / 128)), from
// the taps as the tests hold them; nothing outside the output is written.
TYPED_TEST(OneWayFilterTest, AgreeWithTheFormulaAndWriteOnlyTheirOutput)
{
    using Sample = typename TestFixture::Sample;
    struct Size {
        int32_t w, h;
    };
    std::mt19937 rng(11);
    for (int32_t depth : TestFixture::K::kDepths)
        for (Size s : {Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{2, 2}, Size{5, 3}, Size{17, 18},
                       Size{33, 31}, Size{64, 12}})
            for (Way way : {Way::Across, Way::Down})
                for (int phase = 0; phase < 4; ++phase) {
                    const uint32_t clip = (1u << depth) - 1;
                    const auto in = makePlane<Sample>(s.w, s.h, [&](int, int) {
                        return int(rng() % 5 == 0 ? clip : rng() % (clip + 1));
                    });
                    const auto out = runOn<Sample>(TypeParam::kernel(way), in, phase, depth);
                    const bool across = way == Way::Across;
                    const int32_t outW = across ? s.w / 2 : s.w;
                    const int32_t outH = across ? s.h : s.h / 2;
                    for (int32_t r = 0; r < in.rows; ++r)
                        for (int32_t c = 0; c < in.stride; ++c) {
                            int64_t expected = in.at(r, c);
                            if (r < outH && c < outW) {
                                int64_t sum = 64;
                                for (int k = 0; k < 12; ++k)
                                    sum += kTaps[phase][k] *
                                           (across ? in.at(r, clampTo(2 * c - 5 + k, s.w))
                                                   : in.at(clampTo(2 * r - 5 + k, s.h), c));
                                expected = std::min<int64_t>(
                                    std::max<int64_t>(floorDiv(sum, 128), 0), clip);
                            }
                            ASSERT_EQ(out.at(r, c), expected)
                                << wayName(way) << " depth " << depth << " " << s.w << "x" << s.h
                                << " phase " << phase << " at " << r << "," << c;
                        }
                }
}

// One column (4:2:2) or row (4:4:0) of value p at x in a field f: output i
// is f + floor((h[k] (p - f) + 64) / 128), k = x - 2i + 5, the value the
// 4:2:0 filter gives with constant other rows; even and odd x reach the
// odd and the even taps.
TYPED_TEST(OneWayFilterTest, StripesShowEveryTapOfEveryPhase)
{
    using Sample = typename TestFixture::Sample;
    using K = typename TestFixture::K;
    const int f = K::kField;
    for (int phase = 0; phase < 4; ++phase)
        for (int x : {20, 21})
            for (int p : K::kStripes) {
                const auto cols =
                    makePlane<Sample>(48, 7, [&](int, int c) { return c == x ? p : f; });
                const auto rows =
                    makePlane<Sample>(7, 48, [&](int r, int) { return r == x ? p : f; });
                const auto h =
                    runOn<Sample>(TypeParam::kernel(Way::Across), cols, phase, K::kDepth);
                const auto v = runOn<Sample>(TypeParam::kernel(Way::Down), rows, phase, K::kDepth);
                for (int32_t i = 0; i < 24; ++i) {
                    const int k = x - 2 * i + 5;
                    const int tap = k >= 0 && k < 12 ? kTaps[phase][k] : 0;
                    const int64_t expected = f + floorDiv(int64_t(tap) * (p - f) + 64, 128);
                    for (int32_t m = 0; m < 7; ++m) {
                        ASSERT_EQ(h.at(m, i), expected) << "4:2:2 phase " << phase << " column "
                                                        << x << " value " << p << " output " << i;
                        ASSERT_EQ(v.at(i, m), expected) << "4:4:0 phase " << phase << " row " << x
                                                        << " value " << p << " output " << i;
                    }
                }
            }
    // Worked out for phase 0, column (row) 20, the first stripe value.
    const auto cols =
        makePlane<Sample>(48, 4, [&](int, int c) { return c == 20 ? K::kStripes[0] : f; });
    const auto rows =
        makePlane<Sample>(4, 48, [&](int r, int) { return r == 20 ? K::kStripes[0] : f; });
    const auto h = runOn<Sample>(TypeParam::kernel(Way::Across), cols, 0, K::kDepth);
    const auto v = runOn<Sample>(TypeParam::kernel(Way::Down), rows, 0, K::kDepth);
    for (int32_t i = 7; i <= 12; ++i) {
        EXPECT_EQ(h.at(2, i), K::kWorkedStripe[i - 7]) << "4:2:2 output " << i;
        EXPECT_EQ(v.at(i, 2), K::kWorkedStripe[i - 7]) << "4:4:0 output " << i;
    }
}

// Constants come out as themselves, clipped to 2^depth - 1 (samples above
// it are taken as they are); a hard step of 2^depth - 1 in columns (rows)
// 0 .. 11 and 0 after overshoots past the top at output 4 and below 0 at
// output 7: both clipped, as the 4:2:0 filter's step.
TYPED_TEST(OneWayFilterTest, ConstantsAndAHardStepAreClippedToTheDepth)
{
    using Sample = typename TestFixture::Sample;
    const int top = sizeof(Sample) == 1 ? 255 : 65535;
    for (int32_t depth : TestFixture::K::kDepths) {
        const int clip = (1 << depth) - 1;
        for (int value : {0, 1, clip / 2, clip, top})
            for (Way way : {Way::Across, Way::Down})
                for (int phase = 0; phase < 4; ++phase) {
                    const auto in = makePlane<Sample>(19, 14, [&](int, int) { return value; });
                    const auto out = runOn<Sample>(TypeParam::kernel(way), in, phase, depth);
                    const int32_t outW = way == Way::Across ? 9 : 19;
                    const int32_t outH = way == Way::Across ? 14 : 7;
                    for (int32_t r = 0; r < outH; ++r)
                        for (int32_t c = 0; c < outW; ++c)
                            ASSERT_EQ(out.at(r, c), std::min(value, clip))
                                << wayName(way) << " depth " << depth << " value " << value;
                }
        // (T + 64) >> 7 with T = clip x the phase-0 taps over the bright
        // samples: 128 for outputs 0 .. 3 and 5, 132 for output 4, 38 for 6,
        // -11 for 7, 0 after.
        const int expected[12] = {clip, clip, clip, clip, clip, clip, (38 * clip + 64) >> 7,
                                  0,    0,    0,    0,    0};
        const auto cols = makePlane<Sample>(24, 3, [&](int, int c) { return c <= 11 ? clip : 0; });
        const auto rows = makePlane<Sample>(3, 24, [&](int r, int) { return r <= 11 ? clip : 0; });
        const auto h = runOn<Sample>(TypeParam::kernel(Way::Across), cols, 0, depth);
        const auto v = runOn<Sample>(TypeParam::kernel(Way::Down), rows, 0, depth);
        for (int32_t k = 0; k < 12; ++k)
            for (int32_t m = 0; m < 3; ++m) {
                ASSERT_EQ(h.at(m, k), expected[k]) << "4:2:2 depth " << depth << " output " << k;
                ASSERT_EQ(v.at(k, m), expected[k]) << "4:4:0 depth " << depth << " output " << k;
            }
    }
}

// ---- the vector variants ----

// The extreme sums: every positive tap over top and every negative one
// over 0 (or, inverted, the other way round), output i = 6n on.
enum class Pattern { Random, RandomExtremes, Checkerboard, MaximalSums, MinimalSums };

template <class Sample>
void fillExtremeSums(GuardedPlane<Sample>* plane, Way way, int phase, bool maximal)
{
    const int top = sizeof(Sample) == 1 ? 255 : 65535;
    for (int32_t r = 0; r < plane->height; ++r)
        for (int32_t c = 0; c < plane->width; ++c) {
            const int32_t n = way == Way::Across ? c : r;
            const bool positive = PhaseFilterTable[phase][(n + 5) % 12] > 0;
            plane->samples[size_t(r) * plane->stride + c] = Sample(positive == maximal ? top : 0);
        }
}

// The variant against the reference on one plane pair inside guards, with
// its intermediate buffer sized exactly as the program sizes it.
template <class Sample>
void expectSameAsReference(Way way, OneWayKernel<Sample> kernel, int32_t depth, int32_t w,
                           int32_t h, Pattern pattern, int phase, uint32_t seed, bool padded = true)
{
    const int32_t stride = padded ? (w + 15) / 16 * 16 : w;
    const int32_t rows = padded ? (h + 15) / 16 * 16 : h;
    std::mt19937 rng(seed);
    const Fill fill = pattern == Pattern::RandomExtremes ? Fill::Extremes
                      : pattern == Pattern::Checkerboard ? Fill::Checkerboard
                                                         : Fill::Random;
    GuardedPlane<Sample> u(w, h, stride, rows, fill, depth, rng);
    GuardedPlane<Sample> v(w, h, stride, rows, fill, depth, rng);
    if (pattern == Pattern::MaximalSums || pattern == Pattern::MinimalSums) {
        fillExtremeSums(&u, way, phase, pattern == Pattern::MaximalSums);
        fillExtremeSums(&v, way, phase, pattern != Pattern::MaximalSums);
    }
    struct Run {
        GuardedPlane<Sample> u, v;
        Guarded<int32_t> t;
    };
    Run expected{u, v, Guarded<int32_t>(size_t(intermediateValueCount(w, h)), 0x5A5A5A5A)};
    Run got = expected;
    for (auto [run, k] :
         {std::pair<Run*, OneWayKernel<Sample>>{&expected, referenceOf<Sample>(way)},
          std::pair<Run*, OneWayKernel<Sample>>{&got, kernel}}) {
        run->u.samples.poison(true);
        run->v.samples.poison(true);
        run->t.poison(true);
        k(run->u.data(), run->v.data(), stride, w, h, phase, depth, run->t.data());
        run->u.samples.poison(false);
        run->v.samples.poison(false);
        run->t.poison(false);
    }
    const std::string where = std::string(wayName(way)) + " depth " + std::to_string(depth) + ", " +
                              std::to_string(w) + "x" + std::to_string(h) +
                              (padded ? "" : " unpadded") + ", phase " + std::to_string(phase) +
                              ", pattern " + std::to_string(int(pattern));
    ASSERT_TRUE(got.u.samples.guardsIntact() && got.v.samples.guardsIntact() &&
                got.t.guardsIntact())
        << "wrote outside its buffers at " << where;
    const size_t g = Guarded<Sample>::kGuard;
    ASSERT_TRUE(sameValues("u", expected.u.samples.all(), got.u.samples.all(), g, size_t(stride),
                           size_t(rows)))
        << " at " << where;
    ASSERT_TRUE(sameValues("v", expected.v.samples.all(), got.v.samples.all(), g, size_t(stride),
                           size_t(rows)))
        << " at " << where;
}

template <class Sample, auto entry>
using OneWayVariantTest = VariantTest<ChromaKernels<Sample>, chromaKernelsFor<Sample>, entry>;

// One fixture per entry and sample type; way() tells the tests which.
class Across8VariantTest
    : public OneWayVariantTest<uint8_t, &ChromaKernels<uint8_t>::downsample422> {
protected:
    static Way way() { return Way::Across; }
};
class Down8VariantTest : public OneWayVariantTest<uint8_t, &ChromaKernels<uint8_t>::downsample440> {
protected:
    static Way way() { return Way::Down; }
};
class Across16VariantTest
    : public OneWayVariantTest<uint16_t, &ChromaKernels<uint16_t>::downsample422> {
protected:
    static Way way() { return Way::Across; }
};
class Down16VariantTest
    : public OneWayVariantTest<uint16_t, &ChromaKernels<uint16_t>::downsample440> {
protected:
    static Way way() { return Way::Down; }
};

TEST(OneWayVariants, TheBestVariantThisCpuSupportsIsChosen)
{
    auto atWidth = [](auto sample) {
        using Sample = decltype(sample);
        expectBestChosen(chromaKernels<Sample>(), chromaKernelsFor<Sample>,
                         &ChromaKernels<Sample>::downsample422,
                         &downsampleChroma422Reference<Sample>);
        expectBestChosen(chromaKernels<Sample>(), chromaKernelsFor<Sample>,
                         &ChromaKernels<Sample>::downsample440,
                         &downsampleChroma440Reference<Sample>);
    };
    atWidth(uint8_t());
    atWidth(uint16_t());
}

// Widths 1 to 90 (past two AVX2 steps and a tail) and heights 1 to 40,
// every phase, at every depth of the sample type; on padded planes and on
// planes whose stride is their width and whose last row ends the buffer.
template <class Sample>
void matchEverySize(Way way, OneWayKernel<Sample> kernel, std::initializer_list<int32_t> depths)
{
    for (int32_t depth : depths)
        for (int phase = 0; phase < 4; ++phase) {
            for (int32_t w = 1; w <= 90; ++w)
                for (int32_t h : {1, 2, 3, 13}) {
                    expectSameAsReference<Sample>(way, kernel, depth, w, h, Pattern::Random, phase,
                                                  uint32_t(w * 7 + h + depth));
                    expectSameAsReference<Sample>(way, kernel, depth, w, h, Pattern::Random, phase,
                                                  uint32_t(w * 3 + h), false);
                }
            for (int32_t h = 1; h <= 40; ++h)
                for (int32_t w : {2, 13, 38, 77}) {
                    expectSameAsReference<Sample>(way, kernel, depth, w, h, Pattern::Random, phase,
                                                  uint32_t(h * 5 + w + depth));
                    expectSameAsReference<Sample>(way, kernel, depth, w, h, Pattern::Random, phase,
                                                  uint32_t(h * 3 + w), false);
                }
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

template <class Sample>
void matchExtremes(Way way, OneWayKernel<Sample> kernel, std::initializer_list<int32_t> depths)
{
    for (int32_t depth : depths)
        for (Pattern p : {Pattern::RandomExtremes, Pattern::Checkerboard, Pattern::MaximalSums,
                          Pattern::MinimalSums})
            for (int phase = 0; phase < 4; ++phase)
                for (int32_t w : {12, 24, 37, 64, 131})
                    for (int32_t h : {12, 25, 50})
                        expectSameAsReference<Sample>(way, kernel, depth, w, h, p, phase,
                                                      uint32_t(w + h));
}

template <class Sample>
void matchFullSize(Way way, OneWayKernel<Sample> kernel, std::initializer_list<int32_t> depths)
{
    for (int32_t depth : depths)
        for (int phase = 0; phase < 4; ++phase)
            expectSameAsReference<Sample>(way, kernel, depth, 1920, 1080, Pattern::Random, phase,
                                          uint32_t(phase));
}

TEST_P(Across8VariantTest, MatchesTheReferenceForEverySizeAndPhase)
{
    matchEverySize<uint8_t>(way(), kernel_, {8});
}
TEST_P(Down8VariantTest, MatchesTheReferenceForEverySizeAndPhase)
{
    matchEverySize<uint8_t>(way(), kernel_, {8});
}
TEST_P(Across16VariantTest, MatchesTheReferenceForEverySizeDepthAndPhase)
{
    matchEverySize<uint16_t>(way(), kernel_, {9, 10, 11, 12, 13, 14, 15, 16});
}
TEST_P(Down16VariantTest, MatchesTheReferenceForEverySizeDepthAndPhase)
{
    matchEverySize<uint16_t>(way(), kernel_, {9, 10, 11, 12, 13, 14, 15, 16});
}

TEST_P(Across8VariantTest, MatchesTheReferenceOnExtremeInputs)
{
    matchExtremes<uint8_t>(way(), kernel_, {8});
}
TEST_P(Down8VariantTest, MatchesTheReferenceOnExtremeInputs)
{
    matchExtremes<uint8_t>(way(), kernel_, {8});
}
TEST_P(Across16VariantTest, MatchesTheReferenceOnExtremeInputs)
{
    matchExtremes<uint16_t>(way(), kernel_, {9, 10, 12, 16});
}
TEST_P(Down16VariantTest, MatchesTheReferenceOnExtremeInputs)
{
    matchExtremes<uint16_t>(way(), kernel_, {9, 10, 12, 16});
}

TEST_P(Across8VariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    matchFullSize<uint8_t>(way(), kernel_, {8});
}
TEST_P(Down8VariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    matchFullSize<uint8_t>(way(), kernel_, {8});
}
TEST_P(Across16VariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    matchFullSize<uint16_t>(way(), kernel_, {10, 16});
}
TEST_P(Down16VariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    matchFullSize<uint16_t>(way(), kernel_, {10, 16});
}

INSTANTIATE_TEST_SUITE_P(Levels, Across8VariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);
INSTANTIATE_TEST_SUITE_P(Levels, Down8VariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);
INSTANTIATE_TEST_SUITE_P(Levels, Across16VariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);
INSTANTIATE_TEST_SUITE_P(Levels, Down16VariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);

}   // namespace
