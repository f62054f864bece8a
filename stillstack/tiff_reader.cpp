// TIFF reader, through libtiff.
//
// Read: the first image of the file, unsigned integer samples of 1 to 16
// bits or IEEE floating-point ones of 16 (half) or 32 bits, as grey
// (photometric min-is-black or min-is-white, 1 sample a pixel, or 2 with
// alpha), RGB (3 samples, or 4 with alpha) or palette colour (1 index of
// 1 to 8 bits); contiguous or planar, in strips or tiles, in either byte
// order and fill order, with every compression this libtiff decodes. Alpha
// and other extra samples are dropped. Integer samples are code values,
// floating-point ones linear light:
//
//   8 and 16 bits      as they are (depth 8 or 16)
//   9 to 15 bits       code values at that depth
//   1 to 7 bits        scaled to 8 bits, v x 255 / (2^b - 1) rounded to the
//                      nearest (at 1, 2 and 4 bits the bits repeated, as
//                      libpng expands low-bit grey: 1 is 255, 2-bit 1 is 85)
//   min-is-white grey  inverted at its own depth (2^b - 1 - v), then as
//                      above: 0 is white, as libtiff's own tools show it
//   palette colour     the index looked up in the colour map, whose 16-bit
//                      entries are taken down to 8 bits by a shift of 8,
//                      unless every entry is below 256 (an 8-bit map in
//                      16-bit entries, as some writers store it): depth 8
//
// Samples of other than 8 or 16 bits are packed in each row from the top
// bit of each byte down, whatever the byte order (libtiff turns fill order
// 2 around before they are seen here); each row starts on a byte.
//
// Refused, with what the file holds named: other photometric
// interpretations (CMYK, YCbCr, the L*a*b* forms, ...), other bit sizes (32-
// bit integers, 64-bit floats, palette indices of more than 8 bits, ...),
// min-is-white or palette floating-point samples, signed and other sample
// formats, other sample counts, and any orientation but top-left (row 0 at
// the top, column 0 at the left): the picture is never turned.
//
// Memory: libtiff reads the file through stdio (never mapped) and may take
// at most the file's length plus 16 MiB in one block (its own limit): what
// it reads whole (a strip or tile as stored, the tables of their offsets)
// lies in the file, and what it decodes a row or a tile at a time goes into
// this reader's buffers, so that only a directory claiming huge tables (an
// estimate of byte counts for millions of strips, say) meets the limit and
// is refused within it. Strips are read a row at a time (libtiff decodes
// each strip once, front to back; planar files a plane at a time), tiles a
// row of tiles at a time, into a raster that grows with the rows decoded;
// a tile may take at most kMaxLibraryBlockBytes.
#include "stillstack.h"
#include "image_input.h"
#include "still_libraries.h"

#if QS_HAVE_TIFF

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// What libtiff may take in one block beyond the file's length.
constexpr int64_t kLibraryBlockSlack = int64_t(16) << 20;

// The raster bytes a byte of the file vouches for: 6, an 8-bit grey
// sample's, in a raster of three 16-bit components.
constexpr int64_t kVouchedPerFileByte = 6;

// The file behind libtiff's client procedures.
struct TiffSource {
    FILE* file;
    int64_t length;
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffSource* source = static_cast<TiffSource*>(handle);
    return tmsize_t(std::fread(buffer, 1, size_t(size), source->file));
}

tmsize_t writeProc(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    TiffSource* source = static_cast<TiffSource*>(handle);
    if (offset > toff_t(INT64_MAX) || fseeko(source->file, off_t(offset), whence) != 0)
        return toff_t(-1);
    return toff_t(ftello(source->file));
}

int closeProc(thandle_t)
{
    return 0;   // the ImageFile closes the file
}

toff_t sizeProc(thandle_t handle)
{
    return toff_t(static_cast<TiffSource*>(handle)->length);
}

int mapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

// libtiff's warnings are not shown. Its errors are not shown either: every
// failure has a reader message, whose second line is libtiff's first error
// (the handler's user data is where it is kept).
int quietHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

