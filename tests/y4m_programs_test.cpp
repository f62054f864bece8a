// Y4M and the standard streams through both programs, as users run them:
// what ffprobe reads from every kind of Y4M output, quartersieve reading
// Y4M (as other writers make it, interlaced input refused), its -range and
// the clipped chroma of limited-range material, the refusals before any
// file is made, frames on standard output with the console text on
// standard error, FIFOs kept open, a reader that goes away, and the real
// encoders at the end of a pipe.
#include "image_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;

// Runs a shell command line in dir; its status, standard output and error.
ProgramResult shell(const std::string& dir, const std::string& line)
{
    return runShell(line, dir);
}

std::string q(const std::string& word)
{
    return "'" + word + "'";
}

// Three 64 x 32 stills whose colours change with the index.
void writeStills(const ScratchDir& dir, uint32_t w = 64, uint32_t h = 32)
{
    for (uint32_t n = 1; n <= 3; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), indexColouredDpx(w, h, n));
}

std::string pack(const std::vector<std::string>& extra)
{
    std::string line = q(kStillstack) + " -d . -i s -fidx 1 -lidx 3";
    for (const std::string& e : extra)
        line += " " + e;
    return line;
}

std::string ffprobe(const std::string& dir, const std::string& file)
{
    return shell(dir, "ffprobe -v error -show_entries "
                      "stream=width,height,pix_fmt,chroma_location,color_range -of compact " +
                          file)
        .out;
}

TEST(Y4mPrograms, FfprobeReadsEveryKindOfOutput)
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed (apt-get install ffmpeg)";
    ScratchDir dir;
    writeStills(dir);
    writeFileBytes(dir.file("raw.yuv"), randomBytes(2 * 3 * 64 * 32, 8));
    struct Case {
        std::string command;
        std::string probed;
    };
    const std::string qs = q(kQuartersieve) + " 64 32 ";
    // A Y4M input with other writers' X fields, carried to the output.
    const std::string tagged = "sed '1s/$/ XFOO=1 XBAR/' a.y4m > x.y4m && " + qs + "x.y4m ";
    const Case cases[] = {
        {pack({"-o", "a.y4m"}),
         "stream|width=64|height=32|pix_fmt=yuv444p|color_range=pc|chroma_location=unspecified"},
        {pack({"-o", "b.y4m", "-depth", "10", "-matrix", "bt709"}),
         "stream|width=64|height=32|pix_fmt=yuv444p10le|color_range=tv|chroma_location="
         "unspecified"},
        {pack({"-o", "c", "-format", "y4m", "-depth", "16", "-matrix", "bt2020", "-range", "full"}),
         "stream|width=64|height=32|pix_fmt=yuv444p16le|color_range=pc|chroma_location="
         "unspecified"},
        {qs + "a.y4m d.y4m -phase 0 2 -range limited",
         "stream|width=64|height=32|pix_fmt=yuv420p|color_range=tv|chroma_location=left"},
        {qs + "a.y4m e.y4m -phase 0 2",
         "stream|width=64|height=32|pix_fmt=yuv420p|color_range=pc|chroma_location=left"},
        {qs + "a.y4m f.y4m -phase 2 2",
         "stream|width=64|height=32|pix_fmt=yuv420p|color_range=pc|chroma_location=center"},
        {qs + "b.y4m g.y4m -phase 1 3 -depth 10", "stream|width=64|height=32|pix_fmt=yuv420p10le|"
                                                  "color_range=tv|chroma_location=unspecified"},
        {qs + "b.y4m h.y4m -phase 0 0 -depth 10 -range FULL",
         "stream|width=64|height=32|pix_fmt=yuv420p10le|color_range=pc|chroma_location="
         "unspecified"},
        {qs + "raw.yuv i.y4m -phase 2 2",
         "stream|width=64|height=32|pix_fmt=yuv420p|color_range=unknown|chroma_location=center"},
        {qs + "raw.yuv j.y4m -phase 2 2 -range Limited",
         "stream|width=64|height=32|pix_fmt=yuv420p|color_range=tv|chroma_location=center"},
        {tagged + "k.y4m -phase 0 2",
         "stream|width=64|height=32|pix_fmt=yuv420p|color_range=pc|chroma_location=left"},
    };
    const char* names[] = {"a.y4m", "b.y4m", "c",     "d.y4m", "e.y4m", "f.y4m",
                           "g.y4m", "h.y4m", "i.y4m", "j.y4m", "k.y4m"};
    static_assert(std::size(names) == std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].command);
        const ProgramResult r = shell(dir.path(), cases[i].command);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(ffprobe(dir.path(), names[i]), cases[i].probed + "\n");
    }
    // The header: the tags, and the phase pair of our own.
    const std::vector<uint8_t> g = readFileBytes(dir.file("g.y4m"));
    const std::string line(g.begin(), std::find(g.begin(), g.end(), uint8_t('\n')));
    EXPECT_EQ(line, "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED XQSPHASE=1,3");
    const std::vector<uint8_t> k = readFileBytes(dir.file("k.y4m"));
    EXPECT_EQ(
        std::string(k.begin(), std::find(k.begin(), k.end(), uint8_t('\n'))),
        "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C420mpeg2 XCOLORRANGE=FULL XQSPHASE=0,2 XFOO=1 XBAR");
}

