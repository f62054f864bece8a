// The vector variants of the colour kernels (x86 only), each in its own
// file compiled with its instruction set and reached through
// pixelConvertersFor (colour_convert.cpp): private to this folder.
#ifndef CHROMASITE_COLOUR_COLOUR_VARIANTS_H
#define CHROMASITE_COLOUR_COLOUR_VARIANTS_H

#include "colour_kernels.h"

// transferSamples with AVX2 (x86 only): its doubles and its count for
// every input, eight halves a step looked up by gathers.
int64_t transferSamplesAvx2(const float* linear, size_t count, Transfer transfer, double nits,
                            const HalfTransferTable* table, double* out);

// The yuv8 converter's vector variants, convertPixelsReference's bytes.
void convertPixelsSse2(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
                       uint8_t* v);
void convertPixelsAvx2(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
                       uint8_t* v);

// convertSignalPixelsReference with AVX2.
void convertSignalPixelsAvx2(const double* signal, size_t count, const ColourSettings& settings,
                             uint8_t* y, uint8_t* u, uint8_t* v);

// convertStandardPixelsReference with SSE2 and AVX2.
void convertStandardPixelsSse2(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                               const ColourSettings& settings, uint8_t* y, uint8_t* u, uint8_t* v);
void convertStandardPixelsAvx2(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                               const ColourSettings& settings, uint8_t* y, uint8_t* u, uint8_t* v);

// Kr and Kb of a matrix as rgbToYuvAt takes them (bt601's for yuv), for
// the vector converters.
void lumaWeightsOf(ColourMatrix matrix, double* kr, double* kb);

#endif