int keepFirstError(TIFF*, void* kept, const char*, const char* format, va_list values)
{
    std::string* text = static_cast<std::string*>(kept);
    if (text->empty()) {
        char message[512];
        std::vsnprintf(message, sizeof message, format, values);
        *text = message;
    }
    return 1;
}

// A libtiff handle over an open file, closed when it goes out of scope.
struct TiffHandle {
    TIFF* tif = nullptr;
    TiffSource source{};
    std::string libraryError;   // libtiff's first error message
    TiffHandle() = default;
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    ~TiffHandle()
    {
        if (tif != nullptr)
            TIFFClose(tif);
    }
};

bool openTiff(const char* path, FILE* file, TiffHandle* handle)
{
    handle->source.file = file;
    handle->source.length = fileLength(file);
    if (handle->source.length < 0)
        return false;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return false;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options,
                                        tmsize_t(handle->source.length + kLibraryBlockSlack));
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepFirstError, &handle->libraryError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
    handle->tif = TIFFClientOpenExt(path, "rm", &handle->source, readProc, writeProc, seekProc,
                                    closeProc, sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    return handle->tif != nullptr;
}

// The first image's layout, from its directory.
struct TiffLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
};

TiffLayout layoutOf(TIFF* tif)
{
    TiffLayout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tileLength);
    }
    return l;
}

bool isFloatLayout(const TiffLayout& l)
{
    return l.sampleFormat == SAMPLEFORMAT_IEEEFP;
}

const char* photometricName(uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
        return "min-is-white grey";
    case PHOTOMETRIC_PALETTE:
        return "palette colour";
    case PHOTOMETRIC_MASK:
        return "a transparency mask";
    case PHOTOMETRIC_SEPARATED:
        return "separated colour (CMYK)";
    case PHOTOMETRIC_YCBCR:
        return "YCbCr";
    case PHOTOMETRIC_CIELAB:
        return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB:
        return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB:
        return "ITU L*a*b*";
    case PHOTOMETRIC_CFA:
        return "a colour filter array";
    case PHOTOMETRIC_LOGL:
        return "LogL";
    case PHOTOMETRIC_LOGLUV:
        return "LogLuv";
    default:
        return nullptr;
    }
}

const char* orientationName(uint16_t orientation)
{
    static const char* const names[] = {"top-right", "bottom-right", "bottom-left", "left-top",
                                        "right-top", "right-bottom", "left-bottom"};
    return orientation >= 2 && orientation <= 8 ? names[orientation - 2] : "unknown";
}

