// stillstack run as a user runs it: options, console text, files, status.
#include "image_builders.h"
#include "stillstack.h"
#include "test_support.h"
#include "../common/threads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kProgram = STILLSTACK_PATH;
const std::string kFixtures = FIXTURES_DIR;

const std::string kBannerAndHelp =
    "\n444 DPX/SGI to 444 YUV converter - KELMORA - Orlivan - 2011.12.19\n\n"
    "Help:\n\n"
    "\t-f : input image format \n"
    "\t-i : input file prefix \n"
    "\t-fidx : first index number \n"
    "\t-lidx : last index number \n"
    "\t-o : output file name \n"
    "\t-d : input files directory \n\n\n";

// The settings a run states after its summary, in the same form.
struct Settings {
    int depth = 8;
    std::string matrix = "yuv";
    std::string range = "full";
    std::string format = "raw";
    // The default for small stills, or for a first still that is not there.
    int threads = std::min(2, availableCpuCount());
};

std::string summary(const std::string& prefix, int first, int last, const std::string& out,
                    const Settings& settings = Settings())
{
    // clang-format off
    return "====Input File \t\t: " + prefix + " \n" +
           "====firstIdx  \t\t: " + std::to_string(first) + " \n" +
           "====lastIdx  \t\t: " + std::to_string(last) + " \n" +
           "====Output File \t: " + out + " \n\n" +
           "====Depth \t\t: " + std::to_string(settings.depth) + " \n" +
           "====Matrix \t\t: " + settings.matrix + " \n" +
           "====Range \t\t: " + settings.range + " \n" +
           "====Format \t\t: " + settings.format + " \n" +
           "====Threads \t\t: " + std::to_string(settings.threads) + " \n\n";
    // clang-format on
}

// What the reader says when a still is not there.
std::string cannotOpen(const std::string& path)
{
    return "Can't open " + path + " for read\nNo such file or directory\n";
}

// The refusal of an output named as a still would be.
std::string stillExtensionRefusal(const std::string& out, const std::string& extension)
{
    return "output file " + out + " ends in " + extension +
           ", a still's extension: the frames are raw or Y4M, name them .yuv or .y4m\n";
}

std::string progress(const std::string& prefix, int first, int last)
{
    std::string text;
    for (int64_t n = first; n <= last; ++n)
        text += "current file : " + prefix + std::to_string(n) + "\n";
    return text;
}

// A 2 x 2 image of one colour: DPX with 10-bit components c << 2, or SGI
// with 16-bit components c << 8.
std::vector<uint8_t> solidDpx(uint32_t r, uint32_t g, uint32_t b)
{
    DpxRecipe recipe;
    recipe.width = 2;
    recipe.height = 2;
    recipe.words.assign(4, dpxWord(r << 2, g << 2, b << 2));
    return buildDpx(recipe);
}

std::vector<uint8_t> solidSgi(uint16_t r, uint16_t g, uint16_t b)
{
    SgiRecipe recipe;
    recipe.xSize = 2;
    recipe.ySize = 2;
    for (uint16_t c : {r, g, b})
        recipe.samples.insert(recipe.samples.end(), 4, uint16_t(c << 8 | 0x5A));
    return buildSgi(recipe);
}

// The 4:4:4 frame of a 2 x 2 image of one colour.
std::vector<uint8_t> solidFrame(uint8_t y, uint8_t u, uint8_t v)
{
    return {y, y, y, y, u, u, u, u, v, v, v, v};
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The option words the program's own help lists, in its order: the
// banner's, then the options added since.
std::vector<std::string> helpOptionWords()
{
    const ProgramResult r = runProgram(kProgram, {"--help"});
    std::vector<std::string> words;
    for (size_t at = r.out.find("\n\t-"); at != std::string::npos;
         at = r.out.find("\n\t-", at + 1)) {
        const std::string word = r.out.substr(at + 2, r.out.find(' ', at) - at - 2);
        if (std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
    }
    return words;
}

TEST(StillstackCli, WithoutArgumentsPrintsTheHelpAndCreatesNothing)
{
    ScratchDir dir;
    const ProgramResult bare = runProgram(kProgram, {}, dir.path());
    EXPECT_EQ(bare.exitStatus, 0);
    EXPECT_EQ(bare.out, kBannerAndHelp);
    EXPECT_EQ(bare.err, "");
    // Asked for help: the same text, then every option added since on a
    // line of its own, with its value, and standard output as the output.
    for (const char* flag : {"-h", "--help"}) {
        const ProgramResult r = runProgram(kProgram, {flag}, dir.path());
        EXPECT_EQ(r.exitStatus, 0);
        ASSERT_EQ(r.out.rfind(kBannerAndHelp, 0), 0u);
        const std::string added = r.out.substr(kBannerAndHelp.size());
        EXPECT_EQ(added.rfind("Options added since:\n\n\t-threads <n> : ", 0), 0u) << added;
        EXPECT_NE(added.find("(default: as many as keep the writer busy, from the first still's "
                             "size and layout, the matrix, the depth and -transfer, at most the "
                             "CPUs) \n"),
                  std::string::npos);
        EXPECT_NE(added.find("\n\t-o - : the frames to standard output, the console text to "
                             "standard error \n\n"),
                  std::string::npos);
        EXPECT_EQ(added.substr(added.size() - 3), " \n\n");
        EXPECT_EQ(r.err, "");
    }
    const ProgramResult v = runProgram(kProgram, {"--version"}, dir.path());
    EXPECT_EQ(v.exitStatus, 0);
    // The version, then the formats and libraries of this build.
    const std::string libraries = stillLibrariesBuiltIn();
    EXPECT_EQ(v.out, std::string("stillstack ") + QS_VERSION +
                         "\nstill formats: " + stillFormatsBuiltIn() +
                         "\nlibraries: " + (libraries.empty() ? "none" : libraries) + "\n");
    EXPECT_EQ(v.out.rfind(std::string("stillstack ") + QS_VERSION + "\nstill formats: DPX SGI", 0),
              0u);
    // A version that cannot be written is no success.
    const ProgramResult lost =
        runProgram("/bin/sh", {"-c", "\"$0\" --version >/dev/full", kProgram}, dir.path());
    EXPECT_EQ(lost.exitStatus, 1);
    EXPECT_EQ(lost.err, "can't write the version: No space left on device\n");
    EXPECT_EQ(runProgram("/bin/ls", {"-A", dir.path()}).out, "");
}

// Every word the help lists is an option the program reads (a word that
// is no option is refused otherwise), listed once: in the banner, or with
// its value among the options added since.
TEST(StillstackCli, TheHelpListsEveryOption)
{
    const std::vector<std::string> words = helpOptionWords();
    ASSERT_GE(words.size(), 13u);
    const ProgramResult help = runProgram(kProgram, {"--help"});
    ScratchDir dir;
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        const ProgramResult r = runProgram(kProgram, {"-o", "out.yuv", word}, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "option " + word + " needs a value\n");
        // Each option of the banner or of the added lines, once in each.
        const bool inBanner = kBannerAndHelp.find("\n\t" + word + " : ") != std::string::npos;
        const bool added = help.out.find("\n\t" + word + " <") != std::string::npos;
        EXPECT_NE(inBanner, added);
    }
    EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{});
}

