// quartersieve -up run as a user runs it: subsampled frames (raw or Y4M,
// 4:2:0, 4:2:2, 4:4:0) back to 4:4:4, the phase each input's chroma is
// taken at, and the refusals.
#include "quartersieve.h"
#include "test_support.h"
#include "../common/y4m.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The tests start this executable as a separate process and judge it by its exit status, its two
// output streams and the files it leaves. The expected bytes are computed in this process by the
// reference upsampler.
const std::string kProgram = QUARTERSIEVE_PATH;
// Compared with the whole of standard output in the first test, so one extra character printed
// there fails it. Frame counts, warnings and errors are expected on standard error instead.
const std::string kBanner =
    "\n444 YUV to 420 YUV converter with chroma phase - KELMORA - Orlivan - 2011.12.19\n\n";

ProgramResult shell(const std::string& command)
{
    return runShell(command);
}

// The layout of an input: its subsampling, and whether a halved direction
// holds ceil(size / 2) chroma samples (Y4M) or floor(size / 2) (raw).
struct Layout {
    // One of the kChroma constants; subsampleWord also prints it as the -subsample argument.
    int32_t subsample;
    // Matters at odd sizes only: 37 luma columns carry 19 chroma columns when true and 18 when
    // false, so the same frame has a different byte count in the two containers.
    bool roundsUp;
};

// 4:4:0 keeps every column, so the width passes through unchanged. Otherwise adding 1 before the
// integer division rounds up: 37 gives 38 / 2 = 19 for Y4M and 37 / 2 = 18 for raw.
int32_t chromaWidth(const Layout& l, int32_t w)
{
    return l.subsample == kChroma440 ? w : (w + (l.roundsUp ? 1 : 0)) / 2;
}

// The counterpart for rows: 4:2:2 keeps all of them, and 23 rows become 12 in Y4M or 11 in a raw
// file.
int32_t chromaHeight(const Layout& l, int32_t h)
{
    return l.subsample == kChroma422 ? h : (h + (l.roundsUp ? 1 : 0)) / 2;
}

// Counts samples, not bytes, so callers multiply by bytesAt for a size in bytes. A raw 8 x 4 4:2:0
// frame gives 32 + 2 * 4 * 2 = 48. At 37 x 23 the raw frame has 851 + 2 * 18 * 11 = 1247 samples
// and the Y4M frame 851 + 2 * 19 * 12 = 1307.
size_t inputFrameSamples(const Layout& l, int32_t w, int32_t h)
{
    return size_t(w) * h + 2 * size_t(chromaWidth(l, w)) * chromaHeight(l, h);
}

// Depths from 9 up take two bytes a sample. sampleAt, putSample and expected444 switch at the same
// bound, and all four must change together.
int bytesAt(int depth)
{
    return depth > 8 ? 2 : 1;
}

// n counts samples from the start of the buffer, whatever the depth, so callers never scale it.
// Two-byte samples are read low byte first: the bytes 0x34 0x02 give 0x234.
uint32_t sampleAt(const std::vector<uint8_t>& bytes, size_t n, int depth)
{
    return depth > 8 ? uint32_t(bytes[2 * n] | (bytes[2 * n + 1] << 8)) : bytes[n];
}

// The inverse of sampleAt: it appends one byte up to 8 bits and two, low byte first, above. At 8
// bits anything over 255 would lose its upper bits, so the value must already fit the depth.
void putSample(std::vector<uint8_t>* bytes, uint32_t value, int depth)
{
    bytes->push_back(uint8_t(value & 0xff));
    if (depth > 8)
        bytes->push_back(uint8_t(value >> 8));
}

// frames subsampled frames of random samples within the depth's range.
std::vector<uint8_t> randomFrames(const Layout& l, int32_t w, int32_t h, int depth, int frames,
                                  uint32_t seed)
{
    const size_t samples = inputFrameSamples(l, w, h) * size_t(frames);
    // Two noise bytes are drawn for each sample even at 8 bits. That lets one loop serve every
    // depth and reach the full range at 16.
    const std::vector<uint8_t> noise = randomBytes(samples * 2, seed);
    std::vector<uint8_t> out;
    // The byte pair forms a 16-bit number and the mask keeps its low depth bits: at 10 bits the
    // mask is 0x3ff, so samples run from 0 to 1023. Values above the depth's top code never enter
    // an input.
    for (size_t n = 0; n < samples; ++n)
        putSample(&out, uint32_t(noise[2 * n] | (noise[2 * n + 1] << 8)) & ((1u << depth) - 1),
                  depth);
    return out;
}

// The 4:4:4 frames the reference upsampler makes of whole subsampled
// frames: Y as it is, U and V from upsampleChromaReference.
template <class Sample>
std::vector<uint8_t> expectedAs(const std::vector<uint8_t>& in, const Layout& l, int32_t w,
                                int32_t h, int depth, int phx, int phy)
{
    // The layout's rounding enters here, so the one routine serves raw and Y4M frames; everything
    // after this line works from cw and ch.
    const int32_t cw = chromaWidth(l, w), ch = chromaHeight(l, h);
    const size_t lumaSamples = size_t(w) * h, chromaSamples = size_t(cw) * ch;
    const size_t frameSamples = lumaSamples + 2 * chromaSamples;
    // The frame count follows from the buffer's size, so the caller must pass the layout the
    // frames were made with. The division rounds down, and a trailing part frame would be ignored.
    const size_t frames = in.size() / (frameSamples * size_t(bytesAt(depth)));
    std::vector<uint8_t> out;
    for (size_t f = 0; f < frames; ++f) {
        // An offset in samples, as sampleAt takes it, not in bytes.
        const size_t first = f * frameSamples;
        // Luma is copied and never goes near the upsampler, which is why the tests can demand that
        // Y comes back byte for byte.
        for (size_t n = 0; n < lumaSamples; ++n)
            putSample(&out, sampleAt(in, first + n, depth), depth);
        std::vector<Sample> u(chromaSamples), v(chromaSamples);
        // The planes lie one after another, Y then U then V, so V starts one chroma plane after U.
        // Each sample is unpacked into the integer type the reference is instantiated for.
        for (size_t n = 0; n < chromaSamples; ++n) {
            u[n] = Sample(sampleAt(in, first + lumaSamples + n, depth));
            v[n] = Sample(sampleAt(in, first + lumaSamples + chromaSamples + n, depth));
        }
        // The results have one chroma sample for each luma sample, so they are sized by luma even
        // though the inputs are sized by chroma.
        std::vector<Sample> outU(lumaSamples), outV(lumaSamples);
        // Working space for the reference, sized from the output width and the input chroma
        // height. The extra element keeps the vector from being empty, so data() points at real
        // storage.
        std::vector<int32_t> t(size_t(upsampleIntermediateValueCount(w, ch)) + 1);
        upsampleChromaReference<Sample>(u.data(), v.data(), cw, cw, ch, outU.data(), outV.data(), w,
                                        w, h, l.subsample, phx, phy, depth, t.data());
        // Written U first, then V, behind the luma already in out, which completes one planar
        // 4:4:4 frame.
        for (const std::vector<Sample>* plane : {&outU, &outV})
            for (Sample s : *plane)
                putSample(&out, s, depth);
    }
    return out;
}

