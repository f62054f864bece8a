// What the vector converters share, so that each holds only its
// arithmetic: the conversions' numbers in vector registers (every number
// of kYuvFormula and of a setting's yuvConstantsFor, broadcast once per
// run), and the walk of the standard converter over a run.
// Included once per instruction set, after defining YUV_REGISTER (the
// register type, __m128d or __m256d) and YUV_SET1 (its broadcast,
// _mm_set1_pd or _mm256_set1_pd). Internal linkage: each file's copy stays
// compiled with that file's instruction set.
#ifndef YUV_REGISTER
#error "define YUV_REGISTER and YUV_SET1 before including yuv_registers.h"
#endif

#include "../../common/vector_steps.h"
#include "colour_variants.h"

#include <type_traits>

namespace {

struct YuvRegisters {
    __m128i right, left;   // matrix yuv to the output depth: v >> right, v << left
    YUV_REGISTER yg, yr, yb, ub, ug, ur, vr, vg, vb;                        // matrix yuv's weights
    YUV_REGISTER kr, kg, kb, sourceTop, pbDivisor, prDivisor;               // the BT matrices'
    YUV_REGISTER scale, lumaScale, lumaOffset, chromaScale, chromaOffset;   // the range's
    YUV_REGISTER half, rounding, clipTop;                                   // 2^(d-1), 0.5, 2^d - 1
};

inline YuvRegisters yuvRegisters(const YuvConstants& c)
{
    const YuvFormulaNumbers& f = kYuvFormula;
    return YuvRegisters{
        _mm_cvtsi32_si128(c.right),
        _mm_cvtsi32_si128(c.left),
        YUV_SET1(f.yg),
        YUV_SET1(f.yr),
        YUV_SET1(f.yb),
        YUV_SET1(f.ub),
        YUV_SET1(f.ug),
        YUV_SET1(f.ur),
        YUV_SET1(f.vr),
        YUV_SET1(f.vg),
        YUV_SET1(f.vb),
        YUV_SET1(c.kr),
        YUV_SET1(c.kg),
        YUV_SET1(c.kb),
        YUV_SET1(c.sourceTop),
        YUV_SET1(c.pbDivisor),
        YUV_SET1(c.prDivisor),
        YUV_SET1(c.scale),
        YUV_SET1(f.lumaScale),
        YUV_SET1(f.lumaOffset),
        YUV_SET1(f.chromaScale),
        YUV_SET1(f.chromaOffset),
        YUV_SET1(c.half),
        YUV_SET1(f.rounding),
        YUV_SET1(c.clipTop),
    };
}

// The three forms of rgbToYuvAt's arithmetic, each as a type of its own.
enum class Form { Yuv, Limited, Full };
template <Form F> using FormIs = std::integral_constant<Form, F>;

// A vector file's standard converter: run(form, whole) converts pixels
// 0 .. whole - 1, whole steps of Step pixels, in the setting's form
// (FormIs<...>); the reference converts the rest.
template <size_t Step, class Run>
inline void convertStandardPixelsWith(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                                      const ColourSettings& settings, uint8_t* y, uint8_t* u,
                                      uint8_t* v, Run&& run)
{
    runWholeSteps<Step>(
        count,
        [&](size_t whole) {
            if (settings.matrix == ColourMatrix::Yuv)
                run(FormIs<Form::Yuv>{}, whole);
            else if (settings.fullRange)
                run(FormIs<Form::Full>{}, whole);
            else
                run(FormIs<Form::Limited>{}, whole);
        },
        [&](size_t start, size_t n) {
            const size_t at = start * size_t(bytesPerSample(settings.depth));
            convertStandardPixelsReference(rgb + 3 * start, n, sourceDepth, settings, y + at,
                                           u + at, v + at);
        });
}

}   // namespace
