// The depth check with AVX2: sixteen words a vector, four vectors a step;
// a step that holds a word above the largest is searched by the reference,
// which finds the same first one.
#include "../../common/vector_steps.h"
#include "sample_check_variants.h"

#include <immintrin.h>

int64_t firstWordAboveAvx2(const uint8_t* bytes, int64_t count, uint16_t largest)
{
    const __m256i limit = _mm256_set1_epi16(int16_t(largest));
    return findInWholeSteps<64>(
        count,
        [&](int64_t n) {
            const uint8_t* at = bytes + 2 * n;
            // A word's excess over the largest, saturated at 0: nonzero only
            // where it is above.
            const __m256i a = _mm256_subs_epu16(_mm256_loadu_si256((const __m256i*)at), limit);
            const __m256i b =
                _mm256_subs_epu16(_mm256_loadu_si256((const __m256i*)(at + 32)), limit);
            const __m256i c =
                _mm256_subs_epu16(_mm256_loadu_si256((const __m256i*)(at + 64)), limit);
            const __m256i d =
                _mm256_subs_epu16(_mm256_loadu_si256((const __m256i*)(at + 96)), limit);
            const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
            return !_mm256_testz_si256(any, any);
        },
        [&](int64_t start, int64_t n) {
            return firstWordAboveReference(bytes + 2 * start, n, largest);
        });
}
