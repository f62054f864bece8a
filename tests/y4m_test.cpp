// The Y4M module: colour tags and header lines written, header and frame
// lines read (over memory and over FILE* streams), the line limit, and the
// files ffmpeg writes.
#include "common/y4m.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

// Turns the enumerator into text, so that a failed comparison prints "420" against "422". The
// switch has no default label, which lets a compiler that warns about unhandled enumerators point
// here when one is added to Y4mChroma.
std::string describe(Y4mChroma chroma)
{
    switch (chroma) {
    case Y4mChroma::C444:
        return "444";
    case Y4mChroma::C420:
        return "420";
    case Y4mChroma::C422:
        return "422";
    case Y4mChroma::C411:
        return "411";
    case Y4mChroma::C444Alpha:
        return "444alpha";
    case Y4mChroma::Mono:
        return "mono";
    }
    // Reached for a value that is none of the enumerators. Two such values would both give "?" and
    // compare equal in expectStream.
    return "?";
}

// A FILE* reading the given bytes (from a temporary file, so that it
// behaves as a file on disk does).
FILE* streamOf(const std::string& bytes)
{
    // std::tmpfile opens the file for writing and reading in binary mode, so carriage returns and
    // zero bytes go through unchanged, and the file is removed when it is closed. The caller owns
    // the stream and must fclose it; null means no temporary file could be made, which the tests
    // check with ASSERT_NE.
    FILE* file = std::tmpfile();
    if (file == nullptr)
        return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // A stream open for both needs a reposition between writing and reading. It also puts the
    // position at 0, so a later std::ftell gives directly the number of bytes a reader took.
    std::rewind(file);
    return file;
}

// What a header parses to. The defaults are those of ffmpeg's line
// "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444": 8 bits, no phase, no range; a
// row names what differs, and always the frame's bytes:
//   parsed().colour(k420, 10).range(kLimited).bytes(384)
struct ParsedHeader {
    // A default stands for whatever a row leaves unsaid, not for what the parser supplies. A
    // header line without F and A parses to 0:0 for both, so such a row has to say rate(0, 0) and
    // aspect(0, 0) itself.
    int32_t width = 16, height = 8;
    int32_t rateNum = 25, rateDen = 1;
    char interlacing = 'p';
    int32_t aspectNum = 1, aspectDen = 1;
    Y4mChroma chroma = Y4mChroma::C444;
    int depth = 8;
    // While this is false, phaseX and phaseY are not compared at all, so the zeros below are no
    // expectation by themselves.
    bool phaseKnown = false;
    int phaseX = 0, phaseY = 0;
    Y4mRange colourRange = Y4mRange::Unknown;
    // The value differs from -1 too, which y4mFrameBytes gives for a stream it finds no size for.
    // A row that forgets bytes() therefore fails even if the parsed stream is unusable.
    int64_t frameBytes = -2;                 // no size gives it: a row must say
    std::vector<std::string> otherXFields;   // the X fields kept, in order

    // Like the other setters it returns the object itself, so calls can be chained on the
    // temporary that parsed() gives. The reference is good until the end of the full expression;
    // the table rows copy the result into their own member before that.
    ParsedHeader& size(int32_t w, int32_t h)
    {
        width = w;
        height = h;
        return *this;
    }
    ParsedHeader& rate(int32_t n, int32_t d)
    {
        rateNum = n;
        rateDen = d;
        return *this;
    }
    ParsedHeader& interlaced(char i)
    {
        interlacing = i;
        return *this;
    }
    ParsedHeader& aspect(int32_t n, int32_t d)
    {
        aspectNum = n;
        aspectDen = d;
        return *this;
    }
    // Sets the chroma and the depth together: colour(k420) puts the depth back to 8, whatever an
    // earlier call set. It leaves the phase alone, so a row whose tag tells a siting, such as
    // C420jpeg, needs sited(2, 2) as well.
    ParsedHeader& colour(Y4mChroma c, int bits = 8)
    {
        chroma = c;
        depth = bits;
        return *this;
    }
    // The chroma phase is known: x and y in quarter samples.
    ParsedHeader& sited(int x, int y)
    {
        // Calling sited() is what turns the phase comparison on, so sited(0, 0) differs from not
        // calling it: the first demands a known phase of 0 0, the second demands that the phase is
        // unknown.
        phaseKnown = true;
        phaseX = x;
        phaseY = y;
        return *this;
    }
    ParsedHeader& range(Y4mRange r)
    {
        colourRange = r;
        return *this;
    }
    ParsedHeader& bytes(int64_t b)
    {
        frameBytes = b;
        return *this;
    }
    // Replaces the whole list instead of adding to it, so a row names its fields in one call.
    // Order and repeats count, since the vectors are compared element by element.
    ParsedHeader& xFields(std::vector<std::string> fields)
    {
        otherXFields = std::move(fields);
        return *this;
    }
};

// Starts a row's chain from a fresh object with the defaults, so that no row can see what another
// one set.
ParsedHeader parsed()
{
    return ParsedHeader();
}

// Compares a parsed stream with a row field by field. The checks are EXPECT ones, so a single
// wrong header reports each field that differs, and the caller goes on after a failure. Both the
// memory and the FILE* reader are checked through here, as are the fixture files.
void expectStream(const Y4mStream& s, const ParsedHeader& want, const std::string& line)
{
    // Adds the header line (or the fixture's name) to each failure below, which otherwise would
    // name just this function and not the table row.
    SCOPED_TRACE(line);
    EXPECT_EQ(s.width, want.width);
    EXPECT_EQ(s.height, want.height);
    EXPECT_EQ(s.rateNum, want.rateNum);
    EXPECT_EQ(s.rateDen, want.rateDen);
    EXPECT_EQ(s.interlacing, want.interlacing);
    EXPECT_EQ(s.aspectNum, want.aspectNum);
    EXPECT_EQ(s.aspectDen, want.aspectDen);
    // Goes through describe() so that a failure shows the layout's name; the range further down is
    // cast to int, and shows as a number.
    EXPECT_EQ(describe(s.chroma), describe(want.chroma));
    EXPECT_EQ(s.depth, want.depth);
    EXPECT_EQ(s.phaseKnown, want.phaseKnown);
    // A stream with an unknown phase promises nothing about the two numbers, so they are left out
    // of the comparison then.
    if (want.phaseKnown) {
        EXPECT_EQ(s.phaseX, want.phaseX);
        EXPECT_EQ(s.phaseY, want.phaseY);
    }
    EXPECT_EQ(int(s.range), int(want.colourRange));
    // The size is computed from the parsed stream and not read from a field, so this also checks
    // that width, height, chroma and depth work together: 16 x 8 in 4:2:0 at 10 bits must give
    // (128 + 2 * 32) * 2 = 384.
    EXPECT_EQ(y4mFrameBytes(s), want.frameBytes);
    EXPECT_EQ(s.otherXFields, want.otherXFields);
}

// Short names that keep the table rows below narrow enough to read.
constexpr Y4mRange kUnknown = Y4mRange::Unknown;
constexpr Y4mRange kFull = Y4mRange::Full;
constexpr Y4mRange kLimited = Y4mRange::Limited;
constexpr Y4mChroma k444 = Y4mChroma::C444;
constexpr Y4mChroma k420 = Y4mChroma::C420;

// One accepted header line and what it must parse to. The line is a C string, so it cannot hold a
// zero byte; lines that need one are in the refusal table, which uses std::string.
struct HeaderCase {
    const char* line;   // without the newline
    ParsedHeader want;
};

