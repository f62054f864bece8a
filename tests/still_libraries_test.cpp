// The TIFF, PNG and OpenEXR readers: on files written by ffmpeg,
// ImageMagick, Pillow, tifffile and the libraries' own tools, value for
// value against an independent decode; on what they refuse; on hostile
// headers, within bounded memory; several at once; and the transfers of
// linear light.
#include "stillstack.h"
#include "image_builders.h"
#include "still_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The tests send a path through one dispatch by format to the TIFF, PNG or OpenEXR loader, then
// check either the raster or the exact error text that comes back. A raster carries its picture in
// one of two arrays, 16-bit codes or 32-bit floats, and the comparisons first establish which one
// is there. Fixtures sit in tables that drive the parameterized tests, and a directory scan checks
// those tables against the files on disk. Hostile headers are loaded in forked children, whose
// address space can be limited and whose peak memory is measured. The last tests need no files:
// they check the transfer curves, the table of halves and the rounding to code values.
const std::string kFixtures = FIXTURES_DIR;

enum class Kind { Tiff, Png, Exr };

// The text after the last dot decides, and whatever is neither tif nor png counts as OpenEXR. A
// name without a dot gives Exr too: rfind returns npos, adding 1 wraps it to 0, and the whole name
// is taken as the extension. Callers that walk a directory therefore filter the extensions first,
// and tests that write a scratch file called "still" pass the kind themselves.
Kind kindOf(const std::string& file)
{
    const std::string ext = file.substr(file.rfind('.') + 1);
    return ext == "tif" ? Kind::Tiff : ext == "png" ? Kind::Png : Kind::Exr;
}

// The caller owns the raster and releases it with freeRgbRaster; a null result means that the
// reason is in error. The switch names each Kind and has no default, so a compiler that warns
// about unhandled enumerators will point here when a kind is added. The ternary chains in builtIn
// and kindName give no such warning: there a new kind would be taken for OpenEXR.
RgbRaster* load(Kind kind, const std::string& path, ReaderError* error)
{
    switch (kind) {
    case Kind::Tiff:
        return loadTiffImage(path.c_str(), error);
    case Kind::Png:
        return loadPngImage(path.c_str(), error);
    case Kind::Exr:
        return loadExrImage(path.c_str(), error);
    }
    return nullptr;
}

bool builtIn(Kind kind)
{
    return kind == Kind::Tiff  ? tiffStillsBuiltIn()
           : kind == Kind::Png ? pngStillsBuiltIn()
                               : exrStillsBuiltIn();
}

