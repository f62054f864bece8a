// PNG reader, through libpng.
//
// Read: every PNG: grey, grey and alpha, RGB and RGBA at 8 or 16 bits,
// palettes (expanded to their 8-bit RGB), grey of 1, 2 or 4 bits (scaled to
// 8 bits as the standard says: a value v of b bits becomes
// v x 255 / (2^b - 1), libpng's png_set_expand_gray_1_2_4_to_8), Adam7
// interlaced or not. Samples are code values as stored (depth 8 or 16);
// alpha and transparency (tRNS) are left aside; the colour chunks (cHRM,
// gAMA, sRGB, iCCP, cICP) are told in the log, their values not applied.
//
// Memory: libpng's own limits hold the width and height to
// kMaxLibraryStillSide and an ancillary chunk to 8 MiB. A plain file is
// read a row at a time into a raster that grows with the rows decoded. An
// interlaced one is decoded pass by pass, each pass's rows (the sub-image
// of that pass) placed straight into the raster, which must then be whole
// from the first pass on: it is allocated only when the file is long enough
// to hold the picture's compressed data at deflate's best ratio (1032 to 1).
//
// libpng reports errors by longjmp: the function that runs it holds no
// object with a destructor, and what it changes lives in the PngRead record.
#include "stillstack.h"
#include "image_input.h"
#include "still_format.h"
#include "still_libraries.h"

#if QS_HAVE_PNG

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kSignatureAndHeaderBytes = 33;   // signature, IHDR chunk
constexpr uint64_t kDeflateBestRatio = 1032;

// The IHDR fields, read without libpng.
struct PngHeader {
    uint32_t width;
    uint32_t height;
    int bitDepth;
    int colourType;
    int interlace;
};

// Why a header was not read, for the second line of its message.
enum class HeaderFault { None, Short, Signature, NoIhdr };

bool readPngHeader(FILE* file, PngHeader* header, HeaderFault* fault = nullptr,
                   size_t* got = nullptr)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t b[kSignatureAndHeaderBytes];
    const size_t read = std::fread(b, 1, sizeof b, file);
    if (got != nullptr)
        *got = read;
    HeaderFault found = HeaderFault::None;
    if (read >= 8 && std::memcmp(b, kSignature, 8) != 0)
        found = HeaderFault::Signature;
    else if (read != sizeof b)
        found = HeaderFault::Short;
    else if (std::memcmp(b + 12, "IHDR", 4) != 0)
        found = HeaderFault::NoIhdr;
    if (fault != nullptr)
        *fault = found;
    if (found != HeaderFault::None)
        return false;
    header->width = loadBe32(b + 16);
    header->height = loadBe32(b + 20);
    header->bitDepth = b[24];
    header->colourType = b[25];
    header->interlace = b[28];
    return true;
}

// Bytes a decoded row takes at most: 4 channels of 16 bits.
uint64_t decodedRowBytes(uint32_t width)
{
    return uint64_t(width) * 8;
}

const char* const kHeaderError = "read png file header error\n";
const char* const kDataError = "read image data error\n";
const char* const kMemoryError = "memory allocation failed\n";

// What the decoding shares with its caller; changed only through pointers,
// so that it is all there after a longjmp.
struct PngRead {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int64_t fileBytes = 0;
    GrowingRaster* growing = nullptr;
    uint8_t* row = nullptr;   // one decoded row, decodedRowBytes
    const char* failure = nullptr;
    char reason[256] = {};   // the second line of the failure's message, if any
    // What the colour chunks state, for the raster (its fields of them).
    bool hasChromaticities = false;
    float chromaticities[8] = {};
    int16_t cicp[4] = {-1, -1, -1, -1};
    int64_t gamma = -1;
    int16_t srgbIntent = -1;
    bool iccProfile = false;
};