TEST(StillstackCli, PacksADpxSequenceFromADirectory)
{
    ScratchDir dir;
    mkdir(dir.file("in").c_str(), 0755);
    writeFileBytes(dir.file("in/img8.dpx"), solidDpx(255, 0, 0));
    writeFileBytes(dir.file("in/img9.dpx"), solidDpx(0, 255, 0));
    writeFileBytes(dir.file("in/img10.dpx"), solidDpx(0, 0, 255));

    const ProgramResult r =
        runProgram(kProgram, {"-d", "in", "-i", "img", "-fidx", "8", "-lidx", "10"}, dir.path());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              kBannerAndHelp + summary("img", 8, 10, "img_444.yuv") + progress("img", 8, 10));
    EXPECT_TRUE(sameBytes(
        readFileBytes(dir.file("img_444.yuv")),
        concat({solidFrame(76, 91, 255), solidFrame(150, 54, 0), solidFrame(29, 239, 103)}),
        layout444(2, 2)));
}

TEST(StillstackCli, PacksAnSgiSequenceWithNegativeIndices)
{
    ScratchDir dir;
    writeFileBytes(dir.file("s-2.sgi"), solidSgi(255, 255, 0));
    writeFileBytes(dir.file("s-1.sgi"), solidSgi(0, 255, 255));
    writeFileBytes(dir.file("s0.sgi"), solidSgi(255, 255, 255));

    const ProgramResult r =
        runProgram(kProgram, {"-f", "SGI", "-d", dir.path(), "-i", "s", "-fidx", "-2", "-lidx", "0",
                              "-o", dir.file("packed.yuv")});
    EXPECT_EQ(r.exitStatus, 0);
    // SGI costs more to read than 10-bit DPX: one more worker.
    Settings sgi;
    sgi.threads = std::min(3, availableCpuCount());
    EXPECT_EQ(r.out, kBannerAndHelp + summary("s", -2, 0, dir.file("packed.yuv"), sgi) +
                         progress("s", -2, 0));
    EXPECT_EQ(
        readFileBytes(dir.file("packed.yuv")),
        concat({solidFrame(226, 17, 153), solidFrame(179, 165, 0), solidFrame(255, 128, 128)}));
}

TEST(StillstackCli, PacksTheFilesOtherToolsWrote)
{
    ScratchDir dir;
    writeFileBytes(dir.file("im8.sgi"), readFileBytes(kFixtures + "/imagemagick_8bit.sgi"));
    const ProgramResult r =
        runProgram(kProgram, {"-f", "SGI", "-d", dir.path(), "-i", "im", "-fidx", "8", "-lidx", "8",
                              "-o", dir.file("im8.yuv")});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    // 15 x 7 pixels, three planes, each pixel as ImageMagick decodes it.
    const std::vector<uint8_t> out = readFileBytes(dir.file("im8.yuv"));
    ASSERT_EQ(out.size(), 3u * 15 * 7);
    const std::vector<uint8_t> rgb = readFileBytes(kFixtures + "/imagemagick_8bit.rgb24");
    for (size_t n = 0; n < 105; ++n) {
        const YuvSample s = rgbToYuv(rgb[3 * n], rgb[3 * n + 1], rgb[3 * n + 2]);
        ASSERT_EQ(out[n], s.y) << n;
        ASSERT_EQ(out[105 + n], s.u) << n;
        ASSERT_EQ(out[210 + n], s.v) << n;
    }
}

// The option pairs, in order, decide the prefix, the output name, the
// format and the directory. Nothing exists to read, so the path composed
// for the first index shows in the open error, and no output is created.
TEST(StillstackCli, OptionsAreAppliedInOrder)
{
    struct Case {
        std::vector<std::string> args;
        std::string prefix;
        int first, last;
        std::string output;
        std::string firstPath;
        std::string format = "raw";
    };
    const std::string y4m = "y4m at 25:1 fps";
    // clang-format off
    const Case cases[] = {
        {{"-o", "a.yuv", "-i", "take"}, "take", 0, 0, "take_444.yuv", "take0.dpx"},
        {{"-i", "take", "-o", "a.yuv"}, "take", 0, 0, "a.yuv", "take0.dpx"},
        {{"-i", "p", "-f", "SGI", "-d", "in"}, "p", 0, 0, "p_444.yuv", "in/p0.sgi"},
        {{"-i", "p", "-f", "sgi"}, "p", 0, 0, "p_444.yuv", "p0.sgi"},
        {{"-i", "p", "-f", "Dpx", "-f", "sGi"}, "p", 0, 0, "p_444.yuv", "p0.sgi"},
        {{"-i", "p", "-f", "SGI", "-f", "DPX"}, "p", 0, 0, "p_444.yuv", "p0.dpx"},
        {{"-i", "a", "-i", "b", "-d", "x", "-d", "y"}, "b", 0, 0, "b_444.yuv", "y/b0.dpx"},
        {{"-o", "n.yuv", "-fidx", " 3", "-lidx", "+4"}, "", 3, 4, "n.yuv", "3.dpx"},
        {{"-i", "p", "-fidx", "-2147483648", "-lidx", "2147483647"}, "p", -2147483647 - 1,
         2147483647, "p_444.yuv", "p-2147483648.dpx"},
        // -i's name takes the extension of the output format in force once
        // every option is read; -o's name is taken as given.
        {{"-i", "take", "-format", "y4m"}, "take", 0, 0, "take_444.y4m", "take0.dpx", y4m},
        {{"-format", "Y4M", "-i", "take"}, "take", 0, 0, "take_444.y4m", "take0.dpx", y4m},
        {{"-format", "y4m", "-i", "take", "-format", "raw"}, "take", 0, 0, "take_444.yuv",
         "take0.dpx"},
        {{"-i", "take", "-o", "t.y4m"}, "take", 0, 0, "t.y4m", "take0.dpx", y4m},
        {{"-i", "take", "-o", "t.Y4M"}, "take", 0, 0, "t.Y4M", "take0.dpx", y4m},
        {{"-o", "t.y4m", "-i", "take"}, "take", 0, 0, "take_444.yuv", "take0.dpx"},
        {{"-o", "t.y4m", "-format", "raw"}, "", 0, 0, "t.y4m", "0.dpx"},
        {{"-o", "t.yuv", "-format", "y4m"}, "", 0, 0, "t.yuv", "0.dpx", y4m},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScratchDir dir;
        const ProgramResult r = runProgram(kProgram, c.args, dir.path());
        SCOPED_TRACE(c.output + " " + c.firstPath);
        Settings settings;
        settings.format = c.format;
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, kBannerAndHelp + summary(c.prefix, c.first, c.last, c.output, settings) +
                             progress(c.prefix, c.first, c.first));
        EXPECT_EQ(r.err, cannotOpen(c.firstPath));
        EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{});
    }
}

