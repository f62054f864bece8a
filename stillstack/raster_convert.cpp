// A raster's conversion to one 4:4:4 frame: the planes' block and the
// pixel converters that fill it (chromasite/colour/), a float still's
// linear light through its transfer first.
#include "stillstack.h"

uint8_t* convertRasterToYuv444(const RgbRaster& raster, const ColourSettings& settings)
{
    const size_t count = size_t(raster.width) * raster.height;
    const size_t planeBytes = count * size_t(bytesPerSample(settings.depth));
    uint8_t* planes = static_cast<uint8_t*>(allocLarge(3 * planeBytes));
    if (planes != nullptr)
        convertPixelsAt(raster.pixels, count, raster.depth, settings, planes, planes + planeBytes,
                        planes + 2 * planeBytes);
    return planes;
}

uint8_t* convertLinearRasterToYuv444(const RgbRaster& raster, const ColourSettings& settings,
                                     const LinearLight& light, int64_t* clipped)
{
    const size_t count = size_t(raster.width) * raster.height;
    const size_t planeBytes = count * size_t(bytesPerSample(settings.depth));
    uint8_t* planes = static_cast<uint8_t*>(allocLarge(3 * planeBytes));
    if (planes == nullptr)
        return nullptr;
    *clipped += convertLinearPixels(raster.linear, raster.pixels, raster.depth, count, settings,
                                    light, planes, planes + planeBytes, planes + 2 * planeBytes);
    return planes;
}
