// The reference chroma upsampler: 4:2:0, 4:2:2 or 4:4:0 chroma back to
// the full size, one template for planes of bytes and of 16-bit samples.
// The fast variants must give exactly these samples.
//
// Input sample i of a halved direction sits at luma position 2i + p/4
// (phase p). Output n (luma position n) lies at (4n - p)/8 input samples,
// b + f/8: taps 0 .. 7 of row f lie over inputs b - 3 .. b + 4. Phase 0
// and 2, for example:
//
//   output n         0    1    2    3    4
//   phase 0, b f/8   0 0  0 4  1 0  1 4  2 0    (even outputs: the inputs)
//   phase 2, b f/8  -1 6  0 2  0 6  1 2  1 6
#include "chroma_kernels.h"

// Made by docs/make_upsampler_taps.py: the Lanczos kernel, a = 4, at
// k - 3 - f/8 for tap k of fraction f, each row scaled to 128 and rounded.
const int16_t UpsampleFilterTable[8][8] = {
    {0, 0, 0, 128, 0, 0, 0, 0},         // 0/8
    {-1, 4, -12, 125, 16, -6, 2, 0},    // 1/8
    {-2, 7, -19, 114, 36, -12, 4, 0},   // 2/8
    {-2, 8, -22, 99, 58, -18, 6, -1},   // 3/8
    {-2, 8, -21, 79, 79, -21, 8, -2},   // 4/8
    {-1, 6, -18, 58, 99, -22, 8, -2},   // 5/8
    {0, 4, -12, 36, 114, -19, 7, -2},   // 6/8
    {0, 2, -6, 16, 125, -12, 4, -1},    // 7/8
};

namespace {

int32_t clampIndex(int32_t n, int32_t size)
{
    return n < 0 ? 0 : n > size - 1 ? size - 1 : n;
}

int32_t clipSample(int32_t x, int32_t maxValue)
{
    return x < 0 ? 0 : x > maxValue ? maxValue : x;
}

// outCount outputs (outStep apart) of one line of inCount inputs (inStep
// apart): output n is finish(s), s the sum of its row's taps times its
// inputs.
template <class In, class Out, class Finish>
void upsampleLine(const In* in, int64_t inStep, int32_t inCount, Out* out, int64_t outStep,
                  int32_t outCount, int32_t phase, Finish finish)
{
    for (int32_t n = 0; n < outCount; ++n) {
        const int32_t eighths = 4 * n - phase;
        const int32_t b = eighths >> 3;   // floor, also for the -phase of output 0
        const int16_t* taps = UpsampleFilterTable[eighths & 7];
        int32_t s = 0;
        for (int32_t k = 0; k < 8; ++k)
            s += taps[k] * int32_t(in[clampIndex(b - 3 + k, inCount) * inStep]);
        out[n * outStep] = finish(s);
    }
}

}   // namespace

template <class Sample>
void upsampleChromaReference(const Sample* u, const Sample* v, int32_t inStride, int32_t inWidth,
                             int32_t inHeight, Sample* outU, Sample* outV, int32_t outStride,
                             int32_t outWidth, int32_t outHeight, int32_t subsample,
                             int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth, int32_t* intermediate)
{
    const int32_t maxValue = (1 << depth) - 1;
    // One pass: |s| <= 65535 x 174 (174: the largest sum of a row's
    // positive taps), rounded once.
    auto sample = [maxValue](int32_t s) { return Sample(clipSample((s + 64) >> 7, maxValue)); };
    // 4:2:0: the rows' sums T as they are, |T| <= 65535 x 174; the sum of
    // the column's taps times them lies within -65535 x 174 x 46 x 2 and
    // 65535 x (174 x 174 + 46 x 46) = 2,122,809,720 (46: the largest sum of
    // a row's negative taps), within 32 bits also with the 8192 that rounds
    // it.
    auto sum = [](int32_t s) { return s; };
    auto sampleOfSums = [maxValue](int32_t s) {
        return Sample(clipSample((s + 8192) >> 14, maxValue));
    };
    const Sample* in[2] = {u, v};
    Sample* out[2] = {outU, outV};
    for (int32_t p = 0; p < 2; ++p) {
        if (subsample == kChroma422) {
            for (int32_t r = 0; r < outHeight; ++r)
                upsampleLine(in[p] + int64_t(r) * inStride, 1, inWidth,
                             out[p] + int64_t(r) * outStride, 1, outWidth, uv_ph_x, sample);
        } else if (subsample == kChroma440) {
            for (int32_t c = 0; c < outWidth; ++c)
                upsampleLine(in[p] + c, inStride, inHeight, out[p] + c, outStride, outHeight,
                             uv_ph_y, sample);
        } else {
            // The rows' sums into intermediate, outWidth values per input
            // row, then its columns, rounded once.
            for (int32_t r = 0; r < inHeight; ++r)
                upsampleLine(in[p] + int64_t(r) * inStride, 1, inWidth,
                             intermediate + int64_t(r) * outWidth, 1, outWidth, uv_ph_x, sum);
            for (int32_t c = 0; c < outWidth; ++c)
                upsampleLine(intermediate + c, outWidth, inHeight, out[p] + c, outStride, outHeight,
                             uv_ph_y, sampleOfSums);
        }
    }
}

template void upsampleChromaReference(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                                      uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, int32_t, int32_t, int32_t*);
template void upsampleChromaReference(const uint16_t*, const uint16_t*, int32_t, int32_t, int32_t,
                                      uint16_t*, uint16_t*, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, int32_t, int32_t, int32_t*);
