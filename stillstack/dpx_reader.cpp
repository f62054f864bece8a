// DPX reader.
//
// Fields used, by byte offset; the byte order of every field and of the
// image data follows the magic: "SDPX" big-endian, "XPDS" little-endian;
// any other magic is no DPX file.
//
//     0  magic
//     4  u32  offset of the image data
//   772  u32  pixels per line (width)
//   776  u32  lines per element (height)
//   800  u8   descriptor of the first element: what its components are
//   801  u8   its transfer characteristic, 802 its colorimetric (shown in the log)
//   803  u8   bit size of the first element
//   804  u16  packing: 0 packed, 1 filled method A, 2 filled method B
//   806  u16  encoding: 0 none, 1 run-length
//   812  u32  end-of-line padding, in bytes (0xFFFFFFFF: not given); read
//              for packed rows only, and only where the header reaches it
//
// Descriptors read, and what a pixel stores:
//
//   50 RGB    R G B          51 RGBA   R G B A
//   52 ABGR   A B G R         6 luma   Y (R = G = B = Y)
//
// at these bit sizes (each row starts on a 32-bit boundary):
//
//    8  one byte per component
//   10  filled (packing 1 and 2): three components per 32-bit word, running
//       on across pixels; method A fills bits 31..22, 21..12, 11..2 (RGB and
//       RGBA in this order, luma from the low end: 11..2 first), method B
//       the same 2 bits lower
//   12  filled: one component per 16-bit word, method A in its high 12
//       bits, method B in its low 12
//   16  one component per 16-bit word
//
// Packed 10 and 12 bits (packing 0): the components run on back to back
// across 32-bit words, with no filler bits, a component that does not fit
// in what is left of a word continuing in the next. In "SDPX" files they
// fill each word from its top bit down (the first 10-bit component in bits
// 31..22 of the first word); in "XPDS" files from its bottom bit up (the
// first in bits 9..0), so that in both the file's bytes hold one stream of
// bits in the file's own order. Each row starts on a 32-bit boundary, the
// bits after its last component ignored, and is followed by the end-of-line
// padding where the header gives one; a file that ends exactly after the
// rows run on without a break, one continuous stream, is read so.
//
// RGB at 10 bits is one pixel per word: R 31..22, G 21..12, B 11..2. A
// descriptor of 0 (user-defined) or one the standard leaves undefined keeps
// that one-word-per-pixel rule at any bit size from 8 to 16, the word split
// by splitDpxWord. Descriptors that declare other content (single R, G, B
// or A components, chroma, depth, composite video, colour-difference forms,
// generic components) and run-length encoding are refused.
//
// Row padding: rows of 12- and 16-bit components whose length is no
// multiple of 4 bytes end on a 32-bit boundary as the standard says (ffmpeg
// writes them so), except in files that end exactly after the unpadded
// rows (ImageMagick writes them so).
#include "stillstack.h"
#include "image_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The header must hold every field read, through the encoding at 806; the
// end-of-line padding at 812 is read where the header reaches it.
constexpr size_t kDpxHeaderBytes = 808;
constexpr size_t kDpxEolPaddingField = 812;
constexpr uint32_t kDpxUndefined = 0xFFFFFFFFu;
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
    if (depth == 10)
        dpxSplitters().split10(p, words, bigEndian, out);
    else
        bigEndian ? splitRun<true>(p, words, depth, out) : splitRun<false>(p, words, depth, out);
}

// How the first image element stores its pixels.
struct DpxLayout {
    bool wordPerPixel;      // one 32-bit word per pixel, split by splitDpxWord
    int components;         // stored per pixel: 1, 3 or 4
    int red, green, blue;   // their places among a pixel's components
    int bits;               // 8, 10, 12 or 16 (wordPerPixel: 8 .. 16)
    bool methodB;           // 10 and 12 bits: unused bits at the top of a word
    bool lowFirst;          // 10 bits: a word's first component in bits 11..2
    bool packed;            // 10 and 12 bits: components back to back (packing 0)
};

enum class DpxContent { WordPerPixel, Rgb, Rgba, Abgr, Luma, Other };