const char* kindName(Kind kind)
{
    return kind == Kind::Tiff ? "TIFF" : kind == Kind::Png ? "PNG" : "OpenEXR";
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in the body of a
// test, before the first load. In a loop over several formats it would drop the remaining cases as
// well; those loops test builtIn and continue instead. The do-while makes the macro one statement
// that takes its own semicolon.
#define SKIP_UNLESS_BUILT_IN(kind)                                                                 \
    do {                                                                                           \
        if (!builtIn(kind))                                                                        \
            GTEST_SKIP() << kindName(kind) << " stills are not built in: library missing";         \
    } while (0)

// A raster, freed when it goes out of scope.
struct Loaded {
    // Stays null when the load is refused, with the reason in error. Tests assert that it is not
    // null before they go on to read the picture.
    RgbRaster* raster = nullptr;
    ReaderError error;
    Loaded(Kind kind, const std::string& path) { raster = load(kind, path, &error); }
    // For fixtures: the extension picks the loader and the fixture directory is put in front, so
    // the argument is a bare file name. Scratch files go through the other constructor, which
    // takes the kind and the full path.
    explicit Loaded(const std::string& file)
        : Loaded(kindOf(file), kFixtures + "/" + file)
    {
    }
    // The destructor frees the raster, so a copy would free the same one a second time. Deleting
    // the copies also leaves the type without implicit moves.
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() { freeRgbRaster(raster); }
    // The number of samples, three a pixel: 7 x 5 gives 105. Needs a raster that is not null. The
    // width is widened before the first multiplication, so the product is formed in size_t and not
    // in 32 bits.
    size_t values() const { return size_t(raster->width) * raster->height * 3; }
};

// ---- the decodes beside the fixtures ----

// How a decode stores its pixels: ffmpeg's own pixel formats (interleaved
// or planar G, B, R, 8 or 16 bits of either order, 32-bit floats) and
// tifffile's interleaved floats (f32).
struct DecodeLayout {
    // Appended to the fixture's full name, extension included: the rgb24 decode of a.tif is
    // a.tif.rgb24.
    const char* suffix;
    bool planar;
    int channels;   // stored per pixel: 1 grey, 2 grey and alpha, 3, 4
    int bytes;      // per sample
    bool bigEndian;
};
// Searched in order, and the first suffix for which a file exists wins, so a fixture should have
// one decode beside it. A decode with a suffix that is not listed here is not found, and its test
// fails as having none.
const DecodeLayout kDecodeLayouts[] = {
    {"rgb24", false, 3, 1, false},     {"rgba", false, 4, 1, false},
    {"rgb48le", false, 3, 2, false},   {"rgb48be", false, 3, 2, true},
    {"rgba64le", false, 4, 2, false},  {"rgba64be", false, 4, 2, true},
    {"gray", false, 1, 1, false},      {"gray16le", false, 1, 2, false},
    {"gray16be", false, 1, 2, true},   {"ya8", false, 2, 1, false},
    {"ya16le", false, 2, 2, false},    {"ya16be", false, 2, 2, true},
    {"gbrp", true, 3, 1, false},       {"gbrap", true, 4, 1, false},
    {"gbrp16le", true, 3, 2, false},   {"gbrp16be", true, 3, 2, true},
    {"gbrap16le", true, 4, 2, false},  {"gbrap16be", true, 4, 2, true},
    {"gbrpf32le", true, 3, 4, false},  {"gbrapf32le", true, 4, 4, false},
    {"grayf32le", false, 1, 4, false}, {"f32", false, 3, 4, false},
};

// The decode beside a fixture (<file>.<suffix>): R, G, B per pixel, codes
// or float bits; empty, with a failure, when there is none or its length
// is wrong.
std::vector<uint32_t> referenceDecode(const std::string& file, size_t pixels)
{
    for (const DecodeLayout& d : kDecodeLayouts) {
        const std::string path = kFixtures + "/" + file + "." + d.suffix;
        if (!fileExists(path))
            continue;
        const std::vector<uint8_t> b = readFileBytes(path);
        // The length is the one check that the layout fits the file: 7 x 5 pixels of rgba64le must
        // be 35 * 4 * 2 = 280 bytes. It also keeps the indexing below inside the buffer.
        if (b.size() != pixels * size_t(d.channels * d.bytes)) {
            ADD_FAILURE() << path << " holds " << b.size() << " bytes";
            return {};
        }
        // The index counts samples, not bytes, and the result is the raw bits: a code for one or
        // two bytes, the pattern of a float for four.
        auto sample = [&](size_t index) {
            uint32_t v = 0;
            for (int k = 0; k < d.bytes; ++k) {
                const uint32_t byte = b[index * size_t(d.bytes) + size_t(k)];
                // The shift puts a byte where the file's order says it belongs. For two bytes
                // 0x12, 0x34 in big-endian order, k = 0 shifts by 8 and k = 1 by 0, giving 0x1234;
                // in little-endian order the shifts are 0 and 8, giving 0x3412.
                v |= byte << (8 * (d.bigEndian ? d.bytes - 1 - k : k));
            }
            return v;
        };
        std::vector<uint32_t> rgb(3 * pixels);
        for (size_t n = 0; n < pixels; ++n)
            for (size_t c = 0; c < 3; ++c) {
                // Finds where colour c of pixel n is stored, leaving any alpha unread. Take pixel
                // 3 of 35. In ya8 all three colours come from sample 6, and the alpha at 7 is
                // passed over. In rgba, G is sample 3 * 4 + 1 = 13. In the planar layouts R lies
                // in plane 2 at 73, G in plane 0 at 3 and B in plane 1 at 38.
                size_t index;
                if (d.channels < 3)
                    index = n * size_t(d.channels);   // grey
                else if (d.planar)
                    index = (c == 0 ? 2 : c - 1) * pixels + n;   // planes G, B, R
                else
                    index = n * size_t(d.channels) + c;
                rgb[3 * n + c] = sample(index);
            }
        return rgb;
    }
    // ADD_FAILURE marks the test as failed but does not end it, so the caller still gets a vector.
    // An empty one cannot equal the samples of a picture, so the comparison that follows fails as
    // well.
    ADD_FAILURE() << "no decode beside " << file;
    return {};
}

// The depth is the one the raster is expected to report. PNGs of 1, 2 or 4 bits and palette PNGs
// are listed with 8, because their samples are compared after expansion to 8 bits.
struct IntegerCase {
    const char* file;
    int32_t depth;
    uint32_t width, height;
};

class IntegerStillTest : public ::testing::TestWithParam<IntegerCase> {};

// Every code as ffmpeg decodes it, at the file's own depth.
TEST_P(IntegerStillTest, MatchesFfmpegValueForValue)
{
    const IntegerCase& c = GetParam();
    // Has to come before the load: without its library the loader gives a message and no raster,
    // and the assertion below would report a failure where there is nothing to test.
    SKIP_UNLESS_BUILT_IN(kindOf(c.file));
    Loaded still(c.file);
    ASSERT_NE(still.raster, nullptr) << still.error.message;
    ASSERT_EQ(still.raster->width, c.width);
    ASSERT_EQ(still.raster->height, c.height);
    EXPECT_EQ(still.raster->depth, c.depth);
    // Integer stills leave the float array null. The float test checks the reverse, so a raster
    // that filled both arrays would fail in one of the two.
    EXPECT_EQ(still.raster->linear, nullptr);
    // The vector's range constructor widens each 16-bit code to uint32_t, the type of the
    // reference decode, so that the two vectors compare directly and a mismatch is printed with
    // its values.
    const std::vector<uint32_t> got(still.raster->pixels, still.raster->pixels + still.values());
    EXPECT_EQ(got, referenceDecode(c.file, size_t(c.width) * c.height));
}

// A fixture added here needs its decode beside it, under one of the suffixes of kDecodeLayouts.
// The table is also read by the test that looks for unchecked fixtures, so a file that is removed
// from here and stays in the directory makes that test fail.
const IntegerCase kIntegerCases[] = {
    // TIFF from ffmpeg: each pixel format and compression it writes.
    IntegerCase{"ffmpeg_rgb24_lzw_7x5.tif", 8, 7, 5},
    IntegerCase{"ffmpeg_rgb48le_deflate_7x5.tif", 16, 7, 5},
    IntegerCase{"ffmpeg_rgba_packbits_7x5.tif", 8, 7, 5},
    IntegerCase{"ffmpeg_rgba64le_raw_7x5.tif", 16, 7, 5},
    IntegerCase{"ffmpeg_gray_deflate_7x5.tif", 8, 7, 5},
    IntegerCase{"ffmpeg_gray16le_lzw_7x5.tif", 16, 7, 5},
    IntegerCase{"ffmpeg_ya8_raw_7x5.tif", 8, 7, 5},
    IntegerCase{"ffmpeg_ya16le_packbits_7x5.tif", 16, 7, 5},
    IntegerCase{"ffmpeg_rgb48le_raw_37x21.tif", 16, 37, 21},
    IntegerCase{"ffmpeg_rgba_raw_37x21.tif", 8, 37, 21},
    IntegerCase{"ffmpeg_gray16le_raw_37x21.tif", 16, 37, 21},
    // TIFF from ImageMagick: planar, big-endian, Deflate, LZW, PackBits.
    IntegerCase{"imagemagick_rgb16_planar_zip_7x5.tif", 16, 7, 5},
    IntegerCase{"imagemagick_rgb8_lzw_7x5.tif", 8, 7, 5},
    IntegerCase{"imagemagick_rgba16_planar_7x5.tif", 16, 7, 5},
    IntegerCase{"imagemagick_rgba16_msb_packbits_7x5.tif", 16, 7, 5},
    IntegerCase{"imagemagick_gray8_zip_7x5.tif", 8, 7, 5},
    IntegerCase{"imagemagick_gray16_msb_7x5.tif", 16, 7, 5},
    IntegerCase{"imagemagick_rgb16_planar_37x21.tif", 16, 37, 21},
    // TIFF from tiffcp (strips of other sizes and compressions) and
    // tifffile (big-endian planar).
    IntegerCase{"tiffcp_rgb48_lzw_msb_strips_37x21.tif", 16, 37, 21},
    IntegerCase{"tiffcp_rgba8_zip_strips_37x21.tif", 8, 37, 21},
    IntegerCase{"tiffcp_rgba8_packbits_planar_37x21.tif", 8, 37, 21},
    IntegerCase{"tifffile_rgb16_msb_planar_7x5.tif", 16, 7, 5},
    // PNG from ffmpeg: every pixel format it writes.
    IntegerCase{"ffmpeg_rgb24_7x5.png", 8, 7, 5}, IntegerCase{"ffmpeg_rgba_7x5.png", 8, 7, 5},
    IntegerCase{"ffmpeg_rgb48be_7x5.png", 16, 7, 5},
    IntegerCase{"ffmpeg_rgba64be_7x5.png", 16, 7, 5}, IntegerCase{"ffmpeg_gray_7x5.png", 8, 7, 5},
    IntegerCase{"ffmpeg_gray16be_7x5.png", 16, 7, 5}, IntegerCase{"ffmpeg_ya8_7x5.png", 8, 7, 5},
    IntegerCase{"ffmpeg_ya16be_7x5.png", 16, 7, 5}, IntegerCase{"ffmpeg_pal8_7x5.png", 8, 7, 5},
    IntegerCase{"ffmpeg_monob_7x5.png", 8, 7, 5},
    // PNG from ImageMagick: Adam7, 2- and 4-bit grey, a 4-bit palette.
    IntegerCase{"imagemagick_rgba16_adam7_7x5.png", 16, 7, 5},
    IntegerCase{"imagemagick_rgb8_adam7_7x5.png", 8, 7, 5},
    IntegerCase{"imagemagick_rgb16_adam7_37x21.png", 16, 37, 21},
    IntegerCase{"imagemagick_gray16_adam7_7x5.png", 16, 7, 5},
    IntegerCase{"imagemagick_gray2_7x5.png", 8, 7, 5},
    IntegerCase{"imagemagick_gray4_7x5.png", 8, 7, 5},
    IntegerCase{"imagemagick_palette4_7x5.png", 8, 7, 5},
    // PNG from Pillow: 1-bit grey, grey and alpha, 16-bit grey, a 2-bit
    // palette with transparency, RGBA.
    IntegerCase{"pillow_gray1_7x5.png", 8, 7, 5}, IntegerCase{"pillow_graya8_7x5.png", 8, 7, 5},
    IntegerCase{"pillow_gray16_7x5.png", 16, 7, 5}, IntegerCase{"pillow_palette2_7x5.png", 8, 7, 5},
    IntegerCase{"pillow_rgba8_7x5.png", 8, 7, 5}};

INSTANTIATE_TEST_SUITE_P(Fixtures, IntegerStillTest, ::testing::ValuesIn(kIntegerCases),
                         fixtureCaseName<IntegerCase>);

// ---- TIFF of every sample size, against ImageMagick's decode ----

struct MagickCase {
    const char* file;
    int32_t depth;   // of the raster read
};

class TiffSampleSizeTest : public ::testing::TestWithParam<MagickCase> {};

// 1, 2 and 4 bits scaled to 8, 10 and 12 bits as code values at that depth,
// both byte orders and fill orders, min-is-white grey inverted, palettes
// looked up: each code as ImageMagick shows it.
TEST_P(TiffSampleSizeTest, MatchesImageMagicksDecode)
{
    const MagickCase& c = GetParam();
    SKIP_UNLESS_BUILT_IN(kindOf(c.file));
    Loaded still(c.file);
    ASSERT_NE(still.raster, nullptr) << still.error.message;
    ASSERT_EQ(still.raster->width, 7u);
    ASSERT_EQ(still.raster->height, 5u);
    EXPECT_EQ(still.raster->depth, c.depth);
    const std::vector<uint16_t> magick =
        imageMagickPixels(kFixtures + "/" + std::string(c.file) + ".txt");
    ASSERT_EQ(magick.size(), still.values());
    for (size_t i = 0; i < still.values(); ++i)
        EXPECT_TRUE(imageMagickShowsCode(magick[i], still.raster->pixels[i], c.depth))
            << "value " << i << ": read " << still.raster->pixels[i] << ", ImageMagick "
            << magick[i];
}

const MagickCase kMagickCases[] = {
    {"imagemagick_gray1_7x5.tif", 8},       {"imagemagick_gray2_7x5.tif", 8},
    {"imagemagick_gray4_7x5.tif", 8},       {"ffmpeg_monob_7x5.tif", 8},
    {"imagemagick_gray12_msb_7x5.tif", 12}, {"imagemagick_gray12_lsb_7x5.tif", 12},
    {"imagemagick_rgb12_lsb_7x5.tif", 12},  {"imagemagick_rgb10_msb_7x5.tif", 10},
    {"tiffcp_gray2_lsb2msb_7x5.tif", 8},    {"tiffcp_gray12_lsb2msb_7x5.tif", 12},
    {"tifffile_miniswhite1_7x5.tif", 8},    {"tifffile_miniswhite8_7x5.tif", 8},
    {"tifffile_miniswhite_7x5.tif", 16},    {"ffmpeg_pal8_7x5.tif", 8},
    {"imagemagick_palette_7x5.tif", 8},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, TiffSampleSizeTest, ::testing::ValuesIn(kMagickCases),
                         fixtureCaseName<MagickCase>);

// A palette's 16-bit colour map goes to 8 bits by a shift of 8, unless
// every entry is below 256 (an 8-bit map stored in 16-bit entries); 2-bit
// indices packed four to a byte, from the top bits down.
TEST(TiffPalette, MapEntriesAreShiftedUnlessEveryOneIsBelow256)
{
    SKIP_UNLESS_BUILT_IN(Kind::Tiff);
    struct Case {
        const char* what;
        std::vector<uint32_t> map;   // 4 red, 4 green, 4 blue entries
        std::vector<uint16_t> rgb;   // of the pixels with indices 3, 2, 1, 0, 1
    };
    const Case cases[] = {
        {"an 8-bit map",
         {0, 10, 200, 255, 1, 11, 201, 254, 2, 12, 202, 253},
         {255, 254, 253, 200, 201, 202, 10, 11, 12, 0, 1, 2, 10, 11, 12}},
        {"a 16-bit map",
         {0, 2570, 51400, 65535, 256, 2827, 51657, 65279, 512, 3084, 51914, 256},
         {255, 254, 1, 200, 201, 202, 10, 11, 12, 0, 1, 2, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TiffTag> tags = stripTiffTags(5, 1, 2, 1, 3, 1, 2);
        tags.push_back({320, 3, c.map});
        // Indices 3, 2, 1, 0 | 1, then padding bits.
        ScratchDir dir;
        writeFileBytes(dir.file("p.tif"), buildTiff(tags, {0xE4, 0x40}));
        Loaded still(Kind::Tiff, dir.file("p.tif"));
        ASSERT_NE(still.raster, nullptr) << still.error.message;
        EXPECT_EQ(still.raster->depth, 8);
        EXPECT_EQ(std::vector<uint16_t>(still.raster->pixels, still.raster->pixels + 15), c.rgb);
    }
}

// ---- OpenEXR windows ----

// The display window is the picture: the data window's pixels where they
// lie in it, 0 where it has none, what lies outside cropped. Each case
// against a model of the rule, in floats (R, G, B) and in grey (Y).
TEST(ExrWindows, TheDisplayWindowIsThePictureAndTheDataLiesWhereItSays)
{
    SKIP_UNLESS_BUILT_IN(Kind::Exr);
    struct Case {
        const char* what;
        int32_t data[4], display[4];   // x min, y min, x max, y max
    };
    const Case cases[] = {
        {"the same", {0, 0, 6, 4}, {0, 0, 6, 4}},
        {"inside", {2, 1, 4, 3}, {0, 0, 6, 4}},
        {"larger on every side", {-3, -2, 9, 6}, {0, 0, 6, 4}},
        {"offset, partly outside", {4, 3, 9, 7}, {0, 0, 6, 4}},
        {"apart", {10, 10, 12, 11}, {0, 0, 6, 4}},
        {"one pixel", {3, 2, 3, 2}, {0, 0, 6, 4}},
        {"a display window off the origin", {12, 19, 20, 22}, {10, 20, 16, 24}},
        {"wider only", {-2, 1, 8, 2}, {0, 0, 6, 4}},
    };
    for (bool grey : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (grey ? ", Y" : ", R G B"));
            ExrRecipe r;
            r.channels = grey ? std::vector<ExrChannelSpec>{{"Y", 2}}
                              : std::vector<ExrChannelSpec>{{"B", 2}, {"G", 2}, {"R", 2}};
            std::copy(c.data, c.data + 4, r.dataWindow);
            std::copy(c.display, c.display + 4, r.displayWindow);
            // Sample (x, y) of channel k (B, G, R in the file) is
            // x + 100 y + 10000 k, and x + 100 y for Y.
            auto value = [](int32_t x, int32_t y, int k) { return float(x + 100 * y + 10000 * k); };
            const int count = grey ? 1 : 3;
            for (int32_t y = c.data[1]; y <= c.data[3]; ++y)
                for (int k = 0; k < count; ++k)
                    for (int32_t x = c.data[0]; x <= c.data[2]; ++x)
                        r.samples.push_back(floatBits(value(x, y, k)));
            ScratchDir dir;
            writeFileBytes(dir.file("w.exr"), buildExr(r));
            Loaded still(Kind::Exr, dir.file("w.exr"));
            ASSERT_NE(still.raster, nullptr) << still.error.message;
            const uint32_t w = uint32_t(c.display[2] - c.display[0] + 1);
            const uint32_t h = uint32_t(c.display[3] - c.display[1] + 1);
            ASSERT_EQ(still.raster->width, w);
            ASSERT_EQ(still.raster->height, h);
            ASSERT_NE(still.raster->linear, nullptr);
            std::vector<float> expected(size_t(w) * h * 3, 0.0f);
            for (uint32_t py = 0; py < h; ++py)
                for (uint32_t px = 0; px < w; ++px) {
                    const int32_t x = c.display[0] + int32_t(px), y = c.display[1] + int32_t(py);
                    if (x < c.data[0] || x > c.data[2] || y < c.data[1] || y > c.data[3])
                        continue;
                    for (int rgb = 0; rgb < 3; ++rgb)   // R is the file's third channel
                        expected[(size_t(py) * w + px) * 3 + size_t(rgb)] =
                            value(x, y, grey ? 0 : 2 - rgb);
                }
            EXPECT_EQ(std::vector<float>(still.raster->linear, still.raster->linear + 3 * w * h),
                      expected);
        }
}

// A file of the library's tools, tiled and compressed, with its windows
// set anew (the tiles stay where they are in the data window): the picture
// as read with equal windows, moved and cropped as the windows say.
TEST(ExrWindows, TiledAndCompressedFilesPlaceTheirTilesByTheWindows)
{
    SKIP_UNLESS_BUILT_IN(Kind::Exr);
    auto setBox = [](std::vector<uint8_t>& b, const std::string& name, const int32_t box[4]) {
        const std::string key = name + std::string(1, '\0') + "box2i" + std::string(1, '\0');
        const auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
        ASSERT_NE(at, b.end()) << name;
        const size_t value = size_t(at - b.begin()) + key.size() + 4;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                b[value + size_t(4 * i + k)] = uint8_t(uint32_t(box[i]) >> (8 * k));
    };
    struct Case {
        int32_t data[4], display[4];
    };
    const Case cases[] = {
        {{5, 7, 41, 27}, {0, 0, 36, 20}},       // moved down and right, partly outside
        {{0, 0, 36, 20}, {10, 4, 20, 15}},      // cropped inside one tile row and the next
        {{-3, -9, 33, 11}, {-8, -12, 40, 30}}   // inside a larger display window
    };
    for (const char* file : {"exrmaketiled_zip_37x21.exr", "exrmaketiled_piz_37x21.exr"}) {
        Loaded whole(file);
        ASSERT_NE(whole.raster, nullptr) << whole.error.message;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(file) + " data x " + std::to_string(c.data[0]) +
                         " display x " + std::to_string(c.display[0]));
            std::vector<uint8_t> bytes = readFileBytes(kFixtures + "/" + file);
            setBox(bytes, "dataWindow", c.data);
            setBox(bytes, "displayWindow", c.display);
            ScratchDir dir;
            writeFileBytes(dir.file("w.exr"), bytes);
            Loaded still(Kind::Exr, dir.file("w.exr"));
            ASSERT_NE(still.raster, nullptr) << still.error.message;
            const int32_t w = c.display[2] - c.display[0] + 1, h = c.display[3] - c.display[1] + 1;
            ASSERT_EQ(still.raster->width, uint32_t(w));
            ASSERT_EQ(still.raster->height, uint32_t(h));
            size_t wrong = 0;
            for (int32_t py = 0; py < h; ++py)
                for (int32_t px = 0; px < w; ++px) {
                    const int32_t dx = c.display[0] + px - c.data[0];
                    const int32_t dy = c.display[1] + py - c.data[1];
                    const bool in = dx >= 0 && dx < 37 && dy >= 0 && dy < 21;
                    for (int k = 0; k < 3; ++k) {
                        const float got =
                            still.raster
                                ->linear[(size_t(py) * size_t(w) + size_t(px)) * 3 + size_t(k)];
                        const float want =
                            in ? whole.raster
                                     ->linear[(size_t(dy) * 37 + size_t(dx)) * 3 + size_t(k)]
                               : 0.0f;
                        if (floatBits(got) != floatBits(want))
                            ++wrong;
                    }
                }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// Every orientation but top-left is refused by its number and its name.
TEST(TiffOrientation, EveryOtherOrientationIsRefusedByName)
{
    SKIP_UNLESS_BUILT_IN(Kind::Tiff);
    const char* names[] = {"top-right", "bottom-right", "bottom-left", "left-top",
                           "right-top", "right-bottom", "left-bottom"};
    for (uint32_t o = 2; o <= 8; ++o) {
        std::vector<TiffTag> tags = stripTiffTags(2, 1, 8, 1, 1, 1, 2);
        tags.push_back({274, 3, {o}});
        ScratchDir dir;
        writeFileBytes(dir.file("o.tif"), buildTiff(tags, {10, 20}));
        Loaded still(Kind::Tiff, dir.file("o.tif"));
        EXPECT_EQ(still.raster, nullptr);
        EXPECT_EQ(still.error.message, "read tiff file error : orientation " + std::to_string(o) +
                                           " (" + names[o - 2] +
                                           ") not supported, only top-left\n");
    }
}

// Grey in separate planes (planar configuration 2, one plane) reads as the
// same grey stored contiguously.
TEST(TiffPlanarGrey, OnePlaneReadsAsContiguousGrey)
{
    SKIP_UNLESS_BUILT_IN(Kind::Tiff);
    const std::vector<uint8_t> samples = {1, 50, 99, 148, 197, 246};
    std::vector<uint16_t> expected;
    for (uint8_t v : samples)
        expected.insert(expected.end(), {v, v, v});
    for (uint32_t planar : {1u, 2u}) {
        std::vector<TiffTag> tags = stripTiffTags(3, 2, 8, 1, 1, 1, 6);
        tags.push_back({284, 3, {planar}});
        ScratchDir dir;
        writeFileBytes(dir.file("g.tif"), buildTiff(tags, samples));
        Loaded still(Kind::Tiff, dir.file("g.tif"));
        ASSERT_NE(still.raster, nullptr) << still.error.message;
        EXPECT_EQ(std::vector<uint16_t>(still.raster->pixels, still.raster->pixels + 18), expected)
            << "planar configuration " << planar;
    }
}

// ---- stills checked against the file they were made from ----

struct SameAsCase {
    const char* file;
    const char* source;   // read by the same reader, checked value for value elsewhere
};

// Each case loads two files with the same loader and compares the rasters, so it proves no more
// than that they agree; the truth of the values rests on the source's own test.
class SameAsSourceTest : public ::testing::TestWithParam<SameAsCase> {};

// Tiled TIFFs (which ffmpeg 5.1 decodes as zeros) and tiffcp's float
// predictor: the same raster as the strips they were made from.
TEST_P(SameAsSourceTest, GivesTheRasterOfItsSource)
{
    const SameAsCase& c = GetParam();
    SKIP_UNLESS_BUILT_IN(kindOf(c.file));
    Loaded still(c.file);
    Loaded source(c.source);
    ASSERT_NE(still.raster, nullptr) << still.error.message;
    ASSERT_NE(source.raster, nullptr) << source.error.message;
    ASSERT_EQ(still.raster->width, source.raster->width);
    ASSERT_EQ(still.raster->height, source.raster->height);
    EXPECT_EQ(still.raster->depth, source.raster->depth);
    // Both rasters must use the same array before one is chosen below. This is an assertion
    // because the branch looks at the still alone and would otherwise read a null array of the
    // source.
    ASSERT_EQ(still.raster->linear == nullptr, source.raster->linear == nullptr);
    if (still.raster->linear == nullptr) {
        EXPECT_TRUE(std::equal(still.raster->pixels, still.raster->pixels + still.values(),
                               source.raster->pixels));
    } else {
        // A comparison of bytes, four for each value: 37 x 21 pixels are 2331 values and 9324
        // bytes. As with floatBits, a changed sign of zero or a changed NaN payload counts as a
        // difference.
        EXPECT_EQ(std::memcmp(still.raster->linear, source.raster->linear, 4 * still.values()), 0);
    }
}

// Each source named here stands in the integer or the float table, where it is compared with an
// independent decode. A source without that would let two equal but wrong rasters pass.
const SameAsCase kSameAsCases[] = {
    SameAsCase{"tiffcp_rgb48_zip_tiles_37x21.tif", "ffmpeg_rgb48le_raw_37x21.tif"},
    SameAsCase{"tifffile_rgb16_msb_planar_tiles_37x21.tif", "imagemagick_rgb16_planar_37x21.tif"},
    SameAsCase{"tifffile_rgba8_planar_tiles_37x21.tif", "ffmpeg_rgba_raw_37x21.tif"},
    SameAsCase{"tiffcp_rgba8_packbits_tiles_37x21.tif", "ffmpeg_rgba_raw_37x21.tif"},
    SameAsCase{"tiffcp_gray16_msb_tiles_37x21.tif", "ffmpeg_gray16le_raw_37x21.tif"},
    SameAsCase{"tiffcp_float32_lzw_fpredict_7x5.tif", "tifffile_float32_7x5.tif"},
    SameAsCase{"tiffcp_float32_zip_fpredict_tiles_37x21.tif", "tifffile_float32_tiles_37x21.tif"}};

INSTANTIATE_TEST_SUITE_P(Fixtures, SameAsSourceTest, ::testing::ValuesIn(kSameAsCases),
                         fixtureCaseName<SameAsCase>);

// ---- float stills against tifffile's and ffmpeg's decode ----

struct FloatCase {
    const char* file;
    int32_t depth;   // 16 for half samples, 32 for float
    uint32_t width, height;
};

class FloatStillTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatStillTest, CarriesTheFilesFloatsBitForBit)
{
    const FloatCase& c = GetParam();
    SKIP_UNLESS_BUILT_IN(kindOf(c.file));
    Loaded still(c.file);
    ASSERT_NE(still.raster, nullptr) << still.error.message;
    ASSERT_EQ(still.raster->width, c.width);
    ASSERT_EQ(still.raster->height, c.height);
    // The depth tells half files from float files, although both arrive as 32-bit floats in the
    // raster. Widening a half to a float is exact, so half files too can be compared bit for bit
    // with a 32-bit decode.
    EXPECT_EQ(still.raster->depth, c.depth);
    // A float still has no integer codes. Its samples stay in linear and are not rounded to any
    // depth on loading.
    EXPECT_EQ(still.raster->pixels, nullptr);
    ASSERT_NE(still.raster->linear, nullptr);
    std::vector<uint32_t> got(still.values());
    for (size_t i = 0; i < got.size(); ++i)
        got[i] = floatBits(still.raster->linear[i]);
    EXPECT_EQ(got, referenceDecode(c.file, size_t(c.width) * c.height));
}

// The b44 and dwa compressions lose precision when a file is written. That does not matter here,
// since two decodes of the same file are compared and not the picture that went into it. Each
// entry needs a 32-bit float decode beside it, grayf32le, gbrpf32le, gbrapf32le or f32.
const FloatCase kFloatCases[] = {
    // TIFF from tifffile and ImageMagick, against tifffile's decode.
    FloatCase{"tifffile_float32_7x5.tif", 32, 7, 5},
    FloatCase{"tifffile_half_msb_7x5.tif", 16, 7, 5},
    FloatCase{"tifffile_float32_msb_planar_zip_7x5.tif", 32, 7, 5},
    FloatCase{"tifffile_half_gray_7x5.tif", 16, 7, 5},
    FloatCase{"tifffile_float32_tiles_37x21.tif", 32, 37, 21},
    FloatCase{"tifffile_half_msb_planar_tiles_37x21.tif", 16, 37, 21},
    FloatCase{"imagemagick_float32_7x5.tif", 32, 7, 5},
    FloatCase{"imagemagick_half_7x5.tif", 16, 7, 5},
    // OpenEXR from ffmpeg, ImageMagick and exrmaketiled, against ffmpeg.
    FloatCase{"ffmpeg_gbrp_half_none_7x5.exr", 16, 7, 5},
    FloatCase{"ffmpeg_gbrp_float_zip16_7x5.exr", 32, 7, 5},
    FloatCase{"ffmpeg_gbrap_half_rle_7x5.exr", 16, 7, 5},
    FloatCase{"ffmpeg_gbrap_float_zip1_7x5.exr", 32, 7, 5},
    FloatCase{"ffmpeg_gray_half_zip16_7x5.exr", 16, 7, 5},
    FloatCase{"ffmpeg_gray_float_none_7x5.exr", 32, 7, 5},
    FloatCase{"ffmpeg_gbrap_half_zip1_37x21.exr", 16, 37, 21},
    FloatCase{"imagemagick_rgba_zips_7x5.exr", 16, 7, 5},
    FloatCase{"imagemagick_rgba_zip_7x5.exr", 16, 7, 5},
    FloatCase{"imagemagick_rgba_piz_7x5.exr", 16, 7, 5},
    FloatCase{"imagemagick_rgba_pxr24_7x5.exr", 16, 7, 5},
    FloatCase{"exrmaketiled_none_37x21.exr", 16, 37, 21},
    FloatCase{"exrmaketiled_rle_37x21.exr", 16, 37, 21},
    FloatCase{"exrmaketiled_zip_37x21.exr", 16, 37, 21},
    FloatCase{"exrmaketiled_piz_37x21.exr", 16, 37, 21},
    FloatCase{"exrmaketiled_pxr24_37x21.exr", 16, 37, 21},
    FloatCase{"exrmaketiled_b44_37x21.exr", 16, 37, 21},
    FloatCase{"exrmaketiled_b44a_37x21.exr", 16, 37, 21},
    FloatCase{"exrmaketiled_dwaa_37x21.exr", 16, 37, 21},
    FloatCase{"exrmaketiled_dwab_37x21.exr", 16, 37, 21},
    FloatCase{"exrmaketiled_mipmap_37x21.exr", 16, 37, 21}};

INSTANTIATE_TEST_SUITE_P(Fixtures, FloatStillTest, ::testing::ValuesIn(kFloatCases),
                         fixtureCaseName<FloatCase>);

// ---- a picture of one value ----

// A file that holds its picture at about deflate's best ratio (1032 to 1):
// the interlaced reader's check of the file against that ratio counts the
// bits as stored (1 a pixel), not as expanded for the raster (8).
TEST(StillUniform, AFileAtDeflatesBestRatioIsRead)
{
    // At one bit a pixel the picture is 2000 * 2000 / 8 = 500000 bytes, leaving aside the filter
    // bytes, which about 485 bytes of deflate can hold at 1032 to 1. Counted at eight bits a pixel
    // it would be 4000000 bytes and seem to need about 3900, and a good file would be refused.
    SKIP_UNLESS_BUILT_IN(Kind::Png);
    Loaded still("imagemagick_white1_adam7_2000x2000.png");
    ASSERT_NE(still.raster, nullptr) << still.error.message;
    ASSERT_EQ(still.raster->width, 2000u);
    ASSERT_EQ(still.raster->height, 2000u);
    EXPECT_EQ(still.raster->depth, 8);
    // The one stored bit of a white pixel has to arrive as 255 in all three colours, 12000000
    // values in all. Counting them needs no reference decode of that size beside the fixture.
    EXPECT_EQ(std::count(still.raster->pixels, still.raster->pixels + still.values(), 255),
              long(still.values()));
}

// ---- refusals ----

struct RefusalCase {
    const char* what;
    Kind kind;
    std::vector<uint8_t> bytes;   // a hand-built file, or empty for the fixture
    // Null for a built file. The test chooses by this pointer and not by whether bytes is empty,
    // so a case that sets both would load the fixture and ignore its bytes.
    const char* fixture;
    const char* message;
};

// Makes both windows equal and starts them at the origin. Their upper corners are inclusive, so 7
// x 5 becomes (0, 0) - (6, 4). The change runs last and can override anything set before it; it is
// a plain function pointer, so the lambdas passed here cannot capture. The channels have to be
// given in name order, as the recipe requires.
std::vector<uint8_t> exrOf(std::vector<ExrChannelSpec> channels, int32_t w, int32_t h,
                           void (*change)(ExrRecipe*) = nullptr)
{
    ExrRecipe r;
    r.channels = std::move(channels);
    const int32_t window[4] = {0, 0, w - 1, h - 1};
    std::copy(window, window + 4, r.dataWindow);
    std::copy(window, window + 4, r.displayWindow);
    if (change != nullptr)
        change(&r);
    return buildExr(r);
}

// B, G, R and not R, G, B, because the recipe wants its channels in name order.
std::vector<ExrChannelSpec> halfRgb()
{
    return {{"B", 1}, {"G", 1}, {"R", 1}};
}

// A fixture's bytes, its first `keep` of them when not 0, with `flipped`
// bytes from `at` on inverted.
std::vector<uint8_t> fixtureBytes(const char* name, size_t keep = 0, size_t at = 0,
                                  size_t flipped = 0)
{
    std::vector<uint8_t> b = readFileBytes(kFixtures + "/" + name);
    // A keep beyond the end would lengthen the file with zeros instead of cutting it, so it must
    // be smaller than the fixture.
    if (keep != 0)
        b.resize(keep);
    // Inverting changes every byte it touches, whatever was there, which writing a fixed value
    // would not guarantee. With at = 100 and flipped = 4 it covers bytes 100 to 103, and the
    // second condition stops it at the end of the file.
    for (size_t k = at; k < at + flipped && k < b.size(); ++k)
        b[k] = uint8_t(~b[k]);
    return b;
}

// ffmpeg_gbrp_half_none_7x5.exr with the offsets of its blocks of lines 0
// and 1 swapped (its offset table starts at byte 392).
std::vector<uint8_t> exrOffsetsSwapped()
{
    std::vector<uint8_t> b = fixtureBytes("ffmpeg_gbrp_half_none_7x5.exr");
    // Each entry is 8 bytes, so bytes 392 to 399 change places with 400 to 407. Five entries end
    // at byte 432, where block 0 lies; it takes 8 bytes of header and 7 * 3 * 2 of samples, so
    // block 1 lies at 482. After the swap the table sends block 0 to 482, which is the byte the
    // expected message names.
    std::swap_ranges(b.begin() + 392, b.begin() + 400, b.begin() + 400);
    return b;
}

std::vector<RefusalCase> refusalCases()
{
    std::vector<RefusalCase> cases = {
        // Written by the tools.
        {"32-bit integers",
         Kind::Tiff,
         {},
         "tifffile_uint32_7x5.tif",
         "read tiff file error : 32-bit samples not supported\n"},
        {"YCbCr",
         Kind::Tiff,
         {},
         "ffmpeg_yuv444p_7x5.tif",
         "read tiff file error : YCbCr not supported\n"},
        {"CMYK",
         Kind::Tiff,
         {},
         "imagemagick_cmyk_7x5.tif",
         "read tiff file error : separated colour (CMYK) not supported\n"},
        {"L*a*b*",
         Kind::Tiff,
         {},
         "imagemagick_lab_7x5.tif",
         "read tiff file error : CIE L*a*b* not supported\n"},
        {"signed",
         Kind::Tiff,
         {},
         "imagemagick_signed16_7x5.tif",
         "read tiff file error : signed 16-bit samples not supported\n"},
        {"64-bit floats",
         Kind::Tiff,
         {},
         "imagemagick_float64_7x5.tif",
         "read tiff file error : 64-bit floating-point samples not supported\n"},
        {"bottom-left",
         Kind::Tiff,
         {},
         "tiffset_bottomleft_7x5.tif",
         "read tiff file error : orientation 4 (bottom-left) not supported, only top-left\n"},
        // Built here.
        {"RGB with 2 samples", Kind::Tiff, buildTiff(stripTiffTags(1, 1, 8, 2, 2, 1, 2), {1, 2}),
         nullptr, "read tiff file error : RGB with 2 samples per pixel not supported\n"},
        {"grey with 3 samples", Kind::Tiff,
         buildTiff(stripTiffTags(1, 1, 8, 3, 1, 1, 3), {1, 2, 3}), nullptr,
         "read tiff file error : grey with 3 samples per pixel not supported\n"},
        {"17-bit", Kind::Tiff, buildTiff(stripTiffTags(2, 1, 17, 1, 1, 1, 5), {1, 2, 3, 4, 5}),
         nullptr, "read tiff file error : 17-bit samples not supported\n"},
        {"not a TIFF", Kind::Tiff, std::vector<uint8_t>(64, 'x'), nullptr,
         "read tiff file header error\nNot a TIFF or MDI file, bad magic number 30840 (0x7878)\n"},
        {"not a PNG", Kind::Png, std::vector<uint8_t>(64, 'x'), nullptr,
         "read png file header error\nthe file does not start with the PNG signature\n"},
        {"PNG 2^31 - 1 wide", Kind::Png, buildPng(0x7FFFFFFF, 1, 8, 0, 0, zlibStored({0, 0})),
         nullptr, "read png file error : 2147483647 x 1 pixels is larger than 1048576 x 1048576\n"},
        {"PNG 1048577 tall", Kind::Png, buildPng(1, 1048577, 8, 0, 0, zlibStored({0, 0})), nullptr,
         "read png file error : 1 x 1048577 pixels is larger than 1048576 x 1048576\n"},
        {"not an OpenEXR", Kind::Exr, std::vector<uint8_t>(64, 'x'), nullptr,
         "read exr file header error\nthe file does not start with the OpenEXR magic number (76 "
         "2f 31 01)\n"},
        {"a display window of 2^28 + 1 pixels around a small data window", Kind::Exr,
         exrOf(halfRgb(), 7, 5,
               [](ExrRecipe* r) {
                   r->displayWindow[2] = 16384;   // 16385 x 16384
                   r->displayWindow[3] = 16383;
               }),
         nullptr,
         "read exr file error : a display window of 16385 x 16384 pixels is larger than "
         "268435456 pixels, and its data window smaller\n"},
        {"unsigned integers", Kind::Exr, exrOf({{"B", 0}, {"G", 0}, {"R", 0}}, 2, 2), nullptr,
         "read exr file error : channel R holds unsigned integers, not supported\n"},
        {"unsigned Y", Kind::Exr, exrOf({{"Y", 0}}, 2, 2), nullptr,
         "read exr file error : channel Y holds unsigned integers, not supported\n"},
        {"subsampled", Kind::Exr, exrOf({{"Y", 1, 2, 2}}, 2, 2), nullptr,
         "read exr file error : channel Y is subsampled, not supported\n"},
        {"chroma at full resolution", Kind::Exr, exrOf({{"BY", 1}, {"RY", 1}, {"Y", 1}}, 2, 2),
         nullptr,
         "read exr file error : luminance and chroma (Y, RY, BY) with RY sampled 1 x 1, not 2 x "
         "2, not supported\n"},
        {"no colour channel", Kind::Exr, exrOf({{"A", 1}, {"Z", 2}}, 2, 2), nullptr,
         "read exr file error : needs R, G and B, or Y (the file has A, Z)\n"},
        {"R and G only", Kind::Exr, exrOf({{"G", 1}, {"R", 1}}, 2, 2), nullptr,
         "read exr file error : needs R, G and B, or Y (the file has G, R)\n"},
        {"deep", Kind::Exr,
         exrOf(halfRgb(), 2, 2,
               [](ExrRecipe* r) {
                   r->versionFlags = 0x800;
                   r->type = "deepscanline";
               }),
         nullptr, "read exr file error : deep data not supported\n"},
        // Another format's file under this one's name: its signature.
        {"a PNG as TIFF", Kind::Tiff, fixtureBytes("ffmpeg_rgb24_7x5.png"), nullptr,
         "read tiff file header error\nthe file starts with the PNG signature: is it a PNG? (-f "
         "PNG)\n"},
        {"an SGI as TIFF", Kind::Tiff, fixtureBytes("ffmpeg_rgb48be.sgi"), nullptr,
         "read tiff file header error\nthe file starts with the SGI magic number: is it an SGI? "
         "(-f SGI)\n"},
        {"a TIFF as PNG", Kind::Png, fixtureBytes("ffmpeg_rgb24_lzw_7x5.tif"), nullptr,
         "read png file header error\nthe file starts with a TIFF header: is it a TIFF? (-f "
         "TIFF)\n"},
        {"an OpenEXR as PNG", Kind::Png, fixtureBytes("ffmpeg_gbrp_half_none_7x5.exr"), nullptr,
         "read png file header error\nthe file starts with the OpenEXR magic number: is it an "
         "OpenEXR? (-f EXR)\n"},
        {"a DPX as OpenEXR", Kind::Exr, fixtureBytes("ffmpeg_gray_5x3.dpx"), nullptr,
         "read exr file header error\nthe file starts with a DPX magic number: is it a DPX? (-f "
         "DPX)\n"},
        {"a PNG as OpenEXR", Kind::Exr, fixtureBytes("ffmpeg_rgb24_7x5.png"), nullptr,
         "read exr file header error\nthe file starts with the PNG signature: is it a PNG? (-f "
         "PNG)\n"},
        // Cut short, or damaged inside the data: what the file holds
        // against what was needed, or the library's words.
        {"TIFF cut in its directory", Kind::Tiff, fixtureBytes("ffmpeg_rgb24_lzw_7x5.tif", 300),
         nullptr, "read tiff file header error\n<file>: Can not read TIFF directory\n"},
        {"TIFF of 5 bytes", Kind::Tiff, fixtureBytes("ffmpeg_rgb24_lzw_7x5.tif", 5), nullptr,
         "read tiff file header error\nCannot read TIFF header\n"},
        {"PNG of 20 bytes", Kind::Png, fixtureBytes("ffmpeg_rgb24_7x5.png", 20), nullptr,
         "read png file header error\nthe file holds 20 bytes, the header needs 33\n"},
        {"PNG cut in its data", Kind::Png, fixtureBytes("ffmpeg_rgb24_7x5.png", 100), nullptr,
         "read image data error\nthe file ends after 100 bytes\n"},
        {"PNG damaged in its data", Kind::Png, fixtureBytes("ffmpeg_rgb24_7x5.png", 0, 100, 4),
         nullptr, "read image data error\nIDAT: incorrect data check\n"},
        {"OpenEXR cut in its block", Kind::Exr,
         fixtureBytes("ffmpeg_gbrp_float_zip16_7x5.exr", 700), nullptr,
         "read image data error\nblock 0 (lines 0 to 4) at byte 400 claims 351 bytes of data, "
         "the file holds 292 bytes after its header\n"},
        {"OpenEXR damaged in its block", Kind::Exr,
         fixtureBytes("ffmpeg_gbrp_float_zip16_7x5.exr", 0, 420, 8), nullptr,
         "read image data error\nError reading pixel data from image file \"<file>\". Data "
         "decompression (zlib) failed.\n"},
        // Left zero-filled by a crash, or cut and patched: the offset
        // table, or the chunk it points at, is not that of the block.
        {"OpenEXR zeroed after its header",
         Kind::Exr,
         {},
         "damaged_zeroed_after_header_7x5.exr",
         "read image data error\nthe offset table puts block 0 (lines 0 to 4) at byte 0, outside "
         "the blocks (bytes 400 to 759)\n"},
        {"OpenEXR zeroed after its offset table",
         Kind::Exr,
         {},
         "damaged_zeroed_chunk_7x5.exr",
         "read image data error\nblock 0 (lines 0 to 4) at byte 400 claims 0 bytes of data, the "
         "file holds 351 bytes after its header\n"},
        // Cut partway through the offset table: of lines (ends at byte
        // 432), of tiles (535), of a mip-map's tiles (615), the last cut
        // after the full-resolution level's six, where the library reads the
        // table of every level first.
        {"OpenEXR cut in its offset table of lines", Kind::Exr,
         fixtureBytes("ffmpeg_gbrp_half_none_7x5.exr", 412), nullptr,
         "read image data error\nthe offset table needs 40 bytes from byte 392, the file holds "
         "412 bytes\n"},
        {"OpenEXR cut in its offset table of tiles", Kind::Exr,
         fixtureBytes("exrmaketiled_zip_37x21.exr", 511), nullptr,
         "read image data error\nthe offset table needs 48 bytes from byte 487, the file holds "
         "511 bytes\n"},
        {"OpenEXR mip-map cut in its first level's offsets", Kind::Exr,
         fixtureBytes("exrmaketiled_mipmap_37x21.exr", 559), nullptr,
         "read image data error\nthe offset table needs 48 bytes from byte 519, the file holds "
         "559 bytes\n"},
        {"OpenEXR mip-map cut after its first level's offsets", Kind::Exr,
         fixtureBytes("exrmaketiled_mipmap_37x21.exr", 567), nullptr,
         "read exr file header error\nCannot read image file \"<file>\". unexpected end of "
         "file\n"},
        {"OpenEXR block offsets swapped", Kind::Exr, exrOffsetsSwapped(), nullptr,
         "read image data error\nblock 0 (line 0) at byte 482 is marked line 1\n"},
        {"OpenEXR tile offsets swapped",
         Kind::Exr,
         {},
         "damaged_tile_offsets_swapped_37x21.exr",
         "read image data error\ntile (0, 0) at byte 1169 is marked tile (1, 0) of level (0, 0)\n"},
        {"OpenEXR tile zeroed",
         Kind::Exr,
         {},
         "damaged_tile_zeroed_37x21.exr",
         "read image data error\ntile (0, 0) at byte 535 claims 0 bytes of data, the file holds "
         "2079 bytes after its header\n"},
        {"block too large", Kind::Exr,
         exrOf({{"A", 2}, {"B", 2}, {"G", 2}, {"R", 2}}, 1048576, 1,
               [](ExrRecipe* r) { r->compression = 4; }),   // PIZ: blocks of 32 lines
         nullptr, "read exr file error : blocks of 536870912 bytes are larger than 256 MiB\n"},
    };
    return cases;
}

TEST(StillRefusals, NameWhatTheFileHolds)
{
    ScratchDir dir;
    for (const RefusalCase& c : refusalCases()) {
        SCOPED_TRACE(c.what);
        // Continues instead of skipping, so that a build without one library still runs the cases
        // of the others.
        if (!builtIn(c.kind))
            continue;
        std::string path = c.fixture != nullptr ? kFixtures + "/" + c.fixture : dir.file("still");
        if (c.fixture == nullptr)
            writeFileBytes(path, c.bytes);
        ReaderError error;
        // The checks on the result are expectations, not assertions: one wrong case is reported
        // and the rest still run. For the same reason the raster is freed afterwards, in case a
        // file that should be refused was loaded.
        RgbRaster* raster = load(c.kind, path, &error);
        EXPECT_EQ(raster, nullptr);
        freeRgbRaster(raster);
        // The libraries' words may name the file.
        for (size_t at; (at = error.message.find(path)) != std::string::npos;)
            error.message.replace(at, path.size(), "<file>");
        EXPECT_EQ(error.message, c.message);
        // A refusal leaves this flag false; a file that cannot be opened sets it, as the test of
        // nonexistent paths checks.
        EXPECT_FALSE(error.toStandardError);
    }
}

// A side of kMaxLibraryStillSide itself is read.
TEST(StillRefusals, TheSizeLimitIsInclusive)
{
    ScratchDir dir;
    const uint32_t side = kMaxLibraryStillSide;
    // One PNG row: the filter byte, 0 for none, and then one grey byte for each pixel. The first
    // pixel is 7, so that a row read one byte out of step would show. TIFF has no filter byte, and
    // its strip is taken from row.begin() + 1.
    std::vector<uint8_t> row(size_t(side) + 1, 0);
    row[1] = 7;
    const struct {
        Kind kind;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {Kind::Png, buildPng(side, 1, 8, 0, 0, zlibStored(row))},
        {Kind::Tiff, buildTiff(stripTiffTags(1, side, 8, 1, 1, 1, side),
                               std::vector<uint8_t>(row.begin() + 1, row.end()))},
    };
    for (const auto& c : cases) {
        if (!builtIn(c.kind))
            continue;
        writeFileBytes(dir.file("edge"), c.bytes);
        Loaded still(c.kind, dir.file("edge"));
        ASSERT_NE(still.raster, nullptr) << still.error.message;
        // The PNG is one row of full width and the TIFF one column of full height, so between them
        // the limit is tried on both sides. The product is the same for either shape and lets one
        // check serve the two.
        EXPECT_EQ(uint64_t(still.raster->width) * still.raster->height, side);
        EXPECT_EQ(still.raster->pixels[0], 7);
        // The last sample of the raster. With a side of 1048576 that is index 3145727, so the read
        // reaches the far end of the longest row or column allowed.
        EXPECT_EQ(still.raster->pixels[3 * side - 1], 0);
    }
}

TEST(StillRefusals, MissingFilesCannotBeOpened)
{
    // There is no builtIn check here: even in a build without the library, the failure to open
    // must be what is reported, ahead of any word about the library. The second line of the
    // message is the system's own text for the error.
    for (Kind kind : {Kind::Tiff, Kind::Png, Kind::Exr}) {
        ReaderError error;
        EXPECT_EQ(load(kind, "/nonexistent/still", &error), nullptr);
        EXPECT_EQ(error.message,
                  "Can't open /nonexistent/still for read\nNo such file or directory\n");
        EXPECT_TRUE(error.toStandardError);
    }
}

// Every TIFF, PNG and OpenEXR fixture is read or refused by some test here.
TEST(StillFixtures, EachIsChecked)
{
    std::vector<std::string> checked;
    for (const IntegerCase& c : kIntegerCases)
        checked.push_back(c.file);
    for (const SameAsCase& c : kSameAsCases)
        checked.push_back(c.file);
    for (const FloatCase& c : kFloatCases)
        checked.push_back(c.file);
    for (const MagickCase& c : kMagickCases)
        checked.push_back(c.file);
    for (const RefusalCase& c : refusalCases())
        if (c.fixture != nullptr)
            checked.push_back(c.fixture);
    checked.push_back("imagemagick_white1_adam7_2000x2000.png");
    checked.push_back("damaged_header_only_1048576x16.exr");   // a hostile case
    checked.push_back("exrmultipart_two_parts_7x5.exr");       // and exr_layers_test's parts
    int stills = 0;
    for (const std::string& name : directoryEntries(kFixtures)) {
        const std::string ext = name.substr(name.rfind('.') + 1);
        if (ext != "tif" && ext != "png" && ext != "exr")
            continue;
        ++stills;
        EXPECT_NE(std::find(checked.begin(), checked.end(), name), checked.end()) << name;
    }
    EXPECT_GT(stills, 80);
}

// ---- the same picture as a DPX ----

// A TIFF and a PNG of the same 16-bit values give the raster, and so the
// frame, of a DPX holding those values (16-bit RGB, descriptor 50).
TEST(StillsAsDpx, TheSameValuesGiveTheSameFrame)
{
    SKIP_UNLESS_BUILT_IN(Kind::Tiff);
    SKIP_UNLESS_BUILT_IN(Kind::Png);
    for (const char* file : {"ffmpeg_rgb48le_deflate_7x5.tif", "ffmpeg_rgb48be_7x5.png",
                             "ffmpeg_rgb24_lzw_7x5.tif", "ffmpeg_rgb24_7x5.png"}) {
        SCOPED_TRACE(file);
        Loaded still(file);
        ASSERT_NE(still.raster, nullptr) << still.error.message;
        const int32_t depth = still.raster->depth;
        DpxRecipe recipe;
        recipe.width = still.raster->width;
        recipe.height = still.raster->height;
        recipe.descriptor = 50;
        recipe.bitSize = uint8_t(depth);
        recipe.bigEndian = true;
        const size_t rowBytes = size_t(recipe.width) * 3 * size_t(depth / 8);
        for (uint32_t y = 0; y < recipe.height; ++y) {
            for (size_t i = 0; i < size_t(recipe.width) * 3; ++i) {
                const uint16_t v = still.raster->pixels[size_t(y) * recipe.width * 3 + i];
                if (depth == 16)
                    recipe.data.push_back(uint8_t(v >> 8));
                recipe.data.push_back(uint8_t(v));
            }
            recipe.data.resize(recipe.data.size() + (4 - rowBytes % 4) % 4, 0);
        }
        ScratchDir dir;
        writeFileBytes(dir.file("same.dpx"), buildDpx(recipe));
        ReaderError error;
        RgbRaster* dpx = loadDpxImage(dir.file("same.dpx").c_str(), &error);
        ASSERT_NE(dpx, nullptr) << error.message;
        EXPECT_EQ(dpx->depth, depth);
        ASSERT_EQ(dpx->width * dpx->height, still.raster->width * still.raster->height);
        EXPECT_TRUE(std::equal(dpx->pixels, dpx->pixels + still.values(), still.raster->pixels));
        for (const ColourSettings& settings :
             {ColourSettings{}, ColourSettings{10, ColourMatrix::Bt709, false}}) {
            uint8_t* a = convertRasterToYuv444(*still.raster, settings);
            uint8_t* b = convertRasterToYuv444(*dpx, settings);
            const size_t bytes =
                3 * size_t(dpx->width) * dpx->height * size_t(bytesPerSample(settings.depth));
            EXPECT_EQ(std::memcmp(a, b, bytes), 0);
            freeLarge(a);
            freeLarge(b);
        }
        freeRgbRaster(dpx);
    }
}

// ---- hostile headers, within bounded memory ----

// What a load in a child process gave: its message (or "loaded W x H"),
// and how the child ended.
struct BoundedLoad {
    std::string said;
    // 0 when the child loaded or refused the file and reported it; 3 when the limit could not be
    // set; 4 when the report could not be written; -1 when the child did not exit by itself, or
    // was not started.
    int exitStatus = -1;
    int signal = 0;
    long peakKiB = 0;   // the child's largest resident set
};

// Loads the file in a forked child whose address space may grow by at
// most `extra` bytes beyond what it has at the fork, so that an
// allocation of a size the file cannot fill fails there (touched or not);
// with extra 0, without a limit.
BoundedLoad loadWithinLimit(Kind kind, const std::string& path, long extra)
{
    int fds[2];
    BoundedLoad result;
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (kAddressSpaceLimitWorks && extra > 0 && !limitAddressSpaceGrowth(extra))
            _exit(3);
        ReaderError error;
        RgbRaster* raster = load(kind, path, &error);
        std::string said = raster != nullptr ? "loaded " + std::to_string(raster->width) + " x " +
                                                   std::to_string(raster->height)
                                             : error.message;
        if (write(fds[1], said.data(), said.size()) != ssize_t(said.size()))
            _exit(4);
        _exit(0);
    }
    close(fds[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        result.said.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    result.peakKiB = usage.ru_maxrss;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// 64 MiB, or 67108864 bytes. It leaves ample room for a small picture and its library but not for
// what the hostile headers claim; a later test shows that it really stops a picture of 72 MB.
constexpr long kLoadLimit = 64L << 20;

struct HostileCase {
    const char* what;
    Kind kind;
    std::vector<uint8_t> bytes;
    const char* message;
};

std::vector<uint8_t> zeros(size_t n)
{
    return std::vector<uint8_t>(n, 0);
}

std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;
    // TIFF: a picture of 10^10 pixels in a few bytes, uncompressed and
    // compressed; strips as many as rows that the file does not hold;
    // tiles of 2^32 pixels; the largest sizes there are.
    cases.push_back({"TIFF 100000 x 100000, 64 bytes of data", Kind::Tiff,
                     buildTiff(stripTiffTags(100000, 100000, 8, 1, 1, 1, 4000000000u), zeros(64)),
                     "read image data error\nRead error at scanline 4294967295; got 178 bytes, "
                     "expected 100000\n"});
    {
        // Deflate of 3 rows of zeros, in a strip claiming 100000 rows.
        std::vector<uint8_t> z = zlibStored(zeros(3 * 100000));
        cases.push_back(
            {"TIFF 100000 x 100000, Deflate of 3 rows", Kind::Tiff,
             buildTiff(stripTiffTags(100000, 100000, 8, 1, 1, 8, uint32_t(z.size())), z),
             "read image data error\nNot enough data at scanline 3 (short 100000 bytes)\n"});
    }
    {
        std::vector<TiffTag> tags = stripTiffTags(64, 1000000, 8, 1, 1, 1, 64);
        tags[7] = {278, 4, {1}};   // a row per strip: 10^6 strips, one offset given
        cases.push_back({"TIFF a million strips", Kind::Tiff, buildTiff(tags, zeros(64)),
                         "read image data error\nInvalid strip byte count 0, strip 1\n"});
    }
    {
        std::vector<TiffTag> tags = stripTiffTags(16, 16, 8, 3, 2, 1, 0);
        tags.erase(tags.begin() + 7, tags.end());   // no rows per strip, no byte counts
        tags.erase(tags.begin() + 5);               // no strip offsets
        tags.push_back({322, 4, {65536}});          // tile width
        tags.push_back({323, 4, {65536}});          // tile length
        tags.push_back({324, 4, {8}});              // tile offsets
        tags.push_back({325, 4, {64}});             // tile byte counts
        cases.push_back({"TIFF tiles of 65536 x 65536", Kind::Tiff, buildTiff(tags, zeros(64)),
                         "read tiff file error : tiles of 65536 x 65536 pixels are larger than "
                         "256 MiB\n"});
    }
    cases.push_back({"TIFF largest sizes", Kind::Tiff,
                     buildTiff(stripTiffTags(0xFFFFFFFFu, 0xFFFFFFFFu, 16, 3, 2, 1, 64), zeros(64)),
                     "read tiff file header error\nlibtiff cannot read its first directory, and "
                     "says no more\n"});
    cases.push_back(
        {"TIFF 1048577 wide", Kind::Tiff,
         buildTiff(stripTiffTags(1048577, 1, 8, 1, 1, 1, 64), zeros(64)),
         "read tiff file error : 1048577 x 1 pixels is larger than 1048576 x 1048576\n"});
    // PNG: a million square with a row of data, plain and interlaced.
    cases.push_back({"PNG 10^6 x 10^6, one row", Kind::Png,
                     buildPng(1000000, 1000000, 8, 0, 0, zlibStored(zeros(1000001))),
                     "read image data error\nNot enough image data\n"});
    cases.push_back({"PNG 10^6 x 10^6 interlaced, one row", Kind::Png,
                     buildPng(1000000, 1000000, 8, 0, 1, zlibStored(zeros(125001))),
                     "read image data error\nthe interlaced picture is 1000001875000 bytes "
                     "filtered, more than 125074 bytes of deflate can hold\n"});
    cases.push_back({"PNG 10^6 x 10^6 RGBA 16-bit, no data", Kind::Png,
                     buildPng(1000000, 1000000, 16, 6, 0, zlibStored({})),
                     "read image data error\nNot enough image data\n"});
    // OpenEXR: a million square with one line of data and its offset
    // table cut short; a picture of 2^40 tiles of one pixel; an attribute
    // claiming 2 GiB in a file of 200 bytes; sizes past the limit.
    cases.push_back({"OpenEXR 10^6 x 10^6, one line", Kind::Exr,
                     exrOf(halfRgb(), 1000000, 1000000,
                           [](ExrRecipe* r) {
                               r->linesWritten = 1;
                               r->tableEntries = 1;
                           }),
                     "read image data error\nthe offset table needs 8000000 bytes from byte 313, "
                     "the file holds 321 bytes\n"});
    cases.push_back({"OpenEXR 100000 x 100000, one line", Kind::Exr,
                     exrOf(halfRgb(), 100000, 100000, [](ExrRecipe* r) { r->linesWritten = 1; }),
                     "read image data error\nthe offset table puts block 1 (line 1) at byte 0, "
                     "outside the blocks (bytes 800313 to 1400321)\n"});
    cases.push_back({"OpenEXR 2^20 x 2^20 in tiles of 1 x 1", Kind::Exr,
                     exrOf(halfRgb(), 1 << 20, 1 << 20,
                           [](ExrRecipe* r) {
                               r->tileWidth = r->tileHeight = 1;
                               r->linesWritten = 1;
                               r->tableEntries = 4;
                           }),
                     "read image data error\nthe offset table needs 8796093022208 bytes from byte "
                     "341, the file holds 373 bytes\n"});
    cases.push_back({"OpenEXR rows of tiles of 384 GiB", Kind::Exr,
                     exrOf(halfRgb(), 1 << 20, 65536,
                           [](ExrRecipe* r) {
                               r->tileWidth = 16;
                               r->tileHeight = 65536;
                               r->linesWritten = 1;
                           }),
                     "read exr file error : blocks of 412316860416 bytes are larger than 256 "
                     "MiB\n"});
    cases.push_back(
        {"OpenEXR attribute of 2 GiB", Kind::Exr,
         exrOf(halfRgb(), 7, 5, [](ExrRecipe* r) { r->hugeAttribute = 0x7FFFFFF0; }),
         "read exr file header error\nattribute \"comments\" (string) claims 2147483632 bytes at "
         "byte 332, the file holds 396 bytes\n"});
    // Attributes the library reads by their contents, which claim more
    // than their sizes: a preview of 30000 x 30000, a string of 2^31 - 1 in
    // a list, a box of 127 bytes (after which the library would read the
    // rest of the header out of step).
    cases.push_back(
        {"OpenEXR preview of 30000 x 30000", Kind::Exr,
         exrOf(
             halfRgb(), 7, 5,
             [](ExrRecipe* r) {
                 r->extras.push_back({"preview", "preview", {0x30, 0x75, 0, 0, 0x30, 0x75, 0, 0}});
             }),
         "read exr file header error\nattribute \"preview\" (preview) of 8 bytes does not hold "
         "what "
         "its type needs\n"});
    cases.push_back(
        {"OpenEXR string list of 2 GiB", Kind::Exr,
         exrOf(
             halfRgb(), 7, 5,
             [](ExrRecipe* r) {
                 r->extras.push_back({"names", "stringvector", {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'}});
             }),
         "read exr file header error\nattribute \"names\" (stringvector) of 6 bytes does not hold "
         "what its type needs\n"});
    cases.push_back(
        {"OpenEXR box of 127 bytes", Kind::Exr,
         exrOf(
             halfRgb(), 7, 5,
             [](ExrRecipe* r) {
                 r->extras.push_back({"originalDataWindow", "box2i", std::vector<uint8_t>(127, 0)});
             }),
         "read exr file header error\nattribute \"originalDataWindow\" (box2i) of 127 bytes does "
         "not hold what its type needs\n"});
    // 65536 x 1600 in ZIP blocks of 16 lines (1.2 GB of raster), each block
    // a chunk of one byte: an offset table the file holds, but no data.
    {
        std::vector<uint8_t> b = exrOf(halfRgb(), 65536, 1600, [](ExrRecipe* r) {
            r->compression = 3;
            r->tableEntries = 1;
        });
        b.resize(b.size() - 8);   // the headers
        const uint64_t chunks = b.size() + 100 * 8;
        for (uint64_t k = 0; k < 100; ++k)
            for (int i = 0; i < 8; ++i)
                b.push_back(uint8_t((chunks + 9 * k) >> (8 * i)));
        for (uint32_t k = 0; k < 100; ++k) {
            for (uint32_t word : {16 * k, 1u})
                for (int i = 0; i < 4; ++i)
                    b.push_back(uint8_t(word >> (8 * i)));
            b.push_back(0x55);
        }
        cases.push_back({"OpenEXR 65536 x 1600, a byte a block", Kind::Exr, b,
                         "read image data error\nError reading pixel data from image file "
                         "\"<file>\". Data decompression (zlib) failed.\n"});
    }
    // A header claiming 1048576 x 16 and an offset table of zeros, nothing
    // else: refused before its raster (192 MiB) is made.
    cases.push_back({"OpenEXR 1048576 x 16 of no data", Kind::Exr,
                     fixtureBytes("damaged_header_only_1048576x16.exr"),
                     "read image data error\nthe offset table puts block 0 (lines 0 to 15) at byte "
                     "0, outside the blocks (bytes 400 to 400)\n"});
    // exrmultipart's two parts: the second counting 2^31 - 1 chunks, whose
    // table the library would allocate; the first part's first chunk
    // marked as the second's.
    {
        std::vector<uint8_t> b = fixtureBytes("exrmultipart_two_parts_7x5.exr");
        const std::string field("chunkCount\0int\0\4\0\0\0", 19);
        const size_t second =
            std::search(std::search(b.begin(), b.end(), field.begin(), field.end()) + 1, b.end(),
                        field.begin(), field.end()) -
            b.begin();
        for (int k = 0; k < 4; ++k)
            b[second + field.size() + size_t(k)] = k == 3 ? 0x7F : 0xFF;
        cases.push_back({"OpenEXR part of 2^31 - 1 chunks", Kind::Exr, b,
                         "read exr file header error\npart 1 counts 2147483647 chunks, whose "
                         "offsets from byte 1023 pass the end of the file (1944 bytes)\n"});
        std::vector<uint8_t> c = fixtureBytes("exrmultipart_two_parts_7x5.exr");
        c[1063] = 1;   // the first chunk (the offset table starts at byte 983)
        cases.push_back({"OpenEXR chunk of another part", Kind::Exr, c,
                         "read image data error\nblock 0 (line 0) of part 0 at byte 1063 is "
                         "marked part 1\n"});
    }
    cases.push_back(
        {"OpenEXR 1048577 wide", Kind::Exr, exrOf(halfRgb(), 1048577, 1),
         "read exr file error : 1048577 x 1 pixels is larger than 1048576 x 1048576\n"});
    cases.push_back({"OpenEXR 2^31 - 1 tall", Kind::Exr,
                     exrOf(halfRgb(), 1, 2,
                           [](ExrRecipe* r) {
                               r->dataWindow[3] = r->displayWindow[3] = 0x7FFFFFFE;
                               r->linesWritten = 1;
                               r->tableEntries = 2;
                           }),
                     "read exr file error : 1 x 2147483647 pixels is larger than 1048576 x "
                     "1048576\n"});
    return cases;
}

TEST(HostileStills, HeadersClaimingMoreThanTheDataAreRefusedInBoundedMemory)
{
    ScratchDir dir;
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.what);
        if (!builtIn(c.kind))
            continue;
        writeFileBytes(dir.file("still"), c.bytes);
        // Each case gets its own child, so a crash or a failed allocation stays in that case, and
        // memory used by one does not count against the next.
        BoundedLoad r = loadWithinLimit(c.kind, dir.file("still"), kLoadLimit);
        EXPECT_EQ(r.signal, 0);
        // With the signal at 0 as well, this shows that the child set its limit, came through the
        // load and sent its message. The exact text then tells an early refusal from one caused by
        // a failed allocation.
        EXPECT_EQ(r.exitStatus, 0);
        const std::string path = dir.file("still");   // the libraries' words may name it
        for (size_t at; (at = r.said.find(path)) != std::string::npos;)
            r.said.replace(at, path.size(), "<file>");
        EXPECT_EQ(r.said, c.message);
    }
}

// Without an address-space limit the walk of OpenEXR headers before the
// library keeps the memory small: the library allocates an attribute of
// the size its header claims, 2 GiB here, or a preview of the width and
// height it claims, before it finds the file short.
TEST(HostileStills, TheHeaderWalkHoldsWithoutAnAddressSpaceLimit)
{
    if (kSanitizerBuild)
        GTEST_SKIP() << "sanitizer build: its memory is the sanitizer's";
    const HostileCase cases[] = {
        {"OpenEXR preview of 30000 x 30000", Kind::Exr,
         exrOf(
             halfRgb(), 7, 5,
             [](ExrRecipe* r) {
                 r->extras.push_back({"preview", "preview", {0x30, 0x75, 0, 0, 0x30, 0x75, 0, 0}});
             }),
         "read exr file header error\nattribute \"preview\" (preview) of 8 bytes does not hold "
         "what "
         "its type needs\n"},
        {"OpenEXR attribute of 2 GiB", Kind::Exr,
         exrOf(halfRgb(), 7, 5, [](ExrRecipe* r) { r->hugeAttribute = 0x7FFFFFF0; }),
         "read exr file header error\nattribute \"comments\" (string) claims 2147483632 bytes at "
         "byte 332, the file holds 396 bytes\n"},
    };
    ScratchDir dir;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!builtIn(c.kind))
            continue;
        writeFileBytes(dir.file("still"), c.bytes);
        // The child starts with the resident pages of the test program, which differ from build to
        // build. A tiny still loaded the same way measures that share, so the check below can be
        // about the hostile file alone.
        const BoundedLoad baseline =
            loadWithinLimit(Kind::Png, kFixtures + "/ffmpeg_gray_7x5.png", 0);
        const BoundedLoad r = loadWithinLimit(c.kind, dir.file("still"), 0);
        EXPECT_EQ(r.said, c.message);
        // 32 MiB above the baseline is generous for reading a header and far below the 2 GiB or
        // 3.6 GB that these two files claim.
        EXPECT_LT(r.peakKiB, baseline.peakKiB + 32 * 1024);
    }
}

// The limit itself: a real 8-bit grey PNG of 4000 x 3000 (a 72 MB
// raster) cannot load within it, and says so; within a larger one it
// loads. So the bounded loads above were bounded by the limit.
TEST(HostileStills, TheLimitStopsALargePicture)
{
    if (!kAddressSpaceLimitWorks)
        GTEST_SKIP() << "sanitizer build: its shadow memory does not run under RLIMIT_AS";
    SKIP_UNLESS_BUILT_IN(Kind::Png);
    // 3000 rows of one filter byte and 4000 grey bytes, all zero and stored without compression,
    // about 12 MB on disk. The raster takes 6 bytes a pixel, 72000000, which is more than the
    // 67108864 of kLoadLimit and well under 256 MiB.
    std::vector<uint8_t> raw(size_t(4001) * 3000, 0);
    ScratchDir dir;
    writeFileBytes(dir.file("big.png"), buildPng(4000, 3000, 8, 0, 0, zlibStored(raw)));
    EXPECT_EQ(loadWithinLimit(Kind::Png, dir.file("big.png"), kLoadLimit).said,
              "memory allocation failed\n");
    EXPECT_EQ(loadWithinLimit(Kind::Png, dir.file("big.png"), 256L << 20).said,
              "loaded 4000 x 3000");
}

// Every cut of a few fixtures, and random damage: a raster or a message,
// never a crash (the sanitizer builds look at every byte read).
TEST(HostileStills, CutAndDamagedFilesNeverCrash)
{
    ScratchDir dir;
    // A fixed seed, so a failing trial number stands for the same damage on the next run.
    std::mt19937 rng(2024);
    for (const char* file :
         {"ffmpeg_rgb48le_deflate_7x5.tif", "tiffcp_rgb48_zip_tiles_37x21.tif",
          "tifffile_half_msb_planar_tiles_37x21.tif", "imagemagick_rgb8_adam7_7x5.png",
          "ffmpeg_pal8_7x5.png", "ffmpeg_gbrap_half_rle_7x5.exr", "exrmaketiled_piz_37x21.exr",
          "exrmaketiled_dwab_37x21.exr"}) {
        SCOPED_TRACE(file);
        const Kind kind = kindOf(file);
        if (!builtIn(kind))
            continue;
        const std::vector<uint8_t> whole = readFileBytes(kFixtures + "/" + file);
        // The step grows with the cut: each length from 0 to 16, then every second one, and steps
        // of 11 around 160. Headers are thus tried almost byte by byte and long data more thinly.
        // The first cut is an empty file.
        for (size_t cut = 0; cut < whole.size(); cut += 1 + cut / 16) {
            writeFileBytes(dir.file("still"),
                           std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
            ReaderError error;
            RgbRaster* raster = load(kind, dir.file("still"), &error);
            EXPECT_TRUE(raster != nullptr || !error.message.empty()) << cut;
            freeRgbRaster(raster);
        }
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<uint8_t> bytes = whole;
            // Between one and eight random writes a trial. Two may hit the same byte, and a write
            // may leave the value as it was, so a raster is as acceptable a result as a message.
            for (int k = 0; k < 1 + trial % 8; ++k)
                bytes[rng() % bytes.size()] = uint8_t(rng());
            writeFileBytes(dir.file("still"), bytes);
            // A fresh error for each load, so that a message left by an earlier one cannot stand
            // in for one that was not given. The loads run in this process, where a crash ends the
            // whole test program.
            ReaderError error;
            RgbRaster* raster = load(kind, dir.file("still"), &error);
            EXPECT_TRUE(raster != nullptr || !error.message.empty()) << trial;
            freeRgbRaster(raster);
        }
    }
}

// ---- the header peeks ----

TEST(StillPeeks, GiveTheSizeAndTheBytesTheLoaderTakes)
{
    struct Case {
        const char* file;
        uint32_t width, height;
        int64_t rasterBytes;   // the raster alone: 6 a pixel, 12 for floats
    };
    const Case cases[] = {
        {"ffmpeg_rgb48le_raw_37x21.tif", 37, 21, 37 * 21 * 6},
        {"tiffcp_rgb48_zip_tiles_37x21.tif", 37, 21, 37 * 21 * 6},
        {"tifffile_float32_7x5.tif", 7, 5, 7 * 5 * 12},
        {"imagemagick_rgb16_adam7_37x21.png", 37, 21, 37 * 21 * 6},
        {"ffmpeg_gray_7x5.png", 7, 5, 7 * 5 * 6},
        {"exrmaketiled_piz_37x21.exr", 37, 21, 37 * 21 * 12},
        {"ffmpeg_gbrp_float_zip16_7x5.exr", 7, 5, 7 * 5 * 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Kind kind = kindOf(c.file);
        const std::string path = kFixtures + "/" + c.file;
        uint32_t w = 0, h = 0;
        int64_t bytes = 0;
        auto peek = kind == Kind::Tiff  ? peekTiffSize
                    : kind == Kind::Png ? peekPngSize
                                        : peekExrSize;
        if (!builtIn(kind)) {
            // Without its library a peek has to return false, even for a good file.
            EXPECT_FALSE(peek(path.c_str(), &w, &h, &bytes));
            continue;
        }
        ASSERT_TRUE(peek(path.c_str(), &w, &h, &bytes));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // The estimate must cover the raster and some working memory without being wildly high.
        // For 37 x 21 at 6 bytes a pixel, the raster is 4662 bytes, so the peek has to say at
        // least 70198 and less than 4198966.
        EXPECT_GE(bytes, c.rasterBytes + 64 * 1024);
        EXPECT_LT(bytes, c.rasterBytes + 4 * 1024 * 1024);
        // The loads fit what the peek said.
        const BoundedLoad r = loadWithinLimit(kind, path, long(bytes) + (8L << 20));
        EXPECT_EQ(r.said, "loaded " + std::to_string(c.width) + " x " + std::to_string(c.height));
    }
    uint32_t w = 0, h = 0;
    int64_t bytes = 0;
    EXPECT_FALSE(peekTiffSize("/nonexistent", &w, &h, &bytes));
    EXPECT_FALSE(peekPngSize("/nonexistent", &w, &h, &bytes));
    EXPECT_FALSE(peekExrSize("/nonexistent", &w, &h, &bytes));
}

// Large stills, where a buffer of the library left out of the peek would
// show: a TIFF tile that libtiff reads whole (Deflate), a strip, floats, PNG
// rows, OpenEXR lines, each loaded in an address space that grows by its
// peek's bytes and 6 MiB at most: the raster's and the planes' blocks in
// whole 2 MiB pages, the spare page a block is mapped with, and the
// libraries' small allocations.
TEST(StillPeeks, LargeStillsLoadWithinWhatThePeekGives)
{
    if (!kAddressSpaceLimitWorks)
        GTEST_SKIP() << "sanitizer build: its shadow memory does not run under RLIMIT_AS";
    // Large blocks mapped and unmapped, none left free in the heap for the
    // child's loads to take without growing its address space.
    mallopt(M_MMAP_THRESHOLD, 64 << 10);
    mallopt(M_TRIM_THRESHOLD, 64 << 10);
    malloc_trim(0);
    constexpr uint32_t kW = 1200, kH = 900;
    std::vector<uint8_t> rgb16(size_t(kW) * kH * 6);
    for (size_t k = 0; k < rgb16.size(); ++k)
        rgb16[k] = uint8_t(k * 7 + k / 4099);
    std::vector<uint8_t> filtered;   // PNG rows, filter 0
    for (uint32_t y = 0; y < kH; ++y) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), rgb16.begin() + long(y) * kW * 6,
                        rgb16.begin() + long(y + 1) * kW * 6);
    }
    std::vector<uint8_t> floatData(size_t(kW) * kH * 12);
    for (size_t k = 0; k < floatData.size() / 4; ++k) {
        const uint32_t b = floatBits(float(k % 1000) / 999.0f);
        std::memcpy(&floatData[4 * k], &b, 4);
    }
    const std::vector<uint8_t> deflated = zlibStored(rgb16);
    std::vector<TiffTag> floatTags = stripTiffTags(kW, kH, 32, 3, 2, 1, uint32_t(floatData.size()));
    floatTags.push_back({339, 3, {3}});   // SampleFormat: IEEE float
    // One Deflate tile of 1200 x 912, which libtiff reads whole and
    // decodes whole: the rows past the picture zeros.
    std::vector<uint8_t> tile = rgb16;
    tile.resize(size_t(kW) * 912 * 6);
    const std::vector<uint8_t> deflatedTile = zlibStored(tile);
    std::vector<TiffTag> tileTags = stripTiffTags(kW, kH, 16, 3, 2, 8, 0);
    tileTags.resize(7);   // up to SamplesPerPixel: no strips
    tileTags.erase(tileTags.begin() + 5);
    tileTags.insert(tileTags.end(), {{322, 4, {kW}},
                                     {323, 4, {912}},
                                     {324, 4, {8}},
                                     {325, 4, {uint32_t(deflatedTile.size())}}});
    const struct {
        const char* what;
        Kind kind;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"TIFF 16-bit RGB, one Deflate tile", Kind::Tiff, buildTiff(tileTags, deflatedTile)},
        {"TIFF 16-bit RGB, one Deflate strip", Kind::Tiff,
         buildTiff(stripTiffTags(kW, kH, 16, 3, 2, 8, uint32_t(deflated.size())), deflated)},
        {"TIFF float RGB, one strip", Kind::Tiff, buildTiff(floatTags, floatData)},
        {"PNG 16-bit RGB", Kind::Png, buildPng(kW, kH, 16, 2, 0, zlibStored(filtered))},
        {"OpenEXR float RGB", Kind::Exr, exrOf({{"B", 2}, {"G", 2}, {"R", 2}}, kW, kH)},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!builtIn(c.kind))
            continue;
        writeFileBytes(dir.file("still"), c.bytes);
        uint32_t w = 0, h = 0;
        int64_t bytes = 0;
        auto peek = c.kind == Kind::Tiff  ? peekTiffSize
                    : c.kind == Kind::Png ? peekPngSize
                                          : peekExrSize;
        ASSERT_TRUE(peek(dir.file("still").c_str(), &w, &h, &bytes));
        EXPECT_EQ(loadWithinLimit(c.kind, dir.file("still"), long(bytes) + (6L << 20)).said,
                  "loaded 1200 x 900")
            << "peek " << bytes;
    }
}

