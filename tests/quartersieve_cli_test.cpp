// quartersieve run as a user runs it: arguments, messages, files, status.
#include "quartersieve.h"
#include "test_support.h"
#include "../common/y4m.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string kProgram = QUARTERSIEVE_PATH;
const std::string kBanner =
    "\n444 YUV to 420 YUV converter with chroma phase - KELMORA - Orlivan - 2011.12.19\n\n";

// The 4:2:0 bytes of whole 4:4:4 frames, computed with the reference filter.
std::vector<uint8_t> expected420(const std::vector<uint8_t>& in, int32_t w, int32_t h, int phx,
                                 int phy)
{
    const size_t planeBytes = size_t(w) * h;
    const int32_t stride = (w + 15) / 16 * 16;
    const int32_t rows = (h + 15) / 16 * 16;
    std::vector<uint8_t> out;
    for (size_t frame = 0; (frame + 1) * 3 * planeBytes <= in.size(); ++frame) {
        const uint8_t* y = &in[frame * 3 * planeBytes];
        out.insert(out.end(), y, y + planeBytes);
        std::vector<uint8_t> u(size_t(stride) * rows), v(size_t(stride) * rows);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                u[size_t(r) * stride + c] = y[planeBytes + size_t(r) * w + c];
                v[size_t(r) * stride + c] = y[2 * planeBytes + size_t(r) * w + c];
            }
        std::vector<int32_t> t(planeBytes / 2 + 1);
        downsampleChromaReference(u.data(), v.data(), stride, w, h, phx, phy, 8, t.data());
        for (const std::vector<uint8_t>* p : {&u, &v})
            for (int32_t r = 0; r < h / 2; ++r)
                out.insert(out.end(), p->begin() + ptrdiff_t(r) * stride,
                           p->begin() + ptrdiff_t(r) * stride + w / 2);
    }
    return out;
}

std::string partFrameWarning(size_t partBytes, size_t frameBytes)
{
    return "\nWARNING: the input ended " + std::to_string(partBytes) + " bytes into a frame of " +
           std::to_string(frameBytes) + " bytes; that part frame is dropped\n";
}

// Runs a shell command line (paths of scratch folders need no quoting).
ProgramResult shell(const std::string& command)
{
    return runShell(command);
}

// quartersieve on the file in, or on it through a pipe as "-" (piped), of
// size (" W H ") into out, with options after them.
ProgramResult convertFileOrPipe(const std::string& in, const std::string& size,
                                const std::string& out, const std::string& options, bool piped)
{
    return shell(piped ? "cat " + in + " | " + kProgram + size + "- " + out + options
                       : kProgram + size + in + " " + out + options);
}

// Whole frames from a file; through a pipe, where the size is known only
// at its end, a part frame after them is dropped with a warning.
TEST(QuartersieveCli, ConvertsWholeFramesAndDropsAPartialLastOne)
{
    struct Case {
        int32_t w, h;
        std::vector<std::string> phaseArgs;
        int phx, phy;
    };
    const Case cases[] = {
        {33, 17, {}, 0, 0},   // exactly four arguments
        {5, 3, {"-phase", "1", "3"}, 1, 3},
        {16, 16, {"-phase", "1", "1", "-phase", "2", "3"}, 2, 3},   // the last group wins
        {1, 7, {"-phase", "3", "2"}, 3, 2},
        {40, 1, {"-phase", " +2", "\t0"}, 2, 0},   // leading blanks and a sign
        // the default layout, given
        {9, 6, {"-subsample", "420", "-phase", "1", "3"}, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ScratchDir dir;
        const size_t frameBytes = size_t(c.w) * c.h * 3;
        const std::vector<uint8_t> input = randomBytes(frameBytes * 5 / 2, uint32_t(c.w * c.h));
        writeFileBytes(dir.file("whole.yuv"),
                       std::vector<uint8_t>(input.begin(), input.begin() + 2 * frameBytes));
        writeFileBytes(dir.file("in.yuv"), input);
        std::vector<std::string> args = {std::to_string(c.w), std::to_string(c.h),
                                         dir.file("whole.yuv"), dir.file("out.yuv")};
        args.insert(args.end(), c.phaseArgs.begin(), c.phaseArgs.end());
        const ProgramResult r = runProgram(kProgram, args);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, quartersieveCount(2));
        const std::vector<uint8_t> out = readFileBytes(dir.file("out.yuv"));
        EXPECT_EQ(out.size(), 2 * (size_t(c.w) * c.h + 2 * size_t(c.w / 2) * (c.h / 2)));
        EXPECT_EQ(out, expected420(input, c.w, c.h, c.phx, c.phy));

        std::string options;
        for (const std::string& a : c.phaseArgs)
            options += " '" + a + "'";
        const ProgramResult piped =
            shell("cat " + dir.file("in.yuv") + " | " + kProgram + " " + args[0] + " " + args[1] +
                  " - " + dir.file("piped.yuv") + options);
        EXPECT_EQ(piped.exitStatus, 0);
        EXPECT_EQ(piped.out, kBanner);
        EXPECT_EQ(piped.err, quartersieveCount(2) +
                                 partFrameWarning(input.size() - 2 * frameBytes, frameBytes));
        EXPECT_EQ(readFileBytes(dir.file("piped.yuv")), out);
    }
}

// 10 and 16 bits: 16-bit little-endian samples in and out, luma copied as
// it stands, chroma as the reference filter gives it at that depth.
TEST(QuartersieveCli, ConvertsDeepFramesAsTheReferenceDoes)
{
    const int32_t w = 33, h = 17;
    for (const int32_t depth : {10, 16}) {
        SCOPED_TRACE(depth);
        ScratchDir dir;
        const size_t plane = size_t(w) * h;
        std::vector<uint8_t> input = randomBytes(2 * 3 * plane * 2, uint32_t(depth));
        if (depth == 10)   // values of 10 bits (a sample above is refused)
            for (size_t i = 1; i < input.size(); i += 2)
                input[i] = input[i] & 3;
        writeFileBytes(dir.file("in.yuv"), input);
        const ProgramResult r =
            runProgram(kProgram, {"33", "17", dir.file("in.yuv"), dir.file("out.yuv"), "-phase",
                                  "1", "3", "-depth", std::to_string(depth), "-threads", "1"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, quartersieveCount(2));

        std::vector<uint8_t> expected;
        const int32_t stride = (w + 15) / 16 * 16, rows = (h + 15) / 16 * 16;
        for (size_t frame = 0; frame < 2; ++frame) {
            const uint8_t* f = &input[frame * 3 * plane * 2];
            expected.insert(expected.end(), f, f + 2 * plane);   // luma as it stands
            std::vector<uint16_t> u(size_t(stride) * rows), v(size_t(stride) * rows);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const size_t at = size_t(y) * w + x;
                    u[size_t(y) * stride + x] =
                        uint16_t(f[2 * (plane + at)] | f[2 * (plane + at) + 1] << 8);
                    v[size_t(y) * stride + x] =
                        uint16_t(f[2 * (2 * plane + at)] | f[2 * (2 * plane + at) + 1] << 8);
                }
            std::vector<int32_t> t(plane / 2 + 1);
            downsampleChromaReference(u.data(), v.data(), stride, w, h, 1, 3, depth, t.data());
            for (const std::vector<uint16_t>* p : {&u, &v})
                for (int32_t y = 0; y < h / 2; ++y)
                    for (int32_t x = 0; x < w / 2; ++x) {
                        const uint16_t s = (*p)[size_t(y) * stride + x];
                        EXPECT_LE(s, (1 << depth) - 1);
                        expected.push_back(uint8_t(s));
                        expected.push_back(uint8_t(s >> 8));
                    }
        }
        EXPECT_EQ(readFileBytes(dir.file("out.yuv")), expected);
    }
}