// The settings the stills are converted with, stated after the summary:
// the depth, matrix, range, output format and frame rate, and the threads
// at work (the default chosen for the first still's size: 4 from half a
// million pixels on, at most the CPUs).
TEST(StillstackCli, TheSummaryStatesTheSettings)
{
    ScratchDir dir;
    DpxRecipe large;
    large.width = 1000;
    large.height = 500;
    large.words.assign(1000 * 500, dpxWord(0, 0, 0));
    writeFileBytes(dir.file("big1.dpx"), buildDpx(large));
    writeFileBytes(dir.file("p1.dpx"), solidDpx(255, 0, 0));
    auto settings = [](int depth, const char* matrix, const char* range, const char* format,
                       int threads) {
        Settings s;
        s.depth = depth;
        s.matrix = matrix;
        s.range = range;
        s.format = format;
        s.threads = threads;
        return s;
    };
    const int small = std::min(2, availableCpuCount());
    const int big = std::min(4, availableCpuCount());
    struct Case {
        std::vector<std::string> args;
        std::string output;
        Settings settings;
    };
    // clang-format off
    const Case cases[] = {
        {{"-i", "p"}, "p_444.yuv", Settings()},
        {{"-i", "big"}, "big_444.yuv", settings(8, "yuv", "full", "raw", big)},
        {{"-i", "p", "-depth", "10", "-matrix", "bt709"}, "p_444.yuv",
         settings(10, "bt709", "limited", "raw", small)},
        {{"-i", "p", "-depth", "16", "-matrix", "bt2020", "-range", "full", "-threads", "3"},
         "p_444.yuv", settings(16, "bt2020", "full", "raw", 3)},
        // A standard matrix at 8 bits costs more to convert than yuv, and
        // writes as many bytes: one more worker.
        {{"-i", "p", "-matrix", "bt601", "-range", "limited", "-format", "y4m"}, "p_444.y4m",
         settings(8, "bt601", "limited", "y4m at 25:1 fps", std::min(3, availableCpuCount()))},
        {{"-i", "big", "-o", "b.y4m", "-fps", "30000/1001", "-threads", "1"}, "b.y4m",
         settings(8, "yuv", "full", "y4m at 30000:1001 fps", 1)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + std::to_string(c.args.size()));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-fidx", "1", "-lidx", "1"});
        const ProgramResult r = runProgram(kProgram, args, dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, kBannerAndHelp + summary(args[1], 1, 1, c.output, c.settings) +
                             progress(args[1], 1, 1));
        std::remove(dir.file(c.output).c_str());
    }
}

// An empty range touches nothing: the run is refused before any file is
// opened, whatever the output's name.
TEST(StillstackCli, AnEmptyRangeIsRefusedAndTouchesNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-i", "x", "-fidx", "5", "-lidx", "3", "-d", "."},
         "first index 5 is greater than last index 3: there is no still to read\n"},
        {{"-i", "x", "-fidx", "1"},
         "first index 1 is greater than last index 0: there is no still to read\n"},
        {{"-o", "x_444.yuv", "-fidx", "2147483647", "-lidx", "-2147483648"},
         "first index 2147483647 is greater than last index -2147483648: there is no still to "
         "read\n"},
        {{"-i", "x", "-fidx", "5", "-lidx", "1", "-format", "y4m", "-o", "x_444.yuv"},
         "first index 5 is greater than last index 1: there is no still to read\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        writeFileBytes(dir.file("x1.dpx"), solidDpx(0, 0, 0));
        writeFileBytes(dir.file("x_444.yuv"), {1, 2, 3});
        const ProgramResult r = runProgram(kProgram, c.args, dir.path());
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, kBannerAndHelp);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(readFileBytes(dir.file("x_444.yuv")), (std::vector<uint8_t>{1, 2, 3}));
        std::remove(dir.file("x_444.yuv").c_str());
        EXPECT_EQ(runProgram(kProgram, c.args, dir.path()).exitStatus, 1);
        EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"x1.dpx"});
    }
}

