// The DPX and SGI readers on files written by ffmpeg and ImageMagick, and
// on small files built byte by byte.
#include "stillstack.h"
#include "image_builders.h"
#include "kernel_variants.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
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

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MadeByOtherToolsTest,
    ::testing::Values(FixtureCase{"ffmpeg_gbrp10le.dpx", ImageFormat::Dpx,
                                  "ffmpeg_gbrp10le.gbrp10le", Decoded::Gbrp10le, 10},
                      FixtureCase{"imagemagick_10bit.dpx", ImageFormat::Dpx,
                                  "imagemagick_10bit.rgb48be", Decoded::Rgb48beFrom10, 10},
                      FixtureCase{"ffmpeg_rgb48be.sgi", ImageFormat::Sgi, "ffmpeg_rgb48be.rgb48be",
                                  Decoded::Rgb48be, 16},
                      FixtureCase{"imagemagick_16bit.sgi", ImageFormat::Sgi,
                                  "imagemagick_16bit.rgb48be", Decoded::Rgb48be, 16},
                      FixtureCase{"imagemagick_8bit.sgi", ImageFormat::Sgi,
                                  "imagemagick_8bit.rgb24", Decoded::Rgb24, 8}),
    fixtureCaseName<FixtureCase>);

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
    ::testing::Values(LayoutCase{"ffmpeg_rgb24_5x3.dpx", "rgb24", 8},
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
    fixtureCaseName<LayoutCase>);

TEST(DpxReader, SplitsTenBitWordsIntoRgb)
{
    struct Case {
        uint32_t word;
        uint16_t r, g, b;
    };
    // clang-format off
    const Case cases[] = {
        {0xFFC00000u, 1023, 0, 0},     // bits 31..22
        {0x003FF000u, 0, 1023, 0},     // bits 21..12
        {0x00000FFCu, 0, 0, 1023},     // bits 11..2
        {0x00000003u, 0, 0, 0},        // bits 1..0 are ignored
        {0xFFFFFFFFu, 1023, 1023, 1023},
        {dpxWord(1, 512, 1022), 1, 512, 1022},
    };
    // clang-format on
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
    struct Case {
        int depth;
        uint32_t word;
        uint16_t r, g, b;
    };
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
        std::vector<uint16_t> storedRed;   // file order, bottom row first
        std::vector<uint16_t> rasterRed;   // raster order, top row first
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

}   // namespace

namespace {

// One instance per vector level that has a splitter (AVX2 only); where
// this build or this CPU cannot run it, it is reported as skipped.
using DpxSplitterVariantTest = VariantTest<DpxSplitters, dpxSplittersFor, &DpxSplitters::split10>;

TEST(DpxSplitters, TheBestVariantThisCpuSupportsIsChosen)
{
    // An x86 build has the AVX2 splitter; there is no SSE2 one.
    expectBestChosen(dpxSplitters(), dpxSplittersFor, &DpxSplitters::split10,
                     &splitDpx10WordsReference, {SimdLevel::Avx2}, {SimdLevel::Sse2});
}

// The vector 10-bit splitter gives the scalar one's values for every word
// count, in both byte orders, and writes nothing past its output.
TEST_P(DpxSplitterVariantTest, SplitsWordsAsTheScalarOne)
{
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 40; ++n)
        counts.push_back(n);
    counts.push_back(16384);
    for (size_t count : counts)
        for (bool bigEndian : {false, true}) {
            const std::vector<uint8_t> words = randomBytes(4 * count, uint32_t(count));
            std::vector<uint16_t> reference(3 * count + 8, 0xBEEF);
            std::vector<uint16_t> vector(3 * count + 8, 0xBEEF);
            splitDpx10WordsReference(words.data(), count, bigEndian, reference.data());
            kernel_(words.data(), count, bigEndian, vector.data());
            ASSERT_TRUE(sameValues("rgb", reference, vector, 0, 3, count, "word", "component"))
                << " (" << count << " words" << (bigEndian ? ", big-endian)" : ")");
        }
}

INSTANTIATE_TEST_SUITE_P(Levels, DpxSplitterVariantTest, ::testing::Values(SimdLevel::Avx2),
                         levelName);

using DpxPackedVariantTest = VariantTest<DpxSplitters, dpxSplittersFor, &DpxSplitters::packed>;

TEST(DpxSplitters, TheBestPackedUnpackerThisCpuSupportsIsChosen)
{
    expectBestChosen(dpxSplitters(), dpxSplittersFor, &DpxSplitters::packed,
                     &unpackDpxPackedReference, {SimdLevel::Avx2}, {SimdLevel::Sse2});
}

