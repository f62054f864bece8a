// RGB to YUV with SSE2: two pixels per double-precision register, four
// per step, on blocks of pixels first reduced to bytes (SSE2 has no byte
// shuffle to pick the components out of the raster).
//
// The products and sums are those of rgbToYuv, in its order: IEEE
// multiplication and addition give the same bits in a vector lane as in a
// scalar register. Rounding half up and clipping are one step: for
// d = x + 0.5, clip(floor(d)) equals truncate(min(max(d, 0), 255)), because
// truncation and floor agree on 0 .. 255.
#include "colour_variants.h"

#include <emmintrin.h>

#define YUV_REGISTER __m128d
#define YUV_SET1 _mm_set1_pd
#include "yuv_registers.h"

#include <cstring>

namespace {

// Pixels are reduced to 8 bits a block at a time into three small arrays,
// so the vector loop reads plain bytes.
constexpr size_t kConvertBlock = 512;
static_assert(kConvertBlock % 4 == 0, "blocks of whole steps");

struct ReducedPixels {
    alignas(32) uint8_t r[kConvertBlock];
    alignas(32) uint8_t g[kConvertBlock];
    alignas(32) uint8_t b[kConvertBlock];
};

inline void reduceBlock(const uint16_t* rgb, size_t n, int shift, ReducedPixels* block)
{
    for (size_t k = 0; k < n; ++k) {
        block->r[k] = uint8_t(rgb[3 * k] >> shift);
        block->g[k] = uint8_t(rgb[3 * k + 1] >> shift);
        block->b[k] = uint8_t(rgb[3 * k + 2] >> shift);
    }
}

// Two bytes at p as two doubles.
inline __m128d loadTwo(const uint8_t* p)
{
    const __m128i bytes = _mm_cvtsi32_si128(int(p[0]) | int(p[1]) << 8);
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_pd(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

// The numbers of matrix yuv at depth 8 (yuv_registers.h).
using Constants = YuvRegisters;

Constants constantsFor()
{
    return yuvRegisters(yuvConstantsFor(8, ColourSettings{}));
}

inline __m128i roundToInts(const Constants& k, __m128d x)
{
    const __m128d d = _mm_add_pd(x, k.rounding);
    return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(d, _mm_setzero_pd()), k.clipTop));
}

// Four int32 lanes (values 0 .. 255) to four bytes at out.
inline void storeFour(__m128i lo, __m128i hi, uint8_t* out)
{
    const __m128i ints = _mm_unpacklo_epi64(lo, hi);
    const __m128i words = _mm_packs_epi32(ints, ints);
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out, &bytes, 4);
}

inline __attribute__((always_inline)) void convertTwo(const Constants& k, const uint8_t* rp,
                                                      const uint8_t* gp, const uint8_t* bp,
                                                      __m128i* y, __m128i* u, __m128i* v)
{
    const __m128d r = loadTwo(rp);
    const __m128d g = loadTwo(gp);
    const __m128d b = loadTwo(bp);
    const __m128d c128 = k.half;
    // y = (0.587 g + 0.299 r) + 0.114 b
    const __m128d yd =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(k.yg, g), _mm_mul_pd(k.yr, r)), _mm_mul_pd(k.yb, b));
    // u = (0.436 b - (0.289 g + 0.147 r)) + 128
    const __m128d ud = _mm_add_pd(
        _mm_sub_pd(_mm_mul_pd(k.ub, b), _mm_add_pd(_mm_mul_pd(k.ug, g), _mm_mul_pd(k.ur, r))),
        c128);
    // v = ((0.615 r - 0.515 g) - 0.1 b) + 128
    const __m128d vd = _mm_add_pd(
        _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(k.vr, r), _mm_mul_pd(k.vg, g)), _mm_mul_pd(k.vb, b)),
        c128);
    *y = roundToInts(k, yd);
    *u = roundToInts(k, ud);
    *v = roundToInts(k, vd);
}

void convertFour(const Constants& k, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                 uint8_t* y, uint8_t* u, uint8_t* v)
{
    __m128i y0, u0, v0, y1, u1, v1;
    convertTwo(k, r, g, b, &y0, &u0, &v0);
    convertTwo(k, r + 2, g + 2, b + 2, &y1, &u1, &v1);
    storeFour(y0, y1, y);
    storeFour(u0, u1, u);
    storeFour(v0, v1, v);
}

}   // namespace

void convertPixelsSse2(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
                       uint8_t* v)
{
    const Constants k = constantsFor();
    runWholeSteps<4>(
        count,
        [&](size_t whole) {
            // Blocks of kConvertBlock, a multiple of 4: whole steps alone.
            ReducedPixels block;
            for (size_t start = 0; start < whole; start += kConvertBlock) {
                const size_t n = whole - start < kConvertBlock ? whole - start : kConvertBlock;
                reduceBlock(rgb + 3 * start, n, shift, &block);
                for (size_t j = 0; j < n; j += 4)
                    convertFour(k, block.r + j, block.g + j, block.b + j, y + start + j,
                                u + start + j, v + start + j);
            }
        },
        [&](size_t start, size_t n) {
            convertPixelsReference(rgb + 3 * start, n, shift, y + start, u + start, v + start);
        });
}
