// What the SIMD variants of the chroma filter share: the edge copies, the
// scalar tail computation and the layout of their intermediate rows.
//
// The vector variants keep the intermediate values in 16 bits: for every
// phase the horizontal sum T lies in [-5610, 38250] (255 times the sum of a
// row's negative taps, and of its positive taps), so T - 16384 lies in
// [-21994, 21866] and fits a signed 16-bit lane. The vertical pass adds
// the bias back as 128 x 16384 = 2^21 (the vertical taps sum to 128), so
// every sum is the exact integer the reference computes.
//
// Everything here has internal linkage: each variant's file is compiled
// with its own instruction set, and a shared inline definition could let
// the linker pick the AVX2 copy for code that runs on an older CPU.
#ifndef QUARTERSIEVE_CHROMA_FILTER_SIMD_H
#define QUARTERSIEVE_CHROMA_FILTER_SIMD_H

#include "quartersieve.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int32_t kIntermediateBias = 16384;
constexpr int32_t kVerticalBias = 128 * kIntermediateBias;   // 2^21

inline int32_t clampTo(int32_t n, int32_t size)
{
    return n < 0 ? 0 : n > size - 1 ? size - 1 : n;
}

// Columns first .. first + count - 1 of a row into out, the columns
// outside the row replaced by its first or last sample, as clampTo does.
inline void copyClamped(const uint8_t* row, int32_t width, int32_t first, int32_t count,
                        uint8_t* out)
{
    int32_t k = 0;
    for (; k < count && first + k < 0; ++k)
        out[k] = row[0];
    const int32_t inside = std::min(count - k, width - (first + k));
    if (inside > 0) {
        std::memcpy(out + k, row + first + k, size_t(inside));
        k += inside;
    }
    if (k < count)
        std::memset(out + k, row[width - 1], size_t(count - k));
}

// One intermediate row with a vector step of kStep outputs, step(p, to),
// which reads the kColumns columns from p (column 2i - 5 of its first
// output i) on and writes kStep values to to. The ends of the row, where
// taps fall outside it, run on a copy of the columns they read with the
// edge samples repeated, as the clamp does; the steps between run on the
// row itself while their taps stay inside it (a step at i reads up to
// column 2i + 2 kStep + 4), on an edge copy after; the last kStep outputs
// are one more edge step, overlapping the one before.
template <int32_t kStep, int32_t kColumns, class Step>
inline __attribute__((always_inline)) void horizontalRowWith(const uint8_t* row, int32_t width,
                                                             int16_t* out, Step step)
{
    const int32_t outWidth = width / 2;
    alignas(32) uint8_t edge[kColumns];
    auto edgeStep = [&](int32_t i, int16_t* to) {
        copyClamped(row, width, 2 * i - 5, kColumns, edge);
        step(edge, to);
    };
    if (outWidth < kStep) {
        alignas(32) int16_t all[kStep];
        edgeStep(0, all);
        std::copy(all, all + outWidth, out);
        return;
    }
    const int32_t lastStep = (width - (2 * kStep + 5)) / 2;
    const int32_t insideEnd = std::min(lastStep, outWidth - kStep - 1);
    edgeStep(0, out);
    int32_t i = kStep;
    for (; i <= insideEnd; i += kStep)
        step(row + 2 * i - 5, out + i);
    for (; i < outWidth - kStep; i += kStep)
        edgeStep(i, out + i);
    edgeStep(outWidth - kStep, out + outWidth - kStep);
}

// One output sample from 12 biased intermediate rows.
inline uint8_t verticalSample(const int16_t* const* rows, const int16_t* v, int32_t i)
{
    int32_t s = kVerticalBias;
    for (int32_t k = 0; k < 12; ++k)
        s += v[k] * rows[k][i];
    const int32_t q = (s + 8192) >> 14;
    return uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
}

// A pair of 16-bit taps as one 32-bit lane for pmaddwd: low word first.
inline int32_t tapPair(const int16_t* taps, int32_t m)
{
    return int32_t(uint32_t(uint16_t(taps[2 * m])) | uint32_t(uint16_t(taps[2 * m + 1])) << 16);
}

// Both planes with one variant's row functions. Instead of a whole plane
// of intermediate rows the variants keep a ring of the last 16 (an output
// row reads 12 consecutive ones), so the rows stay in the cache between the
// two passes. Output row j overwrites plane row j only after every input
// row up to 2j + 6 has been filtered, and row j is one of those, so working
// in place is safe as in the reference.
template <void (*horizontalRow)(const uint8_t*, int32_t, const int16_t*, int16_t*),
          void (*verticalRow)(const int16_t* const*, int32_t, const int16_t*, uint8_t*)>
void downsampleWith(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width, int32_t height,
                    int32_t uv_ph_x, int32_t uv_ph_y, int32_t* intermediate)
{
    const int32_t outWidth = width / 2;
    const int32_t outHeight = height / 2;
    if (outWidth == 0 || outHeight == 0)
        return;   // nothing to write
    // 16-bit rows: ringRows x outWidth x 2 bytes always fit the buffer
    // sized for the reference's whole plane of 32-bit values.
    int16_t* t = reinterpret_cast<int16_t*>(intermediate);
    const int32_t ringRows = height < 16 ? height : 16;
    const int16_t* h = PhaseFilterTable[uv_ph_x];
    const int16_t* v = PhaseFilterTable[uv_ph_y];
    for (uint8_t* plane : {uPlane, vPlane}) {
        int32_t filtered = 0;   // input rows done so far
        const int16_t* rows[12];
        for (int32_t j = 0; j < outHeight; ++j) {
            const int32_t last = clampTo(2 * j + 6, height);
            for (; filtered <= last; ++filtered)
                horizontalRow(plane + int64_t(filtered) * stride, width, h,
                              t + int64_t(filtered % ringRows) * outWidth);
            for (int32_t k = 0; k < 12; ++k)
                rows[k] = t + int64_t(clampTo(2 * j - 5 + k, height) % ringRows) * outWidth;
            verticalRow(rows, outWidth, v, plane + int64_t(j) * stride);
        }
    }
}

}   // namespace

#endif
