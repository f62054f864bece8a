// transferSamples with AVX2: eight samples a step. This file alone is
// compiled with AVX2 enabled.
//
// A step whose eight floats are all normal halves or zeros, told from
// their bits as the reference tells them (the low 13 bits clear and an
// exponent of a normal half, or no bits but the sign), looks the eight up
// in the half table by gathers: the very doubles the reference looks up.
// Such a float is finite, so it clips exactly when it is below 0 (its sign
// set, and not a zero) or above the curve's top (compared in double, as
// transferClips compares it), which is the table's flag for its half. Any
// other step (a NaN, an infinity, a subnormal, a float no half holds) and
// the last few samples go through the reference itself.
#include "../../common/vector_steps.h"
#include "colour_variants.h"

#include <immintrin.h>

int64_t transferSamplesAvx2(const float* linear, size_t count, Transfer transfer, double nits,
                            const HalfTransferTable* table, double* out)
{
    const bool useTable = table != nullptr && table->transfer == transfer && table->nits == nits &&
                          table->value.size() == 65536;
    if (!useTable)
        return transferSamples(linear, count, transfer, nits, table, out);
    const double* values = table->value.data();
    const __m256d top = _mm256_set1_pd(transferTop(transfer, nits));
    const __m256i lowBits = _mm256_set1_epi32(0x1FFF);
    const __m256i exponentBits = _mm256_set1_epi32(0xFF);
    const __m256i magnitudeBits = _mm256_set1_epi32(0x7FFFFFFF);
    const __m256i signBit = _mm256_set1_epi32(0x8000);
    const __m256i mantissaBits = _mm256_set1_epi32(0x3FF);
    const __m256i zero = _mm256_setzero_si256();
    const __m256d none = _mm256_setzero_pd();
    const __m256d every = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const auto steps = [&](size_t whole) {
        int64_t clipped = 0;
        for (size_t n = 0; n < whole; n += 8) {
            const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(linear + n));
            const __m256i exponent = _mm256_and_si256(_mm256_srli_epi32(bits, 23), exponentBits);
            // Exponents 113 .. 142: the halves' 1 .. 30.
            const __m256i normal = _mm256_and_si256(
                _mm256_cmpeq_epi32(_mm256_and_si256(bits, lowBits), zero),
                _mm256_and_si256(_mm256_cmpgt_epi32(exponent, _mm256_set1_epi32(112)),
                                 _mm256_cmpgt_epi32(_mm256_set1_epi32(143), exponent)));
            const __m256i isZero = _mm256_cmpeq_epi32(_mm256_and_si256(bits, magnitudeBits), zero);
            if (_mm256_movemask_epi8(_mm256_or_si256(normal, isZero)) != -1) {
                clipped += transferSamples(linear + n, 8, transfer, nits, table, out + n);
                continue;
            }
            const __m256i sign = _mm256_and_si256(_mm256_srli_epi32(bits, 16), signBit);
            const __m256i normalHalf = _mm256_or_si256(
                sign, _mm256_or_si256(
                          _mm256_slli_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(112)), 10),
                          _mm256_and_si256(_mm256_srli_epi32(bits, 13), mantissaBits)));
            const __m256i half = _mm256_blendv_epi8(sign, normalHalf, normal);
            // The masked form, with every lane taken: the plain one leaves its
            // source register undefined, which compilers warn of.
            const __m256d low =
                _mm256_mask_i32gather_pd(none, values, _mm256_castsi256_si128(half), every, 8);
            const __m256d high =
                _mm256_mask_i32gather_pd(none, values, _mm256_extracti128_si256(half, 1), every, 8);
            _mm256_storeu_pd(out + n, low);
            _mm256_storeu_pd(out + n + 4, high);
            // Below 0: the sign without a zero. Above the top: in double.
            const int below =
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(isZero, bits)));
            const __m256 floats = _mm256_castsi256_ps(bits);
            const int above =
                _mm256_movemask_pd(_mm256_cmp_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(floats)),
                                                 top, _CMP_GT_OQ)) |
                _mm256_movemask_pd(_mm256_cmp_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(floats, 1)),
                                                 top, _CMP_GT_OQ))
                    << 4;
            clipped += __builtin_popcount(unsigned(below | above));
        }
        _mm256_zeroupper();
        return clipped;
    };
    return runWholeSteps<8>(count, steps, [&](size_t start, size_t n) {
        return transferSamples(linear + start, n, transfer, nits, table, out + start);
    });
}
