// sitingprobe as users run it: on what quartersieve and ffmpeg write from a
// pattern made here (zone plates: chroma detail at every frequency up to
// 0.35 cycles per sample, in every direction), its reports in text and
// JSON, its warnings, its refusals, the layouts, odd sizes, edges and
// thread counts; and its kernels' variants against the portable ones.
#include "kernel_variants.h"
#include "probe_kernels.h"
#include "quartersieve.h"
#include "sitingprobe.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the built programs as child processes and checks what they print and write, and calls the
// kernels directly in this process. Most tests follow one path: makePattern draws 4:4:4 frames, a
// converter or subsampleHere makes the subsampled test from them, probe() compares the two files,
// and jsonText, jsonNumber and expectSiting read the position out of the report. The -cost tests
// take another: roundTripPsnrs computes the expected table from quartersieve's reference filters,
// and costCells reads the printed one. File names are relative to a ScratchDir that each such test
// makes for itself, so the tests pass no files to one another. Tests that need ffmpeg, python3 or
// an encoder skip themselves where it is not installed.
const std::string kProbe = SITINGPROBE_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;

// ---- the pattern ----

constexpr double kPi = 3.14159265358979323846;

// Frames of 4:4:4 planes Y, Cb, Cr as the files hold them: bytes at 8
// bits, 16-bit little-endian words above.
struct Frames {
    int width = 0;
    int height = 0;
    int depth = 8;
    int count = 0;
    // Frame after frame, each as full planes Y, Cb, Cr, row by row without padding. Sample i of
    // plane p in frame n therefore has the sample index (3n + p) * width * height + i, which is
    // how subsampleHere and roundTripPsnrs address it through getSample.
    std::vector<uint8_t> bytes;
};

// The one place that says how wide a stored sample is. Frame sizes are worked out from it and must
// agree with what putSample appends: a 10-bit 4:4:4 frame of 256 x 192 takes 3 * 256 * 192 * 2 =
// 294912 bytes, an 8-bit one half of that.
int sampleSize(int depth)
{
    return depth > 8 ? 2 : 1;
}

// Appends one sample, low byte first above 8 bits: 1023 becomes 0xff, 0x03. The value is not
// clamped here, so the caller must keep it within 0 .. 2^depth - 1; a larger one would spill into
// bits the depth does not have.
void putSample(std::vector<uint8_t>* bytes, int depth, int value)
{
    if (depth > 8) {
        bytes->push_back(uint8_t(value & 0xff));
        bytes->push_back(uint8_t(value >> 8));
    } else {
        bytes->push_back(uint8_t(value));
    }
}

// The index counts samples, not bytes, so it is doubled above 8 bits. The shift binds tighter than
// the or, and both bytes are promoted to int first: 0xff, 0x03 gives 255 | 768 = 1023, the inverse
// of putSample.
int getSample(const std::vector<uint8_t>& bytes, int depth, size_t index)
{
    return depth > 8 ? bytes[2 * index] | bytes[2 * index + 1] << 8 : bytes[index];
}

// Zone plates stretched to the picture: cos(a dx^2 + b dy^2) for Y and Cb,
// cos(a dx^2 - b dy^2) (a saddle) for Cr, whose local frequency grows from
// 0 at the centre to 0.35 cycles per sample at the edges in each direction,
// the frequency vector turning through every direction. The centre moves
// from frame to frame. flatChroma gives grey chroma instead.
Frames makePattern(int width, int height, int depth, int count, bool flatChroma = false)
{
    Frames f;
    f.width = width;
    f.height = height;
    f.depth = depth;
    f.count = count;
    const double maxValue = double((1 << depth) - 1);
    const double mid = double(1 << (depth - 1));
    // Swings of 3/8 of the range around the middle never reach the ends: at 8 bits 128 +- 96 stays
    // within 32 .. 224, at 10 bits 512 +- 384 within 128 .. 896. Clipped peaks would add harmonics
    // that no position explains.
    const double amplitude = 0.375 * double(1 << depth);
    // Below the 0.5 cycles per sample a full-size plane can hold, but above the 0.25 that is left
    // in a halved direction, so the outer parts of the picture also exercise what the downsampler
    // does with detail it cannot keep.
    const double fmax = 0.35;
    // The phase pi fmax dx^2 / (W/2) has the local frequency fmax dx / (W/2).
    const double a = kPi * fmax / (width / 2.0);
    // The phase b * dy^2 has the local frequency b * dy / pi. With height 192, b is pi * 0.35 /
    // 96, so the frequency is 0 at the centre row and 0.35 at dy = 96. Each direction has its own
    // factor, which stretches the rings to the picture's shape.
    const double b = kPi * fmax / (height / 2.0);
    for (int n = 0; n < count; ++n) {
        // The nesting is the file layout: plane inside frame, row inside plane, sample inside row.
        // putSample only appends, so changing the order of these loops would change what the bytes
        // mean.
        for (int plane = 0; plane < 3; ++plane) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Each further frame shifts the pattern by 0.37 of a sample across and 0.21
                    // down, so that no two frames sample the curve at the same points. The "moved"
                    // case of the warnings test relies on these steps.
                    const double dx = x - width / 2.0 + 0.37 * n;
                    const double dy = y - height / 2.0 + 0.21 * n;
                    // The middle value is what chroma keeps when flatChroma is set, since neither
                    // chroma branch below then applies: exactly 128 at 8 bits in every sample.
                    // Luma keeps its pattern either way.
                    double v = mid;
                    if (plane == 0)
                        v = mid + amplitude * std::cos(0.8 * (a * dx * dx + b * dy * dy));
                    else if (plane == 1 && !flatChroma)
                        v = mid + amplitude * std::cos(a * dx * dx + b * dy * dy + 1.0);
                    else if (plane == 2 && !flatChroma)
                        v = mid + amplitude * std::cos(a * dx * dx - b * dy * dy + 0.5);
                    // Rounds halves upwards, then the next line clamps to 0 .. maxValue before the
                    // conversion to int, which is what putSample requires.
                    const double r = std::floor(v + 0.5);
                    putSample(&f.bytes, depth, int(r < 0 ? 0 : r > maxValue ? maxValue : r));
                }
            }
        }
    }
    return f;
}

// A Y4M header and frame lines around raw frames of the given planes.
std::vector<uint8_t> wrapY4m(const std::vector<uint8_t>& raw, int width, int height,
                             const std::string& tag, size_t frameBytes,
                             const std::string& extra = "")
{
    const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" +
                               std::to_string(height) + " F25:1 Ip A1:1 C" + tag + extra + "\n";
    return joinY4m(header, raw, frameBytes);
}

// ---- running ----

ProgramResult shell(const std::string& dir, const std::string& line)
{
    return runShell(line, dir);
}

// Runs the probe with the scratch folder as its working directory. The tests can then name files
// without a path, which also keeps the names quoted in reports and error messages fixed, so that
// they can be compared literally.
ProgramResult probe(const ScratchDir& dir, std::vector<std::string> args)
{
    return runProgram(kProbe, args, dir.path());
}

// Gives NaN for anything that is not wholly a number, including null and a missing key. NaN fails
// EXPECT_NEAR, EXPECT_EQ and EXPECT_GT alike, so an absent value cannot pass for a right one.
// Where null is the expected answer, the tests compare jsonText instead.
double jsonNumber(const std::string& json, const std::string& object, const std::string& key)
{
    const std::string text = jsonText(json, object, key);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' ? value : std::numeric_limits<double>::quiet_NaN();
}

// Both planes and the mean sit within 1/16 of (x, y).
void expectSiting(const std::string& json, double x, double y, const std::string& what)
{
    // Checks the two planes by themselves as well as their mean: errors of opposite sign in Cb and
    // Cr would cancel in the mean. The tolerance is one step of a sixteenth, and what names the
    // case in the failure message.
    for (const char* object : {"cb", "cr"}) {
        EXPECT_NEAR(jsonNumber(json, object, "horizontal"), x, 1.0 / 16) << what << " " << object;
        EXPECT_NEAR(jsonNumber(json, object, "vertical"), y, 1.0 / 16) << what << " " << object;
    }
    // The empty object name reads the mean, which relies on the report printing its top-level
    // horizontal and vertical before those of the nested objects.
    EXPECT_NEAR(jsonNumber(json, "", "horizontal"), x, 1.0 / 16) << what;
    EXPECT_NEAR(jsonNumber(json, "", "vertical"), y, 1.0 / 16) << what;
}

std::string firstLine(const std::string& text)
{
    // When there is no newline, find returns npos and substr then gives the whole text, so a
    // message without a line end is still compared in full.
    return text.substr(0, text.find('\n'));
}

// A command line the probe refuses: status 1, nothing on standard output,
// the message as standard error's first line and the usage text after it
// or not.
struct Refusal {
    std::vector<std::string> args;
    std::string message;
    // In the cases here this is true for a command line that is itself wrong, and false when the
    // arguments parse but the files, or the picture's size, do not suit. expectRefusals checks
    // both directions.
    bool usage;
};

// Runs every case and checks status, standard output and standard error together, using EXPECT so
// that one wrong message does not hide the next. The arguments are joined into one line because
// that is the only thing that tells the cases apart in the output.
void expectRefusals(const ScratchDir& dir, const std::vector<Refusal>& cases)
{
    for (const Refusal& c : cases) {
        const ProgramResult r = probe(dir, c.args);
        std::string line;
        for (const std::string& a : c.args)
            line += " " + a;
        EXPECT_EQ(r.exitStatus, 1) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(firstLine(r.err), c.message) << line;
        // The result of the search is compared with the flag, so usage text that appears after a
        // file error fails just as its absence after a bad command line does. The leading newline
        // requires it to start a line after the message.
        EXPECT_EQ(r.err.find("\nUsage: sitingprobe ") != std::string::npos, c.usage) << line << "\n"
                                                                                     << r.err;
    }
}

// ---- quartersieve: the sixteen phase pairs ----

struct PhaseCase {
    int depth;
    bool y4m;   // both files Y4M (C444p10 and quartersieve's C420p10 XQSPHASE)
};

class QuartersievePhases : public ::testing::TestWithParam<PhaseCase> {};

// Quartersieve makes each of the 16 files and the probe has to find its phase again without being
// told. A phase counts quarters of a luma sample, so -phase 3 1 must be read as (0.75, 0.25).
TEST_P(QuartersievePhases, EverySixteenthPairIsFoundWhereItsPhasesPutIt)
{
    const PhaseCase c = GetParam();
    ScratchDir dir;
    const Frames f = makePattern(256, 192, c.depth, 2);
    // The first factor is made a size_t so that the whole product is computed in that type. The
    // figure is the frame length wrapY4m cuts by, and a wrong one would put the FRAME lines in the
    // middle of the picture.
    const size_t frameBytes = size_t(3) * 256 * 192 * sampleSize(c.depth);
    const std::string reference = c.y4m ? "ref.y4m" : "ref.yuv";
    writeFileBytes(dir.file(reference),
                   c.y4m ? wrapY4m(f.bytes, 256, 192, "444p10", frameBytes) : f.bytes);
    for (int px = 0; px < 4; ++px) {
        for (int py = 0; py < 4; ++py) {
            const std::string test = c.y4m ? "test.y4m" : "test.yuv";
            const ProgramResult made =
                runProgram(kQuartersieve,
                           {"256", "192", reference, test, "-phase", std::to_string(px),
                            std::to_string(py), "-depth", std::to_string(c.depth)},
                           dir.path());
            ASSERT_EQ(made.exitStatus, 0) << made.err;
            std::vector<std::string> args{"256", "192", reference, test, "-json"};
            // The depth is given only where the probe cannot know it: at 8 bits it has to come
            // from the default, and for Y4M from the headers. The check of the reported depth
            // below therefore covers all three ways.
            if (!c.y4m && c.depth != 8)
                args.insert(args.end(), {"-depth", std::to_string(c.depth)});
            const ProgramResult r = probe(dir, args);
            const std::string what = "-phase " + std::to_string(px) + " " + std::to_string(py);
            ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err, "");
            expectSiting(r.out, px / 4.0, py / 4.0, what);
            // Clean material: no warning at all.
            EXPECT_NE(r.out.find("\"warnings\": []"), std::string::npos) << what << ": " << r.out;
            EXPECT_EQ(jsonText(r.out, "", "depth"), std::to_string(c.depth));
            if (c.y4m) {
                // Exact equality is possible because quarters have exact binary and decimal forms.
                // The claim is read from the file's header, so unlike the measured position it
                // needs no tolerance.
                EXPECT_EQ(jsonNumber(r.out, "claimed", "horizontal"), px / 4.0) << what;
            }
        }
    }
}

// Three instances rather than every combination: 8-bit raw runs without a depth option, 10-bit raw
// needs -depth, and 10-bit Y4M takes its depth and claim from the header.
INSTANTIATE_TEST_SUITE_P(Depths, QuartersievePhases,
                         ::testing::Values(PhaseCase{8, false}, PhaseCase{10, false},
                                           PhaseCase{10, true}));

// A small picture (the bundled sample's size, 128 x 72, 3 frames) of a
// lossless conversion is placed where quartersieve put it: its few bands of
// chroma rows are cut finer, so that the interval is not Student's t for
// one degree of freedom.
TEST(QuartersievePhases, ASmallPicturesLosslessConversionIsPlaced)
{
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), makePattern(128, 72, 8, 3).bytes);
    ASSERT_EQ(
        runProgram(kQuartersieve, {"128", "72", "ref.yuv", "t.yuv", "-phase", "0", "2"}, dir.path())
            .exitStatus,
        0);
    const ProgramResult r = probe(dir, {"128", "72", "ref.yuv", "t.yuv", "-json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err << r.out;
    EXPECT_EQ(jsonText(r.out, "nearest", "name"), "\"left\"") << r.out;
    EXPECT_EQ(jsonText(r.out, "nearest", "inside"), "true") << r.out;
}

// quartersieve's Y4M 4:2:2 tells its horizontal phase in XQSPHASE (C422,
// at 8 bits phase 0 alone, is co-sited; C422p10 names no siting): the probe
// takes it as the claim, has no vertical one, and warns when the chroma
// sits elsewhere. C422 without XQSPHASE claims co-sited chroma.
TEST(QuartersievePhases, A422Y4mClaimsItsHorizontalPhase)
{
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), makePattern(256, 192, 8, 2).bytes);
    writeFileBytes(dir.file("ref10.yuv"), makePattern(256, 192, 10, 2).bytes);
    for (int px = -1; px < 4; ++px) {
        const bool deep = px >= 0;
        const int phase = deep ? px : 0;
        const std::string what =
            "-subsample 422 -phase " + std::to_string(phase) + " 0" + (deep ? " -depth 10" : "");
        std::vector<std::string> args = {
            "256", "192",    deep ? "ref10.yuv" : "ref.yuv", "t.y4m", "-subsample",
            "422", "-phase", std::to_string(phase),          "0"};
        if (deep)
            args.insert(args.end(), {"-depth", "10"});
        const ProgramResult made = runProgram(kQuartersieve, args, dir.path());
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        const ProgramResult r =
            probe(dir, {"256", "192", deep ? "ref10.yuv" : "ref.yuv", "t.y4m", "-json"});
        ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
        EXPECT_EQ(jsonNumber(r.out, "claimed", "horizontal"), phase / 4.0) << what << ": " << r.out;
        EXPECT_EQ(jsonText(r.out, "claimed", "vertical"), "null") << what;
        EXPECT_NE(r.out.find("\"warnings\": []"), std::string::npos) << what << ": " << r.out;
        if (deep)
            continue;
        // The 8-bit file without its XQSPHASE: C422 alone, co-sited.
        std::vector<uint8_t> bytes = readFileBytes(dir.file("t.y4m"));
        const std::string header(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
        const std::string field = " XQSPHASE=0,0";
        const size_t at = header.find(field);
        ASSERT_NE(at, std::string::npos) << header;
        bytes.erase(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + field.size()));
        writeFileBytes(dir.file("bare.y4m"), bytes);
        const ProgramResult bare = probe(dir, {"256", "192", "ref.yuv", "bare.y4m", "-json"});
        ASSERT_EQ(bare.exitStatus, 0) << bare.err;
        EXPECT_EQ(jsonNumber(bare.out, "claimed", "horizontal"), 0.0) << bare.out;
    }
    // The last file (10 bits, phase 3) relabelled as phase 0.
    std::vector<uint8_t> bytes = readFileBytes(dir.file("t.y4m"));
    const std::string header(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
    const size_t at = header.find("XQSPHASE=3,0");
    ASSERT_NE(at, std::string::npos) << header;
    bytes[at + 9] = '0';
    writeFileBytes(dir.file("lies.y4m"), bytes);
    const ProgramResult r = probe(dir, {"256", "192", "ref10.yuv", "lies.y4m"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("warning: the test's Y4M header tells (0, -), but its chroma sits at "
                         "(0.75, -)"),
              std::string::npos)
        << r.out;
}

// ---- ffmpeg's swscale ----

struct ScaleCase {
    std::string filter;   // the -vf chain before the format
    std::string format;   // yuv420p, yuv420p10le, ...
    double x;             // where it should put the chroma
    double y;
    // Set for the lanczos cases that are given a position. Those must hit the position itself,
    // where the others are allowed to be off by up to 1/16.
    bool exact = false;   // read on the sixteenth itself (lanczos, near the model)
};

std::vector<ScaleCase> scaleCases()
{
    // Built in three groups: seven positions with three filters each, one 10-bit case, and four
    // filters at the default position, 26 in all. A position c is told in 256ths, so 80 expects 80
    // / 256 = 0.3125, which is five sixteenths.
    std::vector<ScaleCase> cases;
    // The positions it is told, in 1/256 of a luma sample; 16 and 80 need
    // the last refinement.
    for (int c : {0, 16, 32, 64, 80, 128, 192})
        for (const char* flags : {"bicubic", "lanczos", "bilinear"})
            cases.push_back({"scale=out_h_chr_pos=" + std::to_string(c) +
                                 ":out_v_chr_pos=" + std::to_string(c) + ":flags=" + flags,
                             "yuv420p", c / 256.0, c / 256.0, std::string(flags) == "lanczos"});
    // The two directions differ here, 0 across and 128 / 256 = 0.5 down, so a report that swapped
    // horizontal and vertical would fail; in the cases around it both are equal.
    cases.push_back({"scale=out_h_chr_pos=0:out_v_chr_pos=128", "yuv420p10le", 0, 0.5});
    // Its default: centred in both directions, whatever the flags.
    for (const char* flags : {"bicubic", "lanczos", "bilinear", "area"})
        cases.push_back({std::string("scale=flags=") + flags, "yuv420p", 0.5, 0.5});
    return cases;
}

TEST(SitingProbeFfmpeg, SwscaleChromaPositionsAreWhereItsOptionsNameThem)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    ScratchDir dir;
    for (int depth : {8, 10}) {
        const Frames f = makePattern(256, 192, depth, 1);
        writeFileBytes(dir.file("ref" + std::to_string(depth) + ".yuv"), f.bytes);
    }
    for (const ScaleCase& c : scaleCases()) {
        const bool deep = c.format != "yuv420p";
        const std::string reference = deep ? "ref10.yuv" : "ref8.yuv";
        const ProgramResult made = shell(
            dir.path(), std::string("ffmpeg -v error -y -f rawvideo -pix_fmt ") +
                            (deep ? "yuv444p10le" : "yuv444p") + " -s 256x192 -i " + reference +
                            " -vf '" + c.filter + ",format=" + c.format + "' -f rawvideo test.yuv");
        ASSERT_EQ(made.exitStatus, 0) << c.filter << ": " << made.err;
        std::vector<std::string> args{"256", "192", reference, "test.yuv", "-json"};
        if (deep)
            args.insert(args.end(), {"-depth", "10"});
        const ProgramResult r = probe(dir, args);
        ASSERT_EQ(r.exitStatus, 0) << c.filter << ": " << r.err;
        expectSiting(r.out, c.x, c.y, c.filter);
        if (c.exact) {
            for (const char* object : {"cb", "cr"}) {
                EXPECT_EQ(jsonNumber(r.out, object, "horizontal"), c.x) << c.filter;
                EXPECT_EQ(jsonNumber(r.out, object, "vertical"), c.y) << c.filter;
            }
        }
        EXPECT_NE(r.out.find("\"warnings\": []"), std::string::npos) << c.filter << ": " << r.out;
    }
}

