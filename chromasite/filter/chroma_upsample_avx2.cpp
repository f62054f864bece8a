// The chroma upsampler with AVX2, on planes of bytes and of 16-bit
// samples: 32 outputs per step across (16 pairs) and down for bytes, 16
// for 16-bit samples and down from the rows' sums (4:2:0). This file alone is compiled with AVX2
// enabled; it runs only where the CPU and the OS support it.
//
// Bytes: pmaddubsw multiplies unsigned sample pairs by the signed tap
// pair (2j, 2j + 1) into 16-bit words. In every row but row 0 a pair's
// positive taps sum to at most 125 and its negative ones to at least -22,
// so a pair lies within -255 x 22 and 255 x 125 = 31875: no saturation
// (UpsampleFilterTable's tests check the table keeps to this). (Row 0, the
// identity, has a tap of 128, which no signed byte holds: its outputs are
// the input samples, taken as they are.) The four pair sums are added with
// 16-bit wrap-around from -16384: T lies in [-11730, 44370], so the
// wrapped sum is T - 16384 exactly, which 4:2:0 keeps as its rows' sums
// (chroma_sums_avx2.h takes them down). For samples, 64 more and the
// arithmetic shift by 7 give ((T + 64) >> 7) - 128; packsswb clips that to
// a signed byte, and the top bit flipped gives the sample.
//
// 16-bit samples: each sample less 32768 (its top bit flipped) through
// pmaddwd: a sum started at 0 is T - 2^22. 4:2:0 keeps T (2^22 added back)
// as 32-bit values. For samples, its shift by 7 plus 64 is ((T + 64) >> 7) -
// 32768; packssdw, pminsw and the flipped top bit clip it to
// 0 .. 2^depth - 1 as in the SSE2 variant.
#include "chroma_sums_avx2.h"
#include "chroma_upsample_simd.h"

namespace {

inline __m256i flip16()
{
    return _mm256_set1_epi16(int16_t(0x8000));
}

inline __m256i bytePair(const int16_t* taps, int32_t j)
{
    return _mm256_set1_epi16(int16_t(uint16_t(uint8_t(int8_t(taps[2 * j]))) |
                                     uint16_t(uint8_t(int8_t(taps[2 * j + 1]))) << 8));
}

// A 32-byte load rearranged so that its first 128-bit half holds bytes
// 0 .. 15 of it and its second half bytes 8 .. 23: pshufb works within a
// half, and each half then holds what its outputs read.
inline __m256i overlappedHalves(__m256i loaded)
{
    return _mm256_permute4x64_epi64(loaded, _MM_SHUFFLE(2, 1, 1, 0));
}

// ---- bytes ----

struct RowTaps8 {
    __m256i even[4], odd[4];   // byte tap pairs (2j, 2j + 1)
    __m256i pairsAt[8];        // pshufb patterns: the column pairs from d on
    int32_t evenFirst;
    bool evenIsInput;
};

// The pshufb pattern that gives word l (within each half) the column pair
// (d + l, d + l + 1).
inline __m256i pairPattern(int32_t d)
{
    alignas(32) int8_t pattern[32];
    for (int32_t l = 0; l < 8; ++l)
        for (int32_t half = 0; half < 2; ++half) {
            pattern[16 * half + 2 * l] = int8_t(d + l);
            pattern[16 * half + 2 * l + 1] = int8_t(d + l + 1);
        }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern));
}

RowTaps8 rowTaps8(int32_t phase)
{
    const UpsamplePhase ph = upsamplePhase(phase);
    RowTaps8 t;
    for (int32_t j = 0; j < 4; ++j) {
        // Row 0's 128 is never used: its outputs are the input samples.
        t.even[j] = ph.evenIsInput ? _mm256_setzero_si256() : bytePair(ph.even, j);
        t.odd[j] = bytePair(ph.odd, j);
    }
    for (int32_t d = 0; d < 8; ++d)
        t.pairsAt[d] = pairPattern(d);
    t.evenFirst = ph.evenFirst;
    t.evenIsInput = ph.evenIsInput;
    return t;
}

// T - 16384 of the even outputs and of the odd ones, as words; within
// each half, even and odd words interleaved are the outputs in order.
struct PairSums {
    __m256i even, odd;
};

