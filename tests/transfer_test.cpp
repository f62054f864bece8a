// Float stills through -transfer and -nits, run as users run stillstack:
// every transfer against its formula worked out here in long double, the
// clipping and its count, the refusals, threads, and ffmpeg's own decode of
// the same file. And the vector forms of the transfer and of the matrices
// on E' against their references.
#include "kernel_variants.h"
#include "stillstack.h"
#include "still_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;
const std::string kFixtures = FIXTURES_DIR;

// ---- the formulas, independently of the program ----

struct Case {
    const char* transfer;
    double nits;   // pq's; 0: -nits not given (100)
};

long double curveOf(const std::string& t, long double l, double nits)
{
    const long double top = t == "pq" ? 10000.0L / nits : 1.0L;
    l = std::isnan(l) ? 0.0L : l < 0 ? 0.0L : l > top ? top : l;
    if (t == "linear")
        return l;
    if (t == "srgb")
        return l <= 0.0031308L ? 12.92L * l : 1.055L * std::pow(l, 1 / 2.4L) - 0.055L;
    if (t == "bt709")
        return l < 0.018L ? 4.5L * l : 1.099L * std::pow(l, 0.45L) - 0.099L;
    if (t == "pq") {
        const long double m1 = 2610.0L / 16384, m2 = 2523.0L / 4096 * 128;
        const long double c1 = 3424.0L / 4096, c2 = 2413.0L / 4096 * 32, c3 = 2392.0L / 4096 * 32;
        const long double p = std::pow(l * nits / 10000, m1);
        return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
    }
    // hlg
    return l <= 1.0L / 12 ? std::sqrt(3 * l)
                          : 0.17883277L * std::log(12 * l - 0.28466892L) + 0.55991073L;
}

bool clipsUnder(const std::string& t, float l, double nits)
{
    const double top = t == "pq" ? 10000.0 / nits : 1.0;
    return !(l >= 0 && double(l) <= top);
}

// Whether x rounds (half up) to v once clipped to 0 .. top, allowing either
// neighbour where x lies within a hair of a half.
bool roundsTo(long double x, uint32_t v, uint32_t top)
{
    for (long double e : {-1e-9L, 0.0L, 1e-9L}) {
        long double r = std::floor(x + 0.5L + e);
        r = r < 0 ? 0 : r > top ? top : r;
        if (uint32_t(r) == v)
            return true;
    }
    return false;
}

struct Matrix {
    const char* word;
    bool full;
};

// Checks one pixel of stillstack's output against the formulas: E' of each
// component, then the matrix at the depth. Returns an empty text or where
// it differs.
std::string checkPixel(const float rgb[3], const uint32_t got[3], const Case& c, const Matrix& m,
                       int depth)
{
    const double nits = c.nits > 0 ? c.nits : 100;
    long double e[3];
    for (int k = 0; k < 3; ++k)
        e[k] = curveOf(c.transfer, rgb[k], nits);
    const uint32_t top = (1u << depth) - 1;
    long double want[3];
    if (std::string(m.word) == "yuv") {
        // Code values first, round(E' (2^d - 1)); a sample on a tie of that
        // rounding is left out (it may go either way).
        long double code[3];
        for (int k = 0; k < 3; ++k) {
            const long double x = e[k] * top;
            if (std::fabs(x - std::floor(x) - 0.5L) < 1e-9L)
                return std::string();
            code[k] = std::floor(x + 0.5L);
        }
        const long double half = 1u << (depth - 1);
        want[0] = 0.299L * code[0] + 0.587L * code[1] + 0.114L * code[2];
        want[1] = -0.147L * code[0] - 0.289L * code[1] + 0.436L * code[2] + half;
        want[2] = 0.615L * code[0] - 0.515L * code[1] - 0.1L * code[2] + half;
    } else {
        const std::string w = m.word;
        const long double kr = w == "bt709" ? 0.2126L : w == "bt2020" ? 0.2627L : 0.299L;
        const long double kb = w == "bt709" ? 0.0722L : w == "bt2020" ? 0.0593L : 0.114L;
        const long double y = kr * e[0] + (1 - kr - kb) * e[1] + kb * e[2];
        const long double pb = (e[2] - y) / (2 * (1 - kb));
        const long double pr = (e[0] - y) / (2 * (1 - kr));
        if (m.full) {
            want[0] = top * y;
            want[1] = top * pb + (1u << (depth - 1));
            want[2] = top * pr + (1u << (depth - 1));
        } else {
            const long double s = 1u << (depth - 8);
            want[0] = (219 * y + 16) * s;
            want[1] = (224 * pb + 128) * s;
            want[2] = (224 * pr + 128) * s;
        }
    }
    for (int k = 0; k < 3; ++k)
        if (!roundsTo(want[k], got[k], top))
            return std::string("plane ") + "YUV"[k] + ": " + std::to_string(got[k]) +
                   ", the formula " + std::to_string(double(want[k])) + " (R G B " +
                   std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " +
                   std::to_string(rgb[2]) + ")";
    return std::string();
}

// Sample n of a plane of the output.
uint32_t sampleAt(const std::vector<uint8_t>& frame, size_t plane, size_t pixels, size_t n,
                  int depth)
{
    if (depth == 8)
        return frame[plane * pixels + n];
    const size_t at = 2 * (plane * pixels + n);
    return uint32_t(frame[at]) | uint32_t(frame[at + 1]) << 8;
}

