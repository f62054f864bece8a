// The DPX and SGI readers on files written by ffmpeg and ImageMagick, and
// on small files built byte by byte.
#include "stillstack.h"
#include "image_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kFixtures = FIXTURES_DIR;

// What a fixture's maker decodes it to (see fixtures/make_fixtures.sh).
enum class Decoded {
    Gbrp10le,        // planar G, B, R; 16-bit little-endian words of 10 bits
    Rgb48be,         // interleaved R, G, B; 16-bit big-endian
    Rgb48beFrom10,   // the same, scaled up from 10 bits by the maker
    Rgb24,           // interleaved R, G, B; 8-bit
};

// The components R, G, B of every pixel in raster order, as the maker has
// them, at the depth the raster should hold.
std::vector<uint16_t> decodedComponents(const std::string& path, Decoded kind, size_t pixels)
{
    const std::vector<uint8_t> b = readFileBytes(path);
    std::vector<uint16_t> rgb(3 * pixels);
    for (size_t n = 0; n < pixels; ++n)
        for (size_t c = 0; c < 3; ++c) {
            uint32_t v = 0;
            switch (kind) {
            case Decoded::Gbrp10le: {
                const size_t plane = c == 0 ? 2 : c - 1;   // G, B, R planes
                const size_t at = 2 * (plane * pixels + n);
                v = uint32_t(b[at] | b[at + 1] << 8);
                break;
            }
            case Decoded::Rgb48be:
            case Decoded::Rgb48beFrom10: {
                const size_t at = 2 * (3 * n + c);
                v = uint32_t(b[at] << 8 | b[at + 1]);
                if (kind == Decoded::Rgb48beFrom10)
                    v = (v * 1023 + 32767) / 65535;
                break;
            }
            case Decoded::Rgb24:
                v = b[3 * n + c];
                break;
            }
            rgb[3 * n + c] = uint16_t(v);
        }
    return rgb;
}

struct FixtureCase {
    const char* file;
    ImageFormat format;
    const char* decoded;
    Decoded kind;
    int32_t depth;
};

RgbRaster* readImage(ImageFormat format, const std::string& path)
{
    return format == ImageFormat::Dpx ? readDpxImage(path.c_str()) : readSgiImage(path.c_str());
}

class MadeByOtherToolsTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(MadeByOtherToolsTest, DecodesAsItsMakerDoes)
{
    const FixtureCase& fc = GetParam();
    RgbRaster* raster = readImage(fc.format, kFixtures + "/" + fc.file);
    ASSERT_EQ(raster->width, 15u);
    ASSERT_EQ(raster->height, 7u);
    EXPECT_EQ(raster->depth, fc.depth);
    const std::vector<uint16_t> expected =
        decodedComponents(kFixtures + "/" + fc.decoded, fc.kind, 15 * 7);
    const std::vector<uint16_t> got(raster->pixels, raster->pixels + 3 * 15 * 7);
    EXPECT_EQ(got, expected);
    freeRgbRaster(raster);
}

std::string fixtureTestName(std::string name)
{
    for (char& c : name)
        if (c == '.')
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MadeByOtherToolsTest,
    ::testing::Values(
        FixtureCase{"ffmpeg_gbrp10le.dpx", ImageFormat::Dpx, "ffmpeg_gbrp10le.gbrp10le",
                    Decoded::Gbrp10le, 10},
        FixtureCase{"imagemagick_10bit.dpx", ImageFormat::Dpx, "imagemagick_10bit.rgb48be",
                    Decoded::Rgb48beFrom10, 10},
        FixtureCase{"ffmpeg_rgb48be.sgi", ImageFormat::Sgi, "ffmpeg_rgb48be.rgb48be",
                    Decoded::Rgb48be, 16},
        FixtureCase{"imagemagick_16bit.sgi", ImageFormat::Sgi, "imagemagick_16bit.rgb48be",
                    Decoded::Rgb48be, 16},
        FixtureCase{"imagemagick_8bit.sgi", ImageFormat::Sgi, "imagemagick_8bit.rgb24",
                    Decoded::Rgb24, 8}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
        return fixtureTestName(info.param.file);
    });

