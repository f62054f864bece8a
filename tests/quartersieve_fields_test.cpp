// quartersieve with fields: each field of a frame (the top one its even
// rows, the bottom one its odd rows) filtered as a progressive picture of
// half the height, through the built program. The expected bytes are made
// the long way: the fields cut out as pictures of their own, each run
// through quartersieve alone at its own phase, the outputs woven back.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kProgram = QUARTERSIEVE_PATH;

// One plane of a frame: its bytes a row and its rows.
struct Plane {
    size_t rowBytes;
    size_t rows;
};

size_t frameBytesOf(const std::vector<Plane>& planes)
{
    size_t bytes = 0;
    for (const Plane& p : planes)
        bytes += p.rowBytes * p.rows;
    return bytes;
}

// The field of parity 0 (top: rows 0, 2, ..) or 1 (bottom) of every frame,
// each plane's rows of that parity back to back.
std::vector<uint8_t> fieldOf(const std::vector<uint8_t>& frames, const std::vector<Plane>& planes,
                             size_t parity)
{
    std::vector<uint8_t> out;
    for (size_t at = 0; at < frames.size();) {
        for (const Plane& p : planes) {
            for (size_t r = parity; r < p.rows; r += 2)
                out.insert(out.end(), frames.begin() + ptrdiff_t(at + r * p.rowBytes),
                           frames.begin() + ptrdiff_t(at + (r + 1) * p.rowBytes));
            at += p.rowBytes * p.rows;
        }
    }
    return out;
}

// Frames of planes woven from two fields' pictures (each plane's rows / 2
// rows a field), the top field's rows the even ones.
std::vector<uint8_t> weave(const std::vector<uint8_t>& top, const std::vector<uint8_t>& bottom,
                           const std::vector<Plane>& planes)
{
    std::vector<uint8_t> out;
    const size_t fieldBytes = frameBytesOf(planes) / 2;
    for (size_t at = 0; at + fieldBytes <= top.size(); at += fieldBytes) {
        size_t plane = at;
        for (const Plane& p : planes) {
            for (size_t r = 0; r < p.rows / 2; ++r)
                for (const std::vector<uint8_t>* field : {&top, &bottom})
                    out.insert(out.end(), field->begin() + ptrdiff_t(plane + r * p.rowBytes),
                               field->begin() + ptrdiff_t(plane + (r + 1) * p.rowBytes));
            plane += p.rowBytes * p.rows / 2;
        }
    }
    return out;
}

std::vector<Plane> planes444(size_t width, size_t height, size_t bytes)
{
    return {{width * bytes, height}, {width * bytes, height}, {width * bytes, height}};
}

// A frame of fields as quartersieve writes it: 4:2:0 or 4:4:0, each field
// floor(height / 4) chroma rows.
std::vector<Plane> planesOfFields(int subsample, size_t width, size_t height, size_t bytes)
{
    const size_t chromaWidth = subsample == 440 ? width : width / 2;
    const size_t chromaRows = 2 * (height / 4);
    return {{width * bytes, height},
            {chromaWidth * bytes, chromaRows},
            {chromaWidth * bytes, chromaRows}};
}

// Random samples within depth bits, in the files' layout.
std::vector<uint8_t> samplesOfDepth(size_t count, int depth, uint32_t seed)
{
    std::vector<uint8_t> bytes = randomBytes(depth > 8 ? 2 * count : count, seed);
    if (depth > 8)
        for (size_t n = 1; n < bytes.size(); n += 2)
            bytes[n] = uint8_t(bytes[n] & ((1u << (depth - 8)) - 1));
    return bytes;
}