// stillstack -fields: the stills are whole interlaced frames, and a Y4M
// output says in which order their fields come (It, Ib) and nothing else
// changes; ffprobe reads the order. A raw output, which cannot tell it,
// and another word are refused before any file is made.
TEST(Y4mPrograms, StillstackTellsTheFieldOrder)
{
    ScratchDir dir;
    writeStills(dir);
    ASSERT_EQ(shell(dir.path(), pack({"-o", "p.y4m", "-depth", "10"})).exitStatus, 0);
    const std::vector<uint8_t> progressive = readFileBytes(dir.file("p.y4m"));
    const std::string line = "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C444p10 XCOLORRANGE=FULL\n";
    ASSERT_EQ(std::string(progressive.begin(), progressive.begin() + ptrdiff_t(line.size())), line);
    const struct {
        const char* word;
        char letter;
        const char* order;   // ffprobe's field_order
        const char* told;    // the summary's format line
    } cases[] = {
        {"tff", 't', "tt", "y4m at 25:1 fps, top field first"},
        {"bff", 'b', "bb", "y4m at 25:1 fps, bottom field first"},
        {"TFF", 't', "tt", "y4m at 25:1 fps, top field first"},
        {"Bff", 'b', "bb", "y4m at 25:1 fps, bottom field first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const ProgramResult r =
            shell(dir.path(), pack({"-o", "i.y4m", "-depth", "10", "-fields", c.word}));
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("====Format \t\t: ") + c.told + " \n"), std::string::npos)
            << r.out;
        std::vector<uint8_t> expected = progressive;
        expected[std::string("YUV4MPEG2 W64 H32 F25:1 I").size()] = uint8_t(c.letter);
        EXPECT_EQ(readFileBytes(dir.file("i.y4m")), expected);
        if (haveTool("ffprobe")) {
            EXPECT_EQ(shell(dir.path(), "ffprobe -v error -show_entries stream=field_order -of "
                                        "csv=p=0 i.y4m")
                          .out,
                      std::string(c.order) + "\n");
        }
    }
    const struct {
        std::vector<std::string> options;
        std::string output;
        std::string message;
    } refused[] = {
        {{"-o", "r.yuv", "-fields", "tff"},
         "r.yuv",
         "option -fields goes with Y4M output (-format y4m, or an output named .y4m): a raw file "
         "does not tell its field order"},
        {{"-o", "r.y4m", "-format", "raw", "-fields", "bff"},
         "r.y4m",
         "option -fields goes with Y4M output (-format y4m, or an output named .y4m): a raw file "
         "does not tell its field order"},
        {{"-o", "r.y4m", "-fields", "progressive"},
         "r.y4m",
         "option -fields needs tff or bff, not \"progressive\""},
        {{"-o", "r.y4m", "-fields", "tt"}, "r.y4m", "option -fields needs tff or bff, not \"tt\""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.options.back());
        const ProgramResult r = shell(dir.path(), pack(c.options));
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_FALSE(fileExists(dir.file(c.output)));
    }
}

// Every Y4M kind quartersieve writes, 4:2:0 and 4:2:2 at every depth with
// a tag, is read by ffprobe as the pixel format it is; 8-bit 4:2:0 tells
// its siting, the others none.
TEST(Y4mPrograms, FfprobeReadsEveryDepthOfBothLayouts)
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed (apt-get install ffmpeg)";
    ScratchDir dir;
    writeFileBytes(dir.file("in8.yuv"), randomBytes(2 * 3 * 64 * 32, 21));
    const std::vector<uint8_t> words = randomBytes(2 * 3 * 64 * 32 * 2, 22);
    for (const char* subsample : {"420", "422"})
        for (const int depth : {8, 9, 10, 12, 14, 16}) {
            const std::string d = std::to_string(depth);
            // Words of the depth's bits (a sample above is refused).
            std::vector<uint8_t> in16 = words;
            for (size_t i = 1; i < in16.size(); i += 2)
                in16[i] &= uint8_t(depth > 8 ? (1 << (depth - 8)) - 1 : 0);
            writeFileBytes(dir.file("in16.yuv"), in16);
            SCOPED_TRACE(std::string(subsample) + " at " + d + " bits");
            const bool is420 = std::string(subsample) == "420";
            const ProgramResult r =
                shell(dir.path(), q(kQuartersieve) + " 64 32 " + (depth == 8 ? "in8" : "in16") +
                                      ".yuv out.y4m -subsample " + subsample + " -depth " + d +
                                      (is420        ? " -phase 0 2"
                                       : depth == 8 ? " -phase 0 0"
                                                    : " -phase 3 0") +
                                      " -range limited");
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            const std::string format =
                std::string("yuv") + subsample + "p" + (depth == 8 ? std::string() : d + "le");
            EXPECT_EQ(ffprobe(dir.path(), "out.y4m"),
                      "stream|width=64|height=32|pix_fmt=" + format +
                          "|color_range=tv|chroma_location=" +
                          (is420 && depth == 8 ? "left" : "unspecified") + "\n");
        }
}

// quartersieve reads Y4M as it reads raw frames: the same 4:2:0 samples,
// frame lines with parameters too; its refusals, and a damaged frame line
// that ends the run with the frames before it kept.
TEST(Y4mPrograms, QuartersieveReadsY4mInput)
{
    ScratchDir dir;
    writeStills(dir);
    ASSERT_EQ(shell(dir.path(), pack({"-o", "raw.yuv", "-depth", "10"})).exitStatus, 0);
    ASSERT_EQ(
        shell(dir.path(), pack({"-o", "in.y4m", "-depth", "10", "-fps", "24000:1001"})).exitStatus,
        0);
    const std::string qs = q(kQuartersieve) + " 64 32 ";
    ASSERT_EQ(shell(dir.path(), qs + "raw.yuv raw420.yuv -depth 10 -phase 1 3").exitStatus, 0);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const ProgramResult r = shell(dir.path(), qs +
                                                      "in.y4m out.yuv -depth 10 -phase 1 3 "
                                                      "-threads " +
                                                      threads);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")),
                              readFileBytes(dir.file("raw420.yuv")), layout420(64, 32, 2)));
        // Through a pipe, with the frame rate carried over to the output.
        const ProgramResult piped =
            shell(dir.path(), "cat in.y4m | " + qs + "- piped.y4m -depth 10 -threads " + threads);
        EXPECT_EQ(piped.exitStatus, 0) << piped.err;
        const std::vector<uint8_t> out = readFileBytes(dir.file("piped.y4m"));
        const std::string line = "YUV4MPEG2 W64 H32 F24000:1001 Ip A1:1 C420p10 XCOLORRANGE=FULL "
                                 "XQSPHASE=0,0\n";
        ASSERT_GE(out.size(), line.size());
        EXPECT_EQ(std::string(out.begin(), out.begin() + ptrdiff_t(line.size())), line);
    }

    // Frame lines with parameters are frame lines; a damaged one ends the
    // run after the frames before it.
    std::vector<uint8_t> y4m = readFileBytes(dir.file("in.y4m"));
    const std::string header(y4m.begin(), std::find(y4m.begin(), y4m.end(), uint8_t('\n')) + 1);
    const size_t frame = 3 * 64 * 32 * 2;
    auto frameAt = [&](int k) {
        const auto start = y4m.begin() + ptrdiff_t(header.size() + k * (6 + frame) + 6);
        return std::vector<uint8_t>(start, start + ptrdiff_t(frame));
    };
    std::vector<uint8_t> edited(header.begin(), header.end());
    for (const char* line : {"FRAME Ixyz\n", "FRAME\n", "FRAMEX\n"}) {
        edited.insert(edited.end(), line, line + std::strlen(line));
        const std::vector<uint8_t> f = frameAt(int(edited.size() % 3));
        edited.insert(edited.end(), f.begin(), f.end());
    }
    writeFileBytes(dir.file("edited.y4m"), edited);
    for (const char* threads : {"1", "4"}) {
        const ProgramResult r =
            shell(dir.path(), qs + "edited.y4m e.yuv -depth 10 -threads " + threads);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("\r     2 frames converted\n\nERROR: Y4M frame line"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(readFileBytes(dir.file("e.yuv")).size(), 2u * 64 * 32 * 3);
    }

    struct Refusal {
        std::string args;
        std::string message;
    };
    const Refusal refusals[] = {
        {"in.y4m o.yuv", "the Y4M input has 10-bit samples: give -depth 10"},
        {"in.y4m o.yuv -depth 12",
         "the Y4M input has 10-bit samples: give -depth 10 instead of -depth 12"},
        {"wrong.y4m o.yuv -depth 10", "the Y4M input is 64 x 32, not 64 x 32"},
        {"e.y4m o.yuv", "the Y4M input must be 4:4:4 (colour tag C444, or C444p9 to C444p16)"},
        {"long.y4m o.yuv", "Y4M header: the line is longer than 4096 bytes"},
    };
    ASSERT_EQ(shell(dir.path(), pack({"-o", "p8.y4m"})).exitStatus, 0);
    ASSERT_EQ(shell(dir.path(), qs + "p8.y4m e.y4m -phase 0 2").exitStatus, 0);
    // A header of another size, and one without an end.
    std::string wrong = "YUV4MPEG2 W32 H32 F25:1 C444p10\n";
    writeFileBytes(dir.file("wrong.y4m"), std::vector<uint8_t>(wrong.begin(), wrong.end()));
    std::string hostile = "YUV4MPEG2 W64 H32 X" + std::string(8 << 20, 'x');
    writeFileBytes(dir.file("long.y4m"), std::vector<uint8_t>(hostile.begin(), hostile.end()));
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.args);
        const ProgramResult r = shell(dir.path(), qs + c.args);
        EXPECT_EQ(r.exitStatus, 1);
        const std::string message =
            c.args.rfind("wrong", 0) == 0 ? "the Y4M input is 32 x 32, not 64 x 32" : c.message;
        EXPECT_EQ(r.err.rfind("\nERROR: " + message + "\n", 0), 0u) << r.err;
        EXPECT_FALSE(fileExists(dir.file("o.yuv")));
        if (!kSanitizerBuild) {
            EXPECT_LT(r.peakMemoryKiB, 64 * 1024);
        }
    }
}

