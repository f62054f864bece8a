// The chroma upsampler with SSE2, on planes of bytes and of 16-bit
// samples: 16 outputs per step across (8 pairs) and down (8 for 16-bit
// samples).
//
// Bytes: pmullw and 16-bit adds, which wrap. The sum T of a row's taps
// times bytes lies in [-11730, 44370] (255 times the sums of the table's
// negative taps, at most 46, and of its positive ones, at most 174), so
// T - 16384 + 64 lies in [-28050, 28050]: the wrapped sum started at
// 64 - 16384 is that value exactly, and its arithmetic shift by 7 is
// ((T + 64) >> 7) - 128 (16384 is 128 x 128). packsswb clips it to a
// signed byte, and the top bit flipped gives the sample.
//
// 16-bit samples: each enters pmaddwd less 32768 (its top bit flipped), so
// a sum started at 64 is T - 128 x 32768 + 64 and its shift by 7 is
// ((T + 64) >> 7) - 32768. packssdw clips what lies below -32768 (a
// negative output) to it, pminsw clips to 2^depth - 1 - 32768, and the top
// bit flipped back gives the sample.
#include "chroma_filter_simd.h"

#include <emmintrin.h>

namespace {

inline __m128i flip16()
{
    return _mm_set1_epi16(int16_t(0x8000));
}

// ---- bytes ----

struct RowTaps8 {
    __m128i even[8], odd[8];
    int32_t evenFirst;
    bool evenIsInput;
};

// Pairs m .. m + 7, outputs 2m .. 2m + 15, from the 16 columns at p
// (column m - 4 on). W[d] holds columns p + d .. p + d + 7 as words: output
// 2(m + l) + e sums the taps over W[first + k], lane l.
inline __attribute__((always_inline)) void upsampleStep(const uint8_t* p, const RowTaps8& t,
                                                        uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i w[9];
    const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    w[0] = _mm_unpacklo_epi8(all, zero);
    for (int32_t d = 1; d < 8; ++d)
        w[d] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + d)), zero);
    w[8] = _mm_unpackhi_epi8(all, zero);
    const __m128i start = _mm_set1_epi16(int16_t(64 - kIntermediateBias));
    __m128i even;
    if (t.evenIsInput) {
        even = _mm_sub_epi16(w[4], _mm_set1_epi16(128));
    } else {
        even = start;
        for (int32_t k = 0; k < 8; ++k)
            even = _mm_add_epi16(even, _mm_mullo_epi16(w[t.evenFirst + k], t.even[k]));
        even = _mm_srai_epi16(even, 7);
    }
    __m128i odd = start;
    for (int32_t k = 0; k < 8; ++k)
        odd = _mm_add_epi16(odd, _mm_mullo_epi16(w[1 + k], t.odd[k]));
    odd = _mm_srai_epi16(odd, 7);
    const __m128i bytes =
        _mm_packs_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(bytes, _mm_set1_epi8(int8_t(0x80))));
}

void upsampleRow(const uint8_t* row, int32_t inWidth, int32_t phase, int32_t /*maxValue*/,
                 uint8_t* out, int32_t outWidth)
{
    const UpsamplePhase ph = upsamplePhase(phase);
    RowTaps8 t;
    for (int32_t k = 0; k < 8; ++k) {
        t.even[k] = _mm_set1_epi16(ph.even[k]);
        t.odd[k] = _mm_set1_epi16(ph.odd[k]);
    }
    t.evenFirst = ph.evenFirst;
    t.evenIsInput = ph.evenIsInput;
    upsampleRowWith<8, 16>(row, inWidth, out, outWidth,
                           [&](const uint8_t* p, uint8_t* to) { upsampleStep(p, t, to); });
}

// 16 outputs from the 8 rows at column i.
inline __attribute__((always_inline)) void
upsampleColumnsStep(const uint8_t* const* rows, int32_t i, const __m128i* taps, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_set1_epi16(int16_t(64 - kIntermediateBias));
    __m128i hi = lo;
    for (int32_t k = 0; k < 8; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
        lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), taps[k]));
        hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), taps[k]));
    }
    const __m128i bytes = _mm_packs_epi16(_mm_srai_epi16(lo, 7), _mm_srai_epi16(hi, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_xor_si128(bytes, _mm_set1_epi8(int8_t(0x80))));
}

void upsampleColumns(const uint8_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                     uint8_t* out)
{
    __m128i taps[8];
    for (int32_t k = 0; k < 8; ++k)
        taps[k] = _mm_set1_epi16(v[k]);
    upsampleColumnsWith<16>(
        rows, width, v, maxValue, out, [&](int32_t i) { upsampleColumnsStep(rows, i, taps, out); },
        [](uint8_t x) { return int32_t(x); });
}

// ---- 16-bit samples ----

struct RowTaps16 {
    __m128i even[4], odd[4];   // tap pairs (2j, 2j + 1)
    __m128i maxLess32768;
    int32_t evenFirst;
    bool evenIsInput;
};