// The vector packed unpacker gives the scalar one's values for every count
// of components (whole groups of 16 and any tail), at 10 and 12 bits, in
// both byte orders, from input of exactly the words the components reach
// into (a read past them shows under ASan), and writes nothing past its
// output.
TEST_P(DpxPackedVariantTest, UnpacksComponentsAsTheScalarOne)
{
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 100; ++n)
        counts.push_back(n);
    counts.insert(counts.end(), {3 * 1919, 3 * 1920, 3 * 1921, 3 * 176});
    for (int bits : {10, 12})
        for (size_t count : counts)
            for (bool bigEndian : {false, true}) {
                const std::vector<uint8_t> words =
                    randomBytes((count * size_t(bits) + 31) / 32 * 4, uint32_t(count * 7 + bits));
                std::vector<uint16_t> reference(count + 8, 0xBEEF);
                std::vector<uint16_t> vector(count + 8, 0xBEEF);
                unpackDpxPackedReference(words.data(), count, bits, bigEndian, reference.data());
                kernel_(words.data(), count, bits, bigEndian, vector.data());
                ASSERT_TRUE(
                    sameValues("components", reference, vector, 0, count, 1, "run", "component"))
                    << " (" << count << " of " << bits << " bits"
                    << (bigEndian ? ", big-endian)" : ")");
            }
}

INSTANTIATE_TEST_SUITE_P(Levels, DpxPackedVariantTest, ::testing::Values(SimdLevel::Avx2),
                         levelName);

// The scalar splitter is splitDpxWord at depth 10.
TEST(DpxReader, ScalarWordSplittingIsSplitDpxWordAtTenBits)
{
    const uint8_t le[4] = {0xFC, 0x0F, 0x3F, 0xC0};   // 0xC03F0FFC
    uint16_t rgb[3];
    splitDpx10WordsReference(le, 1, false, rgb);
    uint16_t r, g, b;
    splitDpxWord(0xC03F0FFCu, 10, &r, &g, &b);
    EXPECT_EQ(rgb[0], r);
    EXPECT_EQ(rgb[1], g);
    EXPECT_EQ(rgb[2], b);
}

}   // namespace

