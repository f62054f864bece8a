// The portable kernels and the choice of variant.
#include "probe_kernels.h"

#define PROBE_KERNEL_NAMESPACE portable_kernels
#include "probe_kernel_loops.h"

#if QS_X86
ProbeKernels probeKernelsAvx2();
#endif

namespace {

// A row per level, made on first use (the AVX2 row comes from its own
// file): combine, squaredError, sampleSquaredError8, sampleSquaredError16.
const auto& probeKernelVariants()
{
    static const SimdVariant<ProbeKernels> table[] = {
        {SimdLevel::Scalar,
         {portable_kernels::combine, portable_kernels::squaredError,
          portable_kernels::sampleSquaredError8, portable_kernels::sampleSquaredError16}},
#if QS_X86
        {SimdLevel::Avx2, probeKernelsAvx2()},
#endif
    };
    return table;
}

}   // namespace

ProbeKernels probeKernelsFor(SimdLevel level)
{
    return variantAt(probeKernelVariants(), level);
}

const ProbeKernels& probeKernels()
{
    using K = ProbeKernels;
    static const K kernels = bestVariants<&K::combine, &K::squaredError, &K::sampleSquaredError8,
                                          &K::sampleSquaredError16>(probeKernelVariants());
    return kernels;
}
