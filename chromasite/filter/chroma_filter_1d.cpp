// The reference one-direction chroma downsamplers: 4:4:4 to 4:2:2 (the
// rows halved) and to 4:4:0 (the columns halved), with the 12 taps and the
// edge clamp of the 4:2:0 filter in that direction. Output i of a line
// (a row, or a column) takes tap k over input 2i - 5 + k and is rounded
// once, (s + 64) >> 7: what the 4:2:0 filter's two passes give when the
// other direction's filter is the identity (128 at its centre), since
// (128 s + 8192) >> 14 is (s + 64) >> 7. The fast variants must give
// exactly these samples.
#include "chroma_kernels.h"

#include <initializer_list>

namespace {

int32_t clampIndex(int32_t n, int32_t size)
{
    return n < 0 ? 0 : n > size - 1 ? size - 1 : n;
}

int32_t clipSample(int32_t x, int32_t maxValue)
{
    return x < 0 ? 0 : x > maxValue ? maxValue : x;
}

// The count / 2 outputs of one line of count samples, step samples apart,
// into out (outStep apart). |s| <= 65535 x 172 fits 32 bits.
template <class Sample>
void halveLine(const Sample* in, int64_t step, int32_t count, const int16_t* taps, int32_t maxValue,
               int32_t* out, int64_t outStep)
{
    for (int32_t i = 0; i < count / 2; ++i) {
        int32_t s = 0;
        for (int32_t k = 0; k < 12; ++k)
            s += taps[k] * int32_t(in[clampIndex(2 * i - 5 + k, count) * step]);
        out[i * outStep] = clipSample((s + 64) >> 7, maxValue);
    }
}

// Copies rows x columns values of t (row after row) into the plane's
// top-left corner.
template <class Sample>
void storeCorner(const int32_t* t, int32_t rows, int32_t columns, Sample* plane, int32_t stride)
{
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            plane[int64_t(r) * stride + c] = Sample(t[int64_t(r) * columns + c]);
}

}   // namespace

// Every row into floor(width / 2) x height intermediate values, then back.
template <class Sample>
void downsampleChroma422Reference(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                                  int32_t height, int32_t uv_ph_x, int32_t depth,
                                  int32_t* intermediate)
{
    const int16_t* h = PhaseFilterTable[uv_ph_x];
    const int32_t maxValue = (1 << depth) - 1;
    const int32_t outWidth = width / 2;
    for (Sample* plane : {uPlane, vPlane}) {
        for (int32_t r = 0; r < height; ++r)
            halveLine(plane + int64_t(r) * stride, 1, width, h, maxValue,
                      intermediate + int64_t(r) * outWidth, 1);
        storeCorner(intermediate, height, outWidth, plane, stride);
    }
}

// Every column into width x floor(height / 2) intermediate values, then
// back.
template <class Sample>
void downsampleChroma440Reference(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                                  int32_t height, int32_t uv_ph_y, int32_t depth,
                                  int32_t* intermediate)
{
    const int16_t* v = PhaseFilterTable[uv_ph_y];
    const int32_t maxValue = (1 << depth) - 1;
    for (Sample* plane : {uPlane, vPlane}) {
        for (int32_t c = 0; c < width; ++c)
            halveLine(plane + c, stride, height, v, maxValue, intermediate + c, width);
        storeCorner(intermediate, height / 2, width, plane, stride);
    }
}

template void downsampleChroma422Reference(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                                           int32_t, int32_t*);
template void downsampleChroma422Reference(uint16_t*, uint16_t*, int32_t, int32_t, int32_t, int32_t,
                                           int32_t, int32_t*);
template void downsampleChroma440Reference(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                                           int32_t, int32_t*);
template void downsampleChroma440Reference(uint16_t*, uint16_t*, int32_t, int32_t, int32_t, int32_t,
                                           int32_t, int32_t*);
