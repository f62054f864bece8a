// RGB to Y'CbCr at a depth d of 8 to 16 bits, with a matrix and a range:
// the reference definitions. Every value is computed in IEEE double
// precision, in exactly the order written below (that order defines the
// bits; the build keeps every product and sum a separate rounding), then
// rounded half up, floor(x + 0.5), and clipped to 0 .. 2^d - 1. No
// transfer function is applied to an integer still: its code values are
// taken as they are.
//
// Matrix yuv: each component at d bits (v >> (s - d) from a still of depth
// s > d, its top bits; v << (d - s) from a shallower one), then
//
//   Y = (0.587 G + 0.299 R) + 0.114 B
//   U = (0.436 B - (0.289 G + 0.147 R)) + 2^(d-1)
//   V = ((0.615 R - 0.515 G) - 0.1 B) + 2^(d-1)
//
// one definition (analogYuv) for every depth: at d = 8 it is rgbToYuv, and
// so convertPixelsReference and its vector variants. Only V can leave the
// range.
//
// Matrices bt601 (Kr 0.299, Kb 0.114), bt709 (0.2126, 0.0722) and bt2020
// (0.2627, 0.0593, non-constant luminance), with Kg = (1 - Kr) - Kb: each
// component as E = v / (2^s - 1) (a float still's: its E' from the
// transfer, yuv_convert.cpp), then
//
//   Y' = (Kr R + Kg G) + Kb B
//   Pb = (B - Y') / (2 (1 - Kb))
//   Pr = (R - Y') / (2 (1 - Kr))
//
// and, limited range, with m = 2^(d-8):
//
//   Y = (219 Y' + 16) m,   Cb = (224 Pb + 128) m,   Cr = (224 Pr + 128) m
//
// or, full range, with M = 2^d - 1:
//
//   Y = M Y',   Cb = M Pb + 2^(d-1),   Cr = M Pr + 2^(d-1)
//
// colour_convert_sse2.cpp and colour_convert_avx2.cpp do these operations,
// in this order, in vector lanes: a change here is a change there.
#include "colour_variants.h"

#include <cmath>
#include <cstring>

namespace {

struct LumaWeights {
    double kr;
    double kb;
};

LumaWeights weightsOf(ColourMatrix matrix)
{
    switch (matrix) {
    case ColourMatrix::Bt709:
        return {0.2126, 0.0722};
    case ColourMatrix::Bt2020:
        return {0.2627, 0.0593};
    case ColourMatrix::Bt601:
    case ColourMatrix::Yuv:
        break;
    }
    return {0.299, 0.114};
}

uint16_t roundAndClipTo(double x, int32_t depth)
{
    const double rounded = std::floor(x + kYuvFormula.rounding);
    const double top = double((1 << depth) - 1);
    return rounded < 0.0 ? 0 : rounded > top ? uint16_t(top) : uint16_t(rounded);
}

// Matrix yuv on components already at depth bits.
YuvSample16 analogYuv(double r, double g, double b, int32_t depth)
{
    const double half = double(1 << (depth - 1));
    const YuvFormulaNumbers& w = kYuvFormula;
    const double y = (w.yg * g + w.yr * r) + w.yb * b;
    const double u = (w.ub * b - (w.ug * g + w.ur * r)) + half;
    const double v = ((w.vr * r - w.vg * g) - w.vb * b) + half;
    return YuvSample16{roundAndClipTo(y, depth), roundAndClipTo(u, depth),
                       roundAndClipTo(v, depth)};
}

// A component of sourceDepth bits at depth bits: its top bits, or shifted up.
double componentAt(uint16_t v, int32_t sourceDepth, int32_t depth)
{
    return sourceDepth >= depth ? double(v >> (sourceDepth - depth))
                                : double(uint32_t(v) << (depth - sourceDepth));
}

const struct {
    const char* word;
    ColourMatrix matrix;
} kMatrixWords[] = {
    {"yuv", ColourMatrix::Yuv},
    {"bt601", ColourMatrix::Bt601},
    {"bt709", ColourMatrix::Bt709},
    {"bt2020", ColourMatrix::Bt2020},
};

}   // namespace