// The first ten are header lines ffmpeg 5.1 wrote (yuv4mpegpipe, testsrc2
// at 16 x 8, the pixel format and options as noted); the others are what
// other writers do or may do.
const HeaderCase kHeaders[] = {
    // -pix_fmt yuv444p
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444 XYSCSS=444 XCOLORRANGE=LIMITED",
     parsed().range(kLimited).bytes(384)},
    // -pix_fmt yuv444p -color_range pc
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444 XYSCSS=444 XCOLORRANGE=FULL",
     parsed().range(kFull).bytes(384)},
    // -pix_fmt yuv444p9le, 10le, 12le, 14le, 16le -strict -1
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444p9 XYSCSS=444P9 XCOLORRANGE=LIMITED",
     parsed().colour(k444, 9).range(kLimited).bytes(768)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444p10 XYSCSS=444P10 XCOLORRANGE=LIMITED",
     parsed().colour(k444, 10).range(kLimited).bytes(768)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444p12 XYSCSS=444P12 XCOLORRANGE=LIMITED",
     parsed().colour(k444, 12).range(kLimited).bytes(768)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444p14 XYSCSS=444P14 XCOLORRANGE=LIMITED",
     parsed().colour(k444, 14).range(kLimited).bytes(768)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444p16 XYSCSS=444P16 XCOLORRANGE=LIMITED",
     parsed().colour(k444, 16).range(kLimited).bytes(768)},
    // -pix_fmt yuv420p with -chroma_sample_location left, center, topleft
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420mpeg2 XYSCSS=420MPEG2",
     parsed().colour(k420).sited(0, 2).bytes(192)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG",
     parsed().colour(k420).sited(2, 2).bytes(192)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420paldv XYSCSS=420PALDV",
     parsed().colour(k420).sited(0, 0).bytes(192)},
    // -pix_fmt yuv420p10le -strict -1: no siting
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420p10 XYSCSS=420P10 XCOLORRANGE=LIMITED",
     parsed().colour(k420, 10).range(kLimited).bytes(384)},
    // scale=15:7: odd 4:2:0, chroma 8 x 4
    {"YUV4MPEG2 W15 H7 F25:1 Ip A14:15 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED",
     parsed().size(15, 7).aspect(14, 15).colour(k420).sited(2, 2).range(kLimited).bytes(105 +
                                                                                        2 * 8 * 4)},
    // setsar=4/3,setfield=tff -r 30000/1001, then setfield=bff
    {"YUV4MPEG2 W16 H8 F30000:1001 It A4:3 C420jpeg XYSCSS=420JPEG",
     parsed().rate(30000, 1001).interlaced('t').aspect(4, 3).colour(k420).sited(2, 2).bytes(192)},
    {"YUV4MPEG2 W16 H8 F25:1 Ib A1:1 C420jpeg XYSCSS=420JPEG",
     parsed().interlaced('b').colour(k420).sited(2, 2).bytes(192)},
    // the other layouts ffmpeg writes: yuv422p, yuv411p, yuva444p, gray, gray16
    // (C422 is co-sited, phase 0, as yuv4mpeg(5) defines it; C422p10 tells
    // no siting)
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C422 XYSCSS=422 XCOLORRANGE=LIMITED",
     parsed().colour(Y4mChroma::C422).sited(0, 0).range(kLimited).bytes(256)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C422p10 XYSCSS=422P10 XCOLORRANGE=LIMITED",
     parsed().colour(Y4mChroma::C422, 10).range(kLimited).bytes(512)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C411 XYSCSS=411 XCOLORRANGE=LIMITED",
     parsed().colour(Y4mChroma::C411).range(kLimited).bytes(192)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444alpha XYSCSS=444 XCOLORRANGE=LIMITED",
     parsed().colour(Y4mChroma::C444Alpha).range(kLimited).bytes(512)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL",
     parsed().colour(Y4mChroma::Mono).range(kFull).bytes(128)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 Cmono16 XCOLORRANGE=FULL",
     parsed().colour(Y4mChroma::Mono, 16).range(kFull).bytes(256)},
    // fields in another order, unknown aspect, mixed and unknown interlacing
    {"YUV4MPEG2 C444 A0:0 Im F24000:1001 H2 W3",
     parsed().size(3, 2).rate(24000, 1001).interlaced('m').aspect(0, 0).bytes(18)},
    {"YUV4MPEG2 W3 H2 F1:1 I? C444p16",
     parsed().size(3, 2).rate(1, 1).interlaced('?').aspect(0, 0).colour(k444, 16).bytes(36)},
    // no C: 4:2:0, centred; no F or A: 0:0, unknown; no I: progressive;
    // odd sizes round chroma up
    {"YUV4MPEG2 W5 H3",
     parsed().size(5, 3).rate(0, 0).aspect(0, 0).colour(k420).sited(2, 2).bytes(15 + 2 * 3 * 2)},
    // the bare C420 is centred too; runs of spaces, a trailing space
    {"YUV4MPEG2  W4  H2 C420 ",
     parsed().size(4, 2).rate(0, 0).aspect(0, 0).colour(k420).sited(2, 2).bytes(12)},
    // our own phase field: any pair with a deep tag, the same pair with a sited one
    {"YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420p10 XQSPHASE=1,3",
     parsed().size(4, 2).colour(k420, 10).sited(1, 3).bytes(24)},
    {"YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420mpeg2 XQSPHASE=0,2",
     parsed().size(4, 2).colour(k420).sited(0, 2).bytes(12)},
    {"YUV4MPEG2 XQSPHASE=3,0 W4 H2 C420p16",
     parsed().size(4, 2).rate(0, 0).aspect(0, 0).colour(k420, 16).sited(3, 0).bytes(24)},
    // other writers' X fields, an empty one too, are kept in their order
    // (XYSCSS, XCOLORRANGE and XQSPHASE are not: they are rewritten)
    {"YUV4MPEG2 W8 H8 F50:1 Ip A128:117 C444 X XF XCOLORRANGE=LIMITED XA XF",
     parsed().size(8, 8).rate(50, 1).aspect(128, 117).range(kLimited).bytes(192).xFields(
         {"X", "XF", "XA", "XF"})},
    {"YUV4MPEG2 W4 H2 XZ=1 C420p10 XYSCSS=420P10 XQSPHASE=1,3 XCOLORRANGE=FULL XY=2 XYSCSS",
     parsed()
         .size(4, 2)
         .rate(0, 0)
         .aspect(0, 0)
         .colour(k420, 10)
         .sited(1, 3)
         .range(kFull)
         .bytes(24)
         .xFields({"XZ=1", "XY=2", "XYSCSS"})},
    // 4:2:2 keeps XQSPHASE, as 4:2:0 does; over C422 it wins (files of
    // every phase were written so before C422 was kept to phase 0)
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C422 XQSPHASE=3,0",
     parsed().colour(Y4mChroma::C422).sited(3, 0).bytes(256)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C422 XQSPHASE=2,0",
     parsed().colour(Y4mChroma::C422).sited(2, 0).bytes(256)},
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C422p10 XQSPHASE=1,0",
     parsed().colour(Y4mChroma::C422, 10).sited(1, 0).bytes(512)},
    // XQSPHASE in a stream that is neither 4:2:0 nor 4:2:2 (a tool that
    // forwards X fields made it from ours) is passed over
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444 XQSPHASE=0,2", parsed().bytes(384)},
    {"YUV4MPEG2 W16 H8 XQSPHASE=3,3 Cmono10 XCOLORRANGE=LIMITED",
     parsed().rate(0, 0).aspect(0, 0).colour(Y4mChroma::Mono, 10).range(kLimited).bytes(256)},
    // F0:0 is an unknown rate, as without F
    {"YUV4MPEG2 W16 H8 F0:0 Ip A1:1 C444", parsed().rate(0, 0).bytes(384)},
    // a carriage return before the newline is dropped (the lines of
    // writers on Windows), after a field or a space
    {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444\r", parsed().bytes(384)},
    {"YUV4MPEG2 W16 H8 C444 XCOLORRANGE=FULL\r",
     parsed().rate(0, 0).aspect(0, 0).range(kFull).bytes(384)},
    {"YUV4MPEG2 W16 H8 C420mpeg2 XFOO \r",
     parsed().rate(0, 0).aspect(0, 0).colour(k420).sited(0, 2).bytes(192).xFields({"XFOO"})},
    // leading zeros, the largest counts
    {"YUV4MPEG2 W0016 H008 F2147483647:2147483647 A2147483647:1 C444",
     parsed().rate(2147483647, 2147483647).aspect(2147483647, 1).bytes(384)},
    // exactly 2 GiB of planes: 1 x 2^31 / 3 is no whole size; 16 bits mono
    // 32768 x 32768 is 2^31 bytes
    {"YUV4MPEG2 W32768 H32768 Cmono16", parsed()
                                            .size(32768, 32768)
                                            .rate(0, 0)
                                            .aspect(0, 0)
                                            .colour(Y4mChroma::Mono, 16)
                                            .bytes(2147483648)},
};

// Runs each line through both readers and expects the same result from them. A new row in kHeaders
// is enough to cover both paths.
TEST(Y4mHeaderRead, HeadersThatParse)
{
    for (const HeaderCase& c : kHeaders) {
        const std::string line = std::string(c.line) + "\n";
        // Over memory, with a frame after the header that must not be taken.
        const std::string bytes = line + "FRAME\n";
        // A fresh stream for each row and for each reader, so that a field the parser fails to set
        // cannot pass with a value left from the row before.
        Y4mStream s;
        size_t consumed = 0;
        std::string error;
        // An ASSERT, since comparing the fields of a refused header would just add noise. It ends
        // the whole test, so the rows after a refused one are not tried in that run.
        ASSERT_TRUE(parseY4mHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &s,
                                   &consumed, &error))
            << c.line << ": " << error;
        // The count takes in the newline, and the carriage return where there is one. "YUV4MPEG2
        // W5 H3" has 15 characters, so 16 bytes must be consumed, and the FRAME line that follows
        // starts at offset 16.
        EXPECT_EQ(consumed, line.size()) << c.line;
        expectStream(s, c.want, c.line);

        // Over a FILE*: the same, and the stream stops right after the line.
        FILE* file = streamOf(bytes);
        ASSERT_NE(file, nullptr);
        Y4mStream f;
        ASSERT_TRUE(readY4mHeader(file, &f, &error)) << c.line << ": " << error;
        // The frame line is read next from the same FILE*, so a reader that took even one byte too
        // many would leave "RAME" for readY4mFrameLine.
        EXPECT_EQ(std::ftell(file), long(line.size())) << c.line;
        expectStream(f, c.want, c.line);
        std::fclose(file);
    }
}

// Input that must be refused, with the exact text of the refusal. The bytes are a std::string
// because some rows hold a zero byte: those give their length, as in std::string("YUV4MPEG2 W16\0
// H8\n", 18), where a plain literal would end at the zero. The messages show such a byte, or a
// carriage return, as "?".
struct RefusalCase {
    std::string bytes;
    std::string message;
};

// Longer than the limit of 4096 bytes on its own, for the line that is too long; its first 100
// characters serve for the field that is shown cut to 40 characters and "...". It has to stand
// before kRefusals, because objects of one source file are initialised in the order they are
// defined and the table is built from it.
const std::string kLong(5000, 'x');