// Planar 4:4:4 frames of depth-bit samples (bytes, or little-endian words
// above 8 bits), each row by row: luma random over the whole code range,
// its extremes included; chroma jumping at random between 0 and the top
// code, which the filter's negative lobes overshoot on both sides.
std::vector<uint8_t> overshootingFrames(int frames, int32_t w, int32_t h, int depth)
{
    const int top = (1 << depth) - 1;
    const size_t samples = size_t(frames) * 3 * size_t(w) * size_t(h);
    const std::vector<uint8_t> noise = randomBytes(samples, 11);
    std::vector<uint8_t> bytes;
    for (size_t n = 0; n < samples; ++n) {
        const bool luma = n / (size_t(w) * size_t(h)) % 3 == 0;
        const int v = luma ? noise[n] * top / 255 : (noise[n] & 1) * top;
        bytes.push_back(uint8_t(v & 255));
        if (depth > 8)
            bytes.push_back(uint8_t(v >> 8));
    }
    return bytes;
}

// A Y4M stream of the given header line (newline included) and frames of
// frameBytes bytes, each after frameLine.
std::vector<uint8_t> y4mOf(const std::string& header, const std::string& frameLine,
                           const std::vector<uint8_t>& frames, size_t frameBytes)
{
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (size_t at = 0; at < frames.size(); at += frameBytes) {
        bytes.insert(bytes.end(), frameLine.begin(), frameLine.end());
        bytes.insert(bytes.end(), frames.begin() + ptrdiff_t(at),
                     frames.begin() + ptrdiff_t(at + frameBytes));
    }
    return bytes;
}

// A sample of a 4:2:0 stream, and its place.
int sampleAt(const std::vector<uint8_t>& bytes, size_t n, int depth)
{
    return depth > 8 ? bytes[2 * n] | bytes[2 * n + 1] << 8 : bytes[n];
}