DpxContent contentOf(uint8_t descriptor)
{
    switch (descriptor) {
    case 50:
        return DpxContent::Rgb;
    case 51:
        return DpxContent::Rgba;
    case 52:
        return DpxContent::Abgr;
    case 6:
        return DpxContent::Luma;
    // clang-format off
    case 1: case 2: case 3: case 4:        // single R, G, B or A component
    case 7: case 8: case 9:                // chroma, depth, composite video
    case 100: case 101: case 102: case 103:   // colour-difference YCbCr forms
    case 150: case 151: case 152: case 153: case 154: case 155: case 156:
        // clang-format on
        return DpxContent::Other;
    default:
        return DpxContent::WordPerPixel;
    }
}

// Decides the layout from the descriptor, bit size, packing and encoding,
// or fills the error and returns false.
bool chooseLayout(uint8_t descriptor, int bits, unsigned packing, unsigned encoding,
                  DpxLayout* layout, ReaderError* error)
{
    const DpxContent content = contentOf(descriptor);
    if (content == DpxContent::Other) {
        readerFailure(error, "read dpx file error : descriptor %d not supported\n",
                      int(descriptor));
        return false;
    }
    if (encoding == 1) {
        readerFailure(error, "read dpx file error : run-length encoding not implemented\n");
        return false;
    }
    if (bits < 8 || bits > 16) {
        readerFailure(error, "read dpx file error : bit size %d not supported\n", bits);
        return false;
    }
    // 10-bit RGB, the DPX files' own form, keeps the word rule whatever its
    // packing says, method B aside; so do the descriptors without a layout.
    // (A packed 10-bit RGB file is told from a filled one by its length:
    // see packedTenBitRgb.)
    if (content == DpxContent::WordPerPixel ||
        (content == DpxContent::Rgb && bits == 10 && packing != 2)) {
        *layout = DpxLayout{true, 3, 0, 1, 2, bits, false, false, false};
        return true;
    }
    const bool methodB = packing == 2;
    const bool packed = packing == 0 && (bits == 10 || bits == 12);
    switch (content) {
    case DpxContent::Rgba:
        *layout = DpxLayout{false, 4, 0, 1, 2, bits, methodB, false, packed};
        break;
    case DpxContent::Abgr:
        *layout = DpxLayout{false, 4, 3, 2, 1, bits, methodB, false, packed};
        break;
    case DpxContent::Luma:
        *layout = DpxLayout{false, 1, 0, 0, 0, bits, methodB, bits == 10 && !packed, packed};
        break;
    default:
        *layout = DpxLayout{false, 3, 0, 1, 2, bits, methodB, false, packed};
        break;
    }
    // 8 and 16 bits fill their bytes or words exactly, whatever the packing
    // says; 10 and 12 bits are read packed or filled (method A or B).
    const bool decoded = bits == 8 || bits == 16 || bits == 10 || bits == 12 ? packing <= 2 : false;
    if (!decoded) {
        readerFailure(error, "read dpx file error : bit size %d with packing %u not supported\n",
                      bits, packing);
        return false;
    }
    return true;
}

// Bytes of whole 32-bit words that hold the pixels' components as one
// stream, back to back; UINT64_MAX where the bits pass 64 bits (no file
// holds that many).
uint64_t streamDataBytes(uint64_t pixels, int components, int bits)
{
    const uint64_t pixelBits = uint64_t(components) * uint64_t(bits);
    if (pixels > (UINT64_MAX - 31) / pixelBits)
        return UINT64_MAX;
    return (pixels * pixelBits + 31) / 32 * 4;
}

// Bytes that hold one row's components, before any row padding (packed:
// the whole words the row's bits reach into).
uint64_t rowDataBytes(const DpxLayout& layout, uint32_t width)
{
    const uint64_t components = uint64_t(width) * uint64_t(layout.components);
    if (layout.packed)
        return (components * uint64_t(layout.bits) + 31) / 32 * 4;
    switch (layout.bits) {
    case 8:
        return components;
    case 10:
        return (components + 2) / 3 * 4;
    default:
        return components * 2;
    }
}

