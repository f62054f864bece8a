// The chroma filter on 16-bit samples with SSE2: 8 outputs per step in
// both passes, every sum in 32-bit lanes.
//
// Horizontal pass: each sample less 32768 through pmaddwd, 2^22 added back
// (kHorizontalBias): T exactly, |T| <= 65535 x 172 < 2^24.
//
// Vertical pass: T kept split in two words (chroma_sums_sse2.h).
#include "chroma_sums_sse2.h"

namespace {

// p points at column 2i - 5 of the first of the 8 outputs at out; the step
// reads the 26 columns 2i - 5 .. 2i + 20. Lane l of the load at p + 2m
// holds the column pair (2(i + l) - 5 + 2m, 2(i + l) - 4 + 2m).
inline __attribute__((always_inline)) void horizontalStep(const uint16_t* p, const __m128i* taps,
                                                          int32_t* out)
{
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    __m128i acc0 = _mm_set1_epi32(kHorizontalBias);
    __m128i acc1 = acc0;
    for (int32_t m = 0; m < 6; ++m) {
        const __m128i a =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * m)), flip);
        const __m128i b =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 + 2 * m)), flip);
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(a, taps[m]));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(b, taps[m]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), splitIntermediate(acc0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), splitIntermediate(acc1));
}

void horizontalRow(const uint16_t* row, int32_t width, const int16_t* h, int32_t* out)
{
    __m128i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm_set1_epi32(tapPair(h, m));
    horizontalRowWith<8, 32>(row, width, out,
                             [&](const uint16_t* p, int32_t* to) { horizontalStep(p, taps, to); });
}

void verticalRow(const int32_t* const* rows, int32_t outWidth, const int16_t* v, int32_t maxValue,
                 uint16_t* out)
{
    __m128i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm_set1_epi32(tapPair(v, m));
    const __m128i max = _mm_set1_epi32(maxValue);
    verticalRowWith<8>(
        rows, outWidth, v, maxValue, out,
        [&](int32_t i) { sumsToWordsStep<6>(rows, i, taps, max, out); }, joinIntermediate);
}

}   // namespace

void downsampleChromaSse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate)
{
    downsampleWith<int32_t>(uPlane, vPlane, stride, width, height, uv_ph_x, uv_ph_y,
                            (1 << depth) - 1, intermediate, horizontalRow, verticalRow);
}