// The rows fix the whole message, so rewording one in the module means changing it here too. They
// also fix which fault is named: a line with complete fields but no newline "ends inside the
// header line", and XQSPHASE=1,1 without a C field disagrees with C420jpeg, the default. For the
// size limit, 26755 is the smallest square side that 4:4:4 at 8 bits refuses: 3 * 26755 * 26755 is
// 2147490075, over 2147483648, while 26754 gives 2147329548.
const RefusalCase kRefusals[] = {
    {"", "Y4M header: the input is empty"},
    {"YUV4MPEG", "Y4M header: the input ends inside the header line"},
    {"YUV4MPEG2 W16 H8", "Y4M header: the input ends inside the header line"},
    {"YUV4MPEG1 W16 H8\n", "Y4M header: not a Y4M stream (it does not start with \"YUV4MPEG2 \")"},
    {"YUV4MPEG2W16 H8\n", "Y4M header: not a Y4M stream (it does not start with \"YUV4MPEG2 \")"},
    {"yuv4mpeg2 W16 H8\n", "Y4M header: not a Y4M stream (it does not start with \"YUV4MPEG2 \")"},
    {"\x89PNG\r\n", "Y4M header: not a Y4M stream (it does not start with \"YUV4MPEG2 \")"},
    {"YUV4MPEG2\n", "Y4M header: no width (W)"},
    {"YUV4MPEG2 H8 C444\n", "Y4M header: no width (W)"},
    {"YUV4MPEG2 W16 C444\n", "Y4M header: no height (H)"},
    {"YUV4MPEG2 W0 H8\n", "Y4M header: width must be a whole number from 1 up, not \"W0\""},
    {"YUV4MPEG2 W-16 H8\n", "Y4M header: width must be a whole number from 1 up, not \"W-16\""},
    {"YUV4MPEG2 W+16 H8\n", "Y4M header: width must be a whole number from 1 up, not \"W+16\""},
    {"YUV4MPEG2 W H8\n", "Y4M header: width must be a whole number from 1 up, not \"W\""},
    {"YUV4MPEG2 W16x H8\n", "Y4M header: width must be a whole number from 1 up, not \"W16x\""},
    {"YUV4MPEG2 W1e3 H8\n", "Y4M header: width must be a whole number from 1 up, not \"W1e3\""},
    {"YUV4MPEG2 W2147483648 H1\n",
     "Y4M header: width must be a whole number from 1 up, not \"W2147483648\""},
    {std::string("YUV4MPEG2 W16\0 H8\n", 18),
     "Y4M header: width must be a whole number from 1 up, not \"W16?\""},
    {"YUV4MPEG2 W16 H0\n", "Y4M header: height must be a whole number from 1 up, not \"H0\""},
    {"YUV4MPEG2 W16 H-1\n", "Y4M header: height must be a whole number from 1 up, not \"H-1\""},
    {"YUV4MPEG2 W16 H99999999999999999999\n",
     "Y4M header: height must be a whole number from 1 up, not \"H99999999999999999999\""},
    {"YUV4MPEG2 W16 H8 W16\n", "Y4M header: field W is given twice (\"W16\")"},
    {"YUV4MPEG2 W16 H8 C444 C420\n", "Y4M header: field C is given twice (\"C420\")"},
    {"YUV4MPEG2 W16 H8 F25\n",
     "Y4M header: frame rate must be n:d, two whole numbers from 1 up, or 0:0, not \"F25\""},
    {"YUV4MPEG2 W16 H8 F25:0\n",
     "Y4M header: frame rate must be n:d, two whole numbers from 1 up, or 0:0, not \"F25:0\""},
    {"YUV4MPEG2 W16 H8 F0:1\n",
     "Y4M header: frame rate must be n:d, two whole numbers from 1 up, or 0:0, not \"F0:1\""},
    {"YUV4MPEG2 W16 H8 F-25:1\n",
     "Y4M header: frame rate must be n:d, two whole numbers from 1 up, or 0:0, not \"F-25:1\""},
    {"YUV4MPEG2 W16 H8 F25:1:1\n",
     "Y4M header: frame rate must be n:d, two whole numbers from 1 up, or 0:0, not \"F25:1:1\""},
    {"YUV4MPEG2 W16 H8 F:1\n",
     "Y4M header: frame rate must be n:d, two whole numbers from 1 up, or 0:0, not \"F:1\""},
    {"YUV4MPEG2 W16 H8 A1\n",
     "Y4M header: aspect must be n:d, two whole numbers from 1 up, or 0:0, not \"A1\""},
    {"YUV4MPEG2 W16 H8 A0:1\n",
     "Y4M header: aspect must be n:d, two whole numbers from 1 up, or 0:0, not \"A0:1\""},
    {"YUV4MPEG2 W16 H8 A1:0\n",
     "Y4M header: aspect must be n:d, two whole numbers from 1 up, or 0:0, not \"A1:0\""},
    {"YUV4MPEG2 W16 H8 Ix\n", "Y4M header: interlacing must be Ip, It, Ib, Im or I?, not \"Ix\""},
    {"YUV4MPEG2 W16 H8 I\n", "Y4M header: interlacing must be Ip, It, Ib, Im or I?, not \"I\""},
    {"YUV4MPEG2 W16 H8 Ipp\n", "Y4M header: interlacing must be Ip, It, Ib, Im or I?, not \"Ipp\""},
    {"YUV4MPEG2 W16 H8 C444p11\n", "Y4M header: unknown colour tag \"C444p11\""},
    {"YUV4MPEG2 W16 H8 C444p8\n", "Y4M header: unknown colour tag \"C444p8\""},
    {"YUV4MPEG2 W16 H8 C420p13\n", "Y4M header: unknown colour tag \"C420p13\""},
    {"YUV4MPEG2 W16 H8 C444p15\n", "Y4M header: unknown colour tag \"C444p15\""},
    {"YUV4MPEG2 W16 H8 Cyuv444\n", "Y4M header: unknown colour tag \"Cyuv444\""},
    {"YUV4MPEG2 W16 H8 C\n", "Y4M header: unknown colour tag \"C\""},
    // one carriage return before the newline is dropped, no more, and
    // none elsewhere
    {"YUV4MPEG2 W16 H8 C444\r\r\n", "Y4M header: unknown colour tag \"C444?\""},
    {"YUV4MPEG2 W16 H8\r C444\n",
     "Y4M header: height must be a whole number from 1 up, not \"H8?\""},
    {"YUV4MPEG2\r\n", "Y4M header: no width (W)"},
    {"YUV4MPEG2\rW16 H8\n", "Y4M header: not a Y4M stream (it does not start with \"YUV4MPEG2 \")"},
    {"YUV4MPEG2 W16 H8\r", "Y4M header: the input ends inside the header line"},
    {"YUV4MPEG2 W16 H8 Q12\n", "Y4M header: unknown field \"Q12\""},
    {"YUV4MPEG2 W16 H8 w16\n", "Y4M header: unknown field \"w16\""},
    {std::string("YUV4MPEG2 W16 H8 \0\n", 19), "Y4M header: unknown field \"?\""},
    {"YUV4MPEG2 W16 H8 XCOLORRANGE=TV\n",
     "Y4M header: colour range must be XCOLORRANGE=FULL or XCOLORRANGE=LIMITED, not "
     "\"XCOLORRANGE=TV\""},
    {"YUV4MPEG2 W16 H8 XCOLORRANGE=FULL XCOLORRANGE=FULL\n",
     "Y4M header: XCOLORRANGE is given twice (\"XCOLORRANGE=FULL\")"},
    {"YUV4MPEG2 W16 H8 C420p10 XQSPHASE=4,0\n",
     "Y4M header: chroma phase must be XQSPHASE=x,y with x and y from 0 to 3, not "
     "\"XQSPHASE=4,0\""},
    {"YUV4MPEG2 W16 H8 C420p10 XQSPHASE=1\n",
     "Y4M header: chroma phase must be XQSPHASE=x,y with x and y from 0 to 3, not "
     "\"XQSPHASE=1\""},
    {"YUV4MPEG2 W16 H8 C420p10 XQSPHASE=1,23\n",
     "Y4M header: chroma phase must be XQSPHASE=x,y with x and y from 0 to 3, not "
     "\"XQSPHASE=1,23\""},
    {"YUV4MPEG2 W16 H8 C420p10 XQSPHASE=1;2\n",
     "Y4M header: chroma phase must be XQSPHASE=x,y with x and y from 0 to 3, not "
     "\"XQSPHASE=1;2\""},
    {"YUV4MPEG2 W16 H8 C420p10 XQSPHASE=1,2 XQSPHASE=1,2\n",
     "Y4M header: XQSPHASE is given twice (\"XQSPHASE=1,2\")"},
    {"YUV4MPEG2 W16 H8 It C420p10 XQSFIELDPHASE=1,4\n",
     "Y4M header: field phases must be XQSFIELDPHASE=t,b with t and b from 0 to 3, not "
     "\"XQSFIELDPHASE=1,4\""},
    {"YUV4MPEG2 W16 H8 Ip C444 XQSFIELDPHASE=13\n",
     "Y4M header: field phases must be XQSFIELDPHASE=t,b with t and b from 0 to 3, not "
     "\"XQSFIELDPHASE=13\""},
    {"YUV4MPEG2 W16 H8 Ib XQSFIELDPHASE=1,3 XQSFIELDPHASE=1,3\n",
     "Y4M header: XQSFIELDPHASE is given twice (\"XQSFIELDPHASE=1,3\")"},
    {"YUV4MPEG2 W16 H8 It C420mpeg2 XQSFIELDPHASE=1,1\n",
     "Y4M header: XQSFIELDPHASE=1,1 disagrees with C420mpeg2 in an interlaced stream (field "
     "phases 1 3)"},
    // XQSPHASE's form is checked whatever the chroma
    {"YUV4MPEG2 W16 H8 C444 XQSPHASE=0,4\n",
     "Y4M header: chroma phase must be XQSPHASE=x,y with x and y from 0 to 3, not "
     "\"XQSPHASE=0,4\""},
    {"YUV4MPEG2 W16 H8 C420jpeg XQSPHASE=0,2\n",
     "Y4M header: XQSPHASE=0,2 disagrees with C420jpeg (phase 2 2)"},
    {"YUV4MPEG2 W16 H8 XQSPHASE=1,1\n",
     "Y4M header: XQSPHASE=1,1 disagrees with C420jpeg (phase 2 2)"},
    {"YUV4MPEG2 W16 H8 C420paldv XQSPHASE=0,2\n",
     "Y4M header: XQSPHASE=0,2 disagrees with C420paldv (phase 0 0)"},
    // frames over 2 GiB, and sizes whose products pass 64 bits
    {"YUV4MPEG2 W32768 H32769 Cmono16\n",
     "Y4M header: a mono frame of 32768 x 32769 at 16 bits would take more than 2147483648 "
     "bytes"},
    {"YUV4MPEG2 W26755 H26755 C444\n",
     "Y4M header: a 4:4:4 frame of 26755 x 26755 at 8 bits would take more than 2147483648 "
     "bytes"},
    {"YUV4MPEG2 W2147483647 H2147483647 C444alpha\n",
     "Y4M header: a 4:4:4 with alpha frame of 2147483647 x 2147483647 at 8 bits would take "
     "more than 2147483648 bytes"},
    {"YUV4MPEG2 W65536 H65536 C420p16\n",
     "Y4M header: a 4:2:0 frame of 65536 x 65536 at 16 bits would take more than 2147483648 "
     "bytes"},
    // a long field is shown cut
    {"YUV4MPEG2 W16 H8 C" + kLong.substr(0, 100) + "\n",
     "Y4M header: unknown colour tag \"C" + std::string(39, 'x') + "...\""},
    {"YUV4MPEG2 W16 H8 X" + kLong + "\n", "Y4M header: the line is longer than 4096 bytes"},
};