// Picks the sample type by the bound bytesAt uses, so 9 to 16 bits run the reference on uint16_t
// and 8 bits on uint8_t. This is the form the tests call; phx and phy are the phase the program is
// expected to have used.
std::vector<uint8_t> expected444(const std::vector<uint8_t>& in, const Layout& l, int32_t w,
                                 int32_t h, int depth, int phx, int phy)
{
    return depth > 8 ? expectedAs<uint16_t>(in, l, w, h, depth, phx, phy)
                     : expectedAs<uint8_t>(in, l, w, h, depth, phx, phy);
}

// A Y4M stream of the frames, after the header line given.
std::vector<uint8_t> y4mStream(const std::string& header, const std::vector<uint8_t>& frames,
                               size_t frameBytes)
{
    // The header goes in as given, so the caller has to supply its closing newline.
    std::vector<uint8_t> out(header.begin(), header.end());
    // Takes whole frames only: a remainder shorter than frameBytes is left out. Tests that want a
    // cut stream therefore shorten the finished stream instead of the frames.
    for (size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes) {
        // Each frame is preceded by its own marker line; the minus 1 leaves the string's
        // terminating zero out of the stream.
        out.insert(out.end(), kY4mFrameLine, kY4mFrameLine + sizeof kY4mFrameLine - 1);
        out.insert(out.end(), frames.begin() + ptrdiff_t(at),
                   frames.begin() + ptrdiff_t(at + frameBytes));
    }
    return out;
}

// Relies on each kChroma constant having as its value the number the command line takes, such as
// 422.
std::string subsampleWord(int32_t subsample)
{
    return std::to_string(subsample);
}

