// The components of eight interleaved R, G, B pixels picked apart, for
// the AVX2 converters alone (pshufb): their three registers of words
// (0-7, 8-15, 16-23) to one register of one component's eight words.
// Internal linkage: each file's copy stays compiled with AVX2.
#pragma once

#include <immintrin.h>

namespace {

// pshufb masks that pick one component of eight interleaved R, G, B pixels
// out of each of the three registers that hold them (words 0-7, 8-15,
// 16-23); -1 zeroes a byte.
#define WORD_AT(w) char(2 * (w)), char(2 * (w) + 1)
#define NO_WORD char(-1), char(-1)
alignas(16) const char kPick[3][3][16] = {
    // R: words 0 3 6 | 9 12 15 | 18 21
    {{WORD_AT(0), WORD_AT(3), WORD_AT(6), NO_WORD, NO_WORD, NO_WORD, NO_WORD, NO_WORD},
     {NO_WORD, NO_WORD, NO_WORD, WORD_AT(1), WORD_AT(4), WORD_AT(7), NO_WORD, NO_WORD},
     {NO_WORD, NO_WORD, NO_WORD, NO_WORD, NO_WORD, NO_WORD, WORD_AT(2), WORD_AT(5)}},
    // G: words 1 4 7 | 10 13 | 16 19 22
    {{WORD_AT(1), WORD_AT(4), WORD_AT(7), NO_WORD, NO_WORD, NO_WORD, NO_WORD, NO_WORD},
     {NO_WORD, NO_WORD, NO_WORD, WORD_AT(2), WORD_AT(5), NO_WORD, NO_WORD, NO_WORD},
     {NO_WORD, NO_WORD, NO_WORD, NO_WORD, NO_WORD, WORD_AT(0), WORD_AT(3), WORD_AT(6)}},
    // B: words 2 5 | 8 11 14 | 17 20 23
    {{WORD_AT(2), WORD_AT(5), NO_WORD, NO_WORD, NO_WORD, NO_WORD, NO_WORD, NO_WORD},
     {NO_WORD, NO_WORD, WORD_AT(0), WORD_AT(3), WORD_AT(6), NO_WORD, NO_WORD, NO_WORD},
     {NO_WORD, NO_WORD, NO_WORD, NO_WORD, NO_WORD, WORD_AT(1), WORD_AT(4), WORD_AT(7)}},
};
#undef WORD_AT
#undef NO_WORD

// Component c (0 R, 1 G, 2 B) of the eight pixels in parts, in 16-bit
// lanes, the whole values.
inline __m128i pickWords(const __m128i* parts, int c)
{
    __m128i words = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k)
        words = _mm_or_si128(
            words, _mm_shuffle_epi8(parts[k],
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(kPick[c][k]))));
    return words;
}

}   // namespace