// A header claiming the largest picture: its size as claimed, and the
// bytes of a picture at the loaders' limit, which no budget holds.
TEST(StillPeeks, HugeClaimsAreSizedAtTheLimit)
{
    SKIP_UNLESS_BUILT_IN(Kind::Png);
    ScratchDir dir;
    writeFileBytes(dir.file("huge.png"), buildPng(0x7FFFFFFF, 0x7FFFFFFF, 8, 0, 0, zlibStored({})));
    uint32_t w = 0, h = 0;
    int64_t bytes = 0;
    ASSERT_TRUE(peekPngSize(dir.file("huge.png").c_str(), &w, &h, &bytes));
    EXPECT_EQ(w, 0x7FFFFFFFu);
    EXPECT_EQ(h, 0x7FFFFFFFu);
    // The limit of 2^20 on each side, at 6 bytes a pixel, gives 6 * 2^40 bytes. The sides as
    // claimed would need about 2.8 * 10^19, more than an int64_t can hold, so the estimate has to
    // be made at the limit.
    EXPECT_GE(bytes, int64_t(6) << 40);
}

// ---- several stills at once ----

// Every fixture read by eight threads at once, round after round, gives
// what it gives alone.
TEST(StillLibrariesThreads, LoadersRunSideBySide)
{
    std::vector<std::string> files;
    for (const std::string& name : directoryEntries(kFixtures)) {
        const std::string ext = name.substr(name.rfind('.') + 1);
        // The extension is tested first because kindOf takes any other file, the decodes included,
        // for OpenEXR.
        if ((ext == "tif" || ext == "png" || ext == "exr") && builtIn(kindOf(name)))
            files.push_back(name);
    }
    if (files.empty())
        GTEST_SKIP() << "no still library built in";
    // What a load gave, as one string: the message of a refusal, or the raw samples, four bytes
    // each for floats and two for codes. It holds no dimensions, which is enough for comparing a
    // file with itself.
    auto fingerprint = [](const std::string& file) {
        Loaded still(file);
        if (still.raster == nullptr)
            return still.error.message;
        const size_t n = still.values();
        const char* p = still.raster->linear != nullptr
                            ? reinterpret_cast<const char*>(still.raster->linear)
                            : reinterpret_cast<const char*>(still.raster->pixels);
        return std::string(p, n * (still.raster->linear != nullptr ? 4 : 2));
    };
    std::vector<std::string> alone;
    // Filled before any thread starts. From then on files and alone are only read, so the threads
    // share them without a lock.
    for (const std::string& f : files)
        alone.push_back(fingerprint(f));
    constexpr int kThreads = 8;
    // One counter a thread, written by that thread alone and read after all are joined. The
    // results are asserted at the end, on the main thread, and not inside the workers.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < files.size(); ++i) {
                    // Each thread starts seven files further on than the one before, thread 3 at
                    // file 21, for example, so that different files and formats are being read at
                    // the same moment. The remainder wraps round, and every thread still goes
                    // through all the files in each round.
                    const size_t k = (i + size_t(t) * 7) % files.size();
                    mismatches[size_t(t)] += fingerprint(files[k]) != alone[k];
                }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