// The walk ends after the largest index instead of wrapping around.
TEST(StillstackCli, TheLargestLastIndexEndsTheWalk)
{
    ScratchDir dir;
    writeFileBytes(dir.file("m2147483646.dpx"), solidDpx(0, 0, 0));
    writeFileBytes(dir.file("m2147483647.dpx"), solidDpx(255, 255, 255));
    const ProgramResult r =
        runProgram(kProgram, {"-i", "m", "-fidx", "2147483646", "-lidx", "2147483647"}, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(sameBytes(readFileBytes(dir.file("m_444.yuv")),
                          concat({solidFrame(0, 128, 128), solidFrame(255, 128, 128)}),
                          layout444(2, 2)));
}

// Command lines that cannot run: the message on standard error, status 1,
// and the output left as it was (an existing one keeps its bytes, an
// absent one is not created).
TEST(StillstackCli, RefusesABadCommandLineWithoutTouchingTheOutput)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    auto notANumber = [](const char* option, const char* text) {
        return std::string("option ") + option + " needs a 32-bit whole number, not \"" + text +
               "\"\n";
    };
    const Case cases[] = {
        {{"-d", "in", "-fidx", "1"}, "no output file name: give -o <name> or -i <prefix>\n"},
        {{"-f", "DPX"}, "no output file name: give -o <name> or -i <prefix>\n"},
        {{"-o", "out.yuv", "-lidx"}, "option -lidx needs a value\n"},
        {{"-o"}, "option -o needs a value\n"},
        {{"-o", "out.yuv", "-threads", "0"},
         "option -threads needs a number from 1 to 256, not \"0\"\n"},
        {{"-o", "out.yuv", "-fidx", "abc"}, notANumber("-fidx", "abc")},
        {{"-o", "out.yuv", "-fidx", ""}, notANumber("-fidx", "")},
        {{"-o", "out.yuv", "-fidx", "1.5"}, notANumber("-fidx", "1.5")},
        {{"-o", "out.yuv", "-lidx", "1e3"}, notANumber("-lidx", "1e3")},
        {{"-o", "out.yuv", "-lidx", "3 "}, notANumber("-lidx", "3 ")},
        {{"-o", "out.yuv", "-lidx", "0x10"}, notANumber("-lidx", "0x10")},
        {{"-o", "out.yuv", "-fidx", "99999999999"}, notANumber("-fidx", "99999999999")},
        {{"-o", "out.yuv", "-lidx", "2147483648"}, notANumber("-lidx", "2147483648")},
        {{"-o", "out.yuv", "-fidx", "-2147483649"}, notANumber("-fidx", "-2147483649")},
        {{"-o", "out.yuv", "-fidx", "+-1"}, notANumber("-fidx", "+-1")},
        {{"-o", "out.yuv", "-depth", "7"},
         "option -depth needs a number of bits from 8 to 16, not \"7\"\n"},
        {{"-o", "out.yuv", "-depth", "17"},
         "option -depth needs a number of bits from 8 to 16, not \"17\"\n"},
        {{"-o", "out.yuv", "-depth", "10bit"},
         "option -depth needs a number of bits from 8 to 16, not \"10bit\"\n"},
        {{"-o", "out.yuv", "-matrix", "bt.709"},
         "option -matrix needs yuv, bt601, bt709 or bt2020, not \"bt.709\"\n"},
        {{"-o", "out.yuv", "-matrix", "BT709"},
         "option -matrix needs yuv, bt601, bt709 or bt2020, not \"BT709\"\n"},
        {{"-o", "out.yuv", "-matrix", "bt709", "-range", "tv"},
         "option -range needs full or limited, not \"tv\"\n"},
        {{"-o", "out.yuv", "-range", "full"},
         "option -range goes with -matrix bt601, bt709 or bt2020, not with yuv\n"},
        {{"-o", "out.yuv", "-matrix", "bt709", "-range", "limited", "-matrix", "yuv"},
         "option -range goes with -matrix bt601, bt709 or bt2020, not with yuv\n"},
        // Words that are no option, format words of no format, and a
        // stray word that would shift every pair after it.
        {{"-o", "out.yuv", "-matirx", "bt709"}, "unknown option \"-matirx\"\n"},
        {{"-o", "out.yuv", "-x"}, "unknown option \"-x\"\n"},
        {{"-x", "-d", ".", "-i", "scan", "-o", "out.yuv"}, "unknown option \"-x\"\n"},
        {{"-o", "out.yuv", "extra"}, "unknown option \"extra\"\n"},
        {{"-o", "out.yuv", "-h"}, "unknown option \"-h\"\n"},
        {{"-o", "out.yuv", "--version", "1"}, "unknown option \"--version\"\n"},
        {{"-o", "out.yuv", "", "1"}, "unknown option \"\"\n"},
        {{"-o", "out.yuv", "-f", "TIF"},
         "option -f needs DPX, SGI, TIFF, PNG or EXR, not \"TIF\"\n"},
        {{"-o", "out.yuv", "-f", "OpenEXR"},
         "option -f needs DPX, SGI, TIFF, PNG or EXR, not \"OpenEXR\"\n"},
        {{"-o", "out.yuv", "-f", "jpeg"},
         "option -f needs DPX, SGI, TIFF, PNG or EXR, not \"jpeg\"\n"},
        {{"-o", "out.yuv", "-f", "dpx10"},
         "option -f needs DPX, SGI, TIFF, PNG or EXR, not \"dpx10\"\n"},
        {{"-o", "out.yuv", "-f", "sgi "},
         "option -f needs DPX, SGI, TIFF, PNG or EXR, not \"sgi \"\n"},
        {{"-o", "out.yuv", "-f", ""}, "option -f needs DPX, SGI, TIFF, PNG or EXR, not \"\"\n"},
        {{"-o", "out.yuv", "-format", "yuv"}, "option -format needs raw or y4m, not \"yuv\"\n"},
        {{"-o", "out.yuv", "-depth"}, "option -depth needs a value\n"},
        {{"-o", "out.yuv", "-matrix", "bt709", "-range"}, "option -range needs a value\n"},
        // The first still is missing: nothing to append, so nothing is made.
        {{"-o", "out.yuv", "-i", "none", "-fidx", "1", "-lidx", "3"}, cannotOpen("none1.dpx")},
    };
    for (const Case& c : cases) {
        for (const bool outputExists : {true, false}) {
            ScratchDir dir;
            if (outputExists)
                writeFileBytes(dir.file("out.yuv"), {9, 9, 9});
            const ProgramResult r = runProgram(kProgram, c.args, dir.path());
            SCOPED_TRACE(c.message + (outputExists ? " / existing output" : " / no output"));
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(r.out.compare(0, kBannerAndHelp.size(), kBannerAndHelp), 0);
            if (outputExists) {
                EXPECT_EQ(readFileBytes(dir.file("out.yuv")), (std::vector<uint8_t>{9, 9, 9}));
            }
            EXPECT_EQ(directoryEntries(dir.path()), outputExists
                                                        ? std::vector<std::string>{"out.yuv"}
                                                        : std::vector<std::string>{});
        }
    }
}

// Every option word of the help, misspelt as users do (another case, a
// letter lost or doubled, two swapped, a second dash, no dash), is no
// option; and every option as the last word has no value. Both are refused
// before any file is touched, the word named, wherever they stand; a run
// that went on would pack the stills.
TEST(StillstackCli, MisspeltOptionsAndOptionsWithoutAValueAreRefused)
{
    const std::vector<std::string> words = helpOptionWords();
    ASSERT_GE(words.size(), 13u);
    auto isOption = [&](const std::string& w) {
        return std::find(words.begin(), words.end(), w) != words.end();
    };
    // clang-format off
    const std::vector<std::string> run = {"-d", ".", "-i", "scan", "-fidx", "1", "-lidx", "2",
                                          "-o", "out.yuv"};
    // clang-format on
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases;
    for (const std::string& word : words) {
        const std::string name = word.substr(1);
        std::set<std::string> slips = {"-" + word, name, word + word.back(),
                                       "-" + std::string(1, char(name[0] - 'a' + 'A')) +
                                           name.substr(1)};
        if (name.size() > 1) {
            slips.insert(word.substr(0, word.size() - 1));
            slips.insert("-" + name.substr(1, 1) + name.substr(0, 1) + name.substr(2));
        }
        for (const std::string& slip : slips) {
            if (isOption(slip))
                continue;
            const std::string unknown = "unknown option \"" + slip + "\"\n";
            std::vector<std::string> after = run, before = {slip, "10"}, stray = {slip};
            after.insert(after.end(), {slip, "10"});
            before.insert(before.end(), run.begin(), run.end());
            stray.insert(stray.end(), run.begin(), run.end());
            cases.push_back({after, unknown});
            cases.push_back({before, unknown});
            cases.push_back({stray, unknown});
        }
        std::vector<std::string> last = run;
        last.push_back(word);
        cases.push_back({last, "option " + word + " needs a value\n"});
    }
    ASSERT_GE(cases.size(), 13u * 10);
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        for (const bool outputExists : {true, false}) {
            ScratchDir dir;
            writeFileBytes(dir.file("scan1.dpx"), solidDpx(1, 2, 3));
            writeFileBytes(dir.file("scan2.dpx"), solidDpx(4, 5, 6));
            if (outputExists)
                writeFileBytes(dir.file("out.yuv"), {9, 9, 9});
            const ProgramResult r = runProgram(kProgram, c.args, dir.path());
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(r.out, kBannerAndHelp);
            std::vector<std::string> expected = {"scan1.dpx", "scan2.dpx"};
            if (outputExists) {
                EXPECT_EQ(readFileBytes(dir.file("out.yuv")), (std::vector<uint8_t>{9, 9, 9}));
                expected.insert(expected.begin(), "out.yuv");
            }
            EXPECT_EQ(directoryEntries(dir.path()), expected);
        }
    }
}

