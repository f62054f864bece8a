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
// The one-direction filters (4:2:2, 4:4:0) reuse the two walks with their
// own steps, which round (T + 64) >> 7 and write samples; the upsampler has
// walks of its own (a row's output pairs from a window of input columns,
// an output row from 8 input rows) and the ring of 4:2:0 rows. It keeps
// its rows' sums as the downsampler does: T - 16384 in 16 bits for bytes
// (its T lies in [-11730, 44370], 255 times the sums of its rows' negative
// taps, at most 46, and positive ones, at most 174), T in 32 bits for
// 16-bit samples.
//
// Everything here has internal linkage: each variant's file is compiled
// with its own instruction set, and a shared inline definition could let
// the linker pick the AVX2 copy for code that runs on an older CPU.
#ifndef QUARTERSIEVE_CHROMA_FILTER_SIMD_H
#define QUARTERSIEVE_CHROMA_FILTER_SIMD_H

#include "../../common/vector_steps.h"
#include "chroma_variants.h"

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

// The reference's sums down kTaps rows for the outputs 0 .. width - 1 of
// a row shorter than a vector step: (s + 2^(kShift - 1)) >> kShift over
// the taps, each value taken back to the reference's by valueOf, clipped
// to 0 .. maxValue.
template <int32_t kTaps, int32_t kShift, class In, class Sample, class ValueOf>
inline void columnSumsReference(const In* const* rows, int32_t width, const int16_t* taps,
                                int32_t maxValue, Sample* out, ValueOf valueOf)
{
    for (int32_t i = 0; i < width; ++i) {
        int32_t s = 1 << (kShift - 1);
        for (int32_t k = 0; k < kTaps; ++k)
            s += taps[k] * valueOf(rows[k][i]);
        const int32_t q = s >> kShift;
        out[i] = Sample(q < 0 ? 0 : q > maxValue ? maxValue : q);
    }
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
    if (outWidth < kStep)
        columnSumsReference<12, 14>(rows, outWidth, v, maxValue, out, valueOf);
    else
        runOverlappingSteps<kStep>(outWidth, step);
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

// ---- the one-direction downsamplers ----

// Both planes halved across (4:2:2) with one variant's row function,
// halveRow(row, width, taps, maxValue, out), which writes the width / 2
// samples of a row, clipped to 0 .. maxValue, to out: the first
// intermediate values, copied into the row once it is done, since the
// row's first outputs land on columns its later outputs read.
template <class Sample, class HalveRow>
inline __attribute__((always_inline)) void
downsample422With(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width, int32_t height,
                  int32_t uv_ph_x, int32_t maxValue, int32_t* intermediate, HalveRow halveRow)
{
    const int32_t outWidth = width / 2;
    if (outWidth == 0)
        return;   // nothing to write
    // width / 2 samples fit the floor(width x height / 2) 32-bit values.
    Sample* buffer = reinterpret_cast<Sample*>(intermediate);
    const int16_t* h = PhaseFilterTable[uv_ph_x];
    for (Sample* plane : {uPlane, vPlane})
        for (int32_t r = 0; r < height; ++r) {
            Sample* row = plane + int64_t(r) * stride;
            halveRow(row, width, h, maxValue, buffer);
            std::memcpy(row, buffer, size_t(outWidth) * sizeof(Sample));
        }
}

// Both planes halved down (4:4:0) with one variant's function
// halveColumns(rows, width, taps, maxValue, out), which writes the output
// row of the 12 input rows at rows (clipped to 0 .. maxValue) to out.
// From output row 6 on, row j goes straight into plane row j: output j
// reads rows from 2j - 5 > j on, and every later one from 2j - 3 on. The
// first six output rows (fewer when the plane has fewer) wait in
// intermediate until the last of them is done: output 5 is the last to
// read plane rows 0 .. 5.
template <class Sample, class HalveColumns>
inline __attribute__((always_inline)) void
downsample440With(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width, int32_t height,
                  int32_t uv_ph_y, int32_t maxValue, int32_t* intermediate,
                  HalveColumns halveColumns)
{
    const int32_t outHeight = height / 2;
    if (outHeight == 0)
        return;   // nothing to write
    // At most six rows of width samples: within the width x floor(height / 2)
    // 32-bit values.
    Sample* held = reinterpret_cast<Sample*>(intermediate);
    const int32_t heldRows = std::min(outHeight, 6);
    const int16_t* v = PhaseFilterTable[uv_ph_y];
    for (Sample* plane : {uPlane, vPlane}) {
        const Sample* rows[12];
        for (int32_t j = 0; j < outHeight; ++j) {
            for (int32_t k = 0; k < 12; ++k)
                rows[k] = plane + int64_t(clampTo(2 * j - 5 + k, height)) * stride;
            Sample* out = j < heldRows ? held + int64_t(j) * width : plane + int64_t(j) * stride;
            halveColumns(rows, width, v, maxValue, out);
            if (j == heldRows - 1)
                for (int32_t r = 0; r < heldRows; ++r)
                    std::memcpy(plane + int64_t(r) * stride, held + int64_t(r) * width,
                                size_t(width) * sizeof(Sample));
        }
    }
}

// ---- the upsampler ----

// Output n of a line lies at input (4n - phase) / 8 = b + f/8. Phase 0
// gives output 2m fraction 0 at b = m (input m itself) and output 2m + 1
// fraction 4 at b = m; phase p > 0 gives output 2m fraction 8 - p at
// b = m - 1 and output 2m + 1 fraction 4 - p at b = m. A vector step makes
// the outputs of consecutive pairs (2m, 2m + 1) from the columns m - 4 on:
// tap 0 of output 2m lies over column m - 4 + evenFirst, tap 0 of output
// 2m + 1 over column m - 3.
struct UpsamplePhase {
    const int16_t* even;   // the taps of the outputs 2m
    const int16_t* odd;    // and of the outputs 2m + 1
    int32_t evenFirst;     // 1 for phase 0, else 0
    bool evenIsInput;      // phase 0: output 2m is input m, clipped
};

inline UpsamplePhase upsamplePhase(int32_t phase)
{
    return UpsamplePhase{UpsampleFilterTable[(8 - phase) & 7], UpsampleFilterTable[4 - phase],
                         phase == 0 ? 1 : 0, phase == 0};
}

// One row of outWidth outputs from inWidth inputs with a vector step of
// kPairs output pairs, step(p, to), which reads the kColumns columns from
// p (column m - 4 of its first pair m) on and writes 2 kPairs outputs to
// to. Steps whose columns all lie inside the row run on it, the others on
// a copy of the columns they read with the edge samples repeated, as the
// clamp does. The last step ends at the last pair, overlapping the one
// before, and writes to a copy first: with an odd outWidth its last
// output has no place in the row.
template <int32_t kPairs, int32_t kColumns, class In, class Out, class Step>
inline __attribute__((always_inline)) void upsampleRowWith(const In* row, int32_t inWidth, Out* out,
                                                           int32_t outWidth, Step step)
{
    static_assert(kPairs >= 4, "the first step alone reads columns left of the row");
    const int32_t pairs = (outWidth + 1) / 2;
    alignas(32) In edge[kColumns];
    alignas(32) Out last[2 * kPairs];
    auto edgeStep = [&](int32_t m, Out* to) {
        copyClamped(row, inWidth, m - 4, kColumns, edge);
        step(edge, to);
    };
    int32_t m = 0;
    if (pairs > kPairs) {
        edgeStep(0, out);
        const int32_t insideEnd = inWidth + 4 - kColumns;   // the last m inside
        for (m = kPairs; m < pairs - kPairs && m <= insideEnd; m += kPairs)
            step(row + m - 4, out + 2 * m);
        for (; m < pairs - kPairs; m += kPairs)
            edgeStep(m, out + 2 * m);
        m = pairs - kPairs;
    }
    edgeStep(m, last);
    std::copy(last, last + (outWidth - 2 * m), out + 2 * m);
}

// One output row from the 8 rows at rows with a vector step of kStep
// outputs, step(i), which writes outputs i .. i + kStep - 1. The outputs
// past the last whole step are one more step that ends at the row's end,
// overlapping the one before (it reads only the rows). A row shorter than
// a step is the reference's sum per output, (s + 2^(kShift - 1)) >>
// kShift clipped to 0 .. maxValue, each value taken back to the
// reference's by valueOf: kShift 7 over input samples (4:4:0), 14 over
// the sums of the rows (4:2:0).
template <int32_t kStep, int32_t kShift, class In, class Sample, class Step, class ValueOf>
inline __attribute__((always_inline)) void
upsampleColumnsWith(const In* const* rows, int32_t width, const int16_t* taps, int32_t maxValue,
                    Sample* out, Step step, ValueOf valueOf)
{
    if (width < kStep)
        columnSumsReference<8, kShift>(rows, width, taps, maxValue, out, valueOf);
    else
        runOverlappingSteps<kStep>(width, step);
}

// An output row of fraction 0: its input row, clipped to 0 .. maxValue.
template <class Sample>
inline void copyClipped(const Sample* row, int32_t width, int32_t maxValue, Sample* out)
{
    for (int32_t i = 0; i < width; ++i)
        out[i] = Sample(row[i] > maxValue ? maxValue : row[i]);
}

// Both planes with one variant's functions: upsampleRow(row, inWidth,
// phase, maxValue, out, outWidth) writes a row's outWidth output samples,
// sumRow(row, inWidth, phase, out, outWidth) the row's outWidth sums T (as
// the variant keeps them, Inter), upsampleColumns(rows, width, taps,
// maxValue, out) one output row from the 8 input rows at rows,
// sumColumns(rows, width, taps, maxValue, out) one from 8 rows of sums,
// and copyRow(row, width, maxValue, out) an output row of fraction 0 (its
// input row clipped). 4:2:2 takes upsampleRow alone, 4:4:0 upsampleColumns
// and copyRow on the input rows. For 4:2:0 the sums of the rows go first
// into a ring of the last 16 rows (an output row reads 8 consecutive
// ones) instead of a whole plane, so that they stay in the cache between
// the two passes, and sumColumns makes every output row (of fraction 0
// too, with its identity taps); ringRows x outWidth values of at most 32
// bits always fit the outWidth x inHeight 32-bit values the reference
// needs.
template <class Inter, class Sample, class UpsampleRow, class SumRow, class UpsampleColumns,
          class SumColumns, class CopyRow>
inline __attribute__((always_inline)) void
upsampleWith(const Sample* u, const Sample* v, int32_t inStride, int32_t inWidth, int32_t inHeight,
             Sample* outU, Sample* outV, int32_t outStride, int32_t outWidth, int32_t outHeight,
             int32_t subsample, int32_t uv_ph_x, int32_t uv_ph_y, int32_t maxValue,
             int32_t* intermediate, UpsampleRow upsampleRow, SumRow sumRow,
             UpsampleColumns upsampleColumns, SumColumns sumColumns, CopyRow copyRow)
{
    static_assert(sizeof(Inter) <= sizeof(int32_t), "intermediate values of at most 32 bits");
    const Sample* in[2] = {u, v};
    Sample* out[2] = {outU, outV};
    Inter* ring = reinterpret_cast<Inter*>(intermediate);
    const int32_t ringRows = inHeight < 16 ? inHeight : 16;
    for (int32_t p = 0; p < 2; ++p) {
        if (subsample == kChroma422) {
            for (int32_t r = 0; r < outHeight; ++r)
                upsampleRow(in[p] + int64_t(r) * inStride, inWidth, uv_ph_x, maxValue,
                            out[p] + int64_t(r) * outStride, outWidth);
            continue;
        }
        const bool rowsFirst = subsample != kChroma440;
        int32_t filtered = 0;   // input rows in the ring so far
        for (int32_t n = 0; n < outHeight; ++n) {
            const int32_t eighths = 4 * n - uv_ph_y;
            const int32_t b = eighths >> 3;
            const int16_t* taps = UpsampleFilterTable[eighths & 7];
            Sample* to = out[p] + int64_t(n) * outStride;
            if (rowsFirst) {
                for (const int32_t last = clampTo(b + 4, inHeight); filtered <= last; ++filtered)
                    sumRow(in[p] + int64_t(filtered) * inStride, inWidth, uv_ph_x,
                           ring + int64_t(filtered % ringRows) * outWidth, outWidth);
                const Inter* rows[8];
                for (int32_t k = 0; k < 8; ++k)
                    rows[k] = ring + int64_t(clampTo(b - 3 + k, inHeight) % ringRows) * outWidth;
                sumColumns(rows, outWidth, taps, maxValue, to);
                continue;
            }
            const Sample* rows[8];
            for (int32_t k = 0; k < 8; ++k)
                rows[k] = in[p] + int64_t(clampTo(b - 3 + k, inHeight)) * inStride;
            if ((eighths & 7) == 0)
                copyRow(rows[3], outWidth, maxValue, to);
            else
                upsampleColumns(rows, outWidth, taps, maxValue, to);
        }
    }
}

}   // namespace

#endif
