// RGB to YUV with AVX2: four pixels per double-precision register, eight
// per step. This file alone is compiled with AVX2 enabled.
#include "stillstack.h"

#if defined(__x86_64__) || defined(__i386__)
#include "yuv_convert_simd.h"

#include <immintrin.h>

#include <cstring>

namespace {

// Reads exactly four bytes, from any alignment, and zero-extends them to int32 before the
// conversion, so 200 becomes 200.0 and not -56.0.
inline __m256d loadFour(const uint8_t* p)
{
    int bytes;
    std::memcpy(&bytes, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
}

// Clamping comes before truncation, so the int32 lanes are already in 0 .. 255 when storeEight
// packs them: 90.515 gives 91, 284.825 gives 255 and -28.825 gives 0.
inline __m128i roundToInts(__m256d x)
{
    const __m256d d = _mm256_add_pd(x, _mm256_set1_pd(0.5));
    return _mm256_cvttpd_epi32(
        _mm256_min_pd(_mm256_max_pd(d, _mm256_setzero_pd()), _mm256_set1_pd(255.0)));
}

// Eight int32 lanes (values 0 .. 255) to eight bytes at out.
inline void storeEight(__m128i lo, __m128i hi, uint8_t* out)
{
    // Both packs saturate, which changes nothing for values in 0 .. 255. The lanes of lo come out
    // first, so pixel order is kept.
    const __m128i words = _mm_packs_epi32(lo, hi);
    // The second pack fills both halves with the same eight bytes; only the low half is stored, so
    // nothing past out + 7 is written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// The grouping of each sum has to stay as it is: convertWith sends the last pixels of a block
// through rgbToYuv, and a regrouped sum could round differently, making a pixel's result depend on
// its position. For r = 255, g = b = 0 the sums are y = 76.245, u = 90.515 and v = 284.825, stored
// as 76, 91 and 255.
inline __attribute__((always_inline)) void convertFour(const uint8_t* rp, const uint8_t* gp, const uint8_t* bp, __m128i* y, __m128i* u,
                 __m128i* v)
{
    const __m256d r = loadFour(rp);
    const __m256d g = loadFour(gp);
    const __m256d b = loadFour(bp);
    const __m256d c128 = _mm256_set1_pd(128.0);
    // y = (0.587 g + 0.299 r) + 0.114 b
    const __m256d yd = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.587), g),
                                                   _mm256_mul_pd(_mm256_set1_pd(0.299), r)),
                                     _mm256_mul_pd(_mm256_set1_pd(0.114), b));
    // u = (0.436 b - (0.289 g + 0.147 r)) + 128
    const __m256d ud = _mm256_add_pd(
        _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(0.436), b),
                      _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.289), g),
                                    _mm256_mul_pd(_mm256_set1_pd(0.147), r))),
        c128);
    // v = ((0.615 r - 0.515 g) - 0.1 b) + 128
    const __m256d vd = _mm256_add_pd(
        _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(0.615), r),
                                    _mm256_mul_pd(_mm256_set1_pd(0.515), g)),
                      _mm256_mul_pd(_mm256_set1_pd(0.1), b)),
        c128);
    *y = roundToInts(yd);
    *u = roundToInts(ud);
    *v = roundToInts(vd);
}

// The step handed to convertWith, which calls it only while eight pixels remain in the block; it
// reads and writes exactly eight bytes per plane.
void convertEight(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u,
                  uint8_t* v)
{
    __m128i y0, u0, v0, y1, u1, v1;
    convertFour(r, g, b, &y0, &u0, &v0);
    convertFour(r + 4, g + 4, b + 4, &y1, &u1, &v1);
    storeEight(y0, y1, y);
    storeEight(u0, u1, u);
    storeEight(v0, v1, v);
}

} // namespace

// Must run only on a CPU with AVX2. With count = 1003 the first block takes 64 steps, the second
// 61 steps and three scalar pixels.
void convertPixelsAvx2(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
                       uint8_t* v)
{
    convertWith<8, convertEight>(rgb, count, shift, y, u, v);
    // Clears the upper register halves, since SSE code run after this could otherwise be slowed
    // down.
    _mm256_zeroupper();
}

#endif