// (An input of no frame: quartersieve_outputs_test.cpp.)
TEST(QuartersieveCli, CounterOverwritesItself)
{
    ScratchDir dir;
    writeFileBytes(dir.file("seven.yuv"), randomBytes(2 * 2 * 3 * 7, 3));
    const ProgramResult r =
        runProgram(kProgram, {"2", "2", dir.file("seven.yuv"), dir.file("o.yuv")});
    EXPECT_EQ(r.exitStatus, 0);
    // The last count, and the newline that ends its line.
    ASSERT_GE(r.err.size(), 25u);
    EXPECT_EQ(r.err.substr(r.err.size() - 25), "\r     7 frames converted\n");
    EXPECT_EQ(readFileBytes(dir.file("o.yuv")).size(), 7u * 6u);
}

const char* const kNoY4m440 = "Y4M output: Y4M has no 4:4:0 (ffmpeg's Y4M reader and writer "
                              "know none); write -subsample 440 as a raw file (-format raw)";

// Refusals: the message, the usage text, status 1, and an output left as
// it was: an existing one keeps its bytes, an absent one is not created.
TEST(QuartersieveCli, RefusesBadArgumentsWithoutTouchingTheOutput)
{
    struct Case {
        std::vector<std::string> args;   // IN and OUT stand for the two files
        std::string message;
    };
    const std::vector<std::string> many(20, "x");
    std::vector<std::string> tooMany = {"8", "8", "IN", "OUT"};
    tooMany.insert(tooMany.end(), many.begin(), many.end());
    auto notANumber = [](const char* name, const char* text) {
        return std::string(name) + " must be a 32-bit whole number, not \"" + text + "\"";
    };
    // A refused option names the word and what it needs on a second line.
    auto phaseNotANumber = [&](const char* name, const char* text) {
        return notANumber(name, text) + "\noption -phase needs 0, 1, 2 or 3 for " + name +
               ", not \"" + text + "\"";
    };
    auto badPhase = [](const char* name, const char* text) {
        return std::string("chroma phase must be 0, 1, 2 or 3\noption -phase needs 0, 1, 2 or 3 "
                           "for ") +
               name + ", not \"" + text + "\"";
    };
    auto badDepth = [](const char* text) {
        return std::string("the depth must be a whole number of bits from 8 to 16\noption -depth "
                           "needs a number of bits from 8 to 16, not \"") +
               text + "\"";
    };
    auto unknown = [](const char* word) {
        return std::string("error in command line parameters\nunknown option \"") + word + "\"";
    };
    auto twice = [](const char* word) {
        return std::string("error in command line parameters\noption ") + word + " is given twice";
    };
    auto badSize = [](const char* size) {
        return std::string("invalid width or height\nthe frame is ") + size +
               ": the width and the height must be 1 or more, and a plane and the filter's "
               "buffer must stay within 2 GiB";
    };
    const std::string kPhaseValues =
        "error in command line parameters\noption -phase needs two values, 0 to 3, after it";
    const Case cases[] = {
        {{"8", "8", "IN"}, quartersieveCountRefusal(3, 23)},
        {tooMany, quartersieveCountRefusal(24, 23)},
        {{"0", "8", "IN", "OUT"}, badSize("0 x 8")},
        {{"8", "-2", "IN", "OUT"}, badSize("8 x -2")},
        {{"46341", "46341", "IN", "OUT"}, badSize("46341 x 46341")},
        {{"2147483647", "1", "IN", "OUT"}, badSize("2147483647 x 1")},
        // Numbers are whole decimal numbers within 32 bits, nothing else.
        {{"abc", "8", "IN", "OUT"}, notANumber("win", "abc")},
        {{"1920.5", "8", "IN", "OUT"}, notANumber("win", "1920.5")},
        {{"1e3", "8", "IN", "OUT"}, notANumber("win", "1e3")},
        {{"8", "", "IN", "OUT"}, notANumber("hin", "")},
        {{"8", "8 ", "IN", "OUT"}, notANumber("hin", "8 ")},
        {{"8", "0x10", "IN", "OUT"}, notANumber("hin", "0x10")},
        {{"99999999999", "8", "IN", "OUT"}, notANumber("win", "99999999999")},
        {{"8", "2147483648", "IN", "OUT"}, notANumber("hin", "2147483648")},
        {{"8", "8", "IN", "OUT", "-phase", "0.5", "0.5"}, phaseNotANumber("uv_ph_x", "0.5")},
        {{"8", "8", "IN", "OUT", "-phase", "0", "2x"}, phaseNotANumber("uv_ph_y", "2x")},
        {{"8", "8", "IN", "OUT", "-phase", "-", "0"}, phaseNotANumber("uv_ph_x", "-")},
        {{"8", "8", "IN", "OUT", "-Phase", "1", "1"}, unknown("-Phase")},
        {{"8", "8", "IN", "OUT", "-phse", "0", "2"}, unknown("-phse")},
        {{"8", "8", "IN", "OUT", "-phase"}, kPhaseValues},
        {{"8", "8", "IN", "OUT", "-phase", "1"}, kPhaseValues},
        {{"8", "8", "IN", "OUT", "-phase", "1", "1", "-phase", "2"}, kPhaseValues},
        {{"8", "8", "IN", "OUT", "-threads", "2", "-threads", "2"}, twice("-threads")},
        {{"8", "8", "IN", "OUT", "-threads", "0"},
         "the number of threads must be a whole number from 1 to 256\noption -threads needs a "
         "number from 1 to 256, not \"0\""},
        {{"8", "8", "IN", "OUT", "-phase", "4", "0"}, badPhase("uv_ph_x", "4")},
        {{"8", "8", "IN", "OUT", "-phase", "0", "-1"}, badPhase("uv_ph_y", "-1")},
        // The first faulty group decides the message.
        {{"8", "8", "IN", "OUT", "-phase", "9", "0", "-Phase", "1", "1"}, badPhase("uv_ph_x", "9")},
        {{"8", "8", "IN", "OUT", "-Phase", "1", "1", "-phase", "9", "9"}, unknown("-Phase")},
        {{"8", "8", "MISSING", "OUT"},
         "failed to open input file\ncannot open MISSING: No such file or directory"},
        {{"8", "8", "IN", "IN"}, "input and output are the same file"},
        {{"8", "8", "IN", "OUT", "-depth", "7"}, badDepth("7")},
        {{"8", "8", "IN", "OUT", "-depth", "17"}, badDepth("17")},
        {{"8", "8", "IN", "OUT", "-depth", "10.0"}, badDepth("10.0")},
        {{"8", "8", "IN", "OUT", "-depth", "10", "-depth", "10"}, twice("-depth")},
        {{"32768", "32768", "IN", "OUT", "-depth", "10"}, badSize("32768 x 32768")},
        // -subsample: the layout's word, the phase of the direction it keeps
        // (the last -phase group's, wherever -subsample stands), and no Y4M
        // 4:4:0
        {{"8", "8", "IN", "OUT", "-subsample", "444"},
         "option -subsample needs 420, 422 or 440, not \"444\""},
        {{"8", "8", "IN", "OUT", "-subsample", "4:2:2"},
         "option -subsample needs 420, 422 or 440, not \"4:2:2\""},
        {{"8", "8", "IN", "OUT", "-subsample", ""},
         "option -subsample needs 420, 422 or 440, not \"\""},
        {{"8", "8", "IN", "OUT", "-subsample", "422", "-subsample", "422"}, twice("-subsample")},
        {{"8", "8", "IN", "OUT", "-phase", "1", "1", "-subsample"},
         "error in command line parameters\noption -subsample needs 420, 422 or 440 after it"},
        {{"8", "8", "IN", "OUT", "-subsample", "422", "-phase", "1", "2"},
         "-subsample 422 halves the rows only: its vertical phase must be 0, not 2"},
        {{"8", "8", "IN", "OUT", "-phase", "3", "3", "-subsample", "422", "-phase", "0", "1"},
         "-subsample 422 halves the rows only: its vertical phase must be 0, not 1"},
        {{"8", "8", "IN", "OUT", "-phase", "3", "0", "-subsample", "440"},
         "-subsample 440 halves the columns only: its horizontal phase must be 0, not 3"},
        {{"8", "8", "IN", "OUT", "-subsample", "440", "-format", "y4m"}, kNoY4m440},
        {{"8", "8", "IN", "OUTY4M", "-subsample", "440", "-phase", "0", "2"}, kNoY4m440},
        {{"7", "8", "IN", "OUT", "-subsample", "422", "-format", "Y4M", "-depth", "10"},
         "Y4M 4:2:2 needs an even width (readers size the chroma of odd ones differently); "
         "write 7 x 8 as a raw file (-format raw)"},
    };
    for (const Case& c : cases) {
        for (const bool outputExists : {true, false}) {
            ScratchDir dir;
            writeFileBytes(dir.file("in.yuv"), randomBytes(8 * 8 * 3, 1));
            const bool y4mName = std::find(c.args.begin(), c.args.end(), "OUTY4M") != c.args.end();
            const std::string output = dir.file(y4mName ? "out.y4m" : "out.yuv");
            if (outputExists)
                writeFileBytes(output, {9, 9, 9});
            std::vector<std::string> args;
            for (const std::string& a : c.args)
                args.push_back(a == "IN"                     ? dir.file("in.yuv")
                               : a == "OUT" || a == "OUTY4M" ? output
                               : a == "MISSING"              ? dir.file("missing.yuv")
                                                             : a);
            const ProgramResult r = runProgram(kProgram, args);
            SCOPED_TRACE(c.message + (outputExists ? " / existing output" : " / no output"));
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.out, kBanner);
            std::string message = c.message;
            if (message.find("MISSING") != std::string::npos)
                message.replace(message.find("MISSING"), 7, dir.file("missing.yuv"));
            EXPECT_EQ(r.err, quartersieveError(message));
            EXPECT_EQ(readFileBytes(dir.file("in.yuv")).size(), 8u * 8u * 3u);
            if (outputExists) {
                EXPECT_EQ(readFileBytes(output), (std::vector<uint8_t>{9, 9, 9}));
            } else {
                EXPECT_FALSE(fileExists(output));
            }
        }
    }
}

