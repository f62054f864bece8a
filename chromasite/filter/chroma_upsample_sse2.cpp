// The chroma upsampler with SSE2, on planes of bytes and of 16-bit
// samples: 16 outputs per step across (8 pairs); down, 16 from byte rows
// (4:4:0), 8 from 16-bit ones and from the rows' sums (4:2:0).
//
// Bytes: pmullw and 16-bit adds, which wrap. The sum T of a row's taps
// times bytes lies in [-11730, 44370] (255 times the sums of the table's
// negative taps, at most 46, and of its positive ones, at most 174), so
// T - 16384 lies in [-28114, 27986]: the wrapped sum started at -16384 is
// that value exactly, which 4:2:0 keeps as its rows' sums
// (chroma_sums_sse2.h takes them down). For samples, 64 more and the
// arithmetic shift by 7 give ((T + 64) >> 7) - 128 (16384 is 128 x 128);
// packsswb clips it to a signed byte, and the top bit flipped gives the
// sample.
//
// 16-bit samples: each enters pmaddwd less 32768 (its top bit flipped), so
// a sum started at 0 is T - 128 x 32768. 4:2:0 keeps T (2^22 added back),
// split into two words (chroma_sums_sse2.h). For samples, the shift by 7 of
// it plus 64 is ((T + 64) >> 7) - 32768; packssdw clips what lies below
// -32768 (a negative output) to it, pminsw clips to 2^depth - 1 - 32768,
// and the top bit flipped back gives the sample.
#include "chroma_sums_sse2.h"
#include "chroma_upsample_simd.h"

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

RowTaps8 rowTaps8(int32_t phase)
{
    const UpsamplePhase ph = upsamplePhase(phase);
    RowTaps8 t;
    for (int32_t k = 0; k < 8; ++k) {
        t.even[k] = _mm_set1_epi16(ph.even[k]);
        t.odd[k] = _mm_set1_epi16(ph.odd[k]);
    }
    t.evenFirst = ph.evenFirst;
    t.evenIsInput = ph.evenIsInput;
    return t;
}

// T - 16384 of the even outputs and of the odd ones, as words.
struct PairSums {
    __m128i even, odd;
};

// Pairs m .. m + 7, outputs 2m .. 2m + 15, from the 16 columns at p
// (column m - 4 on). W[d] holds columns p + d .. p + d + 7 as words: output
// 2(m + l) + e sums the taps over W[first + k], lane l.
inline __attribute__((always_inline)) PairSums pairSums(const uint8_t* p, const RowTaps8& t)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i w[9];
    const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    w[0] = _mm_unpacklo_epi8(all, zero);
    for (int32_t d = 1; d < 8; ++d)
        w[d] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + d)), zero);
    w[8] = _mm_unpackhi_epi8(all, zero);
    const __m128i start = _mm_set1_epi16(int16_t(-kIntermediateBias));
    PairSums s;
    if (t.evenIsInput) {
        // 128 x column 4 + l, less 16384.
        s.even = _mm_slli_epi16(_mm_sub_epi16(w[4], _mm_set1_epi16(128)), 7);
    } else {
        s.even = start;
        for (int32_t k = 0; k < 8; ++k)
            s.even = _mm_add_epi16(s.even, _mm_mullo_epi16(w[t.evenFirst + k], t.even[k]));
    }
    s.odd = start;
    for (int32_t k = 0; k < 8; ++k)
        s.odd = _mm_add_epi16(s.odd, _mm_mullo_epi16(w[1 + k], t.odd[k]));
    return s;
}

inline __attribute__((always_inline)) void upsampleStep(const uint8_t* p, const RowTaps8& t,
                                                        uint8_t* out)
{
    const PairSums s = pairSums(p, t);
    const __m128i half = _mm_set1_epi16(64);
    const __m128i even = _mm_srai_epi16(_mm_add_epi16(s.even, half), 7);
    const __m128i odd = _mm_srai_epi16(_mm_add_epi16(s.odd, half), 7);
    const __m128i bytes =
        _mm_packs_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(bytes, _mm_set1_epi8(int8_t(0x80))));
}

