// The frame loop: read a 4:4:4 frame, halve its chroma, write it as 4:2:0.
#include "quartersieve.h"
#include "../common/interrupt.h"
#include "../common/output_file.h"
#include "../common/y4m.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string readFailure(const std::string& name, int error)
{
    return "cannot read " + name + ": " +
           (error != 0 ? std::string(std::strerror(error)) : std::string("the read failed"));
}

std::string writeFailure(const std::string& name, int error, int64_t written, int64_t asked)
{
    return "cannot write " + name + ": " +
           (error != 0 ? std::string(std::strerror(error))
                       : "wrote " + std::to_string(written) + " of " + std::to_string(asked) +
                             " bytes");
}

std::string cutFailure(const std::string& name, int error, int64_t bytes)
{
    return "cannot cut " + name + " back to " + std::to_string(bytes) +
           " bytes: " + std::strerror(error);
}

void finishRun(const RunEnd& end)
{
    // The count overwrites itself on one line; what follows starts below.
    if (end.frames > 0)
        std::fputc('\n', stderr);
    switch (end.ending) {
    case RunEnding::InputEnded:
        if (end.partBytes >= 0)
            std::fprintf(stderr,
                         "\nWARNING: the input ended %lld bytes into a frame of %lld bytes; that "
                         "part frame is dropped\n",
                         (long long)end.partBytes, (long long)end.frameBytes);
        return;
    case RunEnding::ReadFailed:
        std::fprintf(stderr, "\nERROR: while reading input file!\n%s\n\n", end.reason.c_str());
        std::exit(1);
    case RunEnding::DamagedInput:
        std::fprintf(stderr, "\nERROR: %s\n\n", end.detail.c_str());
        std::exit(1);
    case RunEnding::WriteFailed:
        std::fprintf(stderr, "\nERROR: while writing to output file!\n%s\n\n",
                     end.reason.c_str());
        std::exit(1);
    case RunEnding::Interrupted:
        std::fputs("\nERROR: interrupted!\n\n", stderr);
        endByInterrupt();
    }
}

