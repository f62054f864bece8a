// The video range: filtered chroma of limited-range material clipped to
// the codes the standards leave for samples.
#include "chroma_kernels.h"

namespace {

// One definition for both sample widths; a plain loop, which the compiler
// turns into vector min and max.
template <class Sample> void clipSamples(Sample* samples, int64_t count, int32_t depth)
{
    const int32_t reserved = 1 << (depth - 8);
    const Sample low = Sample(reserved);
    const Sample high = Sample((1 << depth) - reserved - 1);
    for (int64_t i = 0; i < count; ++i) {
        const Sample s = samples[i];
        samples[i] = s < low ? low : s > high ? high : s;
    }
}

}   // namespace

void clipToVideoRange(uint8_t* samples, int64_t count, int32_t depth)
{
    clipSamples(samples, count, depth);
}

void clipToVideoRange(uint16_t* samples, int64_t count, int32_t depth)
{
    clipSamples(samples, count, depth);
}