// -range full|limited: the output's XCOLORRANGE (over a Y4M input's own),
// and with a limited range the filtered chroma clipped to the codes the
// video standards leave for samples, 1..254 at 8 bits, 4..1019 at 10; luma
// as it was. Without a limited range the bytes are the filter's as before.
// The same bytes at one thread and at four, raw or Y4M output.
TEST(Y4mPrograms, RangeTagsTheOutputAndLimitedClipsTheChroma)
{
    const int32_t w = 64, h = 32;
    const int frames = 16;
    for (const int depth : {8, 10}) {
        SCOPED_TRACE(depth);
        ScratchDir dir;
        const std::string d = std::to_string(depth);
        const size_t b = depth > 8 ? 2 : 1;
        const size_t frame444 = 3 * size_t(w) * h * b;
        const size_t luma = size_t(w) * h;
        const size_t frame420 = (luma + 2 * size_t(w / 2) * (h / 2)) * b;
        const std::vector<uint8_t> input = overshootingFrames(frames, w, h, depth);
        writeFileBytes(dir.file("in.yuv"), input);
        const std::string tag = depth > 8 ? "C444p10" : "C444";
        const std::string start = "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 " + tag;
        writeFileBytes(dir.file("limited.y4m"),
                       y4mOf(start + " XCOLORRANGE=LIMITED\n", "FRAME\n", input, frame444));
        writeFileBytes(dir.file("full.y4m"),
                       y4mOf(start + " XCOLORRANGE=FULL\n", "FRAME\n", input, frame444));
        const std::string qs = q(kQuartersieve) + " 64 32 ";
        const std::string common = " -phase 2 2 -depth " + d;

        // The filter's own bytes, and what the clip makes of them.
        ASSERT_EQ(shell(dir.path(), qs + "in.yuv base.yuv -threads 1" + common).exitStatus, 0);
        const std::vector<uint8_t> base = readFileBytes(dir.file("base.yuv"));
        ASSERT_EQ(base.size(), frames * frame420);
        const int low = 1 << (depth - 8);
        const int high = (1 << depth) - low - 1;
        std::vector<uint8_t> clipped = base;
        bool overshoots[2] = {false, false};
        for (size_t n = 0; n < base.size() / b; ++n) {
            if (n % (frame420 / b) < luma)
                continue;
            const int v = sampleAt(base, n, depth);
            overshoots[0] = overshoots[0] || v == 0;
            overshoots[1] = overshoots[1] || v == (1 << depth) - 1;
            const int c = std::min(std::max(v, low), high);
            clipped[b * n] = uint8_t(c & 255);
            if (b == 2)
                clipped[2 * n + 1] = uint8_t(c >> 8);
        }
        // The input makes the filter reach both ends of the code range.
        ASSERT_TRUE(overshoots[0] && overshoots[1]);

        struct Case {
            std::string args;    // input, output and options
            bool limited;        // the chroma clipped
            std::string range;   // the output's XCOLORRANGE field, for Y4M
        };
        const Case cases[] = {
            {"in.yuv o.yuv", false, ""},
            {"in.yuv o.yuv -range full", false, ""},
            {"in.yuv o.yuv -range limited", true, ""},
            {"in.yuv o.yuv -range LiMiTeD", true, ""},
            {"in.yuv o.y4m", false, ""},
            {"in.yuv o.y4m -range FULL", false, " XCOLORRANGE=FULL"},
            {"in.yuv o.y4m -range limited", true, " XCOLORRANGE=LIMITED"},
            {"limited.y4m o.yuv", true, ""},
            {"limited.y4m o.y4m", true, " XCOLORRANGE=LIMITED"},
            {"limited.y4m o.y4m -range full", false, " XCOLORRANGE=FULL"},
            {"full.y4m o.y4m", false, " XCOLORRANGE=FULL"},
            {"full.y4m o.yuv -range Limited", true, ""},
            {"full.y4m o.y4m -range limited", true, " XCOLORRANGE=LIMITED"},
        };
        const std::string header =
            "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 " + std::string(depth > 8 ? "C420p10" : "C420jpeg");
        for (const Case& c : cases) {
            for (const char* threads : {"1", "4"}) {
                SCOPED_TRACE(c.args + " -threads " + threads);
                const std::string output = c.args.substr(c.args.find(' ') + 1, 5);
                std::remove(dir.file(output).c_str());
                const ProgramResult r =
                    shell(dir.path(), qs + c.args + common + " -threads " + threads);
                ASSERT_EQ(r.exitStatus, 0) << r.err;
                std::vector<uint8_t> out = readFileBytes(dir.file(output));
                if (output == "o.y4m") {
                    const Y4mParts parts = splitY4m(out, frame420);
                    EXPECT_EQ(parts.header, header + c.range + " XQSPHASE=2,2\n");
                    out = parts.frames;
                }
                EXPECT_TRUE(sameBytes(out, c.limited ? clipped : base, layout420(w, h, int(b))));
                // Luma as it came in, extremes included.
                for (int f = 0; f < frames && out.size() == base.size(); ++f)
                    ASSERT_TRUE(std::equal(out.begin() + ptrdiff_t(f * frame420),
                                           out.begin() + ptrdiff_t(f * frame420 + luma * b),
                                           input.begin() + ptrdiff_t(f * frame444)))
                        << "frame " << f;
            }
        }
    }
}

// quartersieve filters each frame as one picture or as two fields: mixed
// input (Im), which tells neither per frame, is refused before any file is
// made, an existing output kept. Ip, I? and no I are read as progressive,
// and the output says Ip. (It and Ib: QuartersieveFields.)
TEST(Y4mPrograms, MixedInputIsRefusedBeforeAnyFile)
{
    ScratchDir dir;
    const std::vector<uint8_t> frames = randomBytes(2 * 3 * 16 * 8, 12);
    writeFileBytes(dir.file("in.yuv"), frames);
    const std::string qs = q(kQuartersieve) + " 16 8 ";
    ASSERT_EQ(shell(dir.path(), qs + "in.yuv ref.yuv -phase 2 2").exitStatus, 0);
    const std::vector<uint8_t> ref = readFileBytes(dir.file("ref.yuv"));
    for (const char* field : {" Im", " Ip", " I?", ""}) {
        SCOPED_TRACE(field);
        const std::string tag = *field != '\0' ? std::string(field + 1) : std::string();
        const bool interlaced = tag == "Im";
        const std::string refusal = "\nERROR: the Y4M input is interlaced (" + tag +
                                    "): quartersieve filters progressive frames or fields (It, "
                                    "Ib), not mixed ones\n";
        writeFileBytes(dir.file("in.y4m"),
                       y4mOf("YUV4MPEG2 W16 H8 F25:1" + std::string(field) + " A1:1 C444\n",
                             "FRAME\n", frames, 3 * 16 * 8));
        for (const std::string output : {"o.yuv", "o.y4m"}) {
            for (const bool exists : {true, false}) {
                // The input named, and on standard input.
                for (const bool named : {true, false}) {
                    const std::string args =
                        named ? "in.y4m " + output : "- " + output + " < in.y4m";
                    SCOPED_TRACE(args + (exists ? " (exists)" : ""));
                    std::remove(dir.file(output).c_str());
                    if (exists)
                        writeFileBytes(dir.file(output), {9, 9, 9});
                    const ProgramResult r = shell(dir.path(), qs + args + " -phase 2 2");
                    if (interlaced) {
                        EXPECT_EQ(r.exitStatus, 1);
                        EXPECT_EQ(r.err.rfind(refusal, 0), 0u) << r.err;
                        if (exists) {
                            EXPECT_EQ(readFileBytes(dir.file(output)),
                                      (std::vector<uint8_t>{9, 9, 9}));
                        } else {
                            EXPECT_FALSE(fileExists(dir.file(output)));
                        }
                        continue;
                    }
                    ASSERT_EQ(r.exitStatus, 0) << r.err;
                    std::vector<uint8_t> out = readFileBytes(dir.file(output));
                    if (output == "o.y4m") {
                        const Y4mParts parts = splitY4m(out, 16 * 8 * 3 / 2);
                        EXPECT_EQ(parts.header,
                                  "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg XQSPHASE=2,2\n");
                        out = parts.frames;
                    }
                    EXPECT_TRUE(sameBytes(out, ref, layout420(16, 8)));
                }
            }
        }
    }
}

