// What the readers share: opening, failures, the raster and its memory,
// and the peek at a still's size.
#include "image_input.h"

#include <sys/types.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The blocks allocLarge has mapped: each one in use or kept for the next
// request of its size. A run holds a few dozen at most (the stills in
// flight, two blocks each), so a list will do.
struct MappedBlock {
    void* start;
    size_t bytes;   // whole huge pages
    bool inUse;
};

struct BlockPool {
    std::mutex lock;
    std::vector<MappedBlock> blocks;
    size_t mappedBytes = 0;   // in use and kept
    size_t keepBytes = 0;
    LargeBlockCounts counts;
};

// Never destroyed: a worker may still give a block back while the
// process ends.
BlockPool& blockPool()
{
    static BlockPool* pool = new BlockPool;
    return *pool;
}

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kMappedFrom = 2 * kHugePage;

#if defined(__linux__)
// A block of whole huge pages on a huge page's boundary: mapped with a
// page to spare, the ends beyond the boundaries returned.
void* mapHugePages(size_t bytes)
{
    const size_t spare = bytes + kHugePage;
    void* mapped = mmap(nullptr, spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t start = (base + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (start > base)
        munmap(mapped, start - base);
    if (start + bytes < base + spare)
        munmap(reinterpret_cast<void*>(start + bytes), base + spare - (start + bytes));
    void* block = reinterpret_cast<void*>(start);
    madvise(block, bytes, MADV_HUGEPAGE);   // a hint; failure changes nothing
    return block;
}

void unmapBlock(const MappedBlock& block)
{
    munmap(block.start, block.bytes);
}

// Returns kept blocks to the system, any size, while more than `limit`
// bytes are mapped; called with the pool's lock held.
void returnKeptBlocks(BlockPool& pool, size_t limit)
{
    for (size_t i = pool.blocks.size(); i-- > 0 && pool.mappedBytes > limit;) {
        if (pool.blocks[i].inUse)
            continue;
        unmapBlock(pool.blocks[i]);
        pool.mappedBytes -= pool.blocks[i].bytes;
        pool.blocks.erase(pool.blocks.begin() + std::ptrdiff_t(i));
    }
}
#endif

}   // namespace

void* allocLarge(size_t bytes)
{
#if defined(__linux__)
    if (bytes >= kMappedFrom) {
        if (bytes > SIZE_MAX - 2 * kHugePage)
            return nullptr;
        const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        BlockPool& pool = blockPool();
        std::lock_guard<std::mutex> hold(pool.lock);
        for (MappedBlock& block : pool.blocks)
            if (!block.inUse && block.bytes == whole) {
                block.inUse = true;
                ++pool.counts.reused;
                return block.start;
            }
        // Room for the new block first: kept blocks of other sizes go.
        returnKeptBlocks(pool, whole < pool.keepBytes ? pool.keepBytes - whole : 0);
        void* start = mapHugePages(whole);
        if (start == nullptr) {
            // Short of memory: every kept block goes, then once more.
            returnKeptBlocks(pool, 0);
            start = mapHugePages(whole);
        }
        if (start == nullptr)
            return nullptr;
        try {
            pool.blocks.push_back(MappedBlock{start, whole, true});
        } catch (const std::bad_alloc&) {
            munmap(start, whole);
            return nullptr;
        }
        pool.mappedBytes += whole;
        ++pool.counts.mapped;
        return start;
    }
#endif
    return std::malloc(bytes > 0 ? bytes : 1);
}

void freeLarge(void* block)
{
    if (block == nullptr)
        return;
#if defined(__linux__)
    {
        BlockPool& pool = blockPool();
        std::lock_guard<std::mutex> hold(pool.lock);
        for (size_t i = 0; i < pool.blocks.size(); ++i) {
            MappedBlock& mapped = pool.blocks[i];
            if (mapped.start != block)
                continue;
            if (pool.mappedBytes <= pool.keepBytes) {
                mapped.inUse = false;   // kept, pages and all, for the next still
                return;
            }
            unmapBlock(mapped);
            pool.mappedBytes -= mapped.bytes;
            pool.blocks.erase(pool.blocks.begin() + std::ptrdiff_t(i));
            return;
        }
    }
#endif
    std::free(block);
}

void keepLargeBlocks(int64_t bytes)
{
    BlockPool& pool = blockPool();
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.keepBytes = bytes > 0 ? size_t(bytes) : 0;
#if defined(__linux__)
    returnKeptBlocks(pool, pool.keepBytes);
#endif
}

LargeBlockCounts largeBlockCounts()
{
    BlockPool& pool = blockPool();
    std::lock_guard<std::mutex> hold(pool.lock);
    return pool.counts;
}

RgbRaster* allocRgbRaster(uint32_t width, uint32_t height, int32_t depth)
{
    // Sides whose values' bytes pass a size_t (a DPX header of two sides
    // near 2^32 and 2^30) would wrap to a small block.
    if (uint64_t(width) * height > SIZE_MAX / 6)
        return nullptr;
    RgbRaster* raster = static_cast<RgbRaster*>(std::malloc(sizeof(RgbRaster)));
    const size_t values = size_t(width) * height * 3;
    uint16_t* pixels = static_cast<uint16_t*>(allocLarge(values * 2));
    if (raster == nullptr || pixels == nullptr) {
        std::free(raster);
        freeLarge(pixels);
        return nullptr;
    }
    *raster = RgbRaster{width, height, depth, pixels};
    return raster;
}

void freeRgbRaster(RgbRaster* raster)
{
    if (raster != nullptr) {
        freeLarge(raster->pixels);
        freeLarge(raster->linear);
    }
    std::free(raster);
}

bool openImage(const char* path, ImageFile* image, ReaderError* error)
{
    image->file = std::fopen(path, "rb");
    if (image->file != nullptr)
        return true;
    const int why = errno;
    error->message = std::string("Can't open ") + path + " for read\n" + std::strerror(why) + "\n";
    error->toStandardError = true;
    return false;
}

int64_t fileLength(FILE* file)
{
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0)
        return -1;
    return int64_t(end);
}