// ---- the build ----

TEST(StillLibrariesBuild, FormatsAndLibrariesAreListed)
{
    std::string formats = "DPX SGI";
    std::string libraries;
    if (tiffStillsBuiltIn()) {
        formats += " TIFF";
        libraries += "libtiff ";
    }
    if (pngStillsBuiltIn())
        formats += " PNG";
    if (exrStillsBuiltIn())
        formats += " OpenEXR";
    EXPECT_EQ(stillFormatsBuiltIn(), formats);
    const std::string listed = stillLibrariesBuiltIn();
    // Compares two truths, so it fails both when a built-in library is not listed and when one is
    // listed that is not built in.
    EXPECT_EQ(listed.find("libtiff ") != std::string::npos, tiffStillsBuiltIn()) << listed;
    EXPECT_EQ(listed.find("libpng ") != std::string::npos, pngStillsBuiltIn()) << listed;
    EXPECT_EQ(listed.find("OpenEXR ") != std::string::npos, exrStillsBuiltIn()) << listed;
#if defined(__linux__)
    // This machine's build (CI installs all three) has every library.
    if (std::getenv("CI") != nullptr) {
        EXPECT_EQ(stillFormatsBuiltIn(), "DPX SGI TIFF PNG OpenEXR");
    }
#endif
}

