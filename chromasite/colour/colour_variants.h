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

// The numbers of the conversions (colour_convert.cpp's formulas) in one
// place: the references read them, and every vector variant broadcasts
// them into its registers, holding only the arithmetic. First the fixed
// ones: matrix yuv's weights,
//   Y = (yg G + yr R) + yb B
//   U = (ub B - (ug G + ur R)) + 2^(d-1)
//   V = ((vr R - vg G) - vb B) + 2^(d-1)
// the limited range's (lumaScale Y' + lumaOffset) m and
// (chromaScale P + chromaOffset) m, and the rounding, floor(x + rounding).
struct YuvFormulaNumbers {
    double yg, yr, yb, ub, ug, ur, vr, vg, vb;
    double lumaScale, lumaOffset, chromaScale, chromaOffset;
    double rounding;
};
inline constexpr YuvFormulaNumbers kYuvFormula = {
    0.587, 0.299, 0.114, 0.436, 0.289, 0.147, 0.615, 0.515, 0.1, 219.0, 16.0, 224.0, 128.0, 0.5,
};

// Then those of one setting, for components of sourceDepth bits, computed
// by the references' expressions.
struct YuvConstants {
    int32_t right, left;           // matrix yuv: v >> right, then v << left (one is 0)
    double sourceTop;              // 2^s - 1
    double kr, kg, kb;             // Kr, Kb (bt601's for yuv), Kg = (1 - Kr) - Kb
    double pbDivisor, prDivisor;   // 2 (1 - Kb), 2 (1 - Kr)
    double scale;                  // full range: 2^d - 1; limited range: 2^(d-8)
    double half;                   // 2^(d-1)
    double clipTop;                // 2^d - 1
};
YuvConstants yuvConstantsFor(int32_t sourceDepth, const ColourSettings& settings);

// signalToYuvAt with the setting's record computed once for a run (its
// sourceDepth is not read): the same bytes.
YuvSample16 signalToYuvWith(const YuvConstants& k, double r, double g, double b,
                            const ColourSettings& settings);

#endif