// The linear values of a fixture as ffmpeg or tifffile decoded them (R, G,
// B per pixel): planar G, B, R floats (.gbrpf32le) or interleaved R, G, B
// (.f32).
std::vector<float> linearOf(const std::string& reference)
{
    const std::vector<uint8_t> bytes = readFileBytes(kFixtures + "/" + reference);
    const size_t pixels = bytes.size() / 12;
    std::vector<float> rgb(3 * pixels);
    const bool planar = endsWith(reference, ".gbrpf32le");
    for (size_t n = 0; n < pixels; ++n)
        for (int k = 0; k < 3; ++k) {
            // Planar order G, B, R: component k (R, G, B) is plane (k + 2) % 3.
            const size_t at = planar ? (size_t((k + 2) % 3) * pixels + n) : 3 * n + size_t(k);
            uint32_t b;
            std::memcpy(&b, &bytes[4 * at], 4);
            rgb[3 * n + size_t(k)] = floatOf(b);
        }
    return rgb;
}

bool floatStillsBuiltIn(const std::string& file)
{
    return endsWith(file, ".exr") ? exrStillsBuiltIn() : tiffStillsBuiltIn();
}

std::vector<std::string> runArgs(const std::string& format, const std::string& out,
                                 std::vector<std::string> more, int32_t last = 0)
{
    std::vector<std::string> args = {
        "-f", format, "-i", "s", "-fidx", "0", "-lidx", std::to_string(last), "-o", out};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Every transfer, at 8 and 10 bits, with a standard matrix and with yuv,
// on an OpenEXR fixture of halves and a TIFF of floats: every sample
// where the formulas put it, and the samples outside the curve counted.
TEST(StillstackTransfer, EveryTransferFollowsItsFormula)
{
    const struct {
        const char* file;
        const char* reference;
        const char* format;
        const char* still;
    } fixtures[] = {
        {"ffmpeg_gbrp_half_none_7x5.exr", "ffmpeg_gbrp_half_none_7x5.exr.gbrpf32le", "EXR",
         "s0.exr"},
        {"tifffile_float32_7x5.tif", "tifffile_float32_7x5.tif.f32", "TIFF", "s0.tif"},
    };
    const Case cases[] = {{"linear", 0}, {"srgb", 0},  {"bt709", 0},
                          {"pq", 0},     {"pq", 1000}, {"hlg", 0}};
    const Matrix matrices[] = {{"bt709", false}, {"yuv", true}, {"bt2020", true}};
    for (const auto& f : fixtures) {
        if (!floatStillsBuiltIn(f.file)) {
            std::printf("%s: its library is not built in\n", f.file);
            continue;
        }
        ScratchDir dir;
        writeFileBytes(dir.file(f.still), readFileBytes(kFixtures + "/" + f.file));
        const std::vector<float> rgb = linearOf(f.reference);
        const size_t pixels = rgb.size() / 3;
        for (const Case& c : cases)
            for (const Matrix& m : matrices)
                for (int depth : {8, 10}) {
                    std::vector<std::string> more = {"-transfer", c.transfer,
                                                     "-matrix",   m.word,
                                                     "-depth",    std::to_string(depth)};
                    if (c.nits > 0)
                        more.insert(more.end(), {"-nits", std::to_string(int(c.nits))});
                    if (std::string(m.word) != "yuv")
                        more.insert(more.end(), {"-range", m.full ? "full" : "limited"});
                    const std::string label = std::string(f.file) + " " + c.transfer + " " +
                                              std::to_string(int(c.nits)) + " " + m.word + " " +
                                              std::to_string(depth);
                    const ProgramResult r =
                        runProgram(kStillstack, runArgs(f.format, "out.yuv", more), dir.path());
                    ASSERT_EQ(r.exitStatus, 0) << label << "\n" << r.out << r.err;
                    int64_t clipped = 0;
                    for (float l : rgb)
                        clipped += clipsUnder(c.transfer, l, c.nits > 0 ? c.nits : 100) ? 1 : 0;
                    EXPECT_TRUE(endsWith(
                        r.out, std::to_string(clipped) +
                                   (clipped == 1 ? " sample was" : " samples were") +
                                   " clipped to the range of -transfer " + c.transfer + "\n"))
                        << label << "\n"
                        << r.out;
                    const std::vector<uint8_t> frame = readFileBytes(dir.file("out.yuv"));
                    ASSERT_EQ(frame.size(), 3 * pixels * size_t(depth > 8 ? 2 : 1)) << label;
                    for (size_t n = 0; n < pixels; ++n) {
                        const uint32_t got[3] = {sampleAt(frame, 0, pixels, n, depth),
                                                 sampleAt(frame, 1, pixels, n, depth),
                                                 sampleAt(frame, 2, pixels, n, depth)};
                        const std::string miss = checkPixel(&rgb[3 * n], got, c, m, depth);
                        ASSERT_TRUE(miss.empty()) << label << ", pixel " << n << ": " << miss;
                    }
                }
    }
}

// A float OpenEXR of width x height pixels whose R, G, B are the given
// floats (as bits), or halves when half.
std::vector<uint8_t> exrOf(const std::vector<uint32_t>& rgbBits, int32_t width, int32_t height,
                           bool half)
{
    return buildExr(rgbExrRecipe(rgbBits, width, height, half ? 1 : 2));
}

// The samples that clip: NaN, below 0, above the top (1, or 10000 / nits
// for pq), each counted once, in floats and in halves; the frame holds
// them clipped, as the formulas put 0 and the top.
TEST(StillstackTransfer, OutOfRangeSamplesAreClippedAndCounted)
{
    if (!exrStillsBuiltIn())
        GTEST_SKIP() << "OpenEXR stills are not built in";
    const float inf = std::numeric_limits<float>::infinity();
    const float floats[] = {std::nanf(""), -1.0f, -0.0f, 0.0f,    inf,     -inf,
                            1e30f,         1.0f,  0.5f,  100.0f,  100.01f, 2.0f,
                            0.25f,         10.0f, 11.0f, -1e-30f, 1e-8f,   0.018f};
    std::vector<uint32_t> floatCodes;
    for (float f : floats)
        floatCodes.push_back(floatBits(f));
    // Halves: NaN, -1, -0, 0, inf, -inf, 65504, 1, 0.5, 100, 2, 0.25, a
    // subnormal, 10, 11, -2^-14, and 0.125 and 3 (18 samples, 6 pixels).
    const std::vector<uint32_t> halfBits = {0x7E00, 0xBC00, 0x8000, 0x0000, 0x7C00, 0xFC00,
                                            0x7BFF, 0x3C00, 0x3800, 0x5640, 0x4000, 0x3400,
                                            0x0001, 0x4900, 0x4980, 0x8400, 0x3000, 0x4200};
    for (bool half : {false, true}) {
        const std::vector<uint32_t>& bits = half ? halfBits : floatCodes;
        // Eight copies side by side: 48 pixels, so that vector steps meet
        // every kind of sample.
        std::vector<uint32_t> wide;
        for (int copy = 0; copy < 8; ++copy)
            wide.insert(wide.end(), bits.begin(), bits.end());
        const int32_t width = 12, height = 4;
        ASSERT_EQ(wide.size(), size_t(3 * width * height));
        ScratchDir dir;
        writeFileBytes(dir.file("s0.exr"), exrOf(wide, width, height, half));
        std::vector<float> linear;
        for (uint32_t b : wide)
            linear.push_back(half ? halfToFloat(uint16_t(b)) : floatOf(b));
        for (const Case& c : {Case{"srgb", 0}, Case{"pq", 0}, Case{"pq", 1000}, Case{"hlg", 0}}) {
            const double nits = c.nits > 0 ? c.nits : 100;
            int64_t clipped = 0;
            for (float l : linear)
                clipped += clipsUnder(c.transfer, l, nits) ? 1 : 0;
            std::vector<std::string> more = {"-transfer", c.transfer, "-matrix",
                                             "bt2020",    "-depth",   "10"};
            if (c.nits > 0)
                more.insert(more.end(), {"-nits", "1000"});
            const std::string label = std::string(half ? "halves " : "floats ") + c.transfer + " " +
                                      std::to_string(int(nits));
            const ProgramResult r =
                runProgram(kStillstack, runArgs("EXR", "out.yuv", more), dir.path());
            ASSERT_EQ(r.exitStatus, 0) << label << "\n" << r.out << r.err;
            EXPECT_TRUE(endsWith(r.out, std::to_string(clipped) +
                                            " samples were clipped to the range of -transfer " +
                                            c.transfer + "\n"))
                << label << ", " << clipped << " expected:\n"
                << r.out;
            const std::vector<uint8_t> frame = readFileBytes(dir.file("out.yuv"));
            const size_t pixels = size_t(width * height);
            ASSERT_EQ(frame.size(), 6 * pixels) << label;
            for (size_t n = 0; n < pixels; ++n) {
                const uint32_t got[3] = {sampleAt(frame, 0, pixels, n, 10),
                                         sampleAt(frame, 1, pixels, n, 10),
                                         sampleAt(frame, 2, pixels, n, 10)};
                const std::string miss =
                    checkPixel(&linear[3 * n], got, c, Matrix{"bt2020", false}, 10);
                ASSERT_TRUE(miss.empty()) << label << ", pixel " << n << ": " << miss;
            }
        }
    }
}

// One sample clipped: the line says so in the singular.
TEST(StillstackTransfer, OneClippedSampleIsToldInTheSingular)
{
    if (!exrStillsBuiltIn())
        GTEST_SKIP() << "OpenEXR stills are not built in";
    ScratchDir dir;
    writeFileBytes(dir.file("s0.exr"),
                   exrOf({floatBits(0.5f), floatBits(-2.0f), floatBits(0.25f)}, 1, 1, false));
    const ProgramResult r =
        runProgram(kStillstack, runArgs("EXR", "out.yuv", {"-transfer", "linear"}), dir.path());
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(endsWith(r.out, "current file : s0\n"
                                "1 sample was clipped to the range of -transfer linear\n"))
        << r.out;
}

// Command lines refused before any file is touched: status 1, the message
// on standard error, no output made.
TEST(StillstackTransfer, RefusedCommandLines)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-f", "DPX", "-transfer", "pq"},
         "option -transfer goes with -f TIFF or EXR (float stills), not with -f DPX"},
        {{"-transfer", "srgb"},
         "option -transfer goes with -f TIFF or EXR (float stills), not with -f DPX"},
        {{"-f", "sgi", "-transfer", "linear"},
         "option -transfer goes with -f TIFF or EXR (float stills), not with -f SGI"},
        {{"-f", "PNG", "-transfer", "hlg"},
         "option -transfer goes with -f TIFF or EXR (float stills), not with -f PNG"},
        {{"-f", "EXR", "-nits", "203"}, "option -nits goes with -transfer pq"},
        {{"-f", "EXR", "-transfer", "srgb", "-nits", "203"},
         "option -nits goes with -transfer pq, not with srgb"},
        {{"-f", "EXR", "-nits", "203", "-transfer", "hlg"},
         "option -nits goes with -transfer pq, not with hlg"},
        {{"-f", "EXR", "-transfer", "PQ"},
         "option -transfer needs linear, srgb, bt709, pq or hlg, not \"PQ\""},
        {{"-f", "EXR", "-transfer", "gamma"},
         "option -transfer needs linear, srgb, bt709, pq or hlg, not \"gamma\""},
        {{"-f", "EXR", "-transfer"}, "option -transfer needs a value"},
        {{"-f", "EXR", "-transfer", "pq", "-nits"}, "option -nits needs a value"},
        // -primaries and -light.
        {{"-f", "EXR", "-transfer", "srgb", "-primaries", "aces-ap0"},
         "option -primaries goes with -matrix bt601, bt709 or bt2020, not with yuv (which names "
         "no primaries)"},
        {{"-f", "EXR", "-matrix", "yuv", "-transfer", "srgb", "-primaries", "auto"},
         "option -primaries goes with -matrix bt601, bt709 or bt2020, not with yuv (which names "
         "no primaries)"},
        {{"-f", "EXR", "-matrix", "bt709", "-primaries", "aces-ap0"},
         "option -primaries goes with -transfer (the linear light it converts)"},
        {{"-f", "EXR", "-primaries", "ap0"},
         "option -primaries needs auto, bt709, bt2020, p3d65, aces-ap0, aces-ap1, xyz or "
         "bt601-625, not \"ap0\""},
        {{"-f", "DPX", "-matrix", "bt709", "-transfer", "srgb", "-primaries", "bt2020"},
         "option -transfer goes with -f TIFF or EXR (float stills), not with -f DPX"},
        {{"-f", "SGI", "-matrix", "bt709", "-primaries", "bt2020"},
         "option -primaries goes with -f TIFF or EXR (float stills), not with -f SGI"},
        {{"-f", "DPX", "-light", "linear"},
         "option -light linear goes with -f TIFF or PNG (integer stills), not with -f DPX"},
        {{"-f", "EXR", "-light", "linear", "-transfer", "srgb"},
         "option -light linear goes with -f TIFF or PNG (integer stills), not with -f EXR"},
        {{"-f", "PNG", "-light", "Linear"}, "option -light needs linear or code, not \"Linear\""},
        {{"-f", "PNG", "-light", "linear", "-nits", "203"}, "option -nits goes with -transfer pq"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::vector<std::string> args = {"-d", dir.path(), "-i", "s", "-o", dir.file("out.yuv")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = runProgram(kStillstack, args);
        EXPECT_EQ(r.exitStatus, 1) << c.message;
        EXPECT_EQ(r.err, std::string(c.message) + "\n");
        EXPECT_FALSE(fileExists(dir.file("out.yuv"))) << c.message;
    }
    // -nits: plain decimals above 0 up to 10000.
    for (const char* bad : {"0", "0.0", "10000.5", "10001", "-5", "+5", "1e3", "abc", "", "5.",
                            ".5", " 5", "5 ", "nan", "inf", "0x10"}) {
        ScratchDir dir;
        const ProgramResult r =
            runProgram(kStillstack, {"-f", "EXR", "-d", dir.path(), "-i", "s", "-o",
                                     dir.file("out.yuv"), "-transfer", "pq", "-nits", bad});
        EXPECT_EQ(r.exitStatus, 1) << bad;
        EXPECT_EQ(r.err, std::string("option -nits needs a number of cd/m^2 above 0 up to 10000, "
                                     "not \"") +
                             bad + "\"\n");
    }
}