// Pairs m .. m + 15, outputs 2m .. 2m + 31, from the 32 columns at p
// (column m - 4 on; 24 of them are used). The first half of the register
// makes pairs m .. m + 7 from columns 0 .. 15, the second pairs m + 8 ..
// m + 15 from columns 8 .. 23.
inline __attribute__((always_inline)) PairSums pairSums(const uint8_t* p, const RowTaps8& t)
{
    const __m256i columns =
        overlappedHalves(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    const __m256i start = _mm256_set1_epi16(int16_t(-kIntermediateBias));
    PairSums s;
    if (t.evenIsInput) {
        // 128 x (column 4 + l less 128) as word l.
        const __m256i pattern =
            _mm256_setr_epi8(4, -1, 5, -1, 6, -1, 7, -1, 8, -1, 9, -1, 10, -1, 11, -1,   //
                             4, -1, 5, -1, 6, -1, 7, -1, 8, -1, 9, -1, 10, -1, 11, -1);
        s.even = _mm256_slli_epi16(
            _mm256_sub_epi16(_mm256_shuffle_epi8(columns, pattern), _mm256_set1_epi16(128)), 7);
    } else {
        s.even = start;
        for (int32_t j = 0; j < 4; ++j)
            s.even = _mm256_add_epi16(
                s.even,
                _mm256_maddubs_epi16(_mm256_shuffle_epi8(columns, t.pairsAt[t.evenFirst + 2 * j]),
                                     t.even[j]));
    }
    s.odd = start;
    for (int32_t j = 0; j < 4; ++j)
        s.odd = _mm256_add_epi16(
            s.odd,
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(columns, t.pairsAt[1 + 2 * j]), t.odd[j]));
    return s;
}

inline __attribute__((always_inline)) void upsampleStep(const uint8_t* p, const RowTaps8& t,
                                                        uint8_t* out)
{
    const PairSums s = pairSums(p, t);
    const __m256i half = _mm256_set1_epi16(64);
    const __m256i even = _mm256_srai_epi16(_mm256_add_epi16(s.even, half), 7);
    const __m256i odd = _mm256_srai_epi16(_mm256_add_epi16(s.odd, half), 7);
    const __m256i bytes =
        _mm256_packs_epi16(_mm256_unpacklo_epi16(even, odd), _mm256_unpackhi_epi16(even, odd));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_xor_si256(bytes, _mm256_set1_epi8(int8_t(0x80))));
}

// The 32 sums, outputs in order: unpacklo holds outputs 0 .. 7 and 16 ..
// 23 in its halves, unpackhi 8 .. 15 and 24 .. 31.
inline __attribute__((always_inline)) void sumStep(const uint8_t* p, const RowTaps8& t,
                                                   int16_t* out)
{
    const PairSums s = pairSums(p, t);
    const __m256i lo = _mm256_unpacklo_epi16(s.even, s.odd);
    const __m256i hi = _mm256_unpackhi_epi16(s.even, s.odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
}

void upsampleRow(const uint8_t* row, int32_t inWidth, int32_t phase, int32_t /*maxValue*/,
                 uint8_t* out, int32_t outWidth)
{
    const RowTaps8 t = rowTaps8(phase);
    upsampleRowWith<16, 32>(row, inWidth, out, outWidth,
                            [&](const uint8_t* p, uint8_t* to) { upsampleStep(p, t, to); });
}

void sumRow(const uint8_t* row, int32_t inWidth, int32_t phase, int16_t* out, int32_t outWidth)
{
    const RowTaps8 t = rowTaps8(phase);
    upsampleRowWith<16, 32>(row, inWidth, out, outWidth,
                            [&](const uint8_t* p, int16_t* to) { sumStep(p, t, to); });
}

// 32 outputs from the 8 rows at column i. Within each 128-bit half,
// unpacklo pairs columns 0-7 of rows 2j and 2j + 1, unpackhi columns
// 8-15; packsswb puts them back in order.
inline __attribute__((always_inline)) void
upsampleColumnsStep(const uint8_t* const* rows, int32_t i, const __m256i* pairs, uint8_t* out)
{
    __m256i lo = _mm256_set1_epi16(int16_t(64 - kIntermediateBias));
    __m256i hi = lo;
    for (int32_t j = 0; j < 4; ++j) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * j] + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * j + 1] + i));
        lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pairs[j]));
        hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pairs[j]));
    }
    const __m256i bytes = _mm256_packs_epi16(_mm256_srai_epi16(lo, 7), _mm256_srai_epi16(hi, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_xor_si256(bytes, _mm256_set1_epi8(int8_t(0x80))));
}

// Never called with row 0 (fraction 0 rows are copies).
void upsampleColumns(const uint8_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                     uint8_t* out)
{
    __m256i pairs[4];
    for (int32_t j = 0; j < 4; ++j)
        pairs[j] = bytePair(v, j);
    upsampleColumnsWith<32, 7>(
        rows, width, v, maxValue, out, [&](int32_t i) { upsampleColumnsStep(rows, i, pairs, out); },
        [](uint8_t x) { return int32_t(x); });
}

