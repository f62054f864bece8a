// RGB to YUV conversion and the appending of 4:4:4 frames.
#include "stillstack.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RgbToYuv, KnownColours)
{
    struct Case {
        uint8_t r, g, b, y, u, v;
    };
    // clang-format off
    const Case cases[] = {
        {255, 255, 255, 255, 128, 128},  // v is 127.99999999999997 before rounding
        {0, 0, 0, 0, 128, 128},
        {255, 0, 0, 76, 91, 255},        // v = 284.825, clipped
        {0, 255, 0, 150, 54, 0},         // v about -3.325, clipped
        {0, 0, 255, 29, 239, 103},       // v = 102.5 exactly, rounds up
        {255, 255, 0, 226, 17, 153},
        {0, 255, 255, 179, 165, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        const YuvSample s = rgbToYuv(c.r, c.g, c.b);
        EXPECT_EQ(int(s.y), int(c.y)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(int(s.u), int(c.u)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(int(s.v), int(c.v)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(RgbToYuv, EveryGreyLevelStaysGrey)
{
    for (int x = 0; x < 256; ++x) {
        const YuvSample s = rgbToYuv(uint8_t(x), uint8_t(x), uint8_t(x));
        ASSERT_EQ(int(s.y), x);
        ASSERT_EQ(int(s.u), 128);
        ASSERT_EQ(int(s.v), 128);
    }
}

// The components keep their top eight bits before conversion: 10-bit 1023
// is 255 and 3 is 0; 16-bit 0x01FF is 1. The frame is Y, then U, then V.
TEST(AppendYuv444Frame, ReducesToEightBitsAndAppendsThreePlanes)
{
    ScratchDir dir;
    const std::string out = dir.file("out.yuv");
    writeFileBytes(out, {7});   // appended to, not replaced

    RgbRaster* tenBit = allocRgbRaster(2, 1, 10);
    const uint16_t tenBitPixels[] = {1023, 1023, 1023, 3, 3, 1023};
    std::copy(tenBitPixels, tenBitPixels + 6, tenBit->pixels);
    appendYuv444Frame(tenBit, out.c_str());

    RgbRaster* sixteenBit = allocRgbRaster(1, 1, 16);
    const uint16_t sixteenBitPixels[] = {0xFFFF, 0x01FF, 0x00FF};
    std::copy(sixteenBitPixels, sixteenBitPixels + 3, sixteenBit->pixels);
    appendYuv444Frame(sixteenBit, out.c_str());

    RgbRaster* empty = allocRgbRaster(0, 4, 10);
    appendYuv444Frame(empty, out.c_str());

    const YuvSample white = rgbToYuv(255, 255, 255);
    const YuvSample blue = rgbToYuv(0, 0, 255);
    const YuvSample mixed = rgbToYuv(255, 1, 0);
    const std::vector<uint8_t> expected = {
        7, white.y, blue.y, white.u, blue.u, white.v, blue.v, mixed.y, mixed.u, mixed.v,
    };
    EXPECT_EQ(readFileBytes(out), expected);
}

}   // namespace