// The 5 x 3 fixtures of every layout: what ffmpeg decodes each to in the
// file's own pixel format (<file>.<pix_fmt>), as R, G, B per pixel.
std::vector<uint16_t> decodedInOwnFormat(const std::string& path, const std::string& pixFmt,
                                         size_t pixels)
{
    const std::vector<uint8_t> b = readFileBytes(path);
    const bool little = pixFmt.size() > 2 && pixFmt.compare(pixFmt.size() - 2, 2, "le") == 0;
    auto word = [&](size_t index) {
        const size_t at = 2 * index;
        return uint16_t(little ? b.at(at) | b.at(at + 1) << 8 : b.at(at) << 8 | b.at(at + 1));
    };
    std::vector<uint16_t> rgb;
    for (size_t n = 0; n < pixels; ++n) {
        uint16_t c[3];
        if (pixFmt == "rgb24" || pixFmt == "rgba") {
            const size_t step = pixFmt == "rgb24" ? 3 : 4;
            for (size_t k = 0; k < 3; ++k)
                c[k] = b.at(step * n + k);
        } else if (pixFmt == "abgr") {
            for (size_t k = 0; k < 3; ++k)
                c[k] = b.at(4 * n + 3 - k);
        } else if (pixFmt == "gray") {
            c[0] = c[1] = c[2] = b.at(n);
        } else if (pixFmt.rfind("gray", 0) == 0) {
            c[0] = c[1] = c[2] = word(n);
        } else if (pixFmt.rfind("gbr", 0) == 0) {   // planes G, B, R (then A)
            c[0] = word(2 * pixels + n);
            c[1] = word(n);
            c[2] = word(pixels + n);
        } else if (pixFmt.rfind("rgb48", 0) == 0 || pixFmt.rfind("rgba64", 0) == 0) {
            const size_t step = pixFmt.rfind("rgb48", 0) == 0 ? 3 : 4;
            for (size_t k = 0; k < 3; ++k)
                c[k] = word(step * n + k);
        } else {
            ADD_FAILURE() << "no decoder for " << pixFmt;
            return rgb;
        }
        rgb.insert(rgb.end(), c, c + 3);
    }
    return rgb;
}

struct LayoutCase {
    const char* file;
    const char* pixFmt;   // ffmpeg's own format for it
    int32_t depth;        // the bit size the raster keeps
};

class EveryLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EveryLayoutTest, DecodesAsFfmpegDoes)
{
    const LayoutCase& lc = GetParam();
    const std::string file = lc.file;
    const ImageFormat format =
        file.compare(file.size() - 4, 4, ".dpx") == 0 ? ImageFormat::Dpx : ImageFormat::Sgi;
    RgbRaster* raster = readImage(format, kFixtures + "/" + file);
    ASSERT_EQ(raster->width, 5u);
    ASSERT_EQ(raster->height, 3u);
    EXPECT_EQ(raster->depth, lc.depth);
    const std::vector<uint16_t> expected =
        decodedInOwnFormat(kFixtures + "/" + file + "." + lc.pixFmt, lc.pixFmt, 15);
    const std::vector<uint16_t> got(raster->pixels, raster->pixels + 3 * 15);
    EXPECT_EQ(got, expected);
    freeRgbRaster(raster);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EveryLayoutTest,
    ::testing::Values(
        LayoutCase{"ffmpeg_rgb24_5x3.dpx", "rgb24", 8},
        LayoutCase{"ffmpeg_rgba_5x3.dpx", "rgba", 8},
        LayoutCase{"ffmpeg_abgr_5x3.dpx", "abgr", 8},
        LayoutCase{"ffmpeg_gray_5x3.dpx", "gray", 8},
        LayoutCase{"ffmpeg_gbrp12le_5x3.dpx", "gbrp12le", 12},
        LayoutCase{"ffmpeg_rgb48le_5x3.dpx", "rgb48le", 16},
        LayoutCase{"ffmpeg_rgb48be_5x3.dpx", "rgb48be", 16},
        LayoutCase{"ffmpeg_rgba64le_5x3.dpx", "rgba64le", 16},
        LayoutCase{"ffmpeg_gray16le_5x3.dpx", "gray16le", 16},
        LayoutCase{"imagemagick_rgb8_5x3.dpx", "rgb24", 8},
        LayoutCase{"imagemagick_rgb12_5x3.dpx", "gbrp12le", 12},
        LayoutCase{"imagemagick_rgb16_5x3.dpx", "rgb48be", 16},
        LayoutCase{"imagemagick_rgba8_5x3.dpx", "rgba", 8},
        LayoutCase{"imagemagick_rgba10_5x3.dpx", "gbrap10le", 10},
        LayoutCase{"imagemagick_rgba12_5x3.dpx", "gbrap12le", 12},
        LayoutCase{"imagemagick_rgba16_5x3.dpx", "rgba64be", 16},
        LayoutCase{"imagemagick_gray8_5x3.dpx", "gray", 8},
        LayoutCase{"imagemagick_gray10_5x3.dpx", "gray10le", 10},
        LayoutCase{"imagemagick_gray12_5x3.dpx", "gray12le", 12},
        LayoutCase{"imagemagick_gray16_5x3.dpx", "gray16be", 16},
        LayoutCase{"ffmpeg_rle_rgb24_5x3.sgi", "rgb24", 8},
        LayoutCase{"ffmpeg_rle_rgba_5x3.sgi", "rgba", 8},
        LayoutCase{"ffmpeg_rle_gray_5x3.sgi", "gray", 8},
        LayoutCase{"ffmpeg_rle_rgb48be_5x3.sgi", "rgb48be", 16},
        LayoutCase{"ffmpeg_rle_rgba64be_5x3.sgi", "rgba64be", 16},
        LayoutCase{"ffmpeg_rle_gray16be_5x3.sgi", "gray16be", 16},
        LayoutCase{"ffmpeg_verbatim_gray_5x3.sgi", "gray", 8},
        LayoutCase{"ffmpeg_verbatim_rgba64be_5x3.sgi", "rgba64be", 16},
        LayoutCase{"imagemagick_rle_rgb8_5x3.sgi", "rgb24", 8},
        LayoutCase{"imagemagick_rle_rgba8_5x3.sgi", "rgba", 8},
        LayoutCase{"imagemagick_rle_gray8_5x3.sgi", "gray", 8},
        LayoutCase{"imagemagick_gray16_5x3.sgi", "gray16be", 16}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) {
        return fixtureTestName(info.param.file);
    });

