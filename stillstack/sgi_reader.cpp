// SGI reader: verbatim and run-length encoded images, one or two bytes per
// sample, grey, grey and alpha, RGB and RGBA.
//
// Header, 512 bytes, big-endian:
//    0  u16  magic 474
//    2  u8   storage: 0 verbatim, 1 run-length encoded
//    3  u8   bytes per channel: 1 or 2
//    4  u16  dimension: 2 (one channel) or 3 (z size channels)
//    6  u16  x size (width)
//    8  u16  y size (height)
//   10  u16  z size (channels): 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
//
// Alpha is dropped; grey gives R = G = B. Each channel is a plane of y size
// rows of x size samples, the first stored row being the bottom of the
// picture.
//
// Verbatim data: the planes one after the other from byte 512.
//
// Run-length data: after the header a table of row starts, then a table of
// row lengths, y size x channels big-endian 32-bit entries each; row y of
// channel c starts at entry y + c x y size. A row is a series of items one
// sample wide (1 or 2 bytes); the low 7 bits of an item are a count: 0 ends
// the row, with the high bit (0x80) set the next count items are copied,
// with it clear the next item is repeated count times. Each row is decoded
// from its own start, so rows may share data; the length table is not
// needed.
#include "stillstack.h"
#include "image_input.h"
#include "still_format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kSgiHeaderBytes = 512;

uint16_t loadSample(const uint8_t* p, int bytesPerSample)
{
    return bytesPerSample == 2 ? loadBe16(p) : p[0];
}

// Decodes the run-length row that starts at byte start of the file into
// width samples, three values apart from out on (out may be nullptr: the
// row is only checked). False when the row is damaged: a run passes the
// row's end or the file's end, or the row ends before it is full. Never
// reads outside the file, never writes outside the row.
bool decodeRunLengthRow(const uint8_t* file, size_t length, size_t start, int bytesPerSample,
                        uint32_t width, uint16_t* out)
{
    const size_t item = size_t(bytesPerSample);
    size_t at = start;
    uint32_t filled = 0;
    while (filled < width) {
        if (item > length - at)
            return false;
        const uint16_t head = loadSample(&file[at], bytesPerSample);
        at += item;
        const uint32_t count = head & 0x7F;
        if (count == 0 || count > width - filled)
            return false;
        if (head & 0x80) {
            if (count * item > length - at)
                return false;
            if (out != nullptr)
                for (uint32_t k = 0; k < count; ++k)
                    out[3 * size_t(filled + k)] = loadSample(&file[at + k * item], bytesPerSample);
            at += count * item;
        } else {
            if (item > length - at)
                return false;
            if (out != nullptr) {
                const uint16_t value = loadSample(&file[at], bytesPerSample);
                for (uint32_t k = 0; k < count; ++k)
                    out[3 * size_t(filled + k)] = value;
            }
            at += item;
        }
        filled += count;
    }
    return true;
}

// Grey rasters carry the value in R; G and B get copies.
void spreadGrey(RgbRaster* raster)
{
    const size_t count = size_t(raster->width) * raster->height;
    uint16_t* p = raster->pixels;
    for (size_t n = 0; n < count; ++n, p += 3)
        p[1] = p[2] = p[0];
}

struct SgiImage {
    uint32_t width;
    uint32_t height;
    uint32_t channels;   // stored: 1 .. 4
    uint32_t used;       // read: 1 (grey) or 3 (RGB)
    int bytesPerSample;
};

