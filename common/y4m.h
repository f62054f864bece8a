// YUV4MPEG2 (Y4M) streams: the header line and the frame lines that stand
// before each frame's planes, written and read as plain text.
//
// A stream is one header line, "YUV4MPEG2" and space-separated fields
// (W width, H height, F rate n:d, I interlacing, A aspect n:d, C colour tag,
// X free-form), then per frame "FRAME" (optionally followed by a space and
// parameters), a newline, and the planes Y, U, V (4:4:4 alpha: then A),
// each row by row, one byte per sample at 8 bits, two (little-endian) above.
// The reader also takes a carriage return before a line's newline.
#ifndef COMMON_Y4M_H
#define COMMON_Y4M_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The longest header or frame line read, newline included. A longer one is
// refused after reading this many bytes, so a line without an end cannot
// make the reader grow.
constexpr int kY4mMaxLineBytes = 4096;

// The largest frame (its planes, without the frame line) either side
// accepts: 2 GiB.
constexpr int64_t kY4mMaxFrameBytes = int64_t(1) << 31;

// The frame line the writer puts before each frame's planes.
constexpr char kY4mFrameLine[] = "FRAME\n";

// How the chroma planes are sampled. The writer makes C444, C420 and
// C422; the reader knows every layout of the colour tags it accepts.
enum class Y4mChroma { C444, C420, C422, C411, C444Alpha, Mono };

// The layout as messages name it: "4:4:4", "4:2:0", "4:2:2", "4:1:1",
// "4:4:4 with alpha", "mono".
const char* y4mChromaName(Y4mChroma chroma);

enum class Y4mRange { Unknown, Full, Limited };

// One stream's header.
struct Y4mStream {
    int32_t width = 0;
    int32_t height = 0;
    // Frames per second, rateNum / rateDen, and the sample aspect ratio;
    // the reader gives 0:0 (unknown) for a header without F or without A,
    // and for F0:0.
    int32_t rateNum = 25;
    int32_t rateDen = 1;
    // p progressive (also the reader's choice without I), t top field
    // first, b bottom field first, m mixed, ? unknown.
    char interlacing = 'p';
    int32_t aspectNum = 1;
    int32_t aspectDen = 1;
    Y4mChroma chroma = Y4mChroma::C444;
    int depth = 8;   // bits per sample, 8 to 16
    // 4:2:0 and 4:2:2 only: chroma sample i at luma position about 2i +
    // phase / 4, per direction, in quarter samples (0..3; 4:2:2 halves
    // only the rows, and takes phaseY 0). The writer always writes them;
    // the reader sets phaseKnown when the colour tag or the XQSPHASE field
    // tells them (XQSPHASE in a stream that is neither 4:2:0 nor 4:2:2 is
    // passed over).
    int phaseX = 0;
    int phaseY = 0;
    bool phaseKnown = false;
    // The reader's: whether the phases came from XQSPHASE (rather than from
    // the colour tag), and the colour tag field as read ("C420paldv"; empty
    // for a header without one). The writer takes neither.
    bool phaseInXField = false;
    std::string colourTag;
    // Interlaced 4:2:0 (It, Ib) only: each field's vertical chroma phase in
    // its own rows (0..3 quarter samples, top field then bottom; H.262's
    // 1 and 3), in the X field XQSFIELDPHASE=<top>,<bottom>. The writer
    // writes it when fieldPhaseTop is 0 or more (XQSPHASE then says y 2,
    // the rows of H.262's siting in the frame); at 8 bits only H.262's 1,3,
    // with C420mpeg2, whose readers take It and Ib as that siting. The
    // reader sets fieldPhaseKnown from XQSFIELDPHASE, or from C420mpeg2 in
    // an It or Ib stream (1,3); XQSFIELDPHASE elsewhere is passed over.
    int fieldPhaseTop = -1;
    int fieldPhaseBottom = -1;
    bool fieldPhaseKnown = false;
    Y4mRange range = Y4mRange::Unknown;
    // The header's other X fields, each whole ("XFOO=1"), in their order:
    // all but XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and XYSCSS= (which tells the colour
    // tag again, and so no longer holds once the chroma changes). The writer
    // writes them back after its own fields, so a filter forwards them.
    std::vector<std::string> otherXFields;
};

