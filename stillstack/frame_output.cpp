// The output of a run: its one frame size, the Y4M header, the descriptor
// kept open from the first frame to the end, each frame appended whole or
// cut back, and the close.
#include "stillstack.h"

#include "../common/interrupt.h"
#include "../common/output_file.h"
#include "../common/y4m.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The second line of a message: the system's reason, or what happened
// when there is none.
std::string reasonLine(int error, const std::string& otherwise)
{
    return (error != 0 ? std::string(std::strerror(error)) : otherwise) + "\n";
}

// Opens the output for the first frame: a pipe, FIFO or device as it is
// (a reader on it sees one stream), anything else created or truncated.
// False, with the message, when it cannot be opened.
bool openOutput(FrameOutput* output, std::string* message)
{
    const char* name = output->name.c_str();
    struct stat st;
    const bool asItIs = stat(name, &st) == 0 && !S_ISREG(st.st_mode);
    output->fd = open(name, O_WRONLY | O_CLOEXEC | (asItIs ? 0 : O_CREAT | O_TRUNC), 0666);
    if (output->fd >= 0)
        return true;
    *message =
        std::string("Can't open ") + name + " for write\n" + reasonLine(errno, "the open failed");
    return false;
}

}   // namespace

FrameOutput frameOutputFor(const PackerOptions& options)
{
    FrameOutput output;
    output.name = options.outputName;
    output.fd = options.framesFd;
    output.y4m = options.y4m;
    output.rateNum = options.rateNum;
    output.rateDen = options.rateDen;
    output.depth = options.colour.depth;
    output.fullRange = options.colour.fullRange;
    output.interlacing = options.interlacing;
    return output;
}

bool frameFitsOutput(FrameOutput* output, uint32_t width, uint32_t height, std::string* message)
{
    const std::string kind = output->y4m ? "Y4M" : "raw";
    if (output->started) {
        if (width == output->width && height == output->height)
            return true;
        *message = kind + " output: this still is " + std::to_string(width) + " x " +
                   std::to_string(height) + ", the first was " + std::to_string(output->width) +
                   " x " + std::to_string(output->height) +
                   (output->y4m ? " (a Y4M stream has one frame size)\n"
                                : " (a raw file has one frame size)\n");
        return false;
    }
    if (output->y4m) {
        Y4mStream stream;
        stream.width = int32_t(width);
        stream.height = int32_t(height);
        stream.rateNum = output->rateNum;
        stream.rateDen = output->rateDen;
        stream.interlacing = output->interlacing;
        stream.chroma = Y4mChroma::C444;
        stream.depth = output->depth;
        stream.range = output->fullRange ? Y4mRange::Full : Y4mRange::Limited;
        if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX) ||
            !buildY4mHeader(stream, &output->header, message)) {
            if (message->empty())
                *message = "Y4M output: the still is too large for a Y4M frame";
            *message += "\n";
            return false;
        }
    }
    output->width = width;
    output->height = height;
    return true;
}

bool appendFrame(FrameOutput* output, const uint8_t* planes, size_t planeBytes,
                 std::string* message)
{
    if (output->fd < 0 && !openOutput(output, message))
        return false;
    // The run's bytes go after what the output held when the first frame
    // came (standard output appending to a file, say: 0 for a file the run
    // created); no cut back goes below that.
    const bool first = !output->started;
    if (first)
        output->start = outputStart(output->fd);
    output->started = true;
    // A Y4M stream: its header with the first frame, a frame line before
    // every frame.
    const size_t headerBytes = first ? output->header.size() : 0;
    const size_t lineBytes = output->y4m ? sizeof kY4mFrameLine - 1 : 0;
    iovec parts[5] = {{const_cast<char*>(output->header.data()), headerBytes},
                      {const_cast<char*>(kY4mFrameLine), lineBytes},
                      {const_cast<uint8_t*>(planes), planeBytes},
                      {const_cast<uint8_t*>(planes + planeBytes), planeBytes},
                      {const_cast<uint8_t*>(planes + 2 * planeBytes), planeBytes}};
    const int64_t bytes = int64_t(headerBytes + lineBytes + 3 * planeBytes);
    errno = 0;
    const int64_t put = writeParts(output->fd, parts, 5);
    if (put == bytes) {
        output->bytes += bytes;
        return true;
    }
    const std::string reason = reasonLine(errno, "wrote " + std::to_string(put) + " of " +
                                                     std::to_string(bytes) + " bytes");
    // A frame that did not go out whole is taken back: the file keeps what
    // it held before the run and the frames before this one (a pipe or a
    // device keeps what it was sent). The run ends here either way.
    cutBack(output->fd, output->start + output->bytes);
    if (interruptSignal() == 0)
        *message = "Can't write " + output->name + "\n" + reason;
    return false;
}

bool finishOutput(FrameOutput* output, std::string* message)
{
    if (output->fd >= 0) {
        const bool closed = close(output->fd) == 0;
        const int error = errno;
        output->fd = -1;
        if (!closed) {
            *message = "Can't write " + output->name + "\n" + reasonLine(error, "the close failed");
            return false;
        }
    }
    if (output->started)
        return true;
    // A range without stills still leaves its (empty) output.
    const int fd = open(output->name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || close(fd) != 0) {
        *message = "Can't open " + output->name + " for write\n" +
                   reasonLine(errno, fd < 0 ? "the open failed" : "the close failed");
        return false;
    }
    output->started = true;
    return true;
}

void appendYuv444Frame(RgbRaster* raster, const char* outputName)
{
    const size_t planeBytes = size_t(raster->width) * raster->height;
    uint8_t* planes = convertRasterToYuv444(*raster, ColourSettings());
    freeRgbRaster(raster);
    if (planes == nullptr) {
        std::fputs("memory allocation failed\n", stdout);
        std::exit(1);
    }
    // Appended to what the file holds: opened so, and given to the run's
    // append as an output that comes open.
    FrameOutput output;
    output.name = outputName;
    output.fd = open(outputName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    std::string message = std::string("Can't open ") + outputName + " for append\n" +
                          reasonLine(errno, "the open failed");
    const bool appended = output.fd >= 0 && appendFrame(&output, planes, planeBytes, &message) &&
                          finishOutput(&output, &message);
    freeLarge(planes);
    if (!appended) {
        std::fflush(stdout);
        std::fputs(message.c_str(), stderr);
        std::exit(1);
    }
}