namespace {

// Method B keeps the unused bits at the top of each word: the same values
// as method A two bits lower (10 bits) or in the low 12 bits of a 16-bit
// word (12 bits). ffmpeg reads both so.
TEST(DpxReader, MethodBHoldsTheComponentsInTheLowBits)
{
    const uint16_t r = 1023, g = 512, b = 1;
    for (bool bigEndian : {false, true}) {
        ScratchDir dir;
        DpxRecipe ten;
        ten.bigEndian = bigEndian;
        ten.width = 1;
        ten.height = 1;
        ten.descriptor = 50;
        ten.packing = 2;
        ten.words = {dpxWord(r, g, b) >> 2};
        writeFileBytes(dir.file("b10.dpx"), buildDpx(ten));
        RgbRaster* raster = readDpxImage(dir.file("b10.dpx").c_str());
        EXPECT_EQ(std::vector<uint16_t>(raster->pixels, raster->pixels + 3),
                  (std::vector<uint16_t>{r, g, b}));
        freeRgbRaster(raster);

        DpxRecipe twelve = ten;
        twelve.bitSize = 12;
        twelve.words.clear();
        for (uint16_t v : {uint16_t(4095), uint16_t(2048), uint16_t(1)}) {
            twelve.data.push_back(uint8_t(bigEndian ? v >> 8 : v));
            twelve.data.push_back(uint8_t(bigEndian ? v : v >> 8));
        }
        twelve.data.resize(8);   // the row padded to 32 bits
        writeFileBytes(dir.file("b12.dpx"), buildDpx(twelve));
        raster = readDpxImage(dir.file("b12.dpx").c_str());
        EXPECT_EQ(raster->depth, 12);
        EXPECT_EQ(std::vector<uint16_t>(raster->pixels, raster->pixels + 3),
                  (std::vector<uint16_t>{4095, 2048, 1}));
        freeRgbRaster(raster);
    }
}

// What the loader reports for a file, and that it gave no raster.
std::string loadError(ImageFormat format, const std::vector<uint8_t>& bytes)
{
    ScratchDir dir;
    const std::string path = dir.file("bad");
    writeFileBytes(path, bytes);
    ReaderError error;
    RgbRaster* raster = format == ImageFormat::Dpx ? loadDpxImage(path.c_str(), &error)
                                                   : loadSgiImage(path.c_str(), &error);
    EXPECT_EQ(raster, nullptr);
    freeRgbRaster(raster);
    EXPECT_FALSE(error.toStandardError);
    return error.message;
}

// Run-length rows: a header byte with the high bit copies the next count
// samples, without it repeats the next one count times, 0 ends the row.
SgiRecipe rleHeader(uint16_t x, uint16_t y, uint16_t z, uint8_t bpc)
{
    SgiRecipe recipe;
    recipe.xSize = x;
    recipe.ySize = y;
    recipe.zSize = z;
    recipe.dimension = z == 1 ? 2 : 3;
    recipe.bytesPerChannel = bpc;
    return recipe;
}

TEST(SgiReader, DecodesRunLengthRowsOfOneAndTwoBytes)
{
    ScratchDir dir;
    // 4 x 2 grey, one byte: bottom row copies 1 2 then repeats 9 twice,
    // top row repeats 7 four times; both rows share nothing.
    const std::vector<std::vector<uint8_t>> rows = {{0x82, 1, 2, 0x02, 9, 0}, {0x04, 7, 0}};
    writeFileBytes(dir.file("g.sgi"), buildSgiRunLength(rleHeader(4, 2, 1, 1), rows));
    RgbRaster* raster = readSgiImage(dir.file("g.sgi").c_str());
    ASSERT_EQ(raster->width, 4u);
    ASSERT_EQ(raster->height, 2u);
    EXPECT_EQ(raster->depth, 8);
    const uint16_t grey[8] = {7, 7, 7, 7, 1, 2, 9, 9};
    for (size_t n = 0; n < 8; ++n)
        for (size_t c = 0; c < 3; ++c)
            EXPECT_EQ(raster->pixels[3 * n + c], grey[n]) << n;
    freeRgbRaster(raster);

    // 2 x 1 RGBA, two bytes per item: alpha dropped, a row full without its
    // ending 0 is complete.
    const std::vector<std::vector<uint8_t>> rgba = {
        {0x00, 0x82, 0x12, 0x34, 0xAB, 0xCD, 0, 0},         // R: copy 0x1234 0xABCD
        {0x00, 0x02, 0xFF, 0xFF},                           // G: repeat 0xFFFF twice
        {0x00, 0x01, 0x00, 0x05, 0x00, 0x01, 0x00, 0x06},   // B: 5, then 6
        {0x00, 0x82, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0},         // A
    };
    writeFileBytes(dir.file("c.sgi"), buildSgiRunLength(rleHeader(2, 1, 4, 2), rgba));
    raster = readSgiImage(dir.file("c.sgi").c_str());
    EXPECT_EQ(raster->depth, 16);
    EXPECT_EQ(std::vector<uint16_t>(raster->pixels, raster->pixels + 6),
              (std::vector<uint16_t>{0x1234, 0xFFFF, 5, 0xABCD, 0xFFFF, 6}));
    freeRgbRaster(raster);

    // Rows may share their data: both row starts point at one row.
    std::vector<uint8_t> bytes = buildSgiRunLength(rleHeader(3, 2, 1, 1), {{0x03, 4, 0}, {}});
    std::copy(bytes.begin() + 512, bytes.begin() + 516, bytes.begin() + 516);
    writeFileBytes(dir.file("s.sgi"), bytes);
    raster = readSgiImage(dir.file("s.sgi").c_str());
    for (size_t v = 0; v < 18; ++v)
        EXPECT_EQ(raster->pixels[v], 4) << v;
    freeRgbRaster(raster);
}

TEST(SgiReader, GreyAndAlphaKeepsTheGreyAndDimensionTwoIsOneChannel)
{
    ScratchDir dir;
    // Verbatim z size 2: plane 0 grey, plane 1 alpha.
    SgiRecipe greyAlpha;
    greyAlpha.xSize = 2;
    greyAlpha.ySize = 1;
    greyAlpha.zSize = 2;
    greyAlpha.bytesPerChannel = 1;
    greyAlpha.samples = {10, 20, 255, 255};
    writeFileBytes(dir.file("ga.sgi"), buildSgi(greyAlpha));
    RgbRaster* raster = readSgiImage(dir.file("ga.sgi").c_str());
    EXPECT_EQ(std::vector<uint16_t>(raster->pixels, raster->pixels + 6),
              (std::vector<uint16_t>{10, 10, 10, 20, 20, 20}));
    freeRgbRaster(raster);

    // Dimension 2 is one plane even when the z size says 3.
    SgiRecipe flat;
    flat.dimension = 2;
    flat.zSize = 3;
    flat.xSize = 1;
    flat.ySize = 1;
    flat.samples = {0x1234};
    writeFileBytes(dir.file("d2.sgi"), buildSgi(flat));
    raster = readSgiImage(dir.file("d2.sgi").c_str());
    EXPECT_EQ(std::vector<uint16_t>(raster->pixels, raster->pixels + 3),
              (std::vector<uint16_t>{0x1234, 0x1234, 0x1234}));
    freeRgbRaster(raster);
}

// Damaged run-length data is refused, never read past.
TEST(SgiReader, DamagedRunLengthDataIsRefused)
{
    const SgiRecipe grey = rleHeader(4, 1, 1, 1);
    auto withStart = [&](uint32_t start) {
        std::vector<uint8_t> bytes = buildSgiRunLength(grey, {{0x04, 1, 0}});
        for (int k = 0; k < 4; ++k)
            bytes[512 + size_t(k)] = uint8_t(start >> (24 - 8 * k));
        return bytes;
    };
    std::vector<uint8_t> tablesCut = buildSgiRunLength(rleHeader(4, 100, 3, 1), {});
    tablesCut.resize(512 + 8 * 300 - 1);
    std::vector<uint8_t> runCut = buildSgiRunLength(grey, {{0x84, 1, 2}});   // 2 of 4 copied
    std::vector<uint8_t> twoByteCut =
        buildSgiRunLength(rleHeader(1, 1, 1, 2), {{0x00, 0x01, 0x00}});
    // The reader's line, then what it found: grey's row data are bytes 520
    // to 522 of the file.
    const std::string outside = "stored row 0 of channel 0 starts at byte ";
    const std::string damaged = "stored row 0 of channel 0 is damaged or cut short\n";
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {"start inside the header", withStart(100),
         outside + "100, outside the rows' bytes 520 to 522\n"},
        {"start inside the tables", withStart(512 + 4),
         outside + "516, outside the rows' bytes 520 to 522\n"},
        {"start at the end of the file", withStart(512 + 8 + 3),
         outside + "523, outside the rows' bytes 520 to 522\n"},
        {"start far past the end", withStart(0xFFFFFFFFu),
         outside + "4294967295, outside the rows' bytes 520 to 522\n"},
        {"tables past the end", tablesCut,
         "the row tables end at byte 2912, the file holds 2911 bytes\n"},
        {"repeat passes the row's end", buildSgiRunLength(grey, {{0x05, 1, 0}}), damaged},
        {"copy passes the row's end", buildSgiRunLength(grey, {{0x85, 1, 2, 3, 4, 5, 0}}), damaged},
        {"copy passes the file's end", runCut, damaged},
        {"repeat value past the file's end", buildSgiRunLength(grey, {{0x04}}), damaged},
        {"row ends before it is full", buildSgiRunLength(grey, {{0x02, 1, 0}}), damaged},
        {"row runs into the file's end", buildSgiRunLength(grey, {{0x02, 1}}), damaged},
        {"two-byte item cut in half", twoByteCut, damaged},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadError(ImageFormat::Sgi, c.bytes), "read image data error\n" + c.reason)
            << c.what;
}

}   // namespace