inline __attribute__((always_inline)) void sumStep(const uint8_t* p, const RowTaps8& t,
                                                   int16_t* out)
{
    const PairSums s = pairSums(p, t);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(s.even, s.odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi16(s.even, s.odd));
}

void upsampleRow(const uint8_t* row, int32_t inWidth, int32_t phase, int32_t /*maxValue*/,
                 uint8_t* out, int32_t outWidth)
{
    const RowTaps8 t = rowTaps8(phase);
    upsampleRowWith<8, 16>(row, inWidth, out, outWidth,
                           [&](const uint8_t* p, uint8_t* to) { upsampleStep(p, t, to); });
}

void sumRow(const uint8_t* row, int32_t inWidth, int32_t phase, int16_t* out, int32_t outWidth)
{
    const RowTaps8 t = rowTaps8(phase);
    upsampleRowWith<8, 16>(row, inWidth, out, outWidth,
                           [&](const uint8_t* p, int16_t* to) { sumStep(p, t, to); });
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
    upsampleColumnsWith<16, 7>(
        rows, width, v, maxValue, out, [&](int32_t i) { upsampleColumnsStep(rows, i, taps, out); },
        [](uint8_t x) { return int32_t(x); });
}

// An output row from 8 rows of sums (T - 16384).
void sumColumns(const int16_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                uint8_t* out)
{
    __m128i pairs[4];
    for (int32_t j = 0; j < 4; ++j)
        pairs[j] = _mm_set1_epi32(tapPair(v, j));
    const __m128i round = _mm_set1_epi32(kVerticalBias + 8192);
    upsampleColumnsWith<8, 14>(
        rows, width, v, maxValue, out,
        [&](int32_t i) { sumsToBytesStep<4>(rows, i, pairs, round, out); },
        [](int16_t x) { return int32_t(x) + kIntermediateBias; });
}

// ---- 16-bit samples ----

struct RowTaps16 {
    __m128i even[4], odd[4];   // tap pairs (2j, 2j + 1)
    __m128i maxLess32768;
    int32_t evenFirst;
    bool evenIsInput;
};

RowTaps16 rowTaps16(int32_t phase, int32_t maxValue)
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
    return t;
}

// Eight outputs of one parity, T - 2^22 as 32-bit lanes (lanes 0 .. 3 in
// lo, 4 .. 7 in hi).
struct Lanes {
    __m128i lo, hi;
};

// Tap pair j over W[first + 2j] and W[first + 2j + 1], whose interleaved
// words give lane l the columns (first + 2j + l, first + 2j + l + 1).
inline __attribute__((always_inline)) Lanes parity16(const __m128i* w, int32_t first,
                                                     const __m128i* pairs)
{
    Lanes s{_mm_setzero_si128(), _mm_setzero_si128()};
    for (int32_t j = 0; j < 4; ++j) {
        const __m128i a = w[first + 2 * j];
        const __m128i b = w[first + 2 * j + 1];
        s.lo = _mm_add_epi32(s.lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[j]));
        s.hi = _mm_add_epi32(s.hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[j]));
    }
    return s;
}

struct PairSums16 {
    Lanes even, odd;
};

// Pairs m .. m + 7, outputs 2m .. 2m + 15, from the 16 columns at p;
// W[d] holds columns p + d .. p + d + 7 less 32768.
inline __attribute__((always_inline)) PairSums16 pairSums(const uint16_t* p, const RowTaps16& t)
{
    __m128i w[9];
    for (int32_t d = 0; d < 9; ++d)
        w[d] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + d)), flip16());
    PairSums16 s;
    if (t.evenIsInput) {
        // 128 x (column 4 + l less 32768), sign-extended.
        s.even.lo = _mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(w[4], w[4]), 16), 7);
        s.even.hi = _mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(w[4], w[4]), 16), 7);
    } else {
        s.even = parity16(w, t.evenFirst, t.even);
    }
    s.odd = parity16(w, 1, t.odd);
    return s;
}