TEST(DpxReader, SplitsTenBitWordsIntoRgb)
{
    struct Case { uint32_t word; uint16_t r, g, b; };
    const Case cases[] = {
        {0xFFC00000u, 1023, 0, 0},     // bits 31..22
        {0x003FF000u, 0, 1023, 0},     // bits 21..12
        {0x00000FFCu, 0, 0, 1023},     // bits 11..2
        {0x00000003u, 0, 0, 0},        // bits 1..0 are ignored
        {0xFFFFFFFFu, 1023, 1023, 1023},
        {dpxWord(1, 512, 1022), 1, 512, 1022},
    };
    for (bool bigEndian : {false, true}) {
        ScratchDir dir;
        DpxRecipe recipe;
        recipe.bigEndian = bigEndian;
        recipe.width = 3;
        recipe.height = 2;
        for (const Case& c : cases)
            recipe.words.push_back(c.word);
        writeFileBytes(dir.file("w.dpx"), buildDpx(recipe));
        RgbRaster* raster = readDpxImage(dir.file("w.dpx").c_str());
        ASSERT_EQ(raster->width, 3u);
        ASSERT_EQ(raster->height, 2u);
        ASSERT_EQ(raster->depth, 10);
        for (size_t n = 0; n < 6; ++n) {
            EXPECT_EQ(raster->pixels[3 * n], cases[n].r) << n;
            EXPECT_EQ(raster->pixels[3 * n + 1], cases[n].g) << n;
            EXPECT_EQ(raster->pixels[3 * n + 2], cases[n].b) << n;
        }
        freeRgbRaster(raster);
    }
}

// Other bit sizes run through the same formulas; 16 shifts a word by 32,
// which must drop all its bits, not wrap around.
TEST(DpxReader, OtherBitSizesUseTheSameFormulas)
{
    struct Case { int depth; uint32_t word; uint16_t r, g, b; };
    const Case cases[] = {
        {8, 0xFFFFFFFFu, 255, 255, 255},
        {12, 0xFFC00000u, 4092, 0, 0},
        {16, 0xFFFFFFFFu, 0xFFC0, 0xFFC0, 0},
        {16, 0x0000FFFFu, 0, 0xFFC0, 0},
    };
    for (const Case& c : cases) {
        uint16_t r, g, b;
        splitDpxWord(c.word, c.depth, &r, &g, &b);
        EXPECT_EQ(r, c.r) << c.depth;
        EXPECT_EQ(g, c.g) << c.depth;
        EXPECT_EQ(b, c.b) << c.depth;
    }
}

