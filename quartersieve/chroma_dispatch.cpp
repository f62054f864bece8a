// The chroma kernels of each vector level, and the ones this CPU runs,
// chosen once per sample type.
#include "quartersieve.h"

template <class Sample> ChromaKernels<Sample> chromaKernelsFor(SimdLevel level)
{
    ChromaKernels<Sample> kernels{};
    switch (level) {
    case SimdLevel::Scalar:
        kernels.downsample = downsampleChromaReference<Sample>;
        break;
    case SimdLevel::Sse2:
#if QS_X86
        kernels.downsample = downsampleChromaSse2;
#endif
        break;
    case SimdLevel::Avx2:
#if QS_X86
        kernels.downsample = downsampleChromaAvx2;
#endif
        break;
    }
    return kernels;
}

template <class Sample> const ChromaKernels<Sample>& chromaKernels()
{
    // Each entry from the best level that both the CPU supports and this
    // build has it for.
    static const ChromaKernels<Sample> best = [] {
        ChromaKernels<Sample> k{};
        k.downsample = chromaKernelsFor<Sample>(bestLevelWith([](SimdLevel l) {
                           return chromaKernelsFor<Sample>(l).downsample != nullptr;
                       })).downsample;
        return k;
    }();
    return best;
}

template ChromaKernels<uint8_t> chromaKernelsFor(SimdLevel level);
template ChromaKernels<uint16_t> chromaKernelsFor(SimdLevel level);
template const ChromaKernels<uint8_t>& chromaKernels();
template const ChromaKernels<uint16_t>& chromaKernels();