bool parseColourMatrix(const char* word, ColourMatrix* matrix)
{
    for (const auto& m : kMatrixWords)
        if (std::strcmp(word, m.word) == 0) {
            *matrix = m.matrix;
            return true;
        }
    return false;
}

bool parseColourRange(const char* word, bool* fullRange)
{
    if (std::strcmp(word, "full") == 0)
        *fullRange = true;
    else if (std::strcmp(word, "limited") == 0)
        *fullRange = false;
    else
        return false;
    return true;
}

const char* colourMatrixName(ColourMatrix matrix)
{
    for (const auto& m : kMatrixWords)
        if (m.matrix == matrix)
            return m.word;
    return "?";
}

bool colourSettingsAreValid(const ColourSettings& settings)
{
    bool known = false;
    for (const auto& m : kMatrixWords)
        known = known || m.matrix == settings.matrix;
    return known && settings.depth >= 8 && settings.depth <= 16;
}

int32_t bytesPerSample(int32_t depth)
{
    return depth > 8 ? 2 : 1;
}

size_t yuv444BytesPerPixel(const ColourSettings& settings)
{
    return 3 * size_t(bytesPerSample(settings.depth));
}

YuvSample rgbToYuv(uint8_t r, uint8_t g, uint8_t b)
{
    const YuvSample16 s = analogYuv(r, g, b, 8);
    return YuvSample{uint8_t(s.y), uint8_t(s.u), uint8_t(s.v)};
}

void convertPixelsReference(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
                            uint8_t* v)
{
    // Components keep their top eight bits: no rounding.
    for (size_t n = 0; n < count; ++n, rgb += 3) {
        const YuvSample s =
            rgbToYuv(uint8_t(rgb[0] >> shift), uint8_t(rgb[1] >> shift), uint8_t(rgb[2] >> shift));
        y[n] = s.y;
        u[n] = s.u;
        v[n] = s.v;
    }
}

namespace {

// A row per level: yuv8, standard, signal, transfer.
const SimdVariant<PixelConverters> kPixelConverterVariants[] = {
    {SimdLevel::Scalar,
     {convertPixelsReference, convertStandardPixelsReference, convertSignalPixelsReference,
      transferSamples}},
#if QS_X86
    {SimdLevel::Sse2, {convertPixelsSse2, convertStandardPixelsSse2, nullptr, nullptr}},
    {SimdLevel::Avx2,
     {convertPixelsAvx2, convertStandardPixelsAvx2, convertSignalPixelsAvx2, transferSamplesAvx2}},
#endif
};

}   // namespace

PixelConverters pixelConvertersFor(SimdLevel level)
{
    return variantAt(kPixelConverterVariants, level);
}

const PixelConverters& pixelConverters()
{
    using C = PixelConverters;
    static const C best =
        bestVariants<&C::yuv8, &C::standard, &C::signal, &C::transfer>(kPixelConverterVariants);
    return best;
}

YuvSample16 rgbToYuvAt(uint16_t r, uint16_t g, uint16_t b, int32_t sourceDepth,
                       const ColourSettings& settings)
{
    const int32_t d = settings.depth;
    if (settings.matrix == ColourMatrix::Yuv)
        return analogYuv(componentAt(r, sourceDepth, d), componentAt(g, sourceDepth, d),
                         componentAt(b, sourceDepth, d), d);
    const double sourceTop = double((1 << sourceDepth) - 1);
    return signalToYuvAt(r / sourceTop, g / sourceTop, b / sourceTop, settings);
}