RgbRaster* readVerbatim(FILE* file, const SgiImage& image, ReaderError* error)
{
    // The planes read must lie within the file before their buffer exists.
    const uint64_t planeSamples = uint64_t(image.width) * image.height;
    const uint64_t dataBytes = image.used * planeSamples * uint64_t(image.bytesPerSample);
    const int64_t length = fileLength(file);
    if (length < int64_t(kSgiHeaderBytes) || uint64_t(length) - kSgiHeaderBytes < dataBytes) {
        readerFailure(error, "read image data error\n");
        if (length < 0)
            return addReaderReason(error, "the length of the file cannot be told");
        return addReaderReason(error,
                               "the image needs %llu bytes after the %zu-byte header, the file "
                               "holds %lld bytes",
                               (unsigned long long)dataBytes, kSgiHeaderBytes, (long long)length);
    }

    ByteBlock data(dataBytes);
    if (data.data == nullptr)
        return readerFailure(error, "memory allocation failed\n");
    const size_t got = dataBytes > 0 ? std::fread(data.data, 1, dataBytes, file) : 0;
    if (got != dataBytes) {
        readerFailure(error, "read image data error\n");
        return addReadReason(error, file, got, dataBytes);
    }

    RgbRaster* raster = allocRgbRaster(image.width, image.height, image.bytesPerSample * 8);
    if (raster == nullptr)
        return readerFailure(error, "memory allocation failed\n");
    const size_t bps = size_t(image.bytesPerSample);
    for (uint32_t y = 0; y < image.height; ++y) {
        // Stored row y is picture row height - 1 - y.
        uint16_t* out = raster->pixels + size_t(image.height - 1 - y) * image.width * 3;
        for (uint32_t x = 0; x < image.width; ++x, out += 3) {
            const size_t index = size_t(y) * image.width + x;
            for (uint32_t c = 0; c < image.used; ++c)
                out[c] = loadSample(data.data + bps * (size_t(c) * planeSamples + index),
                                    image.bytesPerSample);
        }
    }
    if (image.used == 1)
        spreadGrey(raster);
    return raster;
}

RgbRaster* readRunLength(FILE* file, const SgiImage& image, ReaderError* error)
{
    // The whole file, once its tables are known to lie within it.
    const int64_t length = fileLength(file);
    const uint64_t entries = uint64_t(image.height) * image.channels;
    const uint64_t tablesEnd = kSgiHeaderBytes + 8 * entries;
    if (length < 0 || uint64_t(length) < tablesEnd) {
        readerFailure(error, "read image data error\n");
        if (length < 0)
            return addReaderReason(error, "the length of the file cannot be told");
        return addReaderReason(error, "the row tables end at byte %llu, the file holds %lld bytes",
                               (unsigned long long)tablesEnd, (long long)length);
    }
    const size_t size = size_t(length);
    ByteBlock whole(size);
    if (whole.data == nullptr)
        return readerFailure(error, "memory allocation failed\n");
    const uint8_t* bytes = whole.data;
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        readerFailure(error, "read image data error\n");
        return addReaderReason(error, "%s", std::strerror(errno));
    }
    const size_t got = std::fread(whole.data, 1, size, file);
    if (got != size) {
        readerFailure(error, "read image data error\n");
        return addReadReason(error, file, got, size);
    }

    // Every row used is checked before the raster exists. Rows of no
    // samples need no data.
    auto rowStart = [&](uint32_t y, uint32_t c) {
        return size_t(loadBe32(&bytes[kSgiHeaderBytes + 4 * (size_t(c) * image.height + y)]));
    };
    for (uint32_t c = 0; c < image.used && image.width > 0; ++c)
        for (uint32_t y = 0; y < image.height; ++y) {
            const size_t start = rowStart(y, c);
            if (start < tablesEnd || start >= size) {
                readerFailure(error, "read image data error\n");
                return addReaderReason(
                    error,
                    "stored row %u of channel %u starts at byte %zu, outside the "
                    "rows' bytes %llu to %zu",
                    y, c, start, (unsigned long long)tablesEnd, size - 1);
            }
            if (!decodeRunLengthRow(bytes, size, start, image.bytesPerSample, image.width,
                                    nullptr)) {
                readerFailure(error, "read image data error\n");
                return addReaderReason(error, "stored row %u of channel %u is damaged or cut short",
                                       y, c);
            }
        }

    RgbRaster* raster = allocRgbRaster(image.width, image.height, image.bytesPerSample * 8);
    if (raster == nullptr)
        return readerFailure(error, "memory allocation failed\n");
    for (uint32_t c = 0; c < image.used && image.width > 0; ++c)
        for (uint32_t y = 0; y < image.height; ++y) {
            uint16_t* out = raster->pixels + size_t(image.height - 1 - y) * image.width * 3 + c;
            decodeRunLengthRow(bytes, size, rowStart(y, c), image.bytesPerSample, image.width, out);
        }
    if (image.used == 1)
        spreadGrey(raster);
    return raster;
}

}   // namespace