// A Y4M 4:4:4 stream of 8-bit frames: the header, then "FRAME" and each
// frame's planes.
std::vector<uint8_t> y4m444(int32_t w, int32_t h, const std::vector<uint8_t>& planes)
{
    const std::string header =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 C444\n";
    std::vector<uint8_t> stream(header.begin(), header.end());
    const size_t frameBytes = 3 * size_t(w) * h;
    for (size_t at = 0; at < planes.size(); at += frameBytes) {
        stream.insert(stream.end(), kY4mFrameLine, kY4mFrameLine + 6);
        stream.insert(stream.end(), planes.begin() + ptrdiff_t(at),
                      planes.begin() + ptrdiff_t(std::min(planes.size(), at + frameBytes)));
    }
    return stream;
}

// An existing output survives a slip: an input that cannot be whole frames
// of the size and depth given is refused before the output is touched, so
// a 4:4:4 master named as the output by mistake keeps its bytes, and an
// absent output is not created.
TEST(QuartersieveCli, AnExistingOutputSurvivesASlip)
{
    const std::vector<uint8_t> take420 = randomBytes(3 * 720 * 576 * 3 / 2, 11);   // 3 frames
    const std::vector<uint8_t> eightBit = randomBytes(3 * 3 * 64 * 32, 12);        // 3 frames
    std::vector<uint8_t> cutY4m = y4m444(8, 4, randomBytes(3 * 3 * 8 * 4, 13));
    cutY4m.resize(cutY4m.size() - 10);
    std::vector<uint8_t> cutY4mLine = cutY4m;
    cutY4mLine.resize(cutY4m.size() - 86 - 2);   // "FRAM" of the third frame's line
    struct Case {
        std::string what;
        std::vector<uint8_t> input;   // written to in.yuv (the directory case: none)
        std::string command;          // IN and OUT stand for the two files
        std::string message;          // IN stands for the input's path
    };
    const std::vector<Case> cases = {
        {"a directory", {}, "64 32 IN OUT", "the input IN is a directory"},
        {"a directory on standard input",
         {},
         "64 32 - OUT < IN",
         "the standard input is a directory"},
        {"the two files swapped: 4:2:0 given as 4:4:4", take420, "720 576 IN OUT",
         "the input IN holds 1866240 bytes, not a whole number of 1244160-byte 720 x 576 8-bit "
         "4:4:4 frames: check the width, the height and -depth"},
        {"the wrong width", eightBit, "63 32 IN OUT -threads 4",
         "the input IN holds 18432 bytes, not a whole number of 6048-byte 63 x 32 8-bit 4:4:4 "
         "frames: check the width, the height and -depth"},
        {"-depth 10 on 8-bit samples", eightBit, "64 32 IN OUT -depth 10",
         "the input IN holds 18432 bytes, not a whole number of 12288-byte 64 x 32 10-bit 4:4:4 "
         "frames: check the width, the height and -depth"},
        {"standard input, from where it stands", eightBit, "64 32 - OUT -threads 1; } < IN", ""},
        {"a Y4M file cut short", cutY4m, "8 4 IN OUT -threads 1",
         "the Y4M input IN is cut short: its frame 3 holds 86 of 96 bytes"},
        {"a Y4M file cut short, on standard input", cutY4m, "8 4 - OUT -threads 4 < IN",
         "the Y4M input on standard input is cut short: its frame 3 holds 86 of 96 bytes"},
        {"a Y4M file cut inside a frame line", cutY4mLine, "8 4 IN OUT",
         "the Y4M input IN is cut short: it ends inside the frame line of frame 3"},
    };
    const std::vector<uint8_t> master = randomBytes(3 * 720 * 576 * 3, 14);
    for (const Case& c : cases) {
        for (const bool outputExists : {true, false}) {
            SCOPED_TRACE(c.what + (outputExists ? " / existing output" : " / no output"));
            ScratchDir dir;
            const std::string in = dir.file(c.input.empty() ? "d" : "in.yuv");
            if (c.input.empty())
                ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
            else
                writeFileBytes(in, c.input);
            if (outputExists)
                writeFileBytes(dir.file("take_444.yuv"), master);
            std::string command = c.command;
            std::string message = c.message;
            for (std::string* text : {&command, &message}) {
                // Past each replacement: the scratch folder's name may
                // itself hold IN or OUT.
                for (size_t at = 0; (at = text->find("IN", at)) != std::string::npos;
                     at += in.size())
                    text->replace(at, 2, in);
                const std::string out = dir.file("take_444.yuv");
                for (size_t at = 0; (at = text->find("OUT", at)) != std::string::npos;
                     at += out.size())
                    text->replace(at, 3, out);
            }
            // Standard input read in part already: 100 bytes in, what is
            // left holds no whole frame.
            if (message.empty()) {
                command = "{ dd bs=100 count=1 of=/dev/null 2>/dev/null; exec " + kProgram + " " +
                          command;
                message = "the standard input holds 18332 bytes, not a whole number of "
                          "6144-byte 64 x 32 8-bit 4:4:4 frames: check the width, the height and "
                          "-depth";
            } else {
                command = "exec " + kProgram + " " + command;
            }
            const ProgramResult r = shell(command);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.out, kBanner);
            EXPECT_EQ(r.err, quartersieveError(message));
            if (outputExists) {
                EXPECT_EQ(readFileBytes(dir.file("take_444.yuv")), master);
            } else {
                EXPECT_FALSE(fileExists(dir.file("take_444.yuv")));
            }
        }
    }
}

