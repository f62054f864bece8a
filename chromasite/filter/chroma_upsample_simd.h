// What the upsampler's variant files (chroma_upsample_sse2.cpp,
// chroma_upsample_avx2.cpp) share beyond chroma_filter_simd.h: the
// functions each of them defines, and the call of upsampleWith with them.
// Internal linkage, as chroma_filter_simd.h explains.
#ifndef QUARTERSIEVE_CHROMA_UPSAMPLE_SIMD_H
#define QUARTERSIEVE_CHROMA_UPSAMPLE_SIMD_H

#include "chroma_filter_simd.h"

namespace {

// The functions of an upsampler variant's file (chroma_upsample_*.cpp),
// for bytes (their rows' sums kept as int16_t, T - 16384) and 16-bit
// samples (int32_t, as the variant keeps T), as upsampleWith takes them.
void upsampleRow(const uint8_t* row, int32_t inWidth, int32_t phase, int32_t maxValue, uint8_t* out,
                 int32_t outWidth);
void upsampleRow(const uint16_t* row, int32_t inWidth, int32_t phase, int32_t maxValue,
                 uint16_t* out, int32_t outWidth);
void sumRow(const uint8_t* row, int32_t inWidth, int32_t phase, int16_t* out, int32_t outWidth);
void sumRow(const uint16_t* row, int32_t inWidth, int32_t phase, int32_t* out, int32_t outWidth);
void upsampleColumns(const uint8_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                     uint8_t* out);
void upsampleColumns(const uint16_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                     uint16_t* out);
void sumColumns(const int16_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                uint8_t* out);
void sumColumns(const int32_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                uint16_t* out);

// Both planes with the variant's functions above.
template <class Inter, class Sample>
void upsampleChromaWith(const Sample* u, const Sample* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, Sample* outU, Sample* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t maxValue, int32_t* intermediate)
{
    upsampleWith<Inter>(
        u, v, inStride, inWidth, inHeight, outU, outV, outStride, outWidth, outHeight, subsample,
        uv_ph_x, uv_ph_y, maxValue, intermediate,
        [](const Sample* row, int32_t inW, int32_t phase, int32_t max, Sample* out, int32_t outW) {
            upsampleRow(row, inW, phase, max, out, outW);
        },
        [](const Sample* row, int32_t inW, int32_t phase, Inter* out, int32_t outW) {
            sumRow(row, inW, phase, out, outW);
        },
        [](const Sample* const* rows, int32_t w, const int16_t* taps, int32_t max, Sample* out) {
            upsampleColumns(rows, w, taps, max, out);
        },
        [](const Inter* const* rows, int32_t w, const int16_t* taps, int32_t max, Sample* out) {
            sumColumns(rows, w, taps, max, out);
        },
        copyClipped<Sample>);
}

}   // namespace

#endif
