// RGB to YUV conversion and the appending of 4:4:4 frames.
//
//   Y =  0.299 R + 0.587 G + 0.114 B
//   U = -0.147 R - 0.289 G + 0.436 B + 128
//   V =  0.615 R - 0.515 G - 0.100 B + 128
//
// The analog YUV coefficients, computed in IEEE double precision with the
// products and sums in exactly the order below, then rounded half up and
// clipped to 0 .. 255. Only V can leave the byte range.
#include "stillstack.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

uint8_t roundAndClip(double x)
{
    const double rounded = std::floor(x + 0.5);
    return rounded < 0.0 ? 0 : rounded > 255.0 ? 255 : uint8_t(rounded);
}

[[noreturn]] void outputFailure(const char* format, const char* name)
{
    std::fprintf(stderr, format, name);
    std::exit(1);
}

} // namespace

YuvSample rgbToYuv(uint8_t r, uint8_t g, uint8_t b)
{
    const double y = (0.587 * g + 0.299 * r) + 0.114 * b;
    const double u = (0.436 * b - (0.289 * g + 0.147 * r)) + 128;
    const double v = ((0.615 * r - 0.515 * g) - 0.1 * b) + 128;
    return YuvSample{roundAndClip(y), roundAndClip(u), roundAndClip(v)};
}

void convertPixelsScalar(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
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

PixelConverter pixelConverterFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Scalar:
        return convertPixelsScalar;
#if QS_X86_KERNELS
    case SimdLevel::Sse2:
        return convertPixelsSse2;
    case SimdLevel::Avx2:
        return convertPixelsAvx2;
#else
    default:
        break;
#endif
    }
    return nullptr;
}

SimdLevel pixelConverterLevel()
{
    static const SimdLevel level =
        bestLevelWith([](SimdLevel l) { return pixelConverterFor(l) != nullptr; });
    return level;
}

RgbRaster* allocRgbRaster(uint32_t width, uint32_t height, int32_t depth)
{
    RgbRaster* raster = static_cast<RgbRaster*>(std::malloc(sizeof(RgbRaster)));
    const size_t values = size_t(width) * height * 3;
    uint16_t* pixels = static_cast<uint16_t*>(std::malloc(values > 0 ? values * 2 : 1));
    if (raster == nullptr || pixels == nullptr) {
        std::free(raster);
        std::free(pixels);
        return nullptr;
    }
    *raster = RgbRaster{width, height, depth, pixels};
    return raster;
}

void freeRgbRaster(RgbRaster* raster)
{
    if (raster != nullptr)
        std::free(raster->pixels);
    std::free(raster);
}

void appendYuv444Frame(RgbRaster* raster, const char* outputName)
{
    const size_t count = size_t(raster->width) * raster->height;
    uint8_t* planes = static_cast<uint8_t*>(std::malloc(count > 0 ? 3 * count : 1));
    if (planes == nullptr) {
        std::fputs("memory allocation failed\n", stdout);
        std::exit(1);
    }
    uint8_t* yPlane = planes;
    uint8_t* uPlane = planes + count;
    uint8_t* vPlane = planes + 2 * count;

    static const PixelConverter convert = pixelConverterFor(pixelConverterLevel());
    convert(raster->pixels, count, raster->depth - 8, yPlane, uPlane, vPlane);
    freeRgbRaster(raster);

    // Opened and closed for every frame, so each frame is on disk before the
    // next image is read.
    FILE* out = std::fopen(outputName, "ab");
    if (out == nullptr)
        outputFailure("Can't open %s for append\n", outputName);
    const bool written = std::fwrite(planes, 1, count, out) == count &&
                         std::fwrite(uPlane, 1, count, out) == count &&
                         std::fwrite(vPlane, 1, count, out) == count;
    const bool closed = std::fclose(out) == 0;
    std::free(planes);
    if (!written || !closed)
        outputFailure("Can't write %s\n", outputName);
}