// One stored row's components, in storage order. For 10 bits, count is a
// multiple of 3 and the row holds count / 3 words.
void unpackRow(const uint8_t* row, const DpxLayout& layout, bool bigEndian, size_t count,
               uint16_t* out)
{
    switch (layout.bits) {
    case 8:
        for (size_t i = 0; i < count; ++i)
            out[i] = row[i];
        break;
    case 10:
        for (size_t i = 0; i < count; i += 3, row += 4) {
            uint32_t w = bigEndian ? loadBe32(row) : loadLe32(row);
            if (layout.methodB)
                w <<= 2;
            const uint16_t high = uint16_t(w >> 22);
            const uint16_t middle = uint16_t(w >> 12 & 0x3FF);
            const uint16_t low = uint16_t(w >> 2 & 0x3FF);
            out[i] = layout.lowFirst ? low : high;
            out[i + 1] = middle;
            out[i + 2] = layout.lowFirst ? high : low;
        }
        break;
    case 12:
        for (size_t i = 0; i < count; ++i, row += 2) {
            const uint16_t w = bigEndian ? loadBe16(row) : loadLe16(row);
            out[i] = layout.methodB ? uint16_t(w & 0xFFF) : uint16_t(w >> 4);
        }
        break;
    default:
        for (size_t i = 0; i < count; ++i, row += 2)
            out[i] = bigEndian ? loadBe16(row) : loadLe16(row);
        break;
    }
}

// count packed components of depth bits from words, the first of them
// skip bits into the stream (skip < 32): from the top of each word down in
// "SDPX" files, from the bottom up in "XPDS" files.
template <bool bigEndian>
void unpackPackedRun(const uint8_t* words, unsigned skip, int bits, size_t count, uint16_t* out)
{
    const uint32_t mask = (uint32_t(1) << bits) - 1;
    uint64_t pending = 0;   // the bits not yet taken, at the low end
    int held = 0;
    auto next = [&]() {
        const uint32_t w = bigEndian ? loadBe32(words) : loadLe32(words);
        words += 4;
        if (bigEndian)
            pending = pending << 32 | w;
        else
            pending |= uint64_t(w) << held;
        held += 32;
    };
    if (skip > 0) {
        next();
        if (bigEndian)
            pending &= (uint64_t(1) << (32 - skip)) - 1;
        else
            pending >>= skip;
        held -= int(skip);
    }
    for (size_t i = 0; i < count; ++i) {
        if (held < bits)
            next();
        held -= bits;
        if (bigEndian) {
            out[i] = uint16_t(pending >> held & mask);
            pending &= (uint64_t(1) << held) - 1;
        } else {
            out[i] = uint16_t(pending & mask);
            pending >>= bits;
        }
    }
}

// The same from a word boundary, a group of components at a time: the
// G components of a group fill W words exactly, each one's place in them
// known when this is compiled.
template <int bits, bool bigEndian>
size_t unpackPackedGroups(const uint8_t* words, size_t count, uint16_t* out)
{
    constexpr int G = bits == 10 ? 16 : 8;
    constexpr int W = G * bits / 32;
    constexpr uint32_t mask = (uint32_t(1) << bits) - 1;
    size_t i = 0;
    for (; i + G <= count; i += G, words += 4 * W, out += G) {
        uint32_t w[W + 1];
        for (int k = 0; k < W; ++k)
            w[k] = bigEndian ? loadBe32(words + 4 * k) : loadLe32(words + 4 * k);
        w[W] = 0;
        for (int k = 0; k < G; ++k) {
            const int bit = k * bits, at = bit / 32, off = bit % 32;
            if (bigEndian) {
                const uint64_t pair = uint64_t(w[at]) << 32 | w[at + 1];
                out[k] = uint16_t(pair >> (64 - off - bits) & mask);
            } else {
                const uint64_t pair = uint64_t(w[at + 1]) << 32 | w[at];
                out[k] = uint16_t(pair >> off & mask);
            }
        }
    }
    return i;
}

void unpackPacked(const uint8_t* words, bool bigEndian, unsigned skip, int bits, size_t count,
                  uint16_t* out)
{
    // From a row that starts inside a word, the components up to the first
    // one that starts a word one at a time (none where no component does),
    // the rest from that word on.
    size_t lead = 0;
    while (lead < count && lead < 32 && (skip + unsigned(bits) * lead) % 32 != 0)
        ++lead;
    if (lead == 32)
        lead = count;
    if (lead > 0)
        bigEndian ? unpackPackedRun<true>(words, skip, bits, lead, out)
                  : unpackPackedRun<false>(words, skip, bits, lead, out);
    if (lead < count)
        dpxSplitters().packed(words + (skip + size_t(bits) * lead) / 32 * 4, count - lead, bits,
                              bigEndian, out + lead);
}