namespace {

// One pixel per 32-bit word: a descriptor the standard leaves undefined,
// like 0, and 10-bit RGB whatever its packing says but 2. At 10 bits R is
// bits 31..22, G 21..12, B 11..2; at 8 bits R is bits 31..24, G 23..16,
// B 15..8.
TEST(DpxReader, OneWordPerPixelForUndefinedDescriptorsAndTenBitRgbOfAnyPacking)
{
    struct Case {
        const char* what;
        uint8_t descriptor, bitSize;
        uint16_t packing;
        std::vector<uint32_t> words;
        std::vector<uint16_t> rgb;   // pixels in raster order
    };
    // clang-format off
    const Case cases[] = {
        {"descriptor 200, 10 bits", 200, 10, 1,
         {0xFFC00000u, 0x003FF000u, 0x00000FFCu, 0x80200C07u},
         {1023, 0, 0, 0, 1023, 0, 0, 0, 1023, 512, 512, 769}},
        {"descriptor 200, 8 bits", 200, 8, 0,
         {0x11223344u, 0xFF00FF00u, 0x00FF00FFu, 0x0000A500u},
         {0x11, 0x22, 0x33, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xA5}},
        {"RGB, 10 bits, packing 0", 50, 10, 0,
         {0xFFC00000u, 0x003FF000u, 0x00000FFFu, 0x00401008u},
         {1023, 0, 0, 0, 1023, 0, 0, 0, 1023, 1, 1, 2}},
        {"RGB, 10 bits, packing 3", 50, 10, 3,
         {0x00000003u, 0xFFFFFFFFu, 0x80200800u, 0x7FDFF7FCu},
         {0, 0, 0, 1023, 1023, 1023, 512, 512, 512, 511, 511, 511}},
    };
    // clang-format on
    for (const Case& c : cases)
        for (bool bigEndian : {false, true}) {
            ScratchDir dir;
            DpxRecipe recipe;
            recipe.bigEndian = bigEndian;
            recipe.width = 2;
            recipe.height = 2;
            recipe.descriptor = c.descriptor;
            recipe.bitSize = c.bitSize;
            recipe.packing = c.packing;
            recipe.words = c.words;
            writeFileBytes(dir.file("w.dpx"), buildDpx(recipe));
            SCOPED_TRACE(std::string(c.what) + (bigEndian ? ", big-endian" : ""));
            ReaderError error;
            RgbRaster* raster = loadDpxImage(dir.file("w.dpx").c_str(), &error);
            ASSERT_NE(raster, nullptr) << error.message;
            EXPECT_EQ(raster->depth, c.bitSize);
            EXPECT_EQ(std::vector<uint16_t>(raster->pixels, raster->pixels + 12), c.rgb);
            freeRgbRaster(raster);
        }
}

// Dimensions other than 2 and 3 are refused, whatever follows.
TEST(SgiReader, DimensionsOfFourAndMoreAreRefused)
{
    for (uint16_t dimension : {uint16_t(4), uint16_t(5), uint16_t(0x8003), uint16_t(0xFFFF)}) {
        SgiRecipe recipe;
        recipe.dimension = dimension;
        recipe.xSize = 1;
        recipe.ySize = 1;
        recipe.samples = {1, 2, 3};
        EXPECT_EQ(loadError(ImageFormat::Sgi, buildSgi(recipe)),
                  "read sgi file error : wrong dimension number\n")
            << dimension;
    }
}

}   // namespace

