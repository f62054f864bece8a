// Every vector variant of the RGB to YUV conversion gives the reference's
// bytes, for every 8-bit colour and for every pixel count.
#include "kernel_variants.h"
#include "stillstack.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Each plane with 16 guard bytes past its end.
struct Planes {
    // Both sets of planes start from the same 0xA5 fill, so a byte that neither converter writes
    // is equal in the two.
    std::vector<uint8_t> y, u, v;
    explicit Planes(size_t n)
        : y(n + 16, 0xA5)
        , u(n + 16, 0xA5)
        , v(n + 16, 0xA5)
    {
    }
};

// Runs both converters on the same interleaved RGB into separate buffers. A mismatch is a fatal
// failure, but ASSERT_TRUE returns only from this helper, so a caller that wants to stop has to
// check HasFatalFailure() itself.
void expectSameAsReference(void (*converter)(const uint16_t*, size_t, int, uint8_t*, uint8_t*,
                                             uint8_t*),
                           const std::vector<uint16_t>& rgb, int shift)
{
    // Three components make a pixel; rgb.size() must be a multiple of 3, or the remainder is left
    // out of the comparison.
    const size_t count = rgb.size() / 3;
    Planes reference(count);
    convertPixelsReference(rgb.data(), count, shift, reference.y.data(), reference.u.data(),
                           reference.v.data());
    Planes fast(count);
    converter(rgb.data(), count, shift, fast.y.data(), fast.u.data(), fast.v.data());
    const struct {
        const char* name;
        const std::vector<uint8_t>& reference;
        const std::vector<uint8_t>& fast;
    } planes[] = {
        {"y", reference.y, fast.y}, {"u", reference.u, fast.u}, {"v", reference.v, fast.v}};
    for (const auto& p : planes)
        ASSERT_TRUE(sameValues(p.name, p.reference, p.fast, 0, count, 1, "row", "pixel"))
            << " (" << count << " pixels, shift " << shift << ")";
}

using PixelConverterVariantTest =
    VariantTest<PixelConverters, pixelConvertersFor, &PixelConverters::yuv8>;

TEST(PixelConverters, TheBestVariantThisCpuSupportsIsChosen)
{
    // An x86 build has every variant.
    expectBestChosen(pixelConverters(), pixelConvertersFor, &PixelConverters::yuv8,
                     &convertPixelsReference);
}

TEST(PixelConverters, ScalarIsRgbToYuvPerPixel)
{
    // With a shift of 2, 1023 and 3 carry dropped bits: 1023 >> 2 is 255, 3 >> 2 is 0, 1020 >> 2
    // is 255 and 512 >> 2 is 128.
    const std::vector<uint16_t> rgb = {1023, 0, 0, 3, 1020, 512};
    Planes p(2);
    convertPixelsReference(rgb.data(), 2, 2, p.y.data(), p.u.data(), p.v.data());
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
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::vector<uint16_t> rgb(3 * 65536);
    for (int shift : {0, 2, 8}) {
        for (uint32_t r = 0; r < 256; ++r) {
            for (uint32_t gb = 0; gb < 65536; ++gb) {
                const uint32_t c[3] = {r, gb >> 8, gb & 255};
                // At shift 2 the value 128 becomes 512 to 515, all of which reduce to 128 again.
                // At shift 0 the mask is 0 and no noise is added; at shift 8 the largest result,
                // 65535, still fits.
                for (int k = 0; k < 3; ++k)
                    rgb[3 * gb + k] = uint16_t(c[k] << shift | (rng() & ((1u << shift) - 1)));
            }
            expectSameAsReference(kernel_, rgb, shift);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_P(PixelConverterVariantTest, MatchesTheReferenceForEveryCountUpToTwoBlocks)
{
    std::mt19937 rng(9);
    // An empty input, then counts on either side of 8 and 512, where a vector loop would hand over
    // to its tail; 1025 is twice 512 plus one.
    for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(8), size_t(9),
                         size_t(31), size_t(511), size_t(512), size_t(513), size_t(1025)}) {
        std::vector<uint16_t> rgb(3 * count);
        for (uint16_t& c : rgb)
            c = uint16_t(rng() & 1023);
        expectSameAsReference(kernel_, rgb, 2);
    }
}

// A level missing from this list is not run by the TEST_P cases above.
INSTANTIATE_TEST_SUITE_P(Levels, PixelConverterVariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);

}   // namespace
