// Chooses the chroma downsampling variants for this CPU, once: one for
// 8-bit planes, one for planes of 16-bit samples.
#include "quartersieve.h"

ChromaKernel chromaKernelFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Scalar:
        return downsampleChromaScalar;
#if QS_X86_KERNELS
    case SimdLevel::Sse2:
        return downsampleChromaSse2;
    case SimdLevel::Avx2:
        return downsampleChromaAvx2;
#else
    default:
        break;
#endif
    }
    return nullptr;
}

SimdLevel chromaKernelLevel()
{
    // The best level that both the CPU supports and this build contains.
    static const SimdLevel level =
        bestLevelWith([](SimdLevel l) { return chromaKernelFor(l) != nullptr; });
    return level;
}

void downsampleChroma(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                      int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t* intermediate)
{
    static const ChromaKernel kernel = chromaKernelFor(chromaKernelLevel());
    kernel(uPlane, vPlane, stride, width, height, uv_ph_x, uv_ph_y, intermediate);
}

DeepChromaKernel deepChromaKernelFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Scalar:
        return downsampleChromaDeepScalar;
#if QS_X86_KERNELS
    case SimdLevel::Sse2:
        return downsampleChromaDeepSse2;
    case SimdLevel::Avx2:
        return downsampleChromaDeepAvx2;
#else
    default:
        break;
#endif
    }
    return nullptr;
}

SimdLevel deepChromaKernelLevel()
{
    static const SimdLevel level =
        bestLevelWith([](SimdLevel l) { return deepChromaKernelFor(l) != nullptr; });
    return level;
}

void downsampleChromaDeep(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate)
{
    static const DeepChromaKernel kernel = deepChromaKernelFor(deepChromaKernelLevel());
    kernel(uPlane, vPlane, stride, width, height, uv_ph_x, uv_ph_y, depth, intermediate);
}