// Checks three things for each row: the reader says no, the message is the expected one, and the
// caller's variables keep the values they had. The FILE* reader must give the same message as the
// memory one.
TEST(Y4mHeaderRead, HeadersThatAreRefused)
{
    for (const RefusalCase& c : kRefusals) {
        // Cut to 60 characters, since one row is more than 5000 bytes long and would bury the
        // failure it belongs to.
        SCOPED_TRACE(c.bytes.substr(0, 60));
        Y4mStream s;
        // Markers that no row would produce: 77 here and 99 for the count below. If the parser
        // wrote its results before it had checked the whole line, a row such as "W16 H8 ... Q12"
        // would leave 16 in the width.
        s.width = 77;
        size_t consumed = 99;
        std::string error;
        EXPECT_FALSE(parseY4mHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    c.bytes.size(), &s, &consumed, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(s.width, 77) << "a refused header left the stream alone";
        EXPECT_EQ(consumed, 99u);

        FILE* file = streamOf(c.bytes);
        ASSERT_NE(file, nullptr);
        std::string fileError;
        // The stream is handed over just because the call needs one; what counts here is the
        // result and the message.
        EXPECT_FALSE(readY4mHeader(file, &s, &fileError));
        EXPECT_EQ(fileError, c.message);
        std::fclose(file);
    }
}

// The line limit counts the newline: 4096 bytes in all are read, 4097 not.
TEST(Y4mHeaderRead, LineLimitIsExact)
{
    // The filler goes into an X field because those are kept without a look at their content, so
    // the length is the one thing that can be wrong with the line.
    const std::string start = "YUV4MPEG2 W16 H8 C444 X";
    // The start has 23 bytes, so 4072 fillers and the newline make 4096.
    const std::string longest = start + std::string(4096 - start.size() - 1, 'y') + "\n";
    // Guards the arithmetic of the test itself: if the start is edited, a wrong length shows here
    // and not as a puzzling result from the parser.
    ASSERT_EQ(longest.size(), 4096u);
    // One filler more, 4073, so that the newline is byte 4097.
    const std::string tooLong = start + std::string(4096 - start.size(), 'y') + "\n";
    Y4mStream s;
    size_t consumed = 0;
    std::string error;
    EXPECT_TRUE(parseY4mHeader(reinterpret_cast<const uint8_t*>(longest.data()), longest.size(), &s,
                               &consumed, &error))
        << error;
    // The largest count a header can give, as the newline is the last byte within the limit.
    EXPECT_EQ(consumed, 4096u);
    EXPECT_FALSE(parseY4mHeader(reinterpret_cast<const uint8_t*>(tooLong.data()), tooLong.size(),
                                &s, &consumed, &error));
    EXPECT_EQ(error, "Y4M header: the line is longer than 4096 bytes");

    // The same limit for frame lines: "FRAME " is 6 bytes and the newline 1, so 4096 - 7 = 4089
    // fillers reach it exactly, and 4090 in the next line pass it by one.
    const std::string frameLongest = "FRAME " + std::string(4096 - 7, 'p') + "\n";
    const std::string frameTooLong = "FRAME " + std::string(4096 - 6, 'p') + "\n";
    ASSERT_EQ(frameLongest.size(), 4096u);
    EXPECT_EQ(parseY4mFrameLine(reinterpret_cast<const uint8_t*>(frameLongest.data()),
                                frameLongest.size(), &consumed, &error),
              Y4mFrameStart::Frame);
    EXPECT_EQ(consumed, 4096u);
    EXPECT_EQ(parseY4mFrameLine(reinterpret_cast<const uint8_t*>(frameTooLong.data()),
                                frameTooLong.size(), &consumed, &error),
              Y4mFrameStart::Error);
    EXPECT_EQ(error, "Y4M frame line: the line is longer than 4096 bytes");
}

// A pipe that carries a line without an end: the reader refuses it after
// the limit, having taken no more than that from the pipe (the writer then
// finds the rest still unread).
TEST(Y4mHeaderRead, EndlessLinesInAPipeAreRefusedAfterTheLimit)
{
    // The start of an endless line, which of the two readers gets it, and the refusal.
    struct Case {
        std::string start;
        bool header;
        const char* message;
    };
    // Both starts are valid as far as they go. With a wrong one the reader would stop at the first
    // bad byte and the limit would not be reached.
    const Case cases[] = {
        {"YUV4MPEG2 W16 H8 X", true, "Y4M header: the line is longer than 4096 bytes"},
        {"FRAME ", false, "Y4M frame line: the line is longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        int fds[2];
        // A pipe and not a temporary file, because it cannot be rewound and what a reader takes
        // from it is gone, so the bytes that remain can be counted. fds[0] is the reading end,
        // fds[1] the writing end.
        ASSERT_EQ(pipe(fds), 0);
        // 8 MiB more than a pipe holds, so the writer blocks unless read.
        std::string bytes = c.start + std::string(8 << 20, 'z');
        // From here on the FILE* owns fds[0], and the fclose at the end of the loop closes both.
        FILE* in = fdopen(fds[0], "rb");
        ASSERT_NE(in, nullptr);
        // With a buffer, stdio would fetch a block ahead of what the reader asks for, and the
        // count of the bytes left in the pipe would come out too small. It must be set before the
        // first read from the stream.
        std::setvbuf(in, nullptr, _IONBF, 0);   // what is read is what is taken
        // The writer needs a process of its own: the text is far larger than the pipe holds, so a
        // single process would block in write with nobody left to read. The string is built before
        // the fork, so the child can write it and the parent can still take its size.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's own copy of the reading end would keep the pipe open after the parent
            // had closed its copy, and a blocked write would then wait for ever.
            close(fds[0]);
            size_t done = 0;
            while (done < bytes.size()) {
                // A write may take fewer bytes than it is given, so the loop goes on from where
                // the last one stopped.
                const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    _exit(0);
                done += size_t(n);
            }
            // _exit and not return or exit: the child must not run on into the rest of the tests,
            // nor flush stdio buffers and run exit handlers it has copied from the parent.
            _exit(0);
        }
        // The parent has to close its writing end before it drains the pipe. The read loop below
        // ends when the last writer is gone, and with this copy open it would wait without end.
        close(fds[1]);
        std::string error;
        if (c.header) {
            Y4mStream s;
            EXPECT_FALSE(readY4mHeader(in, &s, &error));
        } else {
            // The frame line reader takes no stream and gives no count: what it took is seen from
            // the position of the file, or here from what is left.
            EXPECT_EQ(readY4mFrameLine(in, &error), Y4mFrameStart::Error);
        }
        // The message is the same as for a long line that does end, as the reader gives up at the
        // limit without having seen whether a newline follows.
        EXPECT_EQ(error, c.message);
        // What is left in the pipe is all but the first 4096 bytes.
        std::vector<char> rest(1 << 16);
        size_t left = 0;
        // Reads from the descriptor below the FILE*, which is sound because the stream has no
        // buffer that could still hold bytes. Emptying the pipe also lets the blocked child
        // finish.
        for (ssize_t n; (n = read(fds[0], rest.data(), rest.size())) > 0;)
            left += size_t(n);
        // For the frame line the text is 6 + 8388608 bytes, so 8384518 must be left. The reader is
        // thus held to exactly 4096 bytes: it may not ask for one more to find out that the line
        // goes on.
        EXPECT_EQ(left, bytes.size() - 4096);
        std::fclose(in);
        // Collects the child so that no zombie is left. It has to come after the pipe has been
        // drained, since a child still blocked in write would not exit and this call would hang.
        waitpid(child, nullptr, 0);
    }
}

// Input at the place of a frame line and the answer for it. Three answers are told apart: Frame
// for a whole line, End for no bytes at all, Error for the rest. The message is empty for the
// first two.
struct FrameLineCase {
    std::string bytes;
    Y4mFrameStart result;
    // Counts the line ending and nothing after it: "FRAME Itpi XFOO=1" and its newline make 18,
    // and the "planes" that follow are not taken. Rows with another result put 0 here, which is
    // not compared.
    size_t consumed;   // for Frame
    const char* message;
};

// The rows in pairs show where the borders lie. Empty input is a clean end, while a single "F" is
// an error. A carriage return right before the newline belongs to the line, so it takes 7 bytes
// and not 6, but a second one, or one before other text, is a wrong start. What follows "FRAME "
// is not examined, so "Ixyz" passes.
const FrameLineCase kFrameLines[] = {
    {"FRAME\n", Y4mFrameStart::Frame, 6, ""},
    {"FRAME\nFRAME\n", Y4mFrameStart::Frame, 6, ""},
    {"FRAME\n\x10\x80\n", Y4mFrameStart::Frame, 6, ""},
    {"FRAME Ixyz\n", Y4mFrameStart::Frame, 11, ""},
    {"FRAME Itpi XFOO=1\nplanes", Y4mFrameStart::Frame, 18, ""},
    {"FRAME \n", Y4mFrameStart::Frame, 7, ""},
    {"", Y4mFrameStart::End, 0, ""},
    {"F", Y4mFrameStart::Error, 0, "Y4M frame line: the input ends inside the line"},
    {"FRAME", Y4mFrameStart::Error, 0, "Y4M frame line: the input ends inside the line"},
    {"FRAME Ip", Y4mFrameStart::Error, 0, "Y4M frame line: the input ends inside the line"},
    {"FRAMEX\n", Y4mFrameStart::Error, 0,
     "Y4M frame line: it does not start with \"FRAME\" and a space or newline"},
    {"FRAM\n", Y4mFrameStart::Error, 0,
     "Y4M frame line: it does not start with \"FRAME\" and a space or newline"},
    {"frame\n", Y4mFrameStart::Error, 0,
     "Y4M frame line: it does not start with \"FRAME\" and a space or newline"},
    {"\nFRAME\n", Y4mFrameStart::Error, 0,
     "Y4M frame line: it does not start with \"FRAME\" and a space or newline"},
    {" FRAME\n", Y4mFrameStart::Error, 0,
     "Y4M frame line: it does not start with \"FRAME\" and a space or newline"},
    {"FRAME\r\n", Y4mFrameStart::Frame, 7, ""},
    {"FRAME\r\nFRAME\n", Y4mFrameStart::Frame, 7, ""},
    {"FRAME Ixyz\r\n\r\n", Y4mFrameStart::Frame, 12, ""},
    {"FRAME\r", Y4mFrameStart::Error, 0, "Y4M frame line: the input ends inside the line"},
    {"FRAME\rX\n", Y4mFrameStart::Error, 0,
     "Y4M frame line: it does not start with \"FRAME\" and a space or newline"},
    {"FRAME\r\r\n", Y4mFrameStart::Error, 0,
     "Y4M frame line: it does not start with \"FRAME\" and a space or newline"},
    {std::string("FRAME\0\n", 7), Y4mFrameStart::Error, 0,
     "Y4M frame line: it does not start with \"FRAME\" and a space or newline"},
    {"FRAME " + std::string(8000, 'q') + "\n", Y4mFrameStart::Error, 0,
     "Y4M frame line: the line is longer than 4096 bytes"},
};

// Each row goes through the memory parser and then through the FILE* reader, and both must agree
// on the result and the message.
TEST(Y4mFrameLineRead, FrameLines)
{
    for (const FrameLineCase& c : kFrameLines) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        // A marker that no row expects, to show below whether the parser wrote to it.
        size_t consumed = 12345;
        std::string error;
        // The results are cast to int so that a failure prints them as plain numbers.
        EXPECT_EQ(int(parseY4mFrameLine(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                        c.bytes.size(), &consumed, &error)),
                  int(c.result));
        // Holds for the good rows as well: after Frame or End the error text must still be empty.
        EXPECT_EQ(error, c.message);
        if (c.result == Y4mFrameStart::Frame) {
            EXPECT_EQ(consumed, c.consumed);
        } else {
            // Neither End nor Error may touch the count. A caller that adds it to an offset
            // whatever the answer would otherwise move by a meaningless amount.
            EXPECT_EQ(consumed, 12345u);
        }

        FILE* file = streamOf(c.bytes);
        ASSERT_NE(file, nullptr);
        std::string fileError;
        EXPECT_EQ(int(readY4mFrameLine(file, &fileError)), int(c.result));
        EXPECT_EQ(fileError, c.message);
        if (c.result == Y4mFrameStart::Frame) {
            // The planes start at the byte after the newline, and they may hold any value, even
            // one that looks like text. A reader that went one byte further would shift the whole
            // frame.
            EXPECT_EQ(std::ftell(file), long(c.consumed)) << "read past the line";
        }
        std::fclose(file);
    }
}

