// Small TIFF, PNG and OpenEXR files built byte by byte, for the refusals
// and the hostile headers that no tool writes.
#ifndef TESTS_STILL_BUILDERS_H
#define TESTS_STILL_BUILDERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- TIFF: little-endian, one directory ----

struct TiffTag {
    uint16_t tag;
    uint16_t type;   // 1 BYTE, 3 SHORT, 4 LONG, 5 RATIONAL (two values each), 7 UNDEFINED
    std::vector<uint32_t> values;
};

// The header, then data from byte 8 on, then the directory (tags sorted)
// and the values that do not fit in its entries.
std::vector<uint8_t> buildTiff(std::vector<TiffTag> tags, const std::vector<uint8_t>& data);

// The tags of a one-strip image whose strip is `data` at byte 8 (its byte
// count as given, which may claim more than there is).
std::vector<TiffTag> stripTiffTags(uint32_t width, uint32_t height, uint16_t bitsPerSample,
                                   uint16_t samplesPerPixel, uint16_t photometric,
                                   uint16_t compression, uint32_t stripBytes);

// ---- PNG ----

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& raw);

// A chunk of a type and data; its length field the data's, or size when
// that is not -1.
struct PngChunkSpec {
    std::string type;
    std::vector<uint8_t> data;
    int64_t size = -1;
};

// Signature, IHDR, the chunks `before`, one IDAT holding idat, IEND; every
// CRC right.
std::vector<uint8_t> buildPng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                              uint8_t interlace, const std::vector<uint8_t>& idat,
                              const std::vector<PngChunkSpec>& before = {});

// ---- OpenEXR: single-part scanline files, no compression ----

struct ExrChannelSpec {
    std::string name;
    int32_t type;   // 0 uint, 1 half, 2 float
    int32_t xSampling = 1;
    int32_t ySampling = 1;
};

// An attribute as written: its size as given (-1: the value's own).
struct ExrAttributeSpec {
    std::string name;
    std::string type;
    std::vector<uint8_t> value;
    int32_t size = -1;
};

struct ExrRecipe {
    std::vector<ExrChannelSpec> channels;   // in name order
    int32_t dataWindow[4] = {0, 0, 0, 0};   // x min, y min, x max, y max
    int32_t displayWindow[4] = {0, 0, 0, 0};
    uint8_t compression = 0;
    uint32_t versionFlags = 0;   // 0x800 deep, 0x1000 multi-part, ...
    std::string type;            // the "type" attribute, when not empty
    // Scanline chunks written: 0 writes every line of the data window;
    // the offset table has one entry per line, or only tableEntries (the
    // file then ends inside it) when that is not 0.
    int32_t linesWritten = 0;
    int32_t tableEntries = 0;
    uint16_t sampleBits = 0x3C00;   // every half sample (1.0); floats and uints get 1
    // When not empty, the bits of every sample in the file's order instead
    // (line by line, and in a line each channel's samples in turn; a half
    // takes the low 16 bits), one for each sample of the lines written.
    std::vector<uint32_t> samples;
    // A "tiles" attribute (and the tiled flag) when not 0; the offset table
    // is still the scanlines'.
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    // An attribute claiming this many bytes, and ending the file, when not 0.
    int32_t hugeAttribute = 0;
    // More attributes, after the required ones.
    std::vector<ExrAttributeSpec> extras;
};
std::vector<uint8_t> buildExr(const ExrRecipe& recipe);

// The recipe of a width x height still of R, G, B channels of a type (1
// half, 2 float) whose samples are rgbBits, R, G, B per pixel in raster
// order, and whose data and display windows are the picture.
ExrRecipe rgbExrRecipe(const std::vector<uint32_t>& rgbBits, int32_t width, int32_t height,
                       int32_t type);

#endif
