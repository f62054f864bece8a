// The portable kernels and the choice of variant.
#include "probe_kernels.h"

// Compiles the shared loops for the baseline instruction set and hands out a table of kernel
// pointers per SIMD level, with the level and its table settled on first use and then kept.
#define PROBE_KERNEL_NAMESPACE portable_kernels
#include "probe_kernel_loops.h"

#if SP_X86_KERNELS
ProbeKernels probeKernelsAvx2();
#endif

ProbeKernels probeKernelsFor(SimdLevel level)
{
    // A level with no branch below keeps its null pointers, and a null combine is how
    // probeKernelLevel learns to pass that level over.
    ProbeKernels kernels;
    if (level == SimdLevel::Scalar) {
        kernels.combine = portable_kernels::combine;
        kernels.squaredError = portable_kernels::squaredError;
        kernels.sampleSquaredError8 = portable_kernels::sampleSquaredError8;
        kernels.sampleSquaredError16 = portable_kernels::sampleSquaredError16;
    }
#if SP_X86_KERNELS
    if (level == SimdLevel::Avx2)
        kernels = probeKernelsAvx2();
#endif
    return kernels;
}

SimdLevel probeKernelLevel()
{
    static const SimdLevel level =
        bestLevelWith([](SimdLevel l) { return probeKernelsFor(l).combine != nullptr; });
    return level;
}

const ProbeKernels& probeKernels()
{
    static const ProbeKernels kernels = probeKernelsFor(probeKernelLevel());
    return kernels;
}
