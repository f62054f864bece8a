// The chroma kernels of each vector level, and the ones this CPU runs,
// chosen once per sample type.
#include "chroma_variants.h"

namespace {

// A row per level: downsample, downsample422, downsample440, upsample.
template <class Sample>
const SimdVariant<ChromaKernels<Sample>> kChromaVariants[] = {
    {SimdLevel::Scalar,
     {downsampleChromaReference<Sample>, downsampleChroma422Reference<Sample>,
      downsampleChroma440Reference<Sample>, upsampleChromaReference<Sample>}},
#if QS_X86
    {SimdLevel::Sse2,
     {downsampleChromaSse2, downsampleChroma422Sse2, downsampleChroma440Sse2, upsampleChromaSse2}},
    {SimdLevel::Avx2,
     {downsampleChromaAvx2, downsampleChroma422Avx2, downsampleChroma440Avx2, upsampleChromaAvx2}},
#endif
};

}   // namespace

template <class Sample> ChromaKernels<Sample> chromaKernelsFor(SimdLevel level)
{
    return variantAt(kChromaVariants<Sample>, level);
}

template <class Sample> const ChromaKernels<Sample>& chromaKernels()
{
    using K = ChromaKernels<Sample>;
    static const K best =
        bestVariants<&K::downsample, &K::downsample422, &K::downsample440, &K::upsample>(
            kChromaVariants<Sample>);
    return best;
}

template ChromaKernels<uint8_t> chromaKernelsFor(SimdLevel level);
template ChromaKernels<uint16_t> chromaKernelsFor(SimdLevel level);
template const ChromaKernels<uint8_t>& chromaKernels();
template const ChromaKernels<uint16_t>& chromaKernels();
