// rgbToYuvAt with SSE2: two pixels per double-precision register, four
// per step, read straight from the raster's interleaved components.
//
// Every lane does the reference's IEEE operations in the reference's order
// (colour_convert.cpp): the components' divisions by 2^s - 1, the sum
// (Kr R + Kg G) + Kb B, the divisions by 2 (1 - Kb) and 2 (1 - Kr) with
// the divisors computed as the reference computes them, the scaling, then
// the rounding and the clip. Division, multiplication and addition are
// correctly rounded in a vector lane as in a scalar register, so each lane
// holds the reference's bits at every step. The constants are computed
// below by the same expressions as there.
//
// SSE2 has no floor; the rounding and the clip are one step instead. For
// t = x + 0.5 and T = 2^d - 1 the reference gives c(floor(t)), with
// c(f) = 0 for f < 0, T for f > T, f otherwise. Here: trunc(min(max(t, 0),
// T)), the truncating conversion to int32. They agree for every t:
//   t < 0:      floor(t) <= -1, so c gives 0; max(t, 0) = 0, truncated 0.
//   0 <= t <= T: floor(t) is in 0 .. T, so c gives floor(t); the min and
//               max leave t, and truncation is floor for t >= 0.
//   t > T:      floor(t) >= T as T is an integer, so c gives T; min gives
//               T, truncated T.
// So no correction for negative values is needed: the clip takes every
// negative t to 0 before the conversion, which only ever sees 0 .. 65535.
#include "colour_variants.h"

#include <emmintrin.h>

#define YUV_REGISTER __m128d
#define YUV_SET1 _mm_set1_pd
#include "yuv_registers.h"

#include <cstring>

namespace {

// The numbers of the run (yuv_registers.h).
using Constants = YuvRegisters;

Constants constantsFor(int32_t sourceDepth, const ColourSettings& settings)
{
    return yuvRegisters(yuvConstantsFor(sourceDepth, settings));
}

// shufps on integer lanes: lanes a and b of x, then c and e of z.
template <int a, int b, int c, int e> inline __m128i pickLanes(__m128i x, __m128i z)
{
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(z), _MM_SHUFFLE(e, c, b, a)));
}

// R, G and B of four interleaved pixels (12 words), each as four int32
// lanes: the whole 16-bit values, as the reference takes them.
inline void pickComponents(const uint16_t* rgb, __m128i* r, __m128i* g, __m128i* b)
{
    const __m128i zero = _mm_setzero_si128();
    auto four = [&](const uint16_t* p) {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    const __m128i x = four(rgb);                     // r0 g0 b0 r1
    const __m128i y = four(rgb + 4);                 // g1 b1 r2 g2
    const __m128i z = four(rgb + 8);                 // b2 r3 g3 b3
    const __m128i t = pickLanes<2, 3, 1, 2>(y, z);   // r2 g2 r3 g3
    const __m128i s = pickLanes<1, 2, 0, 1>(x, y);   // g0 b0 g1 b1
    *r = pickLanes<0, 3, 0, 2>(x, t);
    *g = pickLanes<0, 2, 1, 3>(s, t);
    *b = pickLanes<1, 3, 0, 3>(s, z);
}

// trunc(min(max(x + 0.5, 0), 2^d - 1)), which is the reference's rounding
// and clip (see the top of the file), in the two low int32 lanes.
inline __m128i roundAndClip(__m128d x, __m128d rounding, __m128d clipTop)
{
    const __m128d t = _mm_add_pd(x, rounding);
    return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(t, _mm_setzero_pd()), clipTop));
}

