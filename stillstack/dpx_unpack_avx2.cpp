// 10-bit DPX words to R, G, B with AVX2: eight words per step. This file
// alone is compiled with AVX2 enabled.
//
// Per 32-bit word w: R = w >> 22, G = (w >> 12) & 0x3FF, B = (w >> 2) & 0x3FF,
// exactly splitDpxWord for depth 10. Each 128-bit lane then holds four
// pixels as dwords R | G << 16 and B, which two byte shuffles interleave
// into the raster's R, G, B order (24 bytes per lane).
#include "stillstack.h"

#include <immintrin.h>

namespace {

#define B2(k) char(k), char((k) + 1)
#define NONE2 char(-1), char(-1)

// Bytes 0..15 of a lane's output: R0 G0 B0 R1 G1 B1 R2 G2.
alignas(32) const char kFirstFromRg[32] = {B2(0), B2(2), NONE2, B2(4), B2(6), NONE2, B2(8), B2(10),
                                           B2(0), B2(2), NONE2, B2(4), B2(6), NONE2, B2(8), B2(10)};
alignas(32) const char kFirstFromB[32] = {NONE2, NONE2, B2(0), NONE2, NONE2, B2(4), NONE2, NONE2,
                                          NONE2, NONE2, B2(0), NONE2, NONE2, B2(4), NONE2, NONE2};
// Bytes 16..23: B2 R3 G3 B3 (the upper half is unused).
alignas(32) const
    char kSecondFromRg[32] = {NONE2, B2(12), B2(14), NONE2, NONE2, NONE2, NONE2, NONE2,
                              NONE2, B2(12), B2(14), NONE2, NONE2, NONE2, NONE2, NONE2};
alignas(32) const char kSecondFromB[32] = {B2(8), NONE2, NONE2, B2(12), NONE2, NONE2, NONE2, NONE2,
                                           B2(8), NONE2, NONE2, B2(12), NONE2, NONE2, NONE2, NONE2};
// Reverses the bytes of every dword: big-endian words to native order.
alignas(32) const char kSwap32[32] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                      3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

#undef B2
#undef NONE2

inline __m256i mask(const char* m)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

}   // namespace

void splitDpx10WordsAvx2(const uint8_t* p, size_t words, bool bigEndian, uint16_t* out)
{
    const __m256i tenBits = _mm256_set1_epi32(0x3FF);
    size_t n = 0;
    for (; n + 8 <= words; n += 8, p += 32, out += 24) {
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if (bigEndian)
            w = _mm256_shuffle_epi8(w, mask(kSwap32));
        const __m256i r = _mm256_srli_epi32(w, 22);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(w, 12), tenBits);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(w, 2), tenBits);
        const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi32(g, 16));
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(rg, mask(kFirstFromRg)),
                                              _mm256_shuffle_epi8(b, mask(kFirstFromB)));
        const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(rg, mask(kSecondFromRg)),
                                               _mm256_shuffle_epi8(b, mask(kSecondFromB)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8), _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 20), _mm256_extracti128_si256(second, 1));
    }
    if (n < words)
        splitDpx10WordsReference(p, words - n, bigEndian, out);
    _mm256_zeroupper();
}
