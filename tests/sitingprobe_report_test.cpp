// sitingprobe's report at its edges, as users run it: tests made here by
// the probe's own model filter at exact sixteenths, so that every position
// is known; each named siting with its flags, each check at its limit of
// 1/8 luma sample in both directions, the JSON read back by python3's
// parser, file names that need escapes, and the inputs it refuses or
// takes with care (interlaced, other ranges, other frame counts, alpha).
#include "sitingprobe.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The path of the built sitingprobe program, a string literal that the build has to define as
// SITINGPROBE_PATH. The tests run it as a separate process and judge it by its exit status, its
// output and the files it writes.
const std::string kProbe = SITINGPROBE_PATH;

// The frame size shared by the tests. Both numbers are even, so a halved plane is exactly 64
// across or 48 down. Some expectations spell the size out ("128 x 96", the JSON's width and
// height, the -cost command of the SVG test), so a change here needs them changed too.
constexpr int kW = 128;
constexpr int kH = 96;

// 4:4:4 8-bit frames of uniform noise: detail at every frequency, so the
// model places each plane sharply.
std::vector<uint8_t> noiseFrames(int frames, uint32_t seed)
{
    // The standard fixes the sequence mt19937 gives for a seed, so a seed stands for the same
    // frames on every platform, and the expected figures can be exact text.
    std::mt19937 random(seed);
    // Each frame is three full planes one after another, luma, Cb and Cr, of kW x kH bytes each;
    // modelTest steps through the frames by this layout.
    std::vector<uint8_t> out(size_t(frames) * 3 * kW * kH);
    for (uint8_t& b : out)
        b = uint8_t(random() >> 24);
    // The bytes are the top eight bits of each 32-bit draw, so every value from 0 to 255 is
    // equally likely.
    return out;
}

// Division by 16 rounded down rather than towards zero, as plain integer division would do. For
// -33 it gives -((15 + 33) / 16) = -3, which leaves a remainder of 15; plain division would give
// -2 and a remainder of -1.
int floorDiv16(int v)
{
    return v >= 0 ? v / 16 : -((15 - v) / 16);
}

// One row of n samples at stride apart, filtered by the model at positions
// 2i + offset / 16 for a halved direction (the samples kept otherwise).
std::vector<double> modelLine(const std::vector<double>& in, bool halve, int offset)
{
    // Works in one direction at a time; modelTest calls it for rows and then for columns. A
    // direction that is not halved comes back unchanged, and its offset is ignored.
    const int n = int(in.size());
    if (!halve)
        return in;
    // Rounded up, so a line of odd length keeps a sample for its last input.
    std::vector<double> out(size_t(n + 1) / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        // The output's position in sixteenths of an input sample: 2i samples are 32i sixteenths.
        // With i = 1 and an offset of 8 this is 40, which splits into whole sample 2 and phase 8.
        const int at = 32 * int(i) + offset;
        const int whole = floorDiv16(at);
        // The phase, at - 16 * whole, picks the row of taps. It stays within 0 to 15 for negative
        // positions too, because floorDiv16 rounds down; with truncating division the index could
        // fall below zero.
        const float* taps = modelFilter().taps[at - 16 * whole];
        double sum = 0;
        for (int k = 0; k < kModelTaps; ++k) {
            int s = whole + kModelFirstTap + k;
            // Taps that reach past either end read the nearest edge sample, so the edge is
            // repeated outwards and no index leaves the line.
            s = s < 0 ? 0 : s >= n ? n - 1 : s;
            sum += double(taps[k]) * in[size_t(s)];
        }
        // Kept as an unrounded double, so that the two passes of modelTest round once at the end
        // and not once per direction.
        out[i] = sum;
    }
    return out;
}