// Eight outputs of one parity as words, q - 32768 saturated: tap pair j
// over W[first + 2j] and W[first + 2j + 1], whose interleaved words give
// lane l the columns (first + 2j + l, first + 2j + l + 1).
inline __attribute__((always_inline)) __m128i parity16(const __m128i* w, int32_t first,
                                                       const __m128i* pairs)
{
    __m128i lo = _mm_set1_epi32(64);
    __m128i hi = lo;
    for (int32_t j = 0; j < 4; ++j) {
        const __m128i a = w[first + 2 * j];
        const __m128i b = w[first + 2 * j + 1];
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[j]));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[j]));
    }
    return _mm_packs_epi32(_mm_srai_epi32(lo, 7), _mm_srai_epi32(hi, 7));
}

// Pairs m .. m + 7, outputs 2m .. 2m + 15, from the 16 columns at p;
// W[d] holds columns p + d .. p + d + 7 less 32768.
inline __attribute__((always_inline)) void upsampleStep(const uint16_t* p, const RowTaps16& t,
                                                        uint16_t* out)
{
    __m128i w[9];
    for (int32_t d = 0; d < 9; ++d)
        w[d] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + d)), flip16());
    const __m128i even = t.evenIsInput ? w[4] : parity16(w, t.evenFirst, t.even);
    const __m128i odd = parity16(w, 1, t.odd);
    const __m128i lo = _mm_min_epi16(_mm_unpacklo_epi16(even, odd), t.maxLess32768);
    const __m128i hi = _mm_min_epi16(_mm_unpackhi_epi16(even, odd), t.maxLess32768);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(lo, flip16()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_xor_si128(hi, flip16()));
}

void upsampleRow(const uint16_t* row, int32_t inWidth, int32_t phase, int32_t maxValue,
                 uint16_t* out, int32_t outWidth)
{
    const UpsamplePhase ph = upsamplePhase(phase);
    RowTaps16 t;
    for (int32_t j = 0; j < 4; ++j) {
        t.even[j] = _mm_set1_epi32(tapPair(ph.even, j));
        t.odd[j] = _mm_set1_epi32(tapPair(ph.odd, j));
    }
    t.maxLess32768 = _mm_set1_epi16(int16_t(maxValue - kSampleBias));
    t.evenFirst = ph.evenFirst;
    t.evenIsInput = ph.evenIsInput;
    upsampleRowWith<8, 16>(row, inWidth, out, outWidth,
                           [&](const uint16_t* p, uint16_t* to) { upsampleStep(p, t, to); });
}

// 8 outputs from the 8 rows at column i: rows 2j and 2j + 1 interleaved
// so that pmaddwd applies the tap pair (2j, 2j + 1).
inline __attribute__((always_inline)) void upsampleColumnsStep(const uint16_t* const* rows,
                                                               int32_t i, const __m128i* pairs,
                                                               __m128i maxLess32768, uint16_t* out)
{
    __m128i lo = _mm_set1_epi32(64);
    __m128i hi = lo;
    for (int32_t j = 0; j < 4; ++j) {
        const __m128i a = _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * j] + i)), flip16());
        const __m128i b = _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * j + 1] + i)), flip16());
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[j]));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[j]));
    }
    const __m128i words =
        _mm_min_epi16(_mm_packs_epi32(_mm_srai_epi32(lo, 7), _mm_srai_epi32(hi, 7)), maxLess32768);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(words, flip16()));
}

void upsampleColumns(const uint16_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                     uint16_t* out)
{
    __m128i pairs[4];
    for (int32_t j = 0; j < 4; ++j)
        pairs[j] = _mm_set1_epi32(tapPair(v, j));
    const __m128i max = _mm_set1_epi16(int16_t(maxValue - kSampleBias));
    upsampleColumnsWith<8>(
        rows, width, v, maxValue, out,
        [&](int32_t i) { upsampleColumnsStep(rows, i, pairs, max, out); },
        [](uint16_t x) { return int32_t(x); });
}

}   // namespace

void upsampleChromaSse2(const uint8_t* u, const uint8_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint8_t* outU, uint8_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t /*depth*/, int32_t* intermediate)
{
    upsampleWith(
        u, v, inStride, inWidth, inHeight, outU, outV, outStride, outWidth, outHeight, subsample,
        uv_ph_x, uv_ph_y, 255, intermediate,
        [](const uint8_t* row, int32_t inW, int32_t phase, int32_t max, uint8_t* out,
           int32_t outW) { upsampleRow(row, inW, phase, max, out, outW); },
        [](const uint8_t* const* rows, int32_t w, const int16_t* taps, int32_t max, uint8_t* out) {
            upsampleColumns(rows, w, taps, max, out);
        },
        copyClipped<uint8_t>);
}

void upsampleChromaSse2(const uint16_t* u, const uint16_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint16_t* outU, uint16_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate)
{
    upsampleWith(
        u, v, inStride, inWidth, inHeight, outU, outV, outStride, outWidth, outHeight, subsample,
        uv_ph_x, uv_ph_y, (1 << depth) - 1, intermediate,
        [](const uint16_t* row, int32_t inW, int32_t phase, int32_t max, uint16_t* out,
           int32_t outW) { upsampleRow(row, inW, phase, max, out, outW); },
        [](const uint16_t* const* rows, int32_t w, const int16_t* taps, int32_t max,
           uint16_t* out) { upsampleColumns(rows, w, taps, max, out); },
        copyClipped<uint16_t>);
}