// Refuses what this reader does not take, naming what the file holds; on
// success gives the sample type.
bool acceptLayout(const TiffLayout& l, SampleType* type, ReaderError* error)
{
    const bool grey =
        l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
    const bool palette = l.photometric == PHOTOMETRIC_PALETTE;
    if (!grey && !palette && l.photometric != PHOTOMETRIC_RGB) {
        const char* name = photometricName(l.photometric);
        if (name != nullptr)
            readerFailure(error, "read tiff file error : %s not supported\n", name);
        else
            readerFailure(error,
                          "read tiff file error : photometric interpretation %u not supported\n",
                          unsigned(l.photometric));
        return false;
    }
    switch (l.sampleFormat) {
    case SAMPLEFORMAT_UINT:
        if (l.bitsPerSample < 1 || l.bitsPerSample > (palette ? 8 : 16)) {
            readerFailure(error, "read tiff file error : %u-bit %ssamples not supported\n",
                          unsigned(l.bitsPerSample), palette ? "palette " : "");
            return false;
        }
        *type = l.bitsPerSample <= 8 ? SampleType::U8 : SampleType::U16;
        break;
    case SAMPLEFORMAT_IEEEFP:
        if (l.photometric != PHOTOMETRIC_MINISBLACK && l.photometric != PHOTOMETRIC_RGB) {
            readerFailure(error, "read tiff file error : %s floating-point samples not supported\n",
                          photometricName(l.photometric));
            return false;
        }
        if (l.bitsPerSample != 16 && l.bitsPerSample != 32) {
            readerFailure(error,
                          "read tiff file error : %u-bit floating-point samples not supported\n",
                          unsigned(l.bitsPerSample));
            return false;
        }
        *type = l.bitsPerSample == 16 ? SampleType::Half : SampleType::Float32;
        break;
    case SAMPLEFORMAT_INT:
        readerFailure(error, "read tiff file error : signed %u-bit samples not supported\n",
                      unsigned(l.bitsPerSample));
        return false;
    case SAMPLEFORMAT_VOID:
        readerFailure(error, "read tiff file error : untyped samples not supported\n");
        return false;
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP:
        readerFailure(error, "read tiff file error : complex samples not supported\n");
        return false;
    default:
        readerFailure(error, "read tiff file error : sample format %u not supported\n",
                      unsigned(l.sampleFormat));
        return false;
    }
    const unsigned lowest = grey || palette ? 1 : 3;
    const unsigned most = palette ? 1 : lowest + 1;
    if (l.samplesPerPixel < lowest || l.samplesPerPixel > most) {
        readerFailure(error, "read tiff file error : %s with %u samples per pixel not supported\n",
                      grey      ? "grey"
                      : palette ? "palette colour"
                                : "RGB",
                      unsigned(l.samplesPerPixel));
        return false;
    }
    if (l.planar != PLANARCONFIG_CONTIG && l.planar != PLANARCONFIG_SEPARATE) {
        readerFailure(error, "read tiff file error : planar configuration %u not supported\n",
                      unsigned(l.planar));
        return false;
    }
    if (l.orientation != ORIENTATION_TOPLEFT) {
        readerFailure(error,
                      "read tiff file error : orientation %u (%s) not supported, only top-left\n",
                      unsigned(l.orientation), orientationName(l.orientation));
        return false;
    }
    if (!TIFFIsCODECConfigured(l.compression)) {
        readerFailure(error, "read tiff file error : compression %u not decoded by this libtiff\n",
                      unsigned(l.compression));
        return false;
    }
    if (l.tiled && (l.tileWidth == 0 || l.tileLength == 0)) {
        readerFailure(error, "read image data error\n");
        addReaderReason(error, "the tiles are %u x %u pixels", l.tileWidth, l.tileLength);
        return false;
    }
    return true;
}

// The working buffer a layout decodes into: one row of one plane, or one
// tile; 0 when libtiff cannot tell.
uint64_t workBytes(TIFF* tif, const TiffLayout& l)
{
    const int64_t bytes = l.tiled ? int64_t(TIFFTileSize64(tif)) : int64_t(TIFFScanlineSize64(tif));
    return bytes > 0 ? uint64_t(bytes) : 0;
}

// The largest strip or tile as stored, within the file: what libtiff reads
// in one piece.
uint64_t largestStoredBlock(TIFF* tif, int64_t fileBytes)
{
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t b = TIFFGetStrileByteCount(tif, i);
        if (b > largest)
            largest = b;
        if (largest >= uint64_t(fileBytes))
            return uint64_t(fileBytes);
    }
    return largest;
}

// What a stored row of samples becomes before it is stored: 8- or 16-bit
// code values, min-is-white grey inverted, palette indices looked up.
struct SampleExpansion {
    bool needed = false;   // else the samples are stored as libtiff gives them
    int bits = 8;
    bool invert = false;
    const uint16_t* map[3] = {nullptr, nullptr, nullptr};   // palette: R, G, B
    int mapShift = 0;                                       // palette: 8 or 0
};

// The bytes a row of count packed samples of this many bits takes.
size_t packedBytes(size_t count, int bits)
{
    return (count * size_t(bits) + 7) / 8;
}

SampleExpansion expansionOf(TIFF* tif, const TiffLayout& l)
{
    SampleExpansion e;
    if (l.sampleFormat != SAMPLEFORMAT_UINT)
        return e;
    e.bits = l.bitsPerSample;
    e.invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) == 1) {
            e.map[0] = r;
            e.map[1] = g;
            e.map[2] = b;
            const size_t entries = size_t(1) << e.bits;
            e.mapShift = 0;
            for (size_t i = 0; i < entries; ++i)
                if (r[i] > 255 || g[i] > 255 || b[i] > 255)
                    e.mapShift = 8;
        }
    }
    e.needed = e.bits != 8 && e.bits != 16 ? true : e.invert || e.map[0] != nullptr;
    return e;
}