// A line is refused at its first wrong byte, without reading on to its end.
TEST(Y4mFrameLineRead, WrongStartIsRefusedAtOnce)
{
    // Starts that go wrong at different places, and how far the file may have been read when the
    // reader gives up.
    struct Case {
        std::string bytes;
        long position;   // where the FILE* stands after the refusal
    };
    // The wrong byte itself is counted as taken: the X of "XRAME" is byte 1, the m of "FRAmE" is
    // byte 4, and the X of "FRAMEX" is byte 6, where a space or a line ending should stand.
    const Case cases[] = {
        {"XRAME" + std::string(100, 'a') + "\n", 1},
        {"FRAMEX" + std::string(100, 'a') + "\n", 6},
        {"FRAmE\n", 4},
    };
    for (const Case& c : cases) {
        FILE* file = streamOf(c.bytes);
        ASSERT_NE(file, nullptr);
        std::string error;
        EXPECT_EQ(readY4mFrameLine(file, &error), Y4mFrameStart::Error) << c.bytes;
        // A reader that fetched the whole line first and compared it afterwards would stand behind
        // the 100 fillers here.
        EXPECT_EQ(std::ftell(file), c.position) << c.bytes;
        std::fclose(file);
    }
    // The header reader follows the same rule: "R" is not the "Y" a stream starts with, so one
    // byte settles it.
    FILE* file = streamOf("RIFF" + std::string(100, ' ') + "\n");
    ASSERT_NE(file, nullptr);
    Y4mStream s;
    std::string error;
    EXPECT_FALSE(readY4mHeader(file, &s, &error));
    EXPECT_EQ(std::ftell(file), 1);
    std::fclose(file);
}

// ---- writing ----

Y4mStream streamFor(Y4mChroma chroma, int depth, int phaseX, int phaseY, int32_t width = 16,
                    int32_t height = 8)
{
    // Nothing is checked here, so that the tables can ask for depths, phases and sizes the writer
    // has to refuse. The fields not named keep the defaults of Y4mStream, which the header rows
    // below show as F25:1, Ip, A1:1 and no colour range.
    Y4mStream s;
    s.width = width;
    s.height = height;
    s.chroma = chroma;
    s.depth = depth;
    // Just the two numbers are set and phaseKnown is left as it is; the 4:2:0 rows still expect an
    // XQSPHASE field in the header.
    s.phaseX = phaseX;
    s.phaseY = phaseY;
    return s;
}

// A stream by its chroma, depth and phase pair, with either the tag it gets or the refusal. An
// empty tag marks a refusal, so the two strings are not both filled in.
struct TagCase {
    Y4mChroma chroma;
    int depth;
    int phaseX, phaseY;
    const char* tag;       // empty when refused
    const char* message;   // the refusal
};

// These refusals have names to keep their rows on one line; the sentences used once are written
// out in the table.
const char* const kNo444_11 =
    "Y4M output: no colour tag for 4:4:4 at 11 bits (there are tags for 8, 9, 10, 12, 14 and 16)";
const char* const kNo444_13 =
    "Y4M output: no colour tag for 4:4:4 at 13 bits (there are tags for 8, 9, 10, 12, 14 and 16)";
const char* const kNo444_15 =
    "Y4M output: no colour tag for 4:4:4 at 15 bits (there are tags for 8, 9, 10, 12, 14 and 16)";
const char* const kNo420_11 =
    "Y4M output: no colour tag for 4:2:0 at 11 bits (there are tags for 8, 9, 10, 12, 14 and 16)";
const char* const kNo420_13 =
    "Y4M output: no colour tag for 4:2:0 at 13 bits (there are tags for 8, 9, 10, 12, 14 and 16)";
const char* const kNo420_15 =
    "Y4M output: no colour tag for 4:2:0 at 15 bits (there are tags for 8, 9, 10, 12, 14 and 16)";
// The # operator turns the arguments into text and the compiler joins the neighbouring literals,
// so UNSITED(1, 3) is a single constant string with "-phase 1 3" in it. That makes it usable as a
// const char* in the tables, with no string built at run time.
#define UNSITED(x, y)                                                                              \
    "Y4M at 8 bits can tell only the chroma sitings of -phase 0 2 (left) and 2 2 (centre); write " \
    "-phase " #x " " #y " as a raw file (-format raw), or as Y4M from 10-bit material (made with " \
    "stillstack -depth 10)"
// The 4:2:2 form has its own sentence, as there just one pair, 0 0, can be told at 8 bits.
#define UNSITED422(x, y)                                                                           \
    "Y4M 4:2:2 at 8 bits can tell only the chroma siting of -phase 0 0 (co-sited); write "         \
    "-phase " #x " " #y " as a raw file (-format raw), or as Y4M from 10-bit material (made with " \
    "stillstack -depth 10)"