// ---- writing ----

// The colour tag for a stream (without the leading C): "444", "444p10",
// "420mpeg2", "420jpeg", "420p12", "422", "422p10", ... False, with the
// reason in error, when Y4M has none: chroma other than 4:4:4, 4:2:0 and
// 4:2:2, a depth outside
// 8..16 or of 11, 13 or 15 bits, a phase outside 0..3, or 4:2:0 at 8 bits
// with a phase pair other than 0 2 and 2 2. (C420paldv is not written: its
// readers disagree on what it means, top-left or PAL-DV's alternating
// siting; it is read as top-left, 0 0.)
bool y4mColourTag(const Y4mStream& stream, std::string* tag, std::string* error);

// The header line, newline included:
// "YUV4MPEG2 W<w> H<h> F<n>:<d> I<i> A<n>:<d> C<tag>", then " XCOLORRANGE=FULL"
// or "=LIMITED" when the range is known, then for 4:2:0 and 4:2:2
// " XQSPHASE=<x>,<y>",
// then the other X fields, each after a space. False, with the reason in
// error, for a stream that cannot be written: besides y4mColourTag's
// refusals, a size below 1 or of a frame over kY4mMaxFrameBytes, 4:2:0 of an
// odd width or height, 4:2:2 of an odd width, a rate that is not positive,
// an aspect that is neither positive nor 0:0, an unknown interlacing
// letter, an other X field that does not start with X, holds a space,
// carriage return or newline, or is one of the writer's own (or XYSCSS=),
// and a line that would be longer than kY4mMaxLineBytes.
bool buildY4mHeader(const Y4mStream& stream, std::string* line, std::string* error);

// ---- sizes ----

// The bytes of one frame's planes (the frame line not counted): at 8 bits
// 4:4:4 3 W H, 4:4:4 alpha 4 W H, 4:2:0 W H + 2 ceil(W/2) ceil(H/2) (the
// writer allows only even sizes, where that is W H + 2 (W/2) (H/2)), 4:2:2
// W H + 2 ceil(W/2) H, 4:1:1 W H + 2 ceil(W/4) H, mono W H; twice that above
// 8 bits. -1 when the size is below 1 or the frame would pass
// kY4mMaxFrameBytes, all in 64-bit arithmetic.
int64_t y4mFrameBytes(const Y4mStream& stream);

// ---- reading ----

enum class Y4mFrameStart {
    Frame,   // a frame line was read; the frame's planes follow
    End,     // the stream ended cleanly, before a frame line
    Error    // a damaged, cut or overlong frame line, or a read error
};

// Reads and checks the header line from a stream that may be a pipe (no
// seeking; nothing is read past the line's newline). Reads at most
// kY4mMaxLineBytes bytes; a carriage return just before the newline is
// dropped. True with the stream filled in; false with a message in error,
// for instance
//   Y4M header: the input is empty
//   Y4M header: not a Y4M stream (it does not start with "YUV4MPEG2 ")
//   Y4M header: the line is longer than 4096 bytes
//   Y4M header: width must be a whole number from 1 up, not "W-16"
//   Y4M header: unknown colour tag "C444p11"
bool readY4mHeader(FILE* file, Y4mStream* stream, std::string* error);

// Reads one frame line (at most kY4mMaxLineBytes bytes, nothing past its
// newline). End when the stream ends before the line's first byte; Error,
// with a message in error, for a line that does not start with "FRAME"
// followed by a newline, a space, or a carriage return and a newline, one
// cut short by the end of the stream, one longer than kY4mMaxLineBytes, or
// a read error.
Y4mFrameStart readY4mFrameLine(FILE* file, std::string* error);

// The same two over bytes in memory, for tests and the fuzz harness: the
// line starts at data, size bytes are available; consumed is set to the
// line's length, newline included, when it was read.
bool parseY4mHeader(const uint8_t* data, size_t size, Y4mStream* stream, size_t* consumed,
                    std::string* error);
Y4mFrameStart parseY4mFrameLine(const uint8_t* data, size_t size, size_t* consumed,
                                std::string* error);

#endif
