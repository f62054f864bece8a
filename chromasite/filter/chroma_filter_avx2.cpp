// The chroma filter with AVX2: 16 outputs per step in both passes. This
// file alone is compiled with AVX2 enabled; it runs only where the CPU and
// the OS support it.
#include "chroma_sums_avx2.h"

#include <algorithm>

namespace {

// pmaddubsw multiplies the unsigned column pair (2i - 5 + 2m, 2i - 4 + 2m)
// by the signed tap pair (2m, 2m + 1) into one 16-bit word per output, for
// 16 outputs at once; a pair never exceeds 255 x (52 + 38) = 22950. The six
// pair sums are added with 16-bit wrap-around: the true sum T lies in
// [-5610, 38250], a span narrower than 2^16, so the wrapped sum less 16384
// is exactly T - 16384 as a signed 16-bit value.
//
// p points at column 2i - 5 of the first of the 16 outputs at out.
inline __attribute__((always_inline)) void horizontalStep(const uint8_t* p, const __m256i* taps,
                                                          __m256i bias, int16_t* out)
{
    __m256i sum = _mm256_sub_epi16(_mm256_setzero_si256(), bias);
    for (int32_t m = 0; m < 6; ++m) {
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * m));
        sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(pairs, taps[m]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sum);
}

void horizontalRow(const uint8_t* row, int32_t width, const int16_t* h, int16_t* out)
{
    __m256i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm256_set1_epi16(int16_t(uint16_t(uint8_t(int8_t(h[2 * m]))) |
                                            uint16_t(uint8_t(int8_t(h[2 * m + 1]))) << 8));
    const __m256i bias = _mm256_set1_epi16(int16_t(kIntermediateBias));
    // A step reads the 42 columns 2i - 5 .. 2i + 36.
    horizontalRowWith<16, 48>(
        row, width, out, [&](const uint8_t* p, int16_t* to) { horizontalStep(p, taps, bias, to); });
}

void verticalRow(const int16_t* const* rows, int32_t outWidth, const int16_t* v, int32_t maxValue,
                 uint8_t* out)
{
    __m256i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm256_set1_epi32(tapPair(v, m));
    const __m256i round = _mm256_set1_epi32(kVerticalBias + 8192);
    verticalRowWith<16>(
        rows, outWidth, v, maxValue, out,
        [&](int32_t i) { sumsToBytesStep<6>(rows, i, taps, round, out); },
        [](int16_t t) { return int32_t(t) + kIntermediateBias; });
}

}   // namespace

void downsampleChromaAvx2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t /*depth*/,
                          int32_t* intermediate)
{
    downsampleWith<int16_t>(uPlane, vPlane, stride, width, height, uv_ph_x, uv_ph_y, 255,
                            intermediate, horizontalRow, verticalRow);
    _mm256_zeroupper();
}