// The colour chunks as the file states them (libpng keeps them as unknown
// chunks, so that none is reconciled with another): cHRM, gAMA, sRGB and
// cICP by their values, iCCP by its presence; the first of each counts.
// False, with the failure, for a chunk of another length than its fields.
bool readColourChunks(PngRead* read)
{
    static const struct {
        const char* name;
        size_t bytes;   // 0: any
    } kChunks[] = {{"cHRM", 32}, {"gAMA", 4}, {"sRGB", 1}, {"iCCP", 0}, {"cICP", 4}};
    bool seen[5] = {};
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(read->png, read->info, &chunks);
    for (int k = 0; k < count; ++k) {
        const png_unknown_chunk& chunk = chunks[k];
        size_t c = 0;
        while (c < 5 && std::memcmp(chunk.name, kChunks[c].name, 4) != 0)
            ++c;
        if (c == 5 || seen[c])
            continue;
        seen[c] = true;
        if (kChunks[c].bytes != 0 && chunk.size != kChunks[c].bytes) {
            read->failure = kHeaderError;
            std::snprintf(read->reason, sizeof read->reason,
                          "its %s chunk holds %zu bytes, not %zu", kChunks[c].name,
                          size_t(chunk.size), kChunks[c].bytes);
            return false;
        }
        const uint8_t* d = chunk.data;
        if (c == 0) {
            // White, red, green, blue in the file; red, green, blue, white
            // in the raster.
            for (int v = 0; v < 8; ++v)
                read->chromaticities[(v + 6) % 8] = float(double(loadBe32(d + 4 * v)) / 100000);
            read->hasChromaticities = true;
        } else if (c == 1) {
            read->gamma = loadBe32(d);
        } else if (c == 2) {
            read->srgbIntent = d[0];
        } else if (c == 3) {
            read->iccProfile = true;
        } else {
            for (int f = 0; f < 4; ++f)
                read->cicp[f] = d[f];
        }
    }
    return true;
}

// libpng's error: the failure as it stands (the header's until the
// header is read), with libpng's words as its reason.
void pngError(png_structp png, png_const_charp message)
{
    PngRead* read = static_cast<PngRead*>(png_get_error_ptr(png));
    if (read->failure == nullptr)
        read->failure = kDataError;
    if (read->reason[0] == '\0' && message != nullptr)
        std::snprintf(read->reason, sizeof read->reason, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// libpng's reads, through stdio: a file that ends, or a read that fails,
// says so as the reason.
void readPngData(png_structp png, png_bytep data, size_t length)
{
    PngRead* read = static_cast<PngRead*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, read->file) == length)
        return;
    if (std::ferror(read->file))
        std::snprintf(read->reason, sizeof read->reason, "%s", std::strerror(errno));
    else
        std::snprintf(read->reason, sizeof read->reason, "the file ends after %lld bytes",
                      static_cast<long long>(read->fileBytes));
    png_error(png, read->reason);
}

// Stores one decoded row of a pass: count pixels of `channels` samples
// into the raster at (x0 + k dx, y).
void storePassRow(PngRead* read, SampleType type, int channels, uint32_t count, uint32_t y,
                  uint32_t x0, uint32_t dx)
{
    RgbRaster* raster = read->growing->raster;
    const bool grey = channels < 3;
    const size_t sampleBytes = type == SampleType::U8 ? 1 : 2;
    if (dx == 1) {
        storeSamples(read->row, type, size_t(channels), count, grey, 0, 3, raster,
                     size_t(y) * raster->width + x0);
        return;
    }
    for (uint32_t k = 0; k < count; ++k)
        storeSamples(read->row + size_t(k) * channels * sampleBytes, type, size_t(channels), 1,
                     grey, 0, 3, raster, size_t(y) * raster->width + x0 + size_t(k) * dx);
}