// The format words in any case; the stills' format decides the extension
// read, the output's the bytes written.
TEST(StillstackCli, FormatWordsAreTakenInAnyCase)
{
    ScratchDir dir;
    writeFileBytes(dir.file("p1.dpx"), solidDpx(255, 0, 0));
    writeFileBytes(dir.file("p1.sgi"), solidSgi(0, 0, 255));
    for (const std::string word : {"DPX", "dpx", "Dpx", "dPX", "SGI", "sgi", "Sgi", "sGi"}) {
        SCOPED_TRACE(word);
        const ProgramResult r =
            runProgram(kProgram, {"-f", word, "-i", "p", "-fidx", "1", "-lidx", "1"}, dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const bool dpx = word[0] == 'D' || word[0] == 'd';
        EXPECT_EQ(readFileBytes(dir.file("p_444.yuv")),
                  dpx ? solidFrame(76, 91, 255) : solidFrame(29, 239, 103));
    }
    for (const std::string word : {"raw", "RAW", "Raw", "y4m", "Y4M", "y4M"}) {
        SCOPED_TRACE(word);
        const ProgramResult r = runProgram(
            kProgram, {"-i", "p", "-fidx", "1", "-lidx", "1", "-o", "f", "-format", word},
            dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const std::vector<uint8_t> bytes = readFileBytes(dir.file("f"));
        if (word[0] == 'r' || word[0] == 'R') {
            EXPECT_EQ(bytes, solidFrame(76, 91, 255));
        } else {
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "YUV4MPEG2 ");
        }
    }
}

// -fps as Y4M writes it (n:d), as ffmpeg does (n/d), or a whole number;
// nothing else, no sign, no blank.
TEST(StillstackCli, FrameRatesAreNOrNColonDOrNSlashD)
{
    ScratchDir dir;
    writeFileBytes(dir.file("p1.dpx"), solidDpx(255, 0, 0));
    const std::pair<std::string, std::string> accepted[] = {
        {"25", "25:1"},
        {"30000:1001", "30000:1001"},
        {"30000/1001", "30000:1001"},
        {"24/1", "24:1"},
        {"50:2", "50:2"},
        {"2147483647/1", "2147483647:1"},
        {"007/01", "7:1"},
    };
    for (const auto& rate : accepted) {
        SCOPED_TRACE(rate.first);
        const ProgramResult r = runProgram(
            kProgram, {"-i", "p", "-fidx", "1", "-lidx", "1", "-o", "f.y4m", "-fps", rate.first},
            dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        Settings settings;
        settings.format = "y4m at " + rate.second + " fps";
        EXPECT_EQ(r.out,
                  kBannerAndHelp + summary("p", 1, 1, "f.y4m", settings) + progress("p", 1, 1));
        const std::vector<uint8_t> bytes = readFileBytes(dir.file("f.y4m"));
        const std::string header = "YUV4MPEG2 W2 H2 F" + rate.second + " ";
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + ptrdiff_t(header.size())), header);
    }
    for (const std::string rate :
         {"0",   "0/1",   "25/0",  "25:0",  "-25",        "+25",          " 25",
          "25 ", "25/ 1", "25:+1", "25/-1", "29.97",      "30000/1001:1", "25/1/1",
          "25/", "/1",    ":1",    "",      "2147483648", "1e3"}) {
        SCOPED_TRACE(rate);
        const ProgramResult r = runProgram(
            kProgram, {"-i", "p", "-fidx", "1", "-lidx", "1", "-o", "g.y4m", "-fps", rate},
            dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "option -fps needs n, n:d or n/d, whole numbers from 1 up, not \"" + rate +
                             "\"\n");
        EXPECT_FALSE(fileExists(dir.file("g.y4m")));
    }
}

// A raw file has one frame size, the first still's, as a Y4M stream has: a
// still of another size (another shape of as many pixels included) ends
// the run after the whole frames before it.
TEST(StillstackCli, RawOutputKeepsOneFrameSize)
{
    DpxRecipe wide;
    wide.width = 4;
    wide.height = 1;
    wide.words.assign(4, dpxWord(0, 0, 0));
    DpxRecipe larger;
    larger.width = 3;
    larger.height = 2;
    larger.words.assign(6, dpxWord(0, 0, 0));
    const struct {
        DpxRecipe other;
        std::string size;
    } cases[] = {{wide, "4 x 1"}, {larger, "3 x 2"}};
    for (const auto& c : cases) {
        for (const std::string threads : {"1", "4"}) {
            SCOPED_TRACE(c.size + ", -threads " + threads);
            ScratchDir dir;
            writeFileBytes(dir.file("p1.dpx"), solidDpx(255, 0, 0));
            writeFileBytes(dir.file("p2.dpx"), solidDpx(0, 255, 0));
            writeFileBytes(dir.file("p3.dpx"), buildDpx(c.other));
            writeFileBytes(dir.file("p4.dpx"), solidDpx(0, 0, 255));
            const ProgramResult r = runProgram(
                kProgram, {"-i", "p", "-fidx", "1", "-lidx", "4", "-threads", threads}, dir.path());
            Settings settings;
            settings.threads = std::stoi(threads);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, kBannerAndHelp + summary("p", 1, 4, "p_444.yuv", settings) +
                                 progress("p", 1, 3) + "raw output: this still is " + c.size +
                                 ", the first was 2 x 2 (a raw file has one frame size)\n");
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file("p_444.yuv")),
                                  concat({solidFrame(76, 91, 255), solidFrame(150, 54, 0)}),
                                  layout444(2, 2)));
        }
    }
}

// "-" names standard output, never a file: a refused run with it makes no
// file of that name (its console text goes to standard error, as a run's
// would), nor does a run.
TEST(StillstackCli, DashNeverNamesAFile)
{
    const std::vector<std::vector<std::string>> refused = {
        {"-fidx", "3", "-lidx", "1", "-o", "-"},
        {"-o", "-", "-i", "p", "-o", "-", "-fidx", "1", "-lidx", "0"},
        {"-o", "-", "-x", "y"},
        {"-x", "y", "-o", "-"},
        {"-o", "-", "-depth"},
        {"-o", "-", "-f", "tiff"},
        {"-o", "-", "-range", "full"},
        {"-o", "-", "-depth", "11", "-format", "y4m"},
    };
    for (const std::vector<std::string>& args : refused) {
        std::string line;
        for (const std::string& a : args)
            line += " " + a;
        SCOPED_TRACE(line);
        ScratchDir dir;
        const ProgramResult r = runProgram(kProgram, args, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(kBannerAndHelp, 0), 0u);
        EXPECT_GT(r.err.size(), kBannerAndHelp.size());
        EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{});
    }
    // Runs that end at a missing still, at a still of another size, and
    // one that packs every still.
    ScratchDir dir;
    writeFileBytes(dir.file("p1.dpx"), solidDpx(255, 0, 0));
    writeFileBytes(dir.file("p2.dpx"), solidDpx(0, 255, 0));
    writeFileBytes(dir.file("q1.dpx"), solidDpx(255, 0, 0));
    DpxRecipe other;
    other.width = 1;
    other.height = 1;
    other.words = {0};
    writeFileBytes(dir.file("q2.dpx"), buildDpx(other));
    const struct {
        std::vector<std::string> args;
        int status;
        size_t bytes;   // of the frames on standard output
    } runs[] = {
        {{"-i", "p", "-fidx", "1", "-lidx", "3", "-o", "-"}, 1, 24},
        {{"-i", "q", "-fidx", "1", "-lidx", "2", "-o", "-"}, 1, 12},
        {{"-i", "p", "-fidx", "1", "-lidx", "2", "-o", "-"}, 0, 24},
        {{"-i", "p", "-fidx", "1", "-lidx", "2", "-o", "-", "-format", "y4m"},
         0,
         std::string("YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C444 XCOLORRANGE=FULL\n").size() + 2 * 18},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[1] + " " + run.args[5]);
        const ProgramResult r = runProgram(kProgram, run.args, dir.path());
        EXPECT_EQ(r.exitStatus, run.status);
        EXPECT_EQ(r.out.size(), run.bytes);
        EXPECT_EQ(r.err.rfind(kBannerAndHelp, 0), 0u);
        EXPECT_EQ(directoryEntries(dir.path()),
                  (std::vector<std::string>{"p1.dpx", "p2.dpx", "q1.dpx", "q2.dpx"}));
    }
}

