// The one-direction chroma filters with AVX2, on planes of bytes and of
// 16-bit samples: 4:2:2 with 16 outputs per step, 4:4:0 with 32 (bytes)
// or 16 (16-bit samples). This file alone is compiled with AVX2 enabled;
// it runs only where the CPU and the OS support it.
//
// Bytes: pmaddubsw multiplies unsigned sample pairs by the signed tap
// pair (2m, 2m + 1) into 16-bit words; a pair never exceeds
// 255 x (52 + 38) = 22950. The six pair sums are added with 16-bit
// wrap-around from 64 - 16384: T lies in [-5610, 38250], so the wrapped
// sum is T - 16384 + 64 exactly, in [-21930, 21930], and its arithmetic
// shift by 7 is ((T + 64) >> 7) - 128 (16384 is 128 x 128). packsswb
// clips that to a signed byte, and the top bit flipped gives the sample.
//
// 16-bit samples: each sample less 32768 (its top bit flipped) through
// pmaddwd, as in the 4:2:0 filter: the sum started at 64 is
// T - 2^22 + 64, and its shift by 7 is ((T + 64) >> 7) - 32768.
#include "chroma_filter_simd.h"

#include <immintrin.h>

namespace {

inline __m256i flip16()
{
    return _mm256_set1_epi16(int16_t(0x8000));
}

// Byte tap pairs (2m, 2m + 1) for pmaddubsw.
inline __m256i bytePair(const int16_t* taps, int32_t m)
{
    return _mm256_set1_epi16(int16_t(uint16_t(uint8_t(int8_t(taps[2 * m]))) |
                                     uint16_t(uint8_t(int8_t(taps[2 * m + 1]))) << 8));
}

// Sixteen 32-bit lanes of q - 32768 (two registers, outputs 0-7 and 8-15
// in order) clipped to 0 .. maxValue and stored as words. packssdw works
// within each 128-bit half (0-3, 8-11 | 4-7, 12-15): the permutation puts
// them back in order.
inline void storeClipped16(__m256i lo, __m256i hi, __m256i maxLess32768, uint16_t* out)
{
    __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
    words = _mm256_min_epi16(words, maxLess32768);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(words, flip16()));
}

// ---- 4:2:2, bytes ----

// 16 outputs; p points at column 2i - 5 of the first, output i. The step
// reads the 42 columns 2i - 5 .. 2i + 36.
inline __attribute__((always_inline)) void halveStep(const uint8_t* p, const __m256i* taps,
                                                     uint8_t* out)
{
    __m256i sum = _mm256_set1_epi16(int16_t(64 - kIntermediateBias));
    for (int32_t m = 0; m < 6; ++m) {
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * m));
        sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(pairs, taps[m]));
    }
    sum = _mm256_srai_epi16(sum, 7);
    const __m128i bytes =
        _mm_packs_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(bytes, _mm_set1_epi8(int8_t(0x80))));
}

void halveRow(const uint8_t* row, int32_t width, const int16_t* h, uint8_t* out)
{
    __m256i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = bytePair(h, m);
    horizontalRowWith<16, 48>(row, width, out,
                              [&](const uint8_t* p, uint8_t* to) { halveStep(p, taps, to); });
}

// ---- 4:2:2, 16-bit samples ----

// 16 outputs; lane l of the load at p + 2m holds the column pair
// (2(i + l) - 5 + 2m, 2(i + l) - 4 + 2m).
inline __attribute__((always_inline)) void halveStep(const uint16_t* p, const __m256i* taps,
                                                     __m256i maxLess32768, uint16_t* out)
{
    __m256i acc0 = _mm256_set1_epi32(64);
    __m256i acc1 = acc0;
    for (int32_t m = 0; m < 6; ++m) {
        const __m256i a = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * m)), flip16());
        const __m256i b = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 + 2 * m)), flip16());
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(a, taps[m]));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(b, taps[m]));
    }
    storeClipped16(_mm256_srai_epi32(acc0, 7), _mm256_srai_epi32(acc1, 7), maxLess32768, out);
}

void halveRow(const uint16_t* row, int32_t width, const int16_t* h, int32_t maxValue, uint16_t* out)
{
    __m256i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm256_set1_epi32(tapPair(h, m));
    const __m256i max = _mm256_set1_epi16(int16_t(maxValue - kSampleBias));
    horizontalRowWith<16, 48>(
        row, width, out, [&](const uint16_t* p, uint16_t* to) { halveStep(p, taps, max, to); });
}