// Every layout at 8 and 10 bits, odd and even sizes, from a raw file (at
// 1, 2 and 4 threads: enough frames that workers run, on batches of several
// frames), through a pipe, and
// as Y4M; every output is the reference's bytes, raw and Y4M alike.
TEST(QuartersieveUpCli, EveryLayoutDepthAndPathGivesTheReference)
{
    struct Case {
        int32_t subsample;
        int32_t w, h;
        int depth;
        int phx, phy;
    };
    // Phases stay 0 in a direction that is not halved: 4:2:2 rows end in 0 and 4:4:0 rows have phx
    // 0, since the program refuses anything else. The 2 x 2 row leaves one chroma sample in each
    // plane, and the 9-bit row is the smallest depth that needs two bytes.
    const Case cases[] = {
        {kChroma420, 37, 23, 8, 1, 3},  {kChroma420, 36, 24, 10, 2, 2},
        {kChroma420, 5, 3, 10, 3, 0},   {kChroma422, 37, 23, 8, 3, 0},
        {kChroma422, 40, 9, 10, 1, 0},  {kChroma440, 37, 23, 8, 0, 1},
        {kChroma440, 16, 11, 10, 0, 3}, {kChroma420, 2, 2, 16, 0, 2},
        {kChroma422, 13, 5, 9, 2, 0},
    };
    // Enough small frames that batches hold several.
    const int frames = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.subsample) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h) + " at " + std::to_string(c.depth) + " bits, phase " +
                     std::to_string(c.phx) + " " + std::to_string(c.phy));
        ScratchDir dir;
        // The raw layout rounds down, so at odd sizes the last luma column or row lies beyond the
        // last whole pair: 37 columns have 18 chroma samples to be rebuilt from.
        const Layout raw{c.subsample, false};
        const std::vector<uint8_t> input =
            randomFrames(raw, c.w, c.h, c.depth, frames, uint32_t(c.w * 131 + c.h + c.depth));
        writeFileBytes(dir.file("in.yuv"), input);
        // Worked out once and compared with the file, pipe and Y4M outputs, so a difference
        // between those paths cannot hide behind separate expectations.
        const std::vector<uint8_t> expected =
            expected444(input, raw, c.w, c.h, c.depth, c.phx, c.phy);
        const size_t outFrameBytes = 3 * size_t(c.w) * c.h * size_t(bytesAt(c.depth));
        // Fatal rather than a mere failure, because y4mStream below cuts this buffer into frames
        // of outFrameBytes and would build a wrong expectation from a wrong size.
        ASSERT_EQ(expected.size(), frames * outFrameBytes);
        const std::vector<std::string> common = {"-up",
                                                 "-subsample",
                                                 subsampleWord(c.subsample),
                                                 "-depth",
                                                 std::to_string(c.depth),
                                                 "-phase",
                                                 std::to_string(c.phx),
                                                 std::to_string(c.phy)};
        // Positional arguments come first: width, height, input, output. The options follow, and
        // "-" as the input makes the program read standard input.
        auto argsFor = [&](const std::string& in, const std::string& out) {
            std::vector<std::string> a = {std::to_string(c.w), std::to_string(c.h), in, out};
            a.insert(a.end(), common.begin(), common.end());
            return a;
        };
        // The result must not depend on the thread count, so each count is held to the same bytes.
        // The stderr comparison also requires the count text to be the same whichever worker
        // finishes first.
        for (const std::string threads : {"1", "2", "4"}) {
            SCOPED_TRACE("-threads " + threads);
            const ProgramResult r = runProgram(
                kProgram, withThreads(argsFor(dir.file("in.yuv"), dir.file("out.yuv")), threads));
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(r.out, kBanner);
            EXPECT_EQ(r.err, quartersieveCount(frames));
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")), expected,
                                  layout444(c.w, c.h, bytesAt(c.depth))));

            // Every argument is put in single quotes, since the shell splits this line again
            // before the program sees it.
            std::string line = kProgram;
            for (const std::string& a : withThreads(argsFor("-", dir.file("piped.yuv")), threads))
                line += " '" + a + "'";
            const ProgramResult piped = shell("cat " + dir.file("in.yuv") + " | " + line);
            EXPECT_EQ(piped.exitStatus, 0) << piped.err;
            EXPECT_EQ(piped.err, quartersieveCount(frames));
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file("piped.yuv")), expected,
                                  layout444(c.w, c.h, bytesAt(c.depth))));
        }

        // Y4M out: the C444 header, then the same frames.
        const std::string tag = c.depth > 8 ? "C444p" + std::to_string(c.depth) : "C444";
        // A raw input tells neither rate, interlacing nor pixel aspect, so the output header must
        // carry these fixed fields. The comparison covers the header's bytes too, so their order
        // and spacing count.
        const std::string outHeader = "YUV4MPEG2 W" + std::to_string(c.w) + " H" +
                                      std::to_string(c.h) + " F25:1 Ip A1:1 " + tag + "\n";
        const ProgramResult y = runProgram(
            kProgram, withThreads(argsFor(dir.file("in.yuv"), dir.file("out.y4m")), "2"));
        EXPECT_EQ(y.exitStatus, 0) << y.err;
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.y4m")),
                              y4mStream(outHeader, expected, outFrameBytes),
                              inY4m(layout444(c.w, c.h, bytesAt(c.depth)), outHeader.size())));

        // Y4M in (4:4:0 has no colour tag): its chroma planes hold ceil(size
        // / 2) samples, and its XQSPHASE tells the phase.
        if (c.subsample == kChroma440)
            continue;
        // Y4M needs frames of its own, because at odd sizes its chroma planes are larger than the
        // raw ones and the raw input could not be wrapped as it stands.
        const Layout y4m{c.subsample, true};
        const std::vector<uint8_t> y4mFrames =
            randomFrames(y4m, c.w, c.h, c.depth, frames, uint32_t(c.w + c.h * 7));
        // Gives C420p10 or C422p10 for deep material, C420jpeg for 8-bit 4:2:0 and plain C422 for
        // 8-bit 4:2:2.
        const std::string inTag = std::string(c.subsample == kChroma420 ? "C420" : "C422") +
                                  (c.depth > 8                 ? "p" + std::to_string(c.depth)
                                   : c.subsample == kChroma420 ? "jpeg"
                                                               : "");
        // C420jpeg names its siting by itself, so that input is left without an XQSPHASE field.
        // The other tags used here name none, and without the field the program would refuse them.
        const bool sitedByTag = c.subsample == kChroma420 && c.depth == 8;
        // The rate, aspect and X fields differ from the defaults used for raw input, so the output
        // shows whether they were carried over or made up.
        const std::string inHeader =
            "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) +
            " F30000:1001 Ip A0:0 " + inTag + " XCOLORRANGE=FULL XOTHER=1" +
            (sitedByTag ? "" : " XQSPHASE=" + std::to_string(c.phx) + "," + std::to_string(c.phy)) +
            "\n";
        const size_t inFrameBytes = inputFrameSamples(y4m, c.w, c.h) * size_t(bytesAt(c.depth));
        writeFileBytes(dir.file("in.y4m"), y4mStream(inHeader, y4mFrames, inFrameBytes));
        // For the jpeg tag the table's phase no longer applies: the 37 x 23 8-bit row is run raw
        // at 1 3, yet its Y4M form must come out as upsampled at 2 2.
        const int phx = sitedByTag ? 2 : c.phx, phy = sitedByTag ? 2 : c.phy;
        const std::vector<uint8_t> expectedY4m =
            expected444(y4mFrames, y4m, c.w, c.h, c.depth, phx, phy);
        // What the output header must hold: the input's fields in their order, with the colour tag
        // changed to 4:4:4 and XQSPHASE gone, as full-size chroma has no phase to tell.
        const std::string carried = "YUV4MPEG2 W" + std::to_string(c.w) + " H" +
                                    std::to_string(c.h) + " F30000:1001 Ip A0:0 " + tag +
                                    " XCOLORRANGE=FULL XOTHER=1\n";
        for (const std::string threads : {"1", "3"}) {
            SCOPED_TRACE("Y4M in, -threads " + threads);
            // No -subsample and no -phase are given, so the layout and the siting have to come
            // from the header. The depth is still passed on the command line.
            std::vector<std::string> a = {std::to_string(c.w),
                                          std::to_string(c.h),
                                          dir.file("in.y4m"),
                                          dir.file("back.y4m"),
                                          "-up",
                                          "-depth",
                                          std::to_string(c.depth)};
            const ProgramResult r = runProgram(kProgram, withThreads(a, threads));
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(r.err, quartersieveCount(frames));
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file("back.y4m")),
                                  y4mStream(carried, expectedY4m, outFrameBytes),
                                  inY4m(layout444(c.w, c.h, bytesAt(c.depth)), carried.size())));
        }
    }
}