std::vector<std::string> sizeArgs(size_t width, size_t height)
{
    return {std::to_string(width), std::to_string(height)};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The long way: the input's fields (frames of planes `in`) cut out as
// pictures of half the height, each run through quartersieve alone with
// -phase phaseX and its own vertical phase and the options given, the
// outputs (frames of planes `out`) woven back.
std::vector<uint8_t> fieldByField(const ScratchDir& dir, const std::vector<uint8_t>& input,
                                  const std::vector<Plane>& in, const std::vector<Plane>& out,
                                  size_t width, size_t height, int phaseX, int top, int bottom,
                                  const std::vector<std::string>& options)
{
    for (const auto& [parity, phase] : {std::pair<size_t, int>{0, top}, {1, bottom}}) {
        const std::string name = dir.file(parity == 0 ? "top" : "bottom");
        writeFileBytes(name + ".yuv", fieldOf(input, in, parity));
        std::remove((name + "_out.yuv").c_str());
        const ProgramResult r = runProgram(
            kProgram, sizeArgs(width, height / 2) +
                          std::vector<std::string>{name + ".yuv", name + "_out.yuv", "-phase",
                                                   std::to_string(phaseX), std::to_string(phase)} +
                          options);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
    }
    return weave(readFileBytes(dir.file("top_out.yuv")), readFileBytes(dir.file("bottom_out.yuv")),
                 out);
}

// A run's frames, their layout, and the phases of both fields.
struct FieldCase {
    int depth;
    int subsample;
    size_t width, height;
    int phaseX, top, bottom;
    bool fieldPhaseGiven;   // else they are the default's
};

constexpr int kFrames = 10;   // enough batches for workers

// quartersieve -fields on the frames of in.yuv into out.yuv, with the
// case's phases and the options given: what it wrote.
std::vector<uint8_t> runWithFields(const ScratchDir& dir, const FieldCase& c, const char* order,
                                   const char* threads, const std::vector<std::string>& options)
{
    std::vector<std::string> args =
        sizeArgs(c.width, c.height) +
        std::vector<std::string>{
            dir.file("in.yuv"), dir.file("out.yuv"),      "-fields", order, "-threads", threads,
            "-phase",           std::to_string(c.phaseX), "0"} +
        options;
    if (c.fieldPhaseGiven)
        args = args + std::vector<std::string>{"-fieldphase", std::to_string(c.top),
                                               std::to_string(c.bottom)};
    std::remove(dir.file("out.yuv").c_str());   // one of the run before
    const ProgramResult r = runProgram(kProgram, args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, quartersieveCount(kFrames));
    return readFileBytes(dir.file("out.yuv"));
}

// The frames of a -fields run equal the fields filtered one by one as
// half-height pictures, at every depth, for 4:2:0 and 4:4:0, on one thread
// and four, whatever the order (tff and bff sample alike), at H.262's
// phases and at others, for heights whose fields have even and odd rows
// (18: two chroma rows less than the frame's ceil would give), and for an
// odd width.
TEST(QuartersieveFields, EachFieldIsFilteredAsAPictureOfHalfTheHeight)
{
    ScratchDir dir;
    const FieldCase cases[] = {
        {8, 420, 24, 16, 0, 1, 3, false},  {8, 420, 23, 18, 2, 1, 3, false},
        {8, 420, 24, 16, 1, 0, 2, true},   {10, 420, 24, 20, 0, 3, 0, true},
        {10, 420, 22, 18, 3, 1, 3, false}, {16, 420, 24, 16, 2, 2, 1, true},
        {8, 440, 24, 16, 0, 1, 3, false},  {12, 440, 17, 18, 0, 0, 3, true},
    };
    const size_t frames = kFrames;
    for (const FieldCase& c : cases) {
        const std::string what = std::to_string(c.depth) + " bits, " + std::to_string(c.subsample) +
                                 ", " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                                 ", phases " + std::to_string(c.phaseX) + " " +
                                 std::to_string(c.top) + " " + std::to_string(c.bottom);
        SCOPED_TRACE(what);
        const size_t bytes = c.depth > 8 ? 2 : 1;
        const std::vector<Plane> in = planes444(c.width, c.height, bytes);
        const std::vector<uint8_t> input = samplesOfDepth(frames * frameBytesOf(in) / bytes,
                                                          c.depth, uint32_t(c.height + c.depth));
        writeFileBytes(dir.file("in.yuv"), input);
        const std::vector<std::string> common = {"-depth", std::to_string(c.depth), "-subsample",
                                                 std::to_string(c.subsample)};
        const std::vector<uint8_t> expected =
            fieldByField(dir, input, in, planesOfFields(c.subsample, c.width, c.height, bytes),
                         c.width, c.height, c.phaseX, c.top, c.bottom, common);
        ASSERT_EQ(expected.size(),
                  frames * frameBytesOf(planesOfFields(c.subsample, c.width, c.height, bytes)));
        for (const char* order : {"tff", "bff"})
            for (const char* threads : {"1", "4"}) {
                SCOPED_TRACE(std::string(order) + ", " + threads + " threads");
                EXPECT_TRUE(runWithFields(dir, c, order, threads, common) == expected);
            }
    }
}

// With -up each field's chroma rows (every other row of the chroma planes,
// the top field's the even ones) are brought back to its own rows at its
// own phase: the half-height pictures upsampled one by one, woven.
TEST(QuartersieveFields, UpBringsEachFieldBackAtItsOwnPhase)
{
    ScratchDir dir;
    const FieldCase cases[] = {
        {8, 420, 24, 16, 0, 1, 3, false},
        {10, 420, 24, 18, 2, 0, 2, true},
        {16, 420, 20, 16, 1, 3, 1, true},
        {8, 440, 24, 20, 0, 1, 3, false},
    };
    const size_t frames = kFrames;
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits, " + std::to_string(c.subsample) + ", " +
                     std::to_string(c.height) + " rows");
        const size_t bytes = c.depth > 8 ? 2 : 1;
        const std::vector<Plane> in = planesOfFields(c.subsample, c.width, c.height, bytes);
        const std::vector<uint8_t> input =
            samplesOfDepth(frames * frameBytesOf(in) / bytes, c.depth, uint32_t(c.width + 7));
        writeFileBytes(dir.file("in.yuv"), input);
        const std::vector<std::string> common = {"-up", "-depth", std::to_string(c.depth),
                                                 "-subsample", std::to_string(c.subsample)};
        const std::vector<uint8_t> expected =
            fieldByField(dir, input, in, planes444(c.width, c.height, bytes), c.width, c.height,
                         c.phaseX, c.top, c.bottom, common);
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(threads) + " threads");
            EXPECT_TRUE(runWithFields(dir, c, "bff", threads, common) == expected);
        }
    }
}