// A regular Y4M input is looked over frame by frame before the output is
// opened, then converted from its first frame: frames of more than the
// input's buffer, from a named file and from standard input, give every
// frame, whole.
TEST(QuartersieveCli, AWholeY4mFileIsConvertedAfterItsFramesAreLookedOver)
{
    const int32_t w = 640, h = 576;
    const size_t frameBytes = 3 * size_t(w) * h;
    const std::vector<uint8_t> planes = randomBytes(3 * frameBytes, 16);
    // The second frame line has a parameter: the look steps over it too.
    std::string text = "YUV4MPEG2 W640 H576 F25:1 C444\n";
    std::vector<uint8_t> y4m(text.begin(), text.end());
    for (size_t k = 0; k < 3; ++k) {
        text = k == 1 ? "FRAME Ixyz\n" : "FRAME\n";
        y4m.insert(y4m.end(), text.begin(), text.end());
        y4m.insert(y4m.end(), planes.begin() + ptrdiff_t(k * frameBytes),
                   planes.begin() + ptrdiff_t((k + 1) * frameBytes));
    }
    const std::vector<uint8_t> expected = expected420(planes, w, h, 0, 0);
    ScratchDir dir;
    writeFileBytes(dir.file("in.y4m"), y4m);
    for (const char* threads : {"1", "4"}) {
        for (const std::string& input :
             {dir.file("in.y4m") + " OUT", "- OUT < " + dir.file("in.y4m")}) {
            SCOPED_TRACE(input + ", -threads " + threads);
            std::string command = "exec " + kProgram + " 640 576 " + input;
            command.replace(command.find("OUT"), 3, dir.file("out.yuv") + " -threads " + threads);
            std::remove(dir.file("out.yuv").c_str());
            const ProgramResult r = shell(command);
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(r.err, quartersieveCount(3));
            EXPECT_EQ(readFileBytes(dir.file("out.yuv")), expected);
        }
    }
}

// Through a pipe the end is known only when it comes: a part frame after
// the whole ones is dropped and reported with its bytes, and the run ends
// well. A Y4M frame line with nothing after it is a part frame of none.
TEST(QuartersieveCli, APipeThatEndsInsideAFrameIsReported)
{
    const int32_t w = 16, h = 8;
    const size_t frameBytes = 3 * size_t(w) * h;
    const std::vector<uint8_t> frames = randomBytes(3 * frameBytes, 15);
    const std::vector<uint8_t> expected = expected420(frames, w, h, 0, 0);
    struct Case {
        std::string what;
        std::vector<uint8_t> input;
        int64_t partBytes;   // -1: none
    };
    std::vector<uint8_t> rawCut = frames;
    rawCut.resize(2 * frameBytes + 100);
    std::vector<uint8_t> y4mCut = y4m444(w, h, frames);
    y4mCut.resize(y4mCut.size() - frameBytes + 1);   // the third frame's first byte
    std::vector<uint8_t> y4mLineOnly = y4m444(w, h, frames);
    y4mLineOnly.resize(y4mLineOnly.size() - frameBytes);
    const Case cases[] = {
        {"raw, whole frames", frames, -1},
        {"raw, cut", rawCut, 100},
        {"Y4M, whole frames", y4m444(w, h, frames), -1},
        {"Y4M, cut", y4mCut, 1},
        {"Y4M, a frame line and no frame", y4mLineOnly, 0},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(c.what + ", -threads " + threads);
            ScratchDir dir;
            writeFileBytes(dir.file("in"), c.input);
            const ProgramResult r = shell("cat " + dir.file("in") + " | " + kProgram + " 16 8 - " +
                                          dir.file("out.yuv") + " -threads " + threads);
            const int whole = c.partBytes < 0 ? 3 : 2;
            EXPECT_EQ(r.exitStatus, 0);
            EXPECT_EQ(r.err,
                      quartersieveCount(whole) +
                          (c.partBytes < 0 ? std::string()
                                           : partFrameWarning(size_t(c.partBytes), frameBytes)));
            EXPECT_EQ(
                readFileBytes(dir.file("out.yuv")),
                std::vector<uint8_t>(expected.begin(),
                                     expected.begin() + ptrdiff_t(whole * expected.size() / 3)));
        }
    }
}