// A raw 8-bit test made from 4:4:4 frames: the luma kept, each chroma
// plane the model's at its own offset (sixteenths across, down).
std::vector<uint8_t> modelTest(const std::vector<uint8_t>& ref, Subsampling s, Offset cb, Offset cr)
{
    // The reference must hold whole 4:4:4 frames: the loop below steps by three planes and reads
    // all three without checking how much is left.
    const size_t plane = size_t(kW) * kH;
    const int cw = halvesAcross(s) ? kW / 2 : kW;
    const int ch = halvesDown(s) ? kH / 2 : kH;
    std::vector<uint8_t> out;
    for (size_t base = 0; base < ref.size(); base += 3 * plane) {
        // The luma is copied byte for byte, so that only the chroma differs between the reference
        // and the test.
        out.insert(out.end(), ref.begin() + long(base), ref.begin() + long(base + plane));
        for (int p = 1; p <= 2; ++p) {
            // Each chroma plane has its own offset, which lets a test set Cb and Cr apart.
            const Offset o = p == 1 ? cb : cr;
            std::vector<std::vector<double>> rows;
            // The first pass filters all kH rows across. They are all kept, at cw samples each,
            // since the second pass needs full columns to filter down.
            for (int y = 0; y < kH; ++y) {
                // The static_cast matters: written as size_t(kW), the line would be parsed as the
                // declaration of a function named row with a parameter kW, and not as a vector of
                // kW samples. The column below is written this way for the same reason.
                std::vector<double> row(static_cast<size_t>(kW));
                for (int x = 0; x < kW; ++x)
                    row[size_t(x)] = ref[base + size_t(p) * plane + size_t(y) * kW + size_t(x)];
                rows.push_back(modelLine(row, halvesAcross(s), o.x));
            }
            std::vector<uint8_t> chroma(size_t(cw) * ch);
            for (int x = 0; x < cw; ++x) {
                std::vector<double> column(static_cast<size_t>(kH));
                for (int y = 0; y < kH; ++y)
                    column[size_t(y)] = rows[size_t(y)][size_t(x)];
                // The second pass turns a column of kH samples into ch of them. The column already
                // holds the samples filtered across, so the result has both offsets applied.
                const std::vector<double> down = modelLine(column, halvesDown(s), o.y);
                for (int y = 0; y < ch; ++y) {
                    // Rounds to the nearest integer, halves upwards. The next line limits the
                    // value to 0 to 255 before the cast, because converting a double outside the
                    // range of uint8_t is undefined.
                    const double v = std::floor(down[size_t(y)] + 0.5);
                    chroma[size_t(y) * cw + size_t(x)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            }
            out.insert(out.end(), chroma.begin(), chroma.end());
        }
    }
    return out;
}

// The bytes of one 8-bit test frame: a full luma plane and two chroma planes. For 4:2:0 that is
// 12288 + 2 * 64 * 48 = 18432, for 4:2:2 or 4:4:0 24576. A caller with 10-bit samples has to
// double it.
size_t testFrameBytes(Subsampling s)
{
    return size_t(kW) * kH +
           2 * size_t(halvesAcross(s) ? kW / 2 : kW) * size_t(halvesDown(s) ? kH / 2 : kH);
}

// A Y4M file around raw frames of frameBytes each.
std::vector<uint8_t> wrapY4m(const std::vector<uint8_t>& raw, const std::string& fields,
                             size_t frameBytes)
{
    // The fields go in as one string after the frame rate, such as "Ip C420jpeg", so a test
    // chooses the interlacing, colour space and X tags that the probe gets to read. The size is
    // always kW x kH, and frameBytes has to match the colour space named in the fields.
    const std::string header =
        "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 " + fields + "\n";
    return joinY4m(header, raw, frameBytes);
}

ProgramResult probe(const ScratchDir& dir, const std::vector<std::string>& args)
{
    // Width and height come first on the command line, so callers give only what follows them. The
    // program runs in the scratch directory, which is why the tests can pass bare file names and
    // find the same names in the report.
    std::vector<std::string> all = {std::to_string(kW), std::to_string(kH)};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(kProbe, all, dir.path());
}

// The probe's JSON read back by python3's parser, which refuses anything
// but one object (and here a key given twice): every value by its path
// ("cb.sharpness.vertical"), as python3 writes it back in JSON.
std::map<std::string, std::string> parseJson(const ScratchDir& dir, const std::string& json)
{
    // The same file name is written again for each report, so a result has to be read before the
    // next call. It is read here at once, and the caller gets a map of its own.
    writeFileBytes(dir.file("report.json"), std::vector<uint8_t>(json.begin(), json.end()));
    // By default python3 would keep the last of two equal keys without a word, so the hook asserts
    // that there are none. Only objects are walked into: a list, such as the warnings, is printed
    // whole as one value, and a null that stands for an object appears under that object's own
    // key.
    static const char kScript[] =
        "import json, sys\n"
        "def pairs(items):\n"
        "    keys = [k for k, v in items]\n"
        "    assert len(keys) == len(set(keys)), keys\n"
        "    return dict(items)\n"
        "def walk(path, v):\n"
        "    if isinstance(v, dict):\n"
        "        for k, x in v.items():\n"
        "            walk(path + [k], x)\n"
        "    else:\n"
        "        print('.'.join(path) + '=' + json.dumps(v))\n"
        "walk([], json.load(open(sys.argv[1]), object_pairs_hook=pairs))\n";
    const ProgramResult r =
        runProgram("/usr/bin/env", {"python3", "-c", kScript, "report.json"}, dir.path());
    std::map<std::string, std::string> values;
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
    // After a failure the map may lack keys, and the callers' at() then throws, which gtest also
    // counts as a failure.
    EXPECT_EQ(r.exitStatus, 0) << r.err << json;
    std::istringstream lines(r.out);
    std::string line;
    // Splits at the first equals sign: the keys hold none, but a value may, as the warning with
    // XCOLORRANGE=FULL does. json.dumps escapes line breaks inside strings, so each value stays on
    // one line.
    while (std::getline(lines, line))
        values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return values;
}

// A missing key or a value that is not wholly a number gives NaN. Every ordered comparison with
// NaN is false, so the EXPECT_GT and EXPECT_LE checks that use this fail instead of passing by
// accident.
double number(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto at = values.find(key);
    if (at == values.end())
        return std::nan("");
    char* end = nullptr;
    const double v = std::strtod(at->second.c_str(), &end);
    // The text must be used up to its end and must not be empty of digits: for "null" strtod stops
    // at the first character, and for a quoted string it stops at the quote.
    return *end == '\0' && end != at->second.c_str() ? v : std::nan("");
}

const char* subsampleWord(Subsampling s)
{
    // The word that -subsample takes. Whatever is neither 4:2:0 nor 4:2:2 is taken as 4:4:0, so
    // another layout would need its own case here.
    return s == Subsampling::S420 ? "420" : s == Subsampling::S422 ? "422" : "440";
}

// ---- named sitings ----

// Each named siting of each layout, probed from a test made there: the
// text names it with its H.273 type, Y4M tag and ffmpeg word, and so does
// the JSON.
TEST(SitingProbeReportEdges, EveryNamedSitingIsPrintedWithItsFlags)
{
    struct Case {
        Subsampling s;
        // Where both chroma planes are placed, in sixteenths of a luma sample across and down: {0,
        // 8} is (0, 0.5).
        Offset at;
        std::string block;                     // from "Nearest named siting: "
        std::string name, y4m, type, ffmpeg;   // the JSON's, as python3 writes them
    };
    // The H.273 and x265 lines shared by the 4:2:2 and 4:4:0 cases, where the report has no number
    // to give; the JSON has null there.
    const std::string none273 =
        "  H.273 chroma_sample_loc_type:   none (it is defined for 4:2:0)\n"
        "  x265 and x264:                  none (--chromaloc is for 4:2:0)\n";
    // Builds the same two lines for 4:2:0, where one number serves both: type 2 is also
    // --chromaloc 2.
    auto flags = [](const char* type) {
        return std::string("  H.273 chroma_sample_loc_type:   ") + type +
               "\n  x265 and x264:                  --chromaloc " + type + "\n";
    };
    // The 4:2:0 cases run through types 0 to 5 in order. A layout that halves one direction keeps
    // 0 in the other. The 4:4:0 cases therefore expect the ffmpeg words that 4:2:0 has at 0
    // across: topleft, left and bottomleft for 0, 8 and 16 sixteenths down.
    const std::vector<Case> cases = {
        {Subsampling::S420,
         {0, 8},
         "left (0, 0.5), 0 luma samples away\n  Y4M tag:                        C420mpeg2\n" +
             flags("0") + "  ffmpeg:                         -chroma_sample_location left\n",
         "\"left\"",
         "\"C420mpeg2\"",
         "0",
         "\"left\""},
        {Subsampling::S420,
         {8, 8},
         "centre (0.5, 0.5), 0 luma samples away\n  Y4M tag:                        C420jpeg\n" +
             flags("1") + "  ffmpeg:                         -chroma_sample_location center\n",
         "\"centre\"",
         "\"C420jpeg\"",
         "1",
         "\"center\""},
        {Subsampling::S420,
         {0, 0},
         "top-left (0, 0), 0 luma samples away\n  Y4M tag:                        none "
         "(C420paldv: top-left to ffmpeg, alternate Cb and Cr rows to mjpegtools)\n" +
             flags("2") + "  ffmpeg:                         -chroma_sample_location topleft\n",
         "\"top-left\"",
         "null",
         "2",
         "\"topleft\""},
        {Subsampling::S420,
         {8, 0},
         "top (0.5, 0), 0 luma samples away\n  Y4M tag:                        none\n" +
             flags("3") + "  ffmpeg:                         -chroma_sample_location top\n",
         "\"top\"",
         "null",
         "3",
         "\"top\""},
        {Subsampling::S420,
         {0, 16},
         "bottom-left (0, 1), 0 luma samples away\n  Y4M tag:                        none\n" +
             flags("4") + "  ffmpeg:                         -chroma_sample_location bottomleft\n",
         "\"bottom-left\"",
         "null",
         "4",
         "\"bottomleft\""},
        {Subsampling::S420,
         {8, 16},
         "bottom (0.5, 1), 0 luma samples away\n  Y4M tag:                        none\n" +
             flags("5") + "  ffmpeg:                         -chroma_sample_location bottom\n",
         "\"bottom\"",
         "null",
         "5",
         "\"bottom\""},
        {Subsampling::S422,
         {0, 0},
         "left (0, -), 0 luma samples away\n  Y4M tag:                        C422\n" + none273 +
             "  ffmpeg:                         -chroma_sample_location left\n",
         "\"left\"",
         "\"C422\"",
         "null",
         "\"left\""},
        {Subsampling::S422,
         {8, 0},
         "centre (0.5, -), 0 luma samples away\n  Y4M tag:                        none (C422 "
         "is co-sited)\n" +
             none273 + "  ffmpeg:                         -chroma_sample_location center\n",
         "\"centre\"",
         "null",
         "null",
         "\"center\""},
        {Subsampling::S440,
         {0, 0},
         "top (-, 0), 0 luma samples away\n  Y4M tag:                        none (Y4M has no "
         "4:4:0)\n" +
             none273 + "  ffmpeg:                         -chroma_sample_location topleft\n",
         "\"top\"",
         "null",
         "null",
         "\"topleft\""},
        {Subsampling::S440,
         {0, 8},
         "centre (-, 0.5), 0 luma samples away\n  Y4M tag:                        none (Y4M has "
         "no 4:4:0)\n" +
             none273 + "  ffmpeg:                         -chroma_sample_location left\n",
         "\"centre\"",
         "null",
         "null",
         "\"left\""},
        {Subsampling::S440,
         {0, 16},
         "bottom (-, 1), 0 luma samples away\n  Y4M tag:                        none (Y4M has "
         "no 4:4:0)\n" +
             none273 + "  ffmpeg:                         -chroma_sample_location bottomleft\n",
         "\"bottom\"",
         "null",
         "null",
         "\"bottomleft\""},
    };
    ScratchDir dir;
    // One reference serves all cases and is written once; t.yuv is written anew for each of them.
    const std::vector<uint8_t> ref = noiseFrames(1, 1);
    writeFileBytes(dir.file("ref.yuv"), ref);
    for (const Case& c : cases) {
        // Both planes get the same offset, so their mean is exactly the named siting, and the
        // distance must print as plain 0.
        writeFileBytes(dir.file("t.yuv"), modelTest(ref, c.s, c.at, c.at));
        const std::string what = std::string(subsampleWord(c.s)) + " at " + std::to_string(c.at.x) +
                                 ", " + std::to_string(c.at.y);
        const ProgramResult r = probe(dir, {"ref.yuv", "t.yuv", "-subsample", subsampleWord(c.s)});
        ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
        // The leading line break ties the match to the start of a line. ASSERT on the result,
        // since substr with npos would throw.
        const size_t at = r.out.find("\nNearest named siting: ");
        ASSERT_NE(at, std::string::npos) << what << ": " << r.out;
        // 23 is the length of the searched text: the line break and the 22 characters of "Nearest
        // named siting: ". Comparing the block as one piece checks the order of the flag lines
        // too, and that nothing stands between them.
        EXPECT_EQ(r.out.substr(at + 23, c.block.size()), c.block) << what << ": " << r.out;
        EXPECT_EQ(r.out.find("\nwarning: "), std::string::npos) << what << ": " << r.out;

        // The same files again with -json, so the text and the JSON are held to the same siting.
        const ProgramResult j =
            probe(dir, {"ref.yuv", "t.yuv", "-subsample", subsampleWord(c.s), "-json"});
        ASSERT_EQ(j.exitStatus, 0) << what << ": " << j.err;
        const std::map<std::string, std::string> v = parseJson(dir, j.out);
        // The values are compared as JSON text: a string keeps its quotes, and null differs from
        // the string "null".
        EXPECT_EQ(v.at("nearest.name"), c.name) << what;
        EXPECT_EQ(v.at("nearest.y4m"), c.y4m) << what;
        EXPECT_EQ(v.at("nearest.chroma_sample_loc_type"), c.type) << what;
        EXPECT_EQ(v.at("nearest.ffmpeg"), c.ffmpeg) << what;
        EXPECT_EQ(v.at("nearest.distance"), "0") << what;
        EXPECT_EQ(v.at("warnings"), "[]") << what;
    }
}

// ---- the checks at 1/8 luma sample ----

// Each check at its limit, across and down: 2/16 apart passes, 3/16 does
// not. The warnings are the report's whole list.
TEST(SitingProbeReportEdges, EachCheckWarnsJustPastOneEighthInEitherDirection)
{
    struct Case {
        const char* what;
        Subsampling s;
        // The planes' own offsets in sixteenths. They differ where the distance between the planes
        // is checked, and in the case that puts them at opposite ends of the search.
        Offset cb, cr;
        std::string y4m;       // the test's header fields (a claim); empty: raw
        std::string nearest;   // the text's nearest line, after "Nearest named siting: "
        // The texts without the "warning: " prefix, in the order the report prints them; the
        // comparison below depends on that order.
        std::vector<std::string> warnings;
    };
    // The start of the warning about separate planes; each case adds the two positions. The
    // nearest siting is taken from the mean of the planes, so 3/16 between them puts the mean
    // 1.5/16 = 0.09375 from the siting where Cb stands.
    const std::string apart = "Cb and Cr sit apart, by more than 1/8 luma sample: ";
    // The search stops at 2 luma samples, so planes made at 33/16 = 2.0625 are reported at 2 or -2
    // with this warning.
    const std::string end = " at the end of the search (-2 .. 2 luma samples): the chroma may "
                            "sit further off";
    // The limit holds for each direction by itself. The paldv case at {2, 2} is 0.177 away from
    // its claim in a straight line, yet it expects no warning, as neither direction passes 1/8.
    // Being far from every named siting is no warning either: it only adds a remark to the nearest
    // line.
    const std::vector<Case> cases = {
        {"planes 2/16 apart across",
         Subsampling::S420,
         {0, 8},
         {2, 8},
         "",
         "left (0, 0.5), 0.0625 luma samples away\n",
         {}},
        {"planes 3/16 apart across",
         Subsampling::S420,
         {0, 8},
         {3, 8},
         "",
         "left (0, 0.5), 0.09375 luma samples away\n",
         {apart + "Cb at (0, 0.5), Cr at (0.1875, 0.5); their mean is neither plane's siting"}},
        {"planes 2/16 apart down",
         Subsampling::S420,
         {0, 8},
         {0, 10},
         "",
         "left (0, 0.5), 0.0625 luma samples away\n",
         {}},
        {"planes 3/16 apart down",
         Subsampling::S420,
         {0, 8},
         {0, 11},
         "",
         "left (0, 0.5), 0.09375 luma samples away\n",
         {apart + "Cb at (0, 0.5), Cr at (0, 0.6875); their mean is neither plane's siting"}},
        {"planes 3/16 apart in 4:2:2",
         Subsampling::S422,
         {8, 0},
         {11, 0},
         "",
         "centre (0.5, -), 0.09375 luma samples away\n",
         {apart + "Cb at (0.5, -), Cr at (0.6875, -); their mean is neither plane's siting"}},
        {"planes 3/16 apart in 4:4:0",
         Subsampling::S440,
         {0, 0},
         {0, 3},
         "",
         "top (-, 0), 0.09375 luma samples away\n",
         {apart + "Cb at (-, 0), Cr at (-, 0.1875); their mean is neither plane's siting"}},
        {"named 2/16 off across",
         Subsampling::S420,
         {2, 8},
         {2, 8},
         "",
         "left (0, 0.5), 0.125 luma samples away\n",
         {}},
        {"named 3/16 off across",
         Subsampling::S420,
         {3, 8},
         {3, 8},
         "",
         "left (0, 0.5), 0.1875 luma samples away (none is within 1/8 luma sample)\n",
         {}},
        {"named 2/16 off down",
         Subsampling::S420,
         {8, 6},
         {8, 6},
         "",
         "centre (0.5, 0.5), 0.125 luma samples away\n",
         {}},
        {"named 3/16 off down",
         Subsampling::S420,
         {8, 5},
         {8, 5},
         "",
         "centre (0.5, 0.5), 0.1875 luma samples away (none is within 1/8 luma sample)\n",
         {}},
        {"claim 2/16 off down",
         Subsampling::S420,
         {8, 10},
         {8, 10},
         "Ip C420jpeg",
         "centre (0.5, 0.5), 0.125 luma samples away\n",
         {}},
        {"claim 3/16 off down",
         Subsampling::S420,
         {8, 11},
         {8, 11},
         "Ip C420jpeg",
         "centre (0.5, 0.5), 0.1875 luma samples away (none is within 1/8 luma sample)\n",
         {"the test's Y4M header tells (0.5, 0.5), but its chroma sits at (0.5, 0.6875)"}},
        {"claim 2/16 off across",
         Subsampling::S420,
         {2, 8},
         {2, 8},
         "Ip C420p10 XQSPHASE=0,2",
         "",
         {}},
        {"claim 3/16 off across",
         Subsampling::S420,
         {-3, 8},
         {-3, 8},
         "Ip C420mpeg2",
         "left (0, 0.5), 0.1875 luma samples away (none is within 1/8 luma sample)\n",
         {"the test's Y4M header tells (0, 0.5), but its chroma sits at (-0.1875, 0.5)"}},
        {"C420paldv claims top-left", Subsampling::S420, {2, 2}, {2, 2}, "Ip C420paldv", "", {}},
        {"C420paldv 3/16 off down",
         Subsampling::S420,
         {0, 3},
         {0, 3},
         "Ip C420paldv",
         "",
         {"the test's Y4M header tells (0, 0), but its chroma sits at (0, 0.1875)"}},
        {"claim 3/16 off in 4:2:2",
         Subsampling::S422,
         {5, 0},
         {5, 0},
         "Ip C422 XQSPHASE=2,0",
         "centre (0.5, -), 0.1875 luma samples away (none is within 1/8 luma sample)\n",
         {"the test's Y4M header tells (0.5, -), but its chroma sits at (0.3125, -)"}},
        {"end of the search down",
         Subsampling::S420,
         {0, 33},
         {0, -33},
         "",
         "",
         {apart + "Cb at (0, 2), Cr at (0, -2); their mean is neither plane's siting",
          "Cb's vertical position is" + end, "Cr's vertical position is" + end}},
        {"end of the search across",
         Subsampling::S422,
         {33, 0},
         {33, 0},
         "",
         "",
         {"Cb's horizontal position is" + end, "Cr's horizontal position is" + end}},
        {"end of the search both ways",
         Subsampling::S420,
         {-33, 33},
         {-33, 33},
         "",
         "",
         {"Cb's horizontal and vertical positions are" + end,
          "Cr's horizontal and vertical positions are" + end}},
    };
    // The samples at 10 bits: 16-bit words, four times the value.
    auto tenBits = [](const std::vector<uint8_t>& bytes) {
        // Low byte first. A value of 200 becomes 800: the low byte is 800 - 3 * 256 = 32, which
        // the cast keeps of b << 2, and the high byte is 200 >> 6 = 3.
        std::vector<uint8_t> deep;
        for (uint8_t b : bytes) {
            deep.push_back(uint8_t(b << 2));
            deep.push_back(uint8_t(b >> 6));
        }
        return deep;
    };
    ScratchDir dir;
    const std::vector<uint8_t> ref = noiseFrames(1, 2);
    writeFileBytes(dir.file("ref.yuv"), ref);
    // The 10-bit reference is for the case whose header says C420p10: reference and test are made
    // at the same depth and hold the same values times four.
    writeFileBytes(dir.file("ref10.yuv"), tenBits(ref));
    for (const Case& c : cases) {
        std::vector<uint8_t> test = modelTest(ref, c.s, c.cb, c.cr);
        std::vector<std::string> args = {"ref.yuv", "t.yuv", "-subsample", subsampleWord(c.s)};
        // A raw test needs -subsample to tell its layout and makes no claim about its siting. A
        // Y4M test brings both in its header, so the arguments are replaced without that option.
        if (!c.y4m.empty()) {
            const bool deep = c.y4m.find("p10") != std::string::npos;
            // The samples are widened before the frames are wrapped, and the frame size doubles
            // with them; if only one of the two changed, the frames would be cut in the wrong
            // places.
            test =
                wrapY4m(deep ? tenBits(test) : test, c.y4m, testFrameBytes(c.s) * (deep ? 2 : 1));
            args = {deep ? "ref10.yuv" : "ref.yuv", "t.y4m"};
        }
        writeFileBytes(dir.file(args[1]), test);
        const ProgramResult r = probe(dir, args);
        ASSERT_EQ(r.exitStatus, 0) << c.what << ": " << r.err;
        // Gathers all the warnings, one to a line. 10 is the length of the line break and
        // "warning: ", and the search goes on from at + 1, so a warning directly below another is
        // found as well.
        std::string warned;
        for (size_t at = r.out.find("\nwarning: "); at != std::string::npos;
             at = r.out.find("\nwarning: ", at + 1))
            warned += r.out.substr(at + 10, r.out.find('\n', at + 1) - at - 10) + "\n";
        std::string expected;
        for (const std::string& w : c.warnings)
            expected += w + "\n";
        // Comparing the joined texts makes a warning too many, one missing or a changed order fail
        // alike.
        EXPECT_EQ(warned, expected) << c.what << ": " << r.out;
        // Cases whose concern is only the warnings leave the nearest line empty, and it is not
        // checked for them.
        if (!c.nearest.empty()) {
            EXPECT_NE(r.out.find("\nNearest named siting: " + c.nearest), std::string::npos)
                << c.what << ": " << r.out;
        }
        // The JSON's list is the same.
        args.push_back("-json");
        const ProgramResult j = probe(dir, args);
        ASSERT_EQ(j.exitStatus, 0) << c.what << ": " << j.err;
        const std::map<std::string, std::string> v = parseJson(dir, j.out);
        // Rebuilds the list as json.dumps writes it, with a comma and a space between the strings.
        // This works without escaping because none of the expected warnings holds a double quote
        // or a backslash.
        std::string list = "[";
        for (size_t n = 0; n < c.warnings.size(); ++n)
            list += (n > 0 ? ", \"" : "\"") + c.warnings[n] + "\"";
        EXPECT_EQ(v.at("warnings"), list + "]") << c.what;
    }
}

// ---- numbers and strings ----

// A mean of two sixteenths needs five decimals in the text and the JSON;
// the JSON's every key reads back through a parser, file names with a
// quote, a backslash and a tab included.
TEST(SitingProbeReportEdges, TheJsonReadsBackWithEveryKeyAndPositionsKeepFiveDecimals)
{
    ScratchDir dir;
    const std::vector<uint8_t> ref = noiseFrames(3, 3);
    // The real names hold a double quote and a backslash, and the test's also a tab. The text
    // report is expected to print them as they are, the JSON to escape them.
    const std::string refName = "r\"ef\\1.y4m";
    const std::string testName = "t\"e\\s\tt.y4m";
    writeFileBytes(dir.file(refName), wrapY4m(ref, "Ip C444 XCOLORRANGE=FULL", ref.size() / 3));
    // The test is made from the first two of the reference's three frames, so the counts differ
    // and -frames 2 is needed. Cb at (0, 8) and Cr at (1, 7) sixteenths give a mean of (0.5, 7.5)
    // / 16 = (0.03125, 0.46875).
    const std::vector<uint8_t> test =
        modelTest(std::vector<uint8_t>(ref.begin(), ref.begin() + long(2 * ref.size() / 3)),
                  Subsampling::S420, {0, 8}, {1, 7});
    writeFileBytes(dir.file(testName), wrapY4m(test, "Ip C420mpeg2 XCOLORRANGE=LIMITED",
                                               testFrameBytes(Subsampling::S420)));

    const ProgramResult r = probe(dir, {refName, testName, "-frames", "2"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Everything up to and including the first blank line, so the head of the report is compared
    // whole.
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2),
              "sitingprobe: test \"" + testName + "\" against reference \"" + refName +
                  "\"\n128 x 96, 4:2:0, 8 bits, 2 frames (the reference holds 3, the test 2)\n\n")
        << r.out;
    EXPECT_NE(r.out.find("\n  Cr         0.0625    0.4375  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  mean      0.03125   0.46875\n"), std::string::npos) << r.out;
    // The mean is 0.03125 off in both directions, and the square root of 2 * 0.03125 * 0.03125 is
    // 0.04419 at five decimals.
    EXPECT_NE(r.out.find("\nNearest named siting: left (0, 0.5), 0.04419 luma samples away\n"),
              std::string::npos)
        << r.out;
    // Kept in a variable because the same sentence is expected in the text and as the only entry
    // of the JSON's list.
    const std::string range =
        "the reference's Y4M header tells XCOLORRANGE=FULL and the test's XCOLORRANGE=LIMITED: a "
        "range conversion changes the chroma's values, which the fit counts as error";
    EXPECT_NE(r.out.find("\nwarning: " + range + "\n"), std::string::npos) << r.out;

    const ProgramResult j = probe(dir, {refName, testName, "-frames", "2", "-json"});
    ASSERT_EQ(j.exitStatus, 0) << j.err;
    const std::map<std::string, std::string> v = parseJson(dir, j.out);
    // The values that can be known exactly; the measured ones are checked by range at the end.
    // luma_psnr is expected to be null here, where the test's luma is a copy of the reference's,
    // and the claim of (0, 0.5) comes from the C420mpeg2 tag.
    const std::map<std::string, std::string> exact = {
        {"reference", "\"r\\\"ef\\\\1.y4m\""},
        {"test", "\"t\\\"e\\\\s\\tt.y4m\""},
        {"width", "128"},
        {"height", "96"},
        {"subsampling", "\"4:2:0\""},
        {"depth", "8"},
        {"frames", "2"},
        {"reference_frames", "3"},
        {"test_frames", "2"},
        {"frames_in_files", "2"},
        {"horizontal", "0.03125"},
        {"vertical", "0.46875"},
        {"cb.horizontal", "0"},
        {"cb.vertical", "0.5"},
        {"cr.horizontal", "0.0625"},
        {"cr.vertical", "0.4375"},
        {"luma_psnr", "null"},
        {"nearest.name", "\"left\""},
        {"nearest.horizontal", "0"},
        {"nearest.vertical", "0.5"},
        {"nearest.distance", "0.04419"},
        {"nearest.y4m", "\"C420mpeg2\""},
        {"nearest.chroma_sample_loc_type", "0"},
        {"nearest.ffmpeg", "\"left\""},
        {"claimed.horizontal", "0"},
        {"claimed.vertical", "0.5"},
        {"warnings", "[\"" + range + "\"]"},
    };
    for (const auto& [key, value] : exact) {
        // Checked before at(), so that a missing key is reported by name along with the JSON and
        // does not end the test with an exception.
        ASSERT_TRUE(v.count(key)) << key << " missing: " << j.out;
        EXPECT_EQ(v.at(key), value) << key;
    }
    // A direction the layout does not halve is null wherever it stands,
    // and so is a claim that no header tells.
    writeFileBytes(dir.file("ref.yuv"), ref);
    // Both planes sit 3 sixteenths down, so 0.1875 is expected as the vertical position and also
    // as the distance from "top".
    writeFileBytes(dir.file("t440.yuv"), modelTest(ref, Subsampling::S440, {0, 3}, {0, 3}));
    const std::map<std::string, std::string> v440 =
        parseJson(dir, probe(dir, {"ref.yuv", "t440.yuv", "-subsample", "440", "-json"}).out);
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"subsampling", "\"4:4:0\""},
             {"horizontal", "null"},
             {"vertical", "0.1875"},
             {"cb.horizontal", "null"},
             {"cr.horizontal", "null"},
             {"cb.sharpness.horizontal", "null"},
             {"cr.sharpness.horizontal", "null"},
             {"nearest.name", "\"top\""},
             {"nearest.horizontal", "null"},
             {"nearest.vertical", "0"},
             {"nearest.distance", "0.1875"},
             {"claimed", "null"},
             {"frames", "3"},
             {"reference_frames", "3"},
             {"test_frames", "3"},
             {"frames_in_files", "3"},
         }) {
        ASSERT_TRUE(v440.count(key)) << key;
        EXPECT_EQ(v440.at(key), value) << key;
    }

    // The measures: numbers in their ranges (exact model fits).
    for (const char* plane : {"cb", "cr"}) {
        const std::string p = plane;
        // Rounding to 8 bits alone leaves a mean squared error near 1/12, or about 59 dB, so 45
        // leaves room for samples limited to 0 to 255. A key that is missing comes back as NaN and
        // fails.
        EXPECT_GT(number(v, p + ".psnr"), 45) << p;
        EXPECT_GT(number(v, p + ".explained"), 0.99) << p;
        EXPECT_LE(number(v, p + ".explained"), 1) << p;
        EXPECT_GT(number(v, p + ".sharpness.horizontal"), 1) << p;
        EXPECT_GT(number(v, p + ".sharpness.vertical"), 1) << p;
    }
}

