// The two files: raw or Y4M (told by the first bytes, "YUV4MPEG2 "), their
// layouts and frame counts checked against the command line and each other,
// and their rows read as floats at any offset (the probe passes over the
// files several times, so they must be regular files).
#include "sitingprobe.h"
#include "sample_check.h"
#include "../common/y4m.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The trailing space is part of the match. The array also holds the terminating null, so openInput
// compares one byte fewer than its size.
constexpr char kY4mMagic[] = "YUV4MPEG2 ";

// What the messages call each file.
struct FileRole {
    // Points at a string literal and is not owned. The functions below use it only to word
    // messages.
    const char* role;   // "reference", "test"
    std::string path;
    std::string name() const { return std::string("the ") + role + " \"" + path + "\""; }
};

// Returning false lets a caller store its message and leave in a single return statement. error is
// written without a check, so it must not be null.
bool fail(std::string* error, const std::string& message)
{
    *error = message;
    return false;
}

// Opens a regular file for reading and tells whether it starts as Y4M.
bool openInput(const FileRole& role, ProbeFile* file, std::string* error)
{
    // Opens the file with a descriptor that stays in file->fd for all later reads. On failure
    // after open succeeded, the descriptor remains there for closeProbeSource to release.
    file->path = role.path;
    if (role.path == "-")
        return fail(error, std::string("the ") + role.role +
                               " must be a file: the probe reads it several times, so standard "
                               "input cannot be used");
    // A descriptor below 0 after a failed open is also what closeProbeSource takes as nothing to
    // close.
    file->fd = open(role.path.c_str(), O_RDONLY);
    if (file->fd < 0)
        return fail(error, "can't open " + role.name() + ": " + std::strerror(errno));
    // Only a regular file has a fixed size to count frames from and can be read again at any
    // offset, which a pipe cannot.
    struct stat st;
    if (fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(error,
                    role.name() + " is not a regular file: the probe reads it several times");
    file->size = st.st_size;
    // Ten bytes, the magic without its terminating null.
    char first[sizeof kY4mMagic - 1];
    // pread leaves the descriptor's position at 0, which readHeader relies on: it parses from the
    // current position without seeking first.
    const ssize_t got = pread(file->fd, first, sizeof first, 0);
    // A file shorter than the magic, or one whose read fails, counts as raw here and is then
    // judged by its size. The cast keeps the comparison signed, so a result of -1 cannot pass for
    // a large count.
    file->y4m = got == ssize_t(sizeof first) && std::memcmp(first, kY4mMagic, sizeof first) == 0;
    return true;
}

// Reads count bytes at offset at; false when the file gives fewer.
bool readFully(int fd, uint8_t* to, size_t count, int64_t at)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, to + done, count - done, off_t(at + int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// For -cost, whose round trips read the reference's chroma planes whole
// several times over: whether every sample of the frames taken is within
// the depth (9- to 15-bit words above 2^d - 1 mean a file of another
// depth), looked at once before anything is measured, frame after frame;
// false with the message naming the file and the first frame, plane and
// value. The probe looks at the rows it reads instead (readPlaneRows). A
// file that comes short is left to the reads that follow to report.
bool samplesWithinDepth(const ProbeSource& source, std::string* error)
{
    if (!depthIsChecked(source.depth))
        return true;
    const ProbeFile& file = source.reference;
    const int64_t plane = int64_t(source.width) * source.height;
    std::vector<uint8_t> bytes(size_t(6 * plane));
    for (int64_t frame = 0; frame < source.frames; ++frame) {
        if (!readFully(file.fd, bytes.data(), bytes.size(), file.frameStarts[size_t(frame)]))
            return true;
        const CheckedPlane planes[] = {{"Y", bytes.data(), plane},
                                       {"U", bytes.data() + 2 * plane, plane},
                                       {"V", bytes.data() + 4 * plane, plane}};
        std::string message;
        if (!planesWithinDepth(planes, 3, source.depth, frame + 1, &message))
            return fail(error, FileRole{"reference", file.path}.name() + ": " + message);
    }
    return true;
}

// Reads a Y4M file's header line; the frames are indexed later.
bool readHeader(const FileRole& role, const ProbeFile& file, Y4mStream* stream, int64_t* headerEnd,
                std::string* error)
{
    const int fd = dup(file.fd);
    FILE* in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (in == nullptr) {
        if (fd >= 0)
            close(fd);
        return fail(error, "can't read " + role.name());
    }
    std::string message;
    const bool ok = readY4mHeader(in, stream, &message);
    *headerEnd = ok ? int64_t(ftello(in)) : 0;
    std::fclose(in);
    if (!ok)
        return fail(error, role.name() + ": " + message);
    // Fields of one parity throughout (It, Ib) are probed each on its own;
    // fields that change from frame to frame (Im) are not.
    if (stream->interlacing == 'm')
        return fail(error, role.name() +
                               " has mixed fields (Im): sitingprobe probes progressive frames "
                               "and interlaced ones of one field order (It, Ib)");
    return true;
}

// What a Y4M header's XCOLORRANGE tells: "FULL", "LIMITED", or nothing.
std::string rangeText(const Y4mStream& stream)
{
    return stream.range == Y4mRange::Full      ? "FULL"
           : stream.range == Y4mRange::Limited ? "LIMITED"
                                               : "";
}

// Finds where each frame's planes start: after the header and each frame
// line (which may carry parameters), frameBytes apart. Every frame must be
// whole.
bool indexY4mFrames(const FileRole& role, ProbeFile* file, int64_t headerEnd, int64_t frameBytes,
                    std::string* error)
{
    // Duplicated for the same reason as in readHeader: closing the stream must not close file->fd.
    const int fd = dup(file->fd);
    FILE* in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (in == nullptr) {
        if (fd >= 0)
            close(fd);
        return fail(error, "can't read " + role.name());
    }
    // An absolute seek, since readHeader left the shared position wherever its buffering took it.
    bool ok = fseeko(in, headerEnd, SEEK_SET) == 0;
    std::string message;
    // Each turn reads one frame line, records where the planes after it start, and jumps over
    // them. With a header of 60 bytes, frame lines of 6 and frames of 100, the starts are 66, 172
    // and so on. A file with a header and no frames succeeds with an empty list, which the callers
    // must handle.
    while (ok) {
        const Y4mFrameStart start = readY4mFrameLine(in, &message);
        if (start == Y4mFrameStart::End)
            break;
        if (start == Y4mFrameStart::Error) {
            // Frames are numbered from 1 in messages, and the frame at fault has not been added
            // yet, hence the size plus one.
            message = role.name() + ", frame " + std::to_string(file->frameStarts.size() + 1) +
                      ": " + message;
            ok = false;
            break;
        }
        const int64_t planes = ftello(in);
        // The length is compared with the file's size because seeking past the end succeeds, so
        // the fseeko below would not notice a truncated frame. A last frame that ends exactly at
        // the end of the file is accepted.
        if (planes < 0 || planes + frameBytes > file->size) {
            message = role.name() + ": frame " + std::to_string(file->frameStarts.size() + 1) +
                      " is cut short (the file ends " +
                      std::to_string(file->size - (planes < 0 ? 0 : planes)) +
                      " bytes into it, of " + std::to_string(frameBytes) + ")";
            ok = false;
            break;
        }
        // Stored per frame rather than computed, since frame lines may differ in length. Raw files
        // fill the same list, so later reads need not know which kind of file they have.
        file->frameStarts.push_back(planes);
        ok = fseeko(in, planes + frameBytes, SEEK_SET) == 0;
        if (!ok)
            message = "can't read " + role.name();
    }
    std::fclose(in);
    if (!ok)
        return fail(error, message);
    return true;
}

// "1 frame", "30 frames".
std::string framesText(int64_t frames)
{
    return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// Files of other frame counts: "the test "t.y4m" holds 1 frame, the
// reference 4 frames", and with a limit ": with -frames 2, both must hold
// 2 at least".
std::string frameCountsText(const FileRole& testRole, int64_t testFrames, int64_t frames,
                            int64_t limit)
{
    std::string text = testRole.name() + " holds " + framesText(testFrames) + ", the reference " +
                       framesText(frames);
    if (limit > 0)
        text += ": with -frames " + std::to_string(limit) + ", both must hold " +
                std::to_string(limit) + " at least";
    return text;
}

// The word -subsample takes for a layout.
const char* subsamplingWord(Subsampling subsampling)
{
    // Whatever is neither S420 nor S422 gives "440".
    return subsampling == Subsampling::S420   ? "420"
           : subsampling == Subsampling::S422 ? "422"
                                              : "440";
}

std::string sizeText(int32_t width, int32_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// The bytes of one test frame whose chroma planes are chromaWidth x
// chromaHeight.
int64_t testFrameBytes(int32_t width, int32_t height, int32_t chromaWidth, int32_t chromaHeight,
                       int depth)
{
    // One luma plane and two chroma planes, widened to 64 bits before multiplying so that large
    // sizes do not overflow. For 1920 x 1080 with 960 x 540 chroma at one byte a sample this is
    // 2073600 + 2 * 518400 = 3110400.
    return (int64_t(width) * height + 2 * int64_t(chromaWidth) * chromaHeight) * sampleBytes(depth);
}

// One row of samples to floats, value(in, x) giving sample x; with
// deinterleave the even samples first, then the odd ones from evens on.
template <class Value>
void convertRow(const uint8_t* in, int32_t width, bool deinterleave, int32_t evens, float* out,
                Value value)
{
    // Without deinterleave, evens is not used and the samples keep their order.
    if (!deinterleave) {
        for (int32_t x = 0; x < width; ++x)
            out[x] = float(value(in, x));
        return;
    }
    // For a width of 5 and evens of 3, samples 0, 2, 4 go to out[0] to out[2] and samples 1, 3 to
    // out[3] and out[4]. evens must be the count of even samples, width / 2 rounded up, or the
    // halves would overlap or leave a gap.
    for (int32_t x = 0; 2 * x < width; ++x)
        out[x] = float(value(in, 2 * x));
    for (int32_t x = 0; 2 * x + 1 < width; ++x)
        out[evens + x] = float(value(in, 2 * x + 1));
}

// The streams of the two files, closed when the source is opened or
// refused.
struct OpenStreams {
    ProbeStream* reference = nullptr;
    ProbeStream* test = nullptr;
    ~OpenStreams()
    {
        closeStream(reference);
        closeStream(test);
    }
};

// "4:2:0" and so on for a stream's layout.
std::string streamLayoutName(const StreamLayout& layout)
{
    return layout.chromaShiftX == 0 && layout.chromaShiftY == 0 ? "4:4:4"
           : layout.chromaShiftY == 0                           ? "4:2:2"
           : layout.chromaShiftX == 0                           ? "4:4:0"
                                                                : "4:2:0";
}

// Opens a file's stream and checks its size against the command line.
bool openStreamFile(const FileRole& role, const ProbeRequest& request, ProbeStream** stream,
                    StreamLayout* layout, StreamClaims* claims, std::string* error)
{
    *stream = openStream(role.path, role.name(), request.threads, layout, claims, error);
    if (*stream == nullptr)
        return false;
    if (layout->width != request.width || layout->height != request.height)
        return fail(error, role.name() + " is " + sizeText(layout->width, layout->height) +
                               " (its stream), not " + sizeText(request.width, request.height));
    return true;
}

// Decodes a stream into a temporary file that then stands for it, raw
// frames of frameBytes each: the first `keep` frames kept, decoding
// stopped after `stopAfter` (-1: neither limited); frames is the count
// decoded.
bool decodeStreamFile(ProbeStream* stream, ProbeFile* file, int64_t frameBytes, int64_t keep,
                      int64_t stopAfter, int64_t* frames, std::string* error)
{
    const int spool = openSpoolFile(error);
    if (spool < 0)
        return false;
    close(file->fd);
    file->fd = spool;
    if (!spoolStream(stream, keep, stopAfter, spool, frames, error))
        return false;
    const int64_t kept = keep < 0 || *frames < keep ? *frames : keep;
    file->size = kept * frameBytes;
    for (int64_t f = 0; f < kept; ++f)
        file->frameStarts.push_back(f * frameBytes);
    return true;
}

// A file as it is opened: what the messages call it, and its Y4M header
// and the header's end when it has one.
struct OpenedFile {
    FileRole role;
    Y4mStream header;
    int64_t headerEnd = 0;
};

// ---- the reference, as the probe and -cost open it ----

// A Y4M reference's header against the command line: 4:4:4, of the size
// given.
bool checkReferenceHeader(const OpenedFile& reference, const ProbeRequest& request,
                          std::string* error)
{
    const Y4mStream& stream = reference.header;
    if (stream.chroma != Y4mChroma::C444 && stream.chroma != Y4mChroma::C444Alpha)
        return fail(error, reference.role.name() + " must be 4:4:4, not " +
                               y4mChromaName(stream.chroma) + " (its Y4M header)");
    if (stream.width != request.width || stream.height != request.height)
        return fail(error, reference.role.name() + " is " + sizeText(stream.width, stream.height) +
                               " (its Y4M header), not " + sizeText(request.width, request.height));
    return true;
}

// A file's depth (0: not told) against -depth (0: not given); toldBy says
// where the file tells it.
bool checkFileDepth(const FileRole& role, int fileDepth, const char* toldBy, int requested,
                    std::string* error)
{
    if (fileDepth != 0 && requested != 0 && fileDepth != requested)
        return fail(error, role.name() + " has " + std::to_string(fileDepth) + "-bit samples (" +
                               toldBy + "), not -depth " + std::to_string(requested));
    return true;
}

// The reference's frames at depth: a Y4M file's indexed, a stream decoded
// (stream: its opened stream; whole, to count its frames, keeping only
// the frames probed), a raw file's counted from its size (hint ends the
// message of a size that is not whole frames). frames is the count; a
// reference without one is refused.
bool openReferenceFrames(const OpenedFile& reference, const ProbeRequest& request, int depth,
                         ProbeStream* stream, const std::string& hint, ProbeFile* file,
                         int64_t* frames, std::string* error)
{
    const FileRole& role = reference.role;
    const int64_t frameBytes = 3 * int64_t(request.width) * request.height * sampleBytes(depth);
    if (file->y4m) {
        const int64_t y4mBytes =
            reference.header.chroma == Y4mChroma::C444Alpha ? 4 * frameBytes / 3 : frameBytes;
        if (!indexY4mFrames(role, file, reference.headerEnd, y4mBytes, error))
            return false;
        *frames = int64_t(file->frameStarts.size());
    } else if (file->stream) {
        if (!decodeStreamFile(stream, file, frameBytes,
                              request.frameLimit > 0 ? request.frameLimit : -1, -1, frames, error))
            return false;
    } else {
        if (file->size % frameBytes != 0)
            return fail(error, role.name() + " holds " + std::to_string(file->size) +
                                   " bytes, not a whole number of " +
                                   sizeText(request.width, request.height) + " 4:4:4 " +
                                   std::to_string(depth) + "-bit frames (" +
                                   std::to_string(frameBytes) + " bytes each)" + hint);
        for (int64_t at = 0; at < file->size; at += frameBytes)
            file->frameStarts.push_back(at);
        *frames = int64_t(file->frameStarts.size());
    }
    if (*frames == 0)
        return fail(error, role.name() + " holds no frame");
    return true;
}

// ---- the probe's steps ----

// Opens both files and reads the Y4M headers.
bool openBothFiles(const ProbeRequest& request, ProbeSource* source, OpenedFile* reference,
                   OpenedFile* test, std::string* error)
{
    if (!openInput(reference->role, &source->reference, error) ||
        !openInput(test->role, &source->test, error))
        return false;
    source->width = request.width;
    source->height = request.height;
    if (source->reference.y4m && !readHeader(reference->role, source->reference, &reference->header,
                                             &reference->headerEnd, error))
        return false;
    if (source->test.y4m &&
        !readHeader(test->role, source->test, &test->header, &test->headerEnd, error))
        return false;
    return true;
}

// Encoded streams: a file neither Y4M nor of whole raw frames that
// libavformat knows. Every raw file, at any depth, is a whole number of
// 8-bit frames of its layout, so no raw file is taken for a stream. Opens
// them, with their layouts (reference, test) and the test's claims.
bool openStreamFiles(const ProbeRequest& request, ProbeSource* source, const OpenedFile& reference,
                     const OpenedFile& test, OpenStreams* streams, StreamLayout* layouts,
                     std::string* error)
{
    const int64_t raw8Reference = 3 * int64_t(request.width) * request.height;
    const bool across0 = halvesAcross(request.subsampling);
    const bool down0 = halvesDown(request.subsampling);
    const int64_t raw8Test = testFrameBytes(request.width, request.height,
                                            across0 ? (request.width + 1) / 2 : request.width,
                                            down0 ? (request.height + 1) / 2 : request.height, 8);
    const int64_t raw8TestFloor =
        testFrameBytes(request.width, request.height, across0 ? request.width / 2 : request.width,
                       down0 ? request.height / 2 : request.height, 8);
    std::string formatName;
    ProbeFile& referenceFile = source->reference;
    ProbeFile& testFile = source->test;
    referenceFile.stream = !referenceFile.y4m && referenceFile.size % raw8Reference != 0 &&
                           looksLikeStream(referenceFile.fd, &formatName);
    testFile.stream = !testFile.y4m && testFile.size % raw8Test != 0 &&
                      testFile.size % raw8TestFloor != 0 &&
                      looksLikeStream(testFile.fd, &formatName);
    StreamClaims referenceClaims;
    if (referenceFile.stream && !openStreamFile(reference.role, request, &streams->reference,
                                                &layouts[0], &referenceClaims, error))
        return false;
    if (testFile.stream &&
        !openStreamFile(test.role, request, &streams->test, &layouts[1], &source->claims, error))
        return false;
    // A test stream coded as fields is probed field by field, as a Y4M It
    // or Ib test: the order its fields are shown in.
    if (testFile.stream && source->claims.interlaced)
        source->fields = source->claims.fieldOrder == "top field first" ||
                                 source->claims.fieldOrder == "bottom coded first, top shown first"
                             ? 't'
                             : 'b';
    if (referenceFile.stream && (layouts[0].chromaShiftX != 0 || layouts[0].chromaShiftY != 0))
        return fail(error, reference.role.name() + " must be 4:4:4, not " +
                               streamLayoutName(layouts[0]) + " (its stream, " +
                               referenceClaims.pixelFormat + ")");
    return true;
}

// The test's layout (its Y4M header's, its stream's, or -subsample for a
// raw file) against the command line, and the siting a Y4M header claims.
bool decideTestLayout(const ProbeRequest& request, const OpenedFile& test,
                      const StreamLayout& layout, ProbeSource* source, std::string* error)
{
    const FileRole& testRole = test.role;
    const Y4mStream& testStream = test.header;
    if (source->test.y4m) {
        if (testStream.chroma == Y4mChroma::C420)
            source->subsampling = Subsampling::S420;
        else if (testStream.chroma == Y4mChroma::C422)
            source->subsampling = Subsampling::S422;
        else
            return fail(error, testRole.name() + " is " + y4mChromaName(testStream.chroma) +
                                   " (its Y4M header): the probe reads 4:2:0 and 4:2:2 Y4M "
                                   "files");
        if (request.subsamplingGiven && request.subsampling != source->subsampling)
            return fail(error, testRole.name() + " is " + subsamplingName(source->subsampling) +
                                   " (its Y4M header), not -subsample " +
                                   subsamplingWord(request.subsampling));
        if (testStream.width != request.width || testStream.height != request.height)
            return fail(error,
                        testRole.name() + " is " + sizeText(testStream.width, testStream.height) +
                            " (its Y4M header), not " + sizeText(request.width, request.height));
        // The siting its tag or XQSPHASE tells (C422 is co-sited; the deep
        // tags tell none).
        source->claimKnown = testStream.phaseKnown;
        source->claimPhaseX = testStream.phaseX;
        source->claimPhaseY = testStream.phaseY;
        source->fieldClaimKnown = testStream.fieldPhaseKnown;
        source->claimFieldPhase[0] = testStream.fieldPhaseTop;
        source->claimFieldPhase[1] = testStream.fieldPhaseBottom;
        if (testStream.interlacing == 't' || testStream.interlacing == 'b')
            source->fields = testStream.interlacing;
    } else if (source->test.stream) {
        const StreamLayout& l = layout;
        if (l.chromaShiftX == 0 && l.chromaShiftY == 0)
            return fail(error, testRole.name() + " is 4:4:4 (its stream, " +
                                   source->claims.pixelFormat +
                                   "): the test must be 4:2:0, 4:2:2 or 4:4:0");
        source->subsampling = l.chromaShiftY == 0   ? Subsampling::S422
                              : l.chromaShiftX == 0 ? Subsampling::S440
                                                    : Subsampling::S420;
        if (request.subsamplingGiven && request.subsampling != source->subsampling)
            return fail(error, testRole.name() + " is " + subsamplingName(source->subsampling) +
                                   " (its stream, " + source->claims.pixelFormat +
                                   "), not -subsample " + subsamplingWord(request.subsampling));
    } else {
        source->subsampling = request.subsampling;
    }
    return true;
}

// One depth for both: -depth where given (a Y4M header or a stream must
// agree), else a Y4M header's or a stream's, else 8.
bool decideDepth(const ProbeRequest& request, const OpenedFile& reference, const OpenedFile& test,
                 const StreamLayout* layouts, ProbeSource* source, std::string* error)
{
    const ProbeFile* const files[2] = {&source->reference, &source->test};
    const OpenedFile* const opened[2] = {&reference, &test};
    int fileDepth[2] = {};
    for (int f = 0; f < 2; ++f) {
        fileDepth[f] = files[f]->y4m      ? opened[f]->header.depth
                       : files[f]->stream ? layouts[f].depth
                                          : 0;
        if (!checkFileDepth(opened[f]->role, fileDepth[f],
                            files[f]->y4m ? "its Y4M header" : "its stream", request.depth, error))
            return false;
    }
    if (fileDepth[0] != 0 && fileDepth[1] != 0 && fileDepth[0] != fileDepth[1])
        return fail(error, "the reference has " + std::to_string(fileDepth[0]) +
                               "-bit samples and the test " + std::to_string(fileDepth[1]) +
                               "-bit: the probe compares files of one depth");
    source->depth = request.depth != 0  ? request.depth
                    : fileDepth[0] != 0 ? fileDepth[0]
                    : fileDepth[1] != 0 ? fileDepth[1]
                                        : 8;
    return true;
}

// The test's frames, against the reference's count (frames): a Y4M file's
// indexed, a stream decoded (the frames probed kept; decoded its count), a
// raw file's counted from its size, with the chroma planes' size (ceil or
// floor of a halved direction) that its size tells.
bool openTestFrames(const ProbeRequest& request, const OpenedFile& opened, ProbeStream* stream,
                    int64_t frames, const std::string& streamHint, ProbeSource* source,
                    int32_t* chromaWidthOut, int32_t* chromaHeightOut, int64_t* decodedOut,
                    std::string* error)
{
    const FileRole& testRole = opened.role;
    ProbeFile& test = source->test;
    const std::string depthText = std::to_string(source->depth) + "-bit";
    // The test's chroma planes: a direction halved takes ceil(size / 2), as
    // Y4M and ffmpeg have it; a raw file of an odd size may have floor
    // instead, as quartersieve writes it.
    const bool across = halvesAcross(source->subsampling);
    const bool down = halvesDown(source->subsampling);
    int32_t chromaWidth = across ? (request.width + 1) / 2 : request.width;
    int32_t chromaHeight = down ? (request.height + 1) / 2 : request.height;
    int64_t frameBytes =
        testFrameBytes(request.width, request.height, chromaWidth, chromaHeight, source->depth);
    // Files of different frame counts are probed only with -frames, up to
    // the frames both hold.
    const int64_t limit = request.frameLimit;
    int64_t decoded = 0;   // a test stream's frames
    if (test.y4m) {
        if (!indexY4mFrames(testRole, &test, opened.headerEnd, frameBytes, error))
            return false;
        const int64_t testFrames = int64_t(test.frameStarts.size());
        if (testFrames != frames && (limit == 0 || limit > std::min(testFrames, frames)))
            return fail(error, frameCountsText(testRole, testFrames, frames, limit));
    } else if (test.stream) {
        // Whole, to count its frames, keeping the frames probed: the
        // reference's (or -frames); a longer stream is probed over those.
        const int64_t wanted = limit > 0 && limit < frames ? limit : frames;
        if (!decodeStreamFile(stream, &test, frameBytes, wanted, -1, &decoded, error))
            return false;
        if (decoded < wanted)
            return fail(error, testRole.name() + " holds " + framesText(decoded) + ", fewer than " +
                                   (wanted < frames ? "the " + framesText(wanted) + " of -frames"
                                                    : "the reference's " + framesText(frames)));
    } else {
        const int32_t floorWidth = across ? request.width / 2 : request.width;
        const int32_t floorHeight = down ? request.height / 2 : request.height;
        const int64_t floorBytes =
            testFrameBytes(request.width, request.height, floorWidth, floorHeight, source->depth);
        if (test.size != frames * frameBytes && test.size == frames * floorBytes) {
            chromaWidth = floorWidth;
            chromaHeight = floorHeight;
            frameBytes = floorBytes;
        }
        int64_t testFrames = frames;
        if (test.size != frames * frameBytes && limit > 0) {
            // Whole frames of either chroma size, ceil first.
            const int32_t widths[2] = {chromaWidth, floorWidth};
            const int32_t heights[2] = {chromaHeight, floorHeight};
            const int64_t bytes[2] = {frameBytes, floorBytes};
            for (int b = 0; b < 2 && testFrames == frames; ++b)
                if (test.size % bytes[b] == 0 && test.size > 0) {
                    testFrames = test.size / bytes[b];
                    chromaWidth = widths[b];
                    chromaHeight = heights[b];
                    frameBytes = bytes[b];
                }
            if (testFrames != frames && std::min(testFrames, frames) < limit)
                return fail(error, frameCountsText(testRole, testFrames, frames, limit));
        }
        if (test.size != testFrames * frameBytes)
            return fail(error, testRole.name() + " holds " + std::to_string(test.size) +
                                   " bytes, not the " + framesText(frames) + " of " +
                                   sizeText(request.width, request.height) + " " +
                                   subsamplingName(source->subsampling) + " " + depthText +
                                   " that the reference holds (" +
                                   std::to_string(frames * frameBytes) + " bytes)" + streamHint);
        for (int64_t f = 0; f < testFrames; ++f)
            test.frameStarts.push_back(f * frameBytes);
    }
    *chromaWidthOut = chromaWidth;
    *chromaHeightOut = chromaHeight;
    *decodedOut = decoded;
    return true;
}
}   // namespace

const char* subsamplingName(Subsampling subsampling)
{
    switch (subsampling) {
    case Subsampling::S420:
        return "4:2:0";
    case Subsampling::S422:
        return "4:2:2";
    case Subsampling::S440:
        return "4:4:0";
    }
    // Reached only by a value that is none of the enumerators, since each case above returns.
    return "?";
}

bool openProbeSource(const ProbeRequest& request, ProbeSource* source, std::string* error)
{
    OpenedFile reference{{"reference", request.referencePath}, {}, 0};
    OpenedFile test{{"test", request.testPath}, {}, 0};
    if (!openBothFiles(request, source, &reference, &test, error))
        return false;
    OpenStreams streams;
    StreamLayout layouts[2];
    if (!openStreamFiles(request, source, reference, test, &streams, layouts, error))
        return false;
    // The layouts the headers tell, against the command line.
    if (source->reference.y4m && !checkReferenceHeader(reference, request, error))
        return false;
    if (!decideTestLayout(request, test, layouts[1], source, error) ||
        !decideDepth(request, reference, test, layouts, source, error))
        return false;
    const std::string streamHint =
        streamsBuiltIn() ? "" : "\n(if it is an encoded stream: " + streamsMissingText() + ")";
    int64_t frames = 0;
    if (!openReferenceFrames(reference, request, source->depth, streams.reference, streamHint,
                             &source->reference, &frames, error))
        return false;
    int32_t chromaWidth = 0;
    int32_t chromaHeight = 0;
    int64_t decoded = 0;
    if (!openTestFrames(request, test, streams.test, frames, streamHint, source, &chromaWidth,
                        &chromaHeight, &decoded, error))
        return false;
    if (request.fields != 0)
        source->fields = request.fields;
    // A field's chroma holds every other row of the frame's.
    const int32_t fieldRows = source->fields != 'p' ? 2 : 1;
    if (chromaWidth < 2 * kBorder + 1 || chromaHeight / fieldRows < 2 * kBorder + 1)
        return fail(error, sizeText(request.width, request.height) +
                               " is too small to probe: the chroma planes must be at least " +
                               std::to_string(2 * kBorder + 1) + " samples across and down" +
                               (fieldRows == 2 ? " in each field" : ""));
    source->chromaWidth = chromaWidth;
    source->chromaHeight = chromaHeight;
    source->referenceFrames = frames;
    source->testFrames = source->test.stream ? decoded : int64_t(source->test.frameStarts.size());
    source->framesInFiles = std::min(frames, source->testFrames);
    const int64_t limit = request.frameLimit;
    source->frames = limit > 0 && limit < source->framesInFiles ? limit : source->framesInFiles;
    if (source->reference.y4m)
        source->referenceRange = rangeText(reference.header);
    if (source->test.y4m)
        source->testRange = rangeText(test.header);
    return true;
}

bool openCostSource(const ProbeRequest& request, ProbeSource* source, std::string* error)
{
    OpenedFile opened{{"reference", request.referencePath}, {}, 0};
    const FileRole& referenceRole = opened.role;
    const Y4mStream& stream = opened.header;
    ProbeFile& reference = source->reference;
    if (!openInput(referenceRole, &reference, error))
        return false;
    source->width = request.width;
    source->height = request.height;
    source->subsampling = request.subsampling;
    if (reference.y4m) {
        if (!readHeader(referenceRole, reference, &opened.header, &opened.headerEnd, error))
            return false;
        if (stream.interlacing == 't' || stream.interlacing == 'b')
            return fail(error, referenceRole.name() + " is interlaced (I" + stream.interlacing +
                                   "): -cost measures the round trips of progressive frames");
        if (!checkReferenceHeader(opened, request, error) ||
            !checkFileDepth(referenceRole, stream.depth, "its Y4M header", request.depth, error))
            return false;
    }
    source->depth = request.depth != 0 ? request.depth : reference.y4m ? stream.depth : 8;
    int64_t frames = 0;
    if (!openReferenceFrames(opened, request, source->depth, nullptr, "", &reference, &frames,
                             error))
        return false;
    // quartersieve's downsamplers halve a direction to floor(size / 2),
    // and its upsampler needs one sample at least.
    const bool across = halvesAcross(source->subsampling);
    const bool down = halvesDown(source->subsampling);
    if ((across && request.width < 2) || (down && request.height < 2))
        return fail(error, sizeText(request.width, request.height) +
                               " is too small for -cost: " + subsamplingName(source->subsampling) +
                               " halves a direction of fewer than 2 luma samples");
    source->chromaWidth = across ? request.width / 2 : request.width;
    source->chromaHeight = down ? request.height / 2 : request.height;
    source->framesInFiles = frames;
    source->frames =
        request.frameLimit > 0 && request.frameLimit < frames ? request.frameLimit : frames;
    return samplesWithinDepth(*source, error);
}

// Skips descriptors below 0 and sets each to -1 afterwards, so it can follow a failed open and can
// be called twice without closing a number that has since been reused.
void closeProbeSource(ProbeSource* source)
{
    for (ProbeFile* file : {&source->reference, &source->test}) {
        if (file->fd >= 0)
            close(file->fd);
        file->fd = -1;
    }
}

ProbeSource fieldView(const ProbeSource& source, int field)
{
    ProbeSource view = source;
    view.frameHeight = source.height;
    view.frameChromaHeight = source.chromaHeight;
    view.height = (source.height - field + 1) / 2;
    view.chromaHeight = (source.chromaHeight - field + 1) / 2;
    view.reference.field = field;
    view.test.field = field;
    // A header's siting of the frame is not a field's: a field holds its
    // own phase from the field siting, the horizontal from the frame's.
    view.claimKnown = source.claimKnown && source.fieldClaimKnown;
    view.claimPhaseY = source.claimFieldPhase[field];
    return view;
}

bool readPlaneRows(const ProbeFile& file, int64_t planeStart, int32_t width, int depth,
                   int32_t row0, int32_t row1, bool deinterleave, float* dst,
                   std::vector<uint8_t>* scratch, uint32_t* aboveDepth)
{
    const int bytes = sampleBytes(depth);
    const size_t rowBytes = size_t(width) * bytes;
    // A field's rows [row0, row1) are every other row of the frame's from
    // 2 row0 + field: read them with the other field's rows between, and
    // pack them.
    const bool field = file.field >= 0;
    const int32_t first = field ? 2 * row0 + file.field : row0;
    const int32_t last = field ? 2 * (row1 - 1) + file.field + 1 : row1;
    const size_t span = rowBytes * size_t(last - first);
    const size_t total = rowBytes * size_t(row1 - row0);
    scratch->resize(span);
    uint8_t* data = scratch->data();
    if (row1 > row0 &&
        !readFully(file.fd, data, span, planeStart + int64_t(first) * int64_t(rowBytes)))
        return false;
    if (field)
        for (int32_t r = 1; r < row1 - row0; ++r)
            std::memmove(data + size_t(r) * rowBytes, data + size_t(2 * r) * rowBytes, rowBytes);
    if (depthIsChecked(depth) && aboveDepth != nullptr) {
        const int64_t at =
            sampleChecks().firstWordAbove(data, int64_t(total / 2), uint16_t((1u << depth) - 1));
        if (at < int64_t(total / 2)) {
            *aboveDepth = uint32_t(data[2 * at]) | uint32_t(data[2 * at + 1]) << 8;
            return false;
        }
    }
    const int32_t evens = (width + 1) / 2;
    for (int32_t r = 0; r < row1 - row0; ++r) {
        const uint8_t* in = data + size_t(r) * rowBytes;
        float* out = dst + size_t(r) * size_t(width);
        if (bytes == 1)
            convertRow(in, width, deinterleave, evens, out,
                       [](const uint8_t* p, int32_t x) { return p[x]; });
        else
            convertRow(in, width, deinterleave, evens, out,
                       [](const uint8_t* p, int32_t x) { return p[2 * x] | p[2 * x + 1] << 8; });
    }
    return true;
}
