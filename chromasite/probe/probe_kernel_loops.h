// The bodies of the probe's kernels (see probe_kernels.h), included once per
// instruction set inside a namespace of its own: PROBE_KERNEL_NAMESPACE.
// Written so that the compiler vectorises them without reordering any sum.
#ifndef PROBE_KERNEL_NAMESPACE
#error "define PROBE_KERNEL_NAMESPACE before including probe_kernel_loops.h"
#endif

#include "probe_kernels.h"

#include <algorithm>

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

// 16-bit differences squared and summed in signed 32 bits a block of
// 32768 samples at a time (32768 x 255^2 < 2^31), then in 64: the form the
// compiler makes multiply-adds of.
inline uint64_t sampleSquaredError8(const uint8_t* a, const uint8_t* b, int64_t n)
{
    constexpr int64_t kBlock = 32768;
    uint64_t total = 0;
    for (int64_t start = 0; start < n; start += kBlock) {
        const int64_t end = std::min(n, start + kBlock);
        int32_t sum = 0;
        for (int64_t i = start; i < end; ++i) {
            const int16_t d = int16_t(int16_t(a[i]) - int16_t(b[i]));
            sum += int32_t(d) * int32_t(d);
        }
        total += uint32_t(sum);
    }
    return total;
}

// Eight lanes of 64-bit sums (a difference squared fits 32 bits unsigned).
inline uint64_t sampleSquaredError16(const uint16_t* a, const uint16_t* b, int64_t n)
{
    constexpr int kLanes = 8;
    uint64_t lanes[kLanes] = {};
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            const uint32_t d = uint32_t(int32_t(a[i + l]) - int32_t(b[i + l]));
            lanes[l] += uint64_t(d * d);
        }
    }
    uint64_t total = 0;
    for (int l = 0; l < kLanes; ++l)
        total += lanes[l];
    for (; i < n; ++i) {
        const uint32_t d = uint32_t(int32_t(a[i]) - int32_t(b[i]));
        total += uint64_t(d * d);
    }
    return total;
}

}   // namespace PROBE_KERNEL_NAMESPACE