// Where a Y4M input's chroma is taken to sit: -phase when given, else its
// XQSPHASE, else its colour tag where that names one siting; the layout
// from the tag. Every other input is refused before any file is touched.
TEST(QuartersieveUpCli, ThePhaseComesFromTheCommandLineTheXFieldOrTheTag)
{
    struct Case {
        std::string fields;   // the header's after the size
        std::vector<std::string> options;
        int depth;
        int32_t subsample;
        int phx, phy;          // the phases expected
        std::string refusal;   // or the refusal
    };
    const std::string noSiting = " names no chroma siting and it has no XQSPHASE: give -phase";
    const std::string paldv = "the Y4M input's colour tag C420paldv names no one chroma siting "
                              "(readers take it as top-left or as PAL DV's own): give -phase";
    const Case cases[] = {
        {"C420jpeg", {}, 8, kChroma420, 2, 2, ""},
        {"C420mpeg2", {}, 8, kChroma420, 0, 2, ""},
        {"C420", {}, 8, kChroma420, 2, 2, ""},
        {"", {}, 8, kChroma420, 2, 2, ""},   // no tag: 4:2:0, centred
        {"C420mpeg2 XQSPHASE=0,2", {}, 8, kChroma420, 0, 2, ""},
        {"C420jpeg", {"-phase", "1", "3"}, 8, kChroma420, 1, 3, ""},
        {"C420paldv XQSPHASE=0,0", {}, 8, kChroma420, 0, 0, ""},
        {"C420paldv", {"-phase", "0", "0"}, 8, kChroma420, 0, 0, ""},
        {"C420paldv", {}, 8, kChroma420, 0, 0, paldv},
        {"C420p10 XQSPHASE=1,3", {}, 10, kChroma420, 1, 3, ""},
        {"C420p10 XQSPHASE=1,3", {"-phase", "3", "0"}, 10, kChroma420, 3, 0, ""},
        {"C420p10", {}, 10, kChroma420, 0, 0, "the Y4M input's colour tag C420p10" + noSiting},
        {"C420p10", {"-phase", "2", "1"}, 10, kChroma420, 2, 1, ""},
        {"C422 XQSPHASE=3,0", {}, 8, kChroma422, 3, 0, ""},
        {"C422p10 XQSPHASE=1,0", {"-subsample", "422"}, 10, kChroma422, 1, 0, ""},
        {"C422", {"-phase", "2", "0"}, 8, kChroma422, 2, 0, ""},
        // C422 is co-sited; XQSPHASE wins over it (files of every phase
        // were written so), as -phase wins over both
        {"C422", {}, 8, kChroma422, 0, 0, ""},
        {"C422 XQSPHASE=2,0", {}, 8, kChroma422, 2, 0, ""},
        {"C422p10", {}, 10, kChroma422, 0, 0, "the Y4M input's colour tag C422p10" + noSiting},
        {"C422p10 XQSPHASE=1,2",
         {},
         10,
         kChroma422,
         0,
         0,
         "the 4:2:2 input halves the rows only: its vertical phase must be 0, not 2"},
        {"C422",
         {"-phase", "0", "1"},
         8,
         kChroma422,
         0,
         0,
         "the 4:2:2 input halves the rows only: its vertical phase must be 0, not 1"},
        {"C420jpeg",
         {"-subsample", "422"},
         8,
         kChroma420,
         0,
         0,
         "-subsample 422 contradicts the Y4M input's colour tag C420jpeg (4:2:0)"},
        {"C422",
         {"-subsample", "420", "-phase", "1", "0"},
         8,
         kChroma422,
         0,
         0,
         "-subsample 420 contradicts the Y4M input's colour tag C422 (4:2:2)"},
        {"C444",
         {},
         8,
         kChroma420,
         0,
         0,
         "-up takes a 4:2:0 or 4:2:2 Y4M input (colour tag C420, C420jpeg, C420mpeg2, "
         "C420paldv, C422, or their deep forms such as C420p10), not 4:4:4"},
        {"Cmono",
         {"-phase", "0", "0"},
         8,
         kChroma420,
         0,
         0,
         "-up takes a 4:2:0 or 4:2:2 Y4M input (colour tag C420, C420jpeg, C420mpeg2, "
         "C420paldv, C422, or their deep forms such as C420p10), not mono"},
    };
    const int32_t w = 10, h = 6;
    for (const Case& c : cases) {
        std::string trace = c.fields;
        for (const std::string& o : c.options)
            trace += " " + o;
        SCOPED_TRACE(trace);
        ScratchDir dir;
        const Layout layout{c.subsample, true};
        const std::vector<uint8_t> frames =
            randomFrames(layout, w, h, c.depth, 2, uint32_t(trace.size()));
        const std::string header =
            "YUV4MPEG2 W10 H6 F25:1" + (c.fields.empty() ? std::string() : " " + c.fields) + "\n";
        const size_t frameBytes = frames.size() / 2;
        writeFileBytes(dir.file("in.y4m"), y4mStream(header, frames, frameBytes));
        std::vector<std::string> args = {"10", "6", dir.file("in.y4m"), dir.file("out.yuv"), "-up"};
        if (c.depth > 8)
            args.insert(args.end(), {"-depth", std::to_string(c.depth)});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = runProgram(kProgram, args);
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.err, quartersieveError(c.refusal));
            EXPECT_FALSE(fileExists(dir.file("out.yuv")));
            continue;
        }
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")),
                              expected444(frames, layout, w, h, c.depth, c.phx, c.phy),
                              layout444(w, h, bytesAt(c.depth))));
    }
}