// A row's components in storage order to the raster's R, G, B; returns
// the raster past them.
uint16_t* storePixels(const uint16_t* p, const DpxLayout& layout, uint32_t width, uint16_t* out)
{
    for (uint32_t x = 0; x < width; ++x, p += layout.components, out += 3) {
        out[0] = p[layout.red];
        out[1] = p[layout.green];
        out[2] = p[layout.blue];
    }
    return out;
}

// Packed rows one after another in one stream of bits, each starting where
// the last ended: a row's words are read once, the word it shares with the
// row before kept from that row.
bool readContinuousRows(FILE* file, const DpxLayout& layout, bool bigEndian, uint32_t width,
                        uint32_t height, uint16_t* out)
{
    const size_t components = size_t(width) * size_t(layout.components);
    const uint64_t rowBits = uint64_t(components) * uint64_t(layout.bits);
    ByteBlock words(size_t((rowBits + 31) / 32 + 1) * 4);
    ByteBlock values(2 * components);
    if (words.data == nullptr || values.data == nullptr)
        return false;
    uint16_t* unpacked = reinterpret_cast<uint16_t*>(values.data);
    uint64_t start = 0;   // of this row, in bits from the start of the data
    size_t kept = 0;      // words of this row already read, at words.data
    for (uint32_t y = 0; y < height; ++y, start += rowBits) {
        const uint64_t first = start / 32;
        const uint64_t end = (start + rowBits + 31) / 32;
        const size_t fresh = size_t(end - first) - kept;
        if (std::fread(words.data + 4 * kept, 4, fresh, file) != fresh)
            return false;
        unpackPacked(words.data, bigEndian, unsigned(start % 32), layout.bits, components,
                     unpacked);
        // The next row starts inside this row's last word unless this row
        // ends on a word's end.
        kept = (start + rowBits) % 32 != 0 ? 1 : 0;
        if (kept)
            std::memcpy(words.data, words.data + 4 * (end - first - 1), 4);
        out = storePixels(unpacked, layout, width, out);
    }
    return true;
}

// The one-word-per-pixel rule, in chunks of words.
bool readWordPerPixel(FILE* file, uint64_t pixels, bool bigEndian, int32_t depth, uint16_t* out)
{
    ByteBlock chunk(size_t(pixels < kWordsPerChunk ? pixels : kWordsPerChunk) * 4);
    if (chunk.data == nullptr)
        return false;
    for (uint64_t done = 0; done < pixels;) {
        const uint64_t left = pixels - done;
        const size_t words = size_t(left < kWordsPerChunk ? left : kWordsPerChunk);
        if (std::fread(chunk.data, 4, words, file) != words)
            return false;
        splitWords(chunk.data, words, bigEndian, depth, out);
        out += 3 * words;
        done += words;
    }
    return true;
}

// The other layouts, a row at a time, read in blocks of whole rows of
// about 64 KiB (at least one row).
bool readRows(FILE* file, const DpxLayout& layout, bool bigEndian, uint32_t width, uint32_t height,
              size_t rowStride, uint16_t* out)
{
    const size_t components = size_t(width) * size_t(layout.components);
    const size_t blockBytes = 4 * kWordsPerChunk;
    const size_t blockRows =
        rowStride >= blockBytes ? 1 : std::min(size_t(height), blockBytes / rowStride);
    ByteBlock block(rowStride * blockRows);
    ByteBlock values(2 * (components + 2));   // 10 bits: whole words
    if (block.data == nullptr || values.data == nullptr)
        return false;
    const uint8_t* row = block.data;
    size_t rowsLeft = 0;   // in the block, from row on
    uint16_t* unpackedValues = reinterpret_cast<uint16_t*>(values.data);
    const size_t unpacked =
        layout.bits == 10 && !layout.packed ? (components + 2) / 3 * 3 : components;
    const int n = layout.components;
    for (uint32_t y = 0; y < height; ++y, row += rowStride, --rowsLeft) {
        if (rowsLeft == 0) {
            rowsLeft = std::min(blockRows, size_t(height - y));
            if (std::fread(block.data, rowStride, rowsLeft, file) != rowsLeft)
                return false;
            row = block.data;
        }
        // Packed RGB in its own order goes straight to the raster.
        if (layout.packed && n == 3 && layout.red == 0 && layout.green == 1 && layout.blue == 2) {
            unpackPacked(row, bigEndian, 0, layout.bits, unpacked, out);
            out += unpacked;
            continue;
        }
        if (layout.packed)
            unpackPacked(row, bigEndian, 0, layout.bits, unpacked, unpackedValues);
        else
            unpackRow(row, layout, bigEndian, unpacked, unpackedValues);
        out = storePixels(unpackedValues, layout, width, out);
    }
    return true;
}

}   // namespace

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