TEST(StillstackCli, AnOutputThatCannotBeWrittenIsAnError)
{
    ScratchDir dir;
    writeFileBytes(dir.file("p0.dpx"), solidDpx(1, 2, 3));
    ProgramResult r = runProgram(kProgram, {"-i", "p", "-o", "no/dir/out.yuv"}, dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Can't open no/dir/out.yuv for write\nNo such file or directory\n");

    r = runProgram(kProgram, {"-i", "p", "-o", "/dev/full"}, dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Can't write /dev/full\nNo space left on device\n");
}

// A bad image ends the run with the reader's message on standard output;
// the frames of the earlier indices stay in the output. One DPX and one
// SGI still (headers that claim more than the file holds, so that the
// memory taken and the default thread count show too); what every reader
// says of every damage is told in image_readers_test.cpp.
TEST(StillstackCli, ABadImageEndsTheRunAndKeepsEarlierFrames)
{
    DpxRecipe huge;
    huge.width = 65536;
    huge.height = 65536;
    SgiRecipe sgiHuge;
    sgiHuge.xSize = 65535;
    sgiHuge.ySize = 65535;

    struct Case {
        ImageFormat format;
        std::vector<uint8_t> bad;
        std::string message;
    };
    const Case cases[] = {
        {ImageFormat::Dpx, buildDpx(huge),
         "read image data error\nthe image needs 65536 rows of 262144 bytes from byte 2048, the "
         "file holds 2048 bytes\n"},
        {ImageFormat::Sgi, buildSgi(sgiHuge),
         "read image data error\nthe image needs 25769017350 bytes after the 512-byte header, the "
         "file holds 512 bytes\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const bool isDpx = c.format == ImageFormat::Dpx;
        const std::string ext = isDpx ? ".dpx" : ".sgi";
        writeFileBytes(dir.file("f1" + ext), isDpx ? solidDpx(0, 0, 0) : solidSgi(0, 0, 0));
        writeFileBytes(dir.file("f2" + ext), c.bad);
        writeFileBytes(dir.file("f3" + ext), isDpx ? solidDpx(0, 0, 0) : solidSgi(0, 0, 0));
        const ProgramResult r = runProgram(
            kProgram, {"-f", isDpx ? "DPX" : "SGI", "-i", "f", "-fidx", "1", "-lidx", "3"},
            dir.path());
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "");
        // SGI costs more to read than 10-bit DPX: one more worker.
        Settings good;
        good.threads = std::min(isDpx ? 2 : 3, availableCpuCount());
        EXPECT_EQ(r.out, kBannerAndHelp + summary("f", 1, 3, "f_444.yuv", good) +
                             progress("f", 1, 2) + c.message);
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("f_444.yuv")), solidFrame(0, 128, 128),
                              layout444(2, 2)));
        if (!kSanitizerBuild) {
            EXPECT_LT(r.peakMemoryKiB, 64 * 1024);
        }

        // As the first still, it leaves an older output as it was, and
        // creates none where there was none.
        writeFileBytes(dir.file("f1" + ext), c.bad);
        writeFileBytes(dir.file("f_444.yuv"), {9, 9, 9});
        const std::vector<std::string> args = {
            "-f", isDpx ? "DPX" : "SGI", "-i", "f", "-fidx", "1", "-lidx", "3"};
        const ProgramResult first = runProgram(kProgram, args, dir.path());
        // The default threads follow what the first header claims (the
        // rule's own choices are StillThreads' table).
        PackerOptions options;
        options.format = c.format;
        options.hasDirectory = true;
        options.directory = dir.path();
        options.prefix = "f";
        options.firstIdx = 1;
        Settings settings;
        settings.threads = stillThreadsFor(stillWorkOf(options), availableCpuCount());
        EXPECT_EQ(first.exitStatus, 1);
        EXPECT_EQ(first.out, kBannerAndHelp + summary("f", 1, 3, "f_444.yuv", settings) +
                                 progress("f", 1, 1) + c.message);
        EXPECT_EQ(readFileBytes(dir.file("f_444.yuv")), (std::vector<uint8_t>{9, 9, 9}));
        std::remove(dir.file("f_444.yuv").c_str());
        EXPECT_EQ(runProgram(kProgram, args, dir.path()).exitStatus, 1);
        EXPECT_FALSE(fileExists(dir.file("f_444.yuv")));
    }
}

}   // namespace

namespace {

// The output may not be one of the stills of the range, however it is
// named: the run is refused before anything is created or truncated.
TEST(StillstackCli, RefusesAnOutputThatIsOneOfTheStills)
{
    ScratchDir dir;
    const std::vector<uint8_t> still2 = solidDpx(1, 2, 3);
    writeFileBytes(dir.file("take1.dpx"), solidDpx(0, 0, 0));
    writeFileBytes(dir.file("take2.dpx"), still2);
    writeFileBytes(dir.file("take3.dpx"), solidDpx(0, 0, 0));
    ASSERT_EQ(symlink("take2.dpx", dir.file("link.yuv").c_str()), 0);
    ASSERT_EQ(link(dir.file("take2.dpx").c_str(), dir.file("hard.yuv").c_str()), 0);
    mkdir(dir.file("sub").c_str(), 0755);

    // clang-format off
    const std::vector<std::string> outputs = {"take2.dpx", "./take2.dpx", "sub/../take2.dpx",
                                              "link.yuv", "hard.yuv", dir.file("take2.dpx")};
    // clang-format on
    for (const std::string& out : outputs) {
        const ProgramResult r = runProgram(
            kProgram, {"-d", ".", "-i", "take", "-fidx", "1", "-lidx", "3", "-o", out}, dir.path());
        SCOPED_TRACE(out);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "output file " + out + " is the input file ./take2.dpx\n");
        EXPECT_EQ(r.out, kBannerAndHelp + summary("take", 1, 3, out));
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("take2.dpx")), still2));
    }

    EXPECT_TRUE(sameBytes(readFileBytes(dir.file("take1.dpx")), solidDpx(0, 0, 0)));
}

// Frames to standard output that the shell appends to one of the stills
// (">>"), named "-", /dev/stdout or /proc/self/fd/1: the file standard
// output was given is the one compared, and the still keeps its bytes.
TEST(StillstackCli, RefusesStandardOutputAppendedToOneOfTheStills)
{
    ScratchDir dir;
    const std::vector<uint8_t> still2 = solidDpx(1, 2, 3);
    writeFileBytes(dir.file("take1.dpx"), solidDpx(0, 0, 0));
    writeFileBytes(dir.file("take2.dpx"), still2);
    for (const std::string out : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(out);
        const ProgramResult r = runProgram(
            "/bin/sh",
            {"-c", "\"$0\" -d . -i take -fidx 1 -lidx 2 -o " + out + " >> take2.dpx", kProgram},
            dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        const std::string refusal = "output file " + out + " is the input file ./take2.dpx\n";
        ASSERT_GE(r.err.size(), refusal.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - refusal.size()), refusal);
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("take2.dpx")), still2));
    }
    // Another file, or a pipe, takes the frames.
    const ProgramResult piped = runProgram(
        "/bin/sh", {"-c", "\"$0\" -d . -i take -fidx 1 -lidx 2 -o - | cat > all.yuv", kProgram},
        dir.path());
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(readFileBytes(dir.file("all.yuv")).size(), 2 * 3 * 4u);
}