namespace {

// A still that cannot be read: no raster, and the reader's line as ever
// (for standard output), then, where there is one, a line that says why:
// the system's reason, or what the file holds against what was needed.
// Every header field a reader refuses, and every way a file falls short.
TEST(ImageReaders, SayWhyAStillCannotBeRead)
{
    DpxRecipe rows;
    rows.width = 10;
    rows.height = 10;   // 400 bytes of words, none in the file
    DpxRecipe offsetPast;
    offsetPast.width = 1;
    offsetPast.height = 1;
    offsetPast.dataOffset = 4096;
    offsetPast.fileLength = 4000;
    DpxRecipe huge;
    huge.width = 65536;
    huge.height = 65536;
    auto depth = [](uint8_t bits) {
        DpxRecipe s;
        s.width = 1;
        s.height = 1;
        s.bitSize = bits;
        s.words = {0};
        return buildDpx(s);
    };
    // A DPX of one 2 x 1 row, with the fields that decide its layout.
    auto layout = [](uint8_t descriptor, uint8_t bits, uint16_t packing, uint16_t encoding) {
        DpxRecipe s;
        s.width = 2;
        s.height = 1;
        s.descriptor = descriptor;
        s.bitSize = bits;
        s.packing = packing;
        s.encoding = encoding;
        s.words = {0, 0, 0, 0};
        return buildDpx(s);
    };
    // 8-bit RGB 5 x 3 rows need 16 bytes each (15 and a pad): 47 is neither
    // padded nor unpadded rows.
    DpxRecipe shortRows;
    shortRows.width = 5;
    shortRows.height = 3;
    shortRows.descriptor = 50;
    shortRows.bitSize = 8;
    shortRows.data.assign(47, 0);
    std::vector<uint8_t> png = buildDpx(DpxRecipe{});
    std::copy_n("\x89PNG\r\n\x1a\n", 8, png.begin());
    std::vector<uint8_t> magicOnly = buildDpx(DpxRecipe{});
    std::copy_n("SDPY", 4, magicOnly.begin());
    std::vector<uint8_t> dpxShort = buildDpx(DpxRecipe{});
    dpxShort.resize(100);
    std::vector<uint8_t> dpxHeaderShort = buildDpx(DpxRecipe{});
    dpxHeaderShort.resize(803);
    std::vector<uint8_t> sgiShort = buildSgi(SgiRecipe{});
    sgiShort.resize(511);
    SgiRecipe planes;
    planes.xSize = 2;
    planes.ySize = 2;
    planes.samples.assign(6, 0);   // 16-bit RGB: 24 bytes needed, 12 there
    SgiRecipe magic;
    magic.magic = 0x01DB;
    SgiRecipe dim1;
    dim1.dimension = 1;
    SgiRecipe storage2;
    storage2.storage = 2;
    SgiRecipe fiveChannels;
    fiveChannels.zSize = 5;
    SgiRecipe noChannels;
    noChannels.zSize = 0;
    SgiRecipe threeBytes;
    threeBytes.bytesPerChannel = 3;
    SgiRecipe sgiHuge;
    sgiHuge.xSize = 65535;
    sgiHuge.ySize = 65535;
    const struct {
        ImageFormat format;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        // DPX headers: cut short, or not DPX at all (a PNG's first bytes)
        {ImageFormat::Dpx, dpxShort,
         "read dpx file header error \nthe file holds 100 bytes, the header needs 808\n"},
        {ImageFormat::Dpx, dpxHeaderShort,
         "read dpx file header error \nthe file holds 803 bytes, the header needs 808\n"},
        {ImageFormat::Dpx, std::vector<uint8_t>(),
         "read dpx file header error \nthe file holds 0 bytes, the header needs 808\n"},
        {ImageFormat::Dpx, png,
         "read dpx file header error \nthe file starts with neither SDPX nor XPDS\n"},
        {ImageFormat::Dpx, magicOnly,
         "read dpx file header error \nthe file starts with neither SDPX nor XPDS\n"},
        // DPX image data the file does not hold
        {ImageFormat::Dpx, buildDpx(offsetPast),
         "read image data error\nthe image data start at byte 4096, the file holds 4000 bytes\n"},
        {ImageFormat::Dpx, buildDpx(rows),
         "read image data error\nthe image needs 10 rows of 40 bytes from byte 2048, the file "
         "holds 2048 bytes\n"},
        {ImageFormat::Dpx, buildDpx(huge),
         "read image data error\nthe image needs 65536 rows of 262144 bytes from byte 2048, the "
         "file holds 2048 bytes\n"},
        {ImageFormat::Dpx, buildDpx(shortRows),
         "read image data error\nthe image needs 3 rows of 16 bytes from byte 2048, the file holds "
         "2095 bytes\n"},
        // DPX bit sizes, descriptors, packings and encodings not read
        {ImageFormat::Dpx, depth(7), "read dpx file error : bit size 7 not supported\n"},
        {ImageFormat::Dpx, depth(17), "read dpx file error : bit size 17 not supported\n"},
        {ImageFormat::Dpx, layout(100, 10, 1, 0),
         "read dpx file error : descriptor 100 not supported\n"},
        {ImageFormat::Dpx, layout(1, 8, 0, 0),
         "read dpx file error : descriptor 1 not supported\n"},
        {ImageFormat::Dpx, layout(7, 10, 1, 0),
         "read dpx file error : descriptor 7 not supported\n"},
        {ImageFormat::Dpx, layout(156, 16, 0, 0),
         "read dpx file error : descriptor 156 not supported\n"},
        {ImageFormat::Dpx, layout(50, 10, 1, 1),
         "read dpx file error : run-length encoding not implemented\n"},
        {ImageFormat::Dpx, layout(0, 10, 0, 1),
         "read dpx file error : run-length encoding not implemented\n"},
        {ImageFormat::Dpx, layout(50, 12, 3, 0),
         "read dpx file error : bit size 12 with packing 3 not supported\n"},
        {ImageFormat::Dpx, layout(51, 10, 4, 0),
         "read dpx file error : bit size 10 with packing 4 not supported\n"},
        {ImageFormat::Dpx, layout(6, 9, 1, 0),
         "read dpx file error : bit size 9 with packing 1 not supported\n"},
        {ImageFormat::Dpx, layout(50, 8, 3, 0),
         "read dpx file error : bit size 8 with packing 3 not supported\n"},
        {ImageFormat::Dpx, layout(52, 17, 0, 0),
         "read dpx file error : bit size 17 not supported\n"},
        // SGI headers
        {ImageFormat::Sgi, sgiShort,
         "read sgi file header error \nthe file holds 511 bytes, the header needs 512\n"},
        {ImageFormat::Sgi, buildSgi(magic), "read sgi file header error : Wrong Magic\n"},
        {ImageFormat::Sgi, buildSgi(dim1), "read sgi file error : wrong dimension number\n"},
        {ImageFormat::Sgi, buildSgi(storage2), "read sgi file error : storage 2 not supported\n"},
        {ImageFormat::Sgi, buildSgi(fiveChannels),
         "read sgi file error : only RGB is implemented\n"},
        {ImageFormat::Sgi, buildSgi(noChannels), "read sgi file error : only RGB is implemented\n"},
        {ImageFormat::Sgi, buildSgi(threeBytes),
         "read sgi file error : only 1 or 2 bytes per channel are implemented\n"},
        // SGI samples the file does not hold
        {ImageFormat::Sgi, buildSgi(planes),
         "read image data error\nthe image needs 24 bytes after the 512-byte header, the file "
         "holds 524 bytes\n"},
        {ImageFormat::Sgi, buildSgi(sgiHuge),
         "read image data error\nthe image needs 25769017350 bytes after the 512-byte header, the "
         "file holds 512 bytes\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadError(c.format, c.bytes), c.message);

    // The system's reason: a still that is not there (for standard error,
    // as the first line ever was), and one that is a directory.
    ScratchDir dir;
    for (ImageFormat format : {ImageFormat::Dpx, ImageFormat::Sgi}) {
        const bool dpx = format == ImageFormat::Dpx;
        ReaderError error;
        const std::string missing = dir.file("missing");
        RgbRaster* raster =
            dpx ? loadDpxImage(missing.c_str(), &error) : loadSgiImage(missing.c_str(), &error);
        EXPECT_EQ(raster, nullptr);
        EXPECT_EQ(error.message,
                  "Can't open " + missing + " for read\nNo such file or directory\n");
        EXPECT_TRUE(error.toStandardError);

        error = ReaderError();
        raster = dpx ? loadDpxImage(dir.path().c_str(), &error)
                     : loadSgiImage(dir.path().c_str(), &error);
        EXPECT_EQ(raster, nullptr);
        EXPECT_EQ(error.message, std::string(dpx ? "read dpx file header error \n"
                                                 : "read sgi file header error \n") +
                                     "Is a directory\n");
        EXPECT_FALSE(error.toStandardError);
    }
}

}   // namespace

namespace {

// Packed DPX (packing 0) at 10 and 12 bits, written here bit by bit as a
// string of '0' and '1': the components back to back, each 32 characters
// one word, the first of them its top bit in "SDPX" files and its bottom
// bit in "XPDS" files, whose words fill from the bottom up.
struct PackedRows {
    std::vector<uint16_t> components;   // rows of width x count, in file order
    std::vector<uint8_t> data;          // the image data
};

enum class RowBreak { Word, Padding, None };

// A component's bits, its top bit first in "SDPX" order, its bottom bit
// first in "XPDS" order.
void appendBits(std::string& bits, uint32_t value, int count, bool bigEndian)
{
    for (int i = 0; i < count; ++i) {
        const int b = bigEndian ? count - 1 - i : i;
        bits += (value >> b & 1) ? '1' : '0';
    }
}

std::vector<uint8_t> bitsToBytes(const std::string& bits, bool bigEndian)
{
    std::vector<uint8_t> bytes;
    for (size_t w = 0; w < bits.size(); w += 32) {
        uint32_t word = 0;
        for (int b = 0; b < 32; ++b)
            if (bits[w + size_t(b)] == '1')
                word |= bigEndian ? uint32_t(1) << (31 - b) : uint32_t(1) << b;
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(word >> (bigEndian ? 24 - 8 * i : 8 * i)));
    }
    return bytes;
}

PackedRows packRows(uint32_t width, uint32_t height, int count, int depth, bool bigEndian,
                    RowBreak rowBreak)
{
    PackedRows p;
    std::string bits;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < width * uint32_t(count); ++i) {
            const uint16_t v = uint16_t((y * 389 + i * 61 + 7) % (1u << depth));
            p.components.push_back(v);
            appendBits(bits, v, depth, bigEndian);
        }
        if (rowBreak == RowBreak::None)
            continue;
        // The bits after a row's last component are ones: they are ignored.
        while (bits.size() % 32 != 0)
            bits += '1';
        if (rowBreak == RowBreak::Padding)
            for (int b = 0; b < 8 * 8; ++b)
                bits += b % 3 ? '1' : '0';
    }
    while (bits.size() % 32 != 0)
        bits += '0';
    p.data = bitsToBytes(bits, bigEndian);
    return p;
}