// Y4M input as other writers make it: an unknown rate (F0:0; the output
// then states -fps or 25:1), lines that end in CR LF, X fields of their
// own (carried to the output after ours, in order; XYSCSS, which tells the
// input's chroma, is not), and our XQSPHASE forwarded onto 4:4:4 (passed
// over). The frames are those of the raw input.
TEST(Y4mPrograms, QuartersieveTakesY4mAsOtherWritersMakeIt)
{
    ScratchDir dir;
    const std::vector<uint8_t> frames = randomBytes(3 * 3 * 16 * 8, 13);
    writeFileBytes(dir.file("in.yuv"), frames);
    const std::string qs = q(kQuartersieve) + " 16 8 ";
    ASSERT_EQ(shell(dir.path(), qs + "in.yuv ref.yuv -phase 0 2").exitStatus, 0);
    const std::vector<uint8_t> ref = readFileBytes(dir.file("ref.yuv"));
    struct Case {
        std::string header;   // the input's
        std::string frameLine;
        std::string options;
        std::string written;   // the output's header
    };
    const std::string ours = "C420mpeg2 XQSPHASE=0,2";
    const Case cases[] = {
        {"YUV4MPEG2 W16 H8 F0:0 Ip A1:1 C444\n", "FRAME\n", "",
         "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 " + ours + "\n"},
        {"YUV4MPEG2 W16 H8 F0:0 Ip A1:1 C444\n", "FRAME\n", " -fps 30000:1001",
         "YUV4MPEG2 W16 H8 F30000:1001 Ip A1:1 " + ours + "\n"},
        // ffmpeg's spelling of a rate, and the format word in capitals
        {"YUV4MPEG2 W16 H8 F0:0 Ip A1:1 C444\n", "FRAME\n", " -fps 24000/1001 -format Y4M",
         "YUV4MPEG2 W16 H8 F24000:1001 Ip A1:1 " + ours + "\n"},
        {"YUV4MPEG2 W16 H8 F50:1 Ip A1:1 C444 XCOLORRANGE=FULL\r\n", "FRAME\r\n", "",
         "YUV4MPEG2 W16 H8 F50:1 Ip A1:1 C420mpeg2 XCOLORRANGE=FULL XQSPHASE=0,2\n"},
        {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444 XYSCSS=444 XB=2 XCOLORRANGE=FULL XA=1 XB=2\n",
         "FRAME Ixyz\r\n", "",
         "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420mpeg2 XCOLORRANGE=FULL XQSPHASE=0,2 XB=2 XA=1 "
         "XB=2\n"},
        {"YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444 XQSPHASE=2,2 XC\n", "FRAME\n", "",
         "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 " + ours + " XC\n"},
    };
    for (const Case& c : cases) {
        writeFileBytes(dir.file("in.y4m"), y4mOf(c.header, c.frameLine, frames, 3 * 16 * 8));
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(c.header + c.options + " -threads " + threads);
            const ProgramResult r = shell(dir.path(), qs + "in.y4m o.y4m -phase 0 2" + c.options +
                                                          " -threads " + threads);
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            const Y4mParts parts = splitY4m(readFileBytes(dir.file("o.y4m")), 16 * 8 * 3 / 2);
            EXPECT_EQ(parts.header, c.written);
            EXPECT_TRUE(sameBytes(parts.frames, ref, layout420(16, 8)));
            // A raw output carries the frames alone.
            ASSERT_EQ(
                shell(dir.path(), qs + "in.y4m o.yuv -phase 0 2 -threads " + threads).exitStatus,
                0);
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file("o.yuv")), ref, layout420(16, 8)));
        }
    }
}

// A Y4M input's sample aspect ratio goes to quartersieve's output as it
// stands, unknown (A0:0, or no A) included, from a file and from a pipe, at
// every thread count; a raw input has none of its own: 1:1.
TEST(Y4mPrograms, QuartersieveCarriesTheInputsAspect)
{
    ScratchDir dir;
    const std::vector<uint8_t> frames = randomBytes(2 * 3 * 16 * 8, 14);
    writeFileBytes(dir.file("in.yuv"), frames);
    const std::string qs = q(kQuartersieve) + " 16 8 ";
    ASSERT_EQ(shell(dir.path(), qs + "in.yuv ref.yuv -phase 0 2").exitStatus, 0);
    const std::vector<uint8_t> ref = readFileBytes(dir.file("ref.yuv"));
    const bool probe = haveTool("ffprobe");
    struct Case {
        std::string aspect;    // the input's A field, "" for none
        std::string written;   // the output's
        std::string probed;    // what ffprobe makes of it
    };
    const Case cases[] = {
        {" A4:3", "A4:3", "4:3"}, {" A128:117", "A128:117", "128:117"},
        {" A0:0", "A0:0", "N/A"}, {"", "A0:0", "N/A"},
        {" A1:1", "A1:1", "1:1"},
    };
    for (const Case& c : cases) {
        writeFileBytes(dir.file("in.y4m"), y4mOf("YUV4MPEG2 W16 H8 F25:1 Ip" + c.aspect + " C444\n",
                                                 "FRAME\n", frames, 3 * 16 * 8));
        for (const std::string input : {"in.y4m", "- < in.y4m"}) {
            for (const char* threads : {"1", "4"}) {
                SCOPED_TRACE("A field \"" + c.aspect + "\", " + input + ", -threads " + threads);
                std::remove(dir.file("o.y4m").c_str());
                const std::string args = input == "in.y4m" ? "in.y4m o.y4m" : "- o.y4m < in.y4m";
                const ProgramResult r =
                    shell(dir.path(), qs + args + " -phase 0 2 -threads " + threads);
                ASSERT_EQ(r.exitStatus, 0) << r.err;
                const Y4mParts parts = splitY4m(readFileBytes(dir.file("o.y4m")), 16 * 8 * 3 / 2);
                EXPECT_EQ(parts.header,
                          "YUV4MPEG2 W16 H8 F25:1 Ip " + c.written + " C420mpeg2 XQSPHASE=0,2\n");
                EXPECT_TRUE(sameBytes(parts.frames, ref, layout420(16, 8)));
            }
        }
        if (probe) {
            const ProgramResult probed =
                shell(dir.path(), "ffprobe -v error -show_entries stream=sample_aspect_ratio -of "
                                  "csv=p=0 o.y4m");
            EXPECT_EQ(probed.out, c.probed + "\n") << c.aspect;
        }
    }
    // A raw input: square samples.
    ASSERT_EQ(shell(dir.path(), qs + "in.yuv r.y4m -phase 0 2").exitStatus, 0);
    EXPECT_EQ(splitY4m(readFileBytes(dir.file("r.y4m")), 16 * 8 * 3 / 2).header,
              "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420mpeg2 XQSPHASE=0,2\n");
}