// The subsampled frames of whole 4:4:4 frames at any depth, by the
// reference filters on padded copies of the chroma planes (both directions
// for 4:2:0, the rows alone for 4:2:2, the columns alone for 4:4:0),
// clipped to the video range when limited, each after "FRAME\n" when
// frameLines.
std::vector<uint8_t> referenceFrames(const std::vector<uint8_t>& in, int32_t w, int32_t h,
                                     int32_t depth, int32_t subsample, int phx, int phy,
                                     bool limited, bool frameLines)
{
    const int32_t chromaWidth = subsample == kChroma440 ? w : w / 2;
    const int32_t chromaHeight = subsample == kChroma422 ? h : h / 2;
    const size_t bytes = depth > 8 ? 2 : 1;
    const size_t plane = size_t(w) * h;
    const int32_t stride = w + 3;   // any stride from the width on
    const int32_t reserved = 1 << (depth - 8);
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 3 * plane * bytes <= in.size(); at += 3 * plane * bytes) {
        if (frameLines)
            out.insert(out.end(), kY4mFrameLine, kY4mFrameLine + 6);
        out.insert(out.end(), in.begin() + ptrdiff_t(at),
                   in.begin() + ptrdiff_t(at + plane * bytes));
        std::vector<uint16_t> u(size_t(stride) * h), v(size_t(stride) * h);
        std::vector<uint8_t> u8(u.size()), v8(v.size());
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                const size_t n = size_t(r) * w + c, to = size_t(r) * stride + c;
                const uint8_t* pu = &in[at + (plane + n) * bytes];
                const uint8_t* pv = &in[at + (2 * plane + n) * bytes];
                u[to] = uint16_t(bytes == 2 ? pu[0] | pu[1] << 8 : pu[0]);
                v[to] = uint16_t(bytes == 2 ? pv[0] | pv[1] << 8 : pv[0]);
                u8[to] = uint8_t(u[to]);
                v8[to] = uint8_t(v[to]);
            }
        std::vector<int32_t> t(plane / 2 + 1);
        if (subsample == kChroma422 && bytes == 2)
            downsampleChroma422Reference(u.data(), v.data(), stride, w, h, phx, depth, t.data());
        else if (subsample == kChroma422)
            downsampleChroma422Reference(u8.data(), v8.data(), stride, w, h, phx, 8, t.data());
        else if (subsample == kChroma440 && bytes == 2)
            downsampleChroma440Reference(u.data(), v.data(), stride, w, h, phy, depth, t.data());
        else if (subsample == kChroma440)
            downsampleChroma440Reference(u8.data(), v8.data(), stride, w, h, phy, 8, t.data());
        else if (bytes == 2)
            downsampleChromaReference(u.data(), v.data(), stride, w, h, phx, phy, depth, t.data());
        else
            downsampleChromaReference(u8.data(), v8.data(), stride, w, h, phx, phy, 8, t.data());
        for (int k = 0; k < 2; ++k)
            for (int32_t r = 0; r < chromaHeight; ++r)
                for (int32_t c = 0; c < chromaWidth; ++c) {
                    const size_t n = size_t(r) * stride + c;
                    int32_t s = bytes == 2 ? (k == 0 ? u : v)[n] : (k == 0 ? u8 : v8)[n];
                    if (limited)
                        s = std::min(std::max(s, reserved), (1 << depth) - reserved - 1);
                    out.push_back(uint8_t(s));
                    if (bytes == 2)
                        out.push_back(uint8_t(s >> 8));
                }
    }
    return out;
}

// Every path a frame can take (one thread, workers at offsets, a reader and
// workers, a pipe into one thread) gives the reference's bytes: raw and
// Y4M output (a frame line before every frame), full and limited range, at
// 8 to 16 bits, at odd sizes and sizes whose chroma is one row, one column
// or none at all; and thousands of tiny frames, whose batches fill a whole write's
// parts (IOV_MAX). The count, the status and the bytes are those of the
// reference for every path.
TEST(QuartersieveCli, EveryPathGivesTheReferenceBytes)
{
    struct Case {
        int32_t w, h;
        size_t frames;
        int32_t depth;
        int phx, phy;
        bool limited, y4m;
    };
    // clang-format off
    const Case cases[] = {
        {7, 1, 9, 8, 1, 2, false, false},
        {1, 2, 9, 10, 3, 0, true, false},
        {2, 2, 9000, 8, 0, 2, true, true},      // 1024 parts a write
        {2, 1, 9000, 12, 2, 2, false, false},
        {34, 18, 12, 10, 1, 3, true, true},
        {33, 17, 12, 16, 0, 0, false, false},
        {250, 3, 7, 9, 2, 1, true, false},
        {1920, 8, 6, 8, 0, 2, true, true},
        {640, 360, 24, 8, 1, 1, false, false},  // four workers side by side
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h) + ", " +
                                 std::to_string(c.frames) + " frames at " +
                                 std::to_string(c.depth) + " bits" +
                                 (c.limited ? ", limited" : "") + (c.y4m ? ", Y4M" : "");
        const size_t bytes = c.depth > 8 ? 2 : 1;
        std::vector<uint8_t> input = randomBytes(3 * size_t(c.w) * c.h * bytes * c.frames,
                                                 uint32_t(c.w * 31 + c.h + c.depth));
        if (c.depth > 8 && c.depth < 16)   // within the depth (a sample above is refused)
            for (size_t i = 1; i < input.size(); i += 2)
                input[i] = input[i] & ((1 << (c.depth - 8)) - 1);
        const std::vector<uint8_t> expected =
            referenceFrames(input, c.w, c.h, c.depth, kChroma420, c.phx, c.phy, c.limited, c.y4m);
        ScratchDir dir;
        writeFileBytes(dir.file("in.yuv"), input);
        std::string options = " -phase " + std::to_string(c.phx) + " " + std::to_string(c.phy) +
                              " -depth " + std::to_string(c.depth) + " -range " +
                              (c.limited ? "limited" : "full") + " -format " +
                              (c.y4m ? "y4m" : "raw");
        const std::string size = " " + std::to_string(c.w) + " " + std::to_string(c.h) + " ";
        for (const char* threads : {"1", "4"})
            for (const bool piped : {false, true}) {
                SCOPED_TRACE(what + ", -threads " + threads + (piped ? ", through a pipe" : ""));
                const std::string out = dir.file("out");
                std::remove(out.c_str());
                const ProgramResult r = convertFileOrPipe(dir.file("in.yuv"), size, out,
                                                          options + " -threads " + threads, piped);
                EXPECT_EQ(r.exitStatus, 0) << r.err;
                EXPECT_EQ(r.err, quartersieveCount(int(c.frames)));
                std::vector<uint8_t> got = readFileBytes(out);
                if (c.y4m) {   // the header's line, then the frames
                    const auto newline = std::find(got.begin(), got.end(), uint8_t('\n'));
                    ASSERT_NE(newline, got.end());
                    EXPECT_EQ(std::string(got.begin(), got.begin() + 10), "YUV4MPEG2 ");
                    got.erase(got.begin(), newline + 1);
                }
                EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
            }
    }
}