struct PackedLayout {
    const char* what;
    uint8_t descriptor;
    int count;              // components stored per pixel
    int red, green, blue;   // their places
};

// A packed still of these rows, written and read: its raster holds the
// components it was made of.
void expectPackedStillRead(const PackedLayout& l, uint32_t width, uint32_t height, int depth,
                           bool bigEndian, RowBreak rowBreak)
{
    SCOPED_TRACE(std::string(l.what) + ", " + std::to_string(width) + " x " +
                 std::to_string(height) + ", " + std::to_string(depth) + " bits, " +
                 (bigEndian ? "SDPX" : "XPDS") + ", rows " +
                 (rowBreak == RowBreak::Word      ? "on words"
                  : rowBreak == RowBreak::Padding ? "padded by 8 bytes"
                                                  : "back to back"));
    const PackedRows p = packRows(width, height, l.count, depth, bigEndian, rowBreak);
    DpxRecipe recipe;
    recipe.bigEndian = bigEndian;
    recipe.width = width;
    recipe.height = height;
    recipe.descriptor = l.descriptor;
    recipe.bitSize = uint8_t(depth);
    recipe.packing = 0;
    recipe.data = p.data;
    std::vector<uint8_t> bytes = buildDpx(recipe);
    // The end-of-line padding field: 8 where the rows have it, else not
    // given.
    const uint32_t eol = rowBreak == RowBreak::Padding ? 8 : 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        bytes[812 + size_t(i)] = uint8_t(eol >> (bigEndian ? 24 - 8 * i : 8 * i));
    ScratchDir dir;
    writeFileBytes(dir.file("p.dpx"), bytes);
    ReaderError error;
    RgbRaster* raster = loadDpxImage(dir.file("p.dpx").c_str(), &error);
    ASSERT_NE(raster, nullptr) << error.message;
    EXPECT_EQ(raster->depth, depth);
    std::vector<uint16_t> expected;
    for (size_t px = 0; px < size_t(width) * height; ++px) {
        const uint16_t* c = &p.components[px * size_t(l.count)];
        expected.insert(expected.end(), {c[l.red], c[l.green], c[l.blue]});
    }
    EXPECT_EQ(std::vector<uint16_t>(raster->pixels, raster->pixels + 3 * width * height), expected);
    freeRgbRaster(raster);
}

