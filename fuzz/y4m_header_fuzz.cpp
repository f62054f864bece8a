// Fuzz harness: the Y4M reader. The input is read as a stream the way a
// program reads a pipe: the header line, then frame lines, each followed by
// the declared frame's planes (skipped), until the stream ends or a line is
// refused. The same bytes are read twice in step, through a FILE* and from
// memory, and the two readings must agree on every result, message and
// field. Besides, the harness aborts (a crash for the fuzzer) when
//   - a header is taken whose frame size, recomputed here, is not what
//     y4mFrameBytes says, or passes 2 GiB, or whose fields are out of range;
//   - a line is taken that is longer than the limit or does not end in a
//     newline, or the FILE* stands elsewhere than after it;
//   - a header the writer can write again does not read back the same.
//
// Status 0 after a clean end, 1 after a refusal or a frame cut short.
// Built in every build, so it also replays inputs: y4m_header_fuzz FILE.
#include "common/y4m.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "y4m_header_fuzz: %s\n", what);
        std::abort();
    }
}

// The frame size worked out again, on its own terms.
int64_t expectedFrameBytes(const Y4mStream& s)
{
    const int64_t w = s.width, h = s.height;
    int64_t samples = 0;
    switch (s.chroma) {
    case Y4mChroma::C444:
        samples = 3 * w * h;
        break;
    case Y4mChroma::C444Alpha:
        samples = 4 * w * h;
        break;
    case Y4mChroma::C420:
        samples = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        break;
    case Y4mChroma::C422:
        samples = w * h + 2 * ((w + 1) / 2) * h;
        break;
    case Y4mChroma::C411:
        samples = w * h + 2 * ((w + 3) / 4) * h;
        break;
    case Y4mChroma::Mono:
        samples = w * h;
        break;
    }
    return s.depth > 8 ? 2 * samples : samples;
}

void checkStream(const Y4mStream& s)
{
    check(s.width >= 1 && s.height >= 1, "size below 1");
    // Each side below 2^31 and a frame of at most 2^31 bytes keep the
    // recomputation within 64 bits.
    check(int64_t(s.width) * s.height <= kY4mMaxFrameBytes, "luma plane over the limit");
    const int64_t bytes = y4mFrameBytes(s);
    check(bytes > 0 && bytes <= kY4mMaxFrameBytes, "frame size out of range");
    check(bytes == expectedFrameBytes(s), "frame size disagrees with its recomputation");
    check(s.depth == 8 || s.depth == 9 || s.depth == 10 || s.depth == 12 || s.depth == 14 ||
              s.depth == 16,
          "depth without a tag");
    check(std::strchr("ptbm?", s.interlacing) != nullptr && s.interlacing != '\0',
          "interlacing letter");
    check((s.rateNum >= 1 && s.rateDen >= 1) || (s.rateNum == 0 && s.rateDen == 0), "rate");
    check((s.aspectNum >= 1 && s.aspectDen >= 1) || (s.aspectNum == 0 && s.aspectDen == 0),
          "aspect");
    if (s.phaseKnown) {
        check(s.chroma == Y4mChroma::C420 || s.chroma == Y4mChroma::C422,
              "a phase for a stream that is neither 4:2:0 nor 4:2:2");
        check(s.phaseX >= 0 && s.phaseX <= 3 && s.phaseY >= 0 && s.phaseY <= 3, "phase range");
    }
    if (s.chroma == Y4mChroma::C420 && s.depth == 8)
        check(s.phaseKnown, "an 8-bit 4:2:0 stream without its siting");
}

// Every refusal is one of the reader's messages. Each is told apart by a
// branch of its own, so the fuzzer sees a new refusal as new coverage (the
// reader's own refusals fold into shared code once optimised).
int refusalKind(const std::string& m)
{
    auto starts = [&m](const char* prefix) {
        return m.compare(0, std::strlen(prefix), prefix) == 0;
    };
    if (starts("Y4M header: the input is empty"))
        return 1;
    if (starts("Y4M header: not a Y4M stream"))
        return 2;
    if (starts("Y4M header: the input ends inside"))
        return 3;
    if (starts("Y4M header: the line is longer"))
        return 4;
    if (starts("Y4M header: no width"))
        return 5;
    if (starts("Y4M header: no height"))
        return 6;
    if (starts("Y4M header: width must"))
        return 7;
    if (starts("Y4M header: height must"))
        return 8;
    if (starts("Y4M header: frame rate must"))
        return 9;
    if (starts("Y4M header: aspect must"))
        return 10;
    if (starts("Y4M header: interlacing must"))
        return 11;
    if (starts("Y4M header: unknown colour tag"))
        return 12;
    if (starts("Y4M header: unknown field"))
        return 13;
    if (starts("Y4M header: field "))
        return 14;
    if (starts("Y4M header: colour range must"))
        return 15;
    if (starts("Y4M header: XCOLORRANGE is given twice"))
        return 16;
    if (starts("Y4M header: XQSPHASE is given twice"))
        return 17;
    if (starts("Y4M header: chroma phase must"))
        return 18;
    if (starts("Y4M header: XQSPHASE=") && m.find(" disagrees with C420") != std::string::npos)
        return 20;
    if (starts("Y4M header: a ") &&
        m.find(" would take more than 2147483648 bytes") != std::string::npos)
        return 21;
    if (starts("Y4M frame line: it does not start with"))
        return 22;
    if (starts("Y4M frame line: the input ends inside"))
        return 23;
    if (starts("Y4M frame line: the line is longer"))
        return 24;
    return 0;
}