// -fps with a sign or a blank anywhere is refused by both programs before
// any file is made, as any other word that is not n, n:d or n/d.
TEST(Y4mPrograms, FrameRatesWithASignOrABlankAreRefused)
{
    ScratchDir dir;
    writeStills(dir);
    writeFileBytes(dir.file("in.yuv"), randomBytes(3 * 16 * 6, 15));
    const std::vector<std::string> rates = {"+25",   "-25",   " 25",   "25 ",         "\t25",
                                            "25\n",  "+25:1", "-25:1", "25:+1",       "25:-1",
                                            "25/+1", "25/-1", "25: 1", "25 :1",       "25/ 1",
                                            " 25/1", "+0",    "-0",    "+30000/1001", "25:1 "};
    for (const std::string& rate : rates) {
        SCOPED_TRACE("-fps \"" + rate + "\"");
        const ProgramResult packed = runProgram(
            kStillstack,
            {"-d", ".", "-i", "s", "-fidx", "1", "-lidx", "3", "-o", "x.y4m", "-fps", rate},
            dir.path());
        EXPECT_EQ(packed.exitStatus, 1);
        EXPECT_EQ(packed.err, "option -fps needs n, n:d or n/d, whole numbers from 1 up, not \"" +
                                  rate + "\"\n");
        const ProgramResult converted = runProgram(
            kQuartersieve, {"16", "6", "in.yuv", "x.y4m", "-phase", "0", "2", "-fps", rate},
            dir.path());
        EXPECT_EQ(converted.exitStatus, 1);
        EXPECT_EQ(
            converted.err.rfind(
                "\nERROR: the frame rate must be n, n:d or n/d, whole numbers from 1 up\n", 0),
            0u)
            << converted.err;
        EXPECT_FALSE(fileExists(dir.file("x.y4m")));
    }
}

// Y4M refusals come before any file is made: a depth without a tag, a
// phase pair 8-bit Y4M cannot tell, an odd 4:2:0 size; and a still of
// another size ends stillstack's run like a bad still.
TEST(Y4mPrograms, RefusalsComeBeforeAnyFile)
{
    ScratchDir dir;
    writeStills(dir);
    writeFileBytes(dir.file("in.yuv"), randomBytes(3 * 15 * 7 * 2, 4));
    struct Case {
        std::string command;
        std::string err;
        std::string output;
    };
    const std::string qs = q(kQuartersieve) + " ";
    const Case cases[] = {
        {pack({"-o", "x.y4m", "-depth", "11"}),
         "Y4M output: no colour tag for 4:4:4 at 11 bits (there are tags for 8, 9, 10, 12, 14 "
         "and 16)\n",
         "x.y4m"},
        {pack({"-o", "x.yuv", "-format", "yuv"}), "option -format needs raw or y4m, not \"yuv\"\n",
         "x.yuv"},
        {pack({"-o", "x.y4m", "-fps", "29.97"}),
         "option -fps needs n, n:d or n/d, whole numbers from 1 up, not \"29.97\"\n", "x.y4m"},
        {qs + "16 7 in.yuv x.y4m -phase 1 2",
         "\nERROR: Y4M at 8 bits can tell only the chroma sitings of -phase 0 2 (left) and 2 2 "
         "(centre); write -phase 1 2 as a raw file (-format raw), or as Y4M from 10-bit material "
         "(made with stillstack -depth 10)\n",
         "x.y4m"},
        // C420paldv, which readers take for different sitings, is not written
        {qs + "16 6 in.yuv x.y4m -phase 0 0",
         "\nERROR: Y4M at 8 bits can tell only the chroma sitings of -phase 0 2 (left) and 2 2 "
         "(centre); write -phase 0 0 as a raw file (-format raw), or as Y4M from 10-bit material "
         "(made with stillstack -depth 10)\n",
         "x.y4m"},
        {qs + "16 6 in.yuv x -format y4m -phase 1 1 -phase 0 0",
         "\nERROR: Y4M at 8 bits can tell only the chroma sitings of -phase 0 2 (left) and 2 2 "
         "(centre); write -phase 0 0 as a raw file (-format raw), or as Y4M from 10-bit material "
         "(made with stillstack -depth 10)\n",
         "x"},
        {qs + "15 7 in.yuv x.y4m -phase 0 2", "\nERROR: Y4M 4:2:0 needs an even width and height",
         "x.y4m"},
        {qs + "16 7 in.yuv x -format mkv", "\nERROR: the output format must be raw or y4m\n", "x"},
        {qs + "16 6 in.yuv x.y4m -fps 29.97",
         "\nERROR: the frame rate must be n, n:d or n/d, whole numbers from 1 up\n", "x.y4m"},
        {qs + "16 6 in.yuv x.yuv -range tv", "\nERROR: the range must be full or limited\n",
         "x.yuv"},
        {qs + "16 6 in.yuv x.yuv -range ''", "\nERROR: the range must be full or limited\n",
         "x.yuv"},
        {qs + "16 6 in.yuv x.yuv -range full -phase 0 2 -range full",
         "\nERROR: error in command line parameters\n", "x.yuv"},
        {qs + "16 6 in.yuv x.yuv -phase 0 2 -range", "\nERROR: error in command line parameters\n",
         "x.yuv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ProgramResult r = shell(dir.path(), c.command);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_FALSE(fileExists(dir.file(c.output)));
    }

    // A still of another size: the frames before it, and its message.
    DpxRecipe other;
    other.width = 32;
    other.height = 32;
    other.words.assign(32 * 32, dpxWord(1, 2, 3));
    writeFileBytes(dir.file("s2.dpx"), buildDpx(other));
    const ProgramResult r = shell(dir.path(), pack({"-o", "sized.y4m", "-threads", "1"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find("current file : s2\nY4M output: this still is 32 x 32, the first was 64 "
                         "x 32 (a Y4M stream has one frame size)\n"),
              std::string::npos)
        << r.out;
    const std::vector<uint8_t> sized = readFileBytes(dir.file("sized.y4m"));
    const std::string header = "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C444 XCOLORRANGE=FULL\n";
    EXPECT_EQ(sized.size(), header.size() + 6 + 3 * 64 * 32);
    EXPECT_EQ(std::string(sized.begin(), sized.begin() + ptrdiff_t(header.size())), header);
}

// Frames on standard output ("-" or /dev/stdout): standard output holds the
// frames alone, everything else goes to standard error, the same text.
TEST(Y4mPrograms, FramesOnStandardOutputAndTextOnStandardError)
{
    ScratchDir dir;
    writeStills(dir);
    const ProgramResult file = shell(dir.path(), pack({"-o", "f.yuv"}));
    ASSERT_EQ(file.exitStatus, 0);
    for (const char* name : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        const ProgramResult r = shell(dir.path(), pack({"-o", name}) + " > s.yuv");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "");
        const std::string summaryName = std::string("====Output File \t: ") + name + " \n";
        std::string expected = file.out;
        expected.replace(expected.find("====Output File \t: f.yuv \n"),
                         std::string("====Output File \t: f.yuv \n").size(), summaryName);
        EXPECT_EQ(r.err, expected);
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("s.yuv")), readFileBytes(dir.file("f.yuv")),
                              layout444(64, 32)));
    }
    const ProgramResult qsFile = shell(dir.path(), q(kQuartersieve) + " 64 32 f.yuv q.yuv");
    ASSERT_EQ(qsFile.exitStatus, 0);
    for (const std::string threads : {"1", "4"}) {
        const ProgramResult r =
            shell(dir.path(), "cat f.yuv | " + q(kQuartersieve) + " 64 32 - - -threads " + threads +
                                  " > p.yuv");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, qsFile.out + qsFile.err);
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("p.yuv")), readFileBytes(dir.file("q.yuv")),
                              layout420(64, 32)));
    }
    // The same file as input and as output, through the standard streams.
    const ProgramResult same = shell(dir.path(), q(kQuartersieve) + " 64 32 - - < f.yuv >> f.yuv");
    EXPECT_EQ(same.exitStatus, 1);
    EXPECT_NE(same.err.find("ERROR: input and output are the same file"), std::string::npos);

    // A reader that goes away ends the run at once, never with status 0:
    // the programs end by SIGPIPE, as the shell's tools do.
    // (more than a pipe holds, so that the writes meet the closed pipe)
    writeFileBytes(dir.file("big.yuv"), randomBytes(200 * 3 * 64 * 32, 6));
    writeStills(dir, 512, 256);
    for (const std::string& command : {pack({"-o", "-"}), q(kQuartersieve) + " 64 32 big.yuv -",
                                       q(kQuartersieve) + " 64 32 big.yuv - -threads 1"}) {
        const ProgramResult r = runProgram(
            "/bin/bash",
            {"-c", command + " 2>/dev/null | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}"},
            dir.path());
        EXPECT_EQ(r.out, std::to_string(128 + SIGPIPE) + "\n") << command;
    }
}