// Sample i of a row of packed samples (top bit first), of n bytes.
uint32_t packedSample(const uint8_t* row, size_t n, size_t i, int bits)
{
    const size_t bit = i * size_t(bits);
    const size_t at = bit / 8;
    uint32_t w = uint32_t(row[at]) << 16;
    if (at + 1 < n)
        w |= uint32_t(row[at + 1]) << 8;
    if (at + 2 < n)
        w |= row[at + 2];
    return w >> (24 - int(bit % 8) - bits) & ((uint32_t(1) << bits) - 1);
}

// Expands count stored samples (count / step pixels) into out: one byte a
// sample up to 8 bits and for palette colour (three a pixel), else 16 bits
// in this machine's order. Returns out.
const uint8_t* expandRow(const uint8_t* row, const SampleExpansion& e, size_t count, uint8_t* out)
{
    const uint32_t top = (uint32_t(1) << e.bits) - 1;
    const size_t n = e.bits == 16 ? 2 * count : packedBytes(count, e.bits);
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = e.bits == 8    ? row[i]
                     : e.bits == 16 ? reinterpret_cast<const uint16_t*>(row)[i]
                                    : packedSample(row, n, i, e.bits);
        if (e.invert)
            v = top - v;
        if (e.map[0] != nullptr) {
            for (int c = 0; c < 3; ++c)
                out[3 * i + size_t(c)] = uint8_t(e.map[c][v] >> e.mapShift);
        } else if (e.bits < 8) {
            out[i] = uint8_t((v * 255 + top / 2) / top);
        } else if (e.bits == 8) {
            out[i] = uint8_t(v);
        } else {
            reinterpret_cast<uint16_t*>(out)[i] = uint16_t(v);
        }
    }
    return out;
}

// The raster's depth for a layout's samples.
int32_t depthOf(const TiffLayout& l)
{
    if (l.sampleFormat == SAMPLEFORMAT_IEEEFP)
        return l.bitsPerSample;
    return l.photometric == PHOTOMETRIC_PALETTE || l.bitsPerSample <= 8 ? 8 : l.bitsPerSample;
}

// Stores count samples of a stored row, as readStrips and readTiles take
// them: step samples a pixel, plane s of a planar file or all of them.
void storeRow(const uint8_t* src, const TiffLayout& l, SampleType type, const SampleExpansion& e,
              uint8_t* scratch, size_t step, size_t pixels, bool planar, int s, RgbRaster* raster,
              size_t at)
{
    const bool grey = l.photometric != PHOTOMETRIC_RGB && l.photometric != PHOTOMETRIC_PALETTE;
    if (e.needed)
        src = expandRow(src, e, pixels * step, scratch);
    if (e.map[0] != nullptr)
        storeSamples(src, SampleType::U8, 3, pixels, false, 0, 3, raster, at);
    else if (planar)
        storeSamples(src, type, 1, pixels, grey, s, 1, raster, at);
    else
        storeSamples(src, type, step, pixels, grey, 0, 3, raster, at);
}

// Why a read stopped.
const char* const kDataError = "read image data error\n";
const char* const kMemoryError = "memory allocation failed\n";

// Reads strips a row at a time: contiguous files row by row, planar files
// plane by plane (each strip decoded once, front to back). Returns nullptr,
// or the message of the failure.
const char* readStrips(TIFF* tif, const TiffLayout& l, SampleType type, const SampleExpansion& e,
                       uint8_t* row, uint8_t* scratch, GrowingRaster* growing)
{
    const bool grey = l.photometric != PHOTOMETRIC_RGB;
    const bool planar = l.planar == PLANARCONFIG_SEPARATE;
    const int planes = planar ? (grey ? 1 : 3) : 1;
    for (int s = 0; s < planes; ++s)
        for (uint32_t y = 0; y < l.height; ++y) {
            if (!reserveRows(growing, y + 1))
                return kMemoryError;
            if (TIFFReadScanline(tif, row, y, uint16_t(s)) < 0)
                return kDataError;
            storeRow(row, l, type, e, scratch, planar ? 1 : l.samplesPerPixel, l.width, planar, s,
                     growing->raster, size_t(y) * l.width);
        }
    return nullptr;
}