namespace {

// The loop for one sample width (uint8_t or uint16_t planes).
template <class Frame>
int32_t convertFramesOf(FILE* input, int output, int32_t width, int32_t height, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, const Framing& framing)
{
    // Everything is allocated once per run and reused for every frame.
    Frame frame;
    allocFrames(&frame, width, height);
    int32_t* intermediate = allocIntermediate(width, height);

    const int32_t chromaWidth = width / 2;
    const int32_t chromaHeight = height / 2;
    const size_t bytes = size_t(sampleBytes(depth));
    const size_t planeBytes = size_t(width) * size_t(height) * bytes;
    const size_t chromaBytes = size_t(chromaWidth) * size_t(chromaHeight) * bytes;
    const size_t lineBytes = framing.frameLines ? sizeof kY4mFrameLine - 1 : 0;
    const int64_t frameBytes = int64_t(lineBytes + planeBytes + 2 * chromaBytes);
    // The frames go after the header, after what the output held where it
    // stood, which stays.
    const int64_t headerBytes = int64_t(framing.header.size());
    const int64_t firstFrameAt = outputStart(output) + headerBytes;
    RunEnd end;
    end.frameBytes = int64_t(3 * planeBytes);
    RunEnding& ending = end.ending;
    int32_t framesConverted = 0;
    iovec header = {const_cast<char*>(framing.header.data()), framing.header.size()};
    errno = 0;
    const int64_t headerPut = writeParts(output, &header, 1);
    if (headerPut != headerBytes) {
        ending = interruptSignal() != 0 ? RunEnding::Interrupted : RunEnding::WriteFailed;
        end.reason = writeFailure(framing.outputName, errno, headerPut, headerBytes);
    }
    while (ending == RunEnding::InputEnded) {
        if (interruptSignal() != 0) {
            ending = RunEnding::Interrupted;
            break;
        }
        if (framing.y4mInput) {
            errno = 0;
            const Y4mFrameStart start = readY4mFrameLine(input, &end.detail);
            if (start == Y4mFrameStart::End)
                break;
            if (start == Y4mFrameStart::Error) {
                const int error = errno;
                ending = interruptSignal() != 0 ? RunEnding::Interrupted
                         : std::ferror(input)   ? RunEnding::ReadFailed
                                                : RunEnding::DamagedInput;
                end.reason = readFailure(framing.inputName, error);
                break;
            }
        }
        // The first plane that cannot be read in full ends the run; an
        // incomplete last frame is dropped, with a warning.
        size_t got[3] = {0, 0, 0};
        errno = 0;
        if (readPlane(&frame.y, input, width, height, &got[0]) != 0 ||
            readPlane(&frame.u, input, width, height, &got[1]) != 0 ||
            readPlane(&frame.v, input, width, height, &got[2]) != 0) {
            // The end of the input is the normal end; a failing read is not.
            const int error = errno;
            ending = interruptSignal() != 0 ? RunEnding::Interrupted
                     : std::ferror(input)   ? RunEnding::ReadFailed
                                            : RunEnding::InputEnded;
            end.reason = readFailure(framing.inputName, error);
            const int64_t part = int64_t(got[0] + got[1] + got[2]);
            if (part > 0 || framing.y4mInput)   // a frame line promised a frame
                end.partBytes = part;
            break;
        }
        downsampleFrame(&frame, width, height, uv_ph_x, uv_ph_y, depth, intermediate);
        clipVideoChroma(&frame, width, height, depth, framing.limitedRange);
        // Each plane's rows moved together in place, the frame written at
        // once: a failed write can then be cut back to whole frames.
        uint8_t* y = reinterpret_cast<uint8_t*>(frame.y.data);
        uint8_t* u = reinterpret_cast<uint8_t*>(frame.u.data);
        uint8_t* v = reinterpret_cast<uint8_t*>(frame.v.data);
        gatherRows(&frame.y, height, width, y);
        gatherRows(&frame.u, chromaHeight, chromaWidth, u);
        gatherRows(&frame.v, chromaHeight, chromaWidth, v);
        iovec parts[4] = {{const_cast<char*>(kY4mFrameLine), lineBytes},
                          {y, planeBytes},
                          {u, chromaBytes},
                          {v, chromaBytes}};
        errno = 0;
        const int64_t put = writeParts(output, parts, 4);
        if (put != frameBytes) {
            ending = interruptSignal() != 0 ? RunEnding::Interrupted : RunEnding::WriteFailed;
            end.reason = writeFailure(framing.outputName, errno, put, frameBytes);
            break;
        }
        ++framesConverted;
        std::fprintf(stderr, "\r%6d frames converted", framesConverted);
    }

    std::free(intermediate);
    freeFrameBuffers(&frame);

    // Whatever part of a frame was written after the last whole one goes.
    const int64_t keep = firstFrameAt + framesConverted * frameBytes;
    if (ending != RunEnding::InputEnded && !cutBack(output, keep) &&
        ending != RunEnding::Interrupted) {
        if (ending != RunEnding::WriteFailed)
            end.reason = cutFailure(framing.outputName, errno, keep);
        ending = RunEnding::WriteFailed;
    }
    end.frames = framesConverted;
    finishRun(end);
    return framesConverted;
}

}   // namespace

int32_t convertFrames(FILE* input, int output, int32_t width, int32_t height, int32_t uv_ph_x,
                      int32_t uv_ph_y, int32_t depth, const Framing& framing)
{
    return depth > 8 ? convertFramesOf<FrameBuffers16>(input, output, width, height, uv_ph_x,
                                                       uv_ph_y, depth, framing)
                     : convertFramesOf<FrameBuffers>(input, output, width, height, uv_ph_x, uv_ph_y,
                                                     depth, framing);
}