RgbRaster* loadSgiImage(const char* path, ReaderError* error)
{
    ImageFile opened;
    if (!openImage(path, &opened, error))
        return nullptr;
    FILE* file = opened.file;

    uint8_t header[kSgiHeaderBytes];
    const size_t got = std::fread(header, 1, sizeof header, file);
    if (got != sizeof header) {
        readerFailure(error, "read sgi file header error \n");
        if (std::ferror(file))
            return addReadReason(error, file, got, sizeof header);
        return addReaderReason(error, "the file holds %zu bytes, the header needs %zu", got,
                               sizeof header);
    }

    const uint16_t magic = loadBe16(header + 0);
    const uint8_t storage = header[2];
    const uint8_t bytesPerChannel = header[3];
    const uint16_t dimension = loadBe16(header + 4);
    const uint16_t zSize = loadBe16(header + 10);

    if (magic != 474)
        return readerFailure(error, "read sgi file header error : Wrong Magic\n");
    if (dimension != 2 && dimension != 3)
        return readerFailure(error, "read sgi file error : wrong dimension number\n");
    if (storage > 1)
        return readerFailure(error, "read sgi file error : storage %d not supported\n",
                             int(storage));
    // A dimension of 2 is one channel, whatever the z size says.
    const uint32_t channels = dimension == 2 ? 1 : zSize;
    if (channels < 1 || channels > 4)
        return readerFailure(error, "read sgi file error : only RGB is implemented\n");
    if (bytesPerChannel != 1 && bytesPerChannel != 2)
        return readerFailure(
            error, "read sgi file error : only 1 or 2 bytes per channel are implemented\n");

    SgiImage image;
    image.width = loadBe16(header + 6);
    image.height = loadBe16(header + 8);
    image.channels = channels;
    image.used = channels < 3 ? 1 : 3;
    image.bytesPerSample = bytesPerChannel;
    return storage == 0 ? readVerbatim(file, image, error) : readRunLength(file, image, error);
}

namespace {

StillLayout sgiLayout(const char* path)
{
    uint8_t header[4];
    int64_t fileBytes = 0;
    if (!readHead(path, header, sizeof header, &fileBytes))
        return StillLayout::Unknown;
    return header[2] == 1 ? StillLayout::SgiRunLength : StillLayout::SgiVerbatim;
}

}   // namespace

bool peekSgiSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes)
{
    uint8_t header[10];
    int64_t fileBytes = 0;
    if (!readHead(path, header, sizeof header, &fileBytes))
        return false;
    *width = loadBe16(header + 6);
    *height = loadBe16(header + 8);
    *stillBytes = fileBytes + rasterBytesOfClaim(*width, *height);
    return true;
}

// Reading costs: run-length stills read whole and decoded row by row;
// verbatim planes read whole and interleaved (8 bits 290, 16 bits 370).
const StillFormat kSgiFormat = {
    ImageFormat::Sgi,                                                      // format
    "SGI",                                                                 // word
    "SGI",                                                                 // name
    "an",                                                                  // article
    ".sgi",                                                                // extension
    nullptr,                                                               // otherExtension
    {{"\x01\xda", 2, "the SGI magic number"}},                             // signatures
    peekSgiSize,                                                           // peek
    loadSgiImage,                                                          // load
    sgiLayout,                                                             // layout
    {{StillLayout::SgiRunLength, 330}, {StillLayout::SgiVerbatim, 300}},   // costs
    false,                                                                 // mayHoldLinearLight
    nullptr,                                                               // library
    nullptr,                                                               // package
    nullptr,                                                               // libraryVersion
};
