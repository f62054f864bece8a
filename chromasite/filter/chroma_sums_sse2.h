// The SSE2 steps that turn rows of the sums T of a first pass into samples,
// shared by the downsampler (12 rows a step) and the upsampler (8): the
// second pass adds each row's T times its tap, rounds once with 8192 and
// shifts by 14 (the taps of both passes sum to 128). Included only by files
// compiled with SSE2; internal linkage, as chroma_filter_simd.h explains.
//
// Bytes: the rows hold T - 16384 in 16 bits; rows 2m and 2m + 1 are
// interleaved so that pmaddwd applies the tap pair (2m, 2m + 1), and
// round holds 2^21 + 8192, the bias times the tap sum and the half.
//
// 16-bit samples: SSE2 has no 32-bit multiply, so T is kept split as
// T = hi x 2^15 + lo with lo = T & 0x7FFF (0 .. 32767) in the low word of
// its lane and hi = T >> 15 in the high word (|hi| < 350: |T| <= 65535 x
// 174). Both halves are signed words for pmaddwd; the sum is 2^15 x (sum of
// the tap x hi) + (sum of the tap x lo), the reference's s exactly (it fits
// 32 bits).
#ifndef QUARTERSIEVE_CHROMA_SUMS_SSE2_H
#define QUARTERSIEVE_CHROMA_SUMS_SSE2_H

#include "chroma_filter_simd.h"

#include <emmintrin.h>

namespace {

// 8 output bytes at out + i from the 2 kPairs rows of sums at column i.
template <int32_t kPairs>
inline __attribute__((always_inline)) void sumsToBytesStep(const int16_t* const* rows, int32_t i,
                                                           const __m128i* taps, __m128i round,
                                                           uint8_t* out)
{
    __m128i lo = round;
    __m128i hi = round;
    for (int32_t m = 0; m < kPairs; ++m) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m] + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m + 1] + i));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps[m]));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps[m]));
    }
    // Arithmetic shift, then saturation to 16 and to unsigned 8 bits: the
    // clip to 0 .. 255.
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
}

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

// Four outputs' sums, rounded, from the 2 kPairs split rows: rows 2m and
// 2m + 1 give one word pair of low halves and one of high halves per lane.
template <int32_t kPairs>
inline __attribute__((always_inline)) __m128i verticalSums(const int32_t* const* rows, int32_t i,
                                                           const __m128i* taps)
{
    const __m128i lowWord = _mm_set1_epi32(0xFFFF);
    __m128i lo = _mm_set1_epi32(8192);   // the rounding
    __m128i hi = _mm_setzero_si128();
    for (int32_t m = 0; m < kPairs; ++m) {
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

// 8 output samples at out + i from the 2 kPairs split rows at column i,
// clipped to 0 .. maxValue.
template <int32_t kPairs>
inline __attribute__((always_inline)) void sumsToWordsStep(const int32_t* const* rows, int32_t i,
                                                           const __m128i* taps, __m128i maxValue,
                                                           uint16_t* out)
{
    const __m128i lo = clipAndCentre(verticalSums<kPairs>(rows, i, taps), maxValue);
    const __m128i hi = clipAndCentre(verticalSums<kPairs>(rows, i + 4, taps), maxValue);
    const __m128i words = _mm_xor_si128(_mm_packs_epi32(lo, hi), _mm_set1_epi16(int16_t(0x8000)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), words);
}

}   // namespace

#endif
