// OpenEXR layers, parts and luminance-chroma files: written here through
// the OpenEXR library itself (its multi-part writer, and its RGBA writer
// with luminance and chroma), read through stillstack's reader by layer
// and part, and the refusals that name what a file has.
#include "stillstack.h"
#include "test_support.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <half.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The tests put known values into small OpenEXR files in a scratch directory (one reads ready-made
// fixtures instead), read them back by layer and part, and compare pixels or the whole refusal
// text. The writers take channel values or colours, and load hands the outcome to a Loaded, which
// frees the raster when it goes out of scope. An output file has to be destroyed before it is
// read, so each writer keeps its file local to a function or block. The program tests write two
// sets of frames, "s" with layers and "d" with the same picture as plain R, G, B, and compare the
// bytes the program makes of them.
const std::string kFixtures = FIXTURES_DIR;
constexpr int kWidth = 5;
constexpr int kHeight = 3;

// A part to write: its name (none when empty) and channels, each holding
// one value over the whole picture.
struct ChannelValue {
    // The full channel name as stored in the file, layer prefix included, such as "diffuse.R".
    std::string name;
    float value;
};
struct PartSpec {
    std::string name;
    std::vector<ChannelValue> channels;
};

// A kWidth x kHeight file of half channels, through the library's
// multi-part writer (one part: a single-part file).
void writeParts(const std::string& path, const std::vector<PartSpec>& parts)
{
    // The multi-part writer takes every header at once, so they are built in a first pass and the
    // pixels follow in a second. Header k and parts[k] must stay in the same order, since the
    // second pass finds a part by its index.
    std::vector<Imf::Header> headers;
    for (const PartSpec& p : parts) {
        Imf::Header h(kWidth, kHeight);
        h.compression() = Imf::ZIP_COMPRESSION;
        // A file of several parts needs a distinct name in each header, while a single part may go
        // without. An empty name is therefore for one-part files.
        if (!p.name.empty())
            h.setName(p.name);
        // The multi-part writer relies on the type in each header, so it is set even for a lone
        // scanline part.
        h.setType(Imf::SCANLINEIMAGE);
        for (const ChannelValue& c : p.channels)
            h.channels().insert(c.name, Imf::Channel(Imf::HALF));
        headers.push_back(h);
    }
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), int(headers.size()));
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::vector<ChannelValue>& channels = parts[k].channels;
        // One buffer for the part, plane after plane: 8 channels of 5 x 3 take 120 halves. The
        // frame buffer keeps bare pointers into it, so it has to live, unresized, until
        // writePixels returns.
        std::vector<half> values(channels.size() * kWidth * kHeight);
        Imf::FrameBuffer frame;
        for (size_t c = 0; c < channels.size(); ++c) {
            // Channel c starts at c * 15, so the third channel's plane begins at element 30.
            half* plane = values.data() + c * kWidth * kHeight;
            std::fill(plane, plane + kWidth * kHeight, half(channels[c].value));
            // Slice strides are in bytes: 2 from pixel to pixel and 10 from row to row. The data
            // window starts at (0, 0), so the plane's start serves as the base without an offset.
            frame.insert(channels[c].name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(plane),
                                                      sizeof(half), sizeof(half) * kWidth));
        }
        // OutputPart is a light handle on part k of the shared file. The file itself is completed
        // when it is destroyed at the end of the function, so callers can read it straight after
        // the call.
        Imf::OutputPart part(file, int(k));
        part.setFrameBuffer(frame);
        part.writePixels(kHeight);
    }
}

// Owns the raster of one read, so a test that leaves early through an ASSERT still frees it. After
// a refused read the raster is null and error holds the reason. Don't copy one: both copies would
// free the same raster.
struct Loaded {
    RgbRaster* raster = nullptr;
    ReaderError error;
    ~Loaded() { freeRgbRaster(raster); }
};

// Expects a fresh Loaded, because a raster already held would be overwritten without being freed.
void load(const std::string& path, const std::string& layer, const std::string& part, Loaded* into)
{
    // An empty layer asks for the unprefixed channels, and an empty part leaves the choice of part
    // to the reader.
    into->raster = loadExrImageOf(path.c_str(), ExrSelection{layer, part}, &into->error);
}