// The settings echo says the transfer, and pq's nits, only when -transfer
// is given; the nits change pq's frame.
TEST(StillstackTransfer, TheEchoAndTheNits)
{
    if (!exrStillsBuiltIn())
        GTEST_SKIP() << "OpenEXR stills are not built in";
    ScratchDir dir;
    writeFileBytes(dir.file("s0.exr"), readFileBytes(kFixtures + "/ffmpeg_gbrp_half_none_7x5.exr"));
    const struct {
        std::vector<std::string> more;
        const char* line;
    } cases[] = {
        {{"-transfer", "pq"},
         "====Range \t\t: limited \n====Transfer \t\t: pq, 1.0 at 100 cd/m^2 \n"},
        {{"-transfer", "pq", "-nits", "1000"},
         "====Range \t\t: limited \n====Transfer \t\t: pq, 1.0 at 1000 cd/m^2 \n"},
        {{"-nits", "203.5", "-transfer", "pq"},
         "====Range \t\t: limited \n====Transfer \t\t: pq, 1.0 at 203.5 cd/m^2 \n"},
        {{"-transfer", "srgb"}, "====Range \t\t: limited \n====Transfer \t\t: srgb \n"},
    };
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& c : cases) {
        std::vector<std::string> more = {"-matrix", "bt709"};
        more.insert(more.end(), c.more.begin(), c.more.end());
        const ProgramResult r =
            runProgram(kStillstack, runArgs("EXR", "out.yuv", more), dir.path());
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        frames.push_back(readFileBytes(dir.file("out.yuv")));
    }
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[1], frames[2]);
    // An integer run says nothing of a transfer, nor of clipping.
    writeFileBytes(dir.file("s0.dpx"), readFileBytes(kFixtures + "/ffmpeg_gbrp10le.dpx"));
    const ProgramResult r = runProgram(kStillstack, runArgs("DPX", "dpx.yuv", {}), dir.path());
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Transfer"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("clipped"), std::string::npos) << r.out;
    // (ffmpeg's DPX says linear of both fields: its code values are
    // taken as they are all the same.)
    EXPECT_TRUE(endsWith(r.out, "current file : s0\n====Colour \t\t: transfer 2 (linear), "
                                "colorimetric 2 (linear) \n"))
        << r.out;
}