// Reads tiles a row of tiles at a time, as readStrips. (Tiles are smaller
// than kMaxLibraryBlockBytes, so no position passes 32 bits.)
const char* readTiles(TIFF* tif, const TiffLayout& l, SampleType type, const SampleExpansion& e,
                      uint8_t* tile, uint8_t* scratch, GrowingRaster* growing)
{
    const bool grey = l.photometric != PHOTOMETRIC_RGB;
    const bool planar = l.planar == PLANARCONFIG_SEPARATE;
    const int planes = planar ? (grey ? 1 : 3) : 1;
    const size_t step = planar ? 1 : l.samplesPerPixel;
    const size_t tileRowBytes = packedBytes(size_t(l.tileWidth) * step, l.bitsPerSample);
    for (uint32_t ty = 0; ty < l.height; ty += l.tileLength) {
        const uint32_t rows = l.height - ty < l.tileLength ? l.height - ty : l.tileLength;
        if (!reserveRows(growing, ty + rows))
            return kMemoryError;
        for (int s = 0; s < planes; ++s)
            for (uint32_t tx = 0; tx < l.width; tx += l.tileWidth) {
                if (TIFFReadTile(tif, tile, tx, ty, 0, uint16_t(s)) < 0)
                    return kDataError;
                const uint32_t cols = l.width - tx < l.tileWidth ? l.width - tx : l.tileWidth;
                for (uint32_t r = 0; r < rows; ++r) {
                    storeRow(tile + r * tileRowBytes, l, type, e, scratch, step, cols, planar, s,
                             growing->raster, size_t(ty + r) * l.width + tx);
                }
            }
    }
    return nullptr;
}

}   // namespace

