// RGB to YUV with SSE2: two pixels per double-precision register, four
// per step.
#include "stillstack.h"

#if defined(__x86_64__) || defined(__i386__)
#include "yuv_convert_simd.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// Two bytes at p as two doubles.
inline __m128d loadTwo(const uint8_t* p)
{
    // Built from two single-byte reads, so nothing past p[1] is touched and p needs no alignment.
    const __m128i bytes = _mm_cvtsi32_si128(int(p[0]) | int(p[1]) << 8);
    const __m128i zero = _mm_setzero_si128();
    // SSE2 has no direct widening from bytes to int32, so interleaving with zero twice does it: 8
    // to 16 bits, then 16 to 32. The conversion uses the low two lanes.
    return _mm_cvtepi32_pd(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

// The two results land in the low half of the register and the upper half is zero, which is why
// storeFour has to join two of them. As examples, 239.18 gives 239 and -28.825 gives 0.
inline __m128i roundToInts(__m128d x)
{
    const __m128d d = _mm_add_pd(x, _mm_set1_pd(0.5));
    return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(d, _mm_setzero_pd()), _mm_set1_pd(255.0)));
}

// Four int32 lanes (values 0 .. 255) to four bytes at out.
inline void storeFour(__m128i lo, __m128i hi, uint8_t* out)
{
    // Joins the two low halves, lo first, so the four pixels stay in order.
    const __m128i ints = _mm_unpacklo_epi64(lo, hi);
    const __m128i words = _mm_packs_epi32(ints, ints);
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    // Copies just the four packed bytes; out may have any alignment.
    std::memcpy(out, &bytes, 4);
}

// Keeps the same grouping of sums as rgbToYuv, which finishes each block, so vector and scalar
// pixels agree to the bit. For r = 0, g = b = 255, v is -131.325 - 25.5 + 128 = -28.825 before
// roundToInts clips it to 0.
inline __attribute__((always_inline)) void convertTwo(const uint8_t* rp, const uint8_t* gp, const uint8_t* bp, __m128i* y, __m128i* u,
                __m128i* v)
{
    const __m128d r = loadTwo(rp);
    const __m128d g = loadTwo(gp);
    const __m128d b = loadTwo(bp);
    const __m128d c128 = _mm_set1_pd(128.0);
    // y = (0.587 g + 0.299 r) + 0.114 b
    const __m128d yd = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.587), g),
                                             _mm_mul_pd(_mm_set1_pd(0.299), r)),
                                  _mm_mul_pd(_mm_set1_pd(0.114), b));
    // u = (0.436 b - (0.289 g + 0.147 r)) + 128
    const __m128d ud = _mm_add_pd(
        _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(0.436), b),
                   _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.289), g), _mm_mul_pd(_mm_set1_pd(0.147), r))),
        c128);
    // v = ((0.615 r - 0.515 g) - 0.1 b) + 128
    const __m128d vd = _mm_add_pd(
        _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(0.615), r), _mm_mul_pd(_mm_set1_pd(0.515), g)),
                   _mm_mul_pd(_mm_set1_pd(0.1), b)),
        c128);
    *y = roundToInts(yd);
    *u = roundToInts(ud);
    *v = roundToInts(vd);
}

// The step for convertWith: two pairs per call, exactly four bytes read and written per plane.
void convertFour(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u,
                 uint8_t* v)
{
    __m128i y0, u0, v0, y1, u1, v1;
    convertTwo(r, g, b, &y0, &u0, &v0);
    convertTwo(r + 2, g + 2, b + 2, &y1, &u1, &v1);
    storeFour(y0, y1, y);
    storeFour(u0, u1, u);
    storeFour(v0, v1, v);
}

} // namespace

// Up to three pixels at the end of a block are left to rgbToYuv: count = 515 gives 128 steps, then
// a block of three scalar pixels.
void convertPixelsSse2(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
                       uint8_t* v)
{
    convertWith<4, convertFour>(rgb, count, shift, y, u, v);
}

#endif
