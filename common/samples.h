// Samples in files, shared by both programs: how many bytes one takes.
#ifndef COMMON_SAMPLES_H
#define COMMON_SAMPLES_H

#include <cstdint>

// Bytes per sample in files at a depth: 1 up to 8 bits, 2 (a little-endian
// word holding the value in its low bits) from 9 to 16.
inline int32_t sampleBytesAt(int32_t depth)
{
    return depth > 8 ? 2 : 1;
}

#endif
