// The one-direction chroma filters with SSE2, on planes of bytes and of
// 16-bit samples: 4:2:2 with 8 outputs per step, 4:4:0 with 16 (bytes) or
// 8 (16-bit samples).
//
// Bytes: across, pmaddwd sums T exactly in 32 bits as the 4:2:0 filter's
// first pass does; down, pmullw and 16-bit adds, which wrap: T lies in
// [-5610, 38250] (255 times the sums of a row's negative and of its
// positive taps), so T - 16384 + 64 lies in [-21930, 21930] and the
// wrapped sum started at 64 - 16384 is that value exactly. Its arithmetic
// shift by 7 is ((T + 64) >> 7) - 128, since 16384 is 128 x 128.
//
// 16-bit samples: each sample enters pmaddwd less 32768 (its top bit
// flipped), so the sum is T - 128 x 32768 = T - 2^22; started at 64 and
// shifted by 7 it is ((T + 64) >> 7) - 32768 exactly. packssdw then clips
// what lies below -32768 (a negative output) to it and pminsw clips to
// 2^depth - 1 - 32768; the top bit flipped back gives the sample.
#include "chroma_filter_simd.h"

#include <emmintrin.h>

namespace {

inline __m128i flip16()
{
    return _mm_set1_epi16(int16_t(0x8000));
}

// Four outputs' (T - 2^22 + 64) >> 7 as 32-bit lanes, two registers of
// them, to samples: clipped to 0 .. maxValue, stored as 8 words.
inline void storeClipped16(__m128i lo, __m128i hi, __m128i maxLess32768, uint16_t* out)
{
    const __m128i words = _mm_min_epi16(_mm_packs_epi32(lo, hi), maxLess32768);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(words, flip16()));
}

// ---- 4:2:2, bytes ----

// 8 outputs; p points at column 2i - 5 of the first, output i. The step
// reads the 26 columns 2i - 5 .. 2i + 20.
inline __attribute__((always_inline)) void halveStep(const uint8_t* p, const __m128i* taps,
                                                     uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = _mm_set1_epi32(64);
    __m128i acc1 = acc0;
    for (int32_t m = 0; m < 6; ++m) {
        const __m128i a =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * m)), zero);
        const __m128i b = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 + 2 * m)), zero);
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(a, taps[m]));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(b, taps[m]));
    }
    // (T + 64) >> 7 lies in [-44, 299]: packssdw keeps it, packuswb clips.
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(acc0, 7), _mm_srai_epi32(acc1, 7));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

void halveRow(const uint8_t* row, int32_t width, const int16_t* h, int32_t /*maxValue*/,
              uint8_t* out)
{
    __m128i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm_set1_epi32(tapPair(h, m));
    horizontalRowWith<8, 32>(row, width, out,
                             [&](const uint8_t* p, uint8_t* to) { halveStep(p, taps, to); });
}

// ---- 4:2:2, 16-bit samples ----

inline __attribute__((always_inline)) void halveStep(const uint16_t* p, const __m128i* taps,
                                                     __m128i maxLess32768, uint16_t* out)
{
    __m128i acc0 = _mm_set1_epi32(64);
    __m128i acc1 = acc0;
    for (int32_t m = 0; m < 6; ++m) {
        const __m128i a =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * m)), flip16());
        const __m128i b = _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 + 2 * m)), flip16());
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(a, taps[m]));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(b, taps[m]));
    }
    storeClipped16(_mm_srai_epi32(acc0, 7), _mm_srai_epi32(acc1, 7), maxLess32768, out);
}

void halveRow(const uint16_t* row, int32_t width, const int16_t* h, int32_t maxValue, uint16_t* out)
{
    __m128i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm_set1_epi32(tapPair(h, m));
    const __m128i max = _mm_set1_epi16(int16_t(maxValue - kSampleBias));
    horizontalRowWith<8, 32>(row, width, out,
                             [&](const uint16_t* p, uint16_t* to) { halveStep(p, taps, max, to); });
}