// Every pixel of the raster is r, g, b.
void expectUniform(const RgbRaster& raster, float r, float g, float b, int width = kWidth,
                   int height = kHeight)
{
    // A failed ASSERT returns from this helper alone and the calling test goes on. Here it keeps
    // the loop below from indexing a null or differently sized raster.
    ASSERT_NE(raster.linear, nullptr);
    ASSERT_EQ(raster.width, uint32_t(width));
    ASSERT_EQ(raster.height, uint32_t(height));
    for (size_t p = 0; p < size_t(width) * height; ++p) {
        // Equality is exact, so callers pass values a half can hold, such as 0.125 or 0.75, or
        // round them through half first. Pixels are interleaved: pixel 4 has its three values at
        // 12, 13 and 14.
        EXPECT_EQ(raster.linear[3 * p], r) << "pixel " << p;
        EXPECT_EQ(raster.linear[3 * p + 1], g) << "pixel " << p;
        EXPECT_EQ(raster.linear[3 * p + 2], b) << "pixel " << p;
    }
}

// The beauty's R, G, B, and two layers: diffuse in colour, specular grey.
const std::vector<ChannelValue> kLayered = {
    {"R", 0.5f},         {"G", 0.25f},        {"B", 0.125f},         {"diffuse.R", 2.0f},
    {"diffuse.G", 3.0f}, {"diffuse.B", 4.0f}, {"specular.Y", 0.75f}, {"A", 1.0f},
};

// One file holds three pictures with different values, so a mix-up of layers shows in the numbers.
// The list also carries an A channel, which must neither disturb the colour nor be reported as a
// layer.
TEST(ExrLayers, EachLayerIsReadByItsName)
{
    ScratchDir dir;
    const std::string path = dir.file("layers.exr");
    writeParts(path, {{"", kLayered}});
    struct Case {
        const char* layer;
        float r, g, b;
    };
    // The specular layer has Y alone, so its 0.75 is expected in all three components.
    for (const Case& c : {Case{"", 0.5f, 0.25f, 0.125f}, Case{"diffuse", 2.0f, 3.0f, 4.0f},
                          Case{"specular", 0.75f, 0.75f, 0.75f}}) {
        SCOPED_TRACE(c.layer);
        Loaded l;
        load(path, c.layer, "", &l);
        ASSERT_NE(l.raster, nullptr) << l.error.message;
        EXPECT_EQ(l.raster->depth, 16);
        expectUniform(*l.raster, c.r, c.g, c.b);
    }
    Loaded missing;
    load(path, "shadow", "", &missing);
    EXPECT_EQ(missing.raster, nullptr);
    // The channels are listed in the library's sorted order, capitals before small letters, not in
    // the order kLayered gives them. Layers come from the prefixes, so the unprefixed R, G, B and
    // A add no layer name.
    EXPECT_EQ(missing.error.message,
              "read exr file error : needs shadow.R, shadow.G and shadow.B, or shadow.Y (the "
              "file has A, B, G, R, diffuse.B, diffuse.G, diffuse.R, specular.Y)\n"
              "the file has the layers diffuse, specular: -layer\n");
}

