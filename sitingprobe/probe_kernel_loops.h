// The bodies of the probe's kernels (see probe_kernels.h), included once per
// instruction set inside a namespace of its own: PROBE_KERNEL_NAMESPACE.
// Written so that the compiler vectorises them without reordering any sum.
#ifndef PROBE_KERNEL_NAMESPACE
#error "define PROBE_KERNEL_NAMESPACE before including probe_kernel_loops.h"
#endif

#include "sitingprobe.h"

namespace PROBE_KERNEL_NAMESPACE {

// Blocks of outputs stay in registers through all the taps.
inline void combine(const float* const* src, const float* w, int32_t n, float* dst)
{
    constexpr int kBlock = 16;
    int32_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        float acc[kBlock];
        const float w0 = w[0];
        const float* s0 = src[0] + i;
        for (int l = 0; l < kBlock; ++l)
            acc[l] = w0 * s0[l];
        for (int k = 1; k < kModelTaps; ++k) {
            const float wk = w[k];
            const float* s = src[k] + i;
            for (int l = 0; l < kBlock; ++l)
                acc[l] += wk * s[l];
        }
        for (int l = 0; l < kBlock; ++l)
            dst[i + l] = acc[l];
    }
    for (; i < n; ++i) {
        float acc = w[0] * src[0][i];
        for (int k = 1; k < kModelTaps; ++k)
            acc += w[k] * src[k][i];
        dst[i] = acc;
    }
}

// Sixteen lanes of float sums, added up in double at the end.
inline double squaredError(const float* a, const float* b, int32_t n)
{
    constexpr int kLanes = 16;
    float lanes[kLanes] = {};
    int32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            const float d = a[i + l] - b[i + l];
            lanes[l] += d * d;
        }
    }
    double sum = 0;
    for (int l = 0; l < kLanes; ++l)
        sum += double(lanes[l]);
    for (; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum;
}

}   // namespace PROBE_KERNEL_NAMESPACE