void splitDpx10WordsReference(const uint8_t* words, size_t count, bool bigEndian, uint16_t* out)
{
    bigEndian ? splitRun<true>(words, count, 10, out) : splitRun<false>(words, count, 10, out);
}

void unpackDpxPackedReference(const uint8_t* words, size_t count, int bits, bool bigEndian,
                              uint16_t* out)
{
    size_t done = 0;
    if (bits == 10)
        done = bigEndian ? unpackPackedGroups<10, true>(words, count, out)
                         : unpackPackedGroups<10, false>(words, count, out);
    else if (bits == 12)
        done = bigEndian ? unpackPackedGroups<12, true>(words, count, out)
                         : unpackPackedGroups<12, false>(words, count, out);
    words += done * size_t(bits) / 8;
    bigEndian ? unpackPackedRun<true>(words, 0, bits, count - done, out + done)
              : unpackPackedRun<false>(words, 0, bits, count - done, out + done);
}

namespace {

// A row per level: split10, packed.
const SimdVariant<DpxSplitters> kDpxSplitterVariants[] = {
    {SimdLevel::Scalar, {splitDpx10WordsReference, unpackDpxPackedReference}},
#if QS_X86
    {SimdLevel::Avx2, {splitDpx10WordsAvx2, unpackDpxPackedAvx2}},
#endif
};

}   // namespace

DpxSplitters dpxSplittersFor(SimdLevel level)
{
    return variantAt(kDpxSplitterVariants, level);
}

const DpxSplitters& dpxSplitters()
{
    static const DpxSplitters best =
        bestVariants<&DpxSplitters::split10, &DpxSplitters::packed>(kDpxSplitterVariants);
    return best;
}