// 4:2:2 and 4:4:0 from ffmpeg, raw and Y4M: the direction not halved is
// null in JSON and "-" in the text.
TEST(SitingProbeFfmpeg, FourTwoTwoAndFourFourZeroFitOnlyTheHalvedDirection)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), makePattern(256, 192, 8, 1).bytes);
    struct Case {
        std::string format;
        std::string output;
        std::vector<std::string> options;
        double x;
        double y;
        bool across;
        bool down;
    };
    const std::vector<Case> cases = {
        {"yuv422p", "test.yuv", {"-subsample", "422"}, 0, 0, true, false},
        {"yuv422p", "test.y4m", {}, 0, 0, true, false},
        {"yuv440p", "test.yuv", {"-subsample", "440"}, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        for (int pos : {0, 128}) {
            const std::string p = std::to_string(pos);
            const ProgramResult made =
                shell(dir.path(),
                      "ffmpeg -v error -y -f rawvideo -pix_fmt yuv444p -s 256x192 -i ref.yuv "
                      "-vf 'scale=out_h_chr_pos=" +
                          p + ":out_v_chr_pos=" + p + ",format=" + c.format + "' -strict -1 " +
                          (c.output == "test.y4m" ? "" : "-f rawvideo ") + c.output);
            ASSERT_EQ(made.exitStatus, 0) << made.err;
            std::vector<std::string> args{"256", "192", "ref.yuv", c.output, "-json"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const ProgramResult r = probe(dir, args);
            const std::string what = c.format + " " + c.output + " at " + p;
            ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
            for (const char* object : {"", "cb", "cr"}) {
                if (c.across) {
                    EXPECT_NEAR(jsonNumber(r.out, object, "horizontal"), pos / 256.0, 1.0 / 16)
                        << what;
                } else {
                    EXPECT_EQ(jsonText(r.out, object, "horizontal"), "null") << what;
                }
                if (c.down) {
                    EXPECT_NEAR(jsonNumber(r.out, object, "vertical"), pos / 256.0, 1.0 / 16)
                        << what;
                } else {
                    EXPECT_EQ(jsonText(r.out, object, "vertical"), "null") << what;
                }
            }
            EXPECT_EQ(jsonText(r.out, "", "subsampling"),
                      c.format == "yuv422p" ? "\"4:2:2\"" : "\"4:4:0\"");
            EXPECT_EQ(jsonText(r.out, "nearest", "chroma_sample_loc_type"), "null");
        }
    }
}

// ---- lossless encoders ----

// A raw quartersieve file through each lossless encoder and a decoder
// comes back byte for byte, and the probe reads its phases through the
// round trip: lossless coding keeps the siting. The pairs are two that an
// 8-bit Y4M file cannot tell (1 3, no named siting; 0 0, top-left), which
// go to the encoders raw. Each encoder is skipped where it is not
// installed.
TEST(SitingProbeEncoders, LosslessRoundTripsKeepQuartersievesBytesAndPhases)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    struct Encoder {
        const char* tool;
        const char* encode;   // test.yuv in, its output decoded by ffmpeg
        const char* coded;
    };
    const std::vector<Encoder> encoders = {
        {"x264",
         "x264 --quiet --no-progress --qp 0 --input-res 256x192 --fps 25 -o t.264 test.yuv "
         "2>/dev/null",
         "t.264"},
        {"x265",
         "x265 --log-level error --no-progress --input test.yuv --input-res 256x192 --fps 25 "
         "--lossless -o t.hevc",
         "t.hevc"},
        {"aomenc",
         "aomenc --quiet --lossless=1 --cpu-used=6 --i420 --width=256 --height=192 --fps=25/1 "
         "--ivf -o t.ivf test.yuv 2>/dev/null",
         "t.ivf"},
    };
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), makePattern(256, 192, 8, 2).bytes);
    int ran = 0;
    for (const Encoder& e : encoders) {
        if (!haveTool(e.tool))
            continue;
        ++ran;
        for (const auto& phase : {std::pair<int, int>{1, 3}, std::pair<int, int>{0, 0}}) {
            const std::string px = std::to_string(phase.first);
            const std::string py = std::to_string(phase.second);
            const std::string what = std::string(e.tool) + " at -phase " + px + " " + py;
            const ProgramResult made = runProgram(
                kQuartersieve, {"256", "192", "ref.yuv", "test.yuv", "-phase", px, py}, dir.path());
            ASSERT_EQ(made.exitStatus, 0) << made.err;
            const ProgramResult coded =
                shell(dir.path(), std::string(e.encode) + " && ffmpeg -v error -y -i " + e.coded +
                                      " -f rawvideo -pix_fmt yuv420p dec.yuv");
            ASSERT_EQ(coded.exitStatus, 0) << what << ": " << coded.err;
            EXPECT_TRUE(readFileBytes(dir.file("dec.yuv")) == readFileBytes(dir.file("test.yuv")))
                << what << ": the decode is not quartersieve's file";
            const ProgramResult r = probe(dir, {"256", "192", "ref.yuv", "dec.yuv", "-json"});
            ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
            expectSiting(r.out, phase.first / 4.0, phase.second / 4.0, what);
            EXPECT_NE(r.out.find("\"warnings\": []"), std::string::npos) << what << ": " << r.out;
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "none of x264, x265, aomenc is installed";
}

// Heavy compression: the reports name coding noise, never other frames;
// at crf 30 the siting stays the one given; no plane is placed without an
// interval of at most 1/8 either side, and without one no siting is named.
TEST(SitingProbeEncoders, LossyEncodesNameCodingNoiseAndPlaceOnlyWhatTheyCan)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    if (!haveTool("x264") && !haveTool("x265"))
        GTEST_SKIP() << "neither x264 nor x265 is installed";
    ScratchDir dir;
    const ProgramResult made =
        shell(dir.path(),
              std::string(". ") + SITING_SOURCES +
                  " && ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 5 "
                  "-pix_fmt yuv444p -f rawvideo ts.yuv && pinknoise 320 180 5 pn.yuv");
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    int ran = 0;
    for (const char* source : {"ts", "pn"}) {
        const std::string ref = std::string(source) + ".yuv";
        ASSERT_EQ(
            runProgram(kQuartersieve, {"320", "180", ref, "q.yuv", "-phase", "0", "2"}, dir.path())
                .exitStatus,
            0);
        for (const char* encoder : {"x264", "x265"}) {
            if (!haveTool(encoder))
                continue;
            for (const char* crf : {"30", "40", "51"}) {
                ++ran;
                const std::string what = std::string(source) + " " + encoder + " crf " + crf;
                const std::string encode =
                    std::string(encoder) == "x264"
                        ? std::string("x264 --quiet --no-progress --crf ") + crf +
                              " --input-res 320x180 --fps 25 -o t.264 q.yuv 2>/dev/null && "
                              "ffmpeg -v error -y -i t.264"
                        : std::string("x265 --log-level error --no-progress --input q.yuv "
                                      "--input-res 320x180 --fps 25 --crf ") +
                              crf + " -o t.hevc && ffmpeg -v error -y -i t.hevc";
                const ProgramResult coded =
                    shell(dir.path(), encode + " -f rawvideo -pix_fmt yuv420p dec.yuv");
                ASSERT_EQ(coded.exitStatus, 0) << what << ": " << coded.err;
                const ProgramResult r = probe(dir, {"320", "180", ref, "dec.yuv", "-json"});
                ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 3) << what << ": " << r.err;
                EXPECT_EQ(r.out.find("not the same frames"), std::string::npos)
                    << what << ": " << r.out;
                const double luma = jsonNumber(r.out, "", "luma_psnr");
                if (luma < 30) {
                    EXPECT_NE(r.out.find("\"coding noise: the test's luma matches the "
                                         "reference's only to lossy-coding levels ("),
                              std::string::npos)
                        << what << ": " << r.out;
                }
                if (r.out.find("the fit is not sharp") != std::string::npos) {
                    EXPECT_NE(r.out.find("coding noise (luma "), std::string::npos)
                        << what << ": " << r.out;
                }
                EXPECT_EQ(r.exitStatus == 3, jsonText(r.out, "", "nearest") == "null")
                    << what << ": " << r.out;
                if (std::string(crf) == "30") {
                    EXPECT_EQ(r.exitStatus, 0) << what << ": " << r.out;
                    EXPECT_EQ(jsonText(r.out, "nearest", "name"), "\"left\"")
                        << what << ": " << r.out;
                }
                // The text of a run that places nothing names no siting.
                if (r.exitStatus == 3) {
                    const ProgramResult t = probe(dir, {"320", "180", ref, "dec.yuv"});
                    EXPECT_EQ(t.exitStatus, 3);
                    EXPECT_EQ(t.out.find("chromaloc"), std::string::npos) << what << t.out;
                    EXPECT_NE(t.out.find("cannot be placed: the data do not place it: the 95 % "
                                         "interval is +/-"),
                              std::string::npos)
                        << what << t.out;
                }
            }
        }
    }
    EXPECT_GT(ran, 0);
}

// ---- layouts made here, without ffmpeg ----

// A test subsampled here: 4:2:2 by averaging the column pairs (2i, 2i+1),
// so centred at 1/2, or 4:4:0 by keeping the even rows, at 0.
std::vector<uint8_t> subsampleHere(const Frames& f, Subsampling s)
{
    std::vector<uint8_t> out;
    // Samples in one full-size plane. The offsets below are counted in samples as well, and
    // getSample turns them into bytes, so the same arithmetic serves every depth.
    const size_t plane = size_t(f.width) * f.height;
    for (int n = 0; n < f.count; ++n) {
        const size_t base = size_t(n) * 3 * plane;
        // Luma is copied unchanged, as subsampling touches only the chroma; a change here would
        // bring up the probe's warning that the luma differs.
        for (size_t i = 0; i < plane; ++i)
            putSample(&out, f.depth, getSample(f.bytes, f.depth, base + i));
        for (int p = 1; p <= 2; ++p) {
            const size_t at = base + size_t(p) * plane;
            // Each pair is averaged with halves rounded up: 100 and 103 give (203 + 1) / 2 = 102.
            // The mean of columns 2i and 2i + 1 sits at 2i + 0.5. The width must be even, or the
            // last pair would reach into the next row.
            if (s == Subsampling::S422) {
                for (int y = 0; y < f.height; ++y)
                    for (int x = 0; x < f.width; x += 2) {
                        const size_t i = at + size_t(y) * f.width + size_t(x);
                        putSample(&out, f.depth,
                                  (getSample(f.bytes, f.depth, i) +
                                   getSample(f.bytes, f.depth, i + 1) + 1) /
                                      2);
                    }
            } else {
                // Rows 0, 2, 4 and so on are kept as they are, which puts chroma row j exactly on
                // luma row 2j. This branch takes every layout other than 4:2:2, and the test calls
                // it for 4:4:0 only.
                for (int y = 0; y < f.height; y += 2)
                    for (int x = 0; x < f.width; ++x)
                        putSample(
                            &out, f.depth,
                            getSample(f.bytes, f.depth, at + size_t(y) * f.width + size_t(x)));
            }
        }
    }
    return out;
}

