// The chroma kernels of each vector level, and the ones this CPU runs,
// chosen once per sample type.
#include "quartersieve.h"

template <class Sample> ChromaKernels<Sample> chromaKernelsFor(SimdLevel level)
{
    ChromaKernels<Sample> kernels{};
    switch (level) {
    case SimdLevel::Scalar:
        kernels.downsample = downsampleChromaReference<Sample>;
        kernels.downsample422 = downsampleChroma422Reference<Sample>;
        kernels.downsample440 = downsampleChroma440Reference<Sample>;
        kernels.upsample = upsampleChromaReference<Sample>;
        break;
    case SimdLevel::Sse2:
#if QS_X86
        kernels.downsample = downsampleChromaSse2;
        kernels.downsample422 = downsampleChroma422Sse2;
        kernels.downsample440 = downsampleChroma440Sse2;
        kernels.upsample = upsampleChromaSse2;
#endif
        break;
    case SimdLevel::Avx2:
#if QS_X86
        kernels.downsample = downsampleChromaAvx2;
        kernels.downsample422 = downsampleChroma422Avx2;
        kernels.downsample440 = downsampleChroma440Avx2;
        kernels.upsample = upsampleChromaAvx2;
#endif
        break;
    }
    return kernels;
}

namespace {

// Whether the level has the entry; and the entry of the best level that
// both the CPU supports and this build has it for.
template <class Sample, auto entry> bool hasEntry(SimdLevel level)
{
    return chromaKernelsFor<Sample>(level).*entry != nullptr;
}

template <class Sample, auto entry> auto bestEntry()
{
    return chromaKernelsFor<Sample>(bestLevelWith(hasEntry<Sample, entry>)).*entry;
}

}   // namespace

template <class Sample> const ChromaKernels<Sample>& chromaKernels()
{
    // Each entry from the best level that both the CPU supports and this
    // build has it for.
    static const ChromaKernels<Sample> best = [] {
        ChromaKernels<Sample> k{};
        k.downsample = chromaKernelsFor<Sample>(bestLevelWith([](SimdLevel l) {
                           return chromaKernelsFor<Sample>(l).downsample != nullptr;
                       })).downsample;
        k.downsample422 = bestEntry<Sample, &ChromaKernels<Sample>::downsample422>();
        k.downsample440 = bestEntry<Sample, &ChromaKernels<Sample>::downsample440>();
        k.upsample = bestEntry<Sample, &ChromaKernels<Sample>::upsample>();
        return k;
    }();
    return best;
}

template ChromaKernels<uint8_t> chromaKernelsFor(SimdLevel level);
template ChromaKernels<uint16_t> chromaKernelsFor(SimdLevel level);
template const ChromaKernels<uint8_t>& chromaKernels();
template const ChromaKernels<uint16_t>& chromaKernels();