TEST(ExrParts, ThePartOfAnIndexOrANameOrTheFirstThatFits)
{
    ScratchDir dir;
    const std::string path = dir.file("parts.exr");
    // A part without colour first: the default passes over it.
    writeParts(path, {{"depth", {{"Z", 7.0f}}},
                      {"beauty", {{"R", 0.5f}, {"G", 0.25f}, {"B", 0.125f}}},
                      {"passes", {{"diffuse.R", 2.0f}, {"diffuse.G", 3.0f}, {"diffuse.B", 4.0f}}},
                      {"7", {{"Y", 0.375f}}}});
    struct Case {
        const char* layer;
        const char* part;
        float r, g, b;
    };
    // Indices count from 0, so "1" is beauty and "3" is the part named "7", whose Y of 0.375
    // becomes grey. With no part given, the search depends on the layer: plain colour stops at
    // beauty, while diffuse passes over both depth and beauty and is found in passes.
    for (const Case& c :
         {Case{"", "", 0.5f, 0.25f, 0.125f}, Case{"", "1", 0.5f, 0.25f, 0.125f},
          Case{"", "beauty", 0.5f, 0.25f, 0.125f}, Case{"diffuse", "", 2.0f, 3.0f, 4.0f},
          Case{"diffuse", "passes", 2.0f, 3.0f, 4.0f}, Case{"", "3", 0.375f, 0.375f, 0.375f}}) {
        SCOPED_TRACE(std::string(c.layer) + " / " + c.part);
        Loaded l;
        load(path, c.layer, c.part, &l);
        ASSERT_NE(l.raster, nullptr) << l.error.message;
        expectUniform(*l.raster, c.r, c.g, c.b);
    }
    // Digits only are an index: the part named "7" is not part 7.
    struct Refusal {
        const char* layer;
        const char* part;
        const char* message;
    };
    // Every refusal below ends with this same line, whichever part or layer was asked for, since
    // it describes the file and not the request.
    const char* const list =
        "the file has the layers diffuse and the parts depth, beauty, passes, 7: -layer or -part\n";
    // A number is quoted back bare and a name in quotation marks, which shows how the reader took
    // it. 12345678901 is beyond 32 bits and must still be refused as that number, not wrapped to
    // some valid index. When the part is named, the message lists that part's channels; when it is
    // not, it says that no part fits.
    for (const Refusal& c : {
             Refusal{"", "7", "read exr file error : no part 7\n"},
             Refusal{"", "12345678901", "read exr file error : no part 12345678901\n"},
             Refusal{"", "shadow", "read exr file error : no part \"shadow\"\n"},
             Refusal{"", "depth",
                     "read exr file error : needs R, G and B, or Y (part depth has Z)\n"},
             Refusal{"diffuse", "beauty",
                     "read exr file error : needs diffuse.R, diffuse.G and diffuse.B, or "
                     "diffuse.Y (part beauty has B, G, R)\n"},
             Refusal{"specular", "",
                     "read exr file error : needs specular.R, specular.G and specular.B, or "
                     "specular.Y (no part has them)\n"},
         }) {
        SCOPED_TRACE(std::string(c.layer) + " / " + c.part);
        Loaded l;
        load(path, c.layer, c.part, &l);
        EXPECT_EQ(l.raster, nullptr);
        EXPECT_EQ(l.error.message, std::string(c.message) + list);
        EXPECT_FALSE(l.error.toStandardError);
    }
}

// Two files joined by exrmultipart: each part reads as the file it was.
TEST(ExrParts, EachPartOfAJoinedFileIsTheFileItWas)
{
    const std::string joined = kFixtures + "/exrmultipart_two_parts_7x5.exr";
    struct Case {
        const char* part;
        const char* source;
    };
    // The default and "0" must both give the first source. The second source is reached by index
    // and by name, and that name contains digits without being an index.
    for (const Case& c :
         {Case{"", "ffmpeg_gbrp_half_none_7x5.exr"}, Case{"0", "ffmpeg_gbrp_half_none_7x5.exr"},
          Case{"1", "ffmpeg_gbrap_float_zip1_7x5.exr"},
          Case{"ffmpeg_gbrap_float_zip1_7x5", "ffmpeg_gbrap_float_zip1_7x5.exr"}}) {
        SCOPED_TRACE(c.part);
        Loaded part, source;
        load(joined, "", c.part, &part);
        load(kFixtures + "/" + c.source, "", "", &source);
        ASSERT_NE(part.raster, nullptr) << part.error.message;
        ASSERT_NE(source.raster, nullptr) << source.error.message;
        // The sizes must agree before the comparison below, because its length comes from the
        // part's raster and is applied to both buffers.
        ASSERT_EQ(part.raster->width, source.raster->width);
        ASSERT_EQ(part.raster->height, source.raster->height);
        EXPECT_EQ(part.raster->depth, source.raster->depth);
        const size_t n = size_t(part.raster->width) * part.raster->height * 3;
        // Compares bits rather than values, so even 0 and -0 would count as different. A 7 x 5
        // picture has 105 floats to match.
        EXPECT_EQ(0, std::memcmp(part.raster->linear, source.raster->linear, n * sizeof(float)));
    }
}