TEST(DpxReader, ReadsPackedComponentsInEveryLayoutByteOrderAndRowBreak)
{
    const PackedLayout layouts[] = {{"RGB", 50, 3, 0, 1, 2},
                                    {"RGBA", 51, 4, 0, 1, 2},
                                    {"ABGR", 52, 4, 3, 2, 1},
                                    {"luma", 6, 1, 0, 0, 0}};
    const uint32_t width = 17, height = 17;   // rows that waste bits, in all
    for (const PackedLayout& l : layouts)
        for (int depth : {10, 12})
            for (bool bigEndian : {true, false})
                for (RowBreak rowBreak : {RowBreak::Word, RowBreak::Padding, RowBreak::None})
                    expectPackedStillRead(l, width, height, depth, bigEndian, rowBreak);
}

// Rows are read some 64 KiB at a time: a still of 1,500 RGBA pixels a row
// (7,500 and 9,000 bytes) spans blocks of 8 and 7 rows, the last of them
// part full.
TEST(DpxReader, PackedRowsReadInBlocksReachEveryRow)
{
    const PackedLayout rgba{"RGBA", 51, 4, 0, 1, 2};
    for (int depth : {10, 12})
        for (bool bigEndian : {true, false})
            for (RowBreak rowBreak : {RowBreak::Word, RowBreak::Padding})
                expectPackedStillRead(rgba, 1500, 19, depth, bigEndian, rowBreak);
}

