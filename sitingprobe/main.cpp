// sitingprobe: command line.
//
//   sitingprobe <W> <H> <reference> <test> [-subsample 420|422|440]
//               [-depth d] [-frames n] [-threads n] [-json]
//   sitingprobe -cost <W> <H> <reference> [-subsample 420|422|440]
//               [-depth d] [-frames n] [-threads n] [-json] [-svg file]
//
// Measures where the test's chroma samples sit relative to its luma grid,
// against the 4:4:4 reference the test was made from, and prints the
// positions, how well and how sharply they fit, and the nearest named
// siting with the flags that tell it to encoders. With -cost, tells what
// a mismatch costs instead: the chroma's PSNR through quartersieve's
// downsampler at every phase and back through its upsampler at every
// phase, as tables, JSON or an SVG heat map.
#include "sitingprobe.h"
#include "../common/cpu_features.h"
#include "../common/decimal.h"
#include "../common/output_file.h"
#include "../common/threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void printUsage(FILE* stream)
{
    std::fputs("Usage: sitingprobe <W> <H> <reference> <test> [options]\n"
               "       sitingprobe -cost <W> <H> <reference> [options]\n"
               "\n"
               "  W, H          luma width and height in samples\n"
               "  reference     the 4:4:4 frames the test was made from: raw, Y4M C444, or an\n"
               "                encoded stream\n"
               "  test          the same frames subsampled: raw, Y4M C420 or C422 (a Y4M file\n"
               "                progressive, or interlaced It or Ib), or an encoded stream (MKV,\n"
               "                MP4, HEVC, AV1, ProRes: what ffmpeg's libraries decode), whose\n"
               "                claims are printed beside the measurement\n"
               " -subsample s   a raw test's layout: 420, 422 or 440 (default 420)\n"
               " -fields o      the test is interlaced, fields tff (top first) or bff: each\n"
               "                field is probed on its own (a Y4M It or Ib header tells it)\n"
               " -depth d       bits per sample of raw files, 8 to 16 (default: a Y4M file's, "
               "else 8);\n"
               "                9 to 16 are 16-bit little-endian words\n"
               " -frames n      probe the first n frames (default: all); files of different\n"
               "                frame counts need it, with n frames at least in each\n"
               " -threads n     threads, 1 to 256 (default: the CPUs this process may run on)\n"
               " -json          the report as one JSON object\n"
               " -cost          what a siting mismatch costs: the chroma's PSNR through\n"
               "                quartersieve's downsampler at each phase (rows) and its\n"
               "                upsampler at each phase (columns), against the reference\n"
               " -svg file      with -cost, also a heat map of the tables in an SVG file\n"
               "\n"
               "Prints where each chroma plane's samples sit, in luma samples from luma sample\n"
               "(2i, 2j), to 1/16, with 95 % intervals, and the nearest named siting. A plane\n"
               "too flat to be placed (or whose interval is wider than 1/8) gets no position.\n"
               "Status: 0 measured, 1 an error, 3 no plane could be placed (no siting named).\n",
               stream);
}

[[noreturn]] void failWithUsage(const std::string& message)
{
    std::fprintf(stderr, "ERROR: %s\n\n", message.c_str());
    printUsage(stderr);
    std::exit(1);
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    std::exit(1);
}

// The options that take a value, each at most once.
enum ValueOption { Subsample, Depth, Frames, Threads, Svg, Fields, ValueOptionCount };
const char* const kValueOptionWords[ValueOptionCount] = {"-subsample", "-depth", "-frames",
                                                         "-threads",   "-svg",   "-fields"};

// Every word the command line takes as an option, which names no file.
const char* const kOptionWords[] = {"-subsample", "-depth", "-frames",   "-threads",
                                    "-svg",       "-json",  "-cost",     "-fields",
                                    "-h",         "--help", "--version", nullptr};

struct CommandLine {
    std::vector<const char*> positional;
    const char* value[ValueOptionCount] = {};
    bool json = false;
    bool cost = false;
};

CommandLine readCommandLine(int argc, char** argv)
{
    CommandLine line;
    for (int a = 1; a < argc; ++a) {
        const char* word = argv[a];
        if (std::strcmp(word, "-json") == 0) {
            if (line.json)
                failWithUsage("option -json is given twice");
            line.json = true;
            continue;
        }
        if (std::strcmp(word, "-cost") == 0) {
            if (line.cost)
                failWithUsage("option -cost is given twice");
            line.cost = true;
            continue;
        }
        int option = 0;
        while (option < ValueOptionCount && std::strcmp(word, kValueOptionWords[option]) != 0)
            ++option;
        if (option < ValueOptionCount) {
            if (line.value[option] != nullptr)
                failWithUsage(std::string("option ") + word + " is given twice");
            if (a + 1 >= argc)
                failWithUsage(std::string("option ") + word + " needs a value");
            line.value[option] = argv[++a];
            // -svg's file: an option word after it is no name, but one
            // forgotten.
            const std::string refusal =
                option == Svg ? refusalOfOptionAsName("-svg file name", argv[a], kOptionWords)
                              : std::string();
            if (!refusal.empty())
                failWithUsage(refusal);
            continue;
        }
        // A word that starts with '-' and a letter is an option; "-" and
        // "-5" are left to the positions, whose checks refuse them.
        if (word[0] == '-' && word[1] != '\0' && (word[1] < '0' || word[1] > '9'))
            failWithUsage(std::string("unknown option \"") + word + "\"");
        line.positional.push_back(word);
    }
    return line;
}

