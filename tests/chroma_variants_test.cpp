// Every vector variant of the chroma filter gives the reference's samples:
// the uint8_t variants on planes of bytes, the uint16_t ones on planes of
// 16-bit samples at every depth from 9 to 16; on padded planes as the frame
// buffers hold them and on planes whose stride is their width.
#include "kernel_variants.h"
#include "quartersieve.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <initializer_list>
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

    // Padded: stride and rows rounded up to 16, as the frame buffers are;
    // otherwise stride and rows are the width and height.
    Workspace(int32_t w, int32_t h, Pattern p, SampleRange range, int phx, int phy, uint32_t seed,
              bool padded)
        : width(w)
        , height(h)
        , stride(padded ? (w + 15) / 16 * 16 : w)
        , rows(padded ? (h + 15) / 16 * 16 : h)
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

    // kernel(u, v, stride, width, height, intermediate). Under
    // AddressSanitizer the guards are poisoned while it runs, so that
    // reading one (past a plane's picture, or past the intermediate values)
    // is reported too, not only writing one.
    template <class Call> void run(Call kernel)
    {
        poisonGuards(true);
        kernel(u.data() + kGuard, v.data() + kGuard, stride, width, height, t.data());
        poisonGuards(false);
    }

    void poisonGuards(bool poisoned)
    {
        auto mark = [poisoned](const void* p, size_t bytes) {
            if (poisoned)
                ASAN_POISON_MEMORY_REGION(p, bytes);
            else
                ASAN_UNPOISON_MEMORY_REGION(p, bytes);
        };
        for (std::vector<Sample>* plane : {&u, &v}) {
            mark(plane->data(), kGuard * sizeof(Sample));
            mark(plane->data() + plane->size() - kGuard, kGuard * sizeof(Sample));
        }
        mark(t.data() + tCount, kGuard * sizeof(int32_t));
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

// The variant against the reference on one plane pair; depth is 8 for
// bytes, and the range follows it.
template <class Sample>
void expectSameAsReference(void (*kernel)(Sample*, Sample*, int32_t, int32_t, int32_t, int32_t,
                                          int32_t, int32_t, int32_t*),
                           int32_t depth, int32_t w, int32_t h, Pattern p, int phx, int phy,
                           uint32_t seed, bool padded = true)
{
    const SampleRange range{sizeof(Sample) == 1 ? 255u : 65535u, (1u << depth) - 1};
    auto with = [phx, phy, depth](auto k) {
        return [k, phx, phy, depth](Sample* u, Sample* v, int32_t stride, int32_t w, int32_t h,
                                    int32_t* t) { k(u, v, stride, w, h, phx, phy, depth, t); };
    };
    Workspace<Sample> expected(w, h, p, range, phx, phy, seed, padded);
    expected.run(with(downsampleChromaReference<Sample>));
    Workspace<Sample> got(w, h, p, range, phx, phy, seed, padded);
    got.run(with(kernel));
    const std::string where = "depth " + std::to_string(depth) + ", " + std::to_string(w) + "x" +
                              std::to_string(h) + (padded ? "" : " unpadded") + ", phases " +
                              std::to_string(phx) + "," + std::to_string(phy) + ", pattern " +
                              std::to_string(int(p));
    ASSERT_TRUE(got.guardsIntact()) << "wrote outside its buffers at " << where;
    ASSERT_TRUE(sameValues("u", expected.u, got.u, kGuard, size_t(got.stride), size_t(got.rows)))
        << " at " << where;
    ASSERT_TRUE(sameValues("v", expected.v, got.v, kGuard, size_t(got.stride), size_t(got.rows)))
        << " at " << where;
}

template <class Sample>
using ChromaVariantTestOf = VariantTest<ChromaKernels<Sample>, chromaKernelsFor<Sample>,
                                        &ChromaKernels<Sample>::downsample>;
using ChromaVariantTest = ChromaVariantTestOf<uint8_t>;
using Chroma16VariantTest = ChromaVariantTestOf<uint16_t>;

TEST(ChromaVariants, TheBestVariantThisCpuSupportsIsChosen)
{
    // An x86 build has every variant, for both sample types.
    expectBestChosen(chromaKernels<uint8_t>(), chromaKernelsFor<uint8_t>,
                     &ChromaKernels<uint8_t>::downsample, &downsampleChromaReference<uint8_t>);
    expectBestChosen(chromaKernels<uint16_t>(), chromaKernelsFor<uint16_t>,
                     &ChromaKernels<uint16_t>::downsample, &downsampleChromaReference<uint16_t>);
}

// Widths from 1 past two AVX2 steps (16 outputs, 32 input columns) and a
// tail, on every phase pair; heights likewise.
TEST_P(ChromaVariantTest, MatchesTheReferenceForEverySizeAndPhasePair)
{
    for (int phx = 0; phx < 4; ++phx)
        for (int phy = 0; phy < 4; ++phy) {
            for (int32_t w = 1; w <= 90; ++w)
                for (int32_t h : {1, 2, 3, 12, 13})
                    expectSameAsReference(kernel_, 8, w, h, Pattern::Random, phx, phy,
                                          uint32_t(w * 7 + h));
            for (int32_t h = 1; h <= 40; ++h)
                for (int32_t w : {2, 13, 38, 77})
                    expectSameAsReference(kernel_, 8, w, h, Pattern::Random, phx, phy,
                                          uint32_t(h * 5 + w));
            if (HasFatalFailure())
                return;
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
                        expectSameAsReference(kernel_, 8, w, h, p, phx, phy, uint32_t(w + h));
}

// Planes whose stride is their width and whose last row ends the buffer:
// the variant reads and writes nothing past the picture (the guards, and
// under AddressSanitizer their poison, would show it).
template <class Sample, class Kernel>
void expectSameOnUnpaddedPlanes(Kernel kernel, std::initializer_list<int32_t> depths)
{
    for (int32_t depth : depths)
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy)
                for (int32_t w = 1; w <= 90; ++w)
                    for (int32_t h : {1, 2, 13, 31}) {
                        expectSameAsReference<Sample>(kernel, depth, w, h, Pattern::Random, phx,
                                                      phy, uint32_t(w * 3 + h + depth), false);
                        if (::testing::Test::HasFatalFailure())
                            return;
                    }
}

TEST_P(ChromaVariantTest, MatchesTheReferenceOnUnpaddedPlanes)
{
    expectSameOnUnpaddedPlanes<uint8_t>(kernel_, {8});
}

TEST_P(ChromaVariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    for (int ph = 0; ph < 4; ++ph)
        expectSameAsReference(kernel_, 8, 1920, 1080, Pattern::Random, ph, 3 - ph, uint32_t(ph));
}

// As for bytes, at every depth: widths from 1 past two AVX2 steps and a
// tail, heights 1 to 40, every phase pair.
TEST_P(Chroma16VariantTest, MatchesTheReferenceAtEveryDepthSizeAndPhasePair)
{
    for (int32_t depth = 9; depth <= 16; ++depth)
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy) {
                for (int32_t w = 1; w <= 90; ++w)
                    for (int32_t h : {1, 2, 13})
                        expectSameAsReference(kernel_, depth, w, h, Pattern::Random, phx, phy,
                                              uint32_t(w * 7 + h + depth));
                for (int32_t h = 1; h <= 40; ++h)
                    for (int32_t w : {2, 13, 39, 77})
                        expectSameAsReference(kernel_, depth, w, h, Pattern::Random, phx, phy,
                                              uint32_t(h * 5 + w + depth));
                if (HasFatalFailure())
                    return;
            }
}