// 10-bit RGB that says it is packed is read one word a pixel where the file
// holds that many words (as most such files mean it), packed only where it
// is too short for that; a packed file too short for its rows is refused.
TEST(DpxReader, PackedTenBitRgbIsToldFromFilledByTheFilesLength)
{
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian ? "SDPX" : "XPDS");
        ScratchDir dir;
        DpxRecipe filled;
        filled.bigEndian = bigEndian;
        filled.width = 17;
        filled.height = 2;
        filled.descriptor = 50;
        filled.packing = 0;
        for (uint32_t n = 0; n < 34; ++n)
            filled.words.push_back(dpxWord(n, 1023 - n, 2 * n));
        writeFileBytes(dir.file("f.dpx"), buildDpx(filled));
        RgbRaster* raster = readDpxImage(dir.file("f.dpx").c_str());
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->pixels[3 * 33], 33);
        EXPECT_EQ(raster->pixels[3 * 33 + 1], 1023 - 33);
        EXPECT_EQ(raster->pixels[3 * 33 + 2], 66);
        freeRgbRaster(raster);

        const PackedRows p = packRows(17, 2, 3, 10, bigEndian, RowBreak::Word);
        DpxRecipe packed = filled;
        packed.words.clear();
        packed.data = p.data;   // 16 words a row
        writeFileBytes(dir.file("p.dpx"), buildDpx(packed));
        raster = readDpxImage(dir.file("p.dpx").c_str());
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(std::vector<uint16_t>(raster->pixels, raster->pixels + 102), p.components);
        freeRgbRaster(raster);

        packed.data.resize(p.data.size() - 4);
        packed.fileLength = 2048 + packed.data.size();
        EXPECT_EQ(loadError(ImageFormat::Dpx, buildDpx(packed)),
                  "read image data error\nthe image needs 2 rows of 68 bytes from byte 2048, the "
                  "file holds 2172 bytes\n");
    }
}

// The packed stills of make_packed_dpx.py, a ramp in every layout, read as
// written; where ImageMagick 6.9 reads the bits in the same order (luma and
// RGBA in SDPX files, RGB in XPDS files) it decodes them to the same codes.
// It reads SDPX RGB from each word's bottom bit up, and XPDS luma and RGBA
// as if their bytes were SDPX's: there its decode differs from the file's
// ramp, and from ours.
TEST(DpxReader, PackedFixturesReadAsTheirRampAndAsImageMagickWhereItAgrees)
{
    struct Case {
        const char* layout;
        int count;
        bool imageMagickAgrees[2];   // SDPX, XPDS
    };
    const Case cases[] = {
        {"rgb", 3, {false, true}}, {"rgba", 4, {true, false}}, {"gray", 1, {true, false}}};
    for (const Case& c : cases)
        for (int depth : {10, 12})
            for (int order = 0; order < 2; ++order) {
                const std::string file = std::string("packed_") + c.layout + std::to_string(depth) +
                                         (order == 0 ? "_be" : "_le") + "_17x3.dpx";
                SCOPED_TRACE(file);
                RgbRaster* raster = readDpxImage((kFixtures + "/" + file).c_str());
                ASSERT_NE(raster, nullptr);
                const std::vector<uint16_t> magick =
                    imageMagickPixels(kFixtures + "/" + file + ".txt");
                ASSERT_EQ(magick.size(), size_t(3 * 17 * 3));
                const uint32_t top = (1u << depth) - 1;
                size_t sameAsMagick = 0;
                for (uint32_t px = 0; px < 17 * 3; ++px)
                    for (int k = 0; k < 3; ++k) {
                        const uint32_t y = px / 17, i = (px % 17) * uint32_t(c.count) +
                                                        uint32_t(c.count == 1 ? 0 : k);
                        const uint16_t ramp = uint16_t((y * 389 + i * 61 + 7) % (top + 1));
                        const uint16_t got = raster->pixels[3 * px + uint32_t(k)];
                        EXPECT_EQ(got, ramp) << "pixel " << px << ", component " << k;
                        if (imageMagickShowsCode(magick[3 * px + uint32_t(k)], got, depth))
                            ++sameAsMagick;
                    }
                if (c.imageMagickAgrees[order])
                    EXPECT_EQ(sameAsMagick, size_t(3 * 17 * 3));
                else
                    EXPECT_LT(sameAsMagick, size_t(3 * 17 * 3) / 2);
                freeRgbRaster(raster);
            }
}

}   // namespace