// What a raw input and the command line cannot be: each refused before
// the output is touched (an existing one keeps its bytes).
TEST(QuartersieveUpCli, RawInputsAndCommandLinesThatCannotWorkAreRefused)
{
    struct Case {
        int32_t w, h;
        size_t inputBytes;
        std::vector<std::string> options;
        std::string refusal;
    };
    const Case cases[] = {
        {8,
         4,
         48,
         {"-up"},
         "-up needs -phase for a raw input: a raw file does not tell where its chroma sits"},
        {8,
         4,
         48,
         {"-up", "-subsample", "422"},
         "-up needs -phase for a raw input: a raw file does not tell where its chroma sits"},
        {8,
         4,
         64,
         {"-up", "-subsample", "440", "-phase", "1", "2"},
         "-subsample 440 halves the columns only: its horizontal phase must be 0, not 1"},
        {8,
         4,
         64,
         {"-up", "-subsample", "422", "-phase", "1", "2"},
         "-subsample 422 halves the rows only: its vertical phase must be 0, not 2"},
        {1,
         4,
         4,
         {"-up", "-phase", "0", "0"},
         "a 1 x 4 4:2:0 frame holds no chroma: a halved direction needs 2 luma samples or more"},
        {8,
         1,
         8,
         {"-up", "-subsample", "440", "-phase", "0", "0"},
         "a 8 x 1 4:4:0 frame holds no chroma: a halved direction needs 2 luma samples or more"},
        {8,
         4,
         50,
         {"-up", "-phase", "0", "2"},
         "the input IN holds 50 bytes, not a whole number of 48-byte 8 x 4 8-bit 4:2:0 frames: "
         "check the width, the height and -depth"},
        {8,
         4,
         96,
         {"-up", "-phase", "2", "0", "-depth", "10", "-subsample", "422"},
         "the input IN holds 96 bytes, not a whole number of 128-byte 8 x 4 10-bit 4:2:2 frames: "
         "check the width, the height and -depth"},
        {8,
         4,
         48,
         {"-up", "-phase", "0", "2", "-up"},
         "error in command line parameters\noption -up is given twice"},
        // -up counts one argument: 24 after the name are read, 25 too many.
        {8,
         4,
         48,
         {"-phase", "1", "1",      "-phase", "2", "2",   "-phase", "0", "1", "-phase",
          "1",      "0", "-phase", "2",      "3", "-up", "-phase", "3", "1", "x"},
         "error in command line parameters\nunknown option \"x\""},
        {8,
         4,
         48,
         {"-phase", "1",      "1", "-phase", "2",   "2",      "-phase", "0", "1", "-phase", "1",
          "0",      "-phase", "2", "3",      "-up", "-phase", "3",      "1", "x", "y"},
         quartersieveCountRefusal(25, 24)},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& o : c.options)
            trace += " " + o;
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + trace);
        ScratchDir dir;
        writeFileBytes(dir.file("in.yuv"), randomBytes(c.inputBytes, 3));
        writeFileBytes(dir.file("out.yuv"), {1, 2, 3});
        std::vector<std::string> args = {std::to_string(c.w), std::to_string(c.h),
                                         dir.file("in.yuv"), dir.file("out.yuv")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = runProgram(kProgram, args);
        std::string refusal = c.refusal;
        const size_t in = refusal.find("IN");
        if (in != std::string::npos)
            refusal.replace(in, 2, dir.file("in.yuv"));
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, quartersieveError(refusal));
        EXPECT_EQ(readFileBytes(dir.file("out.yuv")), std::vector<uint8_t>({1, 2, 3}));
    }
}

// ---- the round trip ----

// A smooth picture (periods from 32 luma samples up) over 10 % .. 90 % of
// the range, a little different in each plane.
uint32_t smoothSample(int32_t x, int32_t y, int plane, int depth)
{
    const double pi = 3.14159265358979323846;
    // The weights 0.45, 0.35 and 0.2 add up to 1, so s stays within -1 .. 1 and 0.5 + 0.4 * s
    // within 0.1 .. 0.9. At 8 bits that is roughly 26 to 229, far enough from both ends that
    // filter overshoot should not be clamped and cost accuracy. The plane number shifts the waves,
    // so U and V differ and a swap would show.
    const double s =
        0.45 * std::sin(2 * pi * x / 58 + 0.7 + plane) * std::sin(2 * pi * y / 38 + 0.3) +
        0.35 * std::cos(2 * pi * (x / 46.0 + y / 62.0) + plane) +
        0.2 * std::sin(2 * pi * (x / 94.0 - y / 32.0));
    return uint32_t(std::lround(((1 << depth) - 1) * (0.5 + 0.4 * s)));
}

// The PSNR of the chroma of b against a (4:4:4 frames of the same size),
// in dB; infinity when they are equal.
double chromaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w,
                  int32_t h, int depth)
{
    // The number of 4:4:4 planes is fixed at three of equal size, so this cannot be used on
    // subsampled frames.
    const size_t plane = size_t(w) * h;
    const size_t frames = a.size() / (3 * plane * size_t(bytesAt(depth)));
    EXPECT_EQ(a.size(), b.size());
    // EXPECT_EQ records a failure but lets the function go on, so this return is what keeps
    // sampleAt from reading past the shorter buffer. It also avoids a mean over no samples.
    if (a.size() != b.size() || frames == 0)
        return 0;
    double squares = 0;
    for (size_t f = 0; f < frames; ++f)
        for (size_t n = plane; n < 3 * plane; ++n) {
            const size_t at = f * 3 * plane + n;
            const double d = double(sampleAt(a, at, depth)) - double(sampleAt(b, at, depth));
            squares += d * d;
        }
    // The score is relative to the depth's top code, which lets 8-bit and 10-bit runs share the
    // same thresholds.
    const double peak = (1 << depth) - 1;
    // Peak squared over the mean squared error, the mean taken over the two chroma planes of all
    // frames. If every 8-bit sample were off by 1, this would give 10 * log10(65025), about 48.1
    // dB. Equal planes are handled first, as the division would be by zero.
    return squares == 0 ? INFINITY
                        : 10 * std::log10(peak * peak * double(2 * plane * frames) / squares);
}