TEST(DpxReader, ZeroSizeGivesAnEmptyRaster)
{
    ScratchDir dir;
    DpxRecipe recipe;
    recipe.width = 0;
    recipe.height = 5;
    recipe.fileLength = 808;   // just the fields read
    writeFileBytes(dir.file("e.dpx"), buildDpx(recipe));
    RgbRaster* raster = readDpxImage(dir.file("e.dpx").c_str());
    EXPECT_EQ(raster->width, 0u);
    EXPECT_EQ(raster->height, 5u);
    freeRgbRaster(raster);
}

// SGI stores the bottom row first; the raster has the top row first, and
// each row keeps its left-to-right order.
TEST(SgiReader, TurnsTheRowsUpright)
{
    struct Case {
        uint16_t x, y;
        std::vector<uint16_t> storedRed;     // file order, bottom row first
        std::vector<uint16_t> rasterRed;     // raster order, top row first
    };
    const Case cases[] = {
        {2, 1, {10, 11}, {10, 11}},
        {1, 2, {20, 21}, {21, 20}},
        {2, 2, {1, 2, 3, 4}, {3, 4, 1, 2}},
        {3, 2, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}},
    };
    for (const Case& c : cases)
        for (uint8_t bpc : {uint8_t(1), uint8_t(2)}) {
            ScratchDir dir;
            SgiRecipe recipe;
            recipe.bytesPerChannel = bpc;
            recipe.xSize = c.x;
            recipe.ySize = c.y;
            // G and B are R plus 100 and 200, to show the planes stay apart.
            for (uint16_t offset : {0, 100, 200})
                for (uint16_t v : c.storedRed)
                    recipe.samples.push_back(uint16_t(v + offset));
            writeFileBytes(dir.file("s.sgi"), buildSgi(recipe));
            RgbRaster* raster = readSgiImage(dir.file("s.sgi").c_str());
            ASSERT_EQ(raster->width, c.x);
            ASSERT_EQ(raster->height, c.y);
            EXPECT_EQ(raster->depth, bpc == 2 ? 16 : 8);
            for (size_t n = 0; n < c.rasterRed.size(); ++n) {
                EXPECT_EQ(raster->pixels[3 * n], c.rasterRed[n]);
                EXPECT_EQ(raster->pixels[3 * n + 1], c.rasterRed[n] + 100);
                EXPECT_EQ(raster->pixels[3 * n + 2], c.rasterRed[n] + 200);
            }
            freeRgbRaster(raster);
        }
}

TEST(SgiReader, DimensionTwoAndZeroSizesAreAccepted)
{
    ScratchDir dir;
    SgiRecipe recipe;
    recipe.dimension = 2;
    recipe.xSize = 0;
    recipe.ySize = 9;
    writeFileBytes(dir.file("z.sgi"), buildSgi(recipe));
    RgbRaster* raster = readSgiImage(dir.file("z.sgi").c_str());
    EXPECT_EQ(raster->width, 0u);
    EXPECT_EQ(raster->height, 9u);
    freeRgbRaster(raster);
}

} // namespace

namespace {

// The vector 10-bit splitter gives the scalar one's values for every word
// count, in both byte orders, and writes nothing past its output.
TEST(DpxReader, VectorWordSplittingMatchesTheScalarOne)
{
    const auto variants = runnableVariants(dpxSplitterFor);
    if (variants.empty())
        GTEST_SKIP() << "no vector splitter on this machine";
    const DpxWordSplitter fast = variants.back().kernel;
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 40; ++n)
        counts.push_back(n);
    counts.push_back(16384);
    for (size_t count : counts)
        for (bool bigEndian : {false, true}) {
            const std::vector<uint8_t> words = randomBytes(4 * count, uint32_t(count));
            std::vector<uint16_t> reference(3 * count + 8, 0xBEEF);
            std::vector<uint16_t> vector(3 * count + 8, 0xBEEF);
            splitDpx10WordsScalar(words.data(), count, bigEndian, reference.data());
            fast(words.data(), count, bigEndian, vector.data());
            ASSERT_EQ(vector, reference) << count << (bigEndian ? " big-endian" : "");
        }
    // And the scalar one is splitDpxWord at depth 10.
    const uint8_t le[4] = {0xFC, 0x0F, 0x3F, 0xC0};   // 0xC03F0FFC
    uint16_t rgb[3];
    splitDpx10WordsScalar(le, 1, false, rgb);
    uint16_t r, g, b;
    splitDpxWord(0xC03F0FFCu, 10, &r, &g, &b);
    EXPECT_EQ(rgb[0], r);
    EXPECT_EQ(rgb[1], g);
    EXPECT_EQ(rgb[2], b);
}

} // namespace