// Y4M: an It or Ib input gives the fields (the same bytes as -fields on
// the raw frames); the output tells them: at 8 bits H.262's siting as
// C420mpeg2, deeper every siting in XQSFIELDPHASE. -up takes the field
// phases back from there (C420mpeg2 in an interlaced stream: 1 3), and
// the 4:4:4 output keeps the field order.
TEST(QuartersieveFields, Y4mTellsTheFieldsBothWays)
{
    ScratchDir dir;
    struct Case {
        int depth;
        char order;
        std::vector<std::string> options;   // besides -depth
        std::string header;                 // the 4:2:0 output's, after the size
        std::vector<std::string> rawOptions;
    };
    const Case cases[] = {
        {8, 't', {}, "It A1:1 C420mpeg2 XQSPHASE=0,2 XQSFIELDPHASE=1,3", {}},
        {8, 'b', {"-threads", "4"}, "Ib A1:1 C420mpeg2 XQSPHASE=0,2 XQSFIELDPHASE=1,3", {}},
        {10,
         't',
         {"-phase", "2", "0", "-fieldphase", "0", "2"},
         "It A1:1 C420p10 XQSPHASE=2,2 XQSFIELDPHASE=0,2",
         {"-phase", "2", "0", "-fieldphase", "0", "2"}},
    };
    const size_t width = 16, height = 12, frames = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const size_t bytes = c.depth > 8 ? 2 : 1;
        const std::vector<uint8_t> input =
            samplesOfDepth(frames * 3 * width * height, c.depth, uint32_t(c.depth));
        const size_t frame444 = 3 * width * height * bytes;
        const std::string deep = c.depth > 8 ? "p" + std::to_string(c.depth) : "";
        writeFileBytes(dir.file("in.yuv"), input);
        writeFileBytes(dir.file("in.y4m"),
                       joinY4m("YUV4MPEG2 W16 H12 F25:1 I" + std::string(1, c.order) +
                                   " A1:1 C444" + deep + " XFOO=1\n",
                               input, frame444));
        const std::vector<std::string> depth = {"-depth", std::to_string(c.depth)};
        const std::string order = c.order == 't' ? "tff" : "bff";
        ASSERT_EQ(
            runProgram(kProgram, std::vector<std::string>{"16", "12", dir.file("in.yuv"),
                                                          dir.file("ref.yuv"), "-fields", order} +
                                     depth + c.rawOptions)
                .exitStatus,
            0);
        const ProgramResult r =
            runProgram(kProgram, std::vector<std::string>{dir.file("in.y4m"), dir.file("out.y4m")} +
                                     c.options);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const std::string header = "YUV4MPEG2 W16 H12 F25:1 " + c.header + " XFOO=1\n";
        const size_t frame420 = (width * height + 2 * (width / 2) * (height / 2)) * bytes;
        EXPECT_TRUE(readFileBytes(dir.file("out.y4m")) ==
                    joinY4m(header, readFileBytes(dir.file("ref.yuv")), frame420));

        // Back: the phases from the header, the order kept.
        ASSERT_EQ(runProgram(kProgram, std::vector<std::string>{"16", "12", dir.file("ref.yuv"),
                                                                dir.file("ref444.yuv"), "-up",
                                                                "-fields", order, "-phase",
                                                                c.depth > 8 ? "2" : "0", "0"} +
                                           depth + c.rawOptions)
                      .exitStatus,
                  0);
        const ProgramResult up =
            runProgram(kProgram, {dir.file("out.y4m"), dir.file("back.y4m"), "-up"});
        ASSERT_EQ(up.exitStatus, 0) << up.err;
        EXPECT_TRUE(readFileBytes(dir.file("back.y4m")) ==
                    joinY4m("YUV4MPEG2 W16 H12 F25:1 I" + std::string(1, c.order) + " A1:1 C444" +
                                deep + " XFOO=1\n",
                            readFileBytes(dir.file("ref444.yuv")), frame444));
        if (c.depth > 8)
            continue;
        // C420mpeg2 with It or Ib alone, as other writers make it, is
        // H.262's siting.
        writeFileBytes(
            dir.file("theirs.y4m"),
            joinY4m("YUV4MPEG2 W16 H12 F25:1 I" + std::string(1, c.order) + " A1:1 C420mpeg2\n",
                    readFileBytes(dir.file("ref.yuv")), frame420));
        const ProgramResult theirs =
            runProgram(kProgram, {dir.file("theirs.y4m"), dir.file("back.yuv"), "-up"});
        ASSERT_EQ(theirs.exitStatus, 0) << theirs.err;
        EXPECT_TRUE(readFileBytes(dir.file("back.yuv")) == readFileBytes(dir.file("ref444.yuv")));
    }
}