RgbRaster* readerFailure(ReaderError* error, const char* format, ...)
{
    char message[128];
    va_list values;
    va_start(values, format);
    std::vsnprintf(message, sizeof message, format, values);
    va_end(values);
    error->message = message;
    error->toStandardError = false;
    return nullptr;
}

RgbRaster* addReaderReason(ReaderError* error, const char* format, ...)
{
    char reason[160];
    va_list values;
    va_start(values, format);
    std::vsnprintf(reason, sizeof reason, format, values);
    va_end(values);
    error->message += reason;
    error->message += "\n";
    return nullptr;
}

RgbRaster* addReadReason(ReaderError* error, FILE* file, uint64_t got, uint64_t wanted)
{
    if (std::ferror(file))
        return addReaderReason(error, "%s", std::strerror(errno));
    return addReaderReason(error, "%llu of %llu bytes were read: the file ended",
                           (unsigned long long)got, (unsigned long long)wanted);
}

void printReaderError(const ReaderError& error)
{
    std::fflush(stdout);   // keep the console text in order
    std::fputs(error.message.c_str(), error.toStandardError ? stderr : stdout);
    std::fflush(error.toStandardError ? stderr : stdout);
}

RgbRaster* rasterOrExit(RgbRaster* raster, const ReaderError& error)
{
    if (raster == nullptr) {
        printReaderError(error);
        std::exit(1);
    }
    return raster;
}

RgbRaster* readDpxImage(const char* path)
{
    ReaderError error;
    RgbRaster* raster = loadDpxImage(path, &error);
    return rasterOrExit(raster, error);
}

RgbRaster* readSgiImage(const char* path)
{
    ReaderError error;
    RgbRaster* raster = loadSgiImage(path, &error);
    return rasterOrExit(raster, error);
}