// ---- 4:4:0, bytes ----

// 32 outputs from the 12 rows at column i. Within each 128-bit half,
// unpacklo pairs columns 0-7 of rows 2m and 2m + 1, unpackhi columns 8-15;
// packsswb puts them back in order.
inline __attribute__((always_inline)) void halveColumnsStep(const uint8_t* const* rows, int32_t i,
                                                            const __m256i* taps, uint8_t* out)
{
    __m256i lo = _mm256_set1_epi16(int16_t(64 - kIntermediateBias));
    __m256i hi = lo;
    for (int32_t m = 0; m < 6; ++m) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m] + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m + 1] + i));
        lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), taps[m]));
        hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), taps[m]));
    }
    const __m256i bytes = _mm256_packs_epi16(_mm256_srai_epi16(lo, 7), _mm256_srai_epi16(hi, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_xor_si256(bytes, _mm256_set1_epi8(int8_t(0x80))));
}

void halveColumns(const uint8_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                  uint8_t* out)
{
    __m256i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = bytePair(v, m);
    verticalRowWith<32>(
        rows, width, v, maxValue, out, [&](int32_t i) { halveColumnsStep(rows, i, taps, out); },
        [](uint8_t x) { return int32_t(x) * 128; });
}

// ---- 4:4:0, 16-bit samples ----

// 16 outputs from the 12 rows at column i; unpacklo holds columns 0-3 and
// 8-11, unpackhi 4-7 and 12-15, and packssdw puts them back in order.
inline __attribute__((always_inline)) void halveColumnsStep(const uint16_t* const* rows, int32_t i,
                                                            const __m256i* taps,
                                                            __m256i maxLess32768, uint16_t* out)
{
    __m256i lo = _mm256_set1_epi32(64);
    __m256i hi = lo;
    for (int32_t m = 0; m < 6; ++m) {
        const __m256i a = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m] + i)), flip16());
        const __m256i b = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m + 1] + i)), flip16());
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), taps[m]));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), taps[m]));
    }
    const __m256i words = _mm256_min_epi16(
        _mm256_packs_epi32(_mm256_srai_epi32(lo, 7), _mm256_srai_epi32(hi, 7)), maxLess32768);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(words, flip16()));
}

void halveColumns(const uint16_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                  uint16_t* out)
{
    __m256i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm256_set1_epi32(tapPair(v, m));
    const __m256i max = _mm256_set1_epi16(int16_t(maxValue - kSampleBias));
    verticalRowWith<16>(
        rows, width, v, maxValue, out,
        [&](int32_t i) { halveColumnsStep(rows, i, taps, max, out); },
        [](uint16_t x) { return int32_t(x) * 128; });
}

}   // namespace

void downsampleChroma422Avx2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t /*depth*/,
                             int32_t* intermediate)
{
    downsample422With(uPlane, vPlane, stride, width, height, uv_ph_x, 255, intermediate,
                      [](const uint8_t* row, int32_t w, const int16_t* h, int32_t, uint8_t* out) {
                          halveRow(row, w, h, out);
                      });
    _mm256_zeroupper();
}

void downsampleChroma422Avx2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth, int32_t* intermediate)
{
    downsample422With(uPlane, vPlane, stride, width, height, uv_ph_x, (1 << depth) - 1,
                      intermediate,
                      [](const uint16_t* row, int32_t w, const int16_t* h, int32_t max,
                         uint16_t* out) { halveRow(row, w, h, max, out); });
    _mm256_zeroupper();
}

void downsampleChroma440Avx2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t /*depth*/,
                             int32_t* intermediate)
{
    downsample440With(uPlane, vPlane, stride, width, height, uv_ph_y, 255, intermediate,
                      [](const uint8_t* const* rows, int32_t w, const int16_t* v, int32_t max,
                         uint8_t* out) { halveColumns(rows, w, v, max, out); });
    _mm256_zeroupper();
}

void downsampleChroma440Avx2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth, int32_t* intermediate)
{
    downsample440With(uPlane, vPlane, stride, width, height, uv_ph_y, (1 << depth) - 1,
                      intermediate,
                      [](const uint16_t* const* rows, int32_t w, const int16_t* v, int32_t max,
                         uint16_t* out) { halveColumns(rows, w, v, max, out); });
    _mm256_zeroupper();
}
