// The frame loop: read a 4:4:4 frame, halve its chroma, write it as 4:2:0.
#include "quartersieve.h"
#include "../common/interrupt.h"
#include "../common/output_file.h"
#include "../common/y4m.h"

#include <sys/uio.h>

#include <cstdlib>

void finishRun(RunEnding ending, const std::string& detail)
{
    switch (ending) {
    case RunEnding::InputEnded:
        return;
    case RunEnding::ReadFailed:
        std::fputs("\nERROR: while reading input file!\n\n", stderr);
        std::exit(1);
    case RunEnding::DamagedInput:
        std::fprintf(stderr, "\nERROR: %s\n\n", detail.c_str());
        std::exit(1);
    case RunEnding::WriteFailed:
        std::fputs("\nERROR: while writing to output file!\n\n", stderr);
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
    const int64_t headerBytes = int64_t(framing.header.size());
    int32_t framesConverted = 0;
    RunEnding ending = RunEnding::InputEnded;
    std::string detail;
    if (!writeAll(output, framing.header.data(), framing.header.size()))
        ending = interruptSignal() != 0 ? RunEnding::Interrupted : RunEnding::WriteFailed;
    while (ending == RunEnding::InputEnded) {
        if (interruptSignal() != 0) {
            ending = RunEnding::Interrupted;
            break;
        }
        if (framing.y4mInput) {
            const Y4mFrameStart start = readY4mFrameLine(input, &detail);
            if (start == Y4mFrameStart::End)
                break;
            if (start == Y4mFrameStart::Error) {
                ending = interruptSignal() != 0 ? RunEnding::Interrupted
                         : std::ferror(input)   ? RunEnding::ReadFailed
                                                : RunEnding::DamagedInput;
                break;
            }
        }
        // The first plane that cannot be read in full ends the run; an
        // incomplete last frame is dropped without a message.
        if (readPlane(&frame.y, input, width, height) != 0 ||
            readPlane(&frame.u, input, width, height) != 0 ||
            readPlane(&frame.v, input, width, height) != 0) {
            // The end of the input is the normal end; a failing read is not.
            ending = interruptSignal() != 0 ? RunEnding::Interrupted
                     : std::ferror(input)   ? RunEnding::ReadFailed
                                            : RunEnding::InputEnded;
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
        if (writeParts(output, parts, 4) != frameBytes) {
            ending = interruptSignal() != 0 ? RunEnding::Interrupted : RunEnding::WriteFailed;
            break;
        }
        ++framesConverted;
        std::fprintf(stderr, "\r%6d frames converted", framesConverted);
    }

    std::free(intermediate);
    freeFrameBuffers(&frame);

    // Whatever part of a frame was written after the last whole one goes.
    if (ending != RunEnding::InputEnded &&
        !cutBack(output, headerBytes + framesConverted * frameBytes) &&
        ending != RunEnding::Interrupted)
        ending = RunEnding::WriteFailed;
    finishRun(ending, detail);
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