TEST(StillLibrariesBuild, AMissingLibraryNamesItsPackage)
{
    ScratchDir dir;
    // The file has to exist, since a failure to open would be reported first. Its contents do not
    // matter: the message about the library is expected before anything is made of them.
    writeFileBytes(dir.file("still"), std::vector<uint8_t>(64, 'x'));
    const struct {
        Kind kind;
        const char* message;
    } cases[] = {
        {Kind::Tiff, "read tiff file error : built without libtiff (apt-get install libtiff-dev, "
                     "then rebuild)\n"},
        {Kind::Png, "read png file error : built without libpng (apt-get install libpng-dev, "
                    "then rebuild)\n"},
        {Kind::Exr, "read exr file error : built without OpenEXR (apt-get install "
                    "libopenexr-dev, then rebuild)\n"},
    };
    // Counts the formats this build lacks. With all of them built in nothing was tested, and the
    // test says so by skipping rather than passing.
    int missing = 0;
    for (const auto& c : cases) {
        if (builtIn(c.kind))
            continue;
        ++missing;
        ReaderError error;
        EXPECT_EQ(load(c.kind, dir.file("still"), &error), nullptr);
        EXPECT_EQ(error.message, c.message);
    }
    if (missing == 0)
        GTEST_SKIP() << "every library is built in";
}

