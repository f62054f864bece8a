// rgbToYuvAt with AVX2: four pixels per double-precision register, eight
// per step, read straight from the raster's interleaved components. This
// file alone is compiled with AVX2 enabled, and without FMA.
//
// Every lane does the reference's IEEE operations in the reference's order
// (colour_convert.cpp): the components' divisions by 2^s - 1, the sum
// (Kr R + Kg G) + Kb B, the divisions by 2 (1 - Kb) and 2 (1 - Kr) with
// the divisors computed as the reference computes them, the scaling, then
// floor(x + 0.5) and the clip. Division, multiplication, addition and
// floor are correctly rounded (or exact) in a vector lane as in a scalar
// register, so each lane holds the reference's bits at every step. The
// constants are computed below by the same expressions as there.
//
// The clip: for t = floor(x + 0.5), an integer, the reference gives 0 for
// t < 0, 2^d - 1 for t > 2^d - 1 and t otherwise, which is
// min(max(t, 0), 2^d - 1), an integer of 0 .. 65535 that the conversion to
// int32 keeps exactly.
#include "colour_variants.h"

#include <immintrin.h>

#define YUV_REGISTER __m256d
#define YUV_SET1 _mm256_set1_pd
#include "yuv_registers.h"
#include "rgb_words_avx2.h"

namespace {

// The numbers of the run (yuv_registers.h).
using Constants = YuvRegisters;

Constants constantsFor(int32_t sourceDepth, const ColourSettings& settings)
{
    return yuvRegisters(yuvConstantsFor(sourceDepth, settings));
}

// One component of eight pixels as eight int32 lanes: the whole 16-bit
// value, as the reference takes it.
inline __m256i pickComponent(const __m128i* parts, int c)
{
    return _mm256_cvtepu16_epi32(pickWords(parts, c));
}

// floor(x + 0.5), clipped to 0 .. 2^d - 1, as four int32 lanes.
inline __m128i roundAndClip(__m256d x, __m256d rounding, __m256d clipTop)
{
    const __m256d rounded = _mm256_floor_pd(_mm256_add_pd(x, rounding));
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(rounded, _mm256_setzero_pd()), clipTop));
}

// The BT matrices on the signal of four pixels (E' as doubles), before
// the rounding: signalToYuvAt's operations in its order.
template <Form F>
inline __attribute__((always_inline)) void signalFour(const Constants& k, __m256d re, __m256d ge,
                                                      __m256d be, __m256d* yd, __m256d* ud,
                                                      __m256d* vd)
{
    // Y' = (Kr R + Kg G) + Kb B
    const __m256d yp = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(k.kr, re), _mm256_mul_pd(k.kg, ge)), _mm256_mul_pd(k.kb, be));
    const __m256d pb = _mm256_div_pd(_mm256_sub_pd(be, yp), k.pbDivisor);
    const __m256d pr = _mm256_div_pd(_mm256_sub_pd(re, yp), k.prDivisor);
    if (F == Form::Full) {
        // M Y', M Pb + 2^(d-1), M Pr + 2^(d-1)
        *yd = _mm256_mul_pd(k.scale, yp);
        *ud = _mm256_add_pd(_mm256_mul_pd(k.scale, pb), k.half);
        *vd = _mm256_add_pd(_mm256_mul_pd(k.scale, pr), k.half);
    } else {
        // (219 Y' + 16) m, (224 Pb + 128) m, (224 Pr + 128) m
        const __m256d c224 = k.chromaScale;
        const __m256d c128 = k.chromaOffset;
        *yd = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(k.lumaScale, yp), k.lumaOffset), k.scale);
        *ud = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(c224, pb), c128), k.scale);
        *vd = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(c224, pr), c128), k.scale);
    }
}

// Y, U and V of four pixels (components as doubles) in the form's order.
template <Form F>
inline __attribute__((always_inline)) void
convertFour(const Constants& k, __m256d r, __m256d g, __m256d b, __m128i* y, __m128i* u, __m128i* v)
{
    __m256d yd, ud, vd;
    if (F == Form::Yuv) {
        // Y = (0.587 G + 0.299 R) + 0.114 B
        yd = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k.yg, g), _mm256_mul_pd(k.yr, r)),
                           _mm256_mul_pd(k.yb, b));
        // U = (0.436 B - (0.289 G + 0.147 R)) + 2^(d-1)
        ud = _mm256_add_pd(
            _mm256_sub_pd(_mm256_mul_pd(k.ub, b),
                          _mm256_add_pd(_mm256_mul_pd(k.ug, g), _mm256_mul_pd(k.ur, r))),
            k.half);
        // V = ((0.615 R - 0.515 G) - 0.1 B) + 2^(d-1)
        vd = _mm256_add_pd(
            _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(k.vr, r), _mm256_mul_pd(k.vg, g)),
                          _mm256_mul_pd(k.vb, b)),
            k.half);
    } else {
        signalFour<F>(k, _mm256_div_pd(r, k.sourceTop), _mm256_div_pd(g, k.sourceTop),
                      _mm256_div_pd(b, k.sourceTop), &yd, &ud, &vd);
    }
    *y = roundAndClip(yd, k.rounding, k.clipTop);
    *u = roundAndClip(ud, k.rounding, k.clipTop);
    *v = roundAndClip(vd, k.rounding, k.clipTop);
}

