// The AVX2 steps that turn rows of the sums T of a first pass into samples,
// 16 outputs a step, shared by the downsampler (12 rows) and the upsampler
// (8): the second pass adds each row's T times its tap, rounds once with
// 8192 and shifts by 14 (the taps of both passes sum to 128). Included only
// by files compiled with AVX2; internal linkage, as chroma_filter_simd.h
// explains.
//
// Bytes: the rows hold T - 16384 in 16 bits; rows 2m and 2m + 1 are
// interleaved so that pmaddwd applies the tap pair (2m, 2m + 1), and
// round holds 2^21 + 8192, the bias times the tap sum and the half.
//
// 16-bit samples: the rows hold T as 32-bit values, each times its tap
// with pmulld, summed in 32 bits as the reference does.
#ifndef QUARTERSIEVE_CHROMA_SUMS_AVX2_H
#define QUARTERSIEVE_CHROMA_SUMS_AVX2_H

#include "chroma_filter_simd.h"

#include <immintrin.h>

namespace {

// 16 output bytes at out + i from the 2 kPairs rows of sums at column i.
template <int32_t kPairs>
inline __attribute__((always_inline)) void sumsToBytesStep(const int16_t* const* rows, int32_t i,
                                                           const __m256i* taps, __m256i round,
                                                           uint8_t* out)
{
    // Per lane, unpacklo holds columns 0..3 and 8..11, unpackhi 4..7 and
    // 12..15; packs puts them back in order within each lane.
    __m256i lo = round;
    __m256i hi = round;
    for (int32_t m = 0; m < kPairs; ++m) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m] + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m + 1] + i));
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), taps[m]));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), taps[m]));
    }
    const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(lo, 14), _mm256_srai_epi32(hi, 14));
    const __m256i bytes =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
}

// 16 output samples at out + i from the kTaps rows of sums at column i
// (taps[k]: row k's tap in every lane), clipped to 0 .. maxValue.
template <int32_t kTaps>
inline __attribute__((always_inline)) void sumsToWordsStep(const int32_t* const* rows, int32_t i,
                                                           const __m256i* taps, __m256i maxValue,
                                                           uint16_t* out)
{
    __m256i lo = _mm256_set1_epi32(8192);   // the rounding
    __m256i hi = lo;
    for (int32_t k = 0; k < kTaps; ++k) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i + 8));
        lo = _mm256_add_epi32(lo, _mm256_mullo_epi32(a, taps[k]));
        hi = _mm256_add_epi32(hi, _mm256_mullo_epi32(b, taps[k]));
    }
    const __m256i zero = _mm256_setzero_si256();
    lo = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(lo, 14), zero), maxValue);
    hi = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(hi, 14), zero), maxValue);
    // packus works within each 128-bit half: outputs 0-3, 8-11 | 4-7,
    // 12-15; the permutation puts them back in order.
    const __m256i words =
        _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), words);
}

}   // namespace

#endif
