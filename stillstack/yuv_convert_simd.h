// What the vector variants of the RGB to YUV conversion share.
//
// The variants compute, in double precision, exactly the products and sums
// of rgbToYuv in its order: IEEE multiplication and addition give the same
// bits in a vector lane as in a scalar register (no fused multiply-add
// here). Rounding half up and clipping become one step: for d = x + 0.5,
// clip(floor(d)) equals truncate(min(max(d, 0), 255)), because truncation
// and floor agree on 0 .. 255.
//
// Internal linkage throughout: each variant's file has its own
// instruction set.
#ifndef STILLSTACK_YUV_CONVERT_SIMD_H
#define STILLSTACK_YUV_CONVERT_SIMD_H

#include "stillstack.h"

#include <cstddef>
#include <cstdint>

namespace {

// Pixels are reduced to 8 bits a block at a time into three small arrays,
// so the vector loop reads plain bytes.
constexpr size_t kConvertBlock = 512;

struct ByteBlock {
    alignas(32) uint8_t r[kConvertBlock];
    alignas(32) uint8_t g[kConvertBlock];
    alignas(32) uint8_t b[kConvertBlock];
};

inline void reduceBlock(const uint16_t* rgb, size_t n, int shift, ByteBlock* block)
{
    for (size_t k = 0; k < n; ++k) {
        block->r[k] = uint8_t(rgb[3 * k] >> shift);
        block->g[k] = uint8_t(rgb[3 * k + 1] >> shift);
        block->b[k] = uint8_t(rgb[3 * k + 2] >> shift);
    }
}

// Runs a variant's vector step over blocks; the step converts `lanes`
// pixels at a time, and the last few pixels of a block take rgbToYuv.
template <size_t lanes,
          void (*step)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*,
                       uint8_t*)>
void convertWith(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
                 uint8_t* v)
{
    ByteBlock block;
    for (size_t start = 0; start < count; start += kConvertBlock) {
        const size_t n = count - start < kConvertBlock ? count - start : kConvertBlock;
        reduceBlock(rgb + 3 * start, n, shift, &block);
        size_t k = 0;
        for (; k + lanes <= n; k += lanes)
            step(block.r + k, block.g + k, block.b + k, y + start + k, u + start + k,
                 v + start + k);
        for (; k < n; ++k) {
            const YuvSample s = rgbToYuv(block.r[k], block.g[k], block.b[k]);
            y[start + k] = s.y;
            u[start + k] = s.u;
            v[start + k] = s.v;
        }
    }
}

} // namespace

#endif