// Runs libpng over the file. False with read->failure set on any failure.
bool decodePng(PngRead* read)
{
    read->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, read, pngError, pngWarning);
    if (read->png == nullptr) {
        read->failure = kMemoryError;
        return false;
    }
    read->info = png_create_info_struct(read->png);
    if (read->info == nullptr) {
        read->failure = kMemoryError;
        return false;
    }
    png_structp png = read->png;
    png_infop info = read->info;
    if (setjmp(png_jmpbuf(png)))
        return false;

    png_set_user_limits(png, kMaxLibraryStillSide, kMaxLibraryStillSide);
    png_set_chunk_malloc_max(png, png_alloc_size_t(8) << 20);
    png_set_chunk_cache_max(png, 1000);
    png_set_read_fn(png, read, readPngData);
    static const png_byte kColourChunks[] = "cHRM\0gAMA\0sRGB\0iCCP\0cICP";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kColourChunks, 5);
    read->failure = kHeaderError;   // until the header is read
    png_read_info(png, info);
    read->failure = nullptr;
    if (!readColourChunks(read))
        return false;

    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int interlace = png_get_interlace_type(png, info);
    const uint64_t storedPixelBits =
        uint64_t(png_get_bit_depth(png, info)) * png_get_channels(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if ((bitDepth != 8 && bitDepth != 16) || channels < 1 || channels > 4 ||
        png_get_rowbytes(png, info) > decodedRowBytes(width)) {
        read->failure = kDataError;
        std::snprintf(read->reason, sizeof read->reason,
                      "libpng decodes it to %d channels of %d bits", channels, bitDepth);
        return false;
    }
    const SampleType type = bitDepth == 8 ? SampleType::U8 : SampleType::U16Big;

    if (!startRaster(read->growing, width, height, bitDepth, false)) {
        read->failure = kMemoryError;
        return false;
    }
    if (interlace == PNG_INTERLACE_NONE) {
        for (uint32_t y = 0; y < height; ++y) {
            if (!reserveRows(read->growing, y + 1)) {
                read->failure = kMemoryError;
                return false;
            }
            png_read_row(png, read->row, nullptr);
            storePassRow(read, type, channels, width, y, 0, 1);
        }
        return true;
    }

    // Adam7: each pass's rows are a sub-image, sampling every dx-th column
    // of every dy-th row from (x0, y0); libpng skips passes without pixels.
    // The whole filtered data, a filter byte a row, must fit the file at
    // deflate's best ratio before the raster is made whole.
    uint64_t filtered = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint64_t cols = PNG_PASS_COLS(uint64_t(width), pass);
        const uint64_t rows = PNG_PASS_ROWS(uint64_t(height), pass);
        if (cols > 0)
            filtered += rows * (1 + (cols * storedPixelBits + 7) / 8);
    }
    if (filtered / kDeflateBestRatio > uint64_t(read->fileBytes)) {
        read->failure = kDataError;
        std::snprintf(read->reason, sizeof read->reason,
                      "the interlaced picture is %llu bytes filtered, more than %lld bytes "
                      "of deflate can hold",
                      static_cast<unsigned long long>(filtered),
                      static_cast<long long>(read->fileBytes));
        return false;
    }
    if (!reserveRows(read->growing, height)) {
        read->failure = kMemoryError;
        return false;
    }
    for (int pass = 0; pass < 7; ++pass) {
        const uint32_t cols = PNG_PASS_COLS(width, pass);
        const uint32_t rows = PNG_PASS_ROWS(height, pass);
        if (cols == 0 || rows == 0)
            continue;
        for (uint32_t r = 0; r < rows; ++r) {
            png_read_row(png, read->row, nullptr);
            storePassRow(read, type, channels, cols, PNG_ROW_FROM_PASS_ROW(r, pass),
                         PNG_PASS_START_COL(pass), PNG_PASS_COL_OFFSET(pass));
        }
    }
    return true;
}

}   // namespace

