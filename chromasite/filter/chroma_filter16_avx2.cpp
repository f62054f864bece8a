// The chroma filter on 16-bit samples with AVX2: 16 outputs per step in
// both passes, every sum in 32-bit lanes. This file alone is compiled with
// AVX2 enabled; it runs only where the CPU and the OS support it.
//
// Horizontal pass: each sample less 32768 through pmaddwd, 2^22 added back
// (kHorizontalBias): T exactly, kept as a 32-bit value. Vertical pass: each
// row's T times its tap with pmulld, summed in 32 bits as the reference
// does (|s| <= 65535 x 172 x 172 < 2^31).
#include "chroma_sums_avx2.h"

namespace {

// p points at column 2i - 5 of the first of the 16 outputs at out; the step
// reads the 42 columns 2i - 5 .. 2i + 36. Lane l of the load at p + 2m
// holds the column pair (2(i + l) - 5 + 2m, 2(i + l) - 4 + 2m).
inline __attribute__((always_inline)) void horizontalStep(const uint16_t* p, const __m256i* taps,
                                                          int32_t* out)
{
    const __m256i flip = _mm256_set1_epi16(int16_t(0x8000));
    __m256i acc0 = _mm256_set1_epi32(kHorizontalBias);
    __m256i acc1 = acc0;
    for (int32_t m = 0; m < 6; ++m) {
        const __m256i a =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * m)), flip);
        const __m256i b = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 + 2 * m)), flip);
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(a, taps[m]));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(b, taps[m]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), acc0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), acc1);
}

void horizontalRow(const uint16_t* row, int32_t width, const int16_t* h, int32_t* out)
{
    __m256i taps[6];
    for (int32_t m = 0; m < 6; ++m)
        taps[m] = _mm256_set1_epi32(tapPair(h, m));
    horizontalRowWith<16, 48>(row, width, out,
                              [&](const uint16_t* p, int32_t* to) { horizontalStep(p, taps, to); });
}

void verticalRow(const int32_t* const* rows, int32_t outWidth, const int16_t* v, int32_t maxValue,
                 uint16_t* out)
{
    __m256i taps[12];
    for (int32_t k = 0; k < 12; ++k)
        taps[k] = _mm256_set1_epi32(v[k]);
    const __m256i max = _mm256_set1_epi32(maxValue);
    verticalRowWith<16>(
        rows, outWidth, v, maxValue, out,
        [&](int32_t i) { sumsToWordsStep<12>(rows, i, taps, max, out); },
        [](int32_t t) { return t; });
}

}   // namespace

void downsampleChromaAvx2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate)
{
    downsampleWith<int32_t>(uPlane, vPlane, stride, width, height, uv_ph_x, uv_ph_y,
                            (1 << depth) - 1, intermediate, horizontalRow, verticalRow);
    _mm256_zeroupper();
}