int32_t readSize(const char* name, const char* text)
{
    int32_t value = 0;
    if (!parseWholeNumber(text, &value) || value < 1)
        failWithUsage(std::string(name) + " must be a whole number from 1 up, not \"" + text +
                      "\"");
    return value;
}

}   // namespace

int main(int argc, char** argv)
{
    const std::string simdRefusal = simdCapRefusal();
    if (!simdRefusal.empty())
        fail(simdRefusal);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("sitingprobe %s\n%s", QS_VERSION, simdCapVersionLine().c_str());
        return versionWasWritten() ? 0 : 1;
    }
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        printUsage(stdout);
        return 0;
    }
    const CommandLine line = readCommandLine(argc, argv);
    if (line.cost && line.positional.size() != 3)
        failWithUsage("wrong number of arguments: give -cost <W> <H> <reference>");
    if (!line.cost && line.positional.size() != 4)
        failWithUsage("wrong number of arguments: give <W> <H> <reference> <test>");
    if (!line.cost && line.value[Svg] != nullptr)
        failWithUsage("option -svg goes with -cost");
    if (line.cost && line.value[Fields] != nullptr)
        failWithUsage("option -fields goes with a test, not with -cost");

    ProbeRequest request;
    request.width = readSize("W", line.positional[0]);
    request.height = readSize("H", line.positional[1]);
    request.referencePath = line.positional[2];
    if (!line.cost)
        request.testPath = line.positional[3];
    // One 16-bit plane of the size must stay within 2 GiB.
    if (int64_t(request.width) * request.height * 2 > (int64_t(1) << 31))
        failWithUsage(std::to_string(request.width) + " x " + std::to_string(request.height) +
                      " is too large: a plane would pass 2 GiB");

    if (const char* text = line.value[Subsample]) {
        request.subsamplingGiven = true;
        if (std::strcmp(text, "420") == 0)
            request.subsampling = Subsampling::S420;
        else if (std::strcmp(text, "422") == 0)
            request.subsampling = Subsampling::S422;
        else if (std::strcmp(text, "440") == 0)
            request.subsampling = Subsampling::S440;
        else
            failWithUsage(std::string("option -subsample needs 420, 422 or 440, not \"") + text +
                          "\"");
    }
    if (const char* text = line.value[Depth]) {
        int32_t depth = 0;
        if (!parseWholeNumber(text, &depth) || depth < 8 || depth > 16)
            failWithUsage(std::string("option -depth needs a number of bits from 8 to 16, not \"") +
                          text + "\"");
        request.depth = depth;
    }
    if (const char* text = line.value[Frames]) {
        int32_t frames = 0;
        if (!parseWholeNumber(text, &frames) || frames < 1)
            failWithUsage(std::string("option -frames needs a whole number from 1 up, not \"") +
                          text + "\"");
        request.frameLimit = frames;
    }
    if (const char* text = line.value[Fields]) {
        if (std::strcmp(text, "tff") == 0)
            request.fields = 't';
        else if (std::strcmp(text, "bff") == 0)
            request.fields = 'b';
        else
            failWithUsage(std::string("option -fields needs tff or bff, not \"") + text + "\"");
    }
    int threads = availableCpuCount();
    if (const char* text = line.value[Threads]) {
        if (!parseThreadCount(text, &threads))
            failWithUsage(std::string("option -threads needs a number from 1 to 256, not \"") +
                          text + "\"");
    }

    if (const char* text = line.value[Svg]) {
        if (std::strcmp(text, "-") == 0 || text[0] == '\0')
            failWithUsage(std::string("option -svg needs a file name, not \"") + text + "\"");
    }

    request.threads = threads;
    ProbeSource source;
    std::string error;
    if (line.cost) {
        if (!openCostSource(request, &source, &error))
            fail(error);
        PendingFile svg;
        if (line.value[Svg] != nullptr &&
            !startPendingFile(line.value[Svg], source.reference, &svg, &error))
            fail(error);
        CostTable table;
        if (!measureMismatchCost(source, threads, &table, &error)) {
            abandonPendingFile(&svg);
            fail(error);
        }
        closeProbeSource(&source);
        if (line.value[Svg] != nullptr &&
            !finishPendingFile(&svg, formatCostSvg(source, table), &error))
            fail(error);
        const std::string report =
            line.json ? formatCostJson(source, table) : formatCostReport(source, table);
        std::fputs(report.c_str(), stdout);
        if (std::fflush(stdout) != 0)
            fail("can't write the report");
        return 0;
    }
    ProbeOutcome outcome;
    if (!runProbe(request, &outcome, &error))
        fail(error);
    const std::string report = probeReport(outcome, line.json);
    std::fputs(report.c_str(), stdout);
    if (std::fflush(stdout) != 0)
        fail("can't write the report");
    // 3: measured, but no plane could be placed.
    return probePlacesAPlane(outcome) ? 0 : 3;
}