// Luminance and chroma, written by the library's RGBA writer from a
// uniform colour: read back as linear RGB, the colour written. The
// chroma is at half the resolution: the sides are even.
constexpr int kYcWidth = 6;
constexpr int kYcHeight = 4;

// The caller's channels decide what is stored: with WRITE_YC or WRITE_YCA the library turns the
// RGB pixels into luminance and chroma itself, and with WRITE_RGB it stores them as they are. The
// same call can therefore make comparable files of both kinds.
void writeYc(const std::string& path, float r, float g, float b, Imf::RgbaChannels channels)
{
    std::vector<Imf::Rgba> pixels(kYcWidth * kYcHeight, Imf::Rgba(r, g, b, 1.0f));
    Imf::RgbaOutputFile file(path.c_str(), kYcWidth, kYcHeight, channels);
    // Has to come before the pixels are written. The library otherwise rounds luminance and chroma
    // to fewer bits for better compression, and that loss would exceed what the tests allow.
    file.setYCRounding(10, 10);   // all 10 bits of a half's fraction kept
    // The strides of the RGBA interface count pixels, not bytes as those of a Slice do.
    file.setFrameBuffer(pixels.data(), 1, kYcWidth);
    file.writePixels(kYcHeight);
}

TEST(ExrLumaChroma, GreyIsItsLuminanceAndAColourIsTheColourWritten)
{
    ScratchDir dir;
    // Grey: RY = BY = 0, so R = G = B = Y, exactly.
    for (float v : {0.0f, 0.18f, 1.0f, 6.5f}) {
        SCOPED_TRACE(v);
        writeYc(dir.file("grey.exr"), v, v, v, Imf::WRITE_YC);
        Loaded l;
        load(dir.file("grey.exr"), "", "", &l);
        ASSERT_NE(l.raster, nullptr) << l.error.message;
        EXPECT_EQ(l.raster->depth, 16);
        // 0.18 has no exact half: the nearest is about 0.180054. The expected value takes the same
        // rounding, which lets the comparison stay exact.
        const float y = float(half(v));
        expectUniform(*l.raster, y, y, y, kYcWidth, kYcHeight);
    }
    // Colours: within the precision of half luminance and chroma (0.2 %).
    struct Colour {
        float r, g, b;
    };
    for (const Colour& c :
         {Colour{0.5f, 0.25f, 0.125f}, Colour{0.1f, 0.8f, 0.3f}, Colour{4.0f, 1.0f, 2.0f}}) {
        SCOPED_TRACE(c.r);
        // WRITE_YCA adds an alpha channel, so these cases also check that alpha beside luminance
        // and chroma leaves the three colour values alone.
        writeYc(dir.file("colour.exr"), c.r, c.g, c.b, Imf::WRITE_YCA);
        Loaded l;
        load(dir.file("colour.exr"), "", "", &l);
        ASSERT_NE(l.raster, nullptr) << l.error.message;
        ASSERT_EQ(l.raster->width, uint32_t(kYcWidth));
        ASSERT_EQ(l.raster->height, uint32_t(kYcHeight));
        for (size_t p = 0; p < size_t(kYcWidth) * kYcHeight; ++p) {
            // The margin scales with the expected component: 0.008 for 4.0, but 0.0002 for 0.1.
            EXPECT_NEAR(l.raster->linear[3 * p], c.r, c.r * 0.002f) << "pixel " << p;
            EXPECT_NEAR(l.raster->linear[3 * p + 1], c.g, c.g * 0.002f) << "pixel " << p;
            EXPECT_NEAR(l.raster->linear[3 * p + 2], c.b, c.b * 0.002f) << "pixel " << p;
        }
    }
}