// A float still without -transfer, and an integer still with it, end the
// run at that still (status 1, the message on standard output) with the
// frames before it kept.
TEST(StillstackTransfer, StillsThatDoNotFitTheTransferAreRefused)
{
    if (!exrStillsBuiltIn() || !tiffStillsBuiltIn())
        GTEST_SKIP() << "TIFF or OpenEXR stills are not built in";
    ScratchDir dir;
    writeFileBytes(dir.file("s0.exr"), readFileBytes(kFixtures + "/ffmpeg_gbrp_half_none_7x5.exr"));
    ProgramResult r = runProgram(kStillstack, runArgs("EXR", "out.yuv", {}), dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(endsWith(r.out, "current file : s0\n"
                                "s0.exr holds linear light: it needs -transfer "
                                "linear|srgb|bt709|pq|hlg\n"))
        << r.out;
    EXPECT_FALSE(fileExists(dir.file("out.yuv")));

    // A float TIFF, then an integer one of the same size.
    writeFileBytes(dir.file("t0.tif"), readFileBytes(kFixtures + "/tifffile_float32_7x5.tif"));
    writeFileBytes(dir.file("t1.tif"), readFileBytes(kFixtures + "/ffmpeg_gray_deflate_7x5.tif"));
    writeFileBytes(dir.file("t2.tif"), readFileBytes(kFixtures + "/tifffile_float32_7x5.tif"));
    for (const char* threads : {"1", "3"}) {
        r = runProgram(kStillstack,
                       {"-f", "TIFF", "-i", "t", "-fidx", "0", "-lidx", "2", "-o", "tif.yuv",
                        "-transfer", "srgb", "-threads", threads},
                       dir.path());
        EXPECT_EQ(r.exitStatus, 1) << threads;
        EXPECT_TRUE(endsWith(r.out, "current file : t0\ncurrent file : t1\n"
                                    "t1.tif holds integer code values, not linear light: "
                                    "-transfer goes with float stills only\n"))
            << r.out;
        EXPECT_EQ(readFileBytes(dir.file("tif.yuv")).size(), size_t(3 * 7 * 5)) << threads;
    }
}

// Threads change neither the bytes nor the count: stills of random floats,
// some out of range, at 1, 2, 4 threads and the default.
TEST(StillstackTransfer, ThreadsGiveTheSameBytesAndCount)
{
    if (!exrStillsBuiltIn())
        GTEST_SKIP() << "OpenEXR stills are not built in";
    ScratchDir dir;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-0.2f, 1.3f);
    const int32_t stills = 9, width = 19, height = 7;
    for (int32_t s = 0; s < stills; ++s) {
        std::vector<uint32_t> bits;
        for (int32_t n = 0; n < 3 * width * height; ++n)
            bits.push_back(rng() % 50 == 0 ? 0x7FC00000u : floatBits(value(rng)));
        writeFileBytes(dir.file("s" + std::to_string(s) + ".exr"),
                       exrOf(bits, width, height, s % 2));
    }
    auto withoutThreadsLine = [](std::string out) {
        const size_t at = out.find("====Threads");
        return at == std::string::npos ? out : out.erase(at, out.find('\n', at) - at);
    };
    std::string firstOut;
    std::vector<uint8_t> firstBytes;
    for (const char* threads : {"1", "2", "4", ""}) {
        const std::vector<std::string> args = withThreads(
            runArgs("EXR", "out.yuv", {"-transfer", "hlg", "-matrix", "bt709", "-depth", "12"},
                    stills - 1),
            threads);
        const ProgramResult r = runProgram(kStillstack, args, dir.path());
        ASSERT_EQ(r.exitStatus, 0) << threads << "\n" << r.out << r.err;
        const std::vector<uint8_t> bytes = readFileBytes(dir.file("out.yuv"));
        if (firstBytes.empty()) {
            firstBytes = bytes;
            firstOut = withoutThreadsLine(r.out);
            EXPECT_EQ(bytes.size(), size_t(stills * 6 * width * height));
            EXPECT_EQ(firstOut.find(" 0 samples were clipped"), std::string::npos) << firstOut;
            continue;
        }
        EXPECT_TRUE(sameBytes(bytes, firstBytes, layout444(width, height, 2))) << threads;
        EXPECT_EQ(withoutThreadsLine(r.out), firstOut) << threads;
    }
}

