// Every vector variant of the chroma filter gives the reference's samples:
// the 8-bit variants on planes of bytes, the deep ones on planes of 16-bit
// samples at every depth from 9 to 16.
#include "quartersieve.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kGuard = 64;
constexpr uint16_t kGuardSample = 0xA5A5;

// Input patterns: random samples, and the ones that drive the sums to their
// extremes.
enum class Pattern { Random, RandomExtremes, Checkerboard, MaximalSums, MinimalSums };

// The samples a plane is made of: top is the largest a sample can hold
// (255 or 65535), clip the largest output (2^depth - 1). Random takes
// samples up to clip (all of a byte's range at 8 bits), with 0, clip and
// top sprinkled in for deeper ones; RandomExtremes takes only those.
struct SampleRange {
    uint32_t top;
    uint32_t clip;
};

// For output i = 6n the horizontal sum is largest when every positive tap
// sees top and every negative one 0; the vertical sum is largest when rows
// under positive taps hold that row and rows under negative taps its
// inverse. MinimalSums is the inverse plane.
uint32_t sampleOf(Pattern p, SampleRange range, int32_t r, int32_t c, int phx, int phy,
                  std::mt19937& rng)
{
    const uint32_t extremes[3] = {0, range.clip, range.top};
    switch (p) {
    case Pattern::Random:
        if (range.top > 255 && rng() % 8 == 0)
            return extremes[rng() % 3];
        return rng() % (range.clip + 1);
    case Pattern::RandomExtremes:
        return extremes[rng() % 3];
    case Pattern::Checkerboard:
        return ((r + c) & 1) ? range.top : 0;
    case Pattern::MaximalSums:
    case Pattern::MinimalSums: {
        const bool hPositive = PhaseFilterTable[phx][(c + 5) % 12] > 0;
        const bool vPositive = PhaseFilterTable[phy][(r + 5) % 12] > 0;
        const bool bright = hPositive == vPositive;
        return (bright == (p == Pattern::MaximalSums)) ? range.top : 0;
    }
    }
    return 0;
}

// One chroma plane pair inside guard samples, with its intermediate buffer
// sized exactly as the program sizes it, also inside guards.
template <class Sample> struct Workspace {
    int32_t width, height, stride, rows;
    std::vector<Sample> u, v;   // kGuard + stride x rows + kGuard
    std::vector<int32_t> t;     // count + kGuard values
    size_t tCount;

    Workspace(int32_t w, int32_t h, Pattern p, SampleRange range, int phx, int phy, uint32_t seed)
        : width(w)
        , height(h)
        , stride((w + 15) / 16 * 16)
        , rows((h + 15) / 16 * 16)
    {
        std::mt19937 rng(seed);
        const size_t planeSamples = size_t(stride) * rows;
        for (std::vector<Sample>* plane : {&u, &v}) {
            plane->assign(planeSamples + 2 * kGuard, Sample(kGuardSample));
            // Padding columns and rows get noise unlike any edge sample, so a
            // variant that read them would differ from the reference.
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < stride; ++c)
                    (*plane)[kGuard + size_t(r) * stride + c] =
                        Sample((r < h && c < w) ? sampleOf(p, range, r, c, phx, phy, rng) : rng());
        }
        tCount = size_t(intermediateValueCount(w, h));
        t.assign(tCount + kGuard, 0x5A5A5A5A);
    }

    // kernel(u, v, stride, width, height, intermediate)
    template <class Call> void run(Call kernel)
    {
        kernel(u.data() + kGuard, v.data() + kGuard, stride, width, height, t.data());
    }

    bool guardsIntact() const
    {
        for (const std::vector<Sample>* plane : {&u, &v})
            for (size_t g = 0; g < kGuard; ++g)
                if ((*plane)[g] != Sample(kGuardSample) ||
                    (*plane)[plane->size() - 1 - g] != Sample(kGuardSample))
                    return false;
        for (size_t g = tCount; g < t.size(); ++g)
            if (t[g] != 0x5A5A5A5A)
                return false;
        return true;
    }
};

template <class Sample, class Call>
void expectSameAsReferenceWith(Call reference, Call fast, const char* what, int32_t w, int32_t h,
                               Pattern p, SampleRange range, int phx, int phy, uint32_t seed)
{
    Workspace<Sample> expected(w, h, p, range, phx, phy, seed);
    expected.run(reference);
    Workspace<Sample> got(w, h, p, range, phx, phy, seed);
    got.run(fast);
    ASSERT_TRUE(got.guardsIntact()) << what << " wrote outside its buffers at " << w << "x" << h;
    ASSERT_TRUE(got.u == expected.u && got.v == expected.v)
        << what << " differs at " << w << "x" << h << " phases " << phx << "," << phy << " pattern "
        << int(p) << " clip " << range.clip;
}

void expectSameAsReference(ChromaKernel kernel, int32_t w, int32_t h, Pattern p, int phx, int phy,
                           uint32_t seed)
{
    auto with = [phx, phy](ChromaKernel k) {
        return [k, phx, phy](uint8_t* u, uint8_t* v, int32_t stride, int32_t w, int32_t h,
                             int32_t* t) { k(u, v, stride, w, h, phx, phy, t); };
    };
    expectSameAsReferenceWith<uint8_t>(with(downsampleChromaScalar), with(kernel), "8 bits", w, h,
                                       p, SampleRange{255, 255}, phx, phy, seed);
}

