// RGB to YUV with AVX2: four pixels per double-precision register, eight
// per step, read straight from the raster's interleaved components. This
// file alone is compiled with AVX2 enabled.
//
// The products and sums are those of rgbToYuv, in its order: IEEE
// multiplication and addition give the same bits in a vector lane as in a
// scalar register (no fused multiply-add here). Rounding half up and
// clipping are one step: for d = x + 0.5, clip(floor(d)) equals
// truncate(min(max(d, 0), 255)), because truncation and floor agree on
// 0 .. 255.
#include "colour_variants.h"

#include <immintrin.h>

#define YUV_REGISTER __m256d
#define YUV_SET1 _mm256_set1_pd
#include "yuv_registers.h"
#include "rgb_words_avx2.h"

#include <cstring>

namespace {

// Four 16-bit components (values 0 .. 255) as four doubles.
inline __m256d toDoubles(__m128i words)
{
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(words));
}

// One component of eight pixels, reduced to 8 bits, in 16-bit lanes.
inline __m128i pickComponent(const __m128i* parts, int c, __m128i shift)
{
    return _mm_srl_epi16(pickWords(parts, c), shift);
}

// The numbers of matrix yuv at depth 8 (yuv_registers.h).
using Constants = YuvRegisters;

Constants constantsFor()
{
    return yuvRegisters(yuvConstantsFor(8, ColourSettings{}));
}

inline __m128i roundToInts(const Constants& k, __m256d x)
{
    const __m256d d = _mm256_add_pd(x, k.rounding);
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(d, _mm256_setzero_pd()), k.clipTop));
}

// Eight int32 lanes (values 0 .. 255) to eight bytes at out.
inline void storeEight(__m128i lo, __m128i hi, uint8_t* out)
{
    const __m128i words = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

inline __attribute__((always_inline)) void
convertFour(const Constants& k, __m256d r, __m256d g, __m256d b, __m128i* y, __m128i* u, __m128i* v)
{
    const __m256d c128 = k.half;
    // y = (0.587 g + 0.299 r) + 0.114 b
    const __m256d yd = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k.yg, g), _mm256_mul_pd(k.yr, r)),
                                     _mm256_mul_pd(k.yb, b));
    // u = (0.436 b - (0.289 g + 0.147 r)) + 128
    const __m256d ud =
        _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(k.ub, b),
                                    _mm256_add_pd(_mm256_mul_pd(k.ug, g), _mm256_mul_pd(k.ur, r))),
                      c128);
    // v = ((0.615 r - 0.515 g) - 0.1 b) + 128
    const __m256d vd =
        _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(k.vr, r), _mm256_mul_pd(k.vg, g)),
                                    _mm256_mul_pd(k.vb, b)),
                      c128);
    *y = roundToInts(k, yd);
    *u = roundToInts(k, ud);
    *v = roundToInts(k, vd);
}

// Eight pixels straight from the raster's interleaved components.
inline void convertEight(const Constants& k, const uint16_t* rgb, __m128i shift, uint8_t* y,
                         uint8_t* u, uint8_t* v)
{
    const __m128i parts[3] = {
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 8)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16)),
    };
    const __m128i r = pickComponent(parts, 0, shift);
    const __m128i g = pickComponent(parts, 1, shift);
    const __m128i b = pickComponent(parts, 2, shift);
    __m128i y0, u0, v0, y1, u1, v1;
    convertFour(k, toDoubles(r), toDoubles(g), toDoubles(b), &y0, &u0, &v0);
    convertFour(k, toDoubles(_mm_srli_si128(r, 8)), toDoubles(_mm_srli_si128(g, 8)),
                toDoubles(_mm_srli_si128(b, 8)), &y1, &u1, &v1);
    storeEight(y0, y1, y);
    storeEight(u0, u1, u);
    storeEight(v0, v1, v);
}

}   // namespace

void convertPixelsAvx2(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
                       uint8_t* v)
{
    const Constants k = constantsFor();
    const __m128i shiftCount = _mm_cvtsi32_si128(shift);
    runWholeSteps<8>(
        count,
        [&](size_t whole) {
            for (size_t n = 0; n < whole; n += 8)
                convertEight(k, rgb + 3 * n, shiftCount, y + n, u + n, v + n);
            _mm256_zeroupper();
        },
        [&](size_t start, size_t n) {
            convertPixelsReference(rgb + 3 * start, n, shift, y + start, u + start, v + start);
        });
}
