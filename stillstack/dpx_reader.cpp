// DPX reader: 10-bit RGB, one pixel per 32-bit word ("method A" packing).
//
// Fields used, by byte offset; the byte order of every field and of the
// pixel words follows the magic: "SDPX" big-endian, anything else (the
// "XPDS" of little-endian files among it) little-endian.
//
//     0  magic
//     4  u32  offset of the image data
//   772  u32  pixels per line (width)
//   776  u32  lines per element (height)
//   803  u8   bit size of the first element (depth)
//
// Pixel words: R in bits 31..22, G in 21..12, B in 11..2, bits 1..0 unused.
#include "stillstack.h"
#include "image_input.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The header must hold every field read, through the bit size at 803.
constexpr size_t kDpxHeaderBytes = 804;
constexpr size_t kWordsPerChunk = 16384;

// splitDpxWord over a run of stored words in one byte order; with a
// constant depth the compiler folds the shifts.
template <bool bigEndian>
void splitRun(const uint8_t* p, size_t words, int32_t depth, uint16_t* out)
{
    for (size_t i = 0; i < words; ++i, p += 4, out += 3)
        splitDpxWord(bigEndian ? loadBe32(p) : loadLe32(p), depth, out, out + 1, out + 2);
}

void splitWords(const uint8_t* p, size_t words, bool bigEndian, int32_t depth, uint16_t* out)
{
    static const DpxWordSplitter split10 = dpxSplitterFor(
        bestLevelWith([](SimdLevel l) { return dpxSplitterFor(l) != nullptr; }));
    if (depth == 10)
        split10(p, words, bigEndian, out);
    else
        bigEndian ? splitRun<true>(p, words, depth, out) : splitRun<false>(p, words, depth, out);
}

} // namespace

void splitDpxWord(uint32_t word, int32_t depth, uint16_t* r, uint16_t* g, uint16_t* b)
{
    // Shifts run in 64 bits and keep the low 32, so the bits shifted out on
    // the left are lost even when 2 x depth reaches 32.
    const uint32_t mask = 0xFFC00000u;
    const int down = 32 - depth;
    *r = uint16_t((word & mask) >> down);
    *g = uint16_t((uint32_t(uint64_t(word) << depth) & mask) >> down);
    *b = uint16_t((uint32_t(uint64_t(word) << (2 * depth)) & mask) >> down);
}

void splitDpx10WordsScalar(const uint8_t* words, size_t count, bool bigEndian, uint16_t* out)
{
    bigEndian ? splitRun<true>(words, count, 10, out) : splitRun<false>(words, count, 10, out);
}

DpxWordSplitter dpxSplitterFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Scalar:
        return splitDpx10WordsScalar;
#if QS_X86_KERNELS
    case SimdLevel::Avx2:
        return splitDpx10WordsAvx2;
#endif
    default:
        break;
    }
    return nullptr;
}

RgbRaster* readDpxImage(const char* path)
{
    FILE* file = openImageOrExit(path);

    uint8_t header[kDpxHeaderBytes];
    if (std::fread(header, 1, sizeof header, file) != sizeof header)
        readerFailure("read dpx file header error \n");

    const bool bigEndian = std::memcmp(header, "SDPX", 4) == 0;
    auto field = [&](size_t offset) {
        return bigEndian ? loadBe32(header + offset) : loadLe32(header + offset);
    };
    const uint32_t dataOffset = field(4);
    const uint32_t width = field(772);
    const uint32_t height = field(776);
    const int32_t depth = header[803];

    if (depth < 8 || depth > 16) {
        std::printf("read dpx file error : bit size %d not supported\n", int(depth));
        std::exit(1);
    }

    // All width x height words must lie between the data offset and the end
    // of the file; checked in 64 bits before anything of that size exists.
    const int64_t length = fileLength(file);
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > 0 && (length < 0 || int64_t(dataOffset) > length ||
                       pixels > uint64_t(length - int64_t(dataOffset)) / 4))
        readerFailure("read image data error\n");

    RgbRaster* raster = allocRgbRaster(width, height, depth);
    if (pixels > 0) {
        if (fseeko(file, off_t(dataOffset), SEEK_SET) != 0)
            readerFailure("read image data error\n");
        std::vector<uint8_t> chunk(size_t(pixels < kWordsPerChunk ? pixels : kWordsPerChunk) * 4);
        uint16_t* out = raster->pixels;
        for (uint64_t done = 0; done < pixels;) {
            const uint64_t left = pixels - done;
            const size_t words = size_t(left < kWordsPerChunk ? left : kWordsPerChunk);
            if (std::fread(chunk.data(), 4, words, file) != words)
                readerFailure("read image data error\n");
            splitWords(chunk.data(), words, bigEndian, depth, out);
            out += 3 * words;
            done += words;
        }
    }
    std::fclose(file);
    return raster;
}