// The display window is the picture as in every file: a data window of
// 6 x 4 at (4, 2) of a picture of 11 x 7, grey, black around it.
TEST(ExrLumaChroma, TheDataLiesWhereItsWindowSays)
{
    ScratchDir dir;
    // Both corners of a box are inclusive, so a maximum of (10, 6) means 11 x 7 pixels. The data
    // window's corner and size are even, as channels sampled 2 x 2 require.
    const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(10, 6));
    const Imath::Box2i data(Imath::V2i(4, 2), Imath::V2i(9, 5));
    std::vector<Imf::Rgba> pixels(6 * 4);
    // A grey ramp from 0.25 to 1.5 across each row. Being grey it has no chroma for the filter to
    // spread, and as each column differs, a sideways shift of one pixel would show.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            pixels[size_t(y * 6 + x)] =
                Imf::Rgba(0.25f * float(x + 1), 0.25f * float(x + 1), 0.25f * float(x + 1), 1.0f);
    {
        Imf::RgbaOutputFile file(dir.file("w.exr").c_str(), display, data, Imf::WRITE_YC);
        file.setYCRounding(10, 10);
        // The library finds pixel (x, y) at base + x + 6 * y in picture coordinates. The base is
        // moved back by 4 + 12 so that (4, 2), the first pixel of the data window, lands on
        // pixels[0].
        file.setFrameBuffer(pixels.data() - 4 - 2 * 6, 1, 6);
        file.writePixels(4);
    }
    Loaded l;
    load(dir.file("w.exr"), "", "", &l);
    ASSERT_NE(l.raster, nullptr) << l.error.message;
    ASSERT_EQ(l.raster->width, 11u);
    ASSERT_EQ(l.raster->height, 7u);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x) {
            const bool inside = x >= 4 && x <= 9 && y >= 2 && y <= 5;
            // Column 4 expects 0.25 and column 9 expects 1.5, undoing the ramp's x + 1 with the
            // window's offset of 4. Outside the window the margin is 0 as well, so black must be
            // exact.
            const float want = inside ? 0.25f * float(x - 3) : 0.0f;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(l.raster->linear[(y * 11 + x) * 3 + k], want, want * 0.002f)
                    << x << ", " << y;
        }
}

// The peek counts the rows of the library's conversion.
TEST(ExrLumaChroma, ThePeekCountsTheConversion)
{
    ScratchDir dir;
    writeYc(dir.file("yc.exr"), 0.5f, 0.25f, 0.125f, Imf::WRITE_YC);
    writeYc(dir.file("rgb.exr"), 0.5f, 0.25f, 0.125f, Imf::WRITE_RGB);
    uint32_t w = 0, h = 0;
    int64_t yc = 0, rgb = 0;
    // Both files have the same size and colour and differ in how the colour is stored, so the
    // difference of the two counts isolates what the conversion adds.
    ASSERT_TRUE(peekExrSize(dir.file("yc.exr").c_str(), &w, &h, &yc));
    EXPECT_EQ(w, uint32_t(kYcWidth));
    EXPECT_EQ(h, uint32_t(kYcHeight));
    ASSERT_TRUE(peekExrSize(dir.file("rgb.exr").c_str(), &w, &h, &rgb));
    // With a width of 6 the luminance and chroma file must count at least 1584 more than the RGB
    // one. It is a lower bound, so a larger count passes.
    EXPECT_GE(yc - rgb, 33 * 8 * kYcWidth);
}

TEST(ExrLumaChroma, ChromaNotAtHalfIsRefused)
{
    ScratchDir dir;
    // writeParts inserts its channels at full resolution, which gives the unsupported 1 x 1 chroma
    // that the library's RGBA writer would not produce.
    writeParts(dir.file("full.exr"), {{"", {{"Y", 0.5f}, {"RY", 0.0f}, {"BY", 0.0f}}}});
    Loaded full;
    load(dir.file("full.exr"), "", "", &full);
    EXPECT_EQ(full.raster, nullptr);
    EXPECT_EQ(full.error.message, "read exr file error : luminance and chroma (Y, RY, BY) with "
                                  "RY sampled 1 x 1, not 2 x 2, not supported\n");
}

