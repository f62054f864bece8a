// OpenEXR files written by the OpenEXR library itself, in the forms real
// files take that no tool here writes on demand: scanline files of every
// compression taller than its block of lines, a data window above row 0,
// mip-mapped tiles with partial edge tiles, the fixed-size attributes real
// files carry and a 255-byte attribute name, a channel subsampled one way.
// Each is read as the library decodes it, value for value.
#include "stillstack.h"
#include "test_support.h"

#include <ImfChannelList.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfOutputFile.h>
#include <ImfPreviewImage.h>
#include <ImfPreviewImageAttribute.h>
#include <ImfStandardAttributes.h>
#include <ImfTiledOutputFile.h>
#include <ImfTimeCodeAttribute.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A smooth picture with some detail, so that every codec has work: channel
// k of pixel (x, y) of a window.
float sampleAt(int x, int y, int k)
{
    return 0.25f + 0.2f * std::sin(0.31f * float(x) + 0.7f * float(k)) +
           0.15f * std::cos(0.17f * float(y) - 0.4f * float(k)) + 0.001f * float((x * 7 + y) % 13);
}

// Writes R, G, B as halves over the header's data window, scanline.
void writeScanline(const std::string& path, Imf::Header header)
{
    const Imath::Box2i dw = header.dataWindow();
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    for (const char* c : {"R", "G", "B"})
        header.channels().insert(c, Imf::Channel(Imf::HALF));
    std::vector<half> pixels(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                pixels[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)] =
                    half(sampleAt(dw.min.x + x, dw.min.y + y, k));
    Imf::FrameBuffer frame;
    const char* names[3] = {"R", "G", "B"};
    for (int k = 0; k < 3; ++k)
        frame.insert(names[k], Imf::Slice::Make(Imf::HALF, pixels.data() + k, dw, 3 * sizeof(half),
                                                3 * sizeof(half) * size_t(w)));
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(h);
}

// The library's own decode of R, G, B over the data window, as floats.
std::vector<float> libraryDecode(const std::string& path, int* width, int* height)
{
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    *width = dw.max.x - dw.min.x + 1;
    *height = dw.max.y - dw.min.y + 1;
    std::vector<float> rgb(size_t(*width) * size_t(*height) * 3);
    Imf::FrameBuffer frame;
    const char* names[3] = {"R", "G", "B"};
    for (int k = 0; k < 3; ++k)
        frame.insert(names[k], Imf::Slice::Make(Imf::FLOAT, rgb.data() + k, dw, 3 * sizeof(float),
                                                3 * sizeof(float) * size_t(*width)));
    file.setFrameBuffer(frame);
    file.readPixels(dw.min.y, dw.max.y);
    return rgb;
}

// The still as this program reads it, against the library's decode.
void expectReadAsTheLibraryDecodes(const std::string& path)
{
    int w = 0, h = 0;
    const std::vector<float> expected = libraryDecode(path, &w, &h);
    ReaderError error;
    RgbRaster* raster = loadExrImage(path.c_str(), &error);
    ASSERT_NE(raster, nullptr) << error.message;
    EXPECT_EQ(raster->width, uint32_t(w));
    EXPECT_EQ(raster->height, uint32_t(h));
    ASSERT_NE(raster->linear, nullptr);
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::memcmp(&raster->linear[i], &expected[i], sizeof(float)) != 0)
            ++differing;
    EXPECT_EQ(differing, 0u) << "of " << expected.size() << " values";
    freeRgbRaster(raster);
}

TEST(ExrLibraryFiles, ScanlineFilesOfEveryCompressionTallerThanABlock)
{
    // 300 lines: past every block height (1, 16, 32 and DWAB's 256 lines).
    const Imf::Compression compressions[] = {
        Imf::NO_COMPRESSION,   Imf::RLE_COMPRESSION,   Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION,
        Imf::PIZ_COMPRESSION,  Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION,  Imf::B44A_COMPRESSION,
        Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION};
    for (Imf::Compression c : compressions) {
        SCOPED_TRACE("compression " + std::to_string(int(c)));
        ScratchDir dir;
        Imf::Header header(37, 300);
        header.compression() = c;
        writeScanline(dir.file("s.exr"), header);
        expectReadAsTheLibraryDecodes(dir.file("s.exr"));
    }
}

// A data window that starts above row 0 and left of column 0, as the
// display window: the picture is the window, wherever it lies.
TEST(ExrLibraryFiles, AWindowAboveAndLeftOfTheOriginIsThePicture)
{
    for (Imf::Compression c : {Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION}) {
        ScratchDir dir;
        const Imath::Box2i window(Imath::V2i(-5, -40), Imath::V2i(31, 19));
        Imf::Header header(window, window);
        header.compression() = c;
        writeScanline(dir.file("w.exr"), header);
        expectReadAsTheLibraryDecodes(dir.file("w.exr"));
    }
}