// ---- the transfers ----

const Transfer kTransfers[] = {Transfer::Linear, Transfer::Srgb, Transfer::Bt709, Transfer::Pq,
                               Transfer::Hlg};

TEST(Transfers, WordsAndNames)
{
    // In the order of kTransfers, which the loop relies on when it pairs the two by index.
    const char* words[] = {"linear", "srgb", "bt709", "pq", "hlg"};
    for (size_t i = 0; i < 5; ++i) {
        Transfer t = Transfer::Hlg;
        ASSERT_TRUE(parseTransfer(words[i], &t)) << words[i];
        EXPECT_EQ(t, kTransfers[i]);
        EXPECT_STREQ(transferName(t), words[i]);
    }
    // Words are matched exactly: capitals, a dot or a trailing space are enough to be refused. A
    // refused word must also leave the caller's value untouched, which is why t starts as Bt709
    // and is checked again.
    for (const char* bad : {"", "PQ", "sRGB", "bt.709", "hlg ", "gamma"}) {
        Transfer t = Transfer::Bt709;
        EXPECT_FALSE(parseTransfer(bad, &t)) << bad;
        EXPECT_EQ(t, Transfer::Bt709);
    }
    // Valid peaks lie above 0 and up to 10000, the upper end included. NaN is refused too, so the
    // test cannot be written as the negation of two out-of-range comparisons.
    EXPECT_TRUE(transferNitsAreValid(100));
    EXPECT_TRUE(transferNitsAreValid(10000));
    EXPECT_TRUE(transferNitsAreValid(0.5));
    EXPECT_FALSE(transferNitsAreValid(0));
    EXPECT_FALSE(transferNitsAreValid(-1));
    EXPECT_FALSE(transferNitsAreValid(10000.5));
    EXPECT_FALSE(transferNitsAreValid(std::nan("")));
    EXPECT_EQ(kDefaultTransferNits, 100);
}

