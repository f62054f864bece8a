#include "still_builders.h"

#include <algorithm>
#include <cstring>

namespace {

void put16le(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32le(std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(uint8_t(v >> (8 * k)));
}

void put32be(std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 3; k >= 0; --k)
        b.push_back(uint8_t(v >> (8 * k)));
}

// Bitwise, reflected CRC-32 with an all-ones start and a final inversion, the form PNG chunks
// require.
uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void pngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    put32be(png, uint32_t(data.size()));
    // Kept as an index because the inserts below may reallocate the buffer. The CRC covers type
    // and data, but not the length field before them.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32be(png, crc32(png.data() + start, png.size() - start));
}

void putString(std::vector<uint8_t>& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

void exrAttribute(std::vector<uint8_t>& b, const char* name, const char* type,
                  const std::vector<uint8_t>& value)
{
    putString(b, name);
    putString(b, type);
    put32le(b, uint32_t(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}

std::vector<uint8_t> box(const int32_t v[4])
{
    std::vector<uint8_t> b;
    for (int k = 0; k < 4; ++k)
        put32le(b, uint32_t(v[k]));
    return b;
}

}   // namespace

std::vector<uint8_t> buildTiff(std::vector<TiffTag> tags, const std::vector<uint8_t>& data)
{
    std::sort(tags.begin(), tags.end(),
              [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    std::vector<uint8_t> b = {'I', 'I', 42, 0};
    const uint32_t directory = uint32_t(8 + data.size() + (data.size() & 1));
    put32le(b, directory);
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1)
        b.push_back(0);
    uint32_t extra = directory + 2 + 12 * uint32_t(tags.size()) + 4;
    std::vector<uint8_t> values;
    put16le(b, uint16_t(tags.size()));
    for (const TiffTag& t : tags) {
        put16le(b, t.tag);
        put16le(b, t.type);
        put32le(b, uint32_t(t.values.size() / (t.type == 5 ? 2 : 1)));
        std::vector<uint8_t> packed;
        for (uint32_t v : t.values) {
            if (t.type == 1 || t.type == 7)
                packed.push_back(uint8_t(v));
            else if (t.type == 3)
                put16le(packed, uint16_t(v));
            else
                put32le(packed, v);
        }
        if (packed.size() <= 4) {
            packed.resize(4, 0);
            b.insert(b.end(), packed.begin(), packed.end());
        } else {
            put32le(b, extra + uint32_t(values.size()));
            values.insert(values.end(), packed.begin(), packed.end());
        }
    }
    put32le(b, 0);   // no next directory
    b.insert(b.end(), values.begin(), values.end());
    return b;
}

// Describes the whole image as a single strip. The strip offset of 8 relies on buildTiff placing
// the data right after its header.
std::vector<TiffTag> stripTiffTags(uint32_t width, uint32_t height, uint16_t bitsPerSample,
                                   uint16_t samplesPerPixel, uint16_t photometric,
                                   uint16_t compression, uint32_t stripBytes)
{
    return {
        {256, 4, {width}},
        {257, 4, {height}},
        {258, 3, std::vector<uint32_t>(samplesPerPixel, bitsPerSample)},
        {259, 3, {compression}},
        {262, 3, {photometric}},
        {273, 4, {8}},
        {277, 3, {samplesPerPixel}},
        {278, 4, {height}},
        {279, 4, {stripBytes}},
    };
}

std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    // Testing at the end lets empty input still produce the one final block a stream needs. 70000
    // bytes become a block of 65535 with flag 0, then one of 4465 with flag 1.
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        put16le(z, uint16_t(n));
        put16le(z, uint16_t(~n));
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
    } while (at < raw.size());
    // Adler-32 of the uncompressed bytes, stored big-endian unlike the block lengths. The single
    // byte 1 gives a = 2, b = 2, so 0x00020002.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32be(z, b << 16 | a);
    return z;
}

std::vector<uint8_t> buildPng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                              uint8_t interlace, const std::vector<uint8_t>& idat,
                              const std::vector<PngChunkSpec>& before)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    ihdr.insert(ihdr.end(), {bitDepth, colourType, 0, 0, interlace});
    pngChunk(png, "IHDR", ihdr);
    for (const PngChunkSpec& chunk : before) {
        const size_t start = png.size();
        pngChunk(png, chunk.type.c_str(), chunk.data);
        if (chunk.size >= 0) {   // a length field that lies; the CRC is the chunk's own
            png.erase(png.begin() + long(start), png.begin() + long(start) + 4);
            std::vector<uint8_t> length;
            put32be(length, uint32_t(chunk.size));
            png.insert(png.begin() + long(start), length.begin(), length.end());
        }
    }
    pngChunk(png, "IDAT", idat);
    pngChunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> buildExr(const ExrRecipe& recipe)
{
    std::vector<uint8_t> b = {0x76, 0x2F, 0x31, 0x01};
    // The low byte holds format version 2; 0x200 marks a single-part tiled file.
    put32le(b, 2 | recipe.versionFlags | (recipe.tileWidth != 0 ? 0x200 : 0));
    std::vector<uint8_t> list;
    for (const ExrChannelSpec& c : recipe.channels) {
        putString(list, c.name);
        put32le(list, uint32_t(c.type));
        put32le(list, 0);   // pLinear and reserved
        put32le(list, uint32_t(c.xSampling));
        put32le(list, uint32_t(c.ySampling));
    }
    // An empty name ends the channel list.
    list.push_back(0);
    exrAttribute(b, "channels", "chlist", list);
    exrAttribute(b, "compression", "compression", {recipe.compression});
    exrAttribute(b, "dataWindow", "box2i", box(recipe.dataWindow));
    exrAttribute(b, "displayWindow", "box2i", box(recipe.displayWindow));
    exrAttribute(b, "lineOrder", "lineOrder", {0});
    // These bytes are 1.0f in little-endian order.
    exrAttribute(b, "pixelAspectRatio", "float", {0, 0, 0x80, 0x3F});
    exrAttribute(b, "screenWindowCenter", "v2f", std::vector<uint8_t>(8, 0));
    exrAttribute(b, "screenWindowWidth", "float", {0, 0, 0x80, 0x3F});
    if (recipe.tileWidth != 0) {
        std::vector<uint8_t> t;
        put32le(t, recipe.tileWidth);
        put32le(t, recipe.tileHeight);
        t.push_back(0);   // one level
        exrAttribute(b, "tiles", "tiledesc", t);
    }
    for (const ExrAttributeSpec& a : recipe.extras) {
        putString(b, a.name);
        putString(b, a.type);
        // A non-negative size overrides the real length in the size field only; the value bytes
        // are still written in full.
        put32le(b, uint32_t(a.size >= 0 ? a.size : int32_t(a.value.size())));
        b.insert(b.end(), a.value.begin(), a.value.end());
    }
    // Declares the requested size but supplies just 64 bytes, then returns before the header is
    // terminated.
    if (recipe.hugeAttribute != 0) {
        putString(b, "comments");
        putString(b, "string");
        put32le(b, uint32_t(recipe.hugeAttribute));
        b.insert(b.end(), 64, 'x');
        return b;
    }
    if (!recipe.type.empty()) {
        std::vector<uint8_t> t(recipe.type.begin(), recipe.type.end());
        exrAttribute(b, "type", "string", t);
        if (recipe.versionFlags & 0x800) {
            exrAttribute(b, "version", "int", {1, 0, 0, 0});
            exrAttribute(b, "maxSamplesPerPixel", "int", {1, 0, 0, 0});
        }
    }
    b.push_back(0);   // end of the header

    // Window bounds are inclusive, so 0 to 3 is 4 pixels. Widening to 64 bits first keeps extreme
    // bounds from overflowing.
    const int64_t width = int64_t(recipe.dataWindow[2]) - recipe.dataWindow[0] + 1;
    const int64_t height = int64_t(recipe.dataWindow[3]) - recipe.dataWindow[1] + 1;
    // One row of default samples, channel after channel rather than interleaved. Its size also
    // sets the chunk size when explicit samples are given, so both loops must produce the same
    // number of bytes.
    std::vector<uint8_t> line;
    for (const ExrChannelSpec& c : recipe.channels)
        for (int64_t x = 0; x < width / c.xSampling; ++x) {
            if (c.type == 1)
                put16le(line, recipe.sampleBits);
            else
                put32le(line, c.type == 2 ? 0x3F800000u : 1u);
        }
    const int64_t written = recipe.linesWritten > 0 ? recipe.linesWritten : height;
    const size_t tableAt = b.size();
    const uint64_t chunkBytes = 8 + line.size();
    // Chunks follow a table of one 8-byte offset per row, and each chunk has an 8-byte prefix of
    // row number and data size.
    const uint64_t firstChunk = tableAt + 8 * uint64_t(height);
    for (int64_t y = 0; y < height; ++y) {
        // A positive tableEntries below the height ends the file inside the offset table, with no
        // pixel data.
        if (recipe.tableEntries > 0 && y == recipe.tableEntries)
            return b;
        // Rows that will not be written get offset 0.
        const uint64_t offset = y < written ? firstChunk + uint64_t(y) * chunkBytes : 0;
        put32le(b, uint32_t(offset));
        put32le(b, uint32_t(offset >> 32));
    }
    // Runs on across rows and channels, so samples are consumed by row, then channel, then x. Once
    // they run out, zeros fill the rest.
    size_t next = 0;
    for (int64_t y = 0; y < written; ++y) {
        put32le(b, uint32_t(recipe.dataWindow[1] + y));
        put32le(b, uint32_t(line.size()));
        if (recipe.samples.empty()) {
            b.insert(b.end(), line.begin(), line.end());
            continue;
        }
        for (const ExrChannelSpec& c : recipe.channels)
            for (int64_t x = 0; x < width / c.xSampling; ++x, ++next) {
                const uint32_t bits = next < recipe.samples.size() ? recipe.samples[next] : 0;
                if (c.type == 1)
                    put16le(b, uint16_t(bits));
                else
                    put32le(b, bits);
            }
    }
    return b;
}

ExrRecipe rgbExrRecipe(const std::vector<uint32_t>& rgbBits, int32_t width, int32_t height,
                       int32_t type)
{
    ExrRecipe r;
    r.channels = {{"B", type}, {"G", type}, {"R", type}};
    const int32_t window[4] = {0, 0, width - 1, height - 1};
    std::copy(window, window + 4, r.dataWindow);
    std::copy(window, window + 4, r.displayWindow);
    // The file's order: each line's B samples, then its G, then its R.
    for (int32_t y = 0; y < height; ++y)
        for (int c : {2, 1, 0})
            for (int32_t x = 0; x < width; ++x)
                r.samples.push_back(rgbBits[3 * size_t(y * width + x) + size_t(c)]);
    return r;
}