// A FIFO as stillstack's output is opened once: its reader sees one stream
// of every frame, not the end after the first.
TEST(Y4mPrograms, AFifoOutputIsOneStream)
{
    ScratchDir dir;
    // Stills large enough that the reader has drained each frame before
    // the next is ready: a writer that closed after a frame would show.
    writeStills(dir, 2000, 1000);
    ASSERT_EQ(shell(dir.path(), pack({"-o", "f.y4m", "-threads", "1"})).exitStatus, 0);
    ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    ProgramResult r;
    std::atomic<bool> done{false};
    std::thread run([&] {
        r = shell(dir.path(), pack({"-o", "out.fifo", "-format", "y4m", "-threads", "1"}));
        done = true;
    });
    const std::vector<uint8_t> received = readFileBytes(dir.file("out.fifo"));
    // A writer that reopens the FIFO for its next frame waits for a reader:
    // give it readers that take nothing, until it ends.
    while (!done) {
        const int fd = open(dir.file("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        usleep(1000);
        if (fd >= 0)
            close(fd);
    }
    run.join();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<uint8_t> file = readFileBytes(dir.file("f.y4m"));
    const size_t header =
        size_t(std::find(file.begin(), file.end(), uint8_t('\n')) - file.begin()) + 1;
    EXPECT_TRUE(sameBytes(received, file, inY4m(layout444(2000, 1000), header)));
}

// The pipeline users build: stillstack | quartersieve | x265 --lossless,
// through pipes, at 8 and 10 bits; ffmpeg decodes the stream back to
// exactly the 4:2:0 frames quartersieve wrote. x264 reads the 8-bit stream.
TEST(Y4mPrograms, EncodersTakeThePipelineLosslessly)
{
    if (!haveTool("x265") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "x265 or ffmpeg is not installed (apt-get install x265 ffmpeg)";
    // The bundled 128 x 72 sample (x265 takes no 64 x 32 picture, and at 64
    // x 64 its lossless mode is not: a third frame of a test pattern came
    // back changed).
    ScratchDir dir;
    for (int n = 1; n <= 3; ++n)
        writeFileBytes(
            dir.file("s" + std::to_string(n) + ".dpx"),
            readFileBytes(std::string(SAMPLES_DIR) + "/dpx/take" + std::to_string(n) + ".dpx"));
    for (const int depth : {8, 10}) {
        SCOPED_TRACE(depth);
        const std::string d = std::to_string(depth);
        const std::string colour = depth == 8 ? "" : " -depth 10 -matrix bt709";
        ASSERT_EQ(shell(dir.path(), pack({"-o", "raw444.yuv" + colour})).exitStatus, 0);
        // The 10-bit stream says XCOLORRANGE=LIMITED: quartersieve then clips
        // its chroma, as -range limited does for the raw frames.
        ASSERT_EQ(shell(dir.path(), q(kQuartersieve) +
                                        " 128 72 raw444.yuv raw420.yuv -phase 0 2 -depth " + d +
                                        (depth == 8 ? "" : " -range limited"))
                      .exitStatus,
                  0);
        const std::string pipeline =
            pack({"-o", "-", "-format", "y4m" + colour}) + " 2>/dev/null | " + q(kQuartersieve) +
            " 128 72 - - -format y4m -phase 0 2 -depth " + d +
            " 2>/dev/null | x265 --log-level error --input - --y4m --lossless --output-depth " + d +
            " --output out.hevc";
        const ProgramResult encoded = shell(dir.path(), pipeline);
        ASSERT_EQ(encoded.exitStatus, 0) << pipeline << "\n" << encoded.err;
        const ProgramResult decoded = shell(
            dir.path(), "ffmpeg -hide_banner -loglevel error -nostdin -y -i out.hevc -f "
                        "rawvideo -pix_fmt " +
                            std::string(depth == 8 ? "yuv420p" : "yuv420p10le") + " back.yuv");
        ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
        const std::vector<uint8_t> back = readFileBytes(dir.file("back.yuv"));
        EXPECT_EQ(back.size(), 3u * 128 * 72 * 3 / 2 * (depth == 8 ? 1 : 2));
        EXPECT_TRUE(sameBytes(back, readFileBytes(dir.file("raw420.yuv")),
                              layout420(128, 72, depth == 8 ? 1 : 2)));
    }
    if (!haveTool("x264"))
        GTEST_SKIP() << "x264 is not installed (apt-get install x264)";
    const ProgramResult x264 =
        shell(dir.path(),
              pack({"-o", "-", "-format", "y4m"}) + " 2>/dev/null | " + q(kQuartersieve) +
                  " 128 72 - - -format y4m -phase 0 2 2>/dev/null | x264 --quiet --demuxer y4m "
                  "--qp 0 -o out.264 - && ffprobe -v error -count_frames -show_entries "
                  "stream=nb_read_frames,width,height -of compact out.264");
    EXPECT_EQ(x264.exitStatus, 0) << x264.err;
    EXPECT_EQ(x264.out, "stream|width=128|height=72|nb_read_frames=3\n");
}

// 4:2:2 through pipes into the encoders' lossless modes, at 8 and 10
// bits: x265 --lossless and x264 --qp 0 (its High 4:4:4 Predictive
// profile; its high422 profile takes no lossless coding, and without
// --output-csp i422 it encodes 4:2:0) read quartersieve's C422 stream from
// standard input, and ffmpeg decodes each bitstream back to exactly the
// 4:2:2 frames quartersieve wrote to a file.
TEST(Y4mPrograms, EncodersTake422Losslessly)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    struct Encoder {
        const char* name;
        std::string command;   // reads Y4M on standard input, writes out.bin
    };
    const Encoder encoders[] = {
        {"x265", "x265 --log-level error --input - --y4m --lossless --output-depth DEPTH "
                 "--output out.bin"},
        {"x264", "x264 --quiet --demuxer y4m --qp 0 --output-csp i422 --output-depth DEPTH "
                 "-o out.bin -"},
    };
    ScratchDir dir;
    for (int n = 1; n <= 3; ++n)
        writeFileBytes(
            dir.file("s" + std::to_string(n) + ".dpx"),
            readFileBytes(std::string(SAMPLES_DIR) + "/dpx/take" + std::to_string(n) + ".dpx"));
    std::string missing;
    for (const Encoder& e : encoders) {
        if (!haveTool(e.name)) {
            missing += std::string(missing.empty() ? "" : " and ") + e.name;
            continue;
        }
        for (const int depth : {8, 10}) {
            const std::string d = std::to_string(depth);
            // C422 is co-sited: 8-bit Y4M 4:2:2 is phase 0 alone.
            const std::string phase = depth == 8 ? "0 0" : "1 0";
            SCOPED_TRACE(std::string(e.name) + " at " + d + " bits");
            // BT.709 limited range, so that neither encoder flags the
            // stream full range (ffmpeg would then decode it to yuvj422p).
            const std::string colour = " -depth " + d + " -matrix bt709";
            ASSERT_EQ(shell(dir.path(), pack({"-o", "raw444.yuv" + colour})).exitStatus, 0);
            ASSERT_EQ(shell(dir.path(), q(kQuartersieve) +
                                            " 128 72 raw444.yuv raw422.yuv -subsample 422 -phase " +
                                            phase + " -range limited -depth " + d)
                          .exitStatus,
                      0);
            std::string command = e.command;
            command.replace(command.find("DEPTH"), 5, d);
            const std::string pipeline = pack({"-o", "-", "-format", "y4m" + colour}) +
                                         " 2>/dev/null | " + q(kQuartersieve) +
                                         " 128 72 - - -format y4m -subsample 422 -phase " + phase +
                                         " -depth " + d + " 2>/dev/null | " + command;
            const ProgramResult r = shell(dir.path(), pipeline);
            ASSERT_EQ(r.exitStatus, 0) << pipeline << "\n" << r.err;
            const ProgramResult decoded = shell(
                dir.path(), "ffmpeg -hide_banner -loglevel error -nostdin -y -i out.bin -f "
                            "rawvideo -pix_fmt " +
                                std::string(depth == 8 ? "yuv422p" : "yuv422p10le") + " back.yuv");
            ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
            const std::vector<uint8_t> back = readFileBytes(dir.file("back.yuv"));
            EXPECT_EQ(back.size(), 3u * 128 * 72 * 2 * (depth == 8 ? 1 : 2));
            EXPECT_TRUE(sameBytes(back, readFileBytes(dir.file("raw422.yuv")),
                                  layout422(128, 72, depth == 8 ? 1 : 2)));
        }
    }
    if (!missing.empty())
        GTEST_SKIP() << missing << " not installed (apt-get install x265 x264)";
}

// aomenc takes the range from our XCOLORRANGE into the AV1 bitstream, and
// the chroma of a C420mpeg2 stream as it is: a lossless encode decodes to
// quartersieve's frames, limited-range ones clipped.
TEST(Y4mPrograms, AomencTakesTheRangeAndTheFramesAsTheyAre)
{
    if (!haveTool("aomenc") || !haveTool("aomdec") || !haveTool("ffprobe"))
        GTEST_SKIP() << "aomenc, aomdec or ffprobe is not installed (apt-get install aom-tools "
                        "ffmpeg)";
    ScratchDir dir;
    writeStills(dir);
    ASSERT_EQ(shell(dir.path(), pack({"-o", "in.yuv"})).exitStatus, 0);
    const std::string qs = q(kQuartersieve) + " 64 32 in.yuv ";
    for (const std::string range : {"full", "limited"}) {
        SCOPED_TRACE(range);
        ASSERT_EQ(shell(dir.path(), qs + "raw.yuv -phase 0 2 -range " + range).exitStatus, 0);
        // Through a pipe, in one pass (aomenc's default two read the input
        // twice, and from a pipe its second finds nothing).
        const ProgramResult r = shell(
            dir.path(), qs + "- -format y4m -phase 0 2 -range " + range +
                            " 2>/dev/null | aomenc -q --passes=1 --cpu-used=8 --lossless=1 -o "
                            "out.ivf - && aomdec --rawvideo -o back.yuv out.ivf && ffprobe -v "
                            "error -show_entries stream=color_range -of compact out.ivf");
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out,
                  std::string("stream|color_range=") + (range == "full" ? "pc" : "tv") + "\n");
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("back.yuv")),
                              readFileBytes(dir.file("raw.yuv")), layout420(64, 32)));
    }
}

}   // namespace