TEST_P(Chroma16VariantTest, MatchesTheReferenceOnExtremeInputs)
{
    for (int32_t depth : {9, 10, 12, 16})
        for (Pattern p : {Pattern::RandomExtremes, Pattern::Checkerboard, Pattern::MaximalSums,
                          Pattern::MinimalSums})
            for (int phx = 0; phx < 4; ++phx)
                for (int phy = 0; phy < 4; ++phy)
                    for (int32_t w : {12, 24, 37, 64, 131})
                        for (int32_t h : {12, 25, 50})
                            expectSameAsReference(kernel_, depth, w, h, p, phx, phy,
                                                  uint32_t(w + h));
}

TEST_P(Chroma16VariantTest, MatchesTheReferenceOnUnpaddedPlanes)
{
    expectSameOnUnpaddedPlanes<uint16_t>(kernel_, {10, 16});
}

TEST_P(Chroma16VariantTest, MatchesTheReferenceOnAFullSizeFrame)
{
    for (int32_t depth : {10, 16})
        for (int ph = 0; ph < 4; ++ph)
            expectSameAsReference(kernel_, depth, 1920, 1080, Pattern::Random, ph, 3 - ph,
                                  uint32_t(ph));
}

INSTANTIATE_TEST_SUITE_P(Levels, ChromaVariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);
INSTANTIATE_TEST_SUITE_P(Levels, Chroma16VariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);

}   // namespace