RgbRaster* loadPngImage(const char* path, ReaderError* error)
{
    ImageFile image;
    if (!openImage(path, &image, error))
        return nullptr;
    PngHeader header;
    HeaderFault fault = HeaderFault::None;
    size_t got = 0;
    if (!readPngHeader(image.file, &header, &fault, &got)) {
        readerFailure(error, "%s", kHeaderError);
        const std::string other = otherFormatReason(image.file, "PNG");
        if (!other.empty())
            return addReaderReason(error, "%s", other.c_str());
        if (fault == HeaderFault::Signature)
            return addReaderReason(error, "the file does not start with the PNG signature");
        if (fault == HeaderFault::NoIhdr)
            return addReaderReason(error, "its first chunk is not IHDR");
        if (std::ferror(image.file))
            return addReadReason(error, image.file, got, kSignatureAndHeaderBytes);
        return addReaderReason(error, "the file holds %zu bytes, the header needs %zu", got,
                               kSignatureAndHeaderBytes);
    }
    if (stillTooLarge("png", header.width, header.height, error))
        return nullptr;
    const int64_t fileBytes = fileLength(image.file);
    if (fileBytes < 0 || std::fseek(image.file, 0, SEEK_SET) != 0) {
        readerFailure(error, "%s", kHeaderError);
        return addReaderReason(error, "the length of the file cannot be told");
    }

    ByteBlock row(static_cast<size_t>(decodedRowBytes(header.width)));
    if (row.data == nullptr)
        return readerFailure(error, "%s", kMemoryError);
    GrowingRaster growing;
    PngRead read;
    read.file = image.file;
    read.fileBytes = fileBytes;
    read.growing = &growing;
    read.row = row.data;
    const bool decoded = decodePng(&read);
    if (read.png != nullptr)
        png_destroy_read_struct(&read.png, read.info != nullptr ? &read.info : nullptr, nullptr);
    if (!decoded) {
        readerFailure(error, "%s", read.failure != nullptr ? read.failure : kDataError);
        return addLibraryReason(error, read.reason);
    }
    RgbRaster* raster = growing.release();
    if (raster != nullptr) {
        raster->hasChromaticities = read.hasChromaticities;
        std::copy(read.chromaticities, read.chromaticities + 8, raster->chromaticities);
        std::copy(read.cicp, read.cicp + 4, raster->cicp);
        raster->gamma = read.gamma;
        raster->srgbIntent = read.srgbIntent;
        raster->iccProfile = read.iccProfile;
    }
    return raster;
}

bool peekPngSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes)
{
    ImageFile image;
    image.file = std::fopen(path, "rb");
    PngHeader header;
    if (image.file == nullptr || !readPngHeader(image.file, &header))
        return false;
    *width = header.width;
    *height = header.height;
    const uint32_t side = kMaxLibraryStillSide;
    const uint32_t w = header.width < side ? header.width : side;
    const uint32_t h = header.height < side ? header.height : side;
    // The raster, the decoded row, libpng's two rows and its inflate state.
    *stillBytes =
        stillRasterBytes(w, h, false) + 3 * int64_t(decodedRowBytes(w) + 1) + (int64_t(64) << 10);
    return true;
}

std::string pngLibraryVersion()
{
    return std::string("libpng ") + png_get_libpng_ver(nullptr);
}

#else   // no libpng in this build

RgbRaster* loadPngImage(const char* path, ReaderError* error)
{
    return refuseWithoutLibrary(kPngFormat, path, error);
}

bool peekPngSize(const char*, uint32_t*, uint32_t*, int64_t*)
{
    return false;
}

std::string pngLibraryVersion()
{
    return "";
}

#endif

namespace {

StillLayout pngLayout(const char*)
{
    return StillLayout::PngRows;
}

}   // namespace

// Reading costs: inflated and unfiltered by libpng (8 bits 470, 16 bits
// 770).
const StillFormat kPngFormat = {
    ImageFormat::Png,                                  // format
    "PNG",                                             // word
    "PNG",                                             // name
    "a",                                               // article
    ".png",                                            // extension
    nullptr,                                           // otherExtension
    {{"\x89PNG\r\n\x1a\n", 8, "the PNG signature"}},   // signatures
    peekPngSize,                                       // peek
    loadPngImage,                                      // load
    pngLayout,                                         // layout
    {{StillLayout::PngRows, 600}},                     // costs
    false,                                             // mayHoldLinearLight
    "libpng",                                          // library
    "libpng-dev",                                      // package
    pngLibraryVersion,                                 // libraryVersion
};
