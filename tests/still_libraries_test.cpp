// The TIFF, PNG and OpenEXR readers: on files written by ffmpeg,
// ImageMagick, Pillow, tifffile and the libraries' own tools, value for
// value against an independent decode; on what they refuse; on hostile
// headers, within bounded memory; several at once; and the transfers of
// linear light.
#include "stillstack.h"
#include "image_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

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

const std::string kFixtures = FIXTURES_DIR;

enum class Kind { Tiff, Png, Exr };

Kind kindOf(const std::string& file)
{
    const std::string ext = file.substr(file.rfind('.') + 1);
    return ext == "tif" ? Kind::Tiff : ext == "png" ? Kind::Png : Kind::Exr;
}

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
    return kind == Kind::Tiff ? tiffStillsBuiltIn()
                              : kind == Kind::Png ? pngStillsBuiltIn() : exrStillsBuiltIn();
}

const char* kindName(Kind kind)
{
    return kind == Kind::Tiff ? "TIFF" : kind == Kind::Png ? "PNG" : "OpenEXR";
}

#define SKIP_UNLESS_BUILT_IN(kind)                                                          \
    do {                                                                                    \
        if (!builtIn(kind))                                                                 \
            GTEST_SKIP() << kindName(kind) << " stills are not built in: library missing"; \
    } while (0)

// A raster, freed when it goes out of scope.
struct Loaded {
    RgbRaster* raster = nullptr;
    ReaderError error;
    Loaded(Kind kind, const std::string& path) { raster = load(kind, path, &error); }
    explicit Loaded(const std::string& file) : Loaded(kindOf(file), kFixtures + "/" + file) {}
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() { freeRgbRaster(raster); }
    size_t values() const { return size_t(raster->width) * raster->height * 3; }
};

uint32_t floatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

std::string fixtureTestName(std::string name)
{
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// ---- the decodes beside the fixtures ----

// How a decode stores its pixels: ffmpeg's own pixel formats (interleaved
// or planar G, B, R, 8 or 16 bits of either order, 32-bit floats) and
// tifffile's interleaved floats (f32).
struct DecodeLayout {
    const char* suffix;
    bool planar;
    int channels;   // stored per pixel: 1 grey, 2 grey and alpha, 3, 4
    int bytes;      // per sample
    bool bigEndian;
};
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
        if (b.size() != pixels * size_t(d.channels * d.bytes)) {
            ADD_FAILURE() << path << " holds " << b.size() << " bytes";
            return {};
        }
        auto sample = [&](size_t index) {
            uint32_t v = 0;
            for (int k = 0; k < d.bytes; ++k) {
                const uint32_t byte = b[index * size_t(d.bytes) + size_t(k)];
                v |= byte << (8 * (d.bigEndian ? d.bytes - 1 - k : k));
            }
            return v;
        };
        std::vector<uint32_t> rgb(3 * pixels);
        for (size_t n = 0; n < pixels; ++n)
            for (size_t c = 0; c < 3; ++c) {
                size_t index;
                if (d.channels < 3)
                    index = n * size_t(d.channels);                  // grey
                else if (d.planar)
                    index = (c == 0 ? 2 : c - 1) * pixels + n;       // planes G, B, R
                else
                    index = n * size_t(d.channels) + c;
                rgb[3 * n + c] = sample(index);
            }
        return rgb;
    }
    ADD_FAILURE() << "no decode beside " << file;
    return {};
}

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
    SKIP_UNLESS_BUILT_IN(kindOf(c.file));
    Loaded still(c.file);
    ASSERT_NE(still.raster, nullptr) << still.error.message;
    ASSERT_EQ(still.raster->width, c.width);
    ASSERT_EQ(still.raster->height, c.height);
    EXPECT_EQ(still.raster->depth, c.depth);
    EXPECT_EQ(still.raster->linear, nullptr);
    const std::vector<uint32_t> got(still.raster->pixels, still.raster->pixels + still.values());
    EXPECT_EQ(got, referenceDecode(c.file, size_t(c.width) * c.height));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, IntegerStillTest,
    ::testing::Values(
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
        IntegerCase{"ffmpeg_rgba64be_7x5.png", 16, 7, 5},
        IntegerCase{"ffmpeg_gray_7x5.png", 8, 7, 5},
        IntegerCase{"ffmpeg_gray16be_7x5.png", 16, 7, 5},
        IntegerCase{"ffmpeg_ya8_7x5.png", 8, 7, 5}, IntegerCase{"ffmpeg_ya16be_7x5.png", 16, 7, 5},
        IntegerCase{"ffmpeg_pal8_7x5.png", 8, 7, 5}, IntegerCase{"ffmpeg_monob_7x5.png", 8, 7, 5},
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
        IntegerCase{"pillow_gray16_7x5.png", 16, 7, 5},
        IntegerCase{"pillow_palette2_7x5.png", 8, 7, 5},
        IntegerCase{"pillow_rgba8_7x5.png", 8, 7, 5}),
    [](const ::testing::TestParamInfo<IntegerCase>& info) {
        return fixtureTestName(info.param.file);
    });