// quartersieve down at a phase, then -up at the phase its output tells
// (XQSPHASE, or the 8-bit tag; 4:4:0, raw only, with -phase): the smooth
// picture's chroma comes back at a high PSNR; upsampled at another phase
// it comes back clearly worse. Y comes back as it was.
TEST(QuartersieveUpCli, ARoundTripAtTheToldPhaseGivesThePictureBack)
{
    struct Case {
        int32_t subsample;
        int depth;
        int phx, phy;
        int otherX, otherY;   // a phase that does not match
    };
    const Case cases[] = {
        {kChroma420, 8, 0, 2, 2, 0},  {kChroma420, 8, 2, 2, 0, 0},  {kChroma420, 10, 1, 3, 3, 1},
        {kChroma420, 10, 3, 0, 1, 2}, {kChroma422, 8, 0, 0, 2, 0},  {kChroma422, 10, 3, 0, 1, 0},
        {kChroma440, 8, 0, 2, 0, 0},  {kChroma440, 10, 0, 1, 0, 3},
    };
    const int32_t w = 192, h = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.subsample) + " at " + std::to_string(c.depth) +
                     " bits, phase " + std::to_string(c.phx) + " " + std::to_string(c.phy));
        ScratchDir dir;
        std::vector<uint8_t> picture;
        for (int frame = 0; frame < 2; ++frame)
            for (int plane = 0; plane < 3; ++plane)
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        putSample(&picture, smoothSample(x + 7 * frame, y, plane, c.depth),
                                  c.depth);
        writeFileBytes(dir.file("in.yuv"), picture);
        const bool y4m = c.subsample != kChroma440;
        const std::string down = dir.file(y4m ? "down.y4m" : "down.yuv");
        const std::vector<std::string> sizes = {"192", "128"};
        std::vector<std::string> args = {"192",
                                         "128",
                                         dir.file("in.yuv"),
                                         down,
                                         "-subsample",
                                         subsampleWord(c.subsample),
                                         "-depth",
                                         std::to_string(c.depth),
                                         "-phase",
                                         std::to_string(c.phx),
                                         std::to_string(c.phy)};
        ASSERT_EQ(runProgram(kProgram, args).exitStatus, 0);

        std::vector<std::string> up = {
            "192", "128", down, dir.file("up.yuv"), "-up", "-depth", std::to_string(c.depth)};
        if (!y4m)
            up.insert(up.end(), {"-subsample", "440", "-phase", std::to_string(c.phx),
                                 std::to_string(c.phy)});
        const ProgramResult r = runProgram(kProgram, up);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const std::vector<uint8_t> back = readFileBytes(dir.file("up.yuv"));
        ASSERT_EQ(back.size(), picture.size());
        const size_t lumaBytes = size_t(w) * h * size_t(bytesAt(c.depth));
        for (size_t f = 0; f < 2; ++f)
            EXPECT_TRUE(std::equal(back.begin() + ptrdiff_t(3 * f * lumaBytes),
                                   back.begin() + ptrdiff_t((3 * f + 1) * lumaBytes),
                                   picture.begin() + ptrdiff_t(3 * f * lumaBytes)))
                << "frame " << f << "'s Y";
        const double matched = chromaPsnr(picture, back, w, h, c.depth);
        EXPECT_GE(matched, 49.0);

        up.insert(up.end(), {"-phase", std::to_string(c.otherX), std::to_string(c.otherY)});
        ASSERT_EQ(runProgram(kProgram, up).exitStatus, 0);
        EXPECT_LE(chromaPsnr(picture, readFileBytes(dir.file("up.yuv")), w, h, c.depth),
                  matched - 6.0);
    }
}

// ---- ends that are not the input's ----

std::string partFrameWarning(size_t partBytes, size_t frameBytes)
{
    // Both sizes are those of the subsampled input frame: a 16 x 8 4:2:0 frame is reported as 192
    // bytes, not as the 384 bytes of the 4:4:4 frame made from it.
    return "\nWARNING: the input ended " + std::to_string(partBytes) + " bytes into a frame of " +
           std::to_string(frameBytes) + " bytes; that part frame is dropped\n";
}