// 4:2:2 and 4:4:0: the rows or the columns alone halved, by the
// one-direction references, through every path (one thread, two and four
// workers at offsets, a reader and workers, a pipe), raw and, for 4:2:2,
// Y4M, whose header says C422 or C422pN and carries the phase; odd sizes
// size the halved direction with floor, and a chroma of no column or no
// row holds nothing.
TEST(QuartersieveCli, OneDirectionLayoutsGiveTheReferenceBytes)
{
    struct Case {
        int32_t subsample;
        int32_t w, h;
        size_t frames;
        int32_t depth;
        int phase;   // of the halved direction; the other is 0
        bool limited;
        std::string header;   // the Y4M header line; "" for raw frames
    };
    // clang-format off
    const Case cases[] = {
        {kChroma422, 33, 17, 5, 8, 1, false, ""},
        {kChroma422, 34, 17, 6, 10, 3, true,
         "YUV4MPEG2 W34 H17 F25:1 Ip A1:1 C422p10 XCOLORRANGE=LIMITED XQSPHASE=3,0\n"},
        {kChroma422, 64, 9, 7, 8, 0, false,   // C422: co-sited, phase 0 only
         "YUV4MPEG2 W64 H9 F25:1 Ip A1:1 C422 XCOLORRANGE=FULL XQSPHASE=0,0\n"},
        {kChroma422, 64, 9, 7, 8, 2, false, ""},
        {kChroma422, 1, 5, 9, 16, 0, false, ""},     // no chroma column
        {kChroma422, 640, 360, 24, 8, 1, true, ""},  // four workers side by side
        {kChroma440, 33, 17, 5, 8, 3, false, ""},
        {kChroma440, 20, 11, 6, 10, 1, true, ""},
        {kChroma440, 7, 1, 9, 12, 2, false, ""},     // no chroma row
        {kChroma440, 640, 360, 24, 10, 2, false, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        const bool y4m = !c.header.empty();
        const int phx = c.subsample == kChroma422 ? c.phase : 0;
        const int phy = c.subsample == kChroma440 ? c.phase : 0;
        const std::string what = std::to_string(c.subsample) + ", " + std::to_string(c.w) + " x " +
                                 std::to_string(c.h) + " at " + std::to_string(c.depth) +
                                 " bits, phase " + std::to_string(c.phase) +
                                 (c.limited ? ", limited" : "") + (y4m ? ", Y4M" : "");
        const size_t bytes = c.depth > 8 ? 2 : 1;
        std::vector<uint8_t> input = randomBytes(3 * size_t(c.w) * c.h * bytes * c.frames,
                                                 uint32_t(c.w * 7 + c.h + c.subsample));
        if (c.depth > 8 && c.depth < 16)   // within the depth (a sample above is refused)
            for (size_t i = 1; i < input.size(); i += 2)
                input[i] = input[i] & ((1 << (c.depth - 8)) - 1);
        const std::vector<uint8_t> expected =
            referenceFrames(input, c.w, c.h, c.depth, c.subsample, phx, phy, c.limited, y4m);
        const size_t chroma =
            c.subsample == kChroma422 ? size_t(c.w / 2) * c.h : size_t(c.w) * (c.h / 2);
        ASSERT_EQ(expected.size(),
                  c.frames * ((size_t(c.w) * c.h + 2 * chroma) * bytes + (y4m ? 6 : 0)));
        ScratchDir dir;
        writeFileBytes(dir.file("in.yuv"), input);
        const std::string options =
            " -subsample " + std::to_string(c.subsample) + " -phase " + std::to_string(phx) + " " +
            std::to_string(phy) + " -depth " + std::to_string(c.depth) + " -range " +
            (c.limited ? "limited" : "full") + " -format " + (y4m ? "y4m" : "raw");
        const std::string size = " " + std::to_string(c.w) + " " + std::to_string(c.h) + " ";
        for (const char* threads : {"1", "2", "4"})
            for (const bool piped : {false, true}) {
                SCOPED_TRACE(what + ", -threads " + threads + (piped ? ", through a pipe" : ""));
                const std::string out = dir.file("out");
                std::remove(out.c_str());
                const ProgramResult r = convertFileOrPipe(dir.file("in.yuv"), size, out,
                                                          options + " -threads " + threads, piped);
                EXPECT_EQ(r.exitStatus, 0) << r.err;
                EXPECT_EQ(r.err, quartersieveCount(int(c.frames)));
                std::vector<uint8_t> got = readFileBytes(out);
                if (y4m) {
                    ASSERT_GE(got.size(), c.header.size());
                    EXPECT_EQ(std::string(got.begin(), got.begin() + ptrdiff_t(c.header.size())),
                              c.header);
                    got.erase(got.begin(), got.begin() + ptrdiff_t(c.header.size()));
                }
                EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
            }
    }
}

// The argument count at its edges: 23 after the name (25 with -threads)
// pass the count, one more does not.
TEST(QuartersieveCli, ArgumentCountsAtTheirEdges)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(8 * 8 * 3, 1));
    const std::vector<std::string> sixGroups = {"-phase", "1", "1", "-phase", "2", "2",
                                                "-phase", "0", "1", "-phase", "1", "0",
                                                "-phase", "2", "3", "-phase", "3", "1"};
    struct Case {
        std::vector<std::string> extra;   // after the six -phase groups
        int status;
        std::string message;   // "" for a run that converts
    };
    const Case cases[] = {
        {{}, 0, ""},   // 22 after the name
        {{"x"},
         1,
         "error in command line parameters\nunknown option \"x\""},   // 23: counted, then refused
        {{"x", "y"}, 1, quartersieveCountRefusal(24, 23)},            // 24
        {{"-threads", "2"}, 0, ""},                                   // 24 with -threads
        {{"-threads", "2", "x"},
         1,
         "error in command line parameters\nunknown option \"x\""},           // 25
        {{"-threads", "2", "x", "y"}, 1, quartersieveCountRefusal(26, 25)},   // 26
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"8", "8", dir.file("in.yuv"), dir.file("out.yuv")};
        args.insert(args.end(), sixGroups.begin(), sixGroups.end());
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::remove(dir.file("out.yuv").c_str());
        const ProgramResult r = runProgram(kProgram, args);
        SCOPED_TRACE(std::to_string(args.size()) + " arguments after the name");
        EXPECT_EQ(r.exitStatus, c.status);
        if (c.message.empty()) {
            EXPECT_EQ(r.err, quartersieveCount(1));
            EXPECT_EQ(readFileBytes(dir.file("out.yuv")),
                      expected420(randomBytes(8 * 8 * 3, 1), 8, 8, 3, 1));
        } else {
            EXPECT_EQ(r.err, quartersieveError(c.message));
            EXPECT_FALSE(fileExists(dir.file("out.yuv")));
        }
    }
}