namespace {

// What a damaged header may claim, at most, in the bytes of a still: 2^40
// pixels, more than any budget.
int64_t rasterBytesOfClaim(uint32_t width, uint32_t height)
{
    const uint64_t pixels = uint64_t(width) * height;
    return 6 * int64_t(pixels < (uint64_t(1) << 40) ? pixels : uint64_t(1) << 40);
}

// The first bytes of a still and its length; false when either cannot be
// had.
bool readHead(const char* path, uint8_t* header, size_t wanted, int64_t* fileBytes)
{
    ImageFile image;
    image.file = std::fopen(path, "rb");
    if (image.file == nullptr)
        return false;
    if (std::fread(header, 1, wanted, image.file) != wanted)
        return false;
    *fileBytes = fileLength(image.file);
    return *fileBytes >= 0;
}

StillLayout dpxLayout(const char* path)
{
    uint8_t header[808];
    int64_t fileBytes = 0;
    if (!readHead(path, header, sizeof header, &fileBytes))
        return StillLayout::Unknown;
    // The split words, near enough to the reader's rule: 10 bits, packing
    // other than method B, and neither RGBA (51), ABGR (52) nor luma (6),
    // which are unpacked a row at a time; nor packed RGB too short for a
    // word a pixel.
    const bool bigEndian = header[0] == 'S';
    auto field32 = [&](size_t at) {
        return bigEndian ? loadBe32(header + at) : loadLe32(header + at);
    };
    const unsigned packing = bigEndian ? loadBe16(header + 804) : loadLe16(header + 804);
    const uint8_t descriptor = header[800];
    const uint64_t pixels = uint64_t(field32(772)) * field32(776);
    const int64_t data = fileBytes - int64_t(field32(4));
    const bool packedRgb =
        descriptor == 50 && packing == 0 && uint64_t(data < 0 ? 0 : data) / 4 < pixels;
    const bool words = header[803] == 10 && packing != 2 && descriptor != 51 && descriptor != 52 &&
                       descriptor != 6 && !packedRgb;
    return words ? StillLayout::Dpx10Words : StillLayout::DpxRows;
}

StillLayout sgiLayout(const char* path)
{
    uint8_t header[4];
    int64_t fileBytes = 0;
    if (!readHead(path, header, sizeof header, &fileBytes))
        return StillLayout::Unknown;
    return header[2] == 1 ? StillLayout::SgiRunLength : StillLayout::SgiVerbatim;
}

StillLayout tiffLayout(const char*)
{
    return StillLayout::TiffStrips;
}

StillLayout pngLayout(const char*)
{
    return StillLayout::PngRows;
}

StillLayout exrLayout(const char*)
{
    return StillLayout::ExrBlocks;
}

bool builtInAlways()
{
    return true;
}

}   // namespace

bool peekDpxSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes)
{
    uint8_t header[780];
    int64_t fileBytes = 0;
    if (!readHead(path, header, sizeof header, &fileBytes))
        return false;
    const bool bigEndian = header[0] == 'S';
    *width = bigEndian ? loadBe32(header + 772) : loadLe32(header + 772);
    *height = bigEndian ? loadBe32(header + 776) : loadLe32(header + 776);
    *stillBytes = rasterBytesOfClaim(*width, *height);
    return true;
}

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

// clang-format off
const StillReader kStillReaders[] = {
    {ImageFormat::Dpx, "DPX", ".dpx", nullptr, peekDpxSize, loadDpxImage, dpxLayout, false,
     nullptr, nullptr, builtInAlways},
    {ImageFormat::Sgi, "SGI", ".sgi", nullptr, peekSgiSize, loadSgiImage, sgiLayout, false,
     nullptr, nullptr, builtInAlways},
    {ImageFormat::Tiff, "TIFF", ".tif", ".tiff", peekTiffSize, loadTiffImage, tiffLayout, true,
     "libtiff", "libtiff-dev", tiffStillsBuiltIn},
    {ImageFormat::Png, "PNG", ".png", nullptr, peekPngSize, loadPngImage, pngLayout, false,
     "libpng", "libpng-dev", pngStillsBuiltIn},
    {ImageFormat::Exr, "EXR", ".exr", nullptr, peekExrSize, loadExrImage, exrLayout, true,
     "OpenEXR", "libopenexr-dev", exrStillsBuiltIn},
};
// clang-format on
static_assert(sizeof kStillReaders / sizeof kStillReaders[0] == size_t(ImageFormat::Exr) + 1,
              "a row for every format");
const size_t kStillReaderCount = sizeof kStillReaders / sizeof kStillReaders[0];

const StillReader& stillReaderOf(ImageFormat format)
{
    for (const StillReader& reader : kStillReaders)
        if (reader.format == format)
            return reader;
    return kStillReaders[0];   // every format has its row
}

bool peekImageSize(const char* path, ImageFormat format, uint32_t* width, uint32_t* height,
                   int64_t* stillBytes)
{
    return stillReaderOf(format).peek(path, width, height, stillBytes);
}

StillLayout peekStillLayout(const char* path, ImageFormat format)
{
    return stillReaderOf(format).layout(path);
}