// A still of 1110 x 3 pixels, more than three of the runs a float still is
// converted in (1024 pixels), whose pixel p is colour p % 37 of a palette
// that clips: each pixel of its frame is that colour's pixel in the frame
// of the palette alone (37 x 1, one run), at every depth, through the
// half table, the formula (-primaries) and matrix yuv's code values, from
// OpenEXR halves and floats and TIFF floats; and 90 times its clipped.
TEST(StillstackTransfer, StillsWiderThanOneRunGiveEachPixelItsColoursSamples)
{
    constexpr int32_t kColours = 37, kWidth = 1110, kHeight = 3;
    // Multiples of 1/32, exact in halves: R up, G down, B scattered, up to
    // 40/32 (clipped).
    std::vector<float> palette;
    for (int32_t k = 0; k < kColours; ++k)
        palette.insert(palette.end(),
                       {float(k) / 32, float(40 - k) / 32, float((7 * k) % kColours) / 32});
    std::vector<float> wide;
    for (int32_t p = 0; p < kWidth * kHeight; ++p)
        wide.insert(wide.end(), palette.begin() + 3 * (p % kColours),
                    palette.begin() + 3 * (p % kColours) + 3);
    const auto halfBitsOf = [](float f) {   // f a multiple of 1/32 below 2
        const uint32_t b = floatBits(f);
        return f == 0.0f ? 0u : (((b >> 23) - 112) << 10) | ((b >> 13) & 0x3FF);
    };
    const auto tiffOf = [](const std::vector<float>& rgb, uint32_t width, uint32_t height) {
        std::vector<uint8_t> data;
        for (float v : rgb)
            for (int i = 0; i < 4; ++i)
                data.push_back(uint8_t(floatBits(v) >> (8 * i)));
        std::vector<TiffTag> tags =
            stripTiffTags(width, height, 32, 3, 2, 1, uint32_t(data.size()));
        tags.push_back({339, 3, {3}});   // SampleFormat: IEEE float
        return buildTiff(tags, data);
    };
    const auto exrBytes = [&](const std::vector<float>& rgb, int32_t width, int32_t height,
                              bool half) {
        std::vector<uint32_t> bits;
        for (float v : rgb)
            bits.push_back(half ? halfBitsOf(v) : floatBits(v));
        return exrOf(bits, width, height, half);
    };
    struct Still {
        const char* format;
        const char* name;
        bool half;
    };
    const std::vector<std::vector<std::string>> settings = {
        {"-transfer", "srgb", "-matrix", "yuv"},
        {"-transfer", "bt709", "-matrix", "bt709"},
        {"-transfer", "pq", "-matrix", "bt2020", "-range", "full", "-primaries", "bt709", "-nits",
         "10000"},
    };
    for (const Still& still : {Still{"EXR", "s0.exr", true}, Still{"EXR", "s0.exr", false},
                               Still{"TIFF", "s0.tif", false}}) {
        if (!floatStillsBuiltIn(still.name))
            continue;
        ScratchDir wideDir, paletteDir;
        const bool tiff = std::string(still.format) == "TIFF";
        writeFileBytes(wideDir.file(still.name), tiff
                                                     ? tiffOf(wide, kWidth, kHeight)
                                                     : exrBytes(wide, kWidth, kHeight, still.half));
        writeFileBytes(paletteDir.file(still.name),
                       tiff ? tiffOf(palette, kColours, 1)
                            : exrBytes(palette, kColours, 1, still.half));
        for (const std::vector<std::string>& more : settings)
            for (int depth : {8, 10, 12, 16}) {
                std::vector<std::string> args = more;
                args.insert(args.end(), {"-depth", std::to_string(depth)});
                const std::string label = std::string(still.name) + (still.half ? " half " : " ") +
                                          more[1] + " " + more[3] + " " + std::to_string(depth);
                const ProgramResult w =
                    runProgram(kStillstack, runArgs(still.format, "out.yuv", args), wideDir.path());
                const ProgramResult p = runProgram(
                    kStillstack, runArgs(still.format, "out.yuv", args), paletteDir.path());
                ASSERT_EQ(w.exitStatus, 0) << label << "\n" << w.out << w.err;
                ASSERT_EQ(p.exitStatus, 0) << label << "\n" << p.out << p.err;
                const std::vector<uint8_t> wideFrame = readFileBytes(wideDir.file("out.yuv"));
                const std::vector<uint8_t> paletteFrame = readFileBytes(paletteDir.file("out.yuv"));
                const size_t pixels = size_t(kWidth) * kHeight;
                ASSERT_EQ(wideFrame.size(), 3 * pixels * size_t(depth > 8 ? 2 : 1)) << label;
                for (size_t plane = 0; plane < 3; ++plane)
                    for (size_t n = 0; n < pixels; ++n)
                        ASSERT_EQ(sampleAt(wideFrame, plane, pixels, n, depth),
                                  sampleAt(paletteFrame, plane, kColours, n % kColours, depth))
                            << label << ", plane " << plane << ", pixel " << n;
                // "N samples were clipped ...": 90 times the palette's.
                const size_t wideAt = w.out.rfind('\n', w.out.size() - 2) + 1;
                const size_t paletteAt = p.out.rfind('\n', p.out.size() - 2) + 1;
                const long paletteClipped = std::stol(p.out.substr(paletteAt));
                EXPECT_GT(paletteClipped, 0) << label << "\n" << p.out;
                EXPECT_EQ(std::stol(w.out.substr(wideAt)), 90 * paletteClipped) << label << "\n"
                                                                                << w.out;
            }
    }
}

