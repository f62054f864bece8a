// Rasters, their conversion to 4:4:4 frames (the formulas are in
// colour_convert.cpp), and the appending of those frames.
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

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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
        pixelConverters().yuv8(raster->pixels, count, raster->depth - 8, planes, planes + count,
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

namespace {

// The second line of a message: the system's reason, or what happened
// when there is none.
std::string reasonLine(int error, const std::string& otherwise)
{
    return (error != 0 ? std::string(std::strerror(error)) : otherwise) + "\n";
}

}   // namespace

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
                       (output->created ? " for append\n" : " for write\n") +
                       reasonLine(errno, "the open failed");
            return false;
        }
        if (keep)
            output->keptFd = fd;
    }
    // The frames go after what a kept output held when the first came
    // (standard output appending to a file, say); a file opened per frame
    // holds output->bytes before this one.
    if (output->start < 0)
        output->start = fd == output->keptFd ? outputStart(fd) : 0;
    const int64_t start = fd == output->keptFd ? output->start : 0;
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
    errno = 0;
    const int64_t put = writeParts(fd, parts, 5);
    const bool written = put == bytes;
    std::string reason =
        written ? std::string()
                : reasonLine(errno, "wrote " + std::to_string(put) + " of " +
                                        std::to_string(bytes) + " bytes");
    // A frame that did not go out whole goes again: the file keeps the
    // frames before it.
    const bool cut = written || cutBack(fd, start + output->bytes);
    if (!cut && reason.empty())
        reason = reasonLine(errno, "the cut back failed");
    const bool closed = fd == output->keptFd || close(fd) == 0;
    if (!closed && reason.empty())
        reason = reasonLine(errno, "the close failed");
    if (!written || !closed || !cut) {
        if (interruptSignal() == 0)
            *message = std::string("Can't write ") + name + "\n" + reason;
        return false;
    }
    output->bytes += bytes;
    return true;
}

bool finishOutput(FrameOutput* output, std::string* message)
{
    if (output->keptFd >= 0) {
        const bool closed = close(output->keptFd) == 0;
        const int error = errno;
        output->keptFd = -1;
        if (!closed) {
            *message = "Can't write " + output->name + "\n" + reasonLine(error, "the close failed");
            return false;
        }
    }
    if (output->created)
        return true;
    // A range without stills still leaves its (empty) output.
    const int fd = open(output->name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || close(fd) != 0) {
        *message = "Can't open " + output->name + " for write\n" +
                   reasonLine(errno, fd < 0 ? "the open failed" : "the close failed");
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
