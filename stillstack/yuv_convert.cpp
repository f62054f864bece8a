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

#include "../common/interrupt.h"
#include "../common/output_file.h"
#include "../common/y4m.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

uint8_t roundAndClip(double x)
{
    const double rounded = std::floor(x + 0.5);
    return rounded < 0.0 ? 0 : rounded > 255.0 ? 255 : uint8_t(rounded);
}

// Blocks of many megabytes (rasters, planes) are aligned to 2 MiB and asked
// to be backed by huge pages where the system allows it: a still then
// faults in its memory in a few steps instead of thousands, which matters
// when many threads touch fresh blocks at once. Released with free.
void* allocLarge(size_t bytes)
{
#if defined(__linux__)
    constexpr size_t kHugePage = size_t(2) << 20;
    if (bytes >= 2 * kHugePage) {
        void* block = nullptr;
        if (posix_memalign(&block, kHugePage, bytes) != 0)
            return nullptr;
        madvise(block, bytes, MADV_HUGEPAGE);   // a hint; failure changes nothing
        return block;
    }
#endif
    return std::malloc(bytes > 0 ? bytes : 1);
}

}   // namespace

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
    uint16_t* pixels = static_cast<uint16_t*>(allocLarge(values * 2));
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
    if (raster != nullptr) {
        std::free(raster->pixels);
        std::free(raster->linear);
    }
    std::free(raster);
}

uint8_t* convertToYuv444(RgbRaster* raster)
{
    const size_t count = size_t(raster->width) * raster->height;
    uint8_t* planes = static_cast<uint8_t*>(allocLarge(3 * count));
    if (planes != nullptr) {
        static const PixelConverter convert = pixelConverterFor(pixelConverterLevel());
        convert(raster->pixels, count, raster->depth - 8, planes, planes + count,
                planes + 2 * count);
    }
    freeRgbRaster(raster);
    return planes;
}

uint8_t* convertToYuv444(RgbRaster* raster, const ColourSettings& settings)
{
    if (settings.depth == 8 && settings.matrix == ColourMatrix::Yuv)
        return convertToYuv444(raster);
    const size_t count = size_t(raster->width) * raster->height;
    const size_t planeBytes = count * size_t(bytesPerSample(settings));
    uint8_t* planes = static_cast<uint8_t*>(allocLarge(3 * planeBytes));
    if (planes != nullptr)
        convertPixelsAt(raster->pixels, count, raster->depth, settings, planes, planes + planeBytes,
                        planes + 2 * planeBytes);
    freeRgbRaster(raster);
    return planes;
}

bool appendYuv444Planes(FrameOutput* output, const uint8_t* planes, size_t count,
                        std::string* message)
{
    const char* name = output->name.c_str();
    int fd = output->keptFd;
    if (fd < 0) {
        // A regular file is opened and closed for every frame, so each
        // frame is on disk before the next one is appended; the first frame
        // creates it (or truncates an older one). A pipe, FIFO or device is
        // opened once and kept open, so that a reader sees one stream.
        struct stat st;
        const bool keep = !output->created && stat(name, &st) == 0 && !S_ISREG(st.st_mode);
        const int flags = O_WRONLY | O_CLOEXEC |
                          (output->created ? O_APPEND
                           : keep          ? 0
                                           : O_CREAT | O_TRUNC);
        fd = open(name, flags, 0666);
        if (fd < 0) {
            *message = std::string("Can't open ") + name +
                       (output->created ? " for append\n" : " for write\n");
            return false;
        }
        if (keep)
            output->keptFd = fd;
    }
    // A Y4M stream: its header with the first frame, a frame line before
    // every frame.
    const std::string header = output->created ? std::string() : output->header;
    output->created = true;
    const size_t lineBytes = output->frameLines ? sizeof kY4mFrameLine - 1 : 0;
    iovec parts[5] = {{const_cast<char*>(header.data()), header.size()},
                      {const_cast<char*>(kY4mFrameLine), lineBytes},
                      {const_cast<uint8_t*>(planes), count},
                      {const_cast<uint8_t*>(planes + count), count},
                      {const_cast<uint8_t*>(planes + 2 * count), count}};
    const int64_t bytes = int64_t(header.size() + lineBytes + 3 * count);
    const bool written = writeParts(fd, parts, 5) == bytes;
    // A frame that did not go out whole goes again: the file keeps the
    // frames before it.
    const bool cut = written || cutBack(fd, output->bytes);
    const bool closed = fd == output->keptFd || close(fd) == 0;
    if (!written || !closed || !cut) {
        if (interruptSignal() == 0)
            *message = std::string("Can't write ") + name + "\n";
        return false;
    }
    output->bytes += bytes;
    return true;
}

bool finishOutput(FrameOutput* output, std::string* message)
{
    if (output->keptFd >= 0) {
        const bool closed = close(output->keptFd) == 0;
        output->keptFd = -1;
        if (!closed) {
            *message = "Can't write " + output->name + "\n";
            return false;
        }
    }
    if (output->created)
        return true;
    // A range without stills still leaves its (empty) output.
    const int fd = open(output->name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || close(fd) != 0) {
        *message = "Can't open " + output->name + " for write\n";
        return false;
    }
    output->created = true;
    return true;
}

void appendYuv444Frame(RgbRaster* raster, const char* outputName)
{
    const size_t count = size_t(raster->width) * raster->height;
    uint8_t* planes = convertToYuv444(raster);
    if (planes == nullptr) {
        std::fputs("memory allocation failed\n", stdout);
        std::exit(1);
    }
    // Appended to what the file holds.
    FrameOutput output;
    output.name = outputName;
    output.created = true;
    struct stat st;
    output.bytes = stat(outputName, &st) == 0 ? int64_t(st.st_size) : 0;
    std::string message;
    const bool appended = appendYuv444Planes(&output, planes, count, &message);
    std::free(planes);
    if (!appended) {
        std::fflush(stdout);
        std::fputs(message.c_str(), stderr);
        std::exit(1);
    }
}
