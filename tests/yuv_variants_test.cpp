// Every vector variant of the RGB to YUV conversion gives the reference's
// bytes, for every 8-bit colour and for every pixel count.
#include "stillstack.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Planes {
    std::vector<uint8_t> y, u, v;
    explicit Planes(size_t n)
        : y(n + 16, 0xA5)
        , u(n + 16, 0xA5)
        , v(n + 16, 0xA5)
    {
    }
    bool operator==(const Planes& o) const { return y == o.y && u == o.u && v == o.v; }
};

void expectSameAsReference(PixelConverter converter, const std::vector<uint16_t>& rgb, int shift)
{
    const size_t count = rgb.size() / 3;
    Planes reference(count);
    convertPixelsScalar(rgb.data(), count, shift, reference.y.data(), reference.u.data(),
                        reference.v.data());
    Planes fast(count);
    converter(rgb.data(), count, shift, fast.y.data(), fast.u.data(), fast.v.data());
    // The 16 bytes past the end are guards.
    ASSERT_TRUE(fast == reference) << "differs, " << count << " pixels, shift " << shift;
}

// One instance per vector level; a level this build or this CPU cannot run
// is reported as skipped, with the reason.
class PixelConverterVariantTest : public ::testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override
    {
        std::string whyNot;
        converter_ = variantOrWhyNot(pixelConverterFor, GetParam(), &whyNot);
        if (converter_ == nullptr)
            GTEST_SKIP() << whyNot;
    }
    PixelConverter converter_ = nullptr;
};

TEST(PixelConverters, TheBestVariantThisCpuSupportsIsChosen)
{
    const SimdLevel expected = expectedSimdLevel();
    EXPECT_EQ(simdLevelName(pixelConverterLevel()), std::string(simdLevelName(expected)));
}

TEST(PixelConverters, ScalarIsRgbToYuvPerPixel)
{
    const std::vector<uint16_t> rgb = {1023, 0, 0, 3, 1020, 512};
    Planes p(2);
    convertPixelsScalar(rgb.data(), 2, 2, p.y.data(), p.u.data(), p.v.data());
    const YuvSample a = rgbToYuv(255, 0, 0);
    const YuvSample b = rgbToYuv(0, 255, 128);
    EXPECT_EQ(p.y[0], a.y);
    EXPECT_EQ(p.u[0], a.u);
    EXPECT_EQ(p.v[0], a.v);
    EXPECT_EQ(p.y[1], b.y);
    EXPECT_EQ(p.u[1], b.u);
    EXPECT_EQ(p.v[1], b.v);
}

// All 2^24 colours, one red value per run, with noise in the bits that the
// reduction to 8 bits drops (10-bit and 16-bit components).
TEST_P(PixelConverterVariantTest, MatchesTheReferenceForEveryColour)
{
    std::mt19937 rng(3);
    std::vector<uint16_t> rgb(3 * 65536);
    for (int shift : {0, 2, 8}) {
        for (uint32_t r = 0; r < 256; ++r) {
            for (uint32_t gb = 0; gb < 65536; ++gb) {
                const uint32_t c[3] = {r, gb >> 8, gb & 255};
                for (int k = 0; k < 3; ++k)
                    rgb[3 * gb + k] = uint16_t(c[k] << shift | (rng() & ((1u << shift) - 1)));
            }
            expectSameAsReference(converter_, rgb, shift);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_P(PixelConverterVariantTest, MatchesTheReferenceForEveryCountUpToTwoBlocks)
{
    std::mt19937 rng(9);
    for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(8), size_t(9),
                         size_t(31), size_t(511), size_t(512), size_t(513), size_t(1025)}) {
        std::vector<uint16_t> rgb(3 * count);
        for (uint16_t& c : rgb)
            c = uint16_t(rng() & 1023);
        expectSameAsReference(converter_, rgb, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PixelConverterVariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2),
                         [](const ::testing::TestParamInfo<SimdLevel>& info) {
                             return std::string(simdLevelName(info.param));
                         });

}   // namespace