// A pipe that ends inside a frame: the whole frames before it, and the
// warning with the input's frame size; a regular Y4M file cut short is
// refused before the output is touched, with the same sizes.
TEST(QuartersieveUpCli, AnInputCutInsideAFrameKeepsTheWholeFramesBeforeIt)
{
    const int32_t w = 16, h = 8;
    const Layout raw{kChroma420, false};
    const size_t frameBytes = inputFrameSamples(raw, w, h);   // 192
    const std::vector<uint8_t> frames = randomFrames(raw, w, h, 8, 3, 15);
    // One expectation serves the raw and the Y4M inputs: they hold the same frames, the sizes are
    // even, and -phase 1 2 on the command line overrides the siting of the C420mpeg2 tag.
    const std::vector<uint8_t> expected = expected444(frames, raw, w, h, 8, 1, 2);
    const std::string header = "YUV4MPEG2 W16 H8 F25:1 C420mpeg2\n";
    std::vector<uint8_t> rawCut = frames;
    // Leaves 2 * 192 + 100 = 484 bytes, so the third frame is short by 92.
    rawCut.resize(2 * frameBytes + 100);
    std::vector<uint8_t> y4mCut = y4mStream(header, frames, frameBytes);
    // Removes 191 of the last frame's 192 bytes. The marker line before it stays whole, so the cut
    // falls in the samples and not in the stream's framing.
    y4mCut.resize(y4mCut.size() - frameBytes + 1);   // the third frame's first byte
    struct Case {
        std::string what;
        std::vector<uint8_t> input;
        int64_t partBytes;   // -1: none
    };
    const Case cases[] = {
        {"raw, whole frames", frames, -1},
        {"raw, cut", rawCut, 100},
        {"Y4M, cut", y4mCut, 1},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(c.what + ", -threads " + threads);
            ScratchDir dir;
            writeFileBytes(dir.file("in"), c.input);
            // The input name is "-" for both kinds, so a Y4M stream has to be recognised by its
            // contents. A raw one is taken as 8-bit 4:2:0, as neither option is given.
            const ProgramResult r =
                shell("cat " + dir.file("in") + " | " + kProgram + " 16 8 - " +
                      dir.file("out.yuv") + " -up -phase 1 2 -threads " + threads);
            // How many of the three frames arrive complete; the count on stderr and the length of
            // the output both follow from it.
            const int whole = c.partBytes < 0 ? 3 : 2;
            // A short pipe is only warned about, and the run still counts as a success. The
            // regular file at the end of the test must fail instead.
            EXPECT_EQ(r.exitStatus, 0);
            EXPECT_EQ(r.err,
                      quartersieveCount(whole) +
                          (c.partBytes < 0 ? std::string()
                                           : partFrameWarning(size_t(c.partBytes), frameBytes)));
            // expected holds three frames of 384 bytes, so two whole frames are its first 768. A
            // longer output would mean that the part frame had been written too.
            EXPECT_TRUE(sameBytes(
                readFileBytes(dir.file("out.yuv")),
                std::vector<uint8_t>(expected.begin(),
                                     expected.begin() + ptrdiff_t(whole * expected.size() / 3)),
                layout444(w, h)));
        }
    }
    ScratchDir dir;
    writeFileBytes(dir.file("cut.y4m"), y4mCut);
    // No -phase is needed, since the tag C420mpeg2 tells it; the run must therefore fail for the
    // cut and not for a missing phase.
    const ProgramResult r =
        runProgram(kProgram, {"16", "8", dir.file("cut.y4m"), dir.file("out.yuv"), "-up"});
    EXPECT_EQ(r.exitStatus, 1);
    // Frames are numbered from 1 in the message, so the cut third frame is frame 3.
    EXPECT_EQ(r.err, quartersieveError("the Y4M input " + dir.file("cut.y4m") +
                                       " is cut short: its frame 3 holds 1 of 192 bytes"));
    EXPECT_FALSE(fileExists(dir.file("out.yuv")));
}

// A full disk (a file-size limit) ends the run with the whole frames
// before the one that did not fit, at every thread count.
TEST(QuartersieveUpCli, AFailedWriteKeepsExactlyTheFramesBeforeIt)
{
    // One output frame is 640 * 576 * 3 = 1105920 bytes. With twelve frames to convert, work
    // remains after the limit is hit, and several threads may already hold later frames that must
    // not reach the file.
    const int32_t w = 640, h = 576;
    const Layout raw{kChroma420, false};
    ScratchDir dir;
    const std::vector<uint8_t> input = randomFrames(raw, w, h, 8, 12, 9);
    writeFileBytes(dir.file("in.yuv"), input);
    const std::vector<uint8_t> expected = expected444(input, raw, w, h, 8, 2, 2);
    const size_t outFrameBytes = 3 * size_t(w) * h;
    for (const std::string threads : {"1", "2", "8"}) {
        SCOPED_TRACE("-threads " + threads);
        // Each thread count starts without an output, so the bytes compared below cannot be left
        // over from the run before.
        std::remove(dir.file("out.yuv").c_str());
        // The file names are relative because the program is started in the scratch directory; the
        // error text is then the same on every run. The limit is four and a half output frames,
        // 4976640 bytes, so the fifth frame fits in part.
        const ProgramResult r = runProgramWithFileSizeLimit(
            kProgram,
            {"640", "576", "in.yuv", "out.yuv", "-up", "-phase", "2", "2", "-threads", threads},
            dir.path(), long(outFrameBytes * 4 + outFrameBytes / 2));
        // On POSIX, passing the file-size limit raises SIGXFSZ, which ends a process by default.
        // The run has to end by itself instead, reporting the failed write.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitStatus, 1);
        const std::string message =
            "\nERROR: while writing to output file!\ncannot write out.yuv: File too large\n\n";
        // The count comes before the error and says 4, so a frame that was converted but not fully
        // written is not counted.
        EXPECT_EQ(r.err, quartersieveCount(4) + message);
        // The half frame that did fit must be gone: the file has to end exactly after the fourth
        // frame.
        EXPECT_TRUE(sameBytes(
            readFileBytes(dir.file("out.yuv")),
            std::vector<uint8_t>(expected.begin(), expected.begin() + ptrdiff_t(4 * outFrameBytes)),
            layout444(w, h)));
    }
}

