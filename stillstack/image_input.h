// What the DPX and SGI readers share: opening, sizing and byte order.
#ifndef STILLSTACK_IMAGE_INPUT_H
#define STILLSTACK_IMAGE_INPUT_H

#include <cstdint>
#include <cstdio>

// Opens the image for binary reading, or prints "Can't open <path> for
// read" to standard error and ends the process with status 1.
FILE* openImageOrExit(const char* path);

// The file's length in bytes, or -1 when it cannot be told (a pipe).
int64_t fileLength(FILE* file);

// Prints a reader's message to standard output and ends the process with
// status 1.
[[noreturn]] void readerFailure(const char* message);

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

#endif