// Luminance and chroma in layers, beside the unprefixed R, G, B: each
// layer read is what the library's RGBA interface shows of it, pixel for
// pixel (its chroma filter applied to chroma that varies), and the
// program's frame of -layer is that of the same RGB in a file of its own.
constexpr int kLayerWidth = 10;
constexpr int kLayerHeight = 6;

// Uses the general OutputFile, with the channels built by hand, because this one file holds two
// sets of luminance and chroma next to plain RGB. The chroma values are set directly rather than
// derived from a colour, so the expected RGB has to come from the library's own decode.
void writeYcLayers(const std::string& path)
{
    Imf::Header h(kLayerWidth, kLayerHeight);
    h.compression() = Imf::ZIP_COMPRESSION;
    const char* const layers[] = {"beauty", "spare"};
    for (const char* layer : layers) {
        const std::string prefix = std::string(layer) + ".";
        h.channels().insert(prefix + "Y", Imf::Channel(Imf::HALF));
        h.channels().insert(prefix + "RY", Imf::Channel(Imf::HALF, 2, 2));
        h.channels().insert(prefix + "BY", Imf::Channel(Imf::HALF, 2, 2));
    }
    for (const char* c : {"R", "G", "B"})
        h.channels().insert(c, Imf::Channel(Imf::HALF));
    const size_t full = size_t(kLayerWidth) * kLayerHeight;
    const size_t quarter = full / 4;
    // Two layers of 60 luminance and 2 x 15 chroma samples, then three planes of 60: 360 halves.
    // The pointer at walks through them plane by plane, and each step forward must equal the plane
    // just filled or the slices would overlap.
    std::vector<half> values(2 * (full + 2 * quarter) + 3 * full);
    Imf::FrameBuffer frame;
    half* at = values.data();
    for (int l = 0; l < 2; ++l) {
        const std::string prefix = std::string(layers[l]) + ".";
        // The spare layer has three times the luminance with the same chroma samples, so the two
        // layers give clearly different pictures.
        const float scale = l == 0 ? 1.0f : 3.0f;
        for (int y = 0; y < kLayerHeight; ++y)
            for (int x = 0; x < kLayerWidth; ++x)
                at[y * kLayerWidth + x] =
                    half(scale * (0.1f + 0.05f * float(x) + 0.02f * float(y)));
        frame.insert(prefix + "Y", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(at), sizeof(half),
                                              sizeof(half) * kLayerWidth));
        at += full;
        // RY changes along the row, from -0.16 to 0.16, and BY along both axes. Flat chroma would
        // come out the same with or without the filter and so could not test it.
        for (int k = 0; k < 2; ++k) {
            for (int y = 0; y < kLayerHeight / 2; ++y)
                for (int x = 0; x < kLayerWidth / 2; ++x)
                    at[y * (kLayerWidth / 2) + x] = half(
                        k == 0 ? 0.08f * float(x - 2) : 0.1f * float(y - 1) - 0.03f * float(x));
            // The strides are those of the small plane, 5 halves to a row, and the trailing 2, 2
            // must match the channel's sampling in the header. Pixel (4, 2) then maps to sample
            // (2, 1), element 7 of the plane.
            frame.insert(prefix + (k == 0 ? "RY" : "BY"),
                         Imf::Slice(Imf::HALF, reinterpret_cast<char*>(at), sizeof(half),
                                    sizeof(half) * (kLayerWidth / 2), 2, 2));
            at += quarter;
        }
    }
    // Flat 0.75 in the unprefixed channels, so a read that strays between them and a layer is easy
    // to tell.
    for (const char* c : {"R", "G", "B"}) {
        std::fill(at, at + full, half(0.75f));
        frame.insert(c, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(at), sizeof(half),
                                   sizeof(half) * kLayerWidth));
        at += full;
    }
    Imf::OutputFile file(path.c_str(), h, 0);
    file.setFrameBuffer(frame);
    file.writePixels(kLayerHeight);
}

