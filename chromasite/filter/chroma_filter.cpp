// The reference chroma downsampler: the plain definition of the filter,
// one for every sample type (8-bit planes of bytes, 9- to 16-bit planes of
// 16-bit samples; only the clip's maximum differs). The fast variants must
// give exactly these samples.
//
// Each chroma plane is halved by a separable 12-tap filter, rows first,
// then columns. Output position i takes tap k over input position
// 2i - 5 + k; positions outside the plane repeat the edge sample:
//
//   input   -5 -4 -3 -2 -1 [ 0  1  2  3  4  5  6 ] 7 ...
//   taps     0  1  2  3  4    5  6  7  8  9 10 11      (output 0)
//
// Phase p centres output i at about 2i + p/4 input samples.
#include "chroma_kernels.h"

const int16_t PhaseFilterTable[4][12] = {
    {0, -4, -7, 11, 38, 52, 38, 11, -7, -4, 0, 0},
    {0, -2, -8, 5, 32, 50, 43, 18, -4, -8, 2, 0},
    {0, 0, -8, 0, 24, 48, 48, 24, 0, -8, 0, 0},
    {0, 2, -8, -4, 18, 43, 50, 32, 5, -8, -2, 0},
};

namespace {

int32_t clampIndex(int32_t n, int32_t size)
{
    if (n < 0)
        return 0;
    if (n > size - 1)
        return size - 1;
    return n;
}

int32_t clipSample(int32_t x, int32_t maxValue)
{
    return x < 0 ? 0 : x > maxValue ? maxValue : x;
}

// stride counts samples; outputs are clipped to 0 .. maxValue (255, or
// 2^depth - 1).
template <class Sample>
void downsamplePlane(Sample* plane, int32_t stride, int32_t width, int32_t height, const int16_t* h,
                     const int16_t* v, int32_t maxValue, int32_t* t)
{
    const int32_t outWidth = width / 2;
    const int32_t outHeight = height / 2;

    // Horizontal pass over every input row: gain 128, no rounding.
    // |T| <= 65535 x 172 (172 is the largest absolute tap sum of a row).
    for (int32_t r = 0; r < height; ++r) {
        const Sample* row = plane + int64_t(r) * stride;
        int32_t* out = t + int64_t(r) * outWidth;
        for (int32_t i = 0; i < outWidth; ++i) {
            int32_t sum = 0;
            for (int32_t k = 0; k < 12; ++k)
                sum += h[k] * row[clampIndex(2 * i - 5 + k, width)];
            out[i] = sum;
        }
    }

    // Vertical pass over the intermediate rows; total gain 2^14, rounded to
    // nearest with halves going up. |s| <= 65535 x 172 x 172 < 2^31 fits 32
    // bits.
    // The arithmetic shift floors negative sums; those clip to 0 anyway.
    for (int32_t i = 0; i < outWidth; ++i) {
        for (int32_t j = 0; j < outHeight; ++j) {
            int32_t s = 0;
            for (int32_t k = 0; k < 12; ++k)
                s += v[k] * t[int64_t(clampIndex(2 * j - 5 + k, height)) * outWidth + i];
            plane[int64_t(j) * stride + i] = Sample(clipSample((s + 8192) >> 14, maxValue));
        }
    }
}

}   // namespace

template <class Sample>
void downsampleChromaReference(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                               int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                               int32_t* intermediate)
{
    const int16_t* h = PhaseFilterTable[uv_ph_x];
    const int16_t* v = PhaseFilterTable[uv_ph_y];
    const int32_t maxValue = (1 << depth) - 1;
    downsamplePlane(uPlane, stride, width, height, h, v, maxValue, intermediate);
    downsamplePlane(vPlane, stride, width, height, h, v, maxValue, intermediate);
}

template void downsampleChromaReference(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t, int32_t*);
template void downsampleChromaReference(uint16_t*, uint16_t*, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t, int32_t*);
