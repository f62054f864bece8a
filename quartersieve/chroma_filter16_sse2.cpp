// The chroma filter on 16-bit samples with SSE2: 8 outputs per step in
// both passes, every sum in 32-bit lanes.
//
// Horizontal pass: each sample less 32768 through pmaddwd, 2^22 added back
// (kHorizontalBias): T exactly, |T| <= 65535 x 172 < 2^24.
//
// Vertical pass: SSE2 has no 32-bit multiply, so T is kept split as
// T = hi x 2^15 + lo with lo = T & 0x7FFF (0 .. 32767) in the low word of
// its lane and hi = T >> 15 (|hi| < 344) in the high word. Both halves are
// signed words for pmaddwd; the vertical sum is 2^15 x (sum of the tap x hi)
// + (sum of the tap x lo), the reference's s exactly (it fits 32 bits).
#include "chroma_filter_simd.h"

#include <emmintrin.h>

namespace {

inline __m128i splitIntermediate(__m128i t)
{
    const __m128i lo = _mm_and_si128(t, _mm_set1_epi32(0x7FFF));
    const __m128i hi = _mm_slli_epi32(_mm_srai_epi32(t, 15), 16);
    return _mm_or_si128(lo, hi);
}

inline int32_t joinIntermediate(int32_t split)
{
    return (split >> 16) * 32768 + (split & 0xFFFF);
}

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

// Four outputs' vertical sums from the split rows: rows 2m and 2m + 1
// give one word pair of low halves and one of high halves per lane.
inline __attribute__((always_inline)) __m128i verticalSums(const int32_t* const* rows, int32_t i,
                                                           const __m128i* taps)
{
    const __m128i lowWord = _mm_set1_epi32(0xFFFF);
    __m128i lo = _mm_set1_epi32(8192);   // the rounding
    __m128i hi = _mm_setzero_si128();
    for (int32_t m = 0; m < 6; ++m) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m] + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m + 1] + i));
        const __m128i los = _mm_or_si128(_mm_and_si128(a, lowWord), _mm_slli_epi32(b, 16));
        const __m128i his = _mm_or_si128(_mm_srli_epi32(a, 16), _mm_andnot_si128(lowWord, b));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(los, taps[m]));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(his, taps[m]));
    }
    return _mm_add_epi32(_mm_slli_epi32(hi, 15), lo);
}

// (s + 8192) >> 14 clipped to at most maxValue, less 32768: the signed
// saturation of packssdw then clips what lies below -32768 (a negative
// output) to -32768, that is to 0 once the top bit is flipped back.
inline __m128i clipAndCentre(__m128i sums, __m128i maxValue)
{
    __m128i q = _mm_srai_epi32(sums, 14);
    const __m128i over = _mm_cmpgt_epi32(q, maxValue);
    q = _mm_or_si128(_mm_andnot_si128(over, q), _mm_and_si128(over, maxValue));
    return _mm_sub_epi32(q, _mm_set1_epi32(kSampleBias));
}

inline __attribute__((always_inline)) void verticalStep(const int32_t* const* rows, int32_t i,
                                                        const __m128i* taps, __m128i maxValue,
                                                        uint16_t* out)
{
    const __m128i lo = clipAndCentre(verticalSums(rows, i, taps), maxValue);
    const __m128i hi = clipAndCentre(verticalSums(rows, i + 4, taps), maxValue);
    const __m128i words = _mm_xor_si128(_mm_packs_epi32(lo, hi), _mm_set1_epi16(int16_t(0x8000)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), words);
}

void verticalRow(const int32_t* const* rows, int32_t outWidth, const int16_t* v, int32_t maxValue,
                 uint16_t* out)
{
    __m128i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm_set1_epi32(tapPair(v, m));
    const __m128i max = _mm_set1_epi32(maxValue);
    verticalRowWith<8>(
        rows, outWidth, v, maxValue, out, [&](int32_t i) { verticalStep(rows, i, taps, max, out); },
        joinIntermediate);
}

}   // namespace

void downsampleChromaSse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate)
{
    downsampleWith<int32_t>(uPlane, vPlane, stride, width, height, uv_ph_x, uv_ph_y,
                            (1 << depth) - 1, intermediate, horizontalRow, verticalRow);
}
