// The loops the probe spends its time in: the model filter's taps over
// rows of floats, and the squared error of a row; for -cost, the squared
// error of rows of samples, in whole numbers. One portable definition
// (probe_kernel_loops.h) is compiled for the baseline instruction set and,
// on x86, again with AVX2; the products and sums are the same IEEE
// operations in the same order either way (no fused multiply-adds), so
// both give the same bits, which a test checks.
#ifndef SITINGPROBE_PROBE_KERNELS_H
#define SITINGPROBE_PROBE_KERNELS_H

#include "../../common/cpu_features.h"

#include <cstdint>

// The model filter's taps for one chroma sample (from kModelFirstTap,
// sitingprobe.h).
constexpr int kModelTaps = 16;

// dst[i] = sum over k of w[k] src[k][i] for i in [0, n), the products added
// in tap order, kModelTaps taps.
using CombineKernel = void (*)(const float* const* src, const float* w, int32_t n, float* dst);
// The sum of (a[i] - b[i])^2 for i in [0, n).
using SquaredErrorKernel = double (*)(const float* a, const float* b, int32_t n);

// The sum of (a[i] - b[i])^2 for i in [0, n) over 8-bit or 16-bit
// samples, exact (a whole number, whatever the order of the sums).
using SampleSquaredError8 = uint64_t (*)(const uint8_t* a, const uint8_t* b, int64_t n);
using SampleSquaredError16 = uint64_t (*)(const uint16_t* a, const uint16_t* b, int64_t n);

struct ProbeKernels {
    CombineKernel combine = nullptr;
    SquaredErrorKernel squaredError = nullptr;
    SampleSquaredError8 sampleSquaredError8 = nullptr;
    SampleSquaredError16 sampleSquaredError16 = nullptr;
};

// The variant of a level, with null kernels where this build has none
// (Scalar: the portable one; Avx2 on x86).
ProbeKernels probeKernelsFor(SimdLevel level);

// The kernels this CPU runs, filled once: each entry from the best level
// that both the CPU supports and this build has a variant for.
const ProbeKernels& probeKernels();

#endif