// Eight samples (int32 lanes, 0 .. 2^d - 1) at out: bytes at depth 8,
// little-endian 16-bit words above.
inline void storeEight(__m128i lo, __m128i hi, bool words, uint8_t* out)
{
    if (words) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(lo, hi));
    } else {
        const __m128i w = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
    }
}

template <Form F>
void convertRun(const uint16_t* rgb, size_t count, const Constants& k, bool words, uint8_t* y,
                uint8_t* u, uint8_t* v)
{
    const size_t step = words ? 16 : 8;   // output bytes of eight samples
    for (size_t n = 0; n < count; n += 8, rgb += 24, y += step, u += step, v += step) {
        const __m128i parts[3] = {
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 8)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16)),
        };
        __m256i c[3];
        for (int j = 0; j < 3; ++j) {
            c[j] = pickComponent(parts, j);
            if (F == Form::Yuv)   // componentAt: v >> (s - d) or v << (d - s)
                c[j] = _mm256_sll_epi32(_mm256_srl_epi32(c[j], k.right), k.left);
        }
        __m128i y0, u0, v0, y1, u1, v1;
        convertFour<F>(k, _mm256_cvtepi32_pd(_mm256_castsi256_si128(c[0])),
                       _mm256_cvtepi32_pd(_mm256_castsi256_si128(c[1])),
                       _mm256_cvtepi32_pd(_mm256_castsi256_si128(c[2])), &y0, &u0, &v0);
        convertFour<F>(k, _mm256_cvtepi32_pd(_mm256_extracti128_si256(c[0], 1)),
                       _mm256_cvtepi32_pd(_mm256_extracti128_si256(c[1], 1)),
                       _mm256_cvtepi32_pd(_mm256_extracti128_si256(c[2], 1)), &y1, &u1, &v1);
        storeEight(y0, y1, words, y);
        storeEight(u0, u1, words, u);
        storeEight(v0, v1, words, v);
    }
}

// One component of four pixels of interleaved E' (R, G, B, R, ...).
inline __m256d pickSignal(const double* signal, int c)
{
    return _mm256_set_pd(signal[9 + c], signal[6 + c], signal[3 + c], signal[c]);
}

template <Form F>
void convertSignalRun(const double* signal, size_t count, const Constants& k, bool words,
                      uint8_t* y, uint8_t* u, uint8_t* v)
{
    const size_t step = words ? 16 : 8;   // output bytes of eight samples
    for (size_t n = 0; n < count; n += 8, signal += 24, y += step, u += step, v += step) {
        __m256d yd, ud, vd;
        __m128i y0, u0, v0, y1, u1, v1;
        signalFour<F>(k, pickSignal(signal, 0), pickSignal(signal, 1), pickSignal(signal, 2), &yd,
                      &ud, &vd);
        y0 = roundAndClip(yd, k.rounding, k.clipTop);
        u0 = roundAndClip(ud, k.rounding, k.clipTop);
        v0 = roundAndClip(vd, k.rounding, k.clipTop);
        signalFour<F>(k, pickSignal(signal + 12, 0), pickSignal(signal + 12, 1),
                      pickSignal(signal + 12, 2), &yd, &ud, &vd);
        y1 = roundAndClip(yd, k.rounding, k.clipTop);
        u1 = roundAndClip(ud, k.rounding, k.clipTop);
        v1 = roundAndClip(vd, k.rounding, k.clipTop);
        storeEight(y0, y1, words, y);
        storeEight(u0, u1, words, u);
        storeEight(v0, v1, words, v);
    }
}

}   // namespace

void convertSignalPixelsAvx2(const double* signal, size_t count, const ColourSettings& settings,
                             uint8_t* y, uint8_t* u, uint8_t* v)
{
    const Constants k = constantsFor(8, settings);
    const bool words = settings.depth > 8;
    runWholeSteps<8>(
        count,
        [&](size_t whole) {
            if (settings.fullRange)
                convertSignalRun<Form::Full>(signal, whole, k, words, y, u, v);
            else
                convertSignalRun<Form::Limited>(signal, whole, k, words, y, u, v);
            _mm256_zeroupper();
        },
        [&](size_t start, size_t n) {
            const size_t at = start * size_t(bytesPerSample(settings.depth));
            convertSignalPixelsReference(signal + 3 * start, n, settings, y + at, u + at, v + at);
        });
}

void convertStandardPixelsAvx2(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                               const ColourSettings& settings, uint8_t* y, uint8_t* u, uint8_t* v)
{
    const Constants k = constantsFor(sourceDepth, settings);
    const bool words = settings.depth > 8;
    convertStandardPixelsWith<8>(
        rgb, count, sourceDepth, settings, y, u, v, [&](auto form, size_t whole) {
            convertRun<decltype(form)::value>(rgb, whole, k, words, y, u, v);
            _mm256_zeroupper();
        });
}