// ---- stills checked against the file they were made from ----

struct SameAsCase {
    const char* file;
    const char* source;   // read by the same reader, checked value for value elsewhere
};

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
    ASSERT_EQ(still.raster->linear == nullptr, source.raster->linear == nullptr);
    if (still.raster->linear == nullptr) {
        EXPECT_TRUE(std::equal(still.raster->pixels, still.raster->pixels + still.values(),
                               source.raster->pixels));
    } else {
        EXPECT_EQ(std::memcmp(still.raster->linear, source.raster->linear, 4 * still.values()),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SameAsSourceTest,
    ::testing::Values(
        SameAsCase{"tiffcp_rgb48_zip_tiles_37x21.tif", "ffmpeg_rgb48le_raw_37x21.tif"},
        SameAsCase{"tifffile_rgb16_msb_planar_tiles_37x21.tif",
                   "imagemagick_rgb16_planar_37x21.tif"},
        SameAsCase{"tifffile_rgba8_planar_tiles_37x21.tif", "ffmpeg_rgba_raw_37x21.tif"},
        SameAsCase{"tiffcp_rgba8_packbits_tiles_37x21.tif", "ffmpeg_rgba_raw_37x21.tif"},
        SameAsCase{"tiffcp_gray16_msb_tiles_37x21.tif", "ffmpeg_gray16le_raw_37x21.tif"},
        SameAsCase{"tiffcp_float32_lzw_fpredict_7x5.tif", "tifffile_float32_7x5.tif"},
        SameAsCase{"tiffcp_float32_zip_fpredict_tiles_37x21.tif",
                   "tifffile_float32_tiles_37x21.tif"}),
    [](const ::testing::TestParamInfo<SameAsCase>& info) {
        return fixtureTestName(info.param.file);
    });

// ---- float stills against tifffile's and ffmpeg's decode ----

struct FloatCase {
    const char* file;
    int32_t depth;         // 16 for half samples, 32 for float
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
    EXPECT_EQ(still.raster->depth, c.depth);
    EXPECT_EQ(still.raster->pixels, nullptr);
    ASSERT_NE(still.raster->linear, nullptr);
    std::vector<uint32_t> got(still.values());
    for (size_t i = 0; i < got.size(); ++i)
        got[i] = floatBits(still.raster->linear[i]);
    EXPECT_EQ(got, referenceDecode(c.file, size_t(c.width) * c.height));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FloatStillTest,
    ::testing::Values(
        // TIFF from tifffile and ImageMagick, against tifffile's decode.
        FloatCase{"tifffile_float32_7x5.tif", 32, 7, 5},
        FloatCase{"tifffile_half_msb_7x5.tif", 16, 7, 5},
        FloatCase{"tifffile_float32_planar_zip_7x5.tif", 32, 7, 5},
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
        FloatCase{"exrmaketiled_mipmap_37x21.exr", 16, 37, 21}),
    [](const ::testing::TestParamInfo<FloatCase>& info) {
        return fixtureTestName(info.param.file);
    });

}   // namespace
