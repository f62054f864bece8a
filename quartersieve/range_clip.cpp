// The video range: filtered chroma of limited-range material clipped to
// the codes the standards leave for samples.
#include "quartersieve.h"

namespace {

// One definition for both sample widths; a plain loop over each row,
// which the compiler turns into vector min and max.
template <class Sample>
void clipPlaneRows(SamplePlane<Sample>* plane, int32_t width, int32_t height, int32_t depth)
{
    const int32_t reserved = 1 << (depth - 8);
    const Sample low = Sample(reserved);
    const Sample high = Sample((1 << depth) - reserved - 1);
    for (int32_t r = 0; r < height; ++r) {
        Sample* row = plane->data + size_t(r) * size_t(plane->stride);
        for (int32_t i = 0; i < width; ++i) {
            const Sample s = row[i];
            row[i] = s < low ? low : s > high ? high : s;
        }
    }
}

template <class Frame>
void clipFrameChroma(Frame* f, int32_t width, int32_t height, int32_t depth, bool limited)
{
    if (!limited)
        return;
    clipPlaneRows(&f->u, width / 2, height / 2, depth);
    clipPlaneRows(&f->v, width / 2, height / 2, depth);
}

}   // namespace

void clipVideoChroma(FrameBuffers* f, int32_t width, int32_t height, int32_t depth, bool limited)
{
    clipFrameChroma(f, width, height, depth, limited);
}

void clipVideoChroma(FrameBuffers16* f, int32_t width, int32_t height, int32_t depth, bool limited)
{
    clipFrameChroma(f, width, height, depth, limited);
}
