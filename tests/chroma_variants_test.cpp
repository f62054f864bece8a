// Every vector variant of the chroma filter gives the reference's bytes.
#include "quartersieve.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Input patterns: random bytes, and the ones that drive the sums to their
// extremes.
enum class Pattern { Random, RandomExtremes, Checkerboard, MaximalSums, MinimalSums };

// For output i = 6n the horizontal sum is largest when every positive tap
// sees 255 and every negative one 0; the vertical sum is largest when rows
// under positive taps hold that row and rows under negative taps its
// inverse. MinimalSums is the inverse plane.
uint8_t sampleOf(Pattern p, int32_t r, int32_t c, int phx, int phy, std::mt19937& rng)
{
    switch (p) {
    case Pattern::Random:
        return uint8_t(rng() >> 24);
    case Pattern::RandomExtremes:
        return (rng() >> 31) ? 255 : 0;
    case Pattern::Checkerboard:
        return ((r + c) & 1) ? 255 : 0;
    case Pattern::MaximalSums:
    case Pattern::MinimalSums: {
        const bool hPositive = PhaseFilterTable[phx][(c + 5) % 12] > 0;
        const bool vPositive = PhaseFilterTable[phy][(r + 5) % 12] > 0;
        const bool bright = hPositive == vPositive;
        return (bright == (p == Pattern::MaximalSums)) ? 255 : 0;
    }
    }
    return 0;
}

// One chroma plane pair inside guard bytes, with its intermediate buffer
// sized exactly as the program sizes it, also inside guards.
struct Workspace {
    int32_t width, height, stride, rows;
    std::vector<uint8_t> u, v;   // kGuard + stride x rows + kGuard
    std::vector<int32_t> t;      // count + kGuard values
    size_t tCount;

    Workspace(int32_t w, int32_t h, Pattern p, int phx, int phy, uint32_t seed)
        : width(w)
        , height(h)
        , stride((w + 15) / 16 * 16)
        , rows((h + 15) / 16 * 16)
    {
        std::mt19937 rng(seed);
        const size_t planeBytes = size_t(stride) * rows;
        for (std::vector<uint8_t>* plane : {&u, &v}) {
            plane->assign(planeBytes + 2 * kGuard, kGuardByte);
            // Padding columns and rows get noise unlike any edge sample, so a
            // variant that read them would differ from the reference.
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < stride; ++c)
                    (*plane)[kGuard + size_t(r) * stride + c] =
                        (r < h && c < w) ? sampleOf(p, r, c, phx, phy, rng) : uint8_t(rng() >> 24);
        }
        tCount = size_t(intermediateValueCount(w, h));
        t.assign(tCount + kGuard, 0x5A5A5A5A);
    }

    void run(ChromaKernel kernel, int phx, int phy)
    {
        kernel(u.data() + kGuard, v.data() + kGuard, stride, width, height, phx, phy, t.data());
    }

    bool guardsIntact() const
    {
        for (const std::vector<uint8_t>* plane : {&u, &v})
            for (size_t g = 0; g < kGuard; ++g)
                if ((*plane)[g] != kGuardByte || (*plane)[plane->size() - 1 - g] != kGuardByte)
                    return false;
        for (size_t g = tCount; g < t.size(); ++g)
            if (t[g] != 0x5A5A5A5A)
                return false;
        return true;
    }
};

void expectSameAsReference(ChromaKernel kernel, int32_t w, int32_t h, Pattern p, int phx, int phy,
                           uint32_t seed)
{
    Workspace reference(w, h, p, phx, phy, seed);
    reference.run(downsampleChromaScalar, phx, phy);
    Workspace fast(w, h, p, phx, phy, seed);
    fast.run(kernel, phx, phy);
    ASSERT_TRUE(fast.guardsIntact()) << "wrote outside its buffers at " << w << "x" << h;
    ASSERT_TRUE(fast.u == reference.u && fast.v == reference.v)
        << "differs at " << w << "x" << h << " phases " << phx << "," << phy << " pattern "
        << int(p);
}

// One instance per vector level; a level this build or this CPU cannot run
// is reported as skipped, with the reason.
class ChromaVariantTest : public ::testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override
    {
        std::string whyNot;
        kernel_ = variantOrWhyNot(chromaKernelFor, GetParam(), &whyNot);
        if (kernel_ == nullptr)
            GTEST_SKIP() << whyNot;
    }
    ChromaKernel kernel_ = nullptr;
};

TEST(ChromaVariants, TheBestVariantThisCpuSupportsIsChosen)
{
    const SimdLevel expected = expectedSimdLevel();
    EXPECT_EQ(simdLevelName(chromaKernelLevel()), std::string(simdLevelName(expected)));
    EXPECT_NE(chromaKernelFor(chromaKernelLevel()), nullptr);
    EXPECT_EQ(chromaKernelFor(SimdLevel::Scalar), &downsampleChromaScalar);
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

INSTANTIATE_TEST_SUITE_P(Levels, ChromaVariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2),
                         [](const ::testing::TestParamInfo<SimdLevel>& info) {
                             return std::string(simdLevelName(info.param));
                         });

}   // namespace