// The attributes of fixed size that real files carry, and a name of 255
// bytes (the longest the format allows), do not make a file look damaged.
TEST(ExrLibraryFiles, RealFilesAttributesAndTheLongestNameAreRead)
{
    ScratchDir dir;
    Imf::Header header(23, 17);
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::addChromaticities(header, Imf::Chromaticities());
    Imf::addWhiteLuminance(header, 100.0f);
    Imf::addTimeCode(header, Imf::TimeCode(1, 2, 3, 4));
    Imf::PreviewImage preview(8, 6);
    for (unsigned y = 0; y < 6; ++y)
        for (unsigned x = 0; x < 8; ++x)
            preview.pixel(x, y) = Imf::PreviewRgba(uint8_t(30 * x), uint8_t(40 * y), 200, 255);
    header.setPreviewImage(preview);
    header.insert("worldToCamera", Imf::M44fAttribute(Imath::M44f()));
    header.insert(std::string(255, 'n'), Imf::IntAttribute(7));
    writeScanline(dir.file("a.exr"), header);
    expectReadAsTheLibraryDecodes(dir.file("a.exr"));
}

// Mip-mapped tiles whose edge tiles are partial: level 0 is the picture.
TEST(ExrLibraryFiles, MipMappedTilesReadTheirFullResolutionLevel)
{
    ScratchDir dir;
    const int w = 37, h = 21;
    Imf::Header header(w, h);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.setTileDescription(Imf::TileDescription(16, 8, Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN));
    for (const char* c : {"R", "G", "B"})
        header.channels().insert(c, Imf::Channel(Imf::FLOAT));
    {
        Imf::TiledOutputFile file(dir.file("t.exr").c_str(), header);
        for (int level = 0; level < file.numLevels(); ++level) {
            const int lw = file.levelWidth(level), lh = file.levelHeight(level);
            std::vector<float> rgb(size_t(lw) * size_t(lh) * 3);
            for (int y = 0; y < lh; ++y)
                for (int x = 0; x < lw; ++x)
                    for (int k = 0; k < 3; ++k)
                        rgb[(size_t(y) * size_t(lw) + size_t(x)) * 3 + size_t(k)] =
                            sampleAt(x, y, k) + float(level);
            Imf::FrameBuffer frame;
            const char* names[3] = {"R", "G", "B"};
            for (int k = 0; k < 3; ++k)
                frame.insert(names[k],
                             Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(rgb.data() + k),
                                        3 * sizeof(float), 3 * sizeof(float) * size_t(lw)));
            file.setFrameBuffer(frame);
            file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
        }
    }
    ReaderError error;
    RgbRaster* raster = loadExrImage(dir.file("t.exr").c_str(), &error);
    ASSERT_NE(raster, nullptr) << error.message;
    ASSERT_EQ(raster->width, uint32_t(w));
    ASSERT_EQ(raster->height, uint32_t(h));
    size_t differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                if (raster->linear[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)] !=
                    sampleAt(x, y, k))
                    ++differing;
    EXPECT_EQ(differing, 0u);
    freeRgbRaster(raster);
}

// R subsampled across only: refused, naming the channel, as subsampled
// channels are.
TEST(ExrLibraryFiles, AChannelSubsampledOneWayIsRefused)
{
    ScratchDir dir;
    Imf::Header header(8, 4);
    header.channels().insert("B", Imf::Channel(Imf::HALF));
    header.channels().insert("G", Imf::Channel(Imf::HALF));
    header.channels().insert("R", Imf::Channel(Imf::HALF, 2, 1));
    std::vector<half> full(8 * 4, half(0.5f)), halfWide(4 * 4, half(0.25f));
    Imf::FrameBuffer frame;
    frame.insert("B", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(full.data()), sizeof(half),
                                 8 * sizeof(half)));
    frame.insert("G", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(full.data()), sizeof(half),
                                 8 * sizeof(half)));
    frame.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halfWide.data()),
                                 sizeof(half) / 2, 4 * sizeof(half) / 2 * 2, 2, 1));
    {
        Imf::OutputFile file(dir.file("r.exr").c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(4);
    }
    ReaderError error;
    EXPECT_EQ(loadExrImage(dir.file("r.exr").c_str(), &error), nullptr);
    EXPECT_NE(error.message.find("subsampled"), std::string::npos) << error.message;
}

}   // namespace
