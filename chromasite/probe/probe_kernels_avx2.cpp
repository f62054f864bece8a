// The kernels compiled with AVX2 (this file alone; without FMA, so the
// products and sums stay separate roundings).
#include "probe_kernels.h"

#define PROBE_KERNEL_NAMESPACE avx2_kernels
#include "probe_kernel_loops.h"

ProbeKernels probeKernelsAvx2()
{
    ProbeKernels kernels;
    kernels.combine = avx2_kernels::combine;
    kernels.squaredError = avx2_kernels::squaredError;
    kernels.sampleSquaredError8 = avx2_kernels::sampleSquaredError8;
    kernels.sampleSquaredError16 = avx2_kernels::sampleSquaredError16;
    return kernels;
}