TEST(SitingProbeLayouts, ATwoTapAverageAndAKeptRowAreFoundInTheirDirectionOnly)
{
    ScratchDir dir;
    const Frames f = makePattern(128, 160, 12, 1);
    writeFileBytes(dir.file("ref.yuv"), f.bytes);
    writeFileBytes(dir.file("t422.yuv"), subsampleHere(f, Subsampling::S422));
    writeFileBytes(dir.file("t440.yuv"), subsampleHere(f, Subsampling::S440));

    ProgramResult r = probe(
        dir, {"128", "160", "ref.yuv", "t422.yuv", "-json", "-depth", "12", "-subsample", "422"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NEAR(jsonNumber(r.out, "cb", "horizontal"), 0.5, 1.0 / 16);
    EXPECT_NEAR(jsonNumber(r.out, "cr", "horizontal"), 0.5, 1.0 / 16);
    EXPECT_EQ(jsonText(r.out, "", "vertical"), "null");
    EXPECT_EQ(jsonText(r.out, "cb", "vertical"), "null");
    EXPECT_EQ(jsonText(r.out, "nearest", "name"), "\"centre\"");
    EXPECT_EQ(jsonText(r.out, "nearest", "ffmpeg"), "\"center\"");

    r = probe(dir, {"128", "160", "ref.yuv", "t440.yuv", "-depth", "12", "-subsample", "440"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("128 x 160, 4:4:0, 12 bits, 1 of 1 frame"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  Cb              -         0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  mean            -         0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Nearest named siting: top (-, 0), 0 luma samples away\n"
                         "  Y4M tag:                        none (Y4M has no 4:4:0)\n"
                         "  H.273 chroma_sample_loc_type:   none (it is defined for 4:2:0)\n"
                         "  x265 and x264:                  none (--chromaloc is for 4:2:0)\n"
                         "  ffmpeg:                         -chroma_sample_location topleft\n"
                         "  inside the 95 % intervals:      yes\n"),
              std::string::npos)
        << r.out;
}

// ---- the text report ----

TEST(SitingProbeReport, TheTextTellsThePositionsTheSitingAndItsFlags)
{
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), makePattern(256, 192, 8, 3).bytes);
    ASSERT_EQ(runProgram(kQuartersieve, {"256", "192", "ref.yuv", "t.yuv", "-phase", "0", "2"},
                         dir.path())
                  .exitStatus,
              0);
    const ProgramResult r = probe(dir, {"256", "192", "ref.yuv", "t.yuv", "-frames", "2"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string head = "sitingprobe: test \"t.yuv\" against reference \"ref.yuv\"\n"
                             "256 x 192, 4:2:0, 8 bits, 2 of 3 frames\n"
                             "\n"
                             "Chroma sample (i, j) sits at luma sample (2i + horizontal, 2j + "
                             "vertical):\n"
                             "\n"
                             "                                                    dB lost a "
                             "quarter sample off\n"
                             "  plane  horizontal  vertical      PSNR  explained    horizontal  "
                             "vertical\n"
                             "  Cb              0       0.5  ";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_NE(r.out.find("\n  Cr              0       0.5  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  mean            0       0.5\n\nLuma against the reference: inf dB "
                         "PSNR\n\n"),
              std::string::npos)
        << r.out;
    const std::string tail = "Nearest named siting: left (0, 0.5), 0 luma samples away\n"
                             "  Y4M tag:                        C420mpeg2\n"
                             "  H.273 chroma_sample_loc_type:   0\n"
                             "  x265 and x264:                  --chromaloc 0\n"
                             "  ffmpeg:                         -chroma_sample_location left\n"
                             "  inside the 95 % intervals:      yes\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;

    // The same in JSON, and -frames beyond the count takes them all.
    const ProgramResult j = probe(dir, {"-json", "256", "192", "ref.yuv", "t.yuv", "-frames", "9"});
    ASSERT_EQ(j.exitStatus, 0) << j.err;
    EXPECT_EQ(j.out.substr(0, 44), "{\"reference\": \"ref.yuv\", \"test\": \"t.yuv\", \"w");
    EXPECT_EQ(j.out.back(), '\n');
    EXPECT_EQ(jsonText(j.out, "", "frames"), "3");
    EXPECT_EQ(jsonText(j.out, "", "frames_in_files"), "3");
    EXPECT_EQ(jsonText(j.out, "", "luma_psnr"), "null");
    EXPECT_EQ(jsonText(j.out, "nearest", "y4m"), "\"C420mpeg2\"");
    EXPECT_EQ(jsonText(j.out, "nearest", "chroma_sample_loc_type"), "0");
    EXPECT_EQ(jsonText(j.out, "", "claimed"), "null");
    EXPECT_GT(jsonNumber(j.out, "cb", "psnr"), 20);
    EXPECT_GT(jsonNumber(j.out, "cb", "explained"), 0.7);
    EXPECT_GT(jsonNumber(j.out, "sharpness", "horizontal"), 0.5);
}

// ---- warnings ----

// The test's chroma plane p (0 Cb, 1 Cr) of every frame, as a vector of
// sample indices into a 4:2:0 file of w x h (even sizes).
size_t chromaStart(int w, int h, int frame, int p)
{
    // For 256 x 192 the luma takes 49152 samples and each chroma plane 12288, so a frame is 73728
    // long, its Cb starts at 49152 and its Cr at 61440. The callers use the result as a byte
    // offset, which holds at 8 bits.
    const size_t lumaSize = size_t(w) * h;
    const size_t chroma = size_t(w / 2) * (h / 2);
    return size_t(frame) * (lumaSize + 2 * chroma) + lumaSize + size_t(p) * chroma;
}

// A 4:2:0 file of w x h (even sizes) and frames frames with Gaussian noise
// of the given standard deviation added to its chroma, the same for every
// seed.
std::vector<uint8_t> withChromaNoise(std::vector<uint8_t> file, int w, int h, int frames,
                                     double sigma, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, sigma);
    const size_t chroma = size_t(w / 2) * (h / 2);
    for (int n = 0; n < frames; ++n)
        for (int p = 0; p < 2; ++p)
            for (size_t i = 0; i < chroma; ++i) {
                uint8_t& v = file[chromaStart(w, h, n, p) + i];
                const double r = std::floor(v + noise(random) + 0.5);
                v = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
            }
    return file;
}

// Enough noise to widen the fit's intervals past 1/16 on one frame of the
// zone plate at 256 x 192, not past 1/8.
constexpr double kNotSharpNoise = 40;

TEST(SitingProbeWarnings, EachWarningShowsWhenItsCaseArises)
{
    ScratchDir dir;
    const int w = 256;
    const int h = 192;
    const size_t chroma = size_t(w / 2) * (h / 2);
    writeFileBytes(dir.file("ref.yuv"), makePattern(w, h, 8, 1).bytes);
    writeFileBytes(dir.file("other.yuv"), makePattern(w, h, 8, 3).bytes);
    auto convert = [&](const std::string& in, const std::string& out, const char* px,
                       const char* py) {
        ASSERT_EQ(runProgram(kQuartersieve, {"256", "192", in, out, "-phase", px, py}, dir.path())
                      .exitStatus,
                  0);
    };
    convert("ref.yuv", "q00.yuv", "0", "0");
    convert("ref.yuv", "q22.yuv", "2", "2");
    convert("other.yuv", "other420.yuv", "2", "2");

    // Cb from -phase 0 0, Cr from 2 2.
    std::vector<uint8_t> apart = readFileBytes(dir.file("q00.yuv"));
    const std::vector<uint8_t> q22 = readFileBytes(dir.file("q22.yuv"));
    std::copy(q22.begin() + long(chromaStart(w, h, 0, 1)),
              q22.begin() + long(chromaStart(w, h, 0, 1) + chroma),
              apart.begin() + long(chromaStart(w, h, 0, 1)));
    writeFileBytes(dir.file("apart.yuv"), apart);
    // The last frame of the other pattern: its centre has moved, which
    // moves its chroma as well (to about (1.25, 0.94)) and its luma.
    const std::vector<uint8_t> other = readFileBytes(dir.file("other420.yuv"));
    writeFileBytes(dir.file("moved.yuv"),
                   std::vector<uint8_t>(other.begin() + long(2 * (q22.size())), other.end()));
    // The three frames of the other pattern in the order 2, 3, 1: each is
    // the reference's next frame, coded losslessly, whose luma correlates
    // as closely as coding noise would leave it.
    writeFileBytes(dir.file("rotated.yuv"), [&] {
        std::vector<uint8_t> v(other.begin() + long(q22.size()), other.end());
        v.insert(v.end(), other.begin(), other.begin() + long(q22.size()));
        return v;
    }());
    // Cb and Cr swapped: neither is a subsampling of the reference's plane.
    std::vector<uint8_t> swapped = q22;
    std::swap_ranges(swapped.begin() + long(chromaStart(w, h, 0, 0)),
                     swapped.begin() + long(chromaStart(w, h, 0, 1)),
                     swapped.begin() + long(chromaStart(w, h, 0, 1)));
    writeFileBytes(dir.file("swapped.yuv"), swapped);
    // Noise on the chroma of -phase 2 2: placed, but not to 1/16.
    writeFileBytes(dir.file("noisy.yuv"), withChromaNoise(q22, w, h, 1, kNotSharpNoise, 1));
    // Chroma one chroma sample to the left of -phase 0 0: at 2.
    std::vector<uint8_t> far = readFileBytes(dir.file("q00.yuv"));
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2 - 1; ++x) {
                const size_t row = chromaStart(w, h, 0, p) + size_t(y) * (w / 2);
                far[row + size_t(x)] = far[row + size_t(x) + 1];
            }
    writeFileBytes(dir.file("far.yuv"), far);
    // -phase 0 0 in a Y4M file that claims centred chroma.
    writeFileBytes(dir.file("claims.y4m"),
                   wrapY4m(readFileBytes(dir.file("q00.yuv")), w, h, "420jpeg", q22.size()));

    struct Case {
        std::string reference;
        std::string test;
        std::vector<std::string> warnings;
        int status = 0;
    };
    const std::vector<Case> cases = {
        {"ref.yuv", "q22.yuv", {}},
        {"ref.yuv",
         "apart.yuv",
         {"Cb and Cr sit apart, by more than 1/8 luma sample: Cb at (0, 0), Cr at (0.5, 0.5); "
          "their mean is neither plane's siting"}},
        {"ref.yuv", "moved.yuv", {"the test's luma is not the reference's ("}},
        {"other.yuv",
         "rotated.yuv",
         {"): not the same frames, or not in the same order (the test's frame 1 is nearer the "
          "reference's frame 2 than its own)"},
         3},
        {"ref.yuv",
         "swapped.yuv",
         {"poor fit: Cb ", " of its variance explained, Cr ",
          " (below 30 dB and 40 %): the test is not a subsampling of this reference"},
         3},
        {"ref.yuv",
         "noisy.yuv",
         {"the fit is not sharp (Cb ", " luma samples, 95 % intervals wider than "
                                       "+/-1/16): the chroma has too little "
                                       "detail to be placed to 1/16"}},
        {"ref.yuv",
         "far.yuv",
         {"Cb's horizontal position is at the end of the search (-2 .. 2 luma samples): the "
          "chroma may sit further off",
          "Cr's horizontal position is at the end of the search (-2 .. 2 luma samples): the "
          "chroma may sit further off"}},
        {"ref.yuv",
         "claims.y4m",
         {"the test's Y4M header tells (0.5, 0.5), but its chroma sits at (0, 0)"}},
    };
    for (const Case& c : cases) {
        const ProgramResult r = probe(dir, {"256", "192", c.reference, c.test});
        ASSERT_EQ(r.exitStatus, c.status) << c.test << ": " << r.err << r.out;
        size_t count = 0;
        for (size_t at = r.out.find("\nwarning: "); at != std::string::npos;
             at = r.out.find("\nwarning: ", at + 1))
            ++count;
        if (c.warnings.empty()) {
            EXPECT_EQ(count, 0u) << c.test << ": " << r.out;
        }
        for (const std::string& text : c.warnings)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.test << ": " << r.out;
        // Each text above is a warning of its own, but for the two cases
        // that quote pieces of one.
        if (c.test != "swapped.yuv" && c.test != "noisy.yuv") {
            EXPECT_EQ(count, c.warnings.size()) << c.test << ": " << r.out;
        }
        // The JSON carries the same warnings.
        const ProgramResult j = probe(dir, {"256", "192", c.reference, c.test, "-json"});
        ASSERT_EQ(j.exitStatus, c.status);
        for (const std::string& text : c.warnings)
            EXPECT_NE(j.out.find(text), std::string::npos) << c.test << ": " << j.out;
    }
}

// ---- placement and intervals ----

// No position without evidence: a flat plane gets none, the mean and the
// named siting take the planes placed only, and with none placed no
// siting, tag or flag is printed and the status is 3.
TEST(SitingProbePlacement, AFlatPlaneIsNotPlacedAndWithoutAPlacedPlaneNoSitingIsNamed)
{
    ScratchDir dir;
    const int w = 256;
    const int h = 192;
    const size_t chroma = size_t(w / 2) * (h / 2);
    writeFileBytes(dir.file("ref.yuv"), makePattern(w, h, 8, 1).bytes);
    writeFileBytes(dir.file("flat.yuv"), makePattern(w, h, 8, 1, true).bytes);
    for (const char* name : {"ref", "flat"})
        ASSERT_EQ(runProgram(kQuartersieve,
                             {"256", "192", std::string(name) + ".yuv",
                              std::string(name) + "420.yuv", "-phase", "2", "2"},
                             dir.path())
                      .exitStatus,
                  0);
    // Cr of -phase 2 2 replaced by one value.
    std::vector<uint8_t> oneFlat = readFileBytes(dir.file("ref420.yuv"));
    std::fill(oneFlat.begin() + long(chromaStart(w, h, 0, 1)),
              oneFlat.begin() + long(chromaStart(w, h, 0, 1) + chroma), uint8_t(120));
    writeFileBytes(dir.file("oneflat.yuv"), oneFlat);

    ProgramResult r = probe(dir, {"256", "192", "flat.yuv", "flat420.yuv"});
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* text : {"\n  Cb              -         -         -          -             -  "
                             "       -\n",
                             "\n  mean            -         -\n",
                             "\n  Cb: cannot be placed: the plane is flat (one value, 128)\n"
                             "  Cr: cannot be placed: the plane is flat (one value, 128)\n",
                             "\nNo named siting: neither plane can be placed\n"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    // The luma's figures stay as they are (inf for identical luma).
    const std::string chromaPart = r.out.substr(0, r.out.find("Luma against"));
    for (const char* text : {"Nearest", "chromaloc", "Y4M tag", "exact"})
        EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    for (const char* text : {"inf", "100.0 %"})
        EXPECT_EQ(chromaPart.find(text), std::string::npos) << text << "\n" << r.out;
    r = probe(dir, {"256", "192", "flat.yuv", "flat420.yuv", "-json"});
    EXPECT_EQ(r.exitStatus, 3);
    for (const char* plane : {"cb", "cr"}) {
        EXPECT_EQ(jsonText(r.out, plane, "horizontal"), "null");
        EXPECT_EQ(jsonText(r.out, plane, "vertical"), "null");
        EXPECT_NE(r.out.find("\"" + std::string(plane) +
                             "\": {\"horizontal\": null, \"vertical\": null, \"reason\": \"the "
                             "plane is flat (one value, 128)\""),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(jsonText(r.out, plane, "horizontal_interval"), "null");
        EXPECT_EQ(jsonText(r.out, plane, "exact"), "false");
        EXPECT_EQ(jsonText(r.out, plane, "explained"), "null");
    }
    EXPECT_EQ(jsonText(r.out, "", "horizontal"), "null");
    EXPECT_EQ(jsonText(r.out, "", "nearest"), "null");

    // One plane flat: the other alone gives the mean and the siting.
    r = probe(dir, {"256", "192", "ref.yuv", "oneflat.yuv", "-json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("\"cr\": {\"horizontal\": null, \"vertical\": null, \"reason\": \"the "
                         "plane is flat (one value, 120)\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(jsonText(r.out, "cb", "reason"), "null");
    EXPECT_EQ(jsonText(r.out, "", "horizontal"), "0.5");
    EXPECT_EQ(jsonText(r.out, "", "vertical"), "0.5");
    EXPECT_EQ(jsonText(r.out, "nearest", "name"), "\"centre\"");
    EXPECT_EQ(jsonText(r.out, "nearest", "inside"), "true");
    const size_t at = r.out.find("\"horizontal_interval\": [");
    ASSERT_NE(at, std::string::npos) << r.out;
    double ends[2] = {0, 0};
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + 24, "%lf, %lf]", &ends[0], &ends[1]), 2) << r.out;
    EXPECT_LT(ends[0], 0.5);
    EXPECT_GT(ends[1], 0.5);
    EXPECT_LT(ends[1] - ends[0], 2.0 / 16);

    // The grey card with a luma ramp, as ffmpeg makes it.
    if (haveTool("ffmpeg")) {
        const ProgramResult made = shell(
            dir.path(), "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=640x360:r=25,format=yuv444p,"
                        "geq=lum=50+X/8:cb=120:cr=120\" -frames:v 2 -f rawvideo card.yuv && " +
                            kQuartersieve + " 640 360 card.yuv card420.yuv -phase 0 2");
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        r = probe(dir, {"640", "360", "card.yuv", "card420.yuv"});
        EXPECT_EQ(r.exitStatus, 3) << r.err;
        EXPECT_NE(r.out.find("Cb: cannot be placed: the plane is flat (one value, 120)\n"),
                  std::string::npos)
            << r.out;
        for (const char* text : {"Nearest", "chromaloc", "warning"})
            EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        const std::string chroma = r.out.substr(0, r.out.find("Luma against"));
        for (const char* text : {"inf", "100.0 %"})
            EXPECT_EQ(chroma.find(text), std::string::npos) << text << "\n" << r.out;
    }
}

// An exact match is "exact" in the text and null with "exact": true in
// JSON; no other figure of a placed plane is inf or 100 %.
TEST(SitingProbePlacement, AnExactMatchIsToldAsExact)
{
    ProbeSource source;
    source.width = 64;
    source.height = 64;
    source.frames = source.framesInFiles = 1;
    source.reference.path = "r.yuv";
    source.test.path = "t.yuv";
    ProbeFit fit;
    fit.lumaPsnr = std::numeric_limits<double>::infinity();
    fit.lumaCorrelation = 1;
    for (PlaneFit& p : fit.plane) {
        p.offset = {8, 8};
        p.sse = 0;
        p.psnr = std::numeric_limits<double>::infinity();
        p.dropAcross = p.dropDown = std::numeric_limits<double>::infinity();
        p.exact = true;
        p.interval[0][0] = p.interval[0][1] = p.interval[1][0] = p.interval[1][1] = 0.5;
    }
    // Cr not exact: its explained share rounds to 100 % but is not.
    PlaneFit& cr = fit.plane[1];
    cr.exact = false;
    cr.sse = 1;
    cr.psnr = 70;
    cr.dropAcross = cr.dropDown = 3;
    cr.unexplained = 0.00001;
    cr.interval[0][0] = cr.interval[1][0] = 0.45;
    cr.interval[0][1] = cr.interval[1][1] = 0.55;
    cr.halfWidth[0] = cr.halfWidth[1] = 0.05;
    ReportInput input;
    input.source = &source;
    input.fit = &fit;
    const std::string text = formatReport(input);
    EXPECT_NE(text.find("\n  Cb            0.5       0.5     exact    100.0 %           inf       "
                        "inf\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  Cr            0.5       0.5  70.00 dB     99.9 %          3.00      "
                        "3.00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Cb   horizontal [0.5000, 0.5000]   vertical [0.5000, 0.5000]\n"
                        "  Cr   horizontal [0.4500, 0.5500]   vertical [0.4500, 0.5500]\n"),
              std::string::npos)
        << text;
    const std::string json = formatJsonReport(input);
    EXPECT_EQ(jsonText(json, "cb", "psnr"), "null");
    EXPECT_EQ(jsonText(json, "cb", "exact"), "true");
    EXPECT_EQ(jsonText(json, "cr", "exact"), "false");
    EXPECT_EQ(jsonText(json, "cr", "explained"), "0.9999");
    EXPECT_TRUE(reportPlacesAPlane(input));
}

// The interval of a parabola's samples: its vertex, and half-widths from
// the bands' spread (Student's t) or the residual, whichever is wider.
TEST(SitingProbeIntervals, TheIntervalIsAboutTheVertexAndAsWideAsTheBandsDisagree)
{
    EXPECT_DOUBLE_EQ(studentT95(1), 12.706);
    EXPECT_DOUBLE_EQ(studentT95(4), 2.776);
    EXPECT_NEAR(studentT95(60), 2.000, 0.001);
    EXPECT_NEAR(studentT95(120), 1.980, 0.001);
    EXPECT_DOUBLE_EQ(studentT95(5000), 1.96);

    // Four bands of e(p) = c (p - v)^2 + r, v = 0.51 (the fit at 0.5),
    // steps of 1/16; the slopes of the bands differ by +-d.
    const double step = 1.0 / 16;
    const double c[4] = {100, 120, 80, 100};
    const double v[4] = {0.51, 0.52, 0.50, 0.51};
    std::vector<double> at;
    std::vector<double> before;
    std::vector<double> after;
    for (int u = 0; u < 4; ++u) {
        auto e = [&](double p) { return c[u] * (p - v[u]) * (p - v[u]) + 1e-9; };
        at.push_back(e(0.5));
        before.push_back(e(0.5 - step));
        after.push_back(e(0.5 + step));
    }
    double interval[2];
    ASSERT_TRUE(fitInterval(at, before, after, step, 0.5, 1000000, interval));
    // The summed parabola's vertex: sum c v / sum c.
    const double vertex = (100 * 0.51 + 120 * 0.52 + 80 * 0.50 + 100 * 0.51) / 400;
    EXPECT_NEAR((interval[0] + interval[1]) / 2, vertex, 1e-9);
    // Slopes 2 c (p - v) at 0.5: -2, -4.8, 0, -2; their spread.
    const double slopes[4] = {-2, -4.8, 0, -2};
    double mean = 0;
    for (double g : slopes)
        mean += g / 4;
    double spread = 0;
    for (double g : slopes)
        spread += (g - mean) * (g - mean);
    const double half = 3.182 * std::sqrt(spread * 4 / 3) / 800;
    EXPECT_NEAR((interval[1] - interval[0]) / 2, half, 1e-9);

    // Bands that agree: the residual's own noise sets the width.
    for (int u = 0; u < 4; ++u) {
        at[u] = 100 * 0.0001 + 40;
        before[u] = 100 * (0.5 - step - 0.51) * (0.5 - step - 0.51) + 40;
        after[u] = 100 * (0.5 + step - 0.51) * (0.5 + step - 0.51) + 40;
    }
    ASSERT_TRUE(fitInterval(at, before, after, step, 0.5, 1000, interval));
    EXPECT_NEAR((interval[1] - interval[0]) / 2, 1.959964 * std::sqrt(2 * 160.04 / 1000 / 800),
                1e-6);
    // No minimum: no interval.
    for (int u = 0; u < 4; ++u)
        before[u] = after[u] = at[u];
    EXPECT_FALSE(fitInterval(at, before, after, step, 0.5, 1000, interval));
}

// The intervals' coverage: noise of several levels added to the chroma of
// quartersieve's -phase 1 3 of the zone plate, many seeds; the true
// position (0.25, 0.75) lies inside the noise's 95 % interval (without the
// model's allowance) about 95 % of the time, and inside the reported one
// at least as often.
TEST(SitingProbeIntervals, NinetyFivePercentIntervalsHoldTheTruePositionNinetyFivePercentOfTheTime)
{
    ScratchDir dir;
    const int w = 256;
    const int h = 256;
    const int frames = 2;
    writeFileBytes(dir.file("ref.yuv"), makePattern(w, h, 8, frames).bytes);
    ASSERT_EQ(runProgram(kQuartersieve, {"256", "256", "ref.yuv", "q.yuv", "-phase", "1", "3"},
                         dir.path())
                  .exitStatus,
              0);
    const std::vector<uint8_t> clean = readFileBytes(dir.file("q.yuv"));
    const double truth[2] = {0.25, 0.75};
    int noiseCovered = 0;
    int covered = 0;
    int intervals = 0;
    for (double sigma : {4.0, 12.0, 32.0}) {
        int levelCovered = 0;
        int levelIntervals = 0;
        for (unsigned seed = 1; seed <= 25; ++seed) {
            writeFileBytes(dir.file("t.yuv"), withChromaNoise(clean, w, h, frames, sigma, seed));
            ProbeRequest request;
            request.width = w;
            request.height = h;
            request.referencePath = dir.file("ref.yuv");
            request.testPath = dir.file("t.yuv");
            ProbeSource source;
            std::string error;
            ASSERT_TRUE(openProbeSource(request, &source, &error)) << error;
            ProbeFit fit;
            ASSERT_TRUE(fitSiting(source, 4, &fit, &error)) << error;
            closeProbeSource(&source);
            for (const PlaneFit& p : fit.plane)
                for (int d = 0; d < 2; ++d) {
                    const double vertex = (p.interval[d][0] + p.interval[d][1]) / 2;
                    const bool inNoise = std::fabs(vertex - truth[d]) <= p.noiseHalfWidth[d];
                    levelCovered += inNoise;
                    noiseCovered += inNoise;
                    covered += p.interval[d][0] <= truth[d] && truth[d] <= p.interval[d][1];
                    ++levelIntervals;
                    ++intervals;
                }
        }
        std::printf("noise %.0f: %d of %d noise intervals hold the truth\n", sigma, levelCovered,
                    levelIntervals);
    }
    std::printf("all: %d of %d noise intervals, %d of %d reported intervals\n", noiseCovered,
                intervals, covered, intervals);
    EXPECT_GE(noiseCovered, intervals * 88 / 100);
    EXPECT_GE(covered, noiseCovered);
}

// ---- edges, odd sizes, threads ----

// Whatever a tool does at the plane edges stays out of the fit: garbage in
// the outer six chroma samples changes nothing in the report.
TEST(SitingProbeEdges, WhatLiesNearThePlaneEdgesIsLeftOut)
{
    ScratchDir dir;
    const int w = 256;
    const int h = 192;
    writeFileBytes(dir.file("ref.yuv"), makePattern(w, h, 8, 1).bytes);
    ASSERT_EQ(runProgram(kQuartersieve, {"256", "192", "ref.yuv", "t.yuv", "-phase", "1", "2"},
                         dir.path())
                  .exitStatus,
              0);
    std::vector<uint8_t> edged = readFileBytes(dir.file("t.yuv"));
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Only chroma is overwritten: at 128 x 96 the noise covers columns 0 to 5 and 122 to 127, and
    // rows 0 to 5 and 90 to 95. Luma is left alone so that the luma figure in the two reports
    // stays the same.
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x)
                if (x < 6 || y < 6 || x >= w / 2 - 6 || y >= h / 2 - 6)
                    edged[chromaStart(w, h, 0, p) + size_t(y) * (w / 2) + size_t(x)] =
                        uint8_t(random());
    writeFileBytes(dir.file("edged.yuv"), edged);
    const ProgramResult clean = probe(dir, {"256", "192", "ref.yuv", "t.yuv", "-json"});
    const ProgramResult dirty = probe(dir, {"256", "192", "ref.yuv", "edged.yuv", "-json"});
    ASSERT_EQ(clean.exitStatus, 0) << clean.err;
    ASSERT_EQ(dirty.exitStatus, 0) << dirty.err;
    expectSiting(clean.out, 0.25, 0.5, "clean");
    // The reports are compared from the width on, because the file names printed before it differ.
    // Everything after that must agree character for character, not only the position.
    EXPECT_EQ(dirty.out.substr(dirty.out.find("\"width\"")),
              clean.out.substr(clean.out.find("\"width\"")));
}

// Odd sizes: quartersieve's raw 4:2:0 has floor(W/2) x floor(H/2) chroma,
// Y4M and ffmpeg ceil(W/2) x ceil(H/2); both are read. (ffmpeg's own odd
// 4:2:0 spaces its chroma W / ceil(W/2) luma samples apart, so its siting
// drifts across the picture: docs/siting-probe.md.)
TEST(SitingProbeEdges, OddSizesReadBothChromaSizes)
{
    ScratchDir dir;
    const int w = 201;
    const int h = 151;
    writeFileBytes(dir.file("ref.yuv"), makePattern(w, h, 8, 2).bytes);
    ASSERT_EQ(runProgram(kQuartersieve, {"201", "151", "ref.yuv", "q.yuv", "-phase", "3", "1"},
                         dir.path())
                  .exitStatus,
              0);
    const std::vector<uint8_t> floored = readFileBytes(dir.file("q.yuv"));
    // Confirms which of the two sizes the file really has before it is used: two frames of 201 *
    // 151 = 30351 luma samples and two planes of 100 x 75, or 90702 bytes. With the rounded-up
    // size there would be more.
    ASSERT_EQ(floored.size(), size_t(2) * (w * h + 2 * 100 * 75));
    ProgramResult r = probe(dir, {"201", "151", "ref.yuv", "q.yuv", "-json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    expectSiting(r.out, 0.75, 0.25, "quartersieve 201 x 151");

    // The same planes with their last column and row repeated: 101 x 76.
    std::vector<uint8_t> ceiled;
    // The read position in the floored file. It moves on by a luma plane and then by each 100 x 75
    // chroma plane, while the rows written are one sample longer and one more in number.
    size_t at = 0;
    for (int frame = 0; frame < 2; ++frame) {
        ceiled.insert(ceiled.end(), floored.begin() + long(at), floored.begin() + long(at + w * h));
        at += size_t(w) * h;
        for (int p = 0; p < 2; ++p) {
            for (int y = 0; y < 76; ++y) {
                // Row 75 does not exist in the source, so min repeats row 74 for it. The sample
                // added after each row repeats column 99. Each plane becomes 101 x 76, and no
                // original sample changes its index, so the siting stays (0.75, 0.25).
                const size_t row = at + size_t(std::min(y, 74)) * 100;
                ceiled.insert(ceiled.end(), floored.begin() + long(row),
                              floored.begin() + long(row + 100));
                ceiled.push_back(floored[row + 99]);
            }
            at += 100 * 75;
        }
    }
    writeFileBytes(dir.file("c.yuv"), ceiled);
    r = probe(dir, {"201", "151", "ref.yuv", "c.yuv", "-json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    expectSiting(r.out, 0.75, 0.25, "ceil 201 x 151");
}

// Every thread count gives the same bytes, for a small picture and for a
// tall one whose coarse steps take every other band.
TEST(SitingProbeThreads, EveryThreadCountPrintsTheSameReport)
{
    ScratchDir dir;
    writeFileBytes(dir.file("small.yuv"), makePattern(256, 192, 8, 3).bytes);
    writeFileBytes(dir.file("tall.yuv"), makePattern(64, 4400, 10, 2).bytes);
    ASSERT_EQ(runProgram(kQuartersieve,
                         {"256", "192", "small.yuv", "small420.yuv", "-phase", "3", "0"},
                         dir.path())
                  .exitStatus,
              0);
    ASSERT_EQ(
        runProgram(kQuartersieve,
                   {"64", "4400", "tall.yuv", "tall420.yuv", "-phase", "1", "3", "-depth", "10"},
                   dir.path())
            .exitStatus,
        0);
    struct Case {
        std::vector<std::string> args;
        double x;
        double y;
    };
    const std::vector<Case> cases = {
        {{"256", "192", "small.yuv", "small420.yuv"}, 0.75, 0},
        {{"64", "4400", "tall.yuv", "tall420.yuv", "-depth", "10"}, 0.25, 0.75},
    };
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json)
                args.push_back("-json");
            // The thread count must stay the last argument: the loop below replaces args.back()
            // and nothing else, so an option appended after it would be overwritten instead.
            args.insert(args.end(), {"-threads", "1"});
            const ProgramResult one = probe(dir, args);
            ASSERT_EQ(one.exitStatus, 0) << one.err;
            if (json)
                expectSiting(one.out, c.x, c.y, c.args[2]);
            for (const char* threads : {"2", "3", "8", "16"}) {
                args.back() = threads;
                const ProgramResult many = probe(dir, args);
                EXPECT_EQ(many.exitStatus, 0);
                // Compared as bytes, not within a tolerance. Sums of floating-point values depend
                // on the order they are added in, so equal text shows that the split among threads
                // does not reach the printed figures.
                EXPECT_EQ(many.out, one.out) << c.args[2] << " -threads " << threads;
                EXPECT_EQ(many.err, one.err);
            }
        }
    }
}

// ---- refusals ----

TEST(SitingProbeRefusals, BadCommandLinesAndMismatchedFilesAreRefusedWithAMessage)
{
    ScratchDir dir;
    const Frames f = makePattern(64, 48, 8, 2);
    writeFileBytes(dir.file("ref.yuv"), f.bytes);
    writeFileBytes(dir.file("short.yuv"), std::vector<uint8_t>(100, 128));
    ASSERT_EQ(runProgram(kQuartersieve, {"64", "48", "ref.yuv", "t.yuv"}, dir.path()).exitStatus,
              0);
    const std::vector<uint8_t> test = readFileBytes(dir.file("t.yuv"));
    // The test file holds two 4:2:0 frames of 64 * 48 * 3 / 2 = 4608 bytes; the first half is one
    // whole frame, so the refusal is about the number of frames and not about a broken one.
    std::vector<uint8_t> oneFrame(test.begin(), test.begin() + long(test.size() / 2));
    writeFileBytes(dir.file("one.yuv"), oneFrame);
    const size_t frame420 = test.size() / 2;
    writeFileBytes(dir.file("t.y4m"), wrapY4m(test, 64, 48, "420mpeg2", frame420));
    // Only the header differs from t.y4m: it says 32 wide over frames made for 64. The same
    // approach serves the other Y4M files here, where one statement at a time contradicts the
    // command line or the reference.
    writeFileBytes(dir.file("narrow.y4m"), wrapY4m(test, 32, 48, "420mpeg2", frame420));
    writeFileBytes(dir.file("one.y4m"), wrapY4m(oneFrame, 64, 48, "420mpeg2", frame420));
    writeFileBytes(dir.file("ref.y4m"), wrapY4m(f.bytes, 64, 48, "444", f.bytes.size() / 2));
    writeFileBytes(dir.file("ref420.y4m"), wrapY4m(test, 64, 48, "420", frame420));
    std::vector<uint8_t> cut = wrapY4m(test, 64, 48, "420mpeg2", frame420);
    // Ten bytes off the end leave frame 2 with 4608 - 10 = 4598, the figure the message must give.
    cut.resize(cut.size() - 10);
    writeFileBytes(dir.file("cut.y4m"), cut);
    // The header says 10 bits over 8-bit data. The two cases that use this file are refused for
    // the depth alone, so the frames behind the header do not matter to them.
    std::vector<uint8_t> deep = wrapY4m(test, 64, 48, "420p10", frame420 / 2);
    writeFileBytes(dir.file("deep.y4m"), deep);

    // The sizes in the messages can be checked by hand: 64 x 48 x 3 = 9216 bytes for a 4:4:4
    // frame, 12288 for two of 4:2:2, and 60 x 48 x 3 = 8640, which does not divide 18432. A plane
    // of 65536 x 65536 would take 4 GiB, past the limit of 2.
    const std::vector<Refusal> cases = {
        {{}, "ERROR: wrong number of arguments: give <W> <H> <reference> <test>", true},
        {{"64", "48", "ref.yuv"},
         "ERROR: wrong number of arguments: give <W> <H> <reference> "
         "<test>",
         true},
        {{"64", "48", "ref.yuv", "t.yuv", "x"},
         "ERROR: wrong number of arguments: give <W> <H> "
         "<reference> <test>",
         true},
        {{"64x", "48", "ref.yuv", "t.yuv"},
         "ERROR: W must be a whole number from 1 up, not "
         "\"64x\"",
         true},
        {{"64", "0", "ref.yuv", "t.yuv"},
         "ERROR: H must be a whole number from 1 up, not \"0\"",
         true},
        {{"64", "-48", "ref.yuv", "t.yuv"},
         "ERROR: H must be a whole number from 1 up, not "
         "\"-48\"",
         true},
        {{"65536", "65536", "ref.yuv", "t.yuv"},
         "ERROR: 65536 x 65536 is too large: a plane "
         "would pass 2 GiB",
         true},
        {{"64", "48", "ref.yuv", "t.yuv", "-depth", "7"},
         "ERROR: option -depth needs a number "
         "of bits from 8 to 16, not \"7\"",
         true},
        {{"64", "48", "ref.yuv", "t.yuv", "-subsample", "411"},
         "ERROR: option -subsample needs "
         "420, 422 or 440, not \"411\"",
         true},
        {{"64", "48", "ref.yuv", "t.yuv", "-frames", "0"},
         "ERROR: option -frames needs a whole "
         "number from 1 up, not \"0\"",
         true},
        {{"64", "48", "ref.yuv", "t.yuv", "-threads", "0"},
         "ERROR: option -threads needs a "
         "number from 1 to 256, not \"0\"",
         true},
        {{"64", "48", "ref.yuv", "t.yuv", "-threads"},
         "ERROR: option -threads needs a value",
         true},
        {{"64", "48", "ref.yuv", "t.yuv", "-json", "-json"},
         "ERROR: option -json is given twice",
         true},
        {{"64", "48", "ref.yuv", "t.yuv", "-depth", "8", "-depth", "8"},
         "ERROR: option -depth "
         "is given twice",
         true},
        {{"64", "48", "ref.yuv", "t.yuv", "-fast"}, "ERROR: unknown option \"-fast\"", true},
        {{"64", "48", "nope.yuv", "t.yuv"},
         "ERROR: can't open the reference \"nope.yuv\": No "
         "such file or directory",
         false},
        {{"64", "48", "ref.yuv", "-"},
         "ERROR: the test must be a file: the probe reads it "
         "several times, so standard input cannot be used",
         false},
        {{"64", "48", "ref.yuv", "."},
         "ERROR: the test \".\" is not a regular file: the probe "
         "reads it several times",
         false},
        {{"64", "48", "short.yuv", "t.yuv"},
         "ERROR: the reference \"short.yuv\" holds 100 "
         "bytes, not a whole number of 64 x 48 4:4:4 8-bit "
         "frames (9216 bytes each)",
         false},
        {{"64", "48", "ref.yuv", "one.yuv"},
         "ERROR: the test \"one.yuv\" holds 4608 bytes, not "
         "the 2 frames of 64 x 48 4:2:0 8-bit that the "
         "reference holds (9216 bytes)",
         false},
        {{"64", "48", "ref.yuv", "t.yuv", "-subsample", "422"},
         "ERROR: the test \"t.yuv\" holds "
         "9216 bytes, not the 2 frames of "
         "64 x 48 4:2:2 8-bit that the "
         "reference holds (12288 bytes)",
         false},
        {{"64", "48", "ref.yuv", "narrow.y4m"},
         "ERROR: the test \"narrow.y4m\" is 32 x 48 (its "
         "Y4M header), not 64 x 48",
         false},
        {{"64", "48", "ref.yuv", "one.y4m"},
         "ERROR: the test \"one.y4m\" holds 1 frame, the "
         "reference 2 frames",
         false},
        {{"64", "48", "ref.yuv", "cut.y4m"},
         "ERROR: the test \"cut.y4m\": frame 2 is cut short "
         "(the file ends 4598 bytes into it, of 4608)",
         false},
        {{"64", "48", "ref.yuv", "ref.y4m"},
         "ERROR: the test \"ref.y4m\" is 4:4:4 (its Y4M "
         "header): the probe reads 4:2:0 and 4:2:2 Y4M files",
         false},
        {{"64", "48", "ref420.y4m", "t.yuv"},
         "ERROR: the reference \"ref420.y4m\" must be "
         "4:4:4, not 4:2:0 (its Y4M header)",
         false},
        {{"64", "48", "ref.yuv", "t.y4m", "-subsample", "422"},
         "ERROR: the test \"t.y4m\" is "
         "4:2:0 (its Y4M header), not "
         "-subsample 422",
         false},
        {{"64", "48", "ref.yuv", "deep.y4m", "-depth", "8"},
         "ERROR: the test \"deep.y4m\" has "
         "10-bit samples (its Y4M header), "
         "not -depth 8",
         false},
        {{"64", "48", "ref.y4m", "deep.y4m"},
         "ERROR: the reference has 8-bit samples and the "
         "test 10-bit: the probe compares files of one "
         "depth",
         false},
        {{"60", "48", "ref.yuv", "t.yuv"},
         "ERROR: the reference \"ref.yuv\" holds 18432 bytes, "
         "not a whole number of 60 x 48 4:4:4 8-bit frames "
         "(8640 bytes each)",
         false},
    };
    expectRefusals(dir, cases);

    // Too small to leave anything inside the border.
    writeFileBytes(dir.file("small.yuv"), makePattern(32, 32, 8, 1).bytes);
    ASSERT_EQ(runProgram(kQuartersieve, {"32", "32", "small.yuv", "s.yuv"}, dir.path()).exitStatus,
              0);
    // Halving 32 gives 16 chroma samples in each direction, one short of the 17 required. The
    // files themselves are complete and consistent, so the size is the only thing left to refuse.
    const ProgramResult r = probe(dir, {"32", "32", "small.yuv", "s.yuv"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "ERROR: 32 x 32 is too small to probe: the chroma planes must be at least 17 "
                     "samples across and down\n");
}

// A 9- to 15-bit sample above 2^d - 1 in either file (8-bit or 16-bit
// material read at another depth) among the rows the probe reads (all but
// the chroma planes' borders) is refused, and nothing is reported: the
// file, the frame, plane and value are named, the first frame's before
// the second's, and a Y4M file's header gives the depth. -cost looks at
// its reference whole before it measures. The largest value of the depth
// passes, 16 bits are never refused, and frames past -frames are not
// looked at.
TEST(SitingProbeRefusals, SamplesAboveTheirDepthAreRefusedBeforeAnyReport)
{
    ScratchDir dir;
    const Frames f = makePattern(64, 48, 10, 3);
    writeFileBytes(dir.file("ref.yuv"), f.bytes);
    ASSERT_EQ(runProgram(kQuartersieve,
                         {"64", "48", "ref.yuv", "t.yuv", "-depth", "10", "-phase", "0", "2"},
                         dir.path())
                  .exitStatus,
              0);
    const std::vector<uint8_t> test = readFileBytes(dir.file("t.yuv"));
    const size_t refFrame = f.bytes.size() / 3, testFrame = test.size() / 3;
    const size_t luma = 64 * 48, chroma = 32 * 24;
    auto withWord = [](std::vector<uint8_t> bytes, size_t sample, int value) {
        bytes[2 * sample] = uint8_t(value);
        bytes[2 * sample + 1] = uint8_t(value >> 8);
        return bytes;
    };
    writeFileBytes(dir.file("bad_t.yuv"),
                   withWord(test, testFrame / 2 + luma + chroma / 2 + 16, 5000));
    writeFileBytes(dir.file("bad_r.yuv"),
                   withWord(f.bytes, 2 * refFrame / 2 + 2 * luma + luma / 2 + 32, 1024));
    writeFileBytes(dir.file("bad_t.y4m"),
                   wrapY4m(withWord(test, testFrame / 2 + luma + chroma + chroma / 2 + 16, 65535),
                           64, 48, "420p10", testFrame));
    writeFileBytes(dir.file("both_r.yuv"), withWord(f.bytes, refFrame / 2 + luma / 2 + 32, 2048));
    writeFileBytes(dir.file("both_t.yuv"), withWord(test, luma / 2 + 32, 4000));
    writeFileBytes(dir.file("edge_t.yuv"), withWord(test, 0, 1023));
    const std::string tail = ", the largest 10-bit value: is the input 8-bit or 16-bit?";
    const std::vector<Refusal> cases = {
        {{"64", "48", "ref.yuv", "bad_t.yuv", "-depth", "10"},
         "ERROR: the test \"bad_t.yuv\": frame 2, plane U: sample 5000 exceeds 1023" + tail,
         false},
        {{"64", "48", "bad_r.yuv", "t.yuv", "-depth", "10", "-threads", "3"},
         "ERROR: the reference \"bad_r.yuv\": frame 3, plane V: sample 1024 exceeds 1023" + tail,
         false},
        {{"64", "48", "ref.yuv", "bad_t.y4m"},
         "ERROR: the test \"bad_t.y4m\": frame 2, plane V: sample 65535 exceeds 1023" + tail,
         false},
        {{"64", "48", "both_r.yuv", "both_t.yuv", "-depth", "10"},
         "ERROR: the test \"both_t.yuv\": frame 1, plane Y: sample 4000 exceeds 1023" + tail,
         false},
        {{"-cost", "64", "48", "bad_r.yuv", "-depth", "10"},
         "ERROR: the reference \"bad_r.yuv\": frame 3, plane V: sample 1024 exceeds 1023" + tail,
         false},
    };
    expectRefusals(dir, cases);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"64", "48", "ref.yuv", "edge_t.yuv", "-depth", "10"},
          {"64", "48", "bad_r.yuv", "t.yuv", "-depth", "10", "-frames", "2"},
          {"64", "48", "ref.yuv", "bad_t.yuv", "-depth", "16"}}) {
        const ProgramResult r = probe(dir, args);
        EXPECT_EQ(r.exitStatus, 0) << args[3] << ": " << r.err;
        EXPECT_NE(r.out, "");
    }
}

TEST(SitingProbeRefusals, HelpAndVersion)
{
    ScratchDir dir;
    for (const char* word : {"-h", "--help"}) {
        const ProgramResult r = probe(dir, {word});
        EXPECT_EQ(r.exitStatus, 0);
        const std::string usage = "Usage: sitingprobe <W> <H> <reference> <test> [options]\n";
        EXPECT_EQ(r.out.substr(0, usage.size()), usage);
        EXPECT_NE(r.out.find(" -json "), std::string::npos);
        EXPECT_NE(r.out.find("Status: 0 measured, 1 an error, 3 no plane could be placed"),
                  std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const ProgramResult r = probe(dir, {"--version"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, std::string("sitingprobe ") + QS_VERSION + "\n");
    // A version that cannot be written is no success.
    const ProgramResult lost =
        runProgram("/bin/sh", {"-c", "\"$0\" --version >/dev/full", kProbe}, dir.path());
    EXPECT_EQ(lost.exitStatus, 1);
    EXPECT_EQ(lost.err, "can't write the version: No space left on device\n");
}

// ---- -cost: what a mismatch costs ----

std::string readFileString(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The cells of a plane ("cb", "cr") of -cost's JSON, row after row;
// infinity for null (no error).
std::vector<double> costCells(const std::string& json, const std::string& plane)
{
    std::vector<double> cells;
    // A plane that is not found gives an empty vector, which the caller's check of the cell count
    // turns into a failure before any cell is read.
    size_t at = json.find("\"" + plane + "\": [[");
    if (at == std::string::npos)
        return cells;
    // Steps over the name, its two quotes, the colon, the space and the two opening brackets, 8
    // characters for cb. The end is the first "]]" after that; rows inside the table are divided
    // by a single closing bracket, so it can only be the table's own.
    at += plane.size() + 6;
    const size_t end = json.find("]]", at);
    while (at < end) {
        if (json.compare(at, 4, "null") == 0) {
            cells.push_back(std::numeric_limits<double>::infinity());
            at += 4;
        } else {
            char* stop = nullptr;
            cells.push_back(std::strtod(json.c_str() + at, &stop));
            at = size_t(stop - json.c_str());
        }
        // Skips the comma and space between cells and also the brackets between rows, so the rows
        // run together into one list of n * n cells. After the last cell it moves past end, or to
        // npos, and the loop stops.
        at = json.find_first_not_of(", []", at);
    }
    return cells;
}

// The PSNR of every cell as -cost computes it, here from quartersieve's
// reference filters: each frame's Cb and Cr downsampled at the phase used,
// upsampled at the phase assumed, squared error against the frame's chroma
// summed over every sample, per frame in whole numbers then over the
// frames; text with two decimals, "inf" for none.
template <class Sample>
std::vector<std::string> roundTripPsnrs(const Frames& f, int32_t layout, int plane)
{
    // The order has to be that of the report's rows and columns. For 4:2:0 the horizontal phase
    // runs slowest, so the pair (x, y) has the index 4x + y and (2, 1) is number 9. The other
    // layouts have four entries, with 0 in the direction they do not halve.
    std::vector<std::pair<int32_t, int32_t>> phases;
    for (int32_t a = 0; a < 4; ++a)
        for (int32_t b = 0; b < (layout == kChroma420 ? 4 : 1); ++b)
            phases.push_back(layout == kChroma420   ? std::make_pair(a, b)
                             : layout == kChroma422 ? std::make_pair(a, 0)
                                                    : std::make_pair(0, a));
    const size_t n = phases.size();
    const int32_t w = f.width;
    const int32_t h = f.height;
    const size_t planeSize = size_t(w) * h;
    // Rounds down for odd sizes, as quartersieve's downsampler does: a width of 201 leaves 100
    // chroma columns and a height of 151 leaves 75 rows. The direction that is not halved keeps
    // its full length.
    const int32_t cw = layout == kChroma440 ? w : w / 2;
    const int32_t ch = layout == kChroma422 ? h : h / 2;
    std::vector<double> sse(n * n, 0.0);
    std::vector<int32_t> intermediate(planeSize);
    for (int frame = 0; frame < f.count; ++frame) {
        std::vector<Sample> ref[2];
        for (int p = 0; p < 2; ++p)
            for (size_t i = 0; i < planeSize; ++i)
                ref[p].push_back(Sample(
                    getSample(f.bytes, f.depth,
                              size_t(frame) * 3 * planeSize + size_t(p + 1) * planeSize + i)));
        for (size_t used = 0; used < n; ++used) {
            // Fresh copies for every phase used, because the downsamplers take no output buffer
            // and write their result over the planes they are given. ref must stay intact, being
            // also what the round trip is compared with.
            std::vector<Sample> u = ref[0];
            std::vector<Sample> v = ref[1];
            if (layout == kChroma420)
                downsampleChromaReference(u.data(), v.data(), w, w, h, phases[used].first,
                                          phases[used].second, f.depth, intermediate.data());
            else if (layout == kChroma422)
                downsampleChroma422Reference(u.data(), v.data(), w, w, h, phases[used].first,
                                             f.depth, intermediate.data());
            else
                downsampleChroma440Reference(u.data(), v.data(), w, w, h, phases[used].second,
                                             f.depth, intermediate.data());
            for (size_t assumed = 0; assumed < n; ++assumed) {
                std::vector<Sample> outU(planeSize);
                std::vector<Sample> outV(planeSize);
                // Reads the small planes with a stride of w, not cw: they were reduced in place
                // and their rows still start a full width apart. It writes to buffers of its own,
                // so u and v can serve all the assumed phases in turn.
                upsampleChromaReference(u.data(), v.data(), w, cw, ch, outU.data(), outV.data(), w,
                                        w, h, layout, phases[assumed].first, phases[assumed].second,
                                        f.depth, intermediate.data());
                const std::vector<Sample>& out = plane == 0 ? outU : outV;
                uint64_t sum = 0;
                for (size_t i = 0; i < planeSize; ++i) {
                    const int64_t d = int64_t(out[i]) - int64_t(ref[plane][i]);
                    // Squares are added as whole numbers within the frame and only then passed on
                    // to a double. Whole numbers stay exact in a double up to 2^53, so the total
                    // does not depend on the order of summing and can be compared to the last
                    // printed digit.
                    sum += uint64_t(d * d);
                }
                sse[used * n + assumed] += double(sum);
            }
        }
    }
    std::vector<std::string> texts;
    const double peak = double((1 << f.depth) - 1);
    for (double e : sse) {
        // An exact round trip has no error to divide by and is given its own text, the same that
        // cellText returns for infinity.
        if (e <= 0) {
            texts.push_back("inf");
            continue;
        }
        char text[32];
        // The peak squared over the mean squared error, the mean taken over one plane's samples in
        // all frames. At 8 bits a mean squared error of 1 gives 10 * log10(65025) = 48.13.
        std::snprintf(text, sizeof text, "%.2f",
                      10 * std::log10(peak * peak * double(planeSize) * f.count / e));
        texts.push_back(text);
    }
    return texts;
}

// Formats a value read back from the JSON just as roundTripPsnrs formats the one computed here, so
// the two are compared as text with two decimals and need no tolerance.
std::string cellText(double value)
{
    if (std::isinf(value))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

struct CostCase {
    std::string subsample;   // -subsample
    int32_t layout;
    int width;
    int height;
    int depth;
    bool y4m;   // the reference as Y4M C444 (C444p10 ...)
};

// Built on the first call and kept for the rest of the run, so the reference returned stays valid
// for the callers.
const std::vector<CostCase>& costCases()
{
    static const std::vector<CostCase> cases = {
        // Two bands of chroma rows, the first of 64 x 1040 luma samples:
        // more than two of an 8-bit sum's blocks of 32768.
        {"420", kChroma420, 1040, 72, 8, false},
        {"422", kChroma422, 201, 151, 10, false},
        {"440", kChroma440, 130, 97, 12, true},
    };
    return cases;
}

// The reference of a case in the scratch folder; its arguments for -cost.
std::vector<std::string> writeCostReference(const ScratchDir& dir, const CostCase& c,
                                            const Frames& f)
{
    const std::string name = c.y4m ? "ref.y4m" : "ref.yuv";
    const size_t frameBytes = size_t(3) * c.width * c.height * sampleSize(c.depth);
    writeFileBytes(dir.file(name),
                   c.y4m ? wrapY4m(f.bytes, c.width, c.height,
                                   c.depth == 8 ? "444" : "444p" + std::to_string(c.depth),
                                   frameBytes)
                         : f.bytes);
    // The arguments are complete as returned, and the caller may append options such as -json. For
    // Y4M the depth is left out, so it has to come from the tag: 444 for 8 bits, 444p12 for 12.
    std::vector<std::string> args{
        "-cost",    std::to_string(c.width), std::to_string(c.height), name, "-subsample",
        c.subsample};
    if (!c.y4m)
        args.insert(args.end(), {"-depth", std::to_string(c.depth)});
    return args;
}

// Every cell is the PSNR of quartersieve's own round trip, computed here
// from its reference filters, at 8, 10 and 12 bits, even and odd sizes,
// raw and Y4M; on a zone plate the matched pair is the best of its row.
TEST(SitingProbeCost, EveryCellIsTheRoundTripsPsnrAndTheMatchedPairIsTheBestOfItsRow)
{
    for (const CostCase& c : costCases()) {
        ScratchDir dir;
        const Frames f = makePattern(c.width, c.height, c.depth, 2);
        std::vector<std::string> args = writeCostReference(dir, c, f);
        args.push_back("-json");
        const ProgramResult r = probe(dir, args);
        ASSERT_EQ(r.exitStatus, 0) << c.subsample << ": " << r.err;
        EXPECT_EQ(r.err, "");
        const size_t n = c.layout == kChroma420 ? 16 : 4;
        for (int plane = 0; plane < 2; ++plane) {
            const std::vector<double> cells = costCells(r.out, plane == 0 ? "cb" : "cr");
            ASSERT_EQ(cells.size(), n * n) << c.subsample << ": " << r.out;
            // The sample type follows the storage rule of sampleSize: bytes at 8 bits, 16-bit
            // words above. Both versions run the same code on the same layout.
            const std::vector<std::string> expected =
                c.depth > 8 ? roundTripPsnrs<uint16_t>(f, c.layout, plane)
                            : roundTripPsnrs<uint8_t>(f, c.layout, plane);
            // cell / n is the phase used and cell % n the phase assumed, the same split as in
            // roundTripPsnrs, so a report with rows and columns exchanged would fail here.
            for (size_t cell = 0; cell < n * n; ++cell)
                EXPECT_EQ(cellText(cells[cell]), expected[cell])
                    << c.subsample << " plane " << plane << " used " << cell / n << " assumed "
                    << cell % n;
            for (size_t used = 0; used < n; ++used) {
                for (size_t assumed = 0; assumed < n; ++assumed) {
                    if (assumed != used) {
                        // Strictly greater: the matched pair lies on the diagonal, at used * n +
                        // used, and no other column of its row may equal it. This holds for a
                        // pattern with detail in every direction; on flat chroma all the cells are
                        // equal.
                        EXPECT_GT(cells[used * n + used], cells[used * n + assumed])
                            << c.subsample << " plane " << plane << " used " << used << " assumed "
                            << assumed;
                    }
                }
            }
        }
        EXPECT_EQ(jsonText(r.out, "", "subsampling"),
                  "\"4:" + c.subsample.substr(1, 1) + ":" + c.subsample.substr(2, 1) + "\"");
        EXPECT_EQ(jsonText(r.out, "", "depth"), std::to_string(c.depth));
        EXPECT_EQ(jsonText(r.out, "", "frames"), "2");
    }
}

// The text: the head, the introduction, a table per plane with its
// header, the rows' phases and names and the matched pairs marked; the
// JSON's phases in the same order.
TEST(SitingProbeCost, TheTablesTellThePhasesUsedInRowsAndAssumedInColumns)
{
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), makePattern(256, 192, 8, 3).bytes);
    ProgramResult r = probe(dir, {"-cost", "256", "192", "ref.yuv", "-frames", "2"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string head =
        "sitingprobe -cost: reference \"ref.yuv\"\n"
        "256 x 192, 4:2:0, 8 bits, 2 of 3 frames\n"
        "\n"
        "PSNR in dB of the chroma through quartersieve's downsampler at the phase used\n"
        "(rows) and back through its matched upsampler at the phase assumed (columns),\n"
        "against the reference's chroma; * marks the matched pairs.\n"
        "Phases x,y in quarter luma samples (quartersieve's -phase x y).\n"
        "\n"
        "Cb                phase assumed\n"
        "  phase used         0,0    0,1    0,2    0,3    1,0    1,1    1,2    1,3    2,0    2,1"
        "    2,2    2,3    3,0    3,1    3,2    3,3\n"
        "  0,0 top-left   ";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    // In the order of the phases, the vertical one running fastest. Only the positions that have a
    // name carry one after the numbers.
    const std::vector<std::string> rowNames = {
        "0,0 top-left", "0,1", "0,2 left/mpeg2",  "0,3", "1,0", "1,1", "1,2", "1,3",
        "2,0 top",      "2,1", "2,2 centre/jpeg", "2,3", "3,0", "3,1", "3,2", "3,3"};
    for (const char* plane : {"Cb", "Cr"}) {
        const size_t table =
            r.out.find(std::string("\n") + plane + "                phase assumed\n");
        ASSERT_NE(table, std::string::npos) << plane << "\n" << r.out;
        // table is the newline before the plane's title. The inner search finds the end of the
        // title line, the outer one the end of the column heads, and + 1 lands on the first
        // character of row 0.
        size_t at = r.out.find('\n', r.out.find('\n', table + 1) + 1) + 1;
        for (size_t row = 0; row < 16; ++row) {
            const size_t end = r.out.find('\n', at);
            const std::string line = r.out.substr(at, end - at);
            // Every row starts with two spaces and a name padded to 16, so the cells begin at
            // column 18 whatever the name's length.
            EXPECT_EQ(line.substr(0, 18),
                      "  " + rowNames[row] + std::string(16 - rowNames[row].size(), ' '))
                << line;
            // Sixteen cells of seven characters: six for the value, then
            // "*" on the matched pair.
            ASSERT_EQ(line.size(), 18 + 16 * 7 - (row == 15 ? 0 : 1)) << line;
            for (size_t cell = 0; cell < 16; ++cell) {
                const std::string value = line.substr(18 + cell * 7, 6);
                // Values are set right in six characters with two decimals, so the point is always
                // at index 3, as in " 35.20". It also shows that none of the cells is inf.
                EXPECT_EQ(value[3], '.') << line;
                // The place for the mark after the last cell exists only in row 15, where it holds
                // the star; the other rows end with the value and have no trailing space. That is
                // why their length is 129 and that of row 15 is 130.
                if (cell < 15 || row == 15) {
                    EXPECT_EQ(line[18 + cell * 7 + 6], cell == row ? '*' : ' ') << line;
                }
            }
            at = end + 1;
        }
    }
    EXPECT_NE(r.out.find("\nCb: matched pairs "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  left/mpeg2 taken as centre/jpeg:   "), std::string::npos) << r.out;

    // 4:4:0: the vertical phases alone, and their names.
    r = probe(dir, {"-cost", "256", "192", "ref.yuv", "-subsample", "440", "-frames", "1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("256 x 192, 4:4:0, 8 bits, 1 of 3 frames\n"), std::string::npos);
    EXPECT_NE(r.out.find("Vertical phases in quarter luma samples.\n\n"
                         "Cb                phase assumed\n"
                         "  phase used           0      1      2      3\n"
                         "  0 top          "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n  2 centre       "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  top taken as centre:     "), std::string::npos) << r.out;

    r = probe(dir, {"-cost", "-json", "256", "192", "ref.yuv", "-subsample", "422"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Everything before the first table is compared, and the measured values after it are not.
    // Phases are given both as quarter counts and as luma positions, and null stands for the
    // direction 4:2:2 does not halve.
    EXPECT_EQ(r.out.substr(0, r.out.find(", \"cb\"")),
              "{\"reference\": \"ref.yuv\", \"width\": 256, \"height\": 192, \"subsampling\": "
              "\"4:2:2\", \"depth\": 8, \"frames\": 3, \"frames_in_files\": 3, \"phases\": "
              "[{\"phase_x\": 0, \"phase_y\": null, \"horizontal\": 0, \"vertical\": null, "
              "\"name\": \"left\"}, {\"phase_x\": 1, \"phase_y\": null, \"horizontal\": 0.25, "
              "\"vertical\": null, \"name\": null}, {\"phase_x\": 2, \"phase_y\": null, "
              "\"horizontal\": 0.5, \"vertical\": null, \"name\": \"centre\"}, {\"phase_x\": 3, "
              "\"phase_y\": null, \"horizontal\": 0.75, \"vertical\": null, \"name\": null}]");
    EXPECT_EQ(r.out.back(), '\n');
}

// Flat chroma survives every round trip exactly: "inf" in the text, null
// in JSON.
TEST(SitingProbeCost, AnExactRoundTripIsInfAndNull)
{
    ScratchDir dir;
    writeFileBytes(dir.file("flat.yuv"), makePattern(64, 48, 8, 1, true).bytes);
    ProgramResult r = probe(dir, {"-cost", "64", "48", "flat.yuv", "-subsample", "422"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The star marks the matched pair even when all the cells of the row are equal, since it goes
    // by the phases and not by the best value.
    EXPECT_NE(r.out.find("\n  0 left             inf*   inf    inf    inf\n"), std::string::npos)
        << r.out;
    r = probe(dir, {"-cost", "64", "48", "flat.yuv", "-subsample", "422", "-json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("\"cb\": [[null, null, null, null], "), std::string::npos) << r.out;
}

// The SVG: well-formed XML with a cell per pair and plane and the matched
// pairs outlined, its name written whole by a rename (no temporary file
// left, an older file replaced), the same bytes for every thread count.
TEST(SitingProbeCost, TheSvgHasACellPerPairAndPlaneAndIsWrittenWhole)
{
    if (!haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), makePattern(256, 192, 8, 2).bytes);
    writeFileBytes(dir.file("map.svg"), std::vector<uint8_t>(10, 'x'));
    struct Case {
        std::string subsample;
        int cells;
    };
    for (const Case& c : {Case{"420", 2 * 256}, Case{"422", 2 * 16}}) {
        const ProgramResult r = probe(
            dir, {"-cost", "256", "192", "ref.yuv", "-subsample", c.subsample, "-svg", "map.svg"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const ProgramResult counted = shell(
            dir.path(),
            "python3 -c \"import xml.etree.ElementTree as E; r = E.parse('map.svg').getroot(); "
            "ns = '{http://www.w3.org/2000/svg}'; "
            "rects = list(r.iter(ns + 'rect')); "
            "print(r.tag, sum(e.get('class') == 'cell' for e in rects), "
            "sum(e.get('class') == 'matched' for e in rects), "
            "len([g for g in r.iter(ns + 'g') if g.get('class') == 'panel']), "
            "len([t for t in r.iter(ns + 'text') if t.get('class') == 'column']))\"");
        ASSERT_EQ(counted.exitStatus, 0) << counted.err;
        const int n = c.subsample == "420" ? 16 : 4;
        EXPECT_EQ(counted.out, "{http://www.w3.org/2000/svg}svg " + std::to_string(c.cells) + " " +
                                   std::to_string(2 * n) + " 2 " + std::to_string(2 * n) + "\n")
            << c.subsample;
        const std::string svg = readFileString(dir.file("map.svg"));
        if (c.subsample == "420") {
            // The named sitings label their rows.
            for (const char* label : {">0,2 left/mpeg2<", ">2,2 centre/jpeg<", ">0,0 top-left<"})
                EXPECT_NE(svg.find(label), std::string::npos) << label;
        }
        // Nothing else in the folder: no temporary file was left.
        const ProgramResult listed = shell(dir.path(), "ls -A");
        EXPECT_EQ(listed.out, "map.svg\nref.yuv\n");
    }

    // Every thread count: the same table, JSON and SVG.
    std::string first[3];
    for (const char* threads : {"1", "4", "3", "16"}) {
        for (int form = 0; form < 3; ++form) {
            std::vector<std::string> args{"-cost", "256", "192", "ref.yuv", "-threads", threads};
            if (form == 1)
                args.push_back("-json");
            if (form == 2)
                args.insert(args.end(), {"-svg", "t.svg"});
            const ProgramResult r = probe(dir, args);
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            const std::string got = r.out + (form == 2 ? readFileString(dir.file("t.svg")) : "");
            if (first[form].empty())
                first[form] = got;
            EXPECT_EQ(got, first[form]) << "-threads " << threads << " form " << form;
        }
    }
}

// An interrupt at any moment leaves the SVG's name as it was or holding
// the whole new map, and never a temporary file: whatever the moment the
// signal lands, before the temporary file exists, during the work or
// after the rename.
TEST(SitingProbeCost, AnInterruptLeavesTheOldSvgOrTheWholeNewOne)
{
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), makePattern(640, 480, 8, 3).bytes);
    const std::vector<std::string> args{"-cost",    "640", "480",  "ref.yuv",
                                        "-threads", "1",   "-svg", "map.svg"};
    // An undisturbed run first, whose result is the only complete map that the interrupted runs
    // may leave. This works because the output is the same each time for the same input.
    ASSERT_EQ(probe(dir, args).exitStatus, 0);
    const std::string whole = readFileString(dir.file("map.svg"));
    int interrupted = 0;
    // The delays are spread widely because the speed of the machine is unknown: some should land
    // at the very start, some during the work, and the longest may come after the program has
    // finished.
    for (long delay : {0L, 2000L, 10000L, 30000L, 60000L, 100000L, 200000L, 400000L}) {
        // The old content is put back before each round. Otherwise a complete map from the round
        // before could not be told from one written in this round.
        writeFileBytes(dir.file("map.svg"), std::vector<uint8_t>{'o', 'l', 'd'});
        const ProgramResult r = runProgramAndSignal(kProbe, args, dir.path(), SIGTERM, delay);
        const std::string svg = readFileString(dir.file("map.svg"));
        // The program may end before the signal arrives, and then the map must be the new one. If
        // it was stopped, either content is right, but not a mixture or a part, and the status
        // must show SIGTERM as the cause.
        if (r.exitStatus == 0) {
            EXPECT_EQ(svg, whole) << delay;
        } else {
            ++interrupted;
            EXPECT_EQ(r.signal, SIGTERM) << delay << ": " << r.err;
            EXPECT_TRUE(svg == "old" || svg == whole) << delay;
        }
        EXPECT_EQ(shell(dir.path(), "ls -A").out, "map.svg\nref.yuv\n") << delay;
    }
    // If every run had finished before its signal, the rules for an interrupted one would never
    // have been checked, and that must not pass unnoticed.
    EXPECT_GT(interrupted, 0);
}

// Refused before any work, with status 1 and nothing on standard output;
// an SVG that was there stays as it was.
TEST(SitingProbeCost, BadCommandLinesAndSvgNamesAreRefusedBeforeWork)
{
    ScratchDir dir;
    const Frames f = makePattern(64, 48, 8, 1);
    writeFileBytes(dir.file("ref.yuv"), f.bytes);
    writeFileBytes(dir.file("old.svg"), std::vector<uint8_t>(5, 'x'));
    // A second name for the reference, to show that the comparison goes by the file and not by its
    // spelling. Writing the map through either name would destroy the input.
    ASSERT_EQ(runProgram("/bin/ln", {"-s", "ref.yuv", "link.svg"}, dir.path()).exitStatus, 0);
    ASSERT_EQ(runProgram("/bin/mkdir", {"folder.svg"}, dir.path()).exitStatus, 0);
    // Several cases name old.svg together with an unusable reference. The refusal has to come
    // before the SVG is touched, which the comparison of its content after the loop confirms.
    const std::vector<Refusal> cases = {
        {{"-cost", "64", "48"},
         "ERROR: wrong number of arguments: give -cost <W> <H> <reference>",
         true},
        {{"-cost", "64", "48", "ref.yuv", "t.yuv"},
         "ERROR: wrong number of arguments: give -cost <W> <H> <reference>",
         true},
        {{"-cost", "-cost", "64", "48", "ref.yuv"}, "ERROR: option -cost is given twice", true},
        {{"64", "48", "ref.yuv", "t.yuv", "-svg", "a.svg"},
         "ERROR: option -svg goes with -cost",
         true},
        {{"-cost", "64", "48", "ref.yuv", "-svg", "-"},
         "ERROR: option -svg needs a file name, not \"-\"",
         true},
        {{"-cost", "64", "48", "ref.yuv", "-svg"}, "ERROR: option -svg needs a value", true},
        {{"-cost", "64x", "48", "ref.yuv"},
         "ERROR: W must be a whole number from 1 up, not \"64x\"",
         true},
        {{"-cost", "64", "48", "nope.yuv", "-svg", "old.svg"},
         "ERROR: can't open the reference \"nope.yuv\": No such file or directory",
         false},
        {{"-cost", "60", "48", "ref.yuv", "-svg", "old.svg"},
         "ERROR: the reference \"ref.yuv\" holds 9216 bytes, not a whole number of 60 x 48 "
         "4:4:4 8-bit frames (8640 bytes each)",
         false},
        {{"-cost", "64", "48", "ref.yuv", "-svg", "missing/map.svg"},
         "ERROR: can't create the SVG \"missing/map.svg\": No such file or directory",
         false},
        {{"-cost", "64", "48", "ref.yuv", "-svg", "ref.yuv"},
         "ERROR: the SVG \"ref.yuv\" is the reference: name another file",
         false},
        {{"-cost", "64", "48", "ref.yuv", "-svg", "link.svg"},
         "ERROR: the SVG \"link.svg\" is the reference: name another file",
         false},
        {{"-cost", "64", "48", "ref.yuv", "-svg", "folder.svg"},
         "ERROR: the SVG \"folder.svg\" is not a regular file: the SVG replaces a file, so name "
         "a new one or a regular file",
         false},
        {{"-cost", "1", "48", "ref.yuv", "-depth", "16"},
         "ERROR: 1 x 48 is too small for -cost: 4:2:0 halves a direction of fewer than 2 luma "
         "samples",
         false},
    };
    expectRefusals(dir, cases);
    EXPECT_EQ(readFileBytes(dir.file("ref.yuv")), f.bytes);
    EXPECT_EQ(readFileString(dir.file("old.svg")), "xxxxx");
    // The listing is the same as before the runs: no a.svg, no temporary file and no folder called
    // missing were made on the way to a refusal.
    EXPECT_EQ(shell(dir.path(), "ls -A").out, "folder.svg\nlink.svg\nold.svg\nref.yuv\n");
}

// ---- the kernels ----

// Every variant this build has and this CPU runs gives the portable
// kernels' bits, on random rows of every length up to 90 at every offset.
TEST(SitingProbeKernels, EveryVariantGivesThePortableBits)
{
    const ProbeKernels portable = probeKernelsFor(SimdLevel::Scalar);
    ASSERT_NE(portable.combine, nullptr);
    int tried = 0;
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        const ProbeKernels variant = probeKernelsFor(level);
        if (variant.combine == nullptr || int(level) > int(detectSimdLevel()))
            continue;
        ++tried;
        std::mt19937 random(11);
        std::uniform_real_distribution<float> sample(0.0f, 65535.0f);
        std::vector<float> rows(kModelTaps * 128);
        for (float& v : rows)
            v = sample(random);
        for (int r = 0; r < kPositionSteps; ++r) {
            const float* w = modelFilter().taps[r];
            for (int32_t n = 0; n <= 90; ++n) {
                for (int offset = 0; offset < 3; ++offset) {
                    const float* src[kModelTaps];
                    for (int k = 0; k < kModelTaps; ++k)
                        src[k] = rows.data() + k * 128 + offset;
                    std::vector<float> a(size_t(n) + 1, -1.0f);
                    std::vector<float> b(size_t(n) + 1, -1.0f);
                    portable.combine(src, w, n, a.data());
                    variant.combine(src, w, n, b.data());
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                        << simdLevelName(level) << " n " << n;
                    const double x = portable.squaredError(a.data(), src[3], n);
                    const double y = variant.squaredError(a.data(), src[3], n);
                    ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << simdLevelName(level);
                }
            }
        }
    }
    EXPECT_EQ(probeKernels().combine, expectedChoice(probeKernelsFor, &ProbeKernels::combine));
    EXPECT_EQ(probeKernels().squaredError,
              expectedChoice(probeKernelsFor, &ProbeKernels::squaredError));
    EXPECT_EQ(probeKernels().sampleSquaredError8,
              expectedChoice(probeKernelsFor, &ProbeKernels::sampleSquaredError8));
    EXPECT_EQ(probeKernels().sampleSquaredError16,
              expectedChoice(probeKernelsFor, &ProbeKernels::sampleSquaredError16));
    if (tried == 0)
        GTEST_SKIP() << "no vector variant runs here: the portable kernels alone";
}

// The sample squared errors of -cost, in every variant this CPU runs:
// exactly the plain sum, on random samples and on the largest differences
// (0 against the top value, which the blocks' 32-bit sums must hold), at
// every length up to 70 and across the 8-bit sums' blocks of 32768.
TEST(SitingProbeKernels, TheSampleSquaredErrorsAreExactInEveryVariant)
{
    std::vector<int64_t> lengths;
    for (int64_t n = 0; n <= 70; ++n)
        lengths.push_back(n);
    for (int64_t n : {32767, 32768, 32769, 65536, 100003})
        lengths.push_back(n);
    // The same number as the longest length in the list, as every buffer must be at least that
    // long.
    const size_t most = 100003;
    std::mt19937 random(17);
    std::vector<uint8_t> a8(most), b8(most), top8(most, 255), zero8(most, 0);
    std::vector<uint16_t> a16(most), b16(most), top16(most, 65535), zero16(most, 0);
    for (size_t i = 0; i < most; ++i) {
        a8[i] = uint8_t(random());
        b8[i] = uint8_t(random());
        a16[i] = uint16_t(random());
        b16[i] = uint16_t(random());
    }
    int tried = 0;
    for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2}) {
        const ProbeKernels k = probeKernelsFor(level);
        if (k.sampleSquaredError8 == nullptr || int(level) > int(detectSimdLevel()))
            continue;
        ++tried;
        for (int64_t n : lengths) {
            // Pattern 1 has the first input at the top and the second at 0, pattern 2 the reverse,
            // so that both signs of the largest difference occur. For 8 bits a full block sums to
            // 255 * 255 * 32768 = 2130739200, just below 2^31.
            for (int pattern = 0; pattern < 3; ++pattern) {
                const uint8_t* x8 = pattern == 0   ? a8.data()
                                    : pattern == 1 ? top8.data()
                                                   : zero8.data();
                const uint8_t* y8 = pattern == 0   ? b8.data()
                                    : pattern == 1 ? zero8.data()
                                                   : top8.data();
                const uint16_t* x16 = pattern == 0   ? a16.data()
                                      : pattern == 1 ? top16.data()
                                                     : zero16.data();
                const uint16_t* y16 = pattern == 0   ? b16.data()
                                      : pattern == 1 ? zero16.data()
                                                     : top16.data();
                uint64_t plain8 = 0;
                uint64_t plain16 = 0;
                for (int64_t i = 0; i < n; ++i) {
                    // Widened to 64 bits before subtracting: the difference can be negative, and
                    // 65535 squared is 4294836225, more than a 32-bit int holds. The plain sums
                    // are therefore exact and can serve as the measure.
                    const int64_t d8 = int64_t(x8[i]) - y8[i];
                    const int64_t d16 = int64_t(x16[i]) - y16[i];
                    plain8 += uint64_t(d8 * d8);
                    plain16 += uint64_t(d16 * d16);
                }
                EXPECT_EQ(k.sampleSquaredError8(x8, y8, n), plain8)
                    << simdLevelName(level) << " n " << n << " pattern " << pattern;
                EXPECT_EQ(k.sampleSquaredError16(x16, y16, n), plain16)
                    << simdLevelName(level) << " n " << n << " pattern " << pattern;
            }
        }
    }
    // The scalar level is in the list, so at least one pass is expected on any machine; none at
    // all would mean the checks above had not run.
    EXPECT_GE(tried, 1);
}

// The model's taps: each phase sums to 1 and is centred where it says.
TEST(SitingProbeKernels, TheModelFilterIsCentredAtEachSixteenth)
{
    for (int r = 0; r < kPositionSteps; ++r) {
        double sum = 0;
        double moment = 0;
        for (int k = 0; k < kModelTaps; ++k) {
            sum += modelFilter().taps[r][k];
            // Each tap is weighted by its place relative to the base sample, kModelFirstTap + k,
            // so the sum is the filter's centre of mass: for r = 8 it must come to 0.5. That sum
            // is a position only because the taps add up to 1, which is checked first.
            moment += modelFilter().taps[r][k] * (kModelFirstTap + k);
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << r;
        // Looser than the check of the sum, but 0.01 is still well under a step of 1/16 = 0.0625,
        // so one phase cannot pass for its neighbour.
        EXPECT_NEAR(moment, r / 16.0, 0.01) << r;
    }
}

}   // namespace

// ---- point-sampled chroma and drifting chroma ----

namespace {

// 8-bit 4:4:4 frames as 4:2:0 or 4:2:2 whose chroma is every other sample
// picked at (dx, dy), with noise: each sample of every plane moved by -1,
// 0 or 1 at random.
std::vector<uint8_t> pickChroma(const std::vector<uint8_t>& frames, int w, int h, Subsampling s,
                                int dx, int dy, bool noise)
{
    std::mt19937 random(7);
    auto put = [&](std::vector<uint8_t>* out, int v) {
        if (noise)
            v += int(random() % 3) - 1;
        out->push_back(uint8_t(std::clamp(v, 0, 255)));
    };
    const size_t plane = size_t(w) * h;
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 3 * plane <= frames.size(); at += 3 * plane) {
        for (size_t i = 0; i < plane; ++i)
            put(&out, frames[at + i]);
        for (int p = 1; p <= 2; ++p)
            for (int y = halvesDown(s) ? dy : 0; y < h; y += halvesDown(s) ? 2 : 1)
                for (int x = dx; x < w; x += 2)
                    put(&out, frames[at + p * plane + size_t(y) * w + size_t(x)]);
    }
    return out;
}

bool madeTestsrc2(const ScratchDir& dir, const std::string& size, const std::string& name)
{
    return shell(dir.path(), "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                 ":rate=25 -frames 3 -pix_fmt yuv444p -f rawvideo " + name)
               .exitStatus == 0;
}

}   // namespace

// Chroma picked from the reference's samples with no filter reads as
// decimated at its whole offset, with the named siting of that offset
// where there is one: picked here from ffmpeg's testsrc2 (hard edges) and
// from the zone plate, clean and with coding noise as large as the luma's,
// and made by swscale's nearest-neighbour scaler (which picks at 1).
TEST(SitingProbeDecimation, PickedChromaReadsAsDecimatedAtItsOffset)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    ScratchDir dir;
    ASSERT_TRUE(madeTestsrc2(dir, "352x288", "ts.yuv"));
    writeFileBytes(dir.file("zone.yuv"), makePattern(256, 192, 8, 2).bytes);
    struct Case {
        std::string reference;
        int w, h;
        Subsampling s;
        int dx, dy;
        bool noise;
        std::string named;   // the named siting the text gives, "" for none within 1/8
    };
    const std::vector<Case> cases{
        {"ts.yuv", 352, 288, Subsampling::S420, 0, 0, false, "top-left (0, 0)"},
        {"ts.yuv", 352, 288, Subsampling::S420, 1, 1, false, ""},
        {"ts.yuv", 352, 288, Subsampling::S420, 0, 1, false, "bottom-left (0, 1)"},
        {"ts.yuv", 352, 288, Subsampling::S422, 1, 0, false, ""},
        {"ts.yuv", 352, 288, Subsampling::S422, 0, 0, true, "left (0, -)"},
        {"zone.yuv", 256, 192, Subsampling::S420, 1, 0, false, ""},
        {"zone.yuv", 256, 192, Subsampling::S420, 0, 0, true, "top-left (0, 0)"},
    };
    for (const Case& c : cases) {
        const std::string what = c.reference + " " + subsamplingName(c.s) + " at " +
                                 std::to_string(c.dx) + " " + std::to_string(c.dy) +
                                 (c.noise ? " with noise" : "");
        writeFileBytes(dir.file("picked.yuv"), pickChroma(readFileBytes(dir.file(c.reference)), c.w,
                                                          c.h, c.s, c.dx, c.dy, c.noise));
        const std::vector<std::string> args{
            std::to_string(c.w), std::to_string(c.h), c.reference,
            "picked.yuv",        "-subsample",        c.s == Subsampling::S420 ? "420" : "422"};
        std::vector<std::string> json = args;
        json.push_back("-json");
        const ProgramResult r = probe(dir, json);
        ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
        for (const char* object : {"cb", "cr"}) {
            EXPECT_EQ(jsonText(r.out, object, "decimated"), "true") << what << ": " << r.out;
            EXPECT_EQ(jsonText(r.out, object, "horizontal_bands"), "null") << what;
            EXPECT_EQ(jsonNumber(r.out, object, "horizontal"), c.dx) << what;
            if (c.s == Subsampling::S420) {
                EXPECT_EQ(jsonNumber(r.out, object, "vertical"), c.dy) << what;
            } else {
                EXPECT_EQ(jsonText(r.out, object, "vertical"), "null") << what;
            }
        }
        EXPECT_NE(r.out.find("\"warnings\": []"), std::string::npos) << what << ": " << r.out;
        const ProgramResult text = probe(dir, args);
        ASSERT_EQ(text.exitStatus, 0) << what << ": " << text.err;
        const std::string from =
            c.s == Subsampling::S420
                ? "(2i + " + std::to_string(c.dx) + ", 2j + " + std::to_string(c.dy) + ")"
                : "(2i + " + std::to_string(c.dx) + ", j)";
        for (const char* plane : {"Cb", "Cr"})
            EXPECT_NE(text.out.find(std::string(plane) +
                                    " is decimated (no filter): its sample (i, j) is the "
                                    "reference's at luma " +
                                    from + "\n"),
                      std::string::npos)
                << what << ": " << text.out;
        if (c.named.empty())
            EXPECT_NE(text.out.find("(none is within 1/8 luma sample)"), std::string::npos)
                << what << ": " << text.out;
        else
            EXPECT_NE(text.out.find("Nearest named siting: " + c.named + ", 0 luma samples away\n"),
                      std::string::npos)
                << what << ": " << text.out;
    }

    // swscale's nearest neighbour picks at 1 in each halved direction.
    for (const char* format : {"yuv420p", "yuv422p"}) {
        const ProgramResult made = shell(
            dir.path(), std::string("ffmpeg -v error -y -f rawvideo -pix_fmt yuv444p -s 352x288 "
                                    "-i ts.yuv -sws_flags neighbor -pix_fmt ") +
                            format + " -f rawvideo nn.yuv");
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        const bool s422 = std::string(format) == "yuv422p";
        const ProgramResult r = probe(
            dir, {"352", "288", "ts.yuv", "nn.yuv", "-subsample", s422 ? "422" : "420", "-json"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(jsonText(r.out, "cb", "decimated"), "true") << format << ": " << r.out;
        EXPECT_EQ(jsonNumber(r.out, "", "horizontal"), 1) << format;
        EXPECT_EQ(jsonText(r.out, "", "vertical"), s422 ? "null" : "1") << format;
    }
}

// What a filter made, and what has too little detail to tell a filter
// from a pick, is not called decimated: quartersieve's phase 0 (whose
// middle tap sits on the picked sample), flat chroma, and a pick of
// chroma with no vertical detail, whose vertical offset the data cannot
// tell.
TEST(SitingProbeDecimation, FilteredOrUndecidableChromaIsNotDecimated)
{
    ScratchDir dir;
    writeFileBytes(dir.file("zone.yuv"), makePattern(256, 192, 8, 2).bytes);
    writeFileBytes(dir.file("flat.yuv"), makePattern(256, 192, 8, 2, true).bytes);
    ASSERT_EQ(runProgram(kQuartersieve, {"256", "192", "zone.yuv", "q.yuv", "-phase", "0", "0"},
                         dir.path())
                  .exitStatus,
              0);
    writeFileBytes(dir.file("flatpick.yuv"), pickChroma(readFileBytes(dir.file("flat.yuv")), 256,
                                                        192, Subsampling::S420, 0, 0, false));
    // Chroma that changes only across: each row the zone plate's middle row.
    std::vector<uint8_t> stripes = readFileBytes(dir.file("zone.yuv"));
    const size_t plane = 256 * 192;
    for (size_t frame = 0; frame < 2; ++frame)
        for (size_t p = 1; p <= 2; ++p) {
            uint8_t* at = stripes.data() + (3 * frame + p) * plane;
            for (size_t y = 0; y < 192; ++y)
                std::copy(at + 96 * 256, at + 97 * 256, at + y * 256);
        }
    writeFileBytes(dir.file("stripes.yuv"), stripes);
    writeFileBytes(dir.file("stripepick.yuv"),
                   pickChroma(stripes, 256, 192, Subsampling::S420, 1, 0, false));
    for (const auto& c :
         std::vector<std::pair<std::string, std::string>>{{"zone.yuv", "q.yuv"},
                                                          {"flat.yuv", "flatpick.yuv"},
                                                          {"stripes.yuv", "stripepick.yuv"}}) {
        const ProgramResult r = probe(dir, {"256", "192", c.first, c.second, "-json"});
        // Flat chroma cannot be placed at all (status 3), nor picked.
        ASSERT_EQ(r.exitStatus, c.first == "zone.yuv" ? 0 : 3) << r.err << r.out;
        for (const char* object : {"cb", "cr"})
            EXPECT_EQ(jsonText(r.out, object, "decimated"), "false") << c.second << ": " << r.out;
    }
}

// The bands of a JSON report's plane in a direction: its list's entries.
std::vector<std::string> bandEntries(const std::string& json, const std::string& plane,
                                     const std::string& key)
{
    const size_t object = json.find("\"" + plane + "\": {");
    const size_t at = json.find("\"" + key + "\": [", object);
    if (object == std::string::npos || at == std::string::npos)
        return {};
    const size_t start = at + key.size() + 5;
    std::vector<std::string> entries;
    const std::string list = json.substr(start, json.find(']', start) - start);
    for (size_t from = 0; from <= list.size();) {
        const size_t comma = std::min(list.find(", ", from), list.size());
        entries.push_back(list.substr(from, comma - from));
        from = comma + 2;
    }
    return entries;
}

// Chroma scaled by other than two drifts across the picture, and the
// report says so instead of naming one siting: ffmpeg's 4:2:0 of an odd
// size (raw, 30 frames, whose bands are measured on the coarse steps'
// spread of units; and Y4M, 3 frames, whose C420jpeg the drift does not
// contradict), and
// chroma scaled from 351 luma columns to 176 (a factor of 1.994), whose
// vertical direction, halved exactly, still has its position.
TEST(SitingProbeDrift, ScaledChromaDriftsAndHasNoNamedSiting)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    ScratchDir dir;
    ASSERT_EQ(shell(dir.path(),
                    "ffmpeg -v error -y -f lavfi -i testsrc2=size=354x290:rate=25 "
                    "-frames 30 -vf format=yuv444p,crop=353:289:0:0 -f rawvideo odd.yuv")
                  .exitStatus,
              0);
    ASSERT_TRUE(madeTestsrc2(dir, "352x288", "ts.yuv"));
    const std::string in = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv444p ";
    ASSERT_EQ(shell(dir.path(), in + "-s 353x289 -i odd.yuv -pix_fmt yuv420p -f rawvideo odd.420")
                  .exitStatus,
              0);
    ASSERT_EQ(shell(dir.path(), in + "-s 353x289 -i odd.yuv -strict -1 -pix_fmt yuv420p odd.y4m")
                  .exitStatus,
              0);
    ASSERT_EQ(shell(dir.path(), in + "-s 352x288 -i ts.yuv -vf crop=351:288:0:0,scale=176:144,"
                                     "format=yuv444p -f rawvideo small.yuv")
                  .exitStatus,
              0);
    // The reference's luma with the scaled chroma.
    const std::vector<uint8_t> ts = readFileBytes(dir.file("ts.yuv"));
    const std::vector<uint8_t> small = readFileBytes(dir.file("small.yuv"));
    std::vector<uint8_t> scaled;
    for (size_t frame = 0; frame < 3; ++frame) {
        const auto luma = ts.begin() + long(frame * 3 * 352 * 288);
        scaled.insert(scaled.end(), luma, luma + 352 * 288);
        const auto chroma = small.begin() + long((3 * frame + 1) * 176 * 144);
        scaled.insert(scaled.end(), chroma, chroma + 2 * 176 * 144);
    }
    writeFileBytes(dir.file("scaled.yuv"), scaled);

    struct Case {
        std::vector<std::string> args;
        bool down;   // drifts down too
    };
    const std::vector<Case> cases{
        {{"353", "289", "odd.yuv", "odd.420"}, true},
        {{"353", "289", "odd.yuv", "odd.y4m", "-frames", "3"}, true},
        {{"352", "288", "ts.yuv", "scaled.yuv"}, false},
    };
    for (const Case& c : cases) {
        const std::string what = c.args[3];
        std::vector<std::string> args = c.args;
        args.push_back("-json");
        const ProgramResult r = probe(dir, args);
        // Chroma that drifts has no one position: a plane its interval
        // cannot place leaves none placed (status 3), the drift still told.
        ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 3) << what << ": " << r.err << r.out;
        // From about 1/2 at the left to about -1/2 at the right.
        EXPECT_GE(jsonNumber(r.out, "horizontal", "from"), 0.25) << what << ": " << r.out;
        EXPECT_LE(jsonNumber(r.out, "horizontal", "to"), -0.25) << what << ": " << r.out;
        EXPECT_EQ(jsonText(r.out, "", "horizontal"), "null") << what;
        EXPECT_EQ(jsonText(r.out, "", "nearest"), "null") << what;
        EXPECT_EQ(r.out.find("header tells"), std::string::npos) << what << ": " << r.out;
        const size_t verticalDrift = r.out.find("\"vertical\": {\"from\": ");
        EXPECT_EQ(verticalDrift != std::string::npos, c.down) << what << ": " << r.out;
        if (!c.down) {
            EXPECT_NEAR(jsonNumber(r.out, "", "vertical"), 0.5, 1.0 / 16) << what;
        }
        for (const char* plane : {"cb", "cr"}) {
            const std::vector<std::string> bands = bandEntries(r.out, plane, "horizontal_bands");
            ASSERT_EQ(bands.size(), size_t(kFitBands)) << what << ": " << r.out;
            // The first known band sits right of the last one.
            std::vector<double> known;
            for (const std::string& band : bands)
                if (band != "null")
                    known.push_back(std::stod(band));
            ASSERT_GE(known.size(), size_t(kDriftBands)) << what << ": " << r.out;
            EXPECT_GE(known.front() - known.back(), 0.25) << what << " " << plane;
            EXPECT_EQ(bandEntries(r.out, plane, "vertical_bands").size(), size_t(kFitBands));
        }
        const ProgramResult text = probe(dir, c.args);
        ASSERT_EQ(text.exitStatus, r.exitStatus) << what << ": " << text.err;
        EXPECT_NE(text.out.find("warning: the chroma drifts from "), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(" at the right: the file was scaled, not subsampled on the luma "
                                "grid\n"),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("Named siting: none (the chroma drifts: no one siting or encoder "
                                "flag tells it)\n"),
                  std::string::npos)
            << text.out;
        EXPECT_EQ(text.out.find("chroma_sample_loc_type"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("  Cb horizontal, left to right:  "), std::string::npos)
            << text.out;
    }
}

// Chroma made on the luma grid reads one position in every band: each
// band with detail of quartersieve's phases on the zone plate sits within
// 1/16 of its plane's position, and nothing drifts. (The zone plate's
// middle band has little detail, and may be null.)
TEST(SitingProbeDrift, ChromaOnTheGridReadsItsPositionInEveryBand)
{
    ScratchDir dir;
    writeFileBytes(dir.file("zone.yuv"), makePattern(320, 240, 8, 2).bytes);
    for (const auto& phase : std::vector<std::pair<int, int>>{{0, 0}, {2, 2}, {3, 1}, {1, 2}}) {
        const std::string what =
            "phase " + std::to_string(phase.first) + " " + std::to_string(phase.second);
        ASSERT_EQ(runProgram(kQuartersieve,
                             {"320", "240", "zone.yuv", "q.yuv", "-phase",
                              std::to_string(phase.first), std::to_string(phase.second)},
                             dir.path())
                      .exitStatus,
                  0);
        const ProgramResult r = probe(dir, {"320", "240", "zone.yuv", "q.yuv", "-json"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(jsonText(r.out, "drift", "horizontal"), "null") << what << ": " << r.out;
        EXPECT_EQ(jsonText(r.out, "drift", "vertical"), "null") << what << ": " << r.out;
        for (const char* plane : {"cb", "cr"})
            for (const char* key : {"horizontal", "vertical"}) {
                const double at = jsonNumber(r.out, plane, key);
                const std::vector<std::string> bands =
                    bandEntries(r.out, plane, std::string(key) + "_bands");
                ASSERT_EQ(bands.size(), size_t(kFitBands)) << what << ": " << r.out;
                int known = 0;
                for (const std::string& band : bands) {
                    if (band == "null")
                        continue;
                    ++known;
                    EXPECT_NEAR(std::stod(band), at, 1.0 / 16)
                        << what << " " << plane << " " << key << ": " << r.out;
                }
                EXPECT_GE(known, kFitBands - 2) << what << " " << plane << " " << key;
            }
    }
}

// ---- interlaced tests: each field on its own ----

namespace {

// 8-bit 4:4:4 frames as pictures of one field each (rows field, field +
// 2, ..), frame after frame.
std::vector<uint8_t> fieldPictures(const Frames& f, int field)
{
    std::vector<uint8_t> out;
    const size_t w = size_t(f.width);
    for (int n = 0; n < f.count; ++n)
        for (int p = 0; p < 3; ++p)
            for (int y = field; y < f.height; y += 2) {
                const auto row =
                    f.bytes.begin() +
                    std::ptrdiff_t(((size_t(n) * 3 + size_t(p)) * size_t(f.height) + size_t(y)) *
                                   w);
                out.insert(out.end(), row, row + std::ptrdiff_t(w));
            }
    return out;
}

// What a field-mode 4:2:0 subsampler writes: each field subsampled as a
// picture of its own by quartersieve at its phases (quarter samples of the
// field's rows: top py[0], bottom py[1]; px across), the fields' rows
// interleaved again, the top field's in the even rows of every plane.
std::vector<uint8_t> fieldSubsampled(const ScratchDir& dir, const Frames& f, int px,
                                     const int py[2])
{
    std::vector<uint8_t> field[2];
    const int fh = f.height / 2;
    for (int k = 0; k < 2; ++k) {
        writeFileBytes(dir.file("field.yuv"), fieldPictures(f, k));
        const ProgramResult made =
            runProgram(kQuartersieve,
                       {std::to_string(f.width), std::to_string(fh), "field.yuv", "field420.yuv",
                        "-phase", std::to_string(px), std::to_string(py[k])},
                       dir.path());
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        field[k] = readFileBytes(dir.file("field420.yuv"));
    }
    const size_t w = size_t(f.width);
    const size_t cw = w / 2;
    const size_t fieldBytes = w * size_t(fh) + 2 * cw * size_t(fh / 2);
    std::vector<uint8_t> out;
    for (int n = 0; n < f.count; ++n) {
        const size_t planes[3][2] = {
            {0, w}, {w * size_t(fh), cw}, {w * size_t(fh) + cw * size_t(fh / 2), cw}};
        for (int p = 0; p < 3; ++p) {
            const size_t rows = p == 0 ? size_t(fh) : size_t(fh / 2);
            const size_t rowBytes = planes[p][1];
            for (size_t r = 0; r < 2 * rows; ++r) {
                const auto at =
                    field[r % 2].begin() +
                    std::ptrdiff_t(size_t(n) * fieldBytes + planes[p][0] + (r / 2) * rowBytes);
                out.insert(out.end(), at, at + std::ptrdiff_t(rowBytes));
            }
        }
    }
    return out;
}

// Interlaced frames: each field a zone plate of its own rows (detail up
// to 0.35 cycles per field row), the bottom field the pattern's next
// picture (the pattern moves between fields, as a camera's fields do).
Frames interlacedPattern(int width, int height, int count)
{
    const Frames pictures = makePattern(width, height / 2, 8, 2 * count);
    Frames f;
    f.width = width;
    f.height = height;
    f.depth = 8;
    f.count = count;
    const size_t w = size_t(width);
    const size_t fh = size_t(height / 2);
    for (int n = 0; n < count; ++n)
        for (size_t p = 0; p < 3; ++p)
            for (size_t y = 0; y < size_t(height); ++y) {
                const size_t picture = 2 * size_t(n) + y % 2;
                const auto row =
                    pictures.bytes.begin() + std::ptrdiff_t(((picture * 3 + p) * fh + y / 2) * w);
                f.bytes.insert(f.bytes.end(), row, row + std::ptrdiff_t(w));
            }
    return f;
}

// The part of a JSON report inside the object named key ("top", "bottom").
std::string jsonObject(const std::string& json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\": {");
    if (at == std::string::npos)
        return "";
    int depth = 0;
    for (size_t i = json.find('{', at); i < json.size(); ++i) {
        depth += json[i] == '{' ? 1 : json[i] == '}' ? -1 : 0;
        if (depth == 0)
            return json.substr(at, i + 1 - at);
    }
    return "";
}

}   // namespace

// Field-subsampled chroma at H.262's field phases (raw with -fields, and
// Y4M It and Ib) and at others; a progressive filter's output labelled
// interlaced; field chroma labelled progressive.
TEST(SitingProbeFields, EachFieldIsPlacedInItsOwnRowsAndMislabelsAreTold)
{
    ScratchDir dir;
    // Fields of 256 x 192: the zone plate's detail within each field's
    // rows.
    const Frames f = interlacedPattern(256, 384, 2);
    writeFileBytes(dir.file("ref.yuv"), f.bytes);
    const int h262[2] = {1, 3};
    const int centred[2] = {2, 2};
    const std::vector<uint8_t> fields = fieldSubsampled(dir, f, 0, h262);
    writeFileBytes(dir.file("fields.yuv"), fields);
    writeFileBytes(dir.file("centred.yuv"), fieldSubsampled(dir, f, 2, centred));
    const size_t frame = size_t(256) * 384 * 3 / 2;
    writeFileBytes(dir.file("it.y4m"), wrapY4m(fields, 256, 384, "420mpeg2", frame));
    {
        // wrapY4m writes Ip: the It and Ib headers in its place.
        std::vector<uint8_t> y4m = readFileBytes(dir.file("it.y4m"));
        const std::string header(y4m.begin(), y4m.begin() + 60);
        const size_t at = header.find(" Ip ");
        ASSERT_NE(at, std::string::npos);
        y4m[at + 2] = 't';
        writeFileBytes(dir.file("it.y4m"), y4m);
        y4m[at + 2] = 'b';
        writeFileBytes(dir.file("ib.y4m"), y4m);
    }
    ASSERT_EQ(runProgram(kQuartersieve, {"256", "384", "ref.yuv", "prog.yuv", "-phase", "0", "2"},
                         dir.path())
                  .exitStatus,
              0);

    struct Case {
        std::vector<std::string> args;
        const char* fieldsKey;   // the JSON "fields", nullptr for a progressive report
        double top[2];           // each field's position (across, down), in its rows
        double bottom[2];
        bool h262;
        const char* warning;   // a warning's start, nullptr for none about the fields
    };
    const std::vector<Case> cases = {
        {{"fields.yuv", "-fields", "tff"}, "\"tff\"", {0, 0.25}, {0, 0.75}, true, nullptr},
        {{"it.y4m"}, "\"tff\"", {0, 0.25}, {0, 0.75}, true, nullptr},
        {{"ib.y4m"}, "\"bff\"", {0, 0.25}, {0, 0.75}, true, nullptr},
        {{"centred.yuv", "-fields", "bff"}, "\"bff\"", {0.5, 0.5}, {0.5, 0.5}, false, nullptr},
        {{"prog.yuv", "-fields", "tff"},
         "\"tff\"",
         {NAN, NAN},
         {NAN, NAN},
         false,
         "the test is labelled interlaced (top field first), but its chroma was subsampled "
         "across the fields, as of progressive frames: the whole frame fits at (0, 0.5), "},
        {{"fields.yuv"},
         nullptr,
         {0, 0.25},
         {0, 0.75},
         false,
         "the test is labelled progressive (no -fields), but its chroma was subsampled field by "
         "field: each field fits on its own, the top at (0, 0.25), "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"256", "384", "ref.yuv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("-json");
        const ProgramResult r = probe(dir, args);
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[2] : "");
        ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
        const std::string warnings = r.out.substr(r.out.rfind("\"warnings\": ["));
        if (c.warning != nullptr) {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << what << ": " << warnings;
        }
        if (c.fieldsKey == nullptr) {
            EXPECT_EQ(jsonText(r.out, "", "fields"), "missing") << what;
            EXPECT_EQ(c.warning != nullptr, warnings != "\"warnings\": []}\n") << what;
            continue;
        }
        EXPECT_EQ(jsonText(r.out, "", "fields"), c.fieldsKey) << what;
        EXPECT_EQ(warnings, c.warning != nullptr ? warnings : "\"warnings\": []}\n") << what;
        EXPECT_EQ(jsonText(r.out, "", "field_siting"), c.h262 ? "\"H.262 interlaced\"" : "null")
            << what;
        for (int k = 0; k < 2; ++k) {
            const std::string field = jsonObject(r.out, k == 0 ? "top" : "bottom");
            const double* at = k == 0 ? c.top : c.bottom;
            EXPECT_EQ(jsonText(field, "", "height"), "192") << what;
            if (std::isnan(at[0]))
                continue;
            expectSiting(field, at[0], at[1], what + (k == 0 ? " top" : " bottom"));
            EXPECT_EQ(jsonText(field, "", "warnings"), "[]") << what;
        }
    }

    // The text: each field's table and the siting in both rows.
    const ProgramResult t = probe(dir, {"256", "384", "ref.yuv", "it.y4m"});
    ASSERT_EQ(t.exitStatus, 0) << t.err;
    for (const char* line :
         {"256 x 384, 4:2:0, 8 bits, 2 of 2 frames, interlaced, top field first\n",
          "\n== Top field (frame rows 0, 2, 4 ..) ==\n",
          "\n== Bottom field (frame rows 1, 3, 5 ..) ==\n",
          "\nField siting: H.262 interlaced (top 1/4, bottom 3/4 of a field row)\n"
          "  top field's vertical in frame rows: chroma row j at 4j + 0.5\n"
          "  bottom field's vertical in frame rows: chroma row j at 4j + 2.5\n"
          "Whole frames, as if progressive: (0, 0.5), "})
        EXPECT_NE(t.out.find(line), std::string::npos) << line << "\n" << t.out;
    const ProgramResult n = probe(dir, {"256", "384", "ref.yuv", "centred.yuv", "-fields", "tff"});
    EXPECT_NE(n.out.find("Field siting: not H.262's interlaced one; each field's nearest:\n"
                         "  top: centre (0.5, 0.5), 0 luma samples away\n"
                         "  bottom: centre (0.5, 0.5), 0 luma samples away\n"
                         "  top field's vertical in frame rows: chroma row j at 4j + 1\n"
                         "  bottom field's vertical in frame rows: chroma row j at 4j + 2\n"),
              std::string::npos)
        << n.out;

    expectRefusals(dir, {{{"256", "384", "ref.yuv", "fields.yuv", "-fields", "both"},
                          "ERROR: option -fields needs tff or bff, not \"both\"",
                          true},
                         {{"-cost", "256", "384", "ref.yuv", "-fields", "tff"},
                          "ERROR: option -fields goes with a test, not with -cost",
                          true},
                         {{"256", "64", "ref.yuv", "fields.yuv", "-fields", "tff"},
                          "ERROR: 256 x 64 is too small to probe: the chroma planes must be at "
                          "least 17 samples across and down in each field",
                          false}});
}

// quartersieve's own -fields output: Y4M It at H.262's field phases
// (C420mpeg2) and raw at others, and 10-bit Y4M, whose XQSFIELDPHASE tells
// them. A header's field siting is each field's claim, in its own rows,
// held against that field's fit.
TEST(SitingProbeFields, QuartersievesFieldsAreReadAndTheirHeaderIsHeldToEachField)
{
    ScratchDir dir;
    const Frames f = interlacedPattern(256, 384, 2);
    writeFileBytes(dir.file("ref.yuv"), f.bytes);
    std::vector<uint8_t> deep;
    for (uint8_t b : f.bytes)
        deep.insert(deep.end(), {uint8_t(b << 2), uint8_t(b >> 6)});
    writeFileBytes(dir.file("ref10.yuv"), deep);
    const std::vector<std::vector<std::string>> made = {
        {"256", "384", "ref.yuv", "h262.y4m", "-fields", "tff"},
        {"256", "384", "ref.yuv", "other.yuv", "-fields", "bff", "-fieldphase", "0", "2"},
        {"256", "384", "ref10.yuv", "other10.y4m", "-fields", "tff", "-fieldphase", "0", "2",
         "-depth", "10"},
    };
    for (const std::vector<std::string>& args : made) {
        const ProgramResult r = runProgram(kQuartersieve, args, dir.path());
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
    // The same chroma under headers that tell other field phases.
    const size_t frame = size_t(256) * 384 * 3 / 2;
    writeFileBytes(dir.file("lie.y4m"), joinY4m("YUV4MPEG2 W256 H384 F25:1 Ib A1:1 C420mpeg2\n",
                                                readFileBytes(dir.file("other.yuv")), frame));
    const Y4mParts deepParts = splitY4m(readFileBytes(dir.file("other10.y4m")), 2 * frame);
    ASSERT_EQ(deepParts.header, "YUV4MPEG2 W256 H384 F25:1 It A1:1 C420p10 XQSPHASE=0,2 "
                                "XQSFIELDPHASE=0,2\n");
    writeFileBytes(dir.file("lie10.y4m"),
                   joinY4m("YUV4MPEG2 W256 H384 F25:1 It A1:1 C420p10 XQSPHASE=0,2 "
                           "XQSFIELDPHASE=2,1\n",
                           deepParts.frames, 2 * frame));

    struct Case {
        std::vector<std::string> args;
        const char* fieldsKey;
        double at[2];        // each field's vertical position, in its rows
        double claimed[2];   // what the header tells each field; NAN: none
        bool h262;
    };
    const Case cases[] = {
        {{"ref.yuv", "h262.y4m"}, "\"tff\"", {0.25, 0.75}, {0.25, 0.75}, true},
        {{"ref.yuv", "other.yuv", "-fields", "bff"}, "\"bff\"", {0, 0.5}, {NAN, NAN}, false},
        {{"ref10.yuv", "other10.y4m"}, "\"tff\"", {0, 0.5}, {0, 0.5}, false},
        {{"ref.yuv", "lie.y4m"}, "\"bff\"", {0, 0.5}, {0.25, 0.75}, false},
        {{"ref10.yuv", "lie10.y4m"}, "\"tff\"", {0, 0.5}, {0.5, 0.25}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"256", "384"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("-json");
        const ProgramResult r = probe(dir, args);
        const std::string what = c.args[1];
        ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
        EXPECT_EQ(jsonText(r.out, "", "fields"), c.fieldsKey) << what;
        EXPECT_EQ(jsonText(r.out, "", "field_siting"), c.h262 ? "\"H.262 interlaced\"" : "null")
            << what;
        EXPECT_EQ(r.out.substr(r.out.rfind("\"warnings\": [")), "\"warnings\": []}\n") << what;
        for (int k = 0; k < 2; ++k) {
            const std::string field = jsonObject(r.out, k == 0 ? "top" : "bottom");
            const std::string name = k == 0 ? "top" : "bottom";
            expectSiting(field, 0, c.at[k], what + " " + name);
            const std::string warnings = jsonText(field, "", "warnings");
            if (std::isnan(c.claimed[k])) {
                EXPECT_EQ(jsonText(field, "", "claimed"), "null") << what;
                EXPECT_EQ(warnings, "[]") << what;
                continue;
            }
            EXPECT_EQ(jsonNumber(field, "claimed", "horizontal"), 0.0) << what;
            EXPECT_EQ(jsonNumber(field, "claimed", "vertical"), c.claimed[k]) << what;
            const std::string lie = "\"warnings\": [\"the test's Y4M header tells (0, " +
                                    (c.claimed[k] == 0.25   ? std::string("0.25")
                                     : c.claimed[k] == 0.75 ? std::string("0.75")
                                                            : std::string("0.5")) +
                                    ") for the " + name + " field, but its chroma sits at (";
            if (c.claimed[k] == c.at[k])
                EXPECT_EQ(warnings, "[]") << what;
            else
                EXPECT_NE(field.find(lie), std::string::npos) << what << ": " << field;
        }
    }

    // The text: the claim in each field's section.
    const ProgramResult t = probe(dir, {"256", "384", "ref.yuv", "h262.y4m"});
    ASSERT_EQ(t.exitStatus, 0) << t.err;
    for (const char* line :
         {"The test's Y4M header tells (0, 0.25) for the top field\n",
          "The test's Y4M header tells (0, 0.75) for the bottom field\n",
          "Field siting: H.262 interlaced (top 1/4, bottom 3/4 of a field row)\n"})
        EXPECT_NE(t.out.find(line), std::string::npos) << line << "\n" << t.out;
}