// A still of the range that does not exist yet is refused by its name,
// also through another spelling or a linked directory: the run would
// create it and then read it back as that still.
TEST(StillstackCli, RefusesAnOutputNamedAsAStillThatDoesNotExistYet)
{
    ScratchDir dir;
    writeFileBytes(dir.file("take1.dpx"), solidDpx(0, 0, 0));
    writeFileBytes(dir.file("take2.dpx"), solidDpx(255, 255, 255));
    mkdir(dir.file("sub").c_str(), 0755);
    ASSERT_EQ(symlink(".", dir.file("here").c_str()), 0);
    struct Case {
        std::string directory, output, still;
    };
    const Case cases[] = {
        {".", "take6.dpx", "./take6.dpx"},
        {".", "./take3.dpx", "./take3.dpx"},
        {".", "sub/../take6.dpx", "./take6.dpx"},
        {".", "here/take4.dpx", "./take4.dpx"},
        {"here", "take5.dpx", "here/take5.dpx"},
        {"sub/..", dir.file("take6.dpx"), "sub/../take6.dpx"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = runProgram(
            kProgram, {"-d", c.directory, "-i", "take", "-fidx", "1", "-lidx", "6", "-o", c.output},
            dir.path());
        SCOPED_TRACE(c.output);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "output file " + c.output + " is the input file " + c.still + "\n");
        EXPECT_EQ(r.out, kBannerAndHelp + summary("take", 1, 6, c.output));
    }
    EXPECT_EQ(directoryEntries(dir.path()),
              (std::vector<std::string>{"here", "sub", "take1.dpx", "take2.dpx"}));

    // Names that no index of the range spells are no still of it, but
    // still a still's name: refused for that, nothing created. Another
    // extension after it makes an ordinary output: the stills before the
    // first missing one are packed into it.
    for (const std::string out :
         {"take7.dpx", "take0.dpx", "take01.dpx", "take+1.dpx", "sub/take1.dpx", "Take1.dpx"}) {
        const ProgramResult r = runProgram(
            kProgram, {"-d", ".", "-i", "take", "-fidx", "1", "-lidx", "6", "-o", out}, dir.path());
        SCOPED_TRACE(out);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, stillExtensionRefusal(out, ".dpx"));
    }
    const ProgramResult packed = runProgram(
        kProgram, {"-d", ".", "-i", "take", "-fidx", "1", "-lidx", "6", "-o", "take1.dpx.yuv"},
        dir.path());
    EXPECT_EQ(packed.exitStatus, 1);
    EXPECT_EQ(packed.err, cannotOpen("./take3.dpx"));
    EXPECT_TRUE(sameBytes(readFileBytes(dir.file("take1.dpx.yuv")),
                          concat({solidFrame(0, 128, 128), solidFrame(255, 128, 128)}),
                          layout444(2, 2)));
    std::remove(dir.file("take1.dpx.yuv").c_str());

    // A range of billions of indices is told at once.
    const ProgramResult wide = runProgram(kProgram,
                                          {"-d", ".", "-i", "take", "-fidx", "-2147483648", "-lidx",
                                           "2147483647", "-o", "take-7.dpx"},
                                          dir.path());
    EXPECT_EQ(wide.err, "output file take-7.dpx is the input file ./take-7.dpx\n");
}

// Names that only look like a still of the range: the index as no still's
// name spells it (std::to_string's digits: no plus, no leading zeros, no
// "-0"), with the range over -1 .. 6 so that 0 and 1 are indices of it.
// They are refused for their extension alone, nothing created; the
// indices spelt plainly are refused as the stills they name.
TEST(StillstackCli, NamesThatOnlyLookLikeStillsAreOutputs)
{
    ScratchDir dir;
    writeFileBytes(dir.file("take-1.dpx"), solidDpx(255, 0, 0));
    writeFileBytes(dir.file("take0.dpx"), solidDpx(0, 0, 0));
    writeFileBytes(dir.file("take1.dpx"), solidDpx(255, 255, 255));
    const std::vector<std::string> run = {"-d", ".",     "-i", "take", "-fidx",
                                          "-1", "-lidx", "6",  "-o"};
    for (const std::string out :
         {"take-0.dpx", "take00.dpx", "take+1.dpx", "take+0.dpx", "take-00.dpx", "take-01.dpx",
          "take01.dpx", "take 1.dpx", "take1 .dpx", "take1.DPX"}) {
        SCOPED_TRACE(out);
        std::vector<std::string> args = run;
        args.push_back(out);
        const ProgramResult r = runProgram(kProgram, args, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, stillExtensionRefusal(out, out.substr(out.size() - 4)));
    }
    for (const std::string out : {"take-1.dpx", "take0.dpx", "take1.dpx", "take6.dpx"}) {
        SCOPED_TRACE(out);
        std::vector<std::string> args = run;
        args.push_back(out);
        const ProgramResult r = runProgram(kProgram, args, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "output file " + out + " is the input file ./" + out + "\n");
    }
    EXPECT_EQ(directoryEntries(dir.path()),
              (std::vector<std::string>{"take-1.dpx", "take0.dpx", "take1.dpx"}));
}