// ((T + 64) >> 7) - 32768 of one parity's eight lanes, as saturated words.
inline __m128i roundedWords(const Lanes& s)
{
    const __m128i half = _mm_set1_epi32(64);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(s.lo, half), 7),
                           _mm_srai_epi32(_mm_add_epi32(s.hi, half), 7));
}

inline __attribute__((always_inline)) void upsampleStep(const uint16_t* p, const RowTaps16& t,
                                                        uint16_t* out)
{
    const PairSums16 s = pairSums(p, t);
    const __m128i even = roundedWords(s.even);
    const __m128i odd = roundedWords(s.odd);
    const __m128i lo = _mm_min_epi16(_mm_unpacklo_epi16(even, odd), t.maxLess32768);
    const __m128i hi = _mm_min_epi16(_mm_unpackhi_epi16(even, odd), t.maxLess32768);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(lo, flip16()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_xor_si128(hi, flip16()));
}

// The 16 sums T, split, outputs in order.
inline __attribute__((always_inline)) void sumStep(const uint16_t* p, const RowTaps16& t,
                                                   int32_t* out)
{
    const PairSums16 s = pairSums(p, t);
    const __m128i bias = _mm_set1_epi32(kHorizontalBias);
    const __m128i evenLo = _mm_add_epi32(s.even.lo, bias), oddLo = _mm_add_epi32(s.odd.lo, bias);
    const __m128i evenHi = _mm_add_epi32(s.even.hi, bias), oddHi = _mm_add_epi32(s.odd.hi, bias);
    const __m128i sums[4] = {_mm_unpacklo_epi32(evenLo, oddLo), _mm_unpackhi_epi32(evenLo, oddLo),
                             _mm_unpacklo_epi32(evenHi, oddHi), _mm_unpackhi_epi32(evenHi, oddHi)};
    for (int32_t q = 0; q < 4; ++q)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * q), splitIntermediate(sums[q]));
}

void upsampleRow(const uint16_t* row, int32_t inWidth, int32_t phase, int32_t maxValue,
                 uint16_t* out, int32_t outWidth)
{
    const RowTaps16 t = rowTaps16(phase, maxValue);
    upsampleRowWith<8, 16>(row, inWidth, out, outWidth,
                           [&](const uint16_t* p, uint16_t* to) { upsampleStep(p, t, to); });
}

void sumRow(const uint16_t* row, int32_t inWidth, int32_t phase, int32_t* out, int32_t outWidth)
{
    const RowTaps16 t = rowTaps16(phase, 65535);
    upsampleRowWith<8, 16>(row, inWidth, out, outWidth,
                           [&](const uint16_t* p, int32_t* to) { sumStep(p, t, to); });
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
    upsampleColumnsWith<8, 7>(
        rows, width, v, maxValue, out,
        [&](int32_t i) { upsampleColumnsStep(rows, i, pairs, max, out); },
        [](uint16_t x) { return int32_t(x); });
}

// An output row from 8 rows of split sums.
void sumColumns(const int32_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                uint16_t* out)
{
    __m128i pairs[4];
    for (int32_t j = 0; j < 4; ++j)
        pairs[j] = _mm_set1_epi32(tapPair(v, j));
    const __m128i max = _mm_set1_epi32(maxValue);
    upsampleColumnsWith<8, 14>(
        rows, width, v, maxValue, out,
        [&](int32_t i) { sumsToWordsStep<4>(rows, i, pairs, max, out); }, joinIntermediate);
}

}   // namespace

void upsampleChromaSse2(const uint8_t* u, const uint8_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint8_t* outU, uint8_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t /*depth*/, int32_t* intermediate)
{
    upsampleChromaWith<int16_t>(u, v, inStride, inWidth, inHeight, outU, outV, outStride, outWidth,
                                outHeight, subsample, uv_ph_x, uv_ph_y, 255, intermediate);
}

void upsampleChromaSse2(const uint16_t* u, const uint16_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint16_t* outU, uint16_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate)
{
    upsampleChromaWith<int32_t>(u, v, inStride, inWidth, inHeight, outU, outV, outStride, outWidth,
                                outHeight, subsample, uv_ph_x, uv_ph_y, (1 << depth) - 1,
                                intermediate);
}