// ffmpeg's OpenEXR decoder with -apply_trc, then zscale's BT.709 to
// limited-range 10-bit 4:4:4 (the files and their command are in
// tests/fixtures/make_fixtures.sh): stillstack within one code value of
// each (its smpte2084 takes 1.0 as 1 cd/m^2: -nits 1).
TEST(StillstackTransfer, WithinOneCodeValueOfFfmpeg)
{
    if (!exrStillsBuiltIn())
        GTEST_SKIP() << "OpenEXR stills are not built in";
    ScratchDir dir;
    const std::string fixture = "ffmpeg_gbrap_half_zip1_37x21.exr";
    writeFileBytes(dir.file("s0.exr"), readFileBytes(kFixtures + "/" + fixture));
    for (const char* t : {"linear", "srgb", "bt709", "pq", "hlg"}) {
        std::vector<std::string> more = {"-transfer", t, "-matrix", "bt709", "-depth", "10"};
        if (std::string(t) == "pq")
            more.insert(more.end(), {"-nits", "1"});
        const ProgramResult r =
            runProgram(kStillstack, runArgs("EXR", "out.yuv", more), dir.path());
        ASSERT_EQ(r.exitStatus, 0) << t << "\n" << r.out << r.err;
        const std::vector<uint8_t> ours = readFileBytes(dir.file("out.yuv"));
        const std::vector<uint8_t> theirs =
            readFileBytes(kFixtures + "/" + fixture + "." + t + ".bt709_10");
        ASSERT_EQ(ours.size(), theirs.size()) << t;
        ASSERT_EQ(ours.size(), size_t(6 * 37 * 21)) << t;
        int worst = 0;
        for (size_t n = 0; n < ours.size(); n += 2) {
            const int a = ours[n] | ours[n + 1] << 8;
            const int b = theirs[n] | theirs[n + 1] << 8;
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, 1) << t;
    }
}