RgbRaster* loadDpxImage(const char* path, ReaderError* error)
{
    ImageFile image;
    if (!openImage(path, &image, error))
        return nullptr;
    FILE* file = image.file;

    uint8_t header[kDpxEolPaddingField + 4];
    const size_t got = std::fread(header, 1, sizeof header, file);
    if (got < kDpxHeaderBytes) {
        readerFailure(error, "read dpx file header error \n");
        if (std::ferror(file))
            return addReadReason(error, file, got, kDpxHeaderBytes);
        return addReaderReason(error, "the file holds %zu bytes, the header needs %zu", got,
                               kDpxHeaderBytes);
    }

    // Not DPX at all (a PNG or a TIFF under a .dpx name): a header error,
    // not a reading of its bytes as fields.
    const bool bigEndian = std::memcmp(header, "SDPX", 4) == 0;
    if (!bigEndian && std::memcmp(header, "XPDS", 4) != 0) {
        readerFailure(error, "read dpx file header error \n");
        return addReaderReason(error, "the file starts with neither SDPX nor XPDS");
    }
    auto field32 = [&](size_t offset) {
        return bigEndian ? loadBe32(header + offset) : loadLe32(header + offset);
    };
    auto field16 = [&](size_t offset) {
        return bigEndian ? loadBe16(header + offset) : loadLe16(header + offset);
    };
    const uint32_t dataOffset = field32(4);
    const uint32_t width = field32(772);
    const uint32_t height = field32(776);
    const uint8_t descriptor = header[800];
    const int32_t depth = header[803];
    const unsigned packing = field16(804);
    const unsigned encoding = field16(806);
    const uint32_t eolPadding = got == sizeof header ? field32(kDpxEolPaddingField) : kDpxUndefined;

    DpxLayout layout{};
    if (!chooseLayout(descriptor, depth, packing, encoding, &layout, error))
        return nullptr;

    // Every row the layout needs must lie between the data offset and the
    // end of the file; checked in 64 bits before anything of that size
    // exists.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    uint64_t rowBytes = layout.wordPerPixel ? uint64_t(width) * 4 : rowDataBytes(layout, width);
    uint64_t rowStride = (rowBytes + 3) / 4 * 4;
    bool continuous = false;
    if (pixels > 0) {
        const int64_t length = fileLength(file);
        if (length < 0) {
            readerFailure(error, "read image data error\n");
            return addReaderReason(error, "the length of the file cannot be told");
        }
        if (int64_t(dataOffset) > length) {
            readerFailure(error, "read image data error\n");
            return addReaderReason(error,
                                   "the image data start at byte %u, the file holds %lld bytes",
                                   dataOffset, (long long)length);
        }
        const uint64_t available = uint64_t(length - int64_t(dataOffset));
        // 10-bit RGB that says it is packed is read a word a pixel, as most
        // files that say so are: packed only where the file is too short for
        // that but holds the packed rows (or their one stream), or holds
        // exactly the packed rows with the end-of-line padding the header
        // gives.
        const DpxLayout packedRgb{false, 3, 0, 1, 2, 10, false, false, true};
        if (layout.wordPerPixel && descriptor == 50 && depth == 10 && packing == 0) {
            const uint64_t packedRow = rowDataBytes(packedRgb, width);
            const uint64_t padded =
                packedRow + (eolPadding != kDpxUndefined ? uint64_t(eolPadding) : 0);
            const uint64_t stream = streamDataBytes(pixels, 3, 10);
            if ((rowStride > available / height &&
                 (packedRow <= available / height || stream == available)) ||
                (padded != rowStride && padded * height == available)) {
                layout = packedRgb;
                rowBytes = rowStride = packedRow;
            }
        }
        if (layout.packed) {
            const uint64_t streamBytes = streamDataBytes(pixels, layout.components, layout.bits);
            if (eolPadding != kDpxUndefined && eolPadding > 0 &&
                rowStride + eolPadding <= available / height)
                rowStride += eolPadding;   // the padding the header gives, where the file holds it
            else if (available == streamBytes && streamBytes < rowStride * height)
                continuous = true;   // one stream, the file ends right after it
        } else if (rowStride != rowBytes && available == rowBytes * height) {
            rowStride = rowBytes;   // rows back to back, the file ends right after them
        }
        if (!continuous && rowStride > available / height) {
            readerFailure(error, "read image data error\n");
            return addReaderReason(error,
                                   "the image needs %u rows of %llu bytes from byte %u, the file "
                                   "holds %lld bytes",
                                   height, (unsigned long long)rowStride, dataOffset,
                                   (long long)length);
        }
    }

    RgbRaster* raster = allocRgbRaster(width, height, depth);
    if (raster == nullptr)
        return readerFailure(error, "memory allocation failed\n");
    // 255 (every bit set) leaves a field undefined.
    if (header[801] != 255)
        raster->dpxTransfer = header[801];
    if (header[802] != 255)
        raster->dpxColorimetric = header[802];
    if (pixels > 0) {
        const bool read =
            fseeko(file, off_t(dataOffset), SEEK_SET) == 0 &&
            (layout.wordPerPixel ? readWordPerPixel(file, pixels, bigEndian, depth, raster->pixels)
             : continuous
                 ? readContinuousRows(file, layout, bigEndian, width, height, raster->pixels)
                 : readRows(file, layout, bigEndian, width, height, size_t(rowStride),
                            raster->pixels));
        if (!read) {
            freeRgbRaster(raster);
            readerFailure(error, "read image data error\n");
            // A file that ended early, or a read that failed (else memory
            // for a row ran out, and the first line says all there is).
            if (std::ferror(file) || std::feof(file)) {
                const off_t at = ftello(file);
                return addReadReason(error, file,
                                     at > off_t(dataOffset) ? uint64_t(at) - dataOffset : 0,
                                     rowStride * height);
            }
            return nullptr;
        }
    }
    return raster;
}