RgbRaster* loadTiffImage(const char* path, ReaderError* error)
{
    ImageFile image;
    if (!openImage(path, &image, error))
        return nullptr;
    TiffHandle handle;
    if (!openTiff(path, image.file, &handle)) {
        readerFailure(error, "read tiff file header error\n");
        // Another format's file under a TIFF name, else what libtiff found.
        const std::string other = otherFormatReason(image.file, "TIFF");
        if (!other.empty())
            return addReaderReason(error, "%s", other.c_str());
        if (handle.source.length < 0)
            return addReaderReason(error, "the length of the file cannot be told");
        if (handle.libraryError.empty())
            return addReaderReason(error,
                                   "libtiff cannot read its first directory, and says no more");
        return addLibraryReason(error, handle.libraryError);
    }
    TIFF* tif = handle.tif;
    handle.libraryError.clear();   // what the directory's reading said is past
    const TiffLayout l = layoutOf(tif);
    SampleType type;
    if (!acceptLayout(l, &type, error))
        return nullptr;
    if (stillTooLarge("tiff", l.width, l.height, error))
        return nullptr;

    // The buffer must hold what this reader takes from it, whatever libtiff
    // says it needs.
    const bool planar = l.planar == PLANARCONFIG_SEPARATE;
    const uint64_t step = planar ? 1 : l.samplesPerPixel;
    const uint64_t rowWidth = l.tiled ? l.tileWidth : l.width;
    const uint64_t mine =
        (rowWidth * step * l.bitsPerSample + 7) / 8 * (l.tiled ? uint64_t(l.tileLength) : 1);
    uint64_t work = workBytes(tif, l);
    if (work < mine)
        work = mine;
    if (work > uint64_t(kMaxLibraryBlockBytes))
        return readerFailure(
            error, "read tiff file error : tiles of %u x %u pixels are larger than %lld MiB\n",
            l.tileWidth, l.tileLength, static_cast<long long>(kMaxLibraryBlockBytes >> 20));
    ByteBlock buffer(static_cast<size_t>(work));
    // Expanded samples: at most two bytes each, or three a palette pixel.
    const SampleExpansion expansion = expansionOf(tif, l);
    if (l.photometric == PHOTOMETRIC_PALETTE && expansion.map[0] == nullptr)
        return readerFailure(error, "read tiff file error : palette colour without a colour map\n");
    ByteBlock scratch(expansion.needed ? size_t(rowWidth * (step > 3 ? step : 3) * 2) : 1);
    GrowingRaster growing;
    // Uncompressed samples take at least a sixth of the raster's bytes in
    // the file (8-bit grey); a file that long has the room to fill it, and
    // its raster is allocated whole.
    if (buffer.data == nullptr || scratch.data == nullptr ||
        !startRaster(&growing, l.width, l.height, depthOf(l), sampleTypeIsFloat(type),
                     kVouchedPerFileByte * handle.source.length))
        return readerFailure(error, "%s", kMemoryError);
    const char* failure =
        l.tiled ? readTiles(tif, l, type, expansion, buffer.data, scratch.data, &growing)
                : readStrips(tif, l, type, expansion, buffer.data, scratch.data, &growing);
    if (failure != nullptr) {
        readerFailure(error, "%s", failure);
        return failure == kDataError ? addLibraryReason(error, handle.libraryError) : nullptr;
    }
    uint32_t iccBytes = 0;
    void* icc = nullptr;
    const bool iccProfile = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) != 0;
    // WhitePoint (x, y) and PrimaryChromaticities (red, green, blue x, y)
    // state the primaries together; one without the other states none.
    float* white = nullptr;
    float* primaries = nullptr;
    const bool chromaticities = TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) == 1 &&
                                TIFFGetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) == 1 &&
                                white != nullptr && primaries != nullptr;
    RgbRaster* raster = growing.release();
    if (raster != nullptr) {
        raster->iccProfile = iccProfile;
        if (chromaticities) {
            for (int k = 0; k < 6; ++k)
                raster->chromaticities[k] = primaries[k];
            raster->chromaticities[6] = white[0];
            raster->chromaticities[7] = white[1];
            raster->hasChromaticities = true;
        }
    }
    return raster;
}

bool peekTiffSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes)
{
    ImageFile image;
    image.file = std::fopen(path, "rb");
    if (image.file == nullptr)
        return false;
    TiffHandle handle;
    if (!openTiff(path, image.file, &handle))
        return false;
    const TiffLayout l = layoutOf(handle.tif);
    *width = l.width;
    *height = l.height;
    const uint64_t side = kMaxLibraryStillSide;
    const uint32_t w = l.width < side ? l.width : uint32_t(side);
    const uint32_t h = l.height < side ? l.height : uint32_t(side);
    uint64_t work = workBytes(handle.tif, l);
    if (work > uint64_t(kMaxLibraryBlockBytes))
        work = uint64_t(kMaxLibraryBlockBytes);
    *stillBytes = stillRasterBytes(w, h, isFloatLayout(l)) + int64_t(work) +
                  int64_t(largestStoredBlock(handle.tif, handle.source.length)) +
                  (int64_t(64) << 10);
    return true;
}

std::string tiffLibraryVersion()
{
    // "LIBTIFF, Version 4.5.0\n..."
    const char* text = TIFFGetVersion();
    const char* version = std::strstr(text, "Version ");
    if (version == nullptr)
        return "libtiff";
    version += 8;
    size_t n = 0;
    while (version[n] != '\0' && version[n] != '\n')
        ++n;
    return "libtiff " + std::string(version, n);
}

#else   // no libtiff in this build

RgbRaster* loadTiffImage(const char* path, ReaderError* error)
{
    ImageFile image;
    if (!openImage(path, &image, error))
        return nullptr;
    return refuseMissingLibrary("tiff", "libtiff", "libtiff-dev", error);
}

bool peekTiffSize(const char*, uint32_t*, uint32_t*, int64_t*)
{
    return false;
}

std::string tiffLibraryVersion()
{
    return "";
}

#endif