// ---- the vector forms ----

using SignalConverter = decltype(PixelConverters::signal);
using TransferKernel = decltype(PixelConverters::transfer);

class SignalVariantTest
    : public VariantTest<PixelConverters, pixelConvertersFor, &PixelConverters::signal> {};
class TransferVariantTest
    : public VariantTest<PixelConverters, pixelConvertersFor, &PixelConverters::transfer> {};

TEST(FloatStillKernels, TheBestVariantThisCpuSupportsIsChosen)
{
    expectBestChosen(pixelConverters(), pixelConvertersFor, &PixelConverters::signal,
                     &convertSignalPixelsReference, {SimdLevel::Avx2});
    expectBestChosen(pixelConverters(), pixelConvertersFor, &PixelConverters::transfer,
                     &transferSamples, {SimdLevel::Avx2});
}

// E' of every kind: 0 and 1, just inside and outside them, values near the
// ties of each setting's rounding, random doubles of 0 .. 1.
std::vector<double> testSignal(size_t pixels, uint32_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double edges[] = {0.0,
                            1.0,
                            0.5,
                            std::nextafter(1.0, 0.0),
                            1e-300,
                            0.25,
                            0.75,
                            std::nextafter(0.5, 1.0),
                            std::nextafter(0.5, 0.0),
                            1.0 / 3};
    std::vector<double> e;
    for (double r : edges)
        for (double g : edges)
            for (double b : edges)
                e.insert(e.end(), {r, g, b});
    while (e.size() < 3 * pixels)
        e.push_back(rng() % 4 == 0 ? double(rng() % 1024) / 1023 : unit(rng));
    e.resize(3 * pixels);
    return e;
}

TEST_P(SignalVariantTest, MatchesTheReferenceAtEverySettingAndCount)
{
    uint32_t seed = 1;
    for (ColourMatrix matrix : {ColourMatrix::Bt601, ColourMatrix::Bt709, ColourMatrix::Bt2020})
        for (bool full : {false, true})
            for (int32_t d = 8; d <= 16; ++d)
                for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9),
                                     size_t(31), size_t(1000), size_t(1003), size_t(4099)}) {
                    const ColourSettings settings{d, matrix, full};
                    const std::vector<double> e = testSignal(count, seed++);
                    const size_t bytes = count * size_t(bytesPerSample(d));
                    std::vector<uint8_t> want[3], got[3];
                    for (int p = 0; p < 3; ++p) {
                        want[p].assign(bytes + 32, 0xA5);
                        got[p].assign(bytes + 32, 0xA5);
                    }
                    convertSignalPixelsReference(e.data(), count, settings, want[0].data(),
                                                 want[1].data(), want[2].data());
                    kernel_(e.data(), count, settings, got[0].data(), got[1].data(), got[2].data());
                    const char* names[] = {"y", "u", "v"};
                    for (int p = 0; p < 3; ++p)
                        ASSERT_TRUE(
                            sameValues(names[p], want[p], got[p], 0, bytes, 1, "row", "byte"))
                            << colourMatrixName(matrix) << (full ? " full " : " limited ") << d
                            << " bits, " << count << " pixels";
                }
}