// The layer's pixels as the library's RGBA interface converts them.
std::vector<Imf::Rgba> rgbaOfLayer(const std::string& path, const std::string& layer)
{
    // The layer is named without its dot. The library looks up the prefixed channels and rebuilds
    // RGB from them, filtering the chroma.
    Imf::RgbaInputFile file(path.c_str(), layer, 0);
    std::vector<Imf::Rgba> pixels(size_t(kLayerWidth) * kLayerHeight);
    file.setFrameBuffer(pixels.data(), 1, kLayerWidth);
    // The range of scan lines includes both ends, hence the height less one.
    file.readPixels(0, kLayerHeight - 1);
    return pixels;
}

TEST(ExrLumaChroma, ALayerOfLuminanceAndChromaIsWhatTheLibrarysRgbaShows)
{
    ScratchDir dir;
    const std::string path = dir.file("layers.exr");
    writeYcLayers(path);
    for (const char* layer : {"beauty", "spare"}) {
        SCOPED_TRACE(layer);
        const std::vector<Imf::Rgba> want = rgbaOfLayer(path, layer);
        Loaded l;
        load(path, layer, "", &l);
        ASSERT_NE(l.raster, nullptr) << l.error.message;
        ASSERT_NE(l.raster->linear, nullptr);
        ASSERT_EQ(l.raster->width, uint32_t(kLayerWidth));
        ASSERT_EQ(l.raster->height, uint32_t(kLayerHeight));
        // Guards the comparison itself: if the reader and the library both gave grey, the pixels
        // would match without the chroma having been used.
        bool colour = false;
        for (size_t p = 0; p < want.size(); ++p) {
            EXPECT_EQ(l.raster->linear[3 * p], float(want[p].r)) << "pixel " << p;
            EXPECT_EQ(l.raster->linear[3 * p + 1], float(want[p].g)) << "pixel " << p;
            EXPECT_EQ(l.raster->linear[3 * p + 2], float(want[p].b)) << "pixel " << p;
            colour = colour || want[p].r != want[p].g || want[p].g != want[p].b;
        }
        EXPECT_TRUE(colour) << "the layer's chroma came out grey";
    }
    // With no layer named, the plain R, G, B must win over the layers of luminance and chroma in
    // the same file.
    Loaded plain;
    load(path, "", "", &plain);
    ASSERT_NE(plain.raster, nullptr) << plain.error.message;
    expectUniform(*plain.raster, 0.75f, 0.75f, 0.75f, kLayerWidth, kLayerHeight);

    // The program: -layer beauty gives the frame of those RGB halves.
    {
        // The library's conversion of beauty is stored as an ordinary RGB file. The program then
        // reads the same halves by two routes and must write the same bytes. The block closes the
        // file before the program runs.
        const std::vector<Imf::Rgba> rgb = rgbaOfLayer(path, "beauty");
        Imf::RgbaOutputFile file(dir.file("d0.exr").c_str(), kLayerWidth, kLayerHeight,
                                 Imf::WRITE_RGB);
        file.setFrameBuffer(rgb.data(), 1, kLayerWidth);
        file.writePixels(kLayerHeight);
    }
    writeYcLayers(dir.file("s0.exr"));
    // Each run overwrites out.yuv, so its bytes are read and returned before the next run. The
    // file name is the prefix followed by the frame index: "d" with index 0 is d0.exr.
    const auto run = [&](const std::string& prefix, std::vector<std::string> more) {
        std::vector<std::string> args = {"-f",     "EXR", "-i",      prefix,    "-fidx",     "0",
                                         "-lidx",  "0",   "-o",      "out.yuv", "-transfer", "srgb",
                                         "-depth", "10",  "-matrix", "bt709"};
        args.insert(args.end(), more.begin(), more.end());
        const ProgramResult r = runProgram(STILLSTACK_PATH, args, dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        return readFileBytes(dir.file("out.yuv"));
    };
    const std::vector<uint8_t> direct = run("d", {});
    // 360 bytes for 60 pixels: three samples a pixel, two bytes each at a depth of 10. The check
    // also stops two empty outputs from passing as equal.
    ASSERT_EQ(direct.size(), size_t(6 * kLayerWidth * kLayerHeight));
    EXPECT_EQ(run("s", {"-layer", "beauty"}), direct);
    // Without this, a program that ignored the layer's name and always took beauty would pass.
    EXPECT_NE(run("s", {"-layer", "spare"}), direct);
}

// stillstack run on layered parts: -layer and -part pick the picture the
// output holds, the same bytes at every thread count; both are refused
// with the other formats.
TEST(ExrLayersProgram, PicksThePictureAtEveryThreadCount)
{
    ScratchDir dir;
    // Frame k uses v = 0.1 * (k + 1), so frames in the wrong order would change the output. For k
    // = 1 the diffuse layer is 0.4, 0.2, 0.1, and the "d" file holds those same values as plain R,
    // G, B. The beauty is grey, to differ from the layer.
    for (int k = 0; k < 4; ++k) {
        const float v = 0.1f * float(k + 1);
        writeParts(dir.file("s" + std::to_string(k) + ".exr"), {{"depth", {{"Z", 9.0f}}},
                                                                {"beauty",
                                                                 {{"R", v},
                                                                  {"G", v},
                                                                  {"B", v},
                                                                  {"diffuse.R", 2 * v},
                                                                  {"diffuse.G", v},
                                                                  {"diffuse.B", 0.5f * v}}}});
        writeParts(dir.file("d" + std::to_string(k) + ".exr"),
                   {{"", {{"R", 2 * v}, {"G", v}, {"B", 0.5f * v}}}});
    }
    const auto run = [&](const std::string& prefix, std::vector<std::string> more,
                         const std::string& threads) {
        std::vector<std::string> args = {"-f",        "EXR",   "-i",       prefix, "-fidx",
                                         "0",         "-lidx", "3",        "-o",   "out.yuv",
                                         "-transfer", "srgb",  "-threads", threads};
        args.insert(args.end(), more.begin(), more.end());
        const ProgramResult r = runProgram(STILLSTACK_PATH, args, dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        return readFileBytes(dir.file("out.yuv"));
    };
    const std::vector<uint8_t> direct = run("d", {}, "1");
    // 4 frames of 3 samples for 15 pixels make 180 bytes, one byte a sample. This single-thread
    // run of the plain files is the reference for every thread count below.
    ASSERT_EQ(direct.size(), size_t(4 * 3 * kWidth * kHeight));
    for (const char* threads : {"1", "2", "4"}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(run("s", {"-layer", "diffuse"}, threads), direct);
        EXPECT_EQ(run("s", {"-layer", "diffuse", "-part", "beauty"}, threads), direct);
    }
    // With neither option the program takes the grey beauty, so the matches above are due to
    // -layer.
    EXPECT_NE(run("s", {}, "1"), direct);
    // Part 1 is beauty, which is also the first part that fits by default, so naming it must
    // change nothing.
    EXPECT_EQ(run("s", {"-part", "1"}, "1"), run("s", {}, "1"));

    struct Refused {
        std::vector<std::string> args;
        const char* message;
    };
    // The second case gives no -f and the message names DPX, the format then in force. The third
    // gives -part before -layer, yet the refusal names -layer: the order on the command line does
    // not decide which is reported.
    for (const Refused& c : {
             Refused{{"-f", "TIFF", "-layer", "diffuse"},
                     "option -layer goes with -f EXR, not with -f TIFF"},
             Refused{{"-part", "1"}, "option -part goes with -f EXR, not with -f DPX"},
             Refused{{"-f", "PNG", "-part", "beauty", "-layer", "diffuse"},
                     "option -layer goes with -f EXR, not with -f PNG"},
         }) {
        std::vector<std::string> args = c.args;
        // No file called x exists in the scratch directory, so the expected message has to come
        // from checking the options, ahead of any complaint about the input.
        args.insert(args.end(), {"-i", "x", "-o", "out.yuv"});
        const ProgramResult r = runProgram(STILLSTACK_PATH, args, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        // Looks for the message within the error output, so text around it is allowed.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}   // namespace