// 4:2:2 halves no rows: with fields it gives the progressive frame's bytes
// (and marks the fields in Y4M), and takes no -fieldphase.
TEST(QuartersieveFields, FieldsOf422AreTheProgressiveBytes)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), samplesOfDepth(4 * 3 * 16 * 10, 10, 5));
    const std::vector<std::string> base = {"16", "10", dir.file("in.yuv")};
    ASSERT_EQ(
        runProgram(kProgram, base + std::vector<std::string>{dir.file("p.yuv"), "-subsample", "422",
                                                             "-phase", "1", "0", "-depth", "10"})
            .exitStatus,
        0);
    const ProgramResult r = runProgram(
        kProgram, base + std::vector<std::string>{dir.file("f.y4m"), "-subsample", "422", "-phase",
                                                  "1", "0", "-fields", "bff", "-depth", "10"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(readFileBytes(dir.file("f.y4m")) ==
                joinY4m("YUV4MPEG2 W16 H10 F25:1 Ib A1:1 C422p10 XQSPHASE=1,0\n",
                        readFileBytes(dir.file("p.yuv")), 16 * 10 * 2 * 2));
}

// What cannot be done with fields is refused before any file is made.
TEST(QuartersieveFields, CommandLinesThatCannotWorkAreRefused)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(3 * 16 * 18, 3));
    writeFileBytes(dir.file("odd.yuv"), randomBytes(3 * 16 * 9, 3));
    writeFileBytes(dir.file("in420.yuv"), randomBytes(16 * 18 + 2 * 8 * 8, 3));
    const std::vector<uint8_t> frame = randomBytes(3 * 16 * 8, 4);
    for (const char* i : {"It", "Ip", "Im"})
        writeFileBytes(dir.file(std::string(i) + ".y4m"),
                       joinY4m("YUV4MPEG2 W16 H8 F25:1 " + std::string(i) + " A1:1 C444\n", frame,
                               frame.size()));
    const std::vector<uint8_t> frame420 = randomBytes(16 * 8 * 3 / 2 * 2, 4);
    writeFileBytes(dir.file("deep.y4m"),
                   joinY4m("YUV4MPEG2 W16 H8 F25:1 Ib A1:1 C420p10\n",
                           std::vector<uint8_t>(frame420.size(), 1), frame420.size()));
    writeFileBytes(dir.file("mpeg2.y4m"),
                   joinY4m("YUV4MPEG2 W16 H8 F25:1 Ib A1:1 C420mpeg2 XQSFIELDPHASE=0,2\n", frame420,
                           frame420.size() / 2));
    writeFileBytes(dir.file("jpeg.y4m"), joinY4m("YUV4MPEG2 W16 H8 F25:1 It A1:1 C420jpeg\n",
                                                 frame420, frame420.size() / 2));
    struct Case {
        std::vector<std::string> args;
        std::string refusal;
    };
    const std::string in = dir.file("in.yuv");
    const std::string out = dir.file("out.yuv");
    // -fields, -fieldphase and six -phase groups, then tail.
    const auto longest = [&](const std::vector<std::string>& tail) {
        std::vector<std::string> args = {"16",  "18",          in,  out, "-fields",
                                         "tff", "-fieldphase", "1", "3"};
        for (const char* x : {"1", "2", "3", "0", "1", "2"})
            args.insert(args.end(), {"-phase", x, "0"});
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    const Case cases[] = {
        {{"16", "18", in, out, "-fields", "top"},
         "the field order must be tff or bff\noption -fields needs tff or bff, not \"top\""},
        {{"16", "18", in, out, "-fieldphase", "1", "3"},
         "-fieldphase needs fields: give -fields tff or bff (or a Y4M input marked It or Ib)"},
        {{"16", "18", in, out, "-fields", "tff", "-fieldphase", "1", "4"},
         "chroma phase must be 0, 1, 2 or 3\noption -fieldphase needs 0, 1, 2 or 3 for the "
         "bottom field's phase, not \"4\""},
        {{"16", "18", in, out, "-fields", "tff", "-fieldphase", "1", "3", "-fieldphase", "1", "3"},
         "error in command line parameters\noption -fieldphase is given twice"},
        {{"16", "18", in, out, "-fields", "tff", "-fieldphase", "1"},
         "error in command line parameters\noption -fieldphase needs two values, 0 to 3, after it"},
        {{"16", "18", in, out, "-fields", "tff", "-phase", "0", "2"},
         "with fields each field's rows take -fieldphase's phases (default 1 3): -phase's "
         "vertical phase must be 0, not 2"},
        {{"16", "9", dir.file("odd.yuv"), out, "-fields", "tff"},
         "a frame of fields needs an even height: the frame is 16 x 9"},
        {{"16", "18", in, out, "-fields", "tff", "-subsample", "422", "-fieldphase", "0", "2"},
         "4:2:2 halves no rows: its fields take no -fieldphase (they give the progressive "
         "frame's bytes)"},
        {{"16", "18", in, dir.file("out.y4m"), "-fields", "tff"},
         "a 16 x 18 frame's fields have 9 rows, an odd number: each has 4 chroma rows, which "
         "Y4M cannot hold (its readers size the chroma with ceil(height / 2)); write it as a raw "
         "file (-format raw)"},
        {{"16", "18", dir.file("in420.yuv"), dir.file("out.y4m"), "-up", "-fields", "tff", "-phase",
          "0", "0"},
         ""},
        {{dir.file("It.y4m"), dir.file("out.y4m"), "-fieldphase", "0", "2"},
         "Y4M at 8 bits can tell interlaced 4:2:0 only as C420mpeg2, H.262's siting (-phase 0 0, "
         "field phases 1 3); write -phase 0 0 -fieldphase 0 2 as a raw file (-format raw), or as "
         "Y4M from 10-bit material (made with stillstack -depth 10)"},
        {{dir.file("It.y4m"), dir.file("out.y4m"), "-phase", "2", "0"},
         "Y4M at 8 bits can tell interlaced 4:2:0 only as C420mpeg2, H.262's siting (-phase 0 0, "
         "field phases 1 3); write -phase 2 0 -fieldphase 1 3 as a raw file (-format raw), or as "
         "Y4M from 10-bit material (made with stillstack -depth 10)"},
        {{dir.file("It.y4m"), out, "-fields", "bff"},
         "-fields bff contradicts the Y4M input's It (top field first)"},
        {{dir.file("Ip.y4m"), out, "-fields", "tff"},
         "-fields tff contradicts the Y4M input's Ip (not interlaced)"},
        {{dir.file("Im.y4m"), out},
         "the Y4M input is interlaced (Im): quartersieve filters progressive frames or fields "
         "(It, Ib), not mixed ones"},
        {{dir.file("deep.y4m"), out, "-up", "-phase", "0", "0"},
         "the Y4M input is interlaced (Ib) and names no field siting (colour tag C420p10, no "
         "XQSFIELDPHASE): give -fieldphase"},
        {{dir.file("mpeg2.y4m"), out, "-up"},
         "Y4M header: XQSFIELDPHASE=0,2 disagrees with C420mpeg2 in an interlaced stream (field "
         "phases 1 3)"},
        {{dir.file("jpeg.y4m"), out, "-up"},
         "the Y4M input is interlaced (It) and names no field siting (colour tag C420jpeg, no "
         "XQSFIELDPHASE): give -fieldphase"},
        {{"16", "2", dir.file("in420.yuv"), out, "-up", "-fields", "tff", "-phase", "0", "0"},
         "a 16 x 2 frame's fields hold no chroma: a field needs 2 rows or more"},
        // -fieldphase counts three arguments: with -fields, 28 after the
        // name are read, 29 too many.
        {longest({"x"}), "error in command line parameters\nunknown option \"x\""},
        {longest({"x", "y"}), quartersieveCountRefusal(29, 28)},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        std::remove(out.c_str());
        std::remove(dir.file("out.y4m").c_str());
        const ProgramResult r = runProgram(kProgram, c.args);
        if (c.refusal.empty()) {
            // -up: the 4:4:4 output holds no chroma rows Y4M would size
            // differently.
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, quartersieveError(c.refusal));
        EXPECT_FALSE(fileExists(out));
        EXPECT_FALSE(fileExists(dir.file("out.y4m")));
    }
}

}   // namespace