// NaNs of several payloads, infinities, -0, the smallest float, halves'
// neighbours (2^-24 and the largest half, floats just past them), and
// floats whose bits look like a half's but whose exponent is past every
// half's (65536, 98304, -98304).
const uint32_t kAwkwardFloats[] = {0x7FC00000u, 0x7F800001u, 0xFFC00000u, 0x7F800000u,
                                   0xFF800000u, 0x80000000u, 0x00000001u, 0x33800000u,
                                   0x477FE000u, 0x477FF000u, 0x47800000u, 0x47C00000u,
                                   0xC7C00000u, 0x38800000u, 0x387FE000u, 0x33000000u};

// transferSamples with the table gives the formula's doubles, and its
// count, for every half and for floats at and past the halves' edges.
TEST(FloatStillKernels, TransferSamplesGiveTheFormulasDoubles)
{
    std::vector<float> floats;
    for (uint32_t h = 0; h < 65536; ++h)
        floats.push_back(halfToFloat(uint16_t(h)));
    for (uint32_t b : kAwkwardFloats)
        floats.push_back(floatOf(b));
    for (Transfer t :
         {Transfer::Linear, Transfer::Srgb, Transfer::Bt709, Transfer::Pq, Transfer::Hlg})
        for (double nits : {100.0, 0.1}) {
            HalfTransferTable table;
            buildHalfTransferTable(t, nits, &table);
            std::vector<double> out(floats.size());
            const int64_t clipped =
                transferSamples(floats.data(), floats.size(), t, nits, &table, out.data());
            int64_t want = 0;
            for (size_t n = 0; n < floats.size(); ++n) {
                const double formula = applyTransfer(t, floats[n], nits);
                ASSERT_EQ(std::memcmp(&out[n], &formula, 8), 0)
                    << transferName(t) << " at " << nits << ", float bits " << std::hex
                    << floatBits(floats[n]);
                want += transferClips(t, floats[n], nits) ? 1 : 0;
            }
            EXPECT_EQ(clipped, want) << transferName(t) << " at " << nits;
        }
}

// Floats of every kind: every half (as its float) in a shuffled order,
// NaNs of several payloads, infinities, subnormal halves, floats no half
// holds, negative zero; through every transfer with its table, with a
// table of another transfer or nits (not used), and with none.
TEST_P(TransferVariantTest, MatchesTheReferenceOnEveryKindOfFloat)
{
    std::vector<float> floats;
    for (uint32_t h = 0; h < 65536; ++h)
        floats.push_back(halfToFloat(uint16_t(h)));
    std::mt19937 rng(5);
    for (int n = 0; n < 4000; ++n)
        floats.push_back(floatOf(rng()));
    for (uint32_t b : kAwkwardFloats)
        floats.push_back(floatOf(b));
    std::shuffle(floats.begin(), floats.end(), rng);
    const Transfer transfers[] = {Transfer::Linear, Transfer::Srgb, Transfer::Bt709, Transfer::Pq,
                                  Transfer::Hlg};
    HalfTransferTable other;
    buildHalfTransferTable(Transfer::Pq, 1000, &other);
    for (Transfer t : transfers) {
        HalfTransferTable table;
        buildHalfTransferTable(t, 100, &table);
        for (const HalfTransferTable* given : {static_cast<const HalfTransferTable*>(&table),
                                               static_cast<const HalfTransferTable*>(&other),
                                               static_cast<const HalfTransferTable*>(nullptr)})
            for (size_t count : {floats.size(), size_t(0), size_t(5), size_t(8), size_t(13),
                                 size_t(64), size_t(67)}) {
                std::vector<double> want(count + 4, -7.0), got(count + 4, -7.0);
                const int64_t wantClipped =
                    transferSamples(floats.data(), count, t, 100, given, want.data());
                const int64_t gotClipped = kernel_(floats.data(), count, t, 100, given, got.data());
                EXPECT_EQ(gotClipped, wantClipped) << transferName(t) << ", " << count;
                ASSERT_EQ(std::memcmp(want.data(), got.data(), 8 * want.size()), 0)
                    << transferName(t) << ", " << count << " samples";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SignalVariantTest, ::testing::Values(SimdLevel::Avx2), levelName);
INSTANTIATE_TEST_SUITE_P(Levels, TransferVariantTest, ::testing::Values(SimdLevel::Avx2),
                         levelName);

// The standard matrices on E' are the integer path's after its division:
// rgbToYuvAt of v is signalToYuvAt of v / (2^s - 1), for every 10-bit grey
// and a spread of colours at every setting.
TEST(FloatStillKernels, SignalAndCodeValuesShareTheMatrix)
{
    std::mt19937 rng(3);
    for (ColourMatrix matrix : {ColourMatrix::Bt601, ColourMatrix::Bt709, ColourMatrix::Bt2020})
        for (bool full : {false, true})
            for (int32_t d : {8, 10, 16})
                for (int n = 0; n < 3000; ++n) {
                    const ColourSettings settings{d, matrix, full};
                    const uint16_t r = uint16_t(n < 1024 ? n : rng() & 1023);
                    const uint16_t g = uint16_t(n < 1024 ? n : rng() & 1023);
                    const uint16_t b = uint16_t(n < 1024 ? n : rng() & 1023);
                    const YuvSample16 a = rgbToYuvAt(r, g, b, 10, settings);
                    const YuvSample16 s =
                        signalToYuvAt(r / 1023.0, g / 1023.0, b / 1023.0, settings);
                    ASSERT_TRUE(a.y == s.y && a.u == s.u && a.v == s.v)
                        << r << " " << g << " " << b;
                }
}

}   // namespace