void expectSameAsReferenceDeep(DeepChromaKernel kernel, int32_t depth, int32_t w, int32_t h,
                               Pattern p, int phx, int phy, uint32_t seed)
{
    auto with = [phx, phy, depth](DeepChromaKernel k) {
        return [k, phx, phy, depth](uint16_t* u, uint16_t* v, int32_t stride, int32_t w, int32_t h,
                                    int32_t* t) { k(u, v, stride, w, h, phx, phy, depth, t); };
    };
    const std::string what = "depth " + std::to_string(depth);
    expectSameAsReferenceWith<uint16_t>(with(downsampleChromaDeepScalar), with(kernel),
                                        what.c_str(), w, h, p,
                                        SampleRange{65535, (1u << depth) - 1}, phx, phy, seed);
}

// One instance per vector level; a level this build or this CPU cannot run
// is reported as skipped, with the reason.
template <class Kernel, Kernel (*kernelFor)(SimdLevel)>
class VariantTest : public ::testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override
    {
        std::string whyNot;
        kernel_ = variantOrWhyNot(kernelFor, GetParam(), &whyNot);
        if (kernel_ == nullptr)
            GTEST_SKIP() << whyNot;
    }
    Kernel kernel_ = nullptr;
};
using ChromaVariantTest = VariantTest<ChromaKernel, chromaKernelFor>;
using DeepChromaVariantTest = VariantTest<DeepChromaKernel, deepChromaKernelFor>;

TEST(ChromaVariants, TheBestVariantThisCpuSupportsIsChosen)
{
    const SimdLevel expected = expectedSimdLevel();
    EXPECT_EQ(simdLevelName(chromaKernelLevel()), std::string(simdLevelName(expected)));
    EXPECT_NE(chromaKernelFor(chromaKernelLevel()), nullptr);
    EXPECT_EQ(chromaKernelFor(SimdLevel::Scalar), &downsampleChromaScalar);
    EXPECT_EQ(simdLevelName(deepChromaKernelLevel()), std::string(simdLevelName(expected)));
    EXPECT_NE(deepChromaKernelFor(deepChromaKernelLevel()), nullptr);
    EXPECT_EQ(deepChromaKernelFor(SimdLevel::Scalar), &downsampleChromaDeepScalar);
}

// Widths from 1 past two AVX2 steps (16 outputs, 32 input columns) and a
// tail, on every phase pair; heights likewise.
TEST_P(ChromaVariantTest, MatchesTheReferenceForEverySizeAndPhasePair)
{
    for (int phx = 0; phx < 4; ++phx)
        for (int phy = 0; phy < 4; ++phy) {
            for (int32_t w = 1; w <= 90; ++w)
                for (int32_t h : {1, 2, 3, 12, 13})
                    expectSameAsReference(kernel_, w, h, Pattern::Random, phx, phy,
                                          uint32_t(w * 7 + h));
            for (int32_t h = 1; h <= 40; ++h)
                for (int32_t w : {2, 13, 38, 77})
                    expectSameAsReference(kernel_, w, h, Pattern::Random, phx, phy,
                                          uint32_t(h * 5 + w));
        }
}

TEST_P(ChromaVariantTest, MatchesTheReferenceOnExtremeInputs)
{
    for (Pattern p : {Pattern::RandomExtremes, Pattern::Checkerboard, Pattern::MaximalSums,
                      Pattern::MinimalSums})
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy)
                for (int32_t w : {12, 24, 37, 64, 96, 131})
                    for (int32_t h : {12, 24, 25, 50})
                        expectSameAsReference(kernel_, w, h, p, phx, phy, uint32_t(w + h));
}

TEST_P(ChromaVariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    for (int ph = 0; ph < 4; ++ph)
        expectSameAsReference(kernel_, 1920, 1080, Pattern::Random, ph, 3 - ph, uint32_t(ph));
}

// As for 8 bits, at every depth: widths from 1 past two AVX2 steps and a
// tail, heights 1 to 40, every phase pair.
TEST_P(DeepChromaVariantTest, MatchesTheReferenceAtEveryDepthSizeAndPhasePair)
{
    for (int32_t depth = 9; depth <= 16; ++depth)
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy) {
                for (int32_t w = 1; w <= 90; ++w)
                    for (int32_t h : {1, 2, 13})
                        expectSameAsReferenceDeep(kernel_, depth, w, h, Pattern::Random, phx, phy,
                                                  uint32_t(w * 7 + h + depth));
                for (int32_t h = 1; h <= 40; ++h)
                    for (int32_t w : {2, 13, 39, 77})
                        expectSameAsReferenceDeep(kernel_, depth, w, h, Pattern::Random, phx, phy,
                                                  uint32_t(h * 5 + w + depth));
                if (HasFatalFailure())
                    return;
            }
}

TEST_P(DeepChromaVariantTest, MatchesTheReferenceOnExtremeInputs)
{
    for (int32_t depth : {9, 10, 12, 16})
        for (Pattern p : {Pattern::RandomExtremes, Pattern::Checkerboard, Pattern::MaximalSums,
                          Pattern::MinimalSums})
            for (int phx = 0; phx < 4; ++phx)
                for (int phy = 0; phy < 4; ++phy)
                    for (int32_t w : {12, 24, 37, 64, 131})
                        for (int32_t h : {12, 25, 50})
                            expectSameAsReferenceDeep(kernel_, depth, w, h, p, phx, phy,
                                                      uint32_t(w + h));
}

TEST_P(DeepChromaVariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    for (int32_t depth : {10, 16})
        for (int ph = 0; ph < 4; ++ph)
            expectSameAsReferenceDeep(kernel_, depth, 1920, 1080, Pattern::Random, ph, 3 - ph,
                                      uint32_t(ph));
}

auto levelName = [](const ::testing::TestParamInfo<SimdLevel>& info) {
    return std::string(simdLevelName(info.param));
};
INSTANTIATE_TEST_SUITE_P(Levels, ChromaVariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);
INSTANTIATE_TEST_SUITE_P(Levels, DeepChromaVariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);

}   // namespace