// ---- inputs ----

// A Y4M file of mixed fields is refused, as reference or test, and an
// interlaced one by -cost; It and Ib tests are probed field by field;
// a range told by one header only, or the same by both, is no warning;
// files of other frame counts are probed with -frames up to the fewer.
TEST(SitingProbeReportEdges, InterlacedRangesAndFrameCounts)
{
    ScratchDir dir;
    const std::vector<uint8_t> ref = noiseFrames(4, 4);
    const size_t refFrame = ref.size() / 4;
    const size_t frame = testFrameBytes(Subsampling::S420);
    // Made at the centre siting, which the C420jpeg tags below also claim, so the runs that
    // succeed have no reason for a warning about the siting.
    const std::vector<uint8_t> test = modelTest(ref, Subsampling::S420, {8, 8}, {8, 8});
    // The first frame alone, for the files that are shorter than the reference.
    const std::vector<uint8_t> first(test.begin(), test.begin() + long(frame));
    writeFileBytes(dir.file("ref.yuv"), ref);
    writeFileBytes(dir.file("t.yuv"), test);
    writeFileBytes(dir.file("one.yuv"), first);
    writeFileBytes(dir.file("ref1.yuv"),
                   std::vector<uint8_t>(ref.begin(), ref.begin() + long(refFrame)));
    writeFileBytes(dir.file("one.y4m"), wrapY4m(first, "C420jpeg", frame));
    writeFileBytes(dir.file("full.y4m"), wrapY4m(test, "Ip C420jpeg XCOLORRANGE=FULL", frame));
    // A header that leaves the interlacing unknown; the runs below expect it to be probed without
    // a warning.
    writeFileBytes(dir.file("unknown.y4m"), wrapY4m(test, "I? C420jpeg", frame));
    writeFileBytes(dir.file("ref_full.y4m"), wrapY4m(ref, "C444 XCOLORRANGE=FULL", refFrame));
    // The frames are the same for each field order and only the header's tag differs, so what the
    // probe makes of these files follows from the tag.
    for (const char* i : {"t", "b", "m"}) {
        writeFileBytes(dir.file(std::string("i") + i + ".y4m"),
                       wrapY4m(test, std::string("I") + i + " C420jpeg", frame));
        writeFileBytes(dir.file(std::string("ref_i") + i + ".y4m"),
                       wrapY4m(ref, std::string("I") + i + " C444", refFrame));
    }

    struct Refusal {
        // Without width and height, which the loop adds, because their place depends on the mode.
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {{"ref.yuv", "im.y4m"},
         "ERROR: the test \"im.y4m\" has mixed fields (Im): sitingprobe probes progressive "
         "frames and interlaced ones of one field order (It, Ib)\n"},
        {{"ref_im.y4m", "t.yuv"},
         "ERROR: the reference \"ref_im.y4m\" has mixed fields (Im): sitingprobe probes "
         "progressive frames and interlaced ones of one field order (It, Ib)\n"},
        {{"-cost", "ref_it.y4m"},
         "ERROR: the reference \"ref_it.y4m\" is interlaced (It): -cost measures the round "
         "trips of progressive frames\n"},
        {{"-cost", "ref_ib.y4m"},
         "ERROR: the reference \"ref_ib.y4m\" is interlaced (Ib): -cost measures the round "
         "trips of progressive frames\n"},

        {{"ref.yuv", "one.y4m"},
         "ERROR: the test \"one.y4m\" holds 1 frame, the reference 4 frames\n"},
        {{"ref.yuv", "one.y4m", "-frames", "2"},
         "ERROR: the test \"one.y4m\" holds 1 frame, the reference 4 frames: with -frames 2, both "
         "must hold 2 at least\n"},
        {{"ref.yuv", "one.yuv", "-frames", "2"},
         "ERROR: the test \"one.yuv\" holds 1 frame, the reference 4 frames: with -frames 2, both "
         "must hold 2 at least\n"},
        {{"ref1.yuv", "t.yuv", "-frames", "2"},
         "ERROR: the test \"t.yuv\" holds 4 frames, the reference 1 frame: with -frames 2, both "
         "must hold 2 at least\n"},
    };
    for (const Refusal& c : refusals) {
        std::vector<std::string> args = c.args;
        // With -cost the option stands before the sizes; otherwise the sizes come first.
        if (args[0] == "-cost")
            args = {"-cost", std::to_string(kW), std::to_string(kH), args[1]};
        else
            args.insert(args.begin(), {std::to_string(kW), std::to_string(kH)});
        const ProgramResult r = runProgram(kProbe, args, dir.path());
        EXPECT_EQ(r.exitStatus, 1) << args[2];
        // A refused input must leave standard output empty, so a caller that reads the report does
        // not get part of one.
        EXPECT_EQ(r.out, "") << args[2];
        EXPECT_EQ(r.err, c.message) << args[2];
    }

    // Other frame counts with -frames: a 1-frame test against 4, and 4
    // against 1, raw and Y4M.
    struct Run {
        std::vector<std::string> args;
        std::string frames;   // the header's frame text
        // The frames each file holds, not the number probed.
        int reference, test;
    };
    // Two forms of the frame text are covered: files of equal length give "3 of 4 frames", files
    // of different lengths name both counts. The last three rows have FULL in both headers or in
    // the reference's only, and none may bring a range warning.
    const std::vector<Run> runs = {
        {{"ref.yuv", "one.y4m", "-frames", "1"},
         "1 frame (the reference holds 4, the test 1)",
         4,
         1},
        {{"ref.yuv", "one.yuv", "-frames", "1"},
         "1 frame (the reference holds 4, the test 1)",
         4,
         1},
        {{"ref1.yuv", "t.yuv", "-frames", "1"},
         "1 frame (the reference holds 1, the test 4)",
         1,
         4},
        {{"ref_full.y4m", "full.y4m", "-frames", "3"}, "3 of 4 frames", 4, 4},
        {{"ref_full.y4m", "unknown.y4m"}, "4 of 4 frames", 4, 4},
        {{"ref_full.y4m", "t.yuv"}, "4 of 4 frames", 4, 4},
    };
    for (const Run& c : runs) {
        const ProgramResult r = probe(dir, c.args);
        ASSERT_EQ(r.exitStatus, 0) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.out.find("\n128 x 96, 4:2:0, 8 bits, " + c.frames + "\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("\nwarning: "), std::string::npos) << r.out;
        std::vector<std::string> json = c.args;
        json.push_back("-json");
        const std::map<std::string, std::string> v = parseJson(dir, probe(dir, json).out);
        // frames_in_files is the smaller count, whatever -frames asks for.
        const int fewer = std::min(c.reference, c.test);
        EXPECT_EQ(v.at("reference_frames"), std::to_string(c.reference)) << c.args[1];
        EXPECT_EQ(v.at("test_frames"), std::to_string(c.test)) << c.args[1];
        EXPECT_EQ(v.at("frames_in_files"), std::to_string(fewer)) << c.args[1];
        // With -frames, its number is the fourth argument and must come back as the frames probed.
        // Without it, all the frames that both files hold are expected.
        EXPECT_EQ(v.at("frames"), c.args.size() > 2 ? c.args[3] : std::to_string(fewer));
        EXPECT_EQ(v.at("nearest.name"), "\"centre\"") << c.args[1];
    }
}

// A C444alpha reference reads as its C444 frames: the alpha plane is
// passed over, by the probe and by -cost.
TEST(SitingProbeReportEdges, AnAlphaReferenceGivesTheReportOfItsColourPlanes)
{
    ScratchDir dir;
    const std::vector<uint8_t> ref = noiseFrames(2, 5);
    const size_t plane = size_t(kW) * kH;
    std::vector<uint8_t> alpha;
    for (size_t at = 0; at < ref.size(); at += 3 * plane) {
        // Copies the three colour planes of a frame and then adds a fourth plane of one value. The
        // value is taken from the frame's byte offset, 0 for the first frame and 36864 % 251 = 218
        // for the second, so a plane read out of place would change the report.
        alpha.insert(alpha.end(), ref.begin() + long(at), ref.begin() + long(at + 3 * plane));
        alpha.insert(alpha.end(), plane, uint8_t(at % 251));
    }
    writeFileBytes(dir.file("ref.yuv"), ref);
    // Four planes to a frame, as C444alpha has it. The raw reference has three, and the reports of
    // the two are compared.
    writeFileBytes(dir.file("ref.y4m"), wrapY4m(alpha, "Ip C444alpha", 4 * plane));
    writeFileBytes(dir.file("t.yuv"), modelTest(ref, Subsampling::S420, {4, 12}, {4, 12}));
    // Puts the command line together for either mode. -cost goes first and takes no test file; it
    // is given 4:2:2, while the probe runs on a 4:2:0 test without -subsample.
    auto run = [&](const std::string& reference, bool cost, bool json) {
        std::vector<std::string> args = {std::to_string(kW), std::to_string(kH), reference};
        if (cost) {
            args.insert(args.begin(), "-cost");
            args.insert(args.end(), {"-subsample", "422"});
        } else {
            args.push_back("t.yuv");
        }
        if (json)
            args.push_back("-json");
        return runProgram(kProbe, args, dir.path());
    };
    for (const bool cost : {false, true}) {
        for (const bool json : {false, true}) {
            const ProgramResult fromRaw = run("ref.yuv", cost, json);
            const ProgramResult fromAlpha = run("ref.y4m", cost, json);
            ASSERT_EQ(fromRaw.exitStatus, 0) << fromRaw.err;
            ASSERT_EQ(fromAlpha.exitStatus, 0) << fromAlpha.err;
            // The report names its reference file, so that name is changed before the comparison.
            // Both names have seven characters, so nothing else in the text moves, and the loop
            // ends because the new name no longer matches the one searched for.
            std::string expected = fromRaw.out;
            for (size_t at = expected.find("ref.yuv"); at != std::string::npos;
                 at = expected.find("ref.yuv", at))
                expected.replace(at, 7, "ref.y4m");
            EXPECT_EQ(fromAlpha.out, expected) << cost << json;
        }
    }
    // The frame count has to come from frames of four planes: the same bytes counted as three
    // planes each would not give 2.
    EXPECT_NE(run("ref.y4m", false, false).out.find(", 2 of 2 frames\n"), std::string::npos);
}

// The plane-size limit: one 16-bit plane of 2 GiB passes (and the probe
// goes on to the files), a row more is refused first.
TEST(SitingProbeReportEdges, APlaneOfTwoGibibytesPassesTheSizeCheckAndOneRowMoreDoesNot)
{
    ScratchDir dir;
    for (const bool cost : {false, true}) {
        // 32768 * 32768 samples of two bytes are exactly 2^31 bytes, which is 2 GiB; one row more
        // adds 65536 bytes. The reference does not exist, so the test needs no files of that size.
        std::vector<std::string> within = {"32768", "32768", "nope.yuv"};
        std::vector<std::string> beyond = {"32768", "32769", "nope.yuv"};
        if (cost) {
            within.insert(within.begin(), "-cost");
            beyond.insert(beyond.begin(), "-cost");
        } else {
            within.push_back("t.yuv");
            beyond.push_back("t.yuv");
        }
        ProgramResult r = runProgram(kProbe, within, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        // An error about opening the file shows that the size check was passed, since the size
        // would otherwise have been refused before it.
        EXPECT_EQ(r.err,
                  "ERROR: can't open the reference \"nope.yuv\": No such file or directory\n");
        r = runProgram(kProbe, beyond, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        // Only the first line of the error is compared; whatever may follow it is left open.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  "ERROR: 32768 x 32769 is too large: a plane would pass 2 GiB");
    }
}

// The SVG takes the mode a new file gets from the umask, and an old
// file's mode stays.
TEST(SitingProbeReportEdges, TheSvgGetsTheUmasksModeOrKeepsTheOldFilesMode)
{
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), noiseFrames(1, 6));
    // A file of one byte, so that the size check at the end also shows that the old content was
    // replaced.
    writeFileBytes(dir.file("old.svg"), {'x'});
    // chmod is not subject to the umask, so the file gets exactly 0604. Under the umask of 077
    // used below a new file could not have that mode, as 0666 would be cut to 0600, so the two
    // outcomes can be told apart.
    ASSERT_EQ(chmod(dir.file("old.svg").c_str(), 0604), 0);
    // The single quotes keep a program path with spaces in one piece when the shell reads the
    // line.
    const std::string run = "'" + kProbe + "' -cost 128 96 ref.yuv -svg ";
    // A new file starts from 0666 less the bits of the umask: 022 gives 0644 and 027 gives 0640.
    // The umask is set within the shell command, so the test process keeps its own.
    for (const auto& [line, file, mode] : std::vector<std::tuple<std::string, std::string, mode_t>>{
             {"umask 022 && " + run + "new.svg", "new.svg", 0644},
             {"umask 027 && " + run + "masked.svg", "masked.svg", 0640},
             {"umask 077 && " + run + "old.svg", "old.svg", 0604},
         }) {
        const ProgramResult r = runShell(line + " >/dev/null", dir.path());
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(dir.file(file).c_str(), &st), 0) << file;
        // Masks off the file type that st_mode also carries and keeps the permissions with the
        // set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode) << file;
        EXPECT_GT(st.st_size, 100) << file;
    }
}

}   // namespace