// ---- 4:4:0, bytes ----

// 16 outputs from the 12 rows at column i.
inline __attribute__((always_inline)) void halveColumnsStep(const uint8_t* const* rows, int32_t i,
                                                            const __m128i* taps, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_set1_epi16(int16_t(64 - kIntermediateBias));
    __m128i hi = lo;
    for (int32_t k = 0; k < 12; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
        lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), taps[k]));
        hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), taps[k]));
    }
    // q - 128 saturated to a signed byte: q clipped to 0 .. 255, less 128.
    const __m128i bytes = _mm_packs_epi16(_mm_srai_epi16(lo, 7), _mm_srai_epi16(hi, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_xor_si128(bytes, _mm_set1_epi8(int8_t(0x80))));
}

void halveColumns(const uint8_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                  uint8_t* out)
{
    __m128i taps[12];
    for (int32_t k = 0; k < 12; ++k)
        taps[k] = _mm_set1_epi16(v[k]);
    verticalRowWith<16>(
        rows, width, v, maxValue, out, [&](int32_t i) { halveColumnsStep(rows, i, taps, out); },
        [](uint8_t x) { return int32_t(x) * 128; });
}

// ---- 4:4:0, 16-bit samples ----

// 8 outputs from the 12 rows at column i: rows 2m and 2m + 1 interleaved
// so that pmaddwd applies the tap pair (2m, 2m + 1).
inline __attribute__((always_inline)) void halveColumnsStep(const uint16_t* const* rows, int32_t i,
                                                            const __m128i* taps,
                                                            __m128i maxLess32768, uint16_t* out)
{
    __m128i lo = _mm_set1_epi32(64);
    __m128i hi = lo;
    for (int32_t m = 0; m < 6; ++m) {
        const __m128i a = _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m] + i)), flip16());
        const __m128i b = _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m + 1] + i)), flip16());
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps[m]));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps[m]));
    }
    storeClipped16(_mm_srai_epi32(lo, 7), _mm_srai_epi32(hi, 7), maxLess32768, out + i);
}

void halveColumns(const uint16_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                  uint16_t* out)
{
    __m128i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm_set1_epi32(tapPair(v, m));
    const __m128i max = _mm_set1_epi16(int16_t(maxValue - kSampleBias));
    verticalRowWith<8>(
        rows, width, v, maxValue, out,
        [&](int32_t i) { halveColumnsStep(rows, i, taps, max, out); },
        [](uint16_t x) { return int32_t(x) * 128; });
}

}   // namespace

void downsampleChroma422Sse2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t /*depth*/,
                             int32_t* intermediate)
{
    downsample422With(uPlane, vPlane, stride, width, height, uv_ph_x, 255, intermediate,
                      [](const uint8_t* row, int32_t w, const int16_t* h, int32_t max,
                         uint8_t* out) { halveRow(row, w, h, max, out); });
}

void downsampleChroma422Sse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth, int32_t* intermediate)
{
    downsample422With(uPlane, vPlane, stride, width, height, uv_ph_x, (1 << depth) - 1,
                      intermediate,
                      [](const uint16_t* row, int32_t w, const int16_t* h, int32_t max,
                         uint16_t* out) { halveRow(row, w, h, max, out); });
}

void downsampleChroma440Sse2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t /*depth*/,
                             int32_t* intermediate)
{
    downsample440With(uPlane, vPlane, stride, width, height, uv_ph_y, 255, intermediate,
                      [](const uint8_t* const* rows, int32_t w, const int16_t* v, int32_t max,
                         uint8_t* out) { halveColumns(rows, w, v, max, out); });
}

void downsampleChroma440Sse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth, int32_t* intermediate)
{
    downsample440With(uPlane, vPlane, stride, width, height, uv_ph_y, (1 << depth) - 1,
                      intermediate,
                      [](const uint16_t* const* rows, int32_t w, const int16_t* v, int32_t max,
                         uint16_t* out) { halveColumns(rows, w, v, max, out); });
}