// Values of each curve worked out to 50 digits from the standards'
// formulas and constants.
TEST(Transfers, EachCurveAsItsStandardWritesIt)
{
    // The rows pin down where the curves change branch. sRGB is still linear at 0.0031308, 12.92
    // times the input. BT.709 at 0.018 gives 0.08125 from the power law, where 4.5 times the input
    // would give 0.081. HLG is a square root up to 1/12, which maps to 0.5. PQ works on linear
    // times nits: 10 at 100 and 1 at 1000 are both 1000 nits and give the same value.
    const struct {
        Transfer t;
        double nits, linear, expected;
    } cases[] = {
        {Transfer::Linear, 100, 0.25, 0.25},
        {Transfer::Linear, 100, 1, 1},
        {Transfer::Srgb, 100, 0.001, 1.292e-02},
        {Transfer::Srgb, 100, 0.0031308, 4.044993599999999884e-02},
        {Transfer::Srgb, 100, 0.01, 9.985282273412833531e-02},
        {Transfer::Srgb, 100, 0.18, 4.613561295004416363e-01},
        {Transfer::Srgb, 100, 0.5, 7.353569830524494533e-01},
        {Transfer::Srgb, 100, 1, 1},
        {Transfer::Bt709, 100, 0.001, 4.5e-03},
        {Transfer::Bt709, 100, 0.018, 8.124794403514047636e-02},
        {Transfer::Bt709, 100, 0.1, 2.909399147676994257e-01},
        {Transfer::Bt709, 100, 0.18, 4.090077288641504327e-01},
        {Transfer::Bt709, 100, 0.5, 7.055150899221211969e-01},
        {Transfer::Bt709, 100, 1, 1},
        {Transfer::Pq, 100, 0, 7.309559025783966459e-07},
        {Transfer::Pq, 100, 0.01, 1.499457321001797794e-01},
        {Transfer::Pq, 100, 1, 5.080784215173949070e-01},
        {Transfer::Pq, 100, 10, 7.518270962470418040e-01},
        {Transfer::Pq, 100, 100, 1},
        {Transfer::Pq, 1000, 1, 7.518270962470418040e-01},
        {Transfer::Pq, 1000, 10, 1},
        {Transfer::Pq, 10000, 1, 1},
        {Transfer::Hlg, 100, 0.01, 1.732050807568877304e-01},
        {Transfer::Hlg, 100, 1.0 / 12, 0.5},
        {Transfer::Hlg, 100, 0.18, 6.723581325980925172e-01},
        {Transfer::Hlg, 100, 0.5, 8.716434713446151727e-01},
        {Transfer::Hlg, 100, 1, 9.999999955365685977e-01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(transferName(c.t)) + " of " + std::to_string(c.linear) + " at " +
                     std::to_string(c.nits));
        // PQ raises its last rounding to the power 78.84: a few ulp of the
        // base become some 1e-14.
        const double tolerance = c.t == Transfer::Pq ? 5e-14 : 1e-15;
        EXPECT_NEAR(applyTransfer(c.t, c.linear, c.nits), c.expected, tolerance);
        // The rows with 0 and with the top of the curve are included, so both ends count as
        // inside.
        EXPECT_FALSE(transferClips(c.t, c.linear, c.nits));
    }
    // HLG takes no peak: the nits change nothing.
    EXPECT_EQ(applyTransfer(Transfer::Hlg, 0.5, 100), applyTransfer(Transfer::Hlg, 0.5, 4000));
}

