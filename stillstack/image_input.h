// What the DPX and SGI readers share: opening, sizing, byte order and the
// way they report a failure.
#ifndef STILLSTACK_IMAGE_INPUT_H
#define STILLSTACK_IMAGE_INPUT_H

#include "stillstack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// An image file open for binary reading; closed when it goes out of scope,
// so every early return of a reader closes it.
struct ImageFile {
    FILE* file = nullptr;
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile()
    {
        if (file != nullptr)
            std::fclose(file);
    }
};

// A block of bytes from malloc, released when it goes out of scope; data
// is nullptr when memory ran out (readers report that, never throw).
struct ByteBlock {
    uint8_t* data = nullptr;
    explicit ByteBlock(size_t bytes)
        : data(static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1)))
    {
    }
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;
    ~ByteBlock() { std::free(data); }
};

// Opens the image; when it cannot, fills error with "Can't open <path> for
// read" and a line with the system's reason (for standard error) and
// returns false.
bool openImage(const char* path, ImageFile* image, ReaderError* error);

// The first bytes of a still and its length, for a peek; false when
// either cannot be had.
bool readHead(const char* path, uint8_t* header, size_t wanted, int64_t* fileBytes);

// What a damaged header may claim, at most, in the bytes of a still: 2^40
// pixels, more than any budget.
int64_t rasterBytesOfClaim(uint32_t width, uint32_t height);

// The file's length in bytes, or -1 when it cannot be told (a pipe).
int64_t fileLength(FILE* file);

// Fills error with a reader message for standard output, formatted as by
// printf; returns nullptr, for the reader to return.
RgbRaster* readerFailure(ReaderError* error, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// After readerFailure: a second line that says why, formatted as by
// printf (what the file holds against what was needed, or what was found);
// returns nullptr.
RgbRaster* addReaderReason(ReaderError* error, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// After readerFailure for a read that came back short: the system's
// reason when the read failed, else how many of the bytes wanted were
// read before the file ended; returns nullptr.
RgbRaster* addReadReason(ReaderError* error, FILE* file, uint64_t got, uint64_t wanted);

// The raster, or, when there is none, the error printed and the process
// ended with status 1.
RgbRaster* rasterOrExit(RgbRaster* raster, const ReaderError& error);

inline uint32_t loadBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline uint32_t loadLe32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

inline uint16_t loadBe16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

inline uint16_t loadLe16(const uint8_t* p)
{
    return uint16_t(p[1] << 8 | p[0]);
}

#endif
