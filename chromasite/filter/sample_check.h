// Samples within their depth: a file of 9- to 15-bit samples holds each
// in a 16-bit little-endian word whose value is at most 2^d - 1. A larger
// one means the file is of another depth (8-bit bytes read in pairs, or
// 16-bit words), and is refused where it is read: the scan for the first
// word above the largest value, its scalar reference and its vector
// variants, and the message that names it.
#ifndef QUARTERSIEVE_SAMPLE_CHECK_H
#define QUARTERSIEVE_SAMPLE_CHECK_H

#include "../../common/cpu_features.h"

#include <cstdint>
#include <string>

// The index of the first of count 16-bit little-endian words (at bytes,
// any alignment) whose value is above largest, or count when none is.
using FirstWordAbove = int64_t (*)(const uint8_t* bytes, int64_t count, uint16_t largest);

struct SampleChecks {
    FirstWordAbove firstWordAbove = nullptr;
};

// A level's entries (Scalar: the reference; Sse2 and Avx2 on x86 only,
// nullptr elsewhere), and those of the best level this CPU runs, chosen
// once.
SampleChecks sampleChecksFor(SimdLevel level);
const SampleChecks& sampleChecks();

int64_t firstWordAboveReference(const uint8_t* bytes, int64_t count, uint16_t largest);

// Whether samples of this depth are checked: 9 to 15 bits (8-bit bytes
// and 16-bit words hold no value above their largest).
bool depthIsChecked(int32_t depth);

// One plane of a frame, as the check names it.
struct CheckedPlane {
    const char* name;   // "Y", "U", "V"
    const uint8_t* bytes;
    int64_t samples;
};

// The planes checked in order; false, with the message in *message, at the
// first sample above 2^depth - 1. frame counts from 1. Always true at a
// depth that is not checked.
bool planesWithinDepth(const CheckedPlane* planes, int count, int32_t depth, int64_t frame,
                       std::string* message);

// "frame 1, plane Y: sample 61166 exceeds 1023, the largest 10-bit value:
// is the input 8-bit or 16-bit?"
std::string sampleAboveDepthText(int64_t frame, const char* plane, uint32_t value, int32_t depth);

#endif