// NaN and values below 0 give the curve's value at 0, values above its
// top the top's; each is clipped, 0 and the top themselves are not.
TEST(Transfers, ClipsOutsideTheCurve)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (Transfer t : kTransfers)
        for (double nits : {100.0, 1000.0}) {
            SCOPED_TRACE(std::string(transferName(t)) + " at " + std::to_string(nits));
            const double top = transferTop(t, nits);
            // PQ ends at 10000 nits, so its top in linear light depends on the peak: 100 at 100
            // nits, 10 at 1000. The other curves end at 1 whatever the nits.
            EXPECT_EQ(top, t == Transfer::Pq ? 10000 / nits : 1.0);
            const double atZero = applyTransfer(t, 0, nits);
            const double atTop = applyTransfer(t, top, nits);
            for (double below : {-1e-30, -0.5, -inf, nan}) {
                EXPECT_EQ(applyTransfer(t, below, nits), atZero) << below;
                EXPECT_TRUE(transferClips(t, below, nits)) << below;
            }
            // nextafter gives the smallest double above the top, so the clipping is shown to start
            // right there, with no tolerance.
            for (double above : {std::nextafter(top, 2 * top), 2 * top, inf}) {
                EXPECT_EQ(applyTransfer(t, above, nits), atTop) << above;
                EXPECT_TRUE(transferClips(t, above, nits)) << above;
            }
            for (double inside : {0.0, -0.0, top, top / 2})
                EXPECT_FALSE(transferClips(t, inside, nits)) << inside;
            EXPECT_EQ(applyTransfer(t, -0.0, nits), atZero);
            // Bounds and not equalities: HLG reaches 0.9999999955 at its top, and PQ gives about
            // 7.3e-07 at 0.
            EXPECT_LE(atTop, 1.0);
            EXPECT_GE(atZero, 0.0);
        }
}

// Every half, against its value built from its fields.
TEST(Transfers, HalvesAreReadExactly)
{
    for (uint32_t h = 0; h < 65536; ++h) {
        const int sign = h >> 15;
        const int exponent = int(h >> 10) & 31;
        const int mantissa = int(h) & 1023;
        const float value = halfToFloat(uint16_t(h));
        if (exponent == 31) {
            if (mantissa == 0) {
                EXPECT_TRUE(std::isinf(value) && std::signbit(value) == bool(sign)) << h;
            } else {
                EXPECT_TRUE(std::isnan(value)) << h;
            }
            // The check of the way back is left out for infinities and NaNs; positive infinity and
            // a NaN are tried by themselves after the loop.
            continue;
        }
        // The 10-bit mantissa is scaled as an integer. Exponent 0 has no hidden bit: 0x0001 is 1 *
        // 2^-24. Otherwise 1024 stands for the hidden bit: 0x3C00 has exponent 15 and gives 1024 *
        // 2^-10 = 1, and 0x7BFF gives 2047 * 2^5 = 65504, the largest half.
        const double magnitude = exponent == 0 ? std::ldexp(double(mantissa), -24)
                                               : std::ldexp(1024.0 + mantissa, exponent - 25);
        ASSERT_EQ(double(value), sign ? -magnitude : magnitude) << h;
        // Checked apart from the value because 0 and -0 compare equal, and the sign of zero has to
        // survive.
        ASSERT_EQ(std::signbit(value), bool(sign)) << h;
        uint16_t back = 0;
        ASSERT_TRUE(halfOfFloat(value, &back)) << h;
        EXPECT_EQ(back, h);
    }
    uint16_t h = 0;
    EXPECT_TRUE(halfOfFloat(std::numeric_limits<float>::infinity(), &h));
    EXPECT_EQ(h, 0x7C00);
    EXPECT_FALSE(halfOfFloat(std::nanf(""), &h));
    // halfOfFloat converts exact values and refuses to round. 65520 lies halfway between 65504 and
    // the next step, 65536, which a half cannot hold.
    EXPECT_FALSE(halfOfFloat(65520.0f, &h));                     // past the largest half
    EXPECT_FALSE(halfOfFloat(std::ldexp(1.0f, -25), &h));        // below the smallest
    EXPECT_FALSE(halfOfFloat(std::nextafter(1.0f, 2.0f), &h));   // between halves
    EXPECT_FALSE(halfOfFloat(std::ldexp(1.5f, -24), &h));        // between subnormals
    EXPECT_FALSE(halfOfFloat(0.1f, &h));
}

// The table gives, for every half, the very double the formula gives, and
// whether it clips: exhaustively, for each transfer.
TEST(Transfers, HalfTableIsTheFormulaExactly)
{
    // One table for all the rounds, so each build has to replace what the last one left, both
    // values and clip marks.
    HalfTransferTable table;
    for (Transfer t : kTransfers)
        for (double nits : {100.0, 203.0, 10000.0}) {
            // The nits matter to PQ alone, so the other transfers are built once, at 100. That
            // makes seven tables of 65536 entries.
            if (t != Transfer::Pq && nits != 100.0)
                continue;
            SCOPED_TRACE(std::string(transferName(t)) + " at " + std::to_string(nits));
            buildHalfTransferTable(t, nits, &table);
            ASSERT_EQ(table.value.size(), 65536u);
            ASSERT_EQ(table.clipped.size(), 65536u);
            // The 32768 halves with the sign bit set, less -0, already make 32767, negative NaNs
            // included, and the 1023 positive NaNs add to that. The bound below is therefore a
            // floor and not the exact count.
            int clipped = 0;
            for (uint32_t h = 0; h < 65536; ++h) {
                const double l = halfToFloat(uint16_t(h));
                const double formula = applyTransfer(t, l, nits);
                uint64_t a, b;
                // Bits are compared, so even a difference in the last place or in the sign of a
                // zero fails. This is what allows the table to replace the formula without any
                // change in the output.
                std::memcpy(&a, &table.value[h], 8);
                std::memcpy(&b, &formula, 8);
                ASSERT_EQ(a, b) << h;
                ASSERT_EQ(table.clipped[h] != 0, transferClips(t, l, nits)) << h;
                clipped += table.clipped[h];
            }
            // Every negative half but -0, every NaN, and the halves above
            // the top clip.
            EXPECT_GT(clipped, 32767 - 1);
        }
}

// Runs of samples: with and without the table the same doubles and the
// same count of clipped samples, halves or not.
TEST(Transfers, SampleRunsCountTheClipped)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // Values that are halves, such as 0.5 and 65504, mixed with values that are not, such as 0.1
    // and 1e-8. A run with the table therefore meets samples the table has no entry for, which
    // must come out as the formula gives them.
    const std::vector<float> samples = {0.0f, 0.5f,  1.0f,  0.1f,  -0.25f, nan,   2.0f,   inf,
                                        -inf, -0.0f, 0.18f, 100.f, 101.0f, 1e-8f, 65504.f};
    HalfTransferTable table;
    for (Transfer t : kTransfers) {
        SCOPED_TRACE(transferName(t));
        buildHalfTransferTable(t, 100, &table);
        std::vector<double> withTable(samples.size()), without(samples.size());
        const int64_t a =
            transferSamples(samples.data(), samples.size(), t, 100, &table, withTable.data());
        const int64_t b =
            transferSamples(samples.data(), samples.size(), t, 100, nullptr, without.data());
        // Counted here sample by sample through transferClips. With a top of 1 the clipped ones
        // are -0.25, NaN, 2, inf, -inf, 100, 101 and 65504, eight in all. For PQ at 100 nits the
        // top is 100, so 2 and 100 are inside and six remain.
        int64_t expected = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(withTable[i], applyTransfer(t, samples[i], 100)) << i;
            EXPECT_EQ(without[i], withTable[i]) << i;
            expected += transferClips(t, samples[i], 100);
        }
        EXPECT_EQ(a, expected);
        EXPECT_EQ(b, expected);
        // NaN, -0.25, -inf always; 2, inf, 101, 65504 above 1; for pq at
        // 100 nits only inf, 101 and 65504 pass its top of 100.
        EXPECT_EQ(expected, t == Transfer::Pq ? 6 : 8);
    }
    // A table of another transfer or peak is not used.
    buildHalfTransferTable(Transfer::Linear, 100, &table);
    double out = 0;
    // 0.5 is a half and would be found in any table, so a table built for something else would
    // show at once. The linear one holds 0.5 for it, and PQ at 1000 nits takes it as 500 nits
    // where 50 are meant.
    const float half = 0.5f;
    transferSamples(&half, 1, Transfer::Pq, 100, &table, &out);
    EXPECT_EQ(out, applyTransfer(Transfer::Pq, 0.5, 100));
    buildHalfTransferTable(Transfer::Pq, 1000, &table);
    transferSamples(&half, 1, Transfer::Pq, 100, &table, &out);
    EXPECT_EQ(out, applyTransfer(Transfer::Pq, 0.5, 100));
}

TEST(Transfers, CodeValuesAtADepth)
{
    // The code is e times the largest code, rounded to the nearest with halves going up, and held
    // between 0 and that largest code. 0.5 at 8 bits is 127.5 and gives 128; 0.00196 * 255 =
    // 0.4998 gives 0 and 0.00197 * 255 = 0.50235 gives 1; 2 at 12 bits stops at 4095.
    const struct {
        double e;
        int32_t depth;
        uint16_t code;
    } cases[] = {
        {0, 8, 0},      {1, 8, 255},    {0.5, 8, 128},    {127.49 / 255, 8, 127}, {0.5, 10, 512},
        {1, 10, 1023},  {1, 16, 65535}, {0.5, 16, 32768}, {1.0000001, 8, 255},    {2, 12, 4095},
        {-0.001, 8, 0}, {1e-9, 16, 0},  {0.00196, 8, 0},  {0.00197, 8, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transferCodeValue(c.e, c.depth), c.code) << c.e << " at " << c.depth;
    // NaN has to be caught before the conversion, since turning one into an integer is undefined
    // in C++. It gives code 0, in line with the curves, which treat NaN as 0.
    EXPECT_EQ(transferCodeValue(std::nan(""), 10), 0);
}

}   // namespace
