// The vector variants of the chroma kernels (x86 only), each defined in
// its own file compiled with its instruction set and reached through
// chromaKernelsFor (chroma_dispatch.cpp): private to this folder.
#ifndef CHROMASITE_FILTER_CHROMA_VARIANTS_H
#define CHROMASITE_FILTER_CHROMA_VARIANTS_H

#include "chroma_kernels.h"

// Declares the chroma downsamplers and upsamplers once per instruction set and once per sample
// width. The level is part of the name because both levels share a parameter list and would
// otherwise be the same function, while 8-bit and wider planes are told apart by overloading on
// the pointer type. Downsampling takes no output planes, so the writable U and V planes are both
// source and destination; upsampling reads const planes and writes separate ones. The caller
// supplies the int32_t intermediate buffer to all of them.
void downsampleChromaSse2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate);
// A uint16_t plane may hold 9 to 16 bits, so the type alone does not give the sample range: depth
// has to tell 10-bit samples, at most 1023, from 16-bit ones.
void downsampleChromaSse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate);
void downsampleChromaAvx2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate);
void downsampleChromaAvx2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate);

// 4:2:2 halves only the horizontal direction, so there is a uv_ph_x and no vertical phase to pass.
void downsampleChroma422Sse2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth, int32_t* intermediate);
void downsampleChroma422Sse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth, int32_t* intermediate);
void downsampleChroma422Avx2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth, int32_t* intermediate);
void downsampleChroma422Avx2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth, int32_t* intermediate);
// The counterpart for 4:4:0, which halves only the vertical direction: uv_ph_y takes the place of
// uv_ph_x. Both are int32_t at the same position, so the compiler cannot notice a phase meant for
// the other layout.
void downsampleChroma440Sse2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
void downsampleChroma440Sse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
void downsampleChroma440Avx2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
void downsampleChroma440Avx2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
// One entry takes the layout as subsample, where downsampling has separate 4:2:2 and 4:4:0
// functions, so both phases are in the signature. Input and output each have their own stride and
// size.
void upsampleChromaSse2(const uint8_t* u, const uint8_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint8_t* outU, uint8_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
void upsampleChromaSse2(const uint16_t* u, const uint16_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint16_t* outU, uint16_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
void upsampleChromaAvx2(const uint8_t* u, const uint8_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint8_t* outU, uint8_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
// Changing a parameter type here but not in the definition declares another overload, and the
// mismatch shows only when linking.
void upsampleChromaAvx2(const uint16_t* u, const uint16_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint16_t* outU, uint16_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate);

#endif
