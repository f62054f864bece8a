// The depth check with SSE2: eight words a vector, four vectors a step;
// a step that holds a word above the largest is searched by the reference,
// which finds the same first one.
#include "../../common/vector_steps.h"
#include "sample_check_variants.h"

#include <emmintrin.h>

int64_t firstWordAboveSse2(const uint8_t* bytes, int64_t count, uint16_t largest)
{
    const __m128i limit = _mm_set1_epi16(int16_t(largest));
    const __m128i zero = _mm_setzero_si128();
    return findInWholeSteps<32>(
        count,
        [&](int64_t n) {
            const uint8_t* at = bytes + 2 * n;
            // A word's excess over the largest, saturated at 0: nonzero only
            // where it is above.
            const __m128i a = _mm_subs_epu16(_mm_loadu_si128((const __m128i*)at), limit);
            const __m128i b = _mm_subs_epu16(_mm_loadu_si128((const __m128i*)(at + 16)), limit);
            const __m128i c = _mm_subs_epu16(_mm_loadu_si128((const __m128i*)(at + 32)), limit);
            const __m128i d = _mm_subs_epu16(_mm_loadu_si128((const __m128i*)(at + 48)), limit);
            const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF;
        },
        [&](int64_t start, int64_t n) {
            return firstWordAboveReference(bytes + 2 * start, n, largest);
        });
}