// The old message, which says input, then which file and why.
TEST(QuartersieveCli, AnOutputThatCannotBeCreatedIsAnOpenFailure)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(4 * 4 * 3, 1));
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    const struct {
        std::string output;
        std::string reason;
    } cases[] = {
        {dir.file("no/such/dir.yuv"), "No such file or directory"},
        {dir.file("folder"), "Is a directory"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = runProgram(kProgram, {"4", "4", dir.file("in.yuv"), c.output});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, quartersieveError("failed to open input file\ncannot create " + c.output +
                                           ": " + c.reason));
    }
}

// Naming the input again as the output, however spelt, would truncate it
// before the first read: refused, and the file keeps its bytes.
TEST(QuartersieveCli, RefusesToOverwriteItsInput)
{
    ScratchDir dir;
    const std::vector<uint8_t> input = randomBytes(4 * 4 * 3 * 2, 5);
    writeFileBytes(dir.file("in.yuv"), input);
    ASSERT_EQ(link(dir.file("in.yuv").c_str(), dir.file("hardlink.yuv").c_str()), 0);
    for (const std::string& out :
         {dir.file("in.yuv"), dir.path() + "/./in.yuv", dir.file("hardlink.yuv")}) {
        const ProgramResult r = runProgram(kProgram, {"4", "4", dir.file("in.yuv"), out});
        EXPECT_EQ(r.exitStatus, 1) << out;
        EXPECT_EQ(r.err, quartersieveError("input and output are the same file")) << out;
        EXPECT_EQ(readFileBytes(dir.file("in.yuv")), input) << out;
    }
}

TEST(QuartersieveCli, UsageNamesTheProgramAsInvokedWithoutItsDirectory)
{
    ScratchDir dir;
    ASSERT_EQ(symlink(kProgram.c_str(), dir.file("qs").c_str()), 0);
    ProgramResult r = runProgram(dir.file("qs"), {});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err,
              "\nERROR: " + quartersieveCountRefusal(0, 23) + "\n" + quartersieveUsage("qs"));
    r = runProgram(kProgram, {"1"}, "", "qs-renamed");
    EXPECT_EQ(r.err, "\nERROR: " + quartersieveCountRefusal(1, 23) + "\n" +
                         quartersieveUsage("qs-renamed"));
}

// Help and version: on standard output, status 0, no file touched.
TEST(QuartersieveCli, HelpAndVersionGoToStandardOutput)
{
    ScratchDir dir;
    for (const char* flag : {"-h", "--help"}) {
        const ProgramResult r = runProgram(kProgram, {flag}, dir.path());
        EXPECT_EQ(r.exitStatus, 0);
        // The usage text as it always was, then one line per option added
        // since, as every refusal prints them.
        ASSERT_EQ(r.out, kBanner + quartersieveUsage("quartersieve"));
        ASSERT_EQ(r.out.rfind(kBanner + quartersieveFirstUsage("quartersieve"), 0), 0u);
        const std::string added =
            r.out.substr(kBanner.size() + quartersieveFirstUsage("quartersieve").size());
        for (const char* option :
             {"\n -threads <n>", "\n -depth <d>", "\n -format <f>", "\n -fps <rate>",
              "\n -range <r>", "\n -subsample <s>", "\n -up         :", "\n -fields <f>",
              "\n -fieldphase <t> <b>", "\n -y          :"})
            EXPECT_NE(added.find(option), std::string::npos) << option;
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 18) << added;
        EXPECT_EQ(r.err, "");
    }
    const ProgramResult v = runProgram(kProgram, {"--version"}, dir.path());
    EXPECT_EQ(v.exitStatus, 0);
    EXPECT_EQ(v.out, std::string("quartersieve ") + QS_VERSION + "\n");
    EXPECT_EQ(v.err, "");
    // A version that cannot be written is no success.
    const ProgramResult lost =
        runProgram("/bin/sh", {"-c", "\"$0\" --version >/dev/full", kProgram}, dir.path());
    EXPECT_EQ(lost.exitStatus, 1);
    EXPECT_EQ(lost.err, "can't write the version: No space left on device\n");
    EXPECT_EQ(runProgram("/bin/ls", {"-A", dir.path()}).out, "");
    // Anything beside them is an ordinary command line: here one of two
    // file names, which an option word is not.
    const ProgramResult two = runProgram(kProgram, {"--help", "x"}, dir.path());
    EXPECT_EQ(two.exitStatus, 1);
    EXPECT_EQ(two.err, quartersieveError("no input file name: \"--help\" is an option (write "
                                         "./--help for one of that name)"));
    const ProgramResult three = runProgram(kProgram, {"--help", "x", "y"}, dir.path());
    EXPECT_EQ(three.err, quartersieveError("no input file name: \"--help\" is an option (write "
                                           "./--help for one of that name)"));
}

TEST(QuartersieveCli, AFullDiskIsAWriteError)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(4 * 4 * 3 * 2, 5));
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const ProgramResult r =
            runProgram(kProgram, {"4", "4", dir.file("in.yuv"), "/dev/full", "-threads", threads});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "\nERROR: while writing to output file!\n"
                         "cannot write /dev/full: No space left on device\n\n");
    }
}

// Standard input open for writing only: a regular file of whole frames,
// whose every read fails.
TEST(QuartersieveCli, AnInputThatCannotBeReadIsAnError)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(4 * 4 * 3 * 2, 5));
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const ProgramResult r = shell(kProgram + " 4 4 - " + dir.file("out.yuv") + " -threads " +
                                      threads + " 0>>" + dir.file("in.yuv"));
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "\nERROR: while reading input file!\n"
                         "cannot read standard input: Bad file descriptor\n\n");
        EXPECT_EQ(readFileBytes(dir.file("out.yuv")), std::vector<uint8_t>());
    }
}

}   // namespace

namespace {

// 16-bit little-endian words, count of them, all of value.
std::vector<uint8_t> wordsOf(size_t count, uint16_t value)
{
    std::vector<uint8_t> bytes(2 * count);
    for (size_t n = 0; n < count; ++n) {
        bytes[2 * n] = uint8_t(value);
        bytes[2 * n + 1] = uint8_t(value >> 8);
    }
    return bytes;
}

void setWord(std::vector<uint8_t>* bytes, size_t at, uint16_t value)
{
    (*bytes)[2 * at] = uint8_t(value);
    (*bytes)[2 * at + 1] = uint8_t(value >> 8);
}

}   // namespace