bool sameStream(const Y4mStream& a, const Y4mStream& b)
{
    return a.width == b.width && a.height == b.height && a.rateNum == b.rateNum &&
           a.rateDen == b.rateDen && a.interlacing == b.interlacing && a.aspectNum == b.aspectNum &&
           a.aspectDen == b.aspectDen && a.chroma == b.chroma && a.depth == b.depth &&
           a.phaseKnown == b.phaseKnown &&
           (!a.phaseKnown || (a.phaseX == b.phaseX && a.phaseY == b.phaseY)) &&
           a.range == b.range && a.otherXFields == b.otherXFields;
}

// A stream the writer takes must read back as it is.
void checkRewrite(const Y4mStream& s)
{
    if (s.chroma != Y4mChroma::C444 && s.chroma != Y4mChroma::C420)
        return;
    if (s.rateNum == 0 || (s.chroma == Y4mChroma::C420 && !s.phaseKnown))
        return;
    std::string line, error;
    if (!buildY4mHeader(s, &line, &error))
        return;
    check(line.size() <= size_t(kY4mMaxLineBytes) && line.back() == '\n', "written line");
    Y4mStream again;
    size_t consumed = 0;
    check(parseY4mHeader(reinterpret_cast<const uint8_t*>(line.data()), line.size(), &again,
                         &consumed, &error),
          "a written header is refused");
    check(consumed == line.size(), "a written header is not read whole");
    check(sameStream(s, again), "a written header reads back otherwise");
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr)
        return 2;
    std::vector<uint8_t> data;
    {
        FILE* whole = std::fopen(argv[1], "rb");
        if (whole == nullptr)
            return 2;
        uint8_t chunk[1 << 14];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, whole)) > 0;)
            data.insert(data.end(), chunk, chunk + got);
        std::fclose(whole);
    }

    Y4mStream fromFile, fromMemory;
    std::string fileError, memoryError;
    size_t at = 0;
    const bool fileOk = readY4mHeader(file, &fromFile, &fileError);
    const bool memoryOk = parseY4mHeader(data.data(), data.size(), &fromMemory, &at, &memoryError);
    check(fileOk == memoryOk, "the two header readings disagree");
    if (!fileOk) {
        check(fileError == memoryError && !fileError.empty(), "header messages disagree");
        check(refusalKind(fileError) != 0, "a header refusal without a known message");
        std::fclose(file);
        return 1;
    }
    check(sameStream(fromFile, fromMemory), "the two headers differ");
    check(at >= 10 && at <= size_t(kY4mMaxLineBytes) && data[at - 1] == '\n', "header line");
    check(std::memcmp(data.data(), "YUV4MPEG2", 9) == 0, "header start");
    check(std::ftell(file) == long(at), "the FILE* is not right after the header");
    checkStream(fromFile);
    checkRewrite(fromFile);

    const int64_t frameBytes = y4mFrameBytes(fromFile);
    std::vector<uint8_t> skip(1 << 16);
    int status = 0;
    for (;;) {
        size_t consumed = 0;
        const Y4mFrameStart a = readY4mFrameLine(file, &fileError);
        const Y4mFrameStart b =
            parseY4mFrameLine(data.data() + at, data.size() - at, &consumed, &memoryError);
        check(a == b, "the two frame line readings disagree");
        if (a == Y4mFrameStart::End) {
            check(at == data.size(), "an end before the end of the input");
            break;
        }
        if (a == Y4mFrameStart::Error) {
            check(fileError == memoryError && !fileError.empty(), "frame line messages disagree");
            check(refusalKind(fileError) >= 22, "a frame line refusal without a known message");
            status = 1;
            break;
        }
        check(consumed >= 6 && consumed <= size_t(kY4mMaxLineBytes), "frame line length");
        check(std::memcmp(data.data() + at, "FRAME", 5) == 0 && data[at + consumed - 1] == '\n',
              "frame line bytes");
        at += consumed;
        check(std::ftell(file) == long(at), "the FILE* is not right after the frame line");

        // The planes, skipped through the FILE* and in memory.
        int64_t left = frameBytes;
        while (left > 0) {
            const size_t want = size_t(left < int64_t(skip.size()) ? left : int64_t(skip.size()));
            const size_t got = std::fread(skip.data(), 1, want, file);
            left -= int64_t(got);
            if (got < want)
                break;
        }
        const size_t available = data.size() - at;
        if (int64_t(available) < frameBytes) {
            check(left == frameBytes - int64_t(available), "the planes came short otherwise");
            status = 1;
            break;
        }
        check(left == 0, "the FILE* gave fewer bytes than memory holds");
        at += size_t(frameBytes);
    }
    std::fclose(file);
    return status;
}
