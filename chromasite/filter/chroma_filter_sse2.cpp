// The chroma filter with SSE2: 8 outputs per step in both passes.
#include "chroma_sums_sse2.h"

#include <algorithm>

namespace {

// Intermediate row: out[i] = T[i] - 16384. Output i reads input columns
// 2i - 5 .. 2i + 6; pmaddwd multiplies the column pair (2i - 5 + 2m,
// 2i - 4 + 2m) by the tap pair (2m, 2m + 1), four outputs per register.
//
// p points at column 2i - 5 of the first of the 8 outputs at out.
inline __attribute__((always_inline)) void horizontalStep(const uint8_t* p, const __m128i* taps,
                                                          int16_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(kIntermediateBias);
    __m128i acc0 = zero;
    __m128i acc1 = zero;
    for (int32_t m = 0; m < 6; ++m) {
        const __m128i a =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * m)), zero);
        const __m128i b = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 + 2 * m)), zero);
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(a, taps[m]));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(b, taps[m]));
    }
    acc0 = _mm_sub_epi32(acc0, bias);
    acc1 = _mm_sub_epi32(acc1, bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(acc0, acc1));
}

void horizontalRow(const uint8_t* row, int32_t width, const int16_t* h, int16_t* out)
{
    __m128i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm_set1_epi32(tapPair(h, m));
    // A step reads the 26 columns 2i - 5 .. 2i + 20.
    horizontalRowWith<8, 32>(row, width, out,
                             [&](const uint8_t* p, int16_t* to) { horizontalStep(p, taps, to); });
}

void verticalRow(const int16_t* const* rows, int32_t outWidth, const int16_t* v, int32_t maxValue,
                 uint8_t* out)
{
    __m128i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm_set1_epi32(tapPair(v, m));
    const __m128i round = _mm_set1_epi32(kVerticalBias + 8192);
    verticalRowWith<8>(
        rows, outWidth, v, maxValue, out,
        [&](int32_t i) { sumsToBytesStep<6>(rows, i, taps, round, out); },
        [](int16_t t) { return int32_t(t) + kIntermediateBias; });
}

}   // namespace

void downsampleChromaSse2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t /*depth*/,
                          int32_t* intermediate)
{
    downsampleWith<int16_t>(uPlane, vPlane, stride, width, height, uv_ph_x, uv_ph_y, 255,
                            intermediate, horizontalRow, verticalRow);
}