// A sample above 2^d - 1 at 9 to 15 bits (8-bit or 16-bit input read at
// another depth) ends the run as damaged input does: the frames before it
// are written whole, as the same run over them alone writes them, and the
// message names its frame, plane and value; at every thread count, from a
// file, a pipe and Y4M, and with -up. The largest value of the depth passes, and 16 bits are never
// refused.
TEST(QuartersieveCli, SamplesAboveTheirDepthEndTheRunAfterTheFramesBefore)
{
    const int32_t w = 640, h = 360;
    const size_t plane = size_t(w) * h;
    struct Case {
        int depth;
        bool up, y4m, pipe;
        size_t frame, planeIndex, at;   // the sample above, frame from 0
        uint16_t value;
        const char* threads;
    };
    // clang-format off
    const Case cases[] = {
        {10, false, false, false, 6, 2, 5, 1024, "1"},
        {10, false, false, false, 6, 2, 5, 1024, "4"},
        {10, false, false, true, 6, 2, plane - 1, 61166, "4"},
        {10, false, true, false, 3, 0, 0, 65535, "4"},
        {10, false, true, true, 0, 1, 77, 2047, "1"},
        {9, false, false, false, 8, 0, 12345, 512, "4"},
        {12, true, false, false, 5, 1, 3, 4096, "4"},
        {12, true, false, false, 5, 2, plane / 4 - 1, 4096, "1"},
        {15, false, false, false, 11, 1, 1, 32768, "4"},
    };
    // clang-format on
    const char* planeNames[] = {"Y", "U", "V"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits, frame " + std::to_string(c.frame + 1) +
                     ", plane " + planeNames[c.planeIndex] + (c.up ? ", -up" : "") +
                     (c.y4m ? ", Y4M" : "") + (c.pipe ? ", a pipe" : "") + ", -threads " +
                     c.threads);
        ScratchDir dir;
        const size_t chroma = c.up ? plane / 4 : plane;
        const size_t frameSamples = plane + 2 * chroma;
        // Every sample at the largest value of the depth but one.
        const uint16_t largest = uint16_t((1 << c.depth) - 1);
        std::vector<uint8_t> frames = wordsOf(12 * frameSamples, largest);
        for (size_t n = 0; n < frames.size() / 2; n += 7)
            setWord(&frames, n, uint16_t(n % (largest + 1u)));
        const size_t start = c.planeIndex == 0 ? 0 : plane + (c.planeIndex - 1) * chroma;
        std::vector<uint8_t> damaged = frames;
        setWord(&damaged, c.frame * frameSamples + start + c.at, c.value);
        const std::vector<uint8_t> before(frames.begin(),
                                          frames.begin() + ptrdiff_t(2 * c.frame * frameSamples));
        const std::string header = "YUV4MPEG2 W640 H360 F25:1 Ip A1:1 C" +
                                   std::string(c.up ? "420" : "444") + "p" +
                                   std::to_string(c.depth) + " XCOLORRANGE=FULL\n";
        auto file = [&](const std::vector<uint8_t>& raw) {
            if (!c.y4m)
                return raw;
            std::vector<uint8_t> y4m(header.begin(), header.end());
            for (size_t f = 0; f * 2 * frameSamples < raw.size(); ++f) {
                y4m.insert(y4m.end(), {'F', 'R', 'A', 'M', 'E', '\n'});
                y4m.insert(y4m.end(), raw.begin() + ptrdiff_t(f * 2 * frameSamples),
                           raw.begin() + ptrdiff_t((f + 1) * 2 * frameSamples));
            }
            return y4m;
        };
        const std::string in = c.y4m ? "in.y4m" : "in.yuv";
        writeFileBytes(dir.file(in), file(damaged));
        writeFileBytes(dir.file("before" + in), file(before));
        std::string options =
            " -phase 1 2 -threads " + std::string(c.threads) + " -depth " + std::to_string(c.depth);
        if (c.up)
            options += " -up";
        const std::string qs = kProgram + " 640 360 ";
        const ProgramResult r =
            c.pipe
                ? shell("cat " + dir.file(in) + " | " + qs + "- " + dir.file("out.yuv") + options)
                : shell(qs + dir.file(in) + " " + dir.file("out.yuv") + options);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, quartersieveCount(int(c.frame)) + "\nERROR: frame " +
                             std::to_string(c.frame + 1) + ", plane " + planeNames[c.planeIndex] +
                             ": sample " + std::to_string(c.value) + " exceeds " +
                             std::to_string(largest) + ", the largest " + std::to_string(c.depth) +
                             "-bit value: is the input 8-bit or 16-bit?\n\n");
        if (c.frame == 0) {
            // No frame before it: the output is never made.
            EXPECT_FALSE(fileExists(dir.file("out.yuv")));
        } else {
            const ProgramResult alone =
                shell(qs + dir.file("before" + in) + " " + dir.file("before.yuv") + options);
            EXPECT_EQ(alone.exitStatus, 0) << alone.err;
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")),
                                  readFileBytes(dir.file("before.yuv"))));
        }
        // Without the sample above, every frame is converted.
        writeFileBytes(dir.file(in), file(frames));
        const ProgramResult whole =
            shell(qs + dir.file(in) + " " + dir.file("whole.yuv") + options);
        EXPECT_EQ(whole.exitStatus, 0) << whole.err;
        EXPECT_EQ(whole.err, quartersieveCount(12));
    }

    // The issue's own slip: 8-bit 4:4:4 read as 10-bit words; and 16-bit
    // words, whose every value fits, are never refused.
    ScratchDir dir;
    const std::vector<uint8_t> eight(3 * plane * 4, 0xEE);   // light grey: 238 238 is 61166
    writeFileBytes(dir.file("take_444.yuv"), eight);
    const ProgramResult slip = shell(kProgram + " 640 360 " + dir.file("take_444.yuv") + " " +
                                     dir.file("t10.yuv") + " -phase 0 2 -depth 10");
    EXPECT_EQ(slip.exitStatus, 1);
    EXPECT_EQ(slip.err, "\nERROR: frame 1, plane Y: sample 61166 exceeds 1023, the largest 10-bit "
                        "value: is the input 8-bit or 16-bit?\n\n");
    EXPECT_EQ(readFileBytes(dir.file("t10.yuv")).size(), 0u);
    writeFileBytes(dir.file("in16.yuv"), wordsOf(3 * plane * 2, 65535));
    const ProgramResult deep = shell(kProgram + " 640 360 " + dir.file("in16.yuv") + " " +
                                     dir.file("o16.yuv") + " -depth 16");
    EXPECT_EQ(deep.exitStatus, 0) << deep.err;
    EXPECT_EQ(deep.err, quartersieveCount(2));
}
