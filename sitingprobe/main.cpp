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
#include "../common/options.h"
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

// For mistakes in the command line itself; problems met later, with files or measuring, go through
// fail, where the usage text would only bury the message.
[[noreturn]] void failWithUsage(const std::string& message)
{
    std::fprintf(stderr, "ERROR: %s\n\n", message.c_str());
    printUsage(stderr);
    std::exit(1);
}

// std::exit doesn't run the destructors of main's local objects, so whatever must be undone, such
// as a pending SVG, has to be undone before this is called.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    std::exit(1);
}

// The options, each at most once: those that take a value (their value
// kept as given, read once the file names are checked), then the words
// alone. Their help is printUsage's.
enum ValueOption { Subsample, Depth, Frames, Threads, Svg, Fields, ValueOptionCount };

struct CommandLine {
    std::vector<const char*> positional;
    // Null means the option was not given. The pointers, like the positional ones, point into
    // argv, which lasts as long as the program, so nothing is copied.
    const char* value[ValueOptionCount] = {};
    bool json = false;
    bool cost = false;
};

using OptionRowOf = OptionRow<CommandLine>;

template <ValueOption option> bool keepValue(CommandLine* line, const char* const* values)
{
    line->value[option] = values[0];
    return true;
}

bool namesAnOption(const char* value);

// -svg's file: an option word after it is no name, but one forgotten.
bool keepFileName(CommandLine* line, const char* const* values)
{
    return !namesAnOption(values[0]) && keepValue<Svg>(line, values);
}

bool setJson(CommandLine* line, const char* const*)
{
    line->json = true;
    return true;
}

bool setCost(CommandLine* line, const char* const*)
{
    line->cost = true;
    return true;
}

const OptionRowOf kOptions[] = {
    {"-subsample", "s", 1, true, nullptr, "420, 422 or 440", keepValue<Subsample>},
    {"-depth", "d", 1, true, nullptr, "a number of bits from 8 to 16", keepValue<Depth>},
    {"-frames", "n", 1, true, nullptr, "a whole number from 1 up", keepValue<Frames>},
    {"-threads", "n", 1, true, nullptr, "a number from 1 to 256", keepValue<Threads>},
    {"-svg", "file", 1, true, nullptr, "a file name", keepFileName},
    {"-fields", "o", 1, true, nullptr, "tff or bff", keepValue<Fields>},
    {"-json", nullptr, 0, true, nullptr, nullptr, setJson},
    {"-cost", nullptr, 0, true, nullptr, nullptr, setCost},
};

std::string refusalOfSvgName(const char* value)
{
    static const char* const kMoreWords[] = {"-h", "--help", "--version", nullptr};
    return refusalOfOptionAsName("-svg file name", value,
                                 optionWordsOf(kOptions, kMoreWords).data());
}

bool namesAnOption(const char* value)
{
    return !refusalOfSvgName(value).empty();
}

// A value refused once the file names are checked.
[[noreturn]] void refuseValue(ValueOption option, const char* text)
{
    failWithUsage(std::string("option ") + kOptions[option].word + " needs " +
                  kOptions[option].needs + ", not \"" + text + "\"");
}

// The options in the order given and the file names between them.
CommandLine readCommandLine(int argc, char** argv)
{
    CommandLine line;
    auto walk = optionWalkFrom(kOptions, 1);
    for (walkOptions(kOptions, argc, argv, &line, &walk); walk.stop != OptionStop::End;
         walkOptions(kOptions, argc, argv, &line, &walk)) {
        const char* word = argv[walk.at];
        if (walk.stop == OptionStop::GivenTwice)
            failWithUsage(std::string("option ") + word + " is given twice");
        if (walk.stop == OptionStop::MissingValue)
            failWithUsage(std::string("option ") + word + " needs a value");
        if (walk.stop == OptionStop::Refused)
            failWithUsage(refusalOfSvgName(argv[walk.at + 1]));
        // A word that starts with '-' and a letter is an option; "-" and
        // "-5" are left to the positions, whose checks refuse them.
        if (word[0] == '-' && word[1] != '\0' && (word[1] < '0' || word[1] > '9'))
            failWithUsage(std::string("unknown option \"") + word + "\"");
        line.positional.push_back(word);
        ++walk.at;
    }
    return line;
}

// Only the lower end is checked here. The upper limit depends on both sizes, so main tests their
// product in 64 bits: 32768 x 32768 comes to exactly 2 GiB and passes, 32768 x 32769 doesn't.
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
        int layout = 0;
        if (!parseSubsampleWord(text, &layout))
            refuseValue(Subsample, text);
        request.subsampling = Subsampling(layout);
    }
    if (const char* text = line.value[Depth]) {
        if (!parseSampleDepth(text, &request.depth))
            refuseValue(Depth, text);
    }
    if (const char* text = line.value[Frames]) {
        int32_t frames = 0;
        if (!parseWholeNumber(text, &frames) || frames < 1)
            refuseValue(Frames, text);
        request.frameLimit = frames;
    }
    if (const char* text = line.value[Fields]) {
        if (!parseFieldOrder(text, false, &request.fields))
            refuseValue(Fields, text);
    }
    int threads = availableCpuCount();
    if (const char* text = line.value[Threads]) {
        if (!parseThreadCount(text, &threads))
            refuseValue(Threads, text);
    }

    if (const char* text = line.value[Svg]) {
        if (std::strcmp(text, "-") == 0 || text[0] == '\0')
            refuseValue(Svg, text);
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