// Limited-range material (-range limited, or a Y4M input's
// XCOLORRANGE=LIMITED) keeps the upsampled chroma within the video codes,
// as the downsampler does; luma stays as it is.
TEST(QuartersieveUpCli, LimitedRangeKeepsTheUpsampledChromaToTheVideoCodes)
{
    const int32_t w = 24, h = 10;
    for (const int depth : {8, 10}) {
        SCOPED_TRACE(std::to_string(depth) + " bits");
        const Layout raw{kChroma420, false};
        // Columns of 0 and the top code: the taps' lobes overshoot both ends.
        std::vector<uint8_t> input;
        const uint32_t top = (1u << depth) - 1;
        for (int frame = 0; frame < 2; ++frame) {
            // Luma also holds 0 and the top code, both outside the limited range, so clamping Y by
            // mistake would show. The width is a multiple of 3, which keeps the pattern in
            // columns.
            for (size_t n = 0; n < size_t(w) * h; ++n)
                putSample(&input, n % 3 == 0 ? 0 : top, depth);
            // Pairs of 0 and pairs of the top code alternate. A chroma row has 12 samples and a
            // plane 60, both multiples of 4, so every row and both planes start the pattern afresh
            // and only the columns vary.
            for (size_t n = 0; n < 2 * size_t(w / 2) * (h / 2); ++n)
                putSample(&input, (n / 2) % 2 == 0 ? 0 : top, depth);
        }
        std::vector<uint8_t> expected = expected444(input, raw, w, h, depth, 1, 1);
        const size_t plane = size_t(w) * h;
        // The lowest and highest codes allowed: 1 and 254 at 8 bits, 4 and 1019 at 10 bits.
        const uint32_t low = 1u << (depth - 8), high = top - low;
        bool clipped = false;
        std::vector<uint8_t> limited;
        // Derives the limited expectation from the full-range one by clamping afterwards, so the
        // test also requires that the range has no other effect on the upsampling.
        for (size_t n = 0; n < expected.size() / size_t(bytesAt(depth)); ++n) {
            uint32_t v = sampleAt(expected, n, depth);
            // n modulo a frame's three planes gives the position inside the frame; positions from
            // plane on are chroma, and luma passes untouched.
            if (n % (3 * plane) >= plane && (v < low || v > high)) {
                v = v < low ? low : high;
                clipped = true;
            }
            putSample(&limited, v, depth);
        }
        // Without at least one clamped sample both expectations would be equal, and a program that
        // ignored -range would pass.
        ASSERT_TRUE(clipped) << "the input overshoots nowhere";
        ScratchDir dir;
        writeFileBytes(dir.file("in.yuv"), input);
        const std::vector<std::string> args = {
            "24", "10", dir.file("in.yuv"), dir.file("out.yuv"),  "-up", "-phase",
            "1",  "1",  "-depth",           std::to_string(depth)};
        for (const std::string threads : {"1", "2"}) {
            std::vector<std::string> a = withThreads(args, threads);
            // Without -range the overshoot must stay in the output, which shows that the clamp
            // belongs to limited range and is not applied to everything.
            ASSERT_EQ(runProgram(kProgram, a).exitStatus, 0);
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")), expected,
                                  layout444(w, h, bytesAt(depth))));
            a.insert(a.end(), {"-range", "limited"});
            ASSERT_EQ(runProgram(kProgram, a).exitStatus, 0);
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")), limited,
                                  layout444(w, h, bytesAt(depth))));
        }
        // From a Y4M input's range, told again in the Y4M output (even
        // sizes: Y4M's layout is the raw one).
        if (depth == 8)
            continue;
        writeFileBytes(dir.file("in.y4m"),
                       y4mStream("YUV4MPEG2 W24 H10 F25:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED "
                                 "XQSPHASE=1,1\n",
                                 input, input.size() / 2));
        // Neither -range nor -phase is passed, so the clamp and the siting both depend on the
        // header's fields being read.
        ASSERT_EQ(runProgram(kProgram, {"24", "10", dir.file("in.y4m"), dir.file("out.y4m"), "-up",
                                        "-depth", "10", "-threads", "2"})
                      .exitStatus,
                  0);
        // XCOLORRANGE has to survive, as it still describes the samples, while XQSPHASE is dropped
        // with the subsampling.
        const std::string header = "YUV4MPEG2 W24 H10 F25:1 Ip A1:1 C444p10 XCOLORRANGE=LIMITED\n";
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.y4m")),
                              y4mStream(header, limited, limited.size() / 2),
                              inY4m(layout444(w, h, 2), header.size())));
    }
}

// ---- a real writer's 4:2:0 ----

// ffmpeg's 4:2:0 Y4M (C420jpeg) comes back from -up nearest to its 4:4:4
// source at the tag's siting, 2 2, and at least as near as ffmpeg's own
// way back. (Even sizes: at odd ones swscale scales the chroma by
// ceil(W/2) / W rather than 1/2, so its siting drifts across the picture
// and no one phase matches it.)
TEST(QuartersieveUpCli, FfmpegsY4mComesBackAtItsTagsSiting)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    for (const std::string size : {"640x360"}) {
        SCOPED_TRACE(size);
        const std::string w = size.substr(0, size.find('x')), h = size.substr(size.find('x') + 1);
        ScratchDir dir;
        const std::string ff = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
        const std::string raw444 = " -f rawvideo -pix_fmt yuv444p -s " + size + " ";
        ASSERT_EQ(
            shell(ff + "-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 2 -vf scale=" + w +
                  ":" + h + ":flags=lanczos -pix_fmt yuv444p -f rawvideo " + dir.file("orig.yuv"))
                .exitStatus,
            0);
        ASSERT_EQ(shell(ff + raw444 + "-i " + dir.file("orig.yuv") +
                        " -pix_fmt yuv420p -f yuv4mpegpipe " + dir.file("in.y4m"))
                      .exitStatus,
                  0);
        ASSERT_EQ(shell(ff + "-i " + dir.file("in.y4m") + " -pix_fmt yuv444p -f rawvideo " +
                        dir.file("ff.yuv"))
                      .exitStatus,
                  0);
        const std::vector<uint8_t> orig = readFileBytes(dir.file("orig.yuv"));
        const int32_t wi = std::stoi(w), hi = std::stoi(h);
        auto up = [&](const std::vector<std::string>& phase) {
            std::vector<std::string> args = {w, h, dir.file("in.y4m"), dir.file("up.yuv"), "-up"};
            args.insert(args.end(), phase.begin(), phase.end());
            const ProgramResult r = runProgram(kProgram, args);
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            return chromaPsnr(orig, readFileBytes(dir.file("up.yuv")), wi, hi, 8);
        };
        const double tagged = up({});
        EXPECT_EQ(up({"-phase", "2", "2"}), tagged);
        const double ffmpegs = chromaPsnr(orig, readFileBytes(dir.file("ff.yuv")), wi, hi, 8);
        EXPECT_GE(tagged, ffmpegs - 0.1) << "ffmpeg's own way back";
        for (const std::vector<std::string>& other : {std::vector<std::string>{"-phase", "0", "2"},
                                                      {"-phase", "0", "0"},
                                                      {"-phase", "2", "0"}})
            EXPECT_LE(up(other), tagged - 0.3) << other[1] << " " << other[2];
    }
}

}   // namespace
