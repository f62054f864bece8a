// Pixels to the planes of a 4:4:4 frame: the standard matrices on a
// signal, and linear light through its transfer first (the formulas are
// in colour_convert.cpp).
#include "colour_kernels.h"
#include "colour_variants.h"

namespace {

// Pixels a float still is converted in at a time: their E' (three doubles
// each) and, for matrix yuv, their code values stay in the caches.
constexpr size_t kSignalPixels = 1024;

// Sample n of a plane at the settings' depth: a byte, or a 16-bit
// little-endian word.
void storeSample(uint8_t* plane, size_t n, uint16_t value, int32_t depth)
{
    if (depth == 8) {
        plane[n] = uint8_t(value);
    } else {
        plane[2 * n] = uint8_t(value & 255);
        plane[2 * n + 1] = uint8_t(value >> 8);
    }
}

}   // namespace

void linearPixels(const float* linear, const uint16_t* components, int32_t depth, size_t count,
                  const LinearLight& light, double* out)
{
    if (linear != nullptr) {
        for (size_t k = 0; k < 3 * count; ++k)
            out[k] = linear[k];
    } else {
        const double top = double((uint32_t(1) << depth) - 1);
        for (size_t k = 0; k < 3 * count; ++k)
            out[k] = double(components[k]) / top;
    }
    if (!light.convertPrimaries)
        return;
    const double(*m)[3] = light.primaries;
    for (size_t n = 0; n < count; ++n, out += 3) {
        const double r = out[0], g = out[1], b = out[2];
        out[0] = (m[0][0] * r + m[0][1] * g) + m[0][2] * b;
        out[1] = (m[1][0] * r + m[1][1] * g) + m[1][2] * b;
        out[2] = (m[2][0] * r + m[2][1] * g) + m[2][2] * b;
    }
}

void convertSignalPixelsReference(const double* signal, size_t count,
                                  const ColourSettings& settings, uint8_t* y, uint8_t* u,
                                  uint8_t* v)
{
    const YuvConstants k = yuvConstantsFor(8, settings);
    for (size_t n = 0; n < count; ++n, signal += 3) {
        const YuvSample16 s = signalToYuvWith(k, signal[0], signal[1], signal[2], settings);
        storeSample(y, n, s.y, settings.depth);
        storeSample(u, n, s.u, settings.depth);
        storeSample(v, n, s.v, settings.depth);
    }
}

int64_t convertLinearPixels(const float* linear, const uint16_t* components, int32_t depth,
                            size_t count, const ColourSettings& settings, const LinearLight& light,
                            uint8_t* y, uint8_t* u, uint8_t* v)
{
    const size_t sampleBytes = size_t(bytesPerSample(settings.depth));
    double signal[3 * kSignalPixels];
    uint16_t codes[3 * kSignalPixels];
    int64_t total = 0;
    for (size_t start = 0; start < count; start += kSignalPixels) {
        const size_t n = count - start < kSignalPixels ? count - start : kSignalPixels;
        if (linear != nullptr && !light.convertPrimaries) {
            total += pixelConverters().transfer(linear + 3 * start, 3 * n, light.transfer,
                                                light.nits, light.halfTable, signal);
        } else {
            // Converted primaries and integers are no halves: each sample
            // through the formula, scalar code at every vector level.
            linearPixels(linear != nullptr ? linear + 3 * start : nullptr,
                         components != nullptr ? components + 3 * start : nullptr, depth, n, light,
                         signal);
            for (size_t k = 0; k < 3 * n; ++k) {
                total += transferClips(light.transfer, signal[k], light.nits) ? 1 : 0;
                signal[k] = applyTransfer(light.transfer, signal[k], light.nits);
            }
        }
        const size_t at = start * sampleBytes;
        if (settings.matrix == ColourMatrix::Yuv) {
            for (size_t k = 0; k < 3 * n; ++k)
                codes[k] = transferCodeValue(signal[k], settings.depth);
            convertPixelsAt(codes, n, settings.depth, settings, y + at, u + at, v + at);
        } else {
            pixelConverters().signal(signal, n, settings, y + at, u + at, v + at);
        }
    }
    return total;
}
