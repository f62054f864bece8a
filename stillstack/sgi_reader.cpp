// SGI reader: verbatim (uncompressed) three-channel RGB, one or two bytes
// per sample.
//
// Header, 512 bytes, big-endian:
//    0  u16  magic 474
//    2  u8   storage: 0 verbatim, 1 run-length encoded
//    3  u8   bytes per channel: 1 or 2
//    4  u16  dimension: 2 or 3
//    6  u16  x size (width)
//    8  u16  y size (height)
//   10  u16  z size (channels): 3
//
// Data, from byte 512: the R plane, then G, then B; each plane y size rows
// of x size samples, the first stored row being the bottom of the picture.
#include "stillstack.h"
#include "image_input.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kSgiHeaderBytes = 512;

} // namespace

RgbRaster* readSgiImage(const char* path)
{
    FILE* file = openImageOrExit(path);

    uint8_t header[kSgiHeaderBytes];
    if (std::fread(header, 1, sizeof header, file) != sizeof header)
        readerFailure("read sgi file header error \n");

    const uint16_t magic = loadBe16(header + 0);
    const uint8_t storage = header[2];
    const uint8_t bytesPerChannel = header[3];
    const uint16_t dimension = loadBe16(header + 4);
    const uint32_t width = loadBe16(header + 6);
    const uint32_t height = loadBe16(header + 8);
    const uint16_t channels = loadBe16(header + 10);

    if (magic != 474)
        readerFailure("read sgi file header error : Wrong Magic\n");
    if (dimension != 2 && dimension != 3)
        readerFailure("read sgi file error : wrong dimension number\n");
    if (storage != 0)
        readerFailure("read sgi file error : rle not implemented\n");
    if (channels != 3)
        readerFailure("read sgi file error : only RGB is implemented\n");
    if (bytesPerChannel != 1 && bytesPerChannel != 2)
        readerFailure("read sgi file error : only 1 or 2 bytes per channel are implemented\n");

    // The three planes must lie within the file before their buffer exists.
    const size_t planeSamples = size_t(width) * height;
    const size_t dataBytes = 3 * planeSamples * bytesPerChannel;
    const int64_t length = fileLength(file);
    if (length < 0 || uint64_t(length) - kSgiHeaderBytes < dataBytes)
        readerFailure("read image data error\n");

    std::vector<uint8_t> data(dataBytes);
    if (dataBytes > 0 && std::fread(data.data(), 1, dataBytes, file) != dataBytes)
        readerFailure("read image data error\n");
    std::fclose(file);

    RgbRaster* raster = allocRgbRaster(width, height, bytesPerChannel == 2 ? 16 : 8);
    for (uint32_t y = 0; y < height; ++y) {
        // Stored row y is picture row height - 1 - y.
        uint16_t* out = raster->pixels + size_t(height - 1 - y) * width * 3;
        for (uint32_t x = 0; x < width; ++x, out += 3) {
            const size_t index = size_t(y) * width + x;
            for (int c = 0; c < 3; ++c) {
                const size_t sample = size_t(c) * planeSamples + index;
                out[c] = bytesPerChannel == 2 ? loadBe16(&data[2 * sample]) : data[sample];
            }
        }
    }
    return raster;
}
