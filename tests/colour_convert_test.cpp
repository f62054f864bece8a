// Conversion at a depth with a matrix and a range: known colours against
// values worked out by hand and against the formulas written out here, the
// default (matrix yuv at 8 bits) against today's bytes, and the layout of
// the planes.
#include "stillstack.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint16_t r, g, b;
};

struct Expected {
    int y, u, v;
};

std::string describe(ColourMatrix m, bool full, int32_t depth, int32_t sourceDepth, Rgb c)
{
    return std::string(colourMatrixName(m)) + (full ? " full" : " limited") + " depth " +
           std::to_string(depth) + " from " + std::to_string(sourceDepth) + " bits, colour " +
           std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

void expectConverts(ColourMatrix m, bool full, int32_t depth, int32_t sourceDepth, Rgb c,
                    Expected e)
{
    const YuvSample16 s = rgbToYuvAt(c.r, c.g, c.b, sourceDepth, ColourSettings{depth, m, full});
    EXPECT_EQ(int(s.y), e.y) << "Y, " << describe(m, full, depth, sourceDepth, c);
    EXPECT_EQ(int(s.u), e.u) << "Cb, " << describe(m, full, depth, sourceDepth, c);
    EXPECT_EQ(int(s.v), e.v) << "Cr, " << describe(m, full, depth, sourceDepth, c);
}

// The formulas, as the documentation gives them, for the expected values:
// a component v of a still of depth s is E = v / (2^s - 1),
// Y' = Kr R + Kg G + Kb B, Pb = (B - Y') / (2 (1 - Kb)),
// Pr = (R - Y') / (2 (1 - Kr)); limited range Y = (219 Y' + 16) 2^(d-8),
// C = (224 P + 128) 2^(d-8); full range Y = (2^d - 1) Y',
// C = (2^d - 1) P + 2^(d-1); rounded half up, clipped to 0 .. 2^d - 1.
int roundedClipped(double x, int32_t depth)
{
    const double r = std::floor(x + 0.5);
    return r < 0 ? 0 : r > (1 << depth) - 1 ? (1 << depth) - 1 : int(r);
}

Expected fromTheFormulas(ColourMatrix m, bool full, int32_t d, int32_t s, Rgb c)
{
    if (m == ColourMatrix::Yuv) {
        // The analog coefficients on the components at d bits, 2^(d-1) for
        // 128.
        auto at = [&](uint16_t v) { return double(s >= d ? v >> (s - d) : v << (d - s)); };
        const double R = at(c.r), G = at(c.g), B = at(c.b), half = std::ldexp(1.0, d - 1);
        return {roundedClipped((0.587 * G + 0.299 * R) + 0.114 * B, d),
                roundedClipped((0.436 * B - (0.289 * G + 0.147 * R)) + half, d),
                roundedClipped(((0.615 * R - 0.515 * G) - 0.1 * B) + half, d)};
    }
    const double kr = m == ColourMatrix::Bt601 ? 0.299 : m == ColourMatrix::Bt709 ? 0.2126 : 0.2627;
    const double kb = m == ColourMatrix::Bt601 ? 0.114 : m == ColourMatrix::Bt709 ? 0.0722 : 0.0593;
    const double kg = 1 - kr - kb;
    const double top = std::ldexp(1.0, s) - 1;
    const double R = c.r / top, G = c.g / top, B = c.b / top;
    const double luma = kr * R + kg * G + kb * B;
    const double pb = (B - luma) / (2 * (1 - kb));
    const double pr = (R - luma) / (2 * (1 - kr));
    if (full) {
        const double scale = std::ldexp(1.0, d) - 1, half = std::ldexp(1.0, d - 1);
        return {roundedClipped(scale * luma, d), roundedClipped(scale * pb + half, d),
                roundedClipped(scale * pr + half, d)};
    }
    const double unit = std::ldexp(1.0, d - 8);
    return {roundedClipped((219 * luma + 16) * unit, d), roundedClipped((224 * pb + 128) * unit, d),
            roundedClipped((224 * pr + 128) * unit, d)};
}

const ColourMatrix kStandard[] = {ColourMatrix::Bt601, ColourMatrix::Bt709, ColourMatrix::Bt2020};

// The published 8-bit limited-range values of the primaries (BT.601 and
// BT.709; BT.2020 worked out from its weights), and the colours whose
// values follow from the range alone, at every depth: black, white and
// grey sit on the range's ends and centre, a primary's own colour
// difference is 0.5 (240 x 2^(d-8), or 2^d - 1/2 in full range, which
// rounds up past the top and is clipped), and cyan's Pr is -0.5 exactly,
// so full-range Cr is 1/2: a tie, rounded up to 1. Yellow's Pb is -0.5 to
// the last bit with BT.709 (Cb 1/2, rounded up) but one unit in the last
// place beyond it with BT.601 and BT.2020 (Cb just below 1/2: 0).
TEST(ColourConvert, StandardMatricesGiveTheKnownValues)
{
    struct Case {
        ColourMatrix m;
        Rgb c;
        Expected e;
    };
    // clang-format off
    const Case published[] = {
        {ColourMatrix::Bt601, {255, 0, 0}, {81, 90, 240}},
        {ColourMatrix::Bt601, {0, 255, 0}, {145, 54, 34}},
        {ColourMatrix::Bt601, {0, 0, 255}, {41, 240, 110}},
        {ColourMatrix::Bt709, {255, 0, 0}, {63, 102, 240}},
        {ColourMatrix::Bt709, {0, 255, 0}, {173, 42, 26}},
        {ColourMatrix::Bt709, {0, 0, 255}, {32, 240, 118}},
        {ColourMatrix::Bt2020, {255, 0, 0}, {74, 97, 240}},
        {ColourMatrix::Bt2020, {0, 255, 0}, {164, 47, 25}},
        {ColourMatrix::Bt2020, {0, 0, 255}, {29, 240, 119}},
    };
    // clang-format on
    for (const Case& c : published)
        expectConverts(c.m, false, 8, 8, c.c, c.e);

    for (ColourMatrix m : kStandard)
        for (int32_t d : {8, 10, 12, 16})
            for (int32_t s : {8, 10, 16}) {
                const int unit = 1 << (d - 8), top = (1 << d) - 1, half = 1 << (d - 1);
                const uint16_t white = uint16_t((1 << s) - 1);
                expectConverts(m, false, d, s, {0, 0, 0}, {16 * unit, 128 * unit, 128 * unit});
                expectConverts(m, false, d, s, {white, white, white},
                               {235 * unit, 128 * unit, 128 * unit});
                expectConverts(m, true, d, s, {0, 0, 0}, {0, half, half});
                expectConverts(m, true, d, s, {white, white, white}, {top, half, half});
                const YuvSample16 red = rgbToYuvAt(white, 0, 0, s, ColourSettings{d, m, false});
                const YuvSample16 blue = rgbToYuvAt(0, 0, white, s, ColourSettings{d, m, true});
                const YuvSample16 cyan = rgbToYuvAt(0, white, white, s, ColourSettings{d, m, true});
                const YuvSample16 yellow =
                    rgbToYuvAt(white, white, 0, s, ColourSettings{d, m, true});
                const std::string what = describe(m, false, d, s, {0, 0, 0});
                EXPECT_EQ(int(red.v), 240 * unit) << what;
                EXPECT_EQ(int(blue.u), top) << what;
                EXPECT_EQ(int(cyan.v), 1) << what;
                EXPECT_EQ(int(yellow.u), m == ColourMatrix::Bt709 ? 1 : 0) << what;
            }
}

// Colours of every kind (the corners of the cube, greys, a mid value, one
// step off black and white) at 8, 10, 12 and 16 bits from stills of 8, 10,
// 12 and 16 bits, both ranges, against the formulas above; and a random
// set of 10- and 16-bit colours.
TEST(ColourConvert, EveryMatrixRangeAndDepthFollowsTheFormulas)
{
    std::vector<std::pair<int32_t, Rgb>> colours;
    for (int32_t s : {8, 10, 12, 16}) {
        const uint16_t w = uint16_t((1 << s) - 1), mid = uint16_t(1 << (s - 1));
        for (Rgb c : {Rgb{0, 0, 0}, Rgb{w, w, w}, Rgb{w, 0, 0}, Rgb{0, w, 0}, Rgb{0, 0, w},
                      Rgb{w, w, 0}, Rgb{0, w, w}, Rgb{w, 0, w}, Rgb{mid, mid, mid}, Rgb{1, 1, 1},
                      Rgb{uint16_t(w - 1), uint16_t(w - 1), uint16_t(w - 1)},
                      Rgb{mid, uint16_t(mid / 3), uint16_t(w - mid / 5)}})
            colours.push_back({s, c});
    }
    std::mt19937 rng(17);
    for (int32_t s : {10, 16})
        for (int n = 0; n < 2000; ++n)
            colours.push_back({s, Rgb{uint16_t(rng() >> (32 - s)), uint16_t(rng() >> (32 - s)),
                                      uint16_t(rng() >> (32 - s))}});
    for (ColourMatrix m :
         {ColourMatrix::Yuv, ColourMatrix::Bt601, ColourMatrix::Bt709, ColourMatrix::Bt2020})
        for (bool full : {false, true})
            for (int32_t d : {8, 10, 12, 16})
                for (const auto& [s, c] : colours) {
                    const Expected e = fromTheFormulas(m, full, d, s, c);
                    const YuvSample16 got =
                        rgbToYuvAt(c.r, c.g, c.b, s, ColourSettings{d, m, full});
                    ASSERT_TRUE(got.y == e.y && got.u == e.u && got.v == e.v)
                        << describe(m, full, d, s, c) << ": " << got.y << "," << got.u << ","
                        << got.v << " instead of " << e.y << "," << e.u << "," << e.v;
                }
}

// Matrix yuv at depth d: the components at d bits (top bits of deeper
// stills, shifted up from shallower ones) and 2^(d-1) for 128. Worked out:
// 0.1 x 5 and 0.1 x 65535 are halves (V on a tie, rounded up); 16-bit red
// has V = 0.615 x 65535 + 32768 = 73072.0, clipped to 65535; 8-bit 255 is
// 1020 at 10 bits, and 16-bit 0xFFC0 is 1023.
TEST(ColourConvert, YuvMatrixAtDeeperDepthsCentresOnHalfTheRange)
{
    struct Case {
        int32_t depth, sourceDepth;
        Rgb c;
        Expected e;
    };
    // clang-format off
    const Case cases[] = {
        {10, 10, {0, 0, 5}, {1, 514, 512}},            // 0.57, 514.18, 511.5
        {10, 10, {1023, 1023, 1023}, {1023, 512, 512}},
        {10, 10, {0, 0, 0}, {0, 512, 512}},
        {10, 8, {0, 0, 255}, {116, 957, 410}},         // 116.28, 956.72, 410
        {10, 16, {0xFFC0, 0xFFFF, 0x003F}, {906, 66, 614}},  // 906.4, 65.97, 614.3
        {16, 16, {0, 0, 65535}, {7471, 61341, 26215}},  // 7470.99, 61341.26, 26214.5
        {16, 16, {65535, 0, 0}, {19595, 23134, 65535}}, // 19594.965, 23134.355, 73072
        {16, 12, {4095, 4095, 4095}, {65520, 32768, 32768}},
    };
    // clang-format on
    for (const Case& c : cases)
        expectConverts(ColourMatrix::Yuv, false, c.depth, c.sourceDepth, c.c, c.e);
    // The range setting does not apply to yuv.
    expectConverts(ColourMatrix::Yuv, true, 16, 16, {0, 0, 65535}, {7471, 61341, 26215});
}

// The default settings give today's bytes: convertRasterToYuv444 at them,
// the yuv8 reference converter, and the reference at depth 8, against
// rgbToYuv for all 2^24 colours, from 8-, 10- and 16-bit stills with noise
// in the dropped bits.
TEST(ColourConvert, YuvAtEightBitsIsTodaysBytesForEveryColour)
{
    std::mt19937 rng(5);
    const ColourSettings defaults;
    for (int32_t s : {8, 10, 16})
        for (uint32_t r = 0; r < 256; ++r) {
            RgbRaster* raster = allocRgbRaster(256, 256, s);
            const int shift = s - 8;
            for (uint32_t gb = 0; gb < 65536; ++gb) {
                const uint32_t c[3] = {r, gb >> 8, gb & 255};
                for (int k = 0; k < 3; ++k)
                    raster->pixels[3 * gb + k] =
                        uint16_t(c[k] << shift | (rng() & ((1u << shift) - 1)));
            }
            std::vector<uint16_t> pixels(raster->pixels, raster->pixels + 3 * 65536);
            uint8_t* planes = convertRasterToYuv444(*raster, defaults);
            freeRgbRaster(raster);
            std::vector<uint8_t> today(3 * 65536);
            convertPixelsReference(pixels.data(), 65536, shift, today.data(), today.data() + 65536,
                                   today.data() + 2 * 65536);
            for (uint32_t gb = 0; gb < 65536; ++gb) {
                const YuvSample e = rgbToYuv(uint8_t(r), uint8_t(gb >> 8), uint8_t(gb & 255));
                const YuvSample16 ref =
                    rgbToYuvAt(pixels[3 * gb], pixels[3 * gb + 1], pixels[3 * gb + 2], s, defaults);
                ASSERT_TRUE(planes[gb] == e.y && planes[65536 + gb] == e.u &&
                            planes[2 * 65536 + gb] == e.v && ref.y == e.y && ref.u == e.u &&
                            ref.v == e.v && today[gb] == e.y && today[65536 + gb] == e.u &&
                            today[2 * 65536 + gb] == e.v)
                    << "colour " << r << "," << (gb >> 8) << "," << (gb & 255) << " from " << s
                    << " bits";
            }
            freeLarge(planes);
        }
}

// Bytes at depth 8 (any matrix), 16-bit little-endian words above; Y, then
// U, then V, each plane width x height samples.
TEST(ColourConvert, PlanesHoldBytesAtEightBitsAndLittleEndianWordsAbove)
{
    struct Case {
        ColourSettings settings;
        std::vector<uint8_t> expected;
    };
    // Pixels: 10-bit white and 10-bit blue. bt709 limited at 10 bits: white
    // (940, 512, 512), blue (127 (126.5 + ...), 960, 471); yuv at 16 bits
    // from 10: 65472 and blue 0,0,65472.
    const Expected blue709 = fromTheFormulas(ColourMatrix::Bt709, false, 10, 10, {0, 0, 1023});
    const Expected blue709at8 = fromTheFormulas(ColourMatrix::Bt709, false, 8, 10, {0, 0, 1023});
    const Expected blueYuv16 = fromTheFormulas(ColourMatrix::Yuv, true, 16, 10, {0, 0, 1023});
    auto lo = [](int v) { return uint8_t(v & 255); };
    auto hi = [](int v) { return uint8_t(v >> 8); };
    const Case cases[] = {
        {{10, ColourMatrix::Bt709, false},
         {lo(940), hi(940), lo(blue709.y), hi(blue709.y), lo(512), hi(512), lo(960), hi(960),
          lo(512), hi(512), lo(blue709.v), hi(blue709.v)}},
        {{8, ColourMatrix::Bt709, false},
         {235, uint8_t(blue709at8.y), 128, 240, 128, uint8_t(blue709at8.v)}},
        {{16, ColourMatrix::Yuv, false},
         {lo(65472), hi(65472), lo(blueYuv16.y), hi(blueYuv16.y), lo(32768), hi(32768),
          lo(blueYuv16.u), hi(blueYuv16.u), lo(32768), hi(32768), lo(blueYuv16.v),
          hi(blueYuv16.v)}},
    };
    for (const Case& c : cases) {
        RgbRaster* raster = allocRgbRaster(2, 1, 10);
        const uint16_t pixels[] = {1023, 1023, 1023, 0, 0, 1023};
        std::copy(pixels, pixels + 6, raster->pixels);
        ASSERT_EQ(yuv444BytesPerPixel(c.settings) * 2, c.expected.size());
        uint8_t* planes = convertRasterToYuv444(*raster, c.settings);
        freeRgbRaster(raster);
        EXPECT_EQ(std::vector<uint8_t>(planes, planes + c.expected.size()), c.expected)
            << "depth " << c.settings.depth << " " << colourMatrixName(c.settings.matrix);
        freeLarge(planes);
    }
}

TEST(ColourSettings, WordsDepthsAndSizes)
{
    struct Word {
        const char* word;
        ColourMatrix matrix;
    };
    for (Word w : {Word{"yuv", ColourMatrix::Yuv}, Word{"bt601", ColourMatrix::Bt601},
                   Word{"bt709", ColourMatrix::Bt709}, Word{"bt2020", ColourMatrix::Bt2020}}) {
        ColourMatrix m = ColourMatrix::Yuv;
        EXPECT_TRUE(parseColourMatrix(w.word, &m)) << w.word;
        EXPECT_EQ(m, w.matrix) << w.word;
        EXPECT_EQ(std::string(colourMatrixName(w.matrix)), w.word);
    }
    for (const char* bad : {"", "BT709", "bt-709", "bt2020c", "yuv ", "601"}) {
        ColourMatrix m = ColourMatrix::Bt709;
        EXPECT_FALSE(parseColourMatrix(bad, &m)) << bad;
        EXPECT_EQ(m, ColourMatrix::Bt709) << bad;
    }
    bool full = false;
    EXPECT_TRUE(parseColourRange("full", &full));
    EXPECT_TRUE(full);
    EXPECT_TRUE(parseColourRange("limited", &full));
    EXPECT_FALSE(full);
    full = true;
    for (const char* bad : {"", "Full", "tv", "pc", "limit"})
        EXPECT_FALSE(parseColourRange(bad, &full)) << bad;
    EXPECT_TRUE(full);

    for (int32_t depth = 6; depth <= 18; ++depth) {
        const ColourSettings s{depth, ColourMatrix::Bt2020, true};
        EXPECT_EQ(colourSettingsAreValid(s), depth >= 8 && depth <= 16) << depth;
        if (colourSettingsAreValid(s)) {
            EXPECT_EQ(bytesPerSample(depth), depth == 8 ? 1 : 2) << depth;
            EXPECT_EQ(yuv444BytesPerPixel(s), depth == 8 ? 3u : 6u) << depth;
        }
    }
    EXPECT_FALSE(colourSettingsAreValid(ColourSettings{10, ColourMatrix(7), false}));
    const ColourSettings defaults;
    EXPECT_EQ(defaults.depth, 8);
    EXPECT_EQ(defaults.matrix, ColourMatrix::Yuv);
    EXPECT_EQ(yuv444BytesPerPixel(defaults), 3u);
}

}   // namespace
