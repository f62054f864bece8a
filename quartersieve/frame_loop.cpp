// A run's output, the same for one thread and for the workers' writer (the
// header, whole frames, the cut back, the ending and its messages), and
// the one-thread loop: read a 4:4:4 frame, convert it in place, write it
// subsampled (or, -up, read a subsampled frame, bring its chroma to the
// full size beside it, write it as 4:4:4).
#include "quartersieve.h"
#include "../common/interrupt.h"
#include "../common/output_file.h"
#include "../common/y4m.h"

#include <fcntl.h>
#include <unistd.h>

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
           (error != 0
                ? std::string(std::strerror(error))
                : "wrote " + std::to_string(written) + " of " + std::to_string(asked) + " bytes");
}

std::string cutFailure(const std::string& name, int error, int64_t bytes)
{
    return "cannot cut " + name + " back to " + std::to_string(bytes) +
           " bytes: " + std::strerror(error);
}

namespace {

// Writes the parts; false, the ending and its reason set, when fewer bytes
// than bytes went out (a failure, or an interrupt that stopped the write).
bool writeOrNote(FrameOutput* out, iovec* parts, int partCount, int64_t bytes,
                 int64_t* written = nullptr)
{
    errno = 0;
    const int64_t put = writeParts(out->fd, parts, partCount);
    if (written != nullptr)
        *written = put;
    if (put == bytes)
        return true;
    out->end.ending = interruptSignal() != 0 ? RunEnding::Interrupted : RunEnding::WriteFailed;
    out->end.reason = writeFailure(out->name, errno, put, bytes);
    return false;
}

// The message of an ending, once the count's line is ended; the process
// ends after any but InputEnded.
void reportEnding(const RunEnd& end, int64_t inputFrameBytes)
{
    switch (end.ending) {
    case RunEnding::InputEnded:
        if (end.partBytes >= 0)
            std::fprintf(stderr,
                         "\nWARNING: the input ended %lld bytes into a frame of %lld bytes; that "
                         "part frame is dropped\n",
                         (long long)end.partBytes, (long long)inputFrameBytes);
        return;
    case RunEnding::ReadFailed:
        std::fprintf(stderr, "\nERROR: while reading input file!\n%s\n\n", end.reason.c_str());
        std::exit(1);
    case RunEnding::DamagedInput:
        std::fprintf(stderr, "\nERROR: %s\n\n", end.detail.c_str());
        std::exit(1);
    case RunEnding::WriteFailed:
        std::fprintf(stderr, "\nERROR: while writing to output file!\n%s\n\n", end.reason.c_str());
        std::exit(1);
    case RunEnding::Interrupted:
        std::fputs("\nERROR: interrupted!\n\n", stderr);
        endByInterrupt();
    case RunEnding::OpenFailed:
        std::fprintf(stderr, "\nERROR: failed to open input file\n%s\n\n", end.reason.c_str());
        std::exit(1);
    }
}

// A run that ends before its first whole frame: what the input held.
[[noreturn]] void refuseNoFrame(const FrameOutput& out)
{
    const Framing& framing = *out.framing;
    const int64_t part = out.end.partBytes;
    const std::string frame = std::to_string(out.inputFrameBytes);
    std::string found;
    if (framing.y4mInput)
        found = part < 0 ? "it holds a Y4M header and nothing after it"
                         : "it ends after its Y4M header, " + std::to_string(part) +
                               " bytes into its first frame of " + frame + " bytes";
    else
        found = part < 0 ? "it is empty"
                         : "it ends after " + std::to_string(part) +
                               " bytes, inside its first frame of " + frame + " bytes";
    std::fprintf(stderr, "\nERROR: %s holds no frame\n%s\n\n", framing.noFrameSubject.c_str(),
                 found.c_str());
    std::exit(1);
}

// The first frames' output: opened from its path (a FIFO's open waits for
// a reader, and an interrupt ends the wait), where it stands taken, the
// header written. False, the ending set, when any of that failed.
bool beginOutput(FrameOutput* out)
{
    const Framing& framing = *out->framing;
    while (out->fd < 0) {
        if (interruptSignal() != 0) {
            out->end.ending = RunEnding::Interrupted;
            return false;
        }
        out->fd = open(framing.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out->fd < 0 && errno != EINTR) {
            out->end.ending = RunEnding::OpenFailed;
            out->end.reason = "cannot create " + framing.outputPath + ": " + std::strerror(errno);
            return false;
        }
    }
    out->start = outputStart(out->fd);
    out->started = true;
    const int64_t headerBytes = int64_t(framing.header.size());
    out->firstFrameAt = out->start + headerBytes;
    iovec header = {const_cast<char*>(framing.header.data()), framing.header.size()};
    return writeOrNote(out, &header, 1, headerBytes);
}

// The read of one frame failed or met the end: how the run ends, with the
// bytes of the part frame the input ended in (a frame line promised a
// frame, even of none).
void noteReadEnd(FrameOutput* out, FILE* input, const Framing& framing, int64_t got)
{
    const int error = errno;
    out->end.ending = interruptSignal() != 0 ? RunEnding::Interrupted
                      : std::ferror(input)   ? RunEnding::ReadFailed
                                             : RunEnding::InputEnded;
    out->end.reason = readFailure(framing.inputName, error);
    if (got > 0 || framing.y4mInput)
        out->end.partBytes = got;
}

}   // namespace