// Some rows fix the order of the checks. {k420, 0, 0, 0} is refused for its depth, although 0 0
// would be refused at 8 bits too, and {k420, 8, 0, -1} gets the message about the range of phases
// and not the one about sitings. The row {k444, 10, 1, 3} shows that a phase pair does not disturb
// 4:4:4.
const TagCase kTags[] = {
    // every depth, 4:4:4 (phases play no part) and 4:2:0 at -phase 0 2
    {k444, 8, 0, 0, "444", ""},
    {k444, 9, 0, 0, "444p9", ""},
    {k444, 10, 1, 3, "444p10", ""},
    {k444, 11, 0, 0, "", kNo444_11},
    {k444, 12, 0, 0, "444p12", ""},
    {k444, 13, 0, 0, "", kNo444_13},
    {k444, 14, 0, 0, "444p14", ""},
    {k444, 15, 0, 0, "", kNo444_15},
    {k444, 16, 0, 0, "444p16", ""},
    {k420, 8, 0, 2, "420mpeg2", ""},
    {k420, 9, 0, 2, "420p9", ""},
    {k420, 10, 0, 2, "420p10", ""},
    {k420, 11, 0, 2, "", kNo420_11},
    {k420, 12, 0, 2, "420p12", ""},
    {k420, 13, 0, 2, "", kNo420_13},
    {k420, 14, 0, 2, "420p14", ""},
    {k420, 15, 0, 2, "", kNo420_15},
    {k420, 16, 0, 2, "420p16", ""},
    // outside 8..16
    {k444, 7, 0, 0, "",
     "Y4M output: no colour tag for 4:4:4 at 7 bits (there are tags for 8, 9, 10, 12, 14 and 16)"},
    {k444, 17, 0, 0, "",
     "Y4M output: no colour tag for 4:4:4 at 17 bits (there are tags for 8, 9, 10, 12, 14 and 16)"},
    {k420, 0, 0, 0, "",
     "Y4M output: no colour tag for 4:2:0 at 0 bits (there are tags for 8, 9, 10, 12, 14 and 16)"},
    // the 16 phase pairs at 8 bits; no C420paldv for 0 0, which its
    // readers take for different sitings
    {k420, 8, 0, 0, "", UNSITED(0, 0)},
    {k420, 8, 0, 1, "", UNSITED(0, 1)},
    {k420, 8, 0, 2, "420mpeg2", ""},
    {k420, 8, 0, 3, "", UNSITED(0, 3)},
    {k420, 8, 1, 0, "", UNSITED(1, 0)},
    {k420, 8, 1, 1, "", UNSITED(1, 1)},
    {k420, 8, 1, 2, "", UNSITED(1, 2)},
    {k420, 8, 1, 3, "", UNSITED(1, 3)},
    {k420, 8, 2, 0, "", UNSITED(2, 0)},
    {k420, 8, 2, 1, "", UNSITED(2, 1)},
    {k420, 8, 2, 2, "420jpeg", ""},
    {k420, 8, 2, 3, "", UNSITED(2, 3)},
    {k420, 8, 3, 0, "", UNSITED(3, 0)},
    {k420, 8, 3, 1, "", UNSITED(3, 1)},
    {k420, 8, 3, 2, "", UNSITED(3, 2)},
    {k420, 8, 3, 3, "", UNSITED(3, 3)},
    // the 16 phase pairs at 10 bits: one tag, no siting claimed
    {k420, 10, 0, 0, "420p10", ""},
    {k420, 10, 0, 1, "420p10", ""},
    {k420, 10, 0, 2, "420p10", ""},
    {k420, 10, 0, 3, "420p10", ""},
    {k420, 10, 1, 0, "420p10", ""},
    {k420, 10, 1, 1, "420p10", ""},
    {k420, 10, 1, 2, "420p10", ""},
    {k420, 10, 1, 3, "420p10", ""},
    {k420, 10, 2, 0, "420p10", ""},
    {k420, 10, 2, 1, "420p10", ""},
    {k420, 10, 2, 2, "420p10", ""},
    {k420, 10, 2, 3, "420p10", ""},
    {k420, 10, 3, 0, "420p10", ""},
    {k420, 10, 3, 1, "420p10", ""},
    {k420, 10, 3, 2, "420p10", ""},
    {k420, 10, 3, 3, "420p10", ""},
    // phases outside 0..3, other chroma
    {k420, 10, 4, 0, "", "Y4M output: chroma phase must be 0, 1, 2 or 3, not 4 0"},
    {k420, 8, 0, -1, "", "Y4M output: chroma phase must be 0, 1, 2 or 3, not 0 -1"},
    {Y4mChroma::C411, 8, 0, 0, "", "Y4M output: 4:4:4, 4:2:0 or 4:2:2 only, not 4:1:1"},
    {Y4mChroma::Mono, 8, 0, 0, "", "Y4M output: 4:4:4, 4:2:0 or 4:2:2 only, not mono"},
    // 4:2:2: C422 is co-sited, so at 8 bits only phase 0 is written; the
    // deep tags tell no siting, and take every phase
    {Y4mChroma::C422, 8, 0, 0, "422", ""},
    {Y4mChroma::C422, 8, 1, 0, "", UNSITED422(1, 0)},
    {Y4mChroma::C422, 8, 2, 0, "", UNSITED422(2, 0)},
    {Y4mChroma::C422, 8, 3, 0, "", UNSITED422(3, 0)},
    {Y4mChroma::C422, 9, 0, 0, "422p9", ""},
    {Y4mChroma::C422, 10, 3, 0, "422p10", ""},
    {Y4mChroma::C422, 11, 0, 0, "",
     "Y4M output: no colour tag for 4:2:2 at 11 bits (there are tags for 8, 9, 10, 12, 14 and 16)"},
    {Y4mChroma::C422, 12, 1, 0, "422p12", ""},
    {Y4mChroma::C422, 14, 2, 0, "422p14", ""},
    {Y4mChroma::C422, 16, 0, 0, "422p16", ""},
    {Y4mChroma::C422, 8, 4, 0, "", "Y4M output: chroma phase must be 0, 1, 2 or 3, not 4 0"},
};

// Asks for the tag alone and then for the whole header, and expects one answer from both. A stream
// is therefore refused for the same reason whichever function a caller tries first.
TEST(Y4mWrite, ColourTagChoice)
{
    for (const TagCase& c : kTags) {
        SCOPED_TRACE(describe(c.chroma) + " depth " + std::to_string(c.depth) + " phase " +
                     std::to_string(c.phaseX) + " " + std::to_string(c.phaseY));
        // The size is the default 16 x 8, which is even both ways and small, so the rules about
        // sizes in buildY4mHeader cannot step in and the tag alone decides.
        const Y4mStream s = streamFor(c.chroma, c.depth, c.phaseX, c.phaseY);
        // A marker: a refusal has to leave the caller's string as it was.
        std::string tag = "unset";
        std::string error;
        const bool ok = y4mColourTag(s, &tag, &error);
        // Tests the first character of the expected tag, so an empty string in the row means that
        // a refusal is wanted.
        EXPECT_EQ(ok, *c.tag != '\0');
        if (ok) {
            EXPECT_EQ(tag, c.tag);
        } else {
            EXPECT_EQ(error, c.message);
            EXPECT_EQ(tag, "unset");
        }
        // The header refuses the same streams, with the same message.
        std::string line;
        std::string headerError;
        EXPECT_EQ(buildY4mHeader(s, &line, &headerError), ok);
        if (!ok) {
            EXPECT_EQ(headerError, c.message);
        }
    }
}

// A whole stream and either the header line it gives, newline included, or the refusal. As in the
// tag table, an empty line marks a refusal.
struct BuildCase {
    Y4mStream stream;
    const char* line;   // empty when refused
    const char* message;
};

// Lets a table row start from streamFor() and alter a few fields within one expression. The stream
// comes in by value, so the change is made to a copy. The parameter is a plain function pointer,
// which a lambda converts to just when it captures nothing; a row therefore has to write its
// values into the lambda's body.
Y4mStream with(Y4mStream s, void (*change)(Y4mStream*))
{
    change(&s);
    return s;
}