YuvConstants yuvConstantsFor(int32_t sourceDepth, const ColourSettings& settings)
{
    const int32_t d = settings.depth;
    const LumaWeights w = weightsOf(settings.matrix);
    YuvConstants k;
    k.right = sourceDepth >= d ? sourceDepth - d : 0;
    k.left = sourceDepth >= d ? 0 : d - sourceDepth;
    k.sourceTop = double((1 << sourceDepth) - 1);
    k.kr = w.kr;
    k.kg = (1.0 - w.kr) - w.kb;
    k.kb = w.kb;
    k.pbDivisor = 2.0 * (1.0 - w.kb);
    k.prDivisor = 2.0 * (1.0 - w.kr);
    k.scale = settings.fullRange ? double((1 << d) - 1) : double(1 << (d - 8));
    k.half = double(1 << (d - 1));
    k.clipTop = double((1 << d) - 1);
    return k;
}

YuvSample16 signalToYuvAt(double re, double ge, double be, const ColourSettings& settings)
{
    return signalToYuvWith(yuvConstantsFor(8, settings), re, ge, be, settings);
}

YuvSample16 signalToYuvWith(const YuvConstants& k, double re, double ge, double be,
                            const ColourSettings& settings)
{
    const int32_t d = settings.depth;
    const YuvFormulaNumbers& f = kYuvFormula;
    const double yp = (k.kr * re + k.kg * ge) + k.kb * be;
    const double pb = (be - yp) / k.pbDivisor;
    const double pr = (re - yp) / k.prDivisor;
    double y, cb, cr;
    if (settings.fullRange) {
        y = k.scale * yp;
        cb = k.scale * pb + k.half;
        cr = k.scale * pr + k.half;
    } else {
        y = (f.lumaScale * yp + f.lumaOffset) * k.scale;
        cb = (f.chromaScale * pb + f.chromaOffset) * k.scale;
        cr = (f.chromaScale * pr + f.chromaOffset) * k.scale;
    }
    return YuvSample16{roundAndClipTo(y, d), roundAndClipTo(cb, d), roundAndClipTo(cr, d)};
}

void convertStandardPixelsReference(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                                    const ColourSettings& settings, uint8_t* y, uint8_t* u,
                                    uint8_t* v)
{
    // The record once per run, as the vector variants take it.
    const YuvConstants k = yuvConstantsFor(sourceDepth, settings);
    const auto pixel = [&](const uint16_t* c) {
        if (settings.matrix == ColourMatrix::Yuv)
            return rgbToYuvAt(c[0], c[1], c[2], sourceDepth, settings);
        return signalToYuvWith(k, c[0] / k.sourceTop, c[1] / k.sourceTop, c[2] / k.sourceTop,
                               settings);
    };
    if (settings.depth == 8) {
        for (size_t n = 0; n < count; ++n, rgb += 3) {
            const YuvSample16 s = pixel(rgb);
            y[n] = uint8_t(s.y);
            u[n] = uint8_t(s.u);
            v[n] = uint8_t(s.v);
        }
        return;
    }
    for (size_t n = 0; n < count; ++n, rgb += 3) {
        const YuvSample16 s = pixel(rgb);
        y[2 * n] = uint8_t(s.y & 255);
        y[2 * n + 1] = uint8_t(s.y >> 8);
        u[2 * n] = uint8_t(s.u & 255);
        u[2 * n + 1] = uint8_t(s.u >> 8);
        v[2 * n] = uint8_t(s.v & 255);
        v[2 * n + 1] = uint8_t(s.v >> 8);
    }
}

const NamedPrimaries* primariesOfMatrix(ColourMatrix matrix)
{
    switch (matrix) {
    case ColourMatrix::Bt709:
        return primariesNamed("bt709");
    case ColourMatrix::Bt2020:
        return primariesNamed("bt2020");
    case ColourMatrix::Bt601:
        return primariesNamed("bt601-625");
    case ColourMatrix::Yuv:
        break;
    }
    return nullptr;
}

void convertPixelsAt(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                     const ColourSettings& settings, uint8_t* y, uint8_t* u, uint8_t* v)
{
    if (settings.depth == 8 && settings.matrix == ColourMatrix::Yuv)
        pixelConverters().yuv8(rgb, count, sourceDepth - 8, y, u, v);
    else
        pixelConverters().standard(rgb, count, sourceDepth, settings, y, u, v);
}