// An output row from 8 rows of sums (T - 16384).
void sumColumns(const int16_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                uint8_t* out)
{
    __m256i pairs[4];
    for (int32_t j = 0; j < 4; ++j)
        pairs[j] = _mm256_set1_epi32(tapPair(v, j));
    const __m256i round = _mm256_set1_epi32(kVerticalBias + 8192);
    upsampleColumnsWith<16, 14>(
        rows, width, v, maxValue, out,
        [&](int32_t i) { sumsToBytesStep<4>(rows, i, pairs, round, out); },
        [](int16_t x) { return int32_t(x) + kIntermediateBias; });
}

// ---- 16-bit samples ----

struct RowTaps16 {
    __m256i even[4], odd[4];   // tap pairs (2j, 2j + 1)
    __m256i pairsAt[4];        // pshufb patterns: the column pairs from d on
    __m256i maxLess32768;
    int32_t evenFirst;
    bool evenIsInput;
};

// The pshufb pattern that gives 32-bit lane l (within each half) the
// words d + l and d + l + 1.
inline __m256i wordPairPattern(int32_t d)
{
    alignas(32) int8_t pattern[32];
    for (int32_t l = 0; l < 4; ++l)
        for (int32_t half = 0; half < 2; ++half)
            for (int32_t w = 0; w < 2; ++w) {
                pattern[16 * half + 4 * l + 2 * w] = int8_t(2 * (d + l + w));
                pattern[16 * half + 4 * l + 2 * w + 1] = int8_t(2 * (d + l + w) + 1);
            }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern));
}

RowTaps16 rowTaps16(int32_t phase, int32_t maxValue)
{
    const UpsamplePhase ph = upsamplePhase(phase);
    RowTaps16 t;
    for (int32_t j = 0; j < 4; ++j) {
        t.even[j] = _mm256_set1_epi32(tapPair(ph.even, j));
        t.odd[j] = _mm256_set1_epi32(tapPair(ph.odd, j));
        t.pairsAt[j] = wordPairPattern(j);
    }
    t.maxLess32768 = _mm256_set1_epi16(int16_t(maxValue - kSampleBias));
    t.evenFirst = ph.evenFirst;
    t.evenIsInput = ph.evenIsInput;
    return t;
}

// Eight outputs of one parity as 32-bit lanes, T - 2^22: tap pair j over
// the column pairs from first + 2j on. from[0] holds columns 0 .. 7 and
// 4 .. 11 in its halves, from[1] columns 4 .. 11 and 8 .. 15.
inline __attribute__((always_inline)) __m256i
parity16(const __m256i* from, int32_t first, const __m256i* pairs, const __m256i* patterns)
{
    __m256i sum = _mm256_setzero_si256();
    for (int32_t j = 0; j < 4; ++j) {
        const int32_t d = first + 2 * j;
        sum = _mm256_add_epi32(
            sum, _mm256_madd_epi16(_mm256_shuffle_epi8(from[d / 4], patterns[d % 4]), pairs[j]));
    }
    return sum;
}

// T - 2^22 of pairs m .. m + 3 (first half) and m + 4 .. m + 7 (second),
// even outputs and odd ones.
struct PairSums16 {
    __m256i even, odd;
};

// Pairs m .. m + 7, outputs 2m .. 2m + 15, from the 20 columns at p
// (column m - 4 on), less 32768.
inline __attribute__((always_inline)) PairSums16 pairSums(const uint16_t* p, const RowTaps16& t)
{
    __m256i from[2];
    for (int32_t h = 0; h < 2; ++h)
        from[h] = overlappedHalves(_mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * h)), flip16()));
    // Phase 0: 128 x column 4 + l, sign-extended (from[1] holds 4 .. 7 and
    // 8 .. 11 first in its halves).
    PairSums16 s;
    s.even =
        t.evenIsInput
            ? _mm256_slli_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(from[1], from[1]), 16), 7)
            : parity16(from, t.evenFirst, t.even, t.pairsAt);
    s.odd = parity16(from, 1, t.odd, t.pairsAt);
    return s;
}

inline __attribute__((always_inline)) void upsampleStep(const uint16_t* p, const RowTaps16& t,
                                                        uint16_t* out)
{
    const PairSums16 s = pairSums(p, t);
    const __m256i half = _mm256_set1_epi32(64);
    const __m256i even = _mm256_srai_epi32(_mm256_add_epi32(s.even, half), 7);
    const __m256i odd = _mm256_srai_epi32(_mm256_add_epi32(s.odd, half), 7);
    // packssdw: even 0-3, odd 0-3 | even 4-7, odd 4-7; the shuffle
    // interleaves them within each half.
    const __m256i interleave =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,   //
                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m256i words = _mm256_shuffle_epi8(_mm256_packs_epi32(even, odd), interleave);
    words = _mm256_min_epi16(words, t.maxLess32768);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(words, flip16()));
}