// An output named as a still of any format (any case, -ext's too) is
// refused once the settings are shown, before anything is created: the
// next still of the sequence (shot.0004.tif after a range of 1 .. 3), an
// existing file of that name, which keeps its bytes, or a still of
// another format. Other names, also ending in a still's extension with
// more after it, are outputs.
TEST(StillstackCli, RefusesAnOutputNamedAsAStill)
{
    ScratchDir dir;
    writeFileBytes(dir.file("shot.0001.dpx"), solidDpx(0, 0, 0));
    const std::vector<uint8_t> kept = {1, 2, 3};
    writeFileBytes(dir.file("shot.0004.dpx"), kept);
    writeFileBytes(dir.file("old.PNG"), kept);
    struct Case {
        std::vector<std::string> extra;
        std::string output, extension;
    };
    // clang-format off
    const Case cases[] = {
        {{}, "shot.0004.tif", ".tif"},
        {{}, "shot.0004.dpx", ".dpx"},
        {{}, "sub/frames.TIFF", ".TIFF"},
        {{}, "old.PNG", ".PNG"},
        {{}, "a.sgi", ".sgi"},
        {{}, "b.Exr", ".Exr"},
        {{}, ".tif", ".tif"},
        {{"-format", "y4m"}, "c.dpx", ".dpx"},
        {{"-ext", "cin"}, "shot.0004.CIN", ".CIN"},
        {{"-ext", ".raw"}, "frames.raw", ".raw"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"-d",    ".", "-i",    "shot.", "-digits", "4",
                                         "-fidx", "1", "-lidx", "3",     "-o",      c.output};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = runProgram(kProgram, args, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, stillExtensionRefusal(c.output, c.extension));
    }
    EXPECT_EQ(directoryEntries(dir.path()),
              (std::vector<std::string>{"old.PNG", "shot.0001.dpx", "shot.0004.dpx"}));
    EXPECT_TRUE(sameBytes(readFileBytes(dir.file("shot.0004.dpx")), kept));
    EXPECT_TRUE(sameBytes(readFileBytes(dir.file("old.PNG")), kept));

    for (const std::string out : {"shot.tif.yuv", "frames.tifx", "frames.y4m", "png"}) {
        SCOPED_TRACE(out);
        const ProgramResult r = runProgram(
            kProgram,
            {"-d", ".", "-i", "shot.", "-digits", "4", "-fidx", "1", "-lidx", "1", "-o", out},
            dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::remove(dir.file(out).c_str());
    }
}

// The default budget: a quarter of the smaller of the machine's memory
// and the group's limit, at least 1 GiB, half a limit below that, whole
// MiB, at most 1 TiB, 1 GiB when nothing is known; the same for the same
// machine and group.
TEST(StillstackMemory, TheDefaultBudgetIsAQuarterOfWhatTheProcessMayUse)
{
    const int64_t MiB = int64_t(1) << 20, GiB = int64_t(1) << 30;
    struct Case {
        int64_t machine, limit, budget;
    };
    const Case cases[] = {
        {24 * GiB, 0, 6 * GiB},         // the 8K OpenEXR machine
        {24 * GiB, 8 * GiB, 2 * GiB},   // a group's limit below the machine
        {8 * GiB, 24 * GiB, 2 * GiB},   // a limit above the machine's memory
        {2 * GiB, 0, GiB},              // at least 1 GiB
        {24 * GiB, 3 * GiB, GiB},
        {24 * GiB, 512 * MiB, 256 * MiB},   // half a limit below 1 GiB
        {24 * GiB, 3 * MiB, MiB},
        {24 * GiB, MiB, MiB},   // one MiB at least
        {0, 0, GiB},            // nothing known
        {0, 16 * GiB, 4 * GiB},
        {24 * GiB + 3, 0, 6 * GiB},                // whole MiB
        {int64_t(1) << 42, 0, int64_t(1) << 40},   // at most 1 TiB
        {int64_t(4) << 42, 0, int64_t(1) << 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memoryBudgetFor(c.machine, c.limit), c.budget)
            << c.machine << " bytes, limit " << c.limit;
    EXPECT_EQ(defaultMemoryBudget(), defaultMemoryBudget());
    EXPECT_GE(defaultMemoryBudget(), MiB);
}

// MemTotal and the groups' limits as the files hold them: v2's
// memory.max along the path up to the root (the smallest; "max" is none),
// v1's memory.limit_in_bytes under memory/ (its "no limit" number taken as
// it is, larger than any machine), files that are not there.
TEST(StillstackMemory, TheMachinesMemoryAndTheGroupsLimitAreRead)
{
    ScratchDir dir;
    auto put = [&](const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        for (size_t slash = path.find('/', dir.path().size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        return path;
    };
    EXPECT_EQ(
        machineMemoryBytes(put("meminfo", "MemTotal:       24678068 kB\nMemFree: 1 kB\n").c_str()),
        int64_t(24678068) * 1024);
    EXPECT_EQ(machineMemoryBytes(put("bad", "MemFree:  5 kB\n").c_str()), 0);
    EXPECT_EQ(machineMemoryBytes(dir.file("none").c_str()), 0);

    const std::string root = dir.path() + "/cg";
    put("cg/a/memory.max", "8589934592\n");
    put("cg/a/b/memory.max", "max\n");
    put("cg/a/b/c/memory.max", "17179869184\n");
    put("cg/memory/x/memory.limit_in_bytes", "1073741824\n");
    put("cg/memory/y/memory.limit_in_bytes", "9223372036854771712\n");
    struct Case {
        std::string cgroup;
        int64_t limit;
    };
    const Case cases[] = {
        {"0::/a/b/c\n", int64_t(8) << 30},   // the parent's is smaller
        {"0::/a/b\n", int64_t(8) << 30},
        {"0::/\n", 0},
        {"0::/elsewhere\n", 0},
        {"12:cpu,memory:/x\n0::/\n", int64_t(1) << 30},
        {"4:memory:/y\n1:cpu:/\n0::/\n", int64_t(9223372036854771712)},
        {"4:memory:/x\n0::/a\n", int64_t(1) << 30},   // hybrid: the smaller
        {"garbage\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cgroupMemoryLimitBytes(put("cgroup", c.cgroup).c_str(), root), c.limit)
            << c.cgroup;
    EXPECT_EQ(cgroupMemoryLimitBytes(dir.file("nothing").c_str(), root), 0);
}

// When the budget holds the threads chosen for the stills to fewer stills
// at a time, one line on standard error says so and names the -memory that
// would not; at that -memory, with -threads given, or with one still, no
// such line. The frames are the same either way.
TEST(StillstackMemory, ABudgetThatHoldsTheThreadsBackSaysSo)
{
    if (availableCpuCount() < 2)
        GTEST_SKIP() << "one CPU: one thread is the default";
    ScratchDir dir;
    DpxRecipe recipe;
    recipe.width = 1024;
    recipe.height = 512;
    recipe.words.assign(size_t(recipe.width) * recipe.height, dpxWord(400, 500, 600));
    const std::vector<uint8_t> still = buildDpx(recipe);
    for (int n = 1; n <= 4; ++n)
        writeFileBytes(dir.file("big" + std::to_string(n) + ".dpx"), still);
    const std::vector<std::string> run = {"-d", ".",     "-i", "big", "-fidx",
                                          "1",  "-lidx", "4",  "-o",  "out.yuv"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = run;
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(kProgram, args, dir.path());
    };
    const ProgramResult held = with({"-memory", "4"});
    EXPECT_EQ(held.exitStatus, 0) << held.err;
    const std::string head = "-memory 4 lets 1 of the ";
    ASSERT_EQ(held.err.compare(0, head.size(), head), 0) << held.err;
    EXPECT_EQ(std::count(held.err.begin(), held.err.end(), '\n'), 1) << held.err;
    const size_t named = held.err.rfind("): -memory ");
    ASSERT_NE(named, std::string::npos) << held.err;
    const std::string wanted =
        held.err.substr(named + 11, held.err.find(' ', named + 11) - named - 11);
    const std::vector<uint8_t> frames = readFileBytes(dir.file("out.yuv"));

    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"-memory", wanted}, {"-memory", "4", "-threads", "3"}, {}}) {
        const ProgramResult r = with(extra);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "") << (extra.empty() ? "the default budget" : extra[1]);
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")), frames));
    }
    const ProgramResult one = runProgram(
        kProgram,
        {"-d", ".", "-i", "big", "-fidx", "1", "-lidx", "1", "-o", "one.yuv", "-memory", "4"},
        dir.path());
    EXPECT_EQ(one.err, "");
}

}   // namespace