// The lines fix the order of the output: W, H, F, I, A and C, then XCOLORRANGE, XQSPHASE and the
// carried X fields. The limit row counts 35 + 1 + 4060 + 1 = 4097 bytes, one too many. Sizes are
// stricter than in the reader, which takes odd 4:2:0 sizes.
const BuildCase kBuilds[] = {
    {streamFor(k444, 8, 0, 0), "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444\n", ""},
    {with(streamFor(k444, 10, 0, 0),
          [](Y4mStream* s) {
              // A known range adds XCOLORRANGE to the line; the row before this one, which sets
              // none, has no such field.
              s->range = Y4mRange::Full;
              s->rateNum = 30000;
              s->rateDen = 1001;
          }),
     "YUV4MPEG2 W16 H8 F30000:1001 Ip A1:1 C444p10 XCOLORRANGE=FULL\n", ""},
    {with(streamFor(k444, 16, 0, 0, 1920, 1080),
          [](Y4mStream* s) {
              s->range = Y4mRange::Limited;
              s->interlacing = 't';
              // 0:0 stands for an unknown aspect and is written as such. Both numbers must be 0: a
              // later row sets just the first and is refused for 0:1.
              s->aspectNum = 0;
              s->aspectDen = 0;
          }),
     "YUV4MPEG2 W1920 H1080 F25:1 It A0:0 C444p16 XCOLORRANGE=LIMITED\n", ""},
    {streamFor(k420, 8, 0, 2), "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420mpeg2 XQSPHASE=0,2\n", ""},
    {streamFor(k420, 8, 0, 0), "", UNSITED(0, 0)},
    {streamFor(k420, 10, 0, 0), "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420p10 XQSPHASE=0,0\n", ""},
    {with(streamFor(k420, 8, 2, 2),
          [](Y4mStream* s) {
              s->range = Y4mRange::Limited;
              s->aspectNum = 4;
              s->aspectDen = 3;
          }),
     "YUV4MPEG2 W16 H8 F25:1 Ip A4:3 C420jpeg XCOLORRANGE=LIMITED XQSPHASE=2,2\n", ""},
    {streamFor(k420, 12, 3, 1), "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420p12 XQSPHASE=3,1\n", ""},
    {streamFor(k420, 8, 0, 2, 2, 2), "YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420mpeg2 XQSPHASE=0,2\n", ""},
    // 4:4:4 of odd sizes is fine; 4:2:0 is not
    {streamFor(k444, 8, 0, 0, 5, 3), "YUV4MPEG2 W5 H3 F25:1 Ip A1:1 C444\n", ""},
    {streamFor(k420, 8, 0, 2, 15, 8), "",
     "Y4M 4:2:0 needs an even width and height (readers size the chroma of odd ones "
     "differently); write 15 x 8 as a raw file (-format raw)"},
    {streamFor(k420, 8, 0, 2, 16, 7), "",
     "Y4M 4:2:0 needs an even width and height (readers size the chroma of odd ones "
     "differently); write 16 x 7 as a raw file (-format raw)"},
    {streamFor(k420, 10, 1, 1, 1, 1), "",
     "Y4M 4:2:0 needs an even width and height (readers size the chroma of odd ones "
     "differently); write 1 x 1 as a raw file (-format raw)"},
    // 4:2:2: every phase in XQSPHASE; an odd height is fine, an odd width is not
    {streamFor(Y4mChroma::C422, 8, 0, 0), "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C422 XQSPHASE=0,0\n", ""},
    {streamFor(Y4mChroma::C422, 8, 1, 0), "", UNSITED422(1, 0)},
    {with(streamFor(Y4mChroma::C422, 10, 2, 0, 16, 7),
          [](Y4mStream* s) { s->range = Y4mRange::Limited; }),
     "YUV4MPEG2 W16 H7 F25:1 Ip A1:1 C422p10 XCOLORRANGE=LIMITED XQSPHASE=2,0\n", ""},
    {streamFor(Y4mChroma::C422, 8, 0, 0, 15, 8), "",
     "Y4M 4:2:2 needs an even width (readers size the chroma of odd ones differently); write "
     "15 x 8 as a raw file (-format raw)"},
    {streamFor(k444, 8, 0, 0, 0, 8), "",
     "Y4M output: width and height must be 1 or more, not 0 x 8"},
    {streamFor(k444, 8, 0, 0, 16, -2), "",
     "Y4M output: width and height must be 1 or more, not 16 x -2"},
    {streamFor(k444, 8, 0, 0, 26755, 26755), "",
     "Y4M output: a frame of 26755 x 26755 would take more than 2147483648 bytes"},
    {streamFor(k420, 16, 0, 0, 46342, 20600), "",
     "Y4M output: a frame of 46342 x 20600 would take more than 2147483648 bytes"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->rateNum = 0; }), "",
     "Y4M output: frame rate must be n:d, two whole numbers from 1 up, not 0:1"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->rateDen = -1; }), "",
     "Y4M output: frame rate must be n:d, two whole numbers from 1 up, not 25:-1"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->aspectNum = 0; }), "",
     "Y4M output: aspect must be n:d, two whole numbers from 1 up, or 0:0, not 0:1"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->interlacing = 'x'; }), "",
     "Y4M output: interlacing must be p, t, b, m or ?"},
    // other X fields, carried after the writer's own, in their order
    {with(streamFor(k420, 8, 2, 2),
          [](Y4mStream* s) {
              s->range = Y4mRange::Full;
              // "XB=2" is there twice on purpose, and "X" is an empty field: the list is written
              // as it stands, with no sorting and no merging of repeats.
              s->otherXFields = {"XB=2", "X", "XA=1", "XB=2"};
          }),
     "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL XQSPHASE=2,2 XB=2 X XA=1 XB=2\n",
     ""},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->otherXFields = {"XYSCSS"}; }),
     "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444 XYSCSS\n", ""},
    {with(streamFor(k444, 8, 0, 0),
          [](Y4mStream* s) {
              // The first field is fine and the second is not, so this shows that the whole list
              // is checked and that one bad field refuses the header instead of being dropped.
              s->otherXFields = {"XA", "YB"};
          }),
     "",
     "Y4M output: cannot carry the X field \"YB\" (it must start with X and hold no space, "
     "carriage return or newline; XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and XYSCSS= are written "
     "afresh)"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->otherXFields = {""}; }), "",
     "Y4M output: cannot carry the X field \"\" (it must start with X and hold no space, "
     "carriage return or newline; XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and XYSCSS= are written "
     "afresh)"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->otherXFields = {"XA B"}; }), "",
     "Y4M output: cannot carry the X field \"XA B\" (it must start with X and hold no space, "
     "carriage return or newline; XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and XYSCSS= are written "
     "afresh)"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->otherXFields = {"XA\r"}; }), "",
     "Y4M output: cannot carry the X field \"XA?\" (it must start with X and hold no space, "
     "carriage return or newline; XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and XYSCSS= are written "
     "afresh)"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->otherXFields = {"XA\nB"}; }), "",
     "Y4M output: cannot carry the X field \"XA?B\" (it must start with X and hold no space, "
     "carriage return or newline; XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and XYSCSS= are written "
     "afresh)"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->otherXFields = {"XYSCSS=444"}; }), "",
     "Y4M output: cannot carry the X field \"XYSCSS=444\" (it must start with X and hold no "
     "space, carriage return or newline; XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and XYSCSS= "
     "are written afresh)"},
    {with(streamFor(k444, 8, 0, 0), [](Y4mStream* s) { s->otherXFields = {"XCOLORRANGE=FULL"}; }),
     "",
     "Y4M output: cannot carry the X field \"XCOLORRANGE=FULL\" (it must start with X and hold "
     "no space, carriage return or newline; XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and "
     "XYSCSS= are written afresh)"},
    {with(streamFor(k420, 10, 0, 0), [](Y4mStream* s) { s->otherXFields = {"XQSPHASE=0,0"}; }), "",
     "Y4M output: cannot carry the X field \"XQSPHASE=0,0\" (it must start with X and hold no "
     "space, carriage return or newline; XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and XYSCSS= "
     "are written afresh)"},
    {with(streamFor(k420, 10, 0, 0), [](Y4mStream* s) { s->otherXFields = {"XQSFIELDPHASE=1,3"}; }),
     "",
     "Y4M output: cannot carry the X field \"XQSFIELDPHASE=1,3\" (it must start with X and hold "
     "no space, carriage return or newline; XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and "
     "XYSCSS= are written afresh)"},
    // a line longer than the reader takes (4096 bytes): the writer's own
    // 35 bytes and a space, an X field of 4060, the newline
    {with(streamFor(k444, 8, 0, 0),
          [](Y4mStream* s) { s->otherXFields = {"X" + std::string(4059, 'a')}; }),
     "", "Y4M output: the header line would take 4097 bytes, more than the 4096 readers take"},
};
#undef UNSITED
#undef UNSITED422

// Builds each header and compares the full text, so a change of field order or spacing fails here
// even if the reader would still take the line.
TEST(Y4mWrite, HeaderLines)
{
    for (const BuildCase& c : kBuilds) {
        // A refused row has no line to show, so its expected message names it in the trace.
        SCOPED_TRACE(std::string(*c.line ? c.line : c.message));
        std::string line = "unset";
        std::string error;
        const bool ok = buildY4mHeader(c.stream, &line, &error);
        EXPECT_EQ(ok, *c.line != '\0');
        if (ok) {
            EXPECT_EQ(line, c.line);
        } else {
            EXPECT_EQ(error, c.message);
            // A refused header must not leave half a line behind, which a caller could write out
            // by mistake.
            EXPECT_EQ(line, "unset");
        }
    }
    // The text written before a frame. It is the same as the first row of kFrameLines, which the
    // reader takes as a frame line of 6 bytes.
    EXPECT_STREQ(kY4mFrameLine, "FRAME\n");
}

// A layout, a depth and a size with the bytes of one frame, the frame line not counted. -1 stands
// for a stream without a valid size.
struct FrameBytesCase {
    Y4mChroma chroma;
    int depth;
    int32_t width, height;
    int64_t bytes;
};

// Depths over 8 take two bytes a sample, so 9 bits doubles 192 to 384. In 4:1:1 the chroma width
// is a quarter rounded up: 5 gives 2, hence 15 + 2 * 2 * 3 = 27. Exactly 2147483648 bytes are
// allowed, and one row of 65536 more is not. With both sides at 2147483647 the product for three
// planes no longer fits in a signed 64-bit number, so the limit must be tested before multiplying
// out.
const FrameBytesCase kFrameBytes[] = {
    {k444, 8, 16, 8, 384},
    {k444, 8, 5, 3, 45},
    {k444, 10, 5, 3, 90},
    {k444, 16, 1920, 1080, 12441600},
    {k420, 8, 16, 8, 192},
    {k420, 8, 1920, 1080, 3110400},
    {k420, 9, 16, 8, 384},
    {k420, 8, 5, 3, 15 + 2 * 3 * 2},   // the reader's odd sizes: chroma rounded up
    {k420, 8, 1, 1, 3},
    {Y4mChroma::C422, 8, 5, 3, 15 + 2 * 3 * 3},
    {Y4mChroma::C411, 8, 5, 3, 15 + 2 * 2 * 3},
    {Y4mChroma::C444Alpha, 12, 5, 3, 120},
    {Y4mChroma::Mono, 14, 5, 3, 30},
    {k444, 8, 0, 3, -1},
    {k444, 8, 3, -1, -1},
    {k444, 7, 3, 3, -1},
    {k444, 17, 3, 3, -1},
    {Y4mChroma::Mono, 8, 65536, 32768, 2147483648},
    {Y4mChroma::Mono, 8, 65536, 32769, -1},
    {k444, 8, 2147483647, 2147483647, -1},
    {Y4mChroma::C444Alpha, 16, 2147483647, 2147483647, -1},
};

TEST(Y4mWrite, FrameBytes)
{
    for (const FrameBytesCase& c : kFrameBytes) {
        // The phases are 0 0 throughout, which the writer refuses for 4:2:0 at 8 bits. The size is
        // still expected, as it does not depend on whether a header can be written.
        const Y4mStream s = streamFor(c.chroma, c.depth, 0, 0, c.width, c.height);
        EXPECT_EQ(y4mFrameBytes(s), c.bytes)
            << describe(c.chroma) << " " << c.depth << " " << c.width << " x " << c.height;
    }
}