// Y, U and V of two pixels (components as doubles) in the form's order.
template <Form F>
inline __attribute__((always_inline)) void convertTwo(const Constants& k, __m128d r, __m128d g,
                                                      __m128d b, __m128i* y, __m128i* u, __m128i* v)
{
    __m128d yd, ud, vd;
    if (F == Form::Yuv) {
        // Y = (0.587 G + 0.299 R) + 0.114 B
        yd = _mm_add_pd(_mm_add_pd(_mm_mul_pd(k.yg, g), _mm_mul_pd(k.yr, r)), _mm_mul_pd(k.yb, b));
        // U = (0.436 B - (0.289 G + 0.147 R)) + 2^(d-1)
        ud = _mm_add_pd(
            _mm_sub_pd(_mm_mul_pd(k.ub, b), _mm_add_pd(_mm_mul_pd(k.ug, g), _mm_mul_pd(k.ur, r))),
            k.half);
        // V = ((0.615 R - 0.515 G) - 0.1 B) + 2^(d-1)
        vd = _mm_add_pd(
            _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(k.vr, r), _mm_mul_pd(k.vg, g)), _mm_mul_pd(k.vb, b)),
            k.half);
    } else {
        const __m128d re = _mm_div_pd(r, k.sourceTop);
        const __m128d ge = _mm_div_pd(g, k.sourceTop);
        const __m128d be = _mm_div_pd(b, k.sourceTop);
        // Y' = (Kr R + Kg G) + Kb B
        const __m128d yp = _mm_add_pd(_mm_add_pd(_mm_mul_pd(k.kr, re), _mm_mul_pd(k.kg, ge)),
                                      _mm_mul_pd(k.kb, be));
        const __m128d pb = _mm_div_pd(_mm_sub_pd(be, yp), k.pbDivisor);
        const __m128d pr = _mm_div_pd(_mm_sub_pd(re, yp), k.prDivisor);
        if (F == Form::Full) {
            // M Y', M Pb + 2^(d-1), M Pr + 2^(d-1)
            yd = _mm_mul_pd(k.scale, yp);
            ud = _mm_add_pd(_mm_mul_pd(k.scale, pb), k.half);
            vd = _mm_add_pd(_mm_mul_pd(k.scale, pr), k.half);
        } else {
            // (219 Y' + 16) m, (224 Pb + 128) m, (224 Pr + 128) m
            const __m128d c224 = k.chromaScale;
            const __m128d c128 = k.chromaOffset;
            yd = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(k.lumaScale, yp), k.lumaOffset), k.scale);
            ud = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(c224, pb), c128), k.scale);
            vd = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(c224, pr), c128), k.scale);
        }
    }
    *y = roundAndClip(yd, k.rounding, k.clipTop);
    *u = roundAndClip(ud, k.rounding, k.clipTop);
    *v = roundAndClip(vd, k.rounding, k.clipTop);
}

// Four samples (the low int32 lanes of lo and hi, 0 .. 2^d - 1) at out:
// bytes at depth 8, little-endian 16-bit words above. SSE2 packs int32 to
// int16 with signed saturation only, so the words go through -32768 ..
// 32767 and back.
inline void storeFour(__m128i lo, __m128i hi, bool words, uint8_t* out)
{
    const __m128i ints = _mm_unpacklo_epi64(lo, hi);
    if (words) {
        const __m128i bias = _mm_set1_epi32(32768);
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(ints, bias), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                         _mm_xor_si128(packed, _mm_set1_epi16(int16_t(0x8000))));
    } else {
        const __m128i w = _mm_packs_epi32(ints, ints);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(out, &bytes, 4);
    }
}

template <Form F>
void convertRun(const uint16_t* rgb, size_t count, const Constants& k, bool words, uint8_t* y,
                uint8_t* u, uint8_t* v)
{
    const size_t step = words ? 8 : 4;   // output bytes of four samples
    for (size_t n = 0; n < count; n += 4, rgb += 12, y += step, u += step, v += step) {
        __m128i c[3];
        pickComponents(rgb, &c[0], &c[1], &c[2]);
        if (F == Form::Yuv)   // componentAt: v >> (s - d) or v << (d - s)
            for (__m128i& x : c)
                x = _mm_sll_epi32(_mm_srl_epi32(x, k.right), k.left);
        __m128i y0, u0, v0, y1, u1, v1;
        convertTwo<F>(k, _mm_cvtepi32_pd(c[0]), _mm_cvtepi32_pd(c[1]), _mm_cvtepi32_pd(c[2]), &y0,
                      &u0, &v0);
        convertTwo<F>(k, _mm_cvtepi32_pd(_mm_unpackhi_epi64(c[0], c[0])),
                      _mm_cvtepi32_pd(_mm_unpackhi_epi64(c[1], c[1])),
                      _mm_cvtepi32_pd(_mm_unpackhi_epi64(c[2], c[2])), &y1, &u1, &v1);
        storeFour(y0, y1, words, y);
        storeFour(u0, u1, words, u);
        storeFour(v0, v1, words, v);
    }
}

}   // namespace

void convertStandardPixelsSse2(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                               const ColourSettings& settings, uint8_t* y, uint8_t* u, uint8_t* v)
{
    const Constants k = constantsFor(sourceDepth, settings);
    const bool words = settings.depth > 8;
    convertStandardPixelsWith<4>(
        rgb, count, sourceDepth, settings, y, u, v, [&](auto form, size_t whole) {
            convertRun<decltype(form)::value>(rgb, whole, k, words, y, u, v);
        });
}