void startOutput(FrameOutput* out, int fd, const FrameFormat& format, const Framing& framing)
{
    out->fd = fd;
    out->framing = &framing;
    out->name = framing.outputName;
    out->frameBytes =
        outputFrameBytes(format) + (framing.frameLines ? int64_t(sizeof kY4mFrameLine - 1) : 0);
    out->inputFrameBytes = inputFrameBytes(format);
}

bool writeFrames(FrameOutput* out, iovec* parts, int partCount, int32_t count)
{
    if (count > 0 && !out->started && !beginOutput(out))
        return false;
    // A batch that a failure or an interrupt cut short keeps, and counts,
    // the frames of it that went out whole, as one frame a write would.
    int64_t written = 0;
    const bool whole = writeOrNote(out, parts, partCount, count * out->frameBytes, &written);
    const int64_t frames = whole ? count : written / out->frameBytes;
    for (int64_t n = 0; n < frames; ++n)
        std::fprintf(stderr, "\r%6d frames converted", ++out->frames);
    return whole;
}

int32_t endRun(FrameOutput* out)
{
    RunEnding& ending = out->end.ending;
    // Whatever part of a frame was written after the last whole one goes,
    // and the header when no frame went out whole.
    const int64_t keep =
        out->frames > 0 ? out->firstFrameAt + out->frames * out->frameBytes : out->start;
    if (out->started && ending != RunEnding::InputEnded && !cutBack(out->fd, keep) &&
        ending != RunEnding::Interrupted) {
        if (ending != RunEnding::WriteFailed)
            out->end.reason = cutFailure(out->name, errno, keep);
        ending = RunEnding::WriteFailed;
    }
    // The count overwrites itself on one line; what follows starts below.
    if (out->frames > 0)
        std::fputc('\n', stderr);
    if (!out->started && ending == RunEnding::InputEnded && !out->framing->noFrameSubject.empty())
        refuseNoFrame(*out);
    if (ending == RunEnding::OpenFailed && out->framing->outputOpenFailed != nullptr)
        out->framing->outputOpenFailed(out->end.reason);
    reportEnding(out->end, out->inputFrameBytes);
    // A file system that reports a failed write only at the close.
    if (!out->framing->outputPath.empty() && out->fd >= 0 && close(out->fd) != 0) {
        std::fprintf(stderr, "\nERROR: while writing to output file!\n%s\n\n",
                     writeFailure(out->name, errno, 0, 0).c_str());
        std::exit(1);
    }
    return out->frames;
}

int32_t convertFrames(FILE* input, int output, const FrameFormat& format, const Framing& framing)
{
    // One block for the frame (and the upsampler's chroma beside it) and
    // the filter's buffer, allocated once per run and reused for every
    // frame.
    const int64_t frameBytes = inputFrameBytes(format);
    uint8_t* frame = allocFrameMemory(framesBlockBytes(format, 1));
    uint8_t* chroma = chromaInBlock(frame, format, 1);
    int32_t* intermediate = allocFrameIntermediate(format);
    FrameOutput out;
    startOutput(&out, output, format, framing);
    for (bool going = true; going;) {
        if (interruptSignal() != 0) {
            out.end.ending = RunEnding::Interrupted;
            break;
        }
        if (framing.y4mInput) {
            errno = 0;
            const Y4mFrameStart start = readY4mFrameLine(input, &out.end.detail);
            if (start == Y4mFrameStart::End)
                break;
            if (start == Y4mFrameStart::Error) {
                const int error = errno;
                out.end.ending = interruptSignal() != 0 ? RunEnding::Interrupted
                                 : std::ferror(input)   ? RunEnding::ReadFailed
                                                        : RunEnding::DamagedInput;
                out.end.reason = readFailure(framing.inputName, error);
                break;
            }
        }
        // A frame that cannot be read in full ends the run: the end of the
        // input is the normal end (a part frame is dropped, with a
        // warning), a failing read is not.
        int64_t got = 0;
        errno = 0;
        if (readWholeFrame(input, frame, frameBytes, &got) != 0) {
            noteReadEnd(&out, input, framing, got);
            break;
        }
        // A sample above its depth is damage: the frames before it stay.
        if (!frameWithinDepth(frame, format, out.frames + 1, &out.end.detail)) {
            out.end.ending = RunEnding::DamagedInput;
            break;
        }
        iovec parts[kUpsampledPartsPerFrame];
        const int partCount =
            convertFrame(frame, chroma, format, framing.frameLines, intermediate, parts);
        going = writeFrames(&out, parts, partCount, 1);
    }
    std::free(intermediate);
    std::free(frame);
    return endRun(&out);
}