// Every stream the writer takes reads back as it was, with its phase pair.
TEST(Y4mWrite, HeadersReadBack)
{
    // Collects the streams first and checks them in one loop afterwards, so that their number can
    // be verified in between.
    std::vector<Y4mStream> streams;
    for (int depth : {8, 9, 10, 12, 14, 16}) {
        for (Y4mRange range : {kUnknown, kFull, kLimited}) {
            // An odd size, which 4:4:4 may have; the 4:2:0 streams below use an even one, as the
            // writer demands.
            Y4mStream s = streamFor(k444, depth, 0, 0, 7, 3);
            s.range = range;
            streams.push_back(s);
            for (int x = 0; x < 4; ++x)
                for (int y = 0; y < 4; ++y) {
                    Y4mStream t = streamFor(k420, depth, x, y, 1920, 1080);
                    t.range = range;
                    t.rateNum = 60000;
                    t.rateDen = 1001;
                    // x + y runs from 0 to 6, so all five letters come up: 0 0 gives p, 3 1 gives
                    // "?", and 3 3 wraps round to t.
                    t.interlacing = "ptbm?"[(x + y) % 5];
                    // Both numbers depend on the same test, so the aspect is either 16:11 or the
                    // unknown 0:0, and not the mixed form the writer refuses.
                    t.aspectNum = x == 3 ? 0 : 16;
                    t.aspectDen = x == 3 ? 0 : 11;
                    std::string tag, error;
                    // Lets the writer itself drop the pairs it has no tag for. At 8 bits just 0 2
                    // and 2 2 remain; at the deeper five depths all 16 stay.
                    if (y4mColourTag(t, &tag, &error))
                        streams.push_back(t);
                }
        }
    }
    // 6 depths x 3 ranges x (one 4:4:4 + 16 pairs, 2 of them at 8 bits)
    ASSERT_EQ(streams.size(), size_t(3 * (6 + 5 * 16 + 2)));
    // Other X fields, carried in order; the longest line the reader takes.
    for (Y4mStream& s : streams)
        if (s.depth == 12)
            s.otherXFields = {"XZ", "XA=" + std::to_string(s.phaseX), "X"};
    // The 35 bytes of the writer's own fields, a space, 4059 bytes of X field and the newline make
    // 4096. One more "a" gives the line that the last row of kBuilds expects to be refused.
    Y4mStream longest = streamFor(k444, 8, 0, 0);
    longest.otherXFields = {"X" + std::string(4058, 'a')};   // 4096 bytes in all
    streams.push_back(longest);
    for (const Y4mStream& s : streams) {
        std::string line, error;
        ASSERT_TRUE(buildY4mHeader(s, &line, &error)) << error;
        // A fresh stream, so what is compared below comes from the parsed line and not from the
        // stream that was written.
        Y4mStream r;
        size_t consumed = 0;
        ASSERT_TRUE(parseY4mHeader(reinterpret_cast<const uint8_t*>(line.data()), line.size(), &r,
                                   &consumed, &error))
            << line << error;
        SCOPED_TRACE(line);
        EXPECT_EQ(consumed, line.size());
        EXPECT_EQ(r.width, s.width);
        EXPECT_EQ(r.height, s.height);
        EXPECT_EQ(r.rateNum, s.rateNum);
        EXPECT_EQ(r.rateDen, s.rateDen);
        EXPECT_EQ(r.interlacing, s.interlacing);
        EXPECT_EQ(r.aspectNum, s.aspectNum);
        EXPECT_EQ(r.aspectDen, s.aspectDen);
        EXPECT_EQ(describe(r.chroma), describe(s.chroma));
        EXPECT_EQ(r.depth, s.depth);
        EXPECT_EQ(int(r.range), int(s.range));
        // The list holds just 4:4:4 and 4:2:0, so this test is enough to tell whether a phase is
        // due. Streams in 4:2:2 carry a phase too, and adding some to the list would mean widening
        // the condition here and in the next line.
        EXPECT_EQ(r.phaseKnown, s.chroma == k420);
        if (s.chroma == k420) {
            // The deep tags tell no siting, so for those the pair can come back through XQSPHASE
            // alone. At 8 bits the tag and the field both give it, and have to agree.
            EXPECT_EQ(r.phaseX, s.phaseX);
            EXPECT_EQ(r.phaseY, s.phaseY);
        }
        EXPECT_EQ(y4mFrameBytes(r), y4mFrameBytes(s));
        EXPECT_EQ(r.otherXFields, s.otherXFields);
    }
}

// ---- the files ffmpeg writes ----

struct FixtureCase {
    const char* name;
    ParsedHeader want;
    int frames;
};

// For the 15 x 7 file the 169 bytes are 105 of luma and two chroma planes of 8 x 4, which is 105 +
// 64.
const FixtureCase kFixtures[] = {
    {"ffmpeg_yuv444p_16x8.y4m", parsed().range(kLimited).bytes(384), 2},
    {"ffmpeg_yuv444p_pc_16x8.y4m", parsed().range(kFull).bytes(384), 2},
    {"ffmpeg_yuv444p10_16x8.y4m", parsed().colour(k444, 10).range(kLimited).bytes(768), 2},
    {"ffmpeg_yuv444p12_16x8.y4m", parsed().colour(k444, 12).range(kLimited).bytes(768), 2},
    {"ffmpeg_yuv444p16_16x8.y4m", parsed().colour(k444, 16).range(kLimited).bytes(768), 2},
    {"ffmpeg_yuv420p_left_16x8.y4m", parsed().colour(k420).sited(0, 2).bytes(192), 2},
    {"ffmpeg_yuv420p_center_16x8.y4m", parsed().colour(k420).sited(2, 2).bytes(192), 2},
    {"ffmpeg_yuv420p_topleft_16x8.y4m", parsed().colour(k420).sited(0, 0).bytes(192), 2},
    {"ffmpeg_yuv420p10_16x8.y4m", parsed().colour(k420, 10).range(kLimited).bytes(384), 2},
    {"ffmpeg_yuv420p_15x7.y4m",
     parsed().size(15, 7).aspect(14, 15).colour(k420).sited(2, 2).range(kLimited).bytes(169), 2},
    {"ffmpeg_yuv420p_tff_sar4x3_16x8.y4m",
     parsed().rate(30000, 1001).interlaced('t').aspect(4, 3).colour(k420).sited(2, 2).bytes(192),
     2},
};

// Each file read as a program reads a pipe: the header, then frame lines
// and frames until a clean end; the frames fill the file exactly. Deep
// samples are little-endian and within their depth.
TEST(Y4mFixtures, FfmpegFilesRead)
{
    // A run over real files, where headers, frame lines and planes follow one another. An error in
    // the count of any one of them throws the next read off its place.
    for (const FixtureCase& c : kFixtures) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(Y4M_FIXTURES_DIR) + "/" + c.name;
        FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr) << path;
        Y4mStream s;
        std::string error;
        ASSERT_TRUE(readY4mHeader(file, &s, &error)) << error;
        expectStream(s, c.want, c.name);
        int frames = 0;
        Y4mFrameStart start;
        // Sized from the row and not from the parsed stream. A wrong size in the stream has been
        // reported by expectStream already, but does not stop the test, and the reading goes on
        // with the expected size.
        std::vector<uint8_t> frame(size_t(c.want.frameBytes));
        // The reader leaves the file at the first byte of the planes, and the fread has to take
        // them whole, so that the next call meets either a frame line or the end.
        while ((start = readY4mFrameLine(file, &error)) == Y4mFrameStart::Frame) {
            // A short read means that the file ended inside the planes; going on from there would
            // just report follow-up errors.
            ASSERT_EQ(std::fread(frame.data(), 1, frame.size(), file), frame.size());
            ++frames;
            if (s.depth > 8) {
                for (size_t i = 0; i + 1 < frame.size(); i += 2) {
                    // The low byte comes first, and the shift binds tighter than the |. The bytes
                    // 0x34 0x02 make 0x0234, which is 564.
                    const int sample = frame[i] | frame[i + 1] << 8;
                    // At 10 bits a sample must be below 1024. Read in the wrong byte order the
                    // example above would be 0x3402, or 13314, and fail. At 16 bits the limit is
                    // 65536, which two bytes cannot reach, so there the check says nothing.
                    ASSERT_LT(sample, 1 << s.depth) << "sample " << i / 2;
                }
            }
        }
        // The loop ends on End and on Error alike. This tells them apart: bytes left over after
        // the last frame would not give a clean end.
        EXPECT_EQ(start, Y4mFrameStart::End) << error;
        EXPECT_EQ(frames, c.frames);
        std::fclose(file);
    }
}

// A file cut before a frame line ends cleanly; cut inside one it is an error;
// cut inside the planes the frame line still reads and the planes come short.
TEST(Y4mFixtures, CutFiles)
{
    const std::vector<uint8_t> whole =
        readFileBytes(std::string(Y4M_FIXTURES_DIR) + "/ffmpeg_yuv444p_16x8.y4m");
    // The bytes of the header line with its newline: 35 up to C444, 11 for " XYSCSS=444", 20 for "
    // XCOLORRANGE=LIMITED", and 1.
    const size_t header = 67;   // "YUV4MPEG2 ... XCOLORRANGE=LIMITED\n"
    // Two frames, each a frame line of 6 bytes and 384 bytes of planes, make 847 bytes in all. The
    // cuts below are worked out from these numbers, so a fixture made anew with another header has
    // to stop the test here.
    ASSERT_EQ(whole.size(), header + 2 * (6 + 384));
    // How much of the file is shown to the parser, how many whole frames that holds, and the
    // answer that ends the loop.
    struct Case {
        size_t length;
        int frames;
        Y4mFrameStart last;
    };
    // In bytes the cuts are 67, 70, 457, 462 and 847. At 70 the parser sees "FRA", at 462 "FRAME"
    // without its newline; both are errors, while the other three fall on a border between frames.
    const Case cases[] = {
        {header, 0, Y4mFrameStart::End},
        {header + 3, 0, Y4mFrameStart::Error},
        {header + 6 + 384, 1, Y4mFrameStart::End},
        {header + 6 + 384 + 5, 1, Y4mFrameStart::Error},
        {header + 2 * (6 + 384), 2, Y4mFrameStart::End},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        size_t at = 0;
        Y4mStream s;
        std::string error;
        // The buffer holds the whole file, and c.length alone makes it look cut. A parser that
        // looked past the given size would find the missing bytes there and give the wrong answer.
        ASSERT_TRUE(parseY4mHeader(whole.data(), c.length, &s, &at, &error)) << error;
        ASSERT_EQ(at, header);
        int frames = 0;
        Y4mFrameStart start;
        size_t line = 0;
        // Walks through memory with an offset, as the FILE* test does with the file position. The
        // count for the frame line goes into a variable of its own, since the parser reports the
        // length of that line and not a place in the file.
        while ((start = parseY4mFrameLine(whole.data() + at, c.length - at, &line, &error)) ==
               Y4mFrameStart::Frame) {
            // Steps over the frame line and the planes at once: the first frame leads from 67 to
            // 67 + 6 + 384 = 457.
            at += line + 384;
            // Must hold before the loop condition is evaluated again. The sizes are unsigned, so
            // with the offset beyond the end c.length - at would wrap to a huge number and the
            // parser would read outside the buffer.
            ASSERT_LE(at, c.length);
            ++frames;
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(start, c.last);
    }
}

}   // namespace
