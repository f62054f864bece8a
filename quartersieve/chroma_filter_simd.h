// What the SIMD variants of the chroma filter share: the edge copies, the
// walk over a row in both passes with its overlapping last step and its
// scalar form for rows shorter than a step, and the ring of intermediate
// rows. The same code serves planes of bytes and of 16-bit samples
// (Sample), with 16- or 32-bit intermediate values (Inter); each variant's
// file holds only its arithmetic.
//
// The 8-bit vector variants keep the intermediate values in 16 bits: for every
// phase the horizontal sum T lies in [-5610, 38250] (255 times the sum of a
// row's negative taps, and of its positive taps), so T - 16384 lies in
// [-21994, 21866] and fits a signed 16-bit lane. The vertical pass adds
// the bias back as 128 x 16384 = 2^21 (the vertical taps sum to 128), so
// every sum is the exact integer the reference computes.
//
// The 16-bit variants feed samples to pmaddwd, which takes signed words:
// each sample enters less 32768 (its top bit flipped) and the horizontal
// sum gets 128 x 32768 = 2^22 back (the taps sum to 128), T exactly.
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
constexpr int32_t kSampleBias = 32768;
constexpr int32_t kHorizontalBias = 128 * kSampleBias;   // 2^22

inline int32_t clampTo(int32_t n, int32_t size)
{
    return n < 0 ? 0 : n > size - 1 ? size - 1 : n;
}

// Columns first .. first + count - 1 of a row into out, the columns
// outside the row replaced by its first or last sample, as clampTo does.
template <class Sample>
inline void copyClamped(const Sample* row, int32_t width, int32_t first, int32_t count, Sample* out)
{
    int32_t k = 0;
    for (; k < count && first + k < 0; ++k)
        out[k] = row[0];
    const int32_t inside = std::min(count - k, width - (first + k));
    if (inside > 0) {
        std::memcpy(out + k, row + first + k, size_t(inside) * sizeof(Sample));
        k += inside;
    }
    if (k < count)
        std::fill(out + k, out + count, row[width - 1]);
}

// One intermediate row with a vector step of kStep outputs, step(p, to),
// which reads the kColumns columns from p (column 2i - 5 of its first
// output i) on and writes kStep values to to. The ends of the row, where
// taps fall outside it, run on a copy of the columns they read with the
// edge samples repeated, as the clamp does; the steps between run on the
// row itself while their taps stay inside it (a step at i reads up to
// column 2i + 2 kStep + 4), on an edge copy after; the last kStep outputs
// are one more edge step, overlapping the one before.
template <int32_t kStep, int32_t kColumns, class Sample, class Inter, class Step>
inline __attribute__((always_inline)) void horizontalRowWith(const Sample* row, int32_t width,
                                                             Inter* out, Step step)
{
    const int32_t outWidth = width / 2;
    alignas(32) Sample edge[kColumns];
    auto edgeStep = [&](int32_t i, Inter* to) {
        copyClamped(row, width, 2 * i - 5, kColumns, edge);
        step(edge, to);
    };
    if (outWidth < kStep) {
        alignas(32) Inter all[kStep];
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

// One output row from 12 intermediate rows with a vector step of kStep
// outputs, step(i), which writes outputs i .. i + kStep - 1. The outputs
// past the last whole step are one more step that ends at the row's end,
// overlapping the one before: it reads only intermediate rows, so writing
// its first outputs again gives the same samples. A row shorter than one
// step is the reference's sum per output, each intermediate value taken
// back to the reference's T by valueOf, clipped to 0 .. maxValue.
template <int32_t kStep, class Inter, class Sample, class Step, class ValueOf>
inline __attribute__((always_inline)) void
verticalRowWith(const Inter* const* rows, int32_t outWidth, const int16_t* v, int32_t maxValue,
                Sample* out, Step step, ValueOf valueOf)
{
    if (outWidth < kStep) {
        for (int32_t i = 0; i < outWidth; ++i) {
            int32_t s = 8192;
            for (int32_t k = 0; k < 12; ++k)
                s += v[k] * valueOf(rows[k][i]);
            const int32_t q = s >> 14;
            out[i] = Sample(q < 0 ? 0 : q > maxValue ? maxValue : q);
        }
        return;
    }
    int32_t i = 0;
    for (; i + kStep <= outWidth; i += kStep)
        step(i);
    if (i < outWidth)
        step(outWidth - kStep);
}

// A pair of 16-bit taps as one 32-bit lane for pmaddwd: low word first.
inline int32_t tapPair(const int16_t* taps, int32_t m)
{
    return int32_t(uint32_t(uint16_t(taps[2 * m])) | uint32_t(uint16_t(taps[2 * m + 1])) << 16);
}

// Both planes with one variant's row functions,
// horizontalRow(row, width, taps, out) and verticalRow(rows, outWidth,
// taps, maxValue, out), outputs clipped to 0 .. maxValue. Instead of a
// whole plane of intermediate rows the variants keep a ring of the last 16
// (an output row reads 12 consecutive ones), so the rows stay in the cache
// between the two passes. Output row j overwrites plane row j only after
// every input row up to 2j + 6 has been filtered, and row j is one of
// those, so working in place is safe as in the reference. stride counts
// samples; only the width x height picture is read.
template <class Inter, class Sample, class HorizontalRow, class VerticalRow>
inline __attribute__((always_inline)) void
downsampleWith(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width, int32_t height,
               int32_t uv_ph_x, int32_t uv_ph_y, int32_t maxValue, int32_t* intermediate,
               HorizontalRow horizontalRow, VerticalRow verticalRow)
{
    const int32_t outWidth = width / 2;
    const int32_t outHeight = height / 2;
    if (outWidth == 0 || outHeight == 0)
        return;   // nothing to write
    // 16- or 32-bit rows: ringRows x outWidth values always fit the buffer
    // sized for the reference's whole plane of 32-bit values.
    static_assert(sizeof(Inter) <= sizeof(int32_t), "intermediate values of at most 32 bits");
    Inter* t = reinterpret_cast<Inter*>(intermediate);
    const int32_t ringRows = height < 16 ? height : 16;
    const int16_t* h = PhaseFilterTable[uv_ph_x];
    const int16_t* v = PhaseFilterTable[uv_ph_y];
    for (Sample* plane : {uPlane, vPlane}) {
        int32_t filtered = 0;   // input rows done so far
        const Inter* rows[12];
        for (int32_t j = 0; j < outHeight; ++j) {
            const int32_t last = clampTo(2 * j + 6, height);
            for (; filtered <= last; ++filtered)
                horizontalRow(plane + int64_t(filtered) * stride, width, h,
                              t + int64_t(filtered % ringRows) * outWidth);
            for (int32_t k = 0; k < 12; ++k)
                rows[k] = t + int64_t(clampTo(2 * j - 5 + k, height) % ringRows) * outWidth;
            verticalRow(rows, outWidth, v, maxValue, plane + int64_t(j) * stride);
        }
    }
}

}   // namespace

#endif