// The 16 sums T, outputs in order: unpacklo holds outputs 0 .. 3 and 8 ..
// 11 in its halves, unpackhi 4 .. 7 and 12 .. 15.
inline __attribute__((always_inline)) void sumStep(const uint16_t* p, const RowTaps16& t,
                                                   int32_t* out)
{
    const PairSums16 s = pairSums(p, t);
    const __m256i bias = _mm256_set1_epi32(kHorizontalBias);
    const __m256i even = _mm256_add_epi32(s.even, bias);
    const __m256i odd = _mm256_add_epi32(s.odd, bias);
    const __m256i lo = _mm256_unpacklo_epi32(even, odd);
    const __m256i hi = _mm256_unpackhi_epi32(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
}

void upsampleRow(const uint16_t* row, int32_t inWidth, int32_t phase, int32_t maxValue,
                 uint16_t* out, int32_t outWidth)
{
    const RowTaps16 t = rowTaps16(phase, maxValue);
    upsampleRowWith<8, 20>(row, inWidth, out, outWidth,
                           [&](const uint16_t* p, uint16_t* to) { upsampleStep(p, t, to); });
}

void sumRow(const uint16_t* row, int32_t inWidth, int32_t phase, int32_t* out, int32_t outWidth)
{
    const RowTaps16 t = rowTaps16(phase, 65535);
    upsampleRowWith<8, 20>(row, inWidth, out, outWidth,
                           [&](const uint16_t* p, int32_t* to) { sumStep(p, t, to); });
}

// 16 outputs from the 8 rows at column i; unpacklo holds columns 0-3 and
// 8-11, unpackhi 4-7 and 12-15, and packssdw puts them back in order.
inline __attribute__((always_inline)) void upsampleColumnsStep(const uint16_t* const* rows,
                                                               int32_t i, const __m256i* pairs,
                                                               __m256i maxLess32768, uint16_t* out)
{
    __m256i lo = _mm256_set1_epi32(64);
    __m256i hi = lo;
    for (int32_t j = 0; j < 4; ++j) {
        const __m256i a = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * j] + i)), flip16());
        const __m256i b = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * j + 1] + i)), flip16());
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs[j]));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs[j]));
    }
    const __m256i words = _mm256_min_epi16(
        _mm256_packs_epi32(_mm256_srai_epi32(lo, 7), _mm256_srai_epi32(hi, 7)), maxLess32768);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(words, flip16()));
}

void upsampleColumns(const uint16_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                     uint16_t* out)
{
    __m256i pairs[4];
    for (int32_t j = 0; j < 4; ++j)
        pairs[j] = _mm256_set1_epi32(tapPair(v, j));
    const __m256i max = _mm256_set1_epi16(int16_t(maxValue - kSampleBias));
    upsampleColumnsWith<16, 7>(
        rows, width, v, maxValue, out,
        [&](int32_t i) { upsampleColumnsStep(rows, i, pairs, max, out); },
        [](uint16_t x) { return int32_t(x); });
}

// An output row from 8 rows of sums T.
void sumColumns(const int32_t* const* rows, int32_t width, const int16_t* v, int32_t maxValue,
                uint16_t* out)
{
    __m256i taps[8];
    for (int32_t k = 0; k < 8; ++k)
        taps[k] = _mm256_set1_epi32(v[k]);
    const __m256i max = _mm256_set1_epi32(maxValue);
    upsampleColumnsWith<16, 14>(
        rows, width, v, maxValue, out,
        [&](int32_t i) { sumsToWordsStep<8>(rows, i, taps, max, out); },
        [](int32_t x) { return x; });
}

}   // namespace

void upsampleChromaAvx2(const uint8_t* u, const uint8_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint8_t* outU, uint8_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t /*depth*/, int32_t* intermediate)
{
    upsampleChromaWith<int16_t>(u, v, inStride, inWidth, inHeight, outU, outV, outStride, outWidth,
                                outHeight, subsample, uv_ph_x, uv_ph_y, 255, intermediate);
    _mm256_zeroupper();
}

void upsampleChromaAvx2(const uint16_t* u, const uint16_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint16_t* outU, uint16_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate)
{
    upsampleChromaWith<int32_t>(u, v, inStride, inWidth, inHeight, outU, outV, outStride, outWidth,
                                outHeight, subsample, uv_ph_x, uv_ph_y, (1 << depth) - 1,
                                intermediate);
    _mm256_zeroupper();
}
