// quartersieve: the command line.
//
//   quartersieve <win> <hin> <in> <out> [-phase <uv_ph_x> <uv_ph_y>] ...
//                [-threads <n>] [-depth <d>] [-format raw|y4m] [-fps <n[:d]>]
//                [-range full|limited] [-subsample 420|422|440]
//
// Reads planar 4:4:4 frames (raw or Y4M, 8 to 16 bits) from <in> until it
// runs out and writes them to <out> as 4:2:0: Y copied, U and V halved in
// both directions (-subsample 422: the rows only, 440: the columns only).
// With -up it reads subsampled frames and writes them as 4:4:4, U and V
// brought back to the full size. main reads the options, sets up the
// framing of both files, and runs the conversion (frame_loop.cpp,
// frame_workers.cpp).
#include "quartersieve.h"
#include "../common/cpu_features.h"
#include "../common/decimal.h"
#include "../common/interrupt.h"
#include "../common/options.h"
#include "../common/output_file.h"
#include "../common/threads.h"
#include "../common/y4m.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* usageName = "quartersieve";

void printOptionLines(FILE* stream);

void printUsage(FILE* stream)
{
    std::fprintf(stream, "\nUsage: %s <win> <hin> <in> <out> [-phase <args>]\n\n", usageName);
    std::fputs("  win     : input width  (luma samples)\n"
               "  hin     : input height (luma samples)\n"
               "  in      : input file\n"
               "  out     : output file\n"
               " -phase <uv_ph_x> <uv_ph_y>\n"
               "   uv_ph_x: horizontal chroma phase shift, in 1/4th pel (default: 0)\n"
               "   uv_ph_y: vertical chroma phase shift, in 1/4th pel   (default: 0)\n"
               "\n"
               "\n\n",
               stream);
    std::fputs("Options added since, each at most once, before, between or after the "
               "-phase groups:\n",
               stream);
    printOptionLines(stream);
    std::fputs("  in and out may be - for standard input and output\n", stream);
    std::fprintf(stream,
                 "  %s <in> <out> [options]: a Y4M input's size and depth from its header\n",
                 usageName);
}

[[noreturn]] void printUsageAndExit(const char* message)
{
    if (message != nullptr)
        std::fprintf(stderr, "\nERROR: %s\n", message);
    printUsage(stderr);
    std::exit(1);
}

// "-" names standard input or standard output.
bool isStandardStream(const char* name)
{
    return std::strcmp(name, "-") == 0;
}

// What the output names, if it exists: standard output for "-".
bool statOutput(const char* name, struct stat* st)
{
    return isStandardStream(name) ? fstat(STDOUT_FILENO, st) == 0 : stat(name, st) == 0;
}

// True when the open input and the output are one regular file, however
// the two are spelt (device and inode compared, so another spelling of the
// path, a hard link, or standard streams on the file count). Devices and
// pipes are left to the user.
bool isSameFile(FILE* input, const char* outputName)
{
    struct stat in;
    struct stat out;
    if (fstat(fileno(input), &in) != 0 || !statOutput(outputName, &out))
        return false;
    return S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// How the messages name the input: "the input NAME", or the standard
// input for "-".
std::string inputSubject(const char* name)
{
    return isStandardStream(name) ? std::string("the standard input")
                                  : std::string("the input ") + name;
}

// The input or output as the frame loops' messages name it.
std::string fileLabel(const char* name, const char* standardName)
{
    return isStandardStream(name) ? std::string(standardName) : std::string(name);
}

// An input or output that cannot be opened: the message scripts know
// (which says input for either), then which file and why.
[[noreturn]] void failToOpen(const std::string& why)
{
    std::fprintf(stderr, "\nERROR: failed to open input file\n%s\n", why.c_str());
    printUsage(stderr);
    std::exit(1);
}

// What an open input is when it is nothing frames can be read from:
// nullptr for a regular file, a pipe or FIFO, a socket or a character
// device.
const char* unreadableKind(mode_t mode)
{
    if (S_ISREG(mode) || S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISBLK(mode))
        return "a block device";
    return "neither a file, a pipe, a socket nor a character device";
}

// The layout of a run's input frames, as messages name it.
const char* layoutName(int32_t subsample)
{
    return subsample == kChroma422 ? "4:2:2" : subsample == kChroma440 ? "4:4:0" : "4:2:0";
}

const char* inputLayoutName(const FrameFormat& format)
{
    return format.upsample ? layoutName(format.subsample) : "4:4:4";
}

// A raw input read from a regular file must hold whole frames from where
// it is read: anything else is the wrong size, depth or file. The message,
// or "" when it holds whole frames (or none).
std::string rawSizeMismatch(const std::string& subject, int64_t bytes, const FrameFormat& format)
{
    const int64_t frameBytes = inputFrameBytes(format);
    if (bytes % frameBytes == 0)
        return std::string();
    return subject + " holds " + std::to_string(bytes) + " bytes, not a whole number of " +
           std::to_string(frameBytes) + "-byte " + std::to_string(format.width) + " x " +
           std::to_string(format.height) + " " + std::to_string(format.depth) + "-bit " +
           inputLayoutName(format) + " frames: check the width, the height and -depth";
}

// A regular Y4M input, frame line by frame line from its first (at
// dataStart), seeking over the frames: the message for a frame (or its
// frame line) that the end of the file cuts short, or "" when every frame
// is whole. A damaged frame line ends the look: the conversion stops
// there, with its message, after the frames before it. Reads through a
// stream of its own on the same open file, and puts the file's offset back
// where it stood.
std::string cutShortY4mFrame(FILE* input, const char* name, int64_t dataStart, int64_t fileBytes,
                             int64_t frameBytes)
{
    const int fd = fileno(input);
    const off_t stood = lseek(fd, 0, SEEK_CUR);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* frames = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (stood < 0 || frames == nullptr)
        failToOpen("cannot open " + fileLabel(name, "standard input") + ": " +
                   std::strerror(errno));
    const std::string subject = "the Y4M input " + fileLabel(name, "on standard input");
    std::string message;
    int64_t at = dataStart;
    for (int64_t frame = 1; fseeko(frames, off_t(at), SEEK_SET) == 0; ++frame) {
        std::string damage;
        const Y4mFrameStart start = readY4mFrameLine(frames, &damage);
        if (start == Y4mFrameStart::Error && std::feof(frames) && !std::ferror(frames))
            message = subject + " is cut short: it ends inside the frame line of frame " +
                      std::to_string(frame);
        if (start != Y4mFrameStart::Frame)
            break;
        const int64_t planes = int64_t(ftello(frames));
        if (planes < 0)
            break;
        if (planes + frameBytes > fileBytes) {
            message = subject + " is cut short: its frame " + std::to_string(frame) + " holds " +
                      std::to_string(fileBytes - planes) + " of " + std::to_string(frameBytes) +
                      " bytes";
            break;
        }
        at = planes + frameBytes;
    }
    std::fclose(frames);
    if (lseek(fd, stood, SEEK_SET) != stood) {
        std::fprintf(stderr, "\nERROR: while reading input file!\n%s\n\n",
                     readFailure(fileLabel(name, "standard input"), errno).c_str());
        std::exit(1);
    }
    return message;
}

// Looks at the input's first bytes without taking them: true when they
// are a Y4M header's ("YUV4MPEG2 ").
bool startsAsY4m(FILE* input)
{
    static const char kMagic[] = "YUV4MPEG2 ";
    char first[sizeof kMagic - 1];
    const size_t got = std::fread(first, 1, sizeof first, input);
    bool pushedBack = true;
    for (size_t i = got; i > 0; --i)
        pushedBack =
            std::ungetc(static_cast<unsigned char>(first[i - 1]), input) != EOF && pushedBack;
    if (!pushedBack)
        printUsageAndExit("failed to open input file");
    std::clearerr(input);
    return got == sizeof first && std::memcmp(first, kMagic, sizeof first) == 0;
}

// Where the file names stand: after <win> <hin> when the first argument
// (or, a width mistyped, the second) is a whole number; else first, for a
// Y4M input whose header tells the size.
bool sizeIsGiven(int argc, char** argv)
{
    int32_t number = 0;
    return argc < 3 || parseWholeNumber(argv[1], &number) || parseWholeNumber(argv[2], &number);
}

// The argument count refused: the message scripts know, then the count
// and what was expected (most: the arguments after the name this command
// line may have).
[[noreturn]] void refuseArgumentCount(int argc, int most)
{
    const int given = argc - 1;
    std::string message = "wrong number of arguments\n" + std::to_string(given) +
                          (given == 1 ? " argument" : " arguments") + " after the name";
    if (given > most)
        message += ", more than the " + std::to_string(most) +
                   " this command line may have (up to six -phase groups; two more for each pair "
                   "option, one each for -up and -y)";
    else
        message += ": give <win> <hin> <in> <out>, or <in> <out> for a Y4M input, before the "
                   "options";
    printUsageAndExit(message.c_str());
}

// A frame size refused: the message scripts know, then the size.
[[noreturn]] void refuseFrameSize(int32_t width, int32_t height)
{
    const std::string message = "invalid width or height\nthe frame is " + std::to_string(width) +
                                " x " + std::to_string(height) +
                                ": the width and the height must be 1 or more, and a plane and "
                                "the filter's buffer must stay within 2 GiB";
    printUsageAndExit(message.c_str());
}

// A number argument read strictly; anything but a whole number within 32
// bits is refused with its name and text (for a phase of option, then the
// option's line).
int32_t readNumber(const char* name, const char* text, const char* option = nullptr)
{
    int32_t value = 0;
    if (!parseWholeNumber(text, &value)) {
        std::string message =
            std::string(name) + " must be a 32-bit whole number, not \"" + text + "\"";
        if (option != nullptr)
            message += std::string("\noption ") + option + " needs 0, 1, 2 or 3 for " + name +
                       ", not \"" + text + "\"";
        printUsageAndExit(message.c_str());
    }
    return value;
}

int32_t readPhase(const char* name, const char* text, const char* option = "-phase")
{
    // Anything outside the table's four rows is refused before it can
    // index it.
    const int32_t phase = readNumber(name, text, option);
    if (phase < 0 || phase > 3)
        printUsageAndExit((std::string("chroma phase must be 0, 1, 2 or 3\noption ") + option +
                           " needs 0, 1, 2 or 3 for " + name + ", not \"" + text + "\"")
                              .c_str());
    return phase;
}

const char* programBaseName(const char* argv0)
{
    if (argv0 == nullptr || *argv0 == '\0')
        return "quartersieve";
    const char* base = argv0;
    for (const char* p = argv0; *p != '\0'; ++p) {
#ifdef _WIN32
        if (*p == '\\' || *p == ':')
            base = p + 1;
#endif
        if (*p == '/')
            base = p + 1;
    }
    return *base != '\0' ? base : "quartersieve";
}

// The command line as read: every argument checked.
struct Options {
    int32_t width = 0;
    int32_t height = 0;
    int32_t uv_ph_x = 0;
    int32_t uv_ph_y = 0;
    int32_t depth = 8;
    int threads = 1;
    bool y4mOutput = false;
    int32_t rateNum = 0;   // -fps, or 0
    int32_t rateDen = 0;
    Y4mRange range = Y4mRange::Unknown;   // without -range: a Y4M input's
    int32_t subsample = kChroma420;       // -subsample: kChroma420, 422 or 440
    bool subsampleGiven = false;
    bool phaseGiven = false;      // a -phase group was given
    bool upsample = false;        // -up: subsampled frames in, 4:4:4 out
    bool replaceOutput = false;   // -y: an output that looks like the input's kind is replaced
    // -fields: 't' (tff) or 'b' (bff), or 0; and -fieldphase's phases.
    char fieldOrder = 0;
    bool fieldPhaseGiven = false;
    int32_t fieldPhaseTop = 1;
    int32_t fieldPhaseBottom = 3;
    bool depthGiven = false;
    // <in> <out> without <win> <hin>: the width, the height and (without
    // -depth) the depth are a Y4M input's.
    bool sizeFromHeader = false;
    const char* inputName = nullptr;
    const char* outputName = nullptr;
    // What a value an option refused must be, the refusal's first line
    // (nullptr: the option's needs alone).
    const char* refusal = nullptr;
};

// ---- what each option does with its values; false refuses them ----

bool setThreads(Options* o, const char* value)
{
    o->refusal = "the number of threads must be a whole number from 1 to 256";
    return parseThreadCount(value, &o->threads);
}

bool setDepth(Options* o, const char* value)
{
    o->refusal = "the depth must be a whole number of bits from 8 to 16";
    o->depthGiven = true;
    return parseSampleDepth(value, &o->depth);
}

bool setOutputFormat(Options* o, const char* value)
{
    o->refusal = "the output format must be raw or y4m";
    return parseOutputFormat(value, &o->y4mOutput);
}

bool setFrameRate(Options* o, const char* value)
{
    o->refusal = "the frame rate must be n, n:d or n/d, whole numbers from 1 up";
    return parseFrameRate(value, &o->rateNum, &o->rateDen);
}

bool setRange(Options* o, const char* word)
{
    o->refusal = "the range must be full or limited";
    if (sameWordAnyCase(word, "full"))
        o->range = Y4mRange::Full;
    else if (sameWordAnyCase(word, "limited"))
        o->range = Y4mRange::Limited;
    else
        return false;
    return true;
}

bool setSubsample(Options* o, const char* word)
{
    static const int32_t kLayouts[] = {kChroma420, kChroma422, kChroma440};
    o->refusal = nullptr;
    o->subsampleGiven = true;
    int layout = 0;
    if (!parseSubsampleWord(word, &layout))
        return false;
    o->subsample = kLayouts[layout];
    return true;
}

bool setFields(Options* o, const char* word)
{
    o->refusal = "the field order must be tff or bff";
    return parseFieldOrder(word, false, &o->fieldOrder);
}

// The phases' own refusals end the process (readPhase).
bool setFieldPhase(Options* o, const char* const* values)
{
    o->fieldPhaseGiven = true;
    o->fieldPhaseTop = readPhase("the top field's phase", values[0], "-fieldphase");
    o->fieldPhaseBottom = readPhase("the bottom field's phase", values[1], "-fieldphase");
    return true;
}

bool setPhase(Options* o, const char* const* values)
{
    o->uv_ph_x = readPhase("uv_ph_x", values[0]);
    o->uv_ph_y = readPhase("uv_ph_y", values[1]);
    o->phaseGiven = true;
    return true;
}

bool setUpsample(Options* o, const char* const*)
{
    o->upsample = true;
    return true;
}

bool setReplaceOutput(Options* o, const char* const*)
{
    o->replaceOutput = true;
    return true;
}

// ---- the options ----

// The options after the file names (common/options.h). Those given once
// may stand before, between or after the -phase groups and are read in
// the rows' order (the first refused the first row's) once the argument
// count is checked; the -phase groups are read after the frame size, in
// the order given, the last one's phases kept. A value an option refuses
// is told
//     <the apply's refusal line>
//     option <word> needs <needs>, not "<value>"
// The rows' order is that of the help's lines.
using OptionRowOf = OptionRow<Options>;

const OptionRowOf kOptions[] = {
    {"-threads", "n", 1, true,
     "the most threads converting frames, 1 to 256 (default: 4, or the CPUs this process may run "
     "on if fewer)",
     "a number from 1 to 256", applyValue<Options, setThreads>},
    {"-depth", "d", 1, true,
     "bits per sample, 8 to 16 (default 8); 9 to 16 are 16-bit little-endian words",
     "a number of bits from 8 to 16", applyValue<Options, setDepth>},
    {"-format", "f", 1, true, "raw or y4m (default: y4m for an output named .y4m, else raw)",
     "raw or y4m", applyValue<Options, setOutputFormat>},
    {"-fps", "rate", 1, true,
     "the frame rate of Y4M output, n, n:d or n/d (default: the input's, or 25)",
     "n, n:d or n/d, whole numbers from 1 up", applyValue<Options, setFrameRate>},
    {"-range", "r", 1, true,
     "full or limited (default: a Y4M input's XCOLORRANGE), told in Y4M output;\n               "
     "limited keeps the filtered chroma within 1..254 at 8 bits, 4..1019 at 10",
     "full or limited", applyValue<Options, setRange>},
    {"-subsample", "s", 1, true,
     "420 (default), 422 (the rows halved, vertical phase 0) or 440 (the columns\n               "
     "halved, horizontal phase 0; raw output only)",
     "420, 422 or 440", applyValue<Options, setSubsample>},
    {"-up", nullptr, 0, true,
     "4:2:0 (or -subsample's, or a Y4M input's layout) in, 4:4:4 out, matched to -phase (or a Y4M "
     "input's XQSPHASE or colour tag)",
     nullptr, setUpsample},
    {"-fields", "f", 1, true,
     "tff or bff: interlaced frames, each field (the top one the even rows) filtered\n             "
     "  on its own rows (default: a Y4M input's It or Ib, else progressive); -phase's y then 0",
     "tff or bff", applyValue<Options, setFields>},
    {"-fieldphase", "t b", 2, true,
     "the top and bottom fields' vertical phases, 0 to 3 in 1/4th of a field's row\n               "
     "(default: 1 3, H.262's interlaced 4:2:0; -up: a Y4M input's XQSFIELDPHASE or C420mpeg2)",
     nullptr, setFieldPhase},
    {"-y", nullptr, 0, true,
     "replace an existing output even where it looks like this run's input (names\n               "
     "swapped: a 4:4:4 master as the output, with -up a subsampled file)",
     nullptr, setReplaceOutput},
    {"-phase", "uv_ph_x uv_ph_y", 2, false, nullptr, nullptr, setPhase},
};

// The options added since the first version, one a line (after the
// -phase lines of printUsage).
void printOptionLines(FILE* stream)
{
    for (const OptionRowOf& row : kOptions)
        if (row.help != nullptr)
            std::fprintf(stream, " %-12s: %s\n", optionLabel(row.word, row.valueName).c_str(),
                         row.help);
}

using OptionWalkOf = OptionWalk<Options, sizeof kOptions / sizeof kOptions[0]>;

// The arguments the options given once take, their words and values.
int wordsOfOptionsGiven(const OptionWalkOf& pairs)
{
    int words = 0;
    for (const OptionRowOf& row : kOptions)
        if (row.once && pairs.givenAt[&row - kOptions] != 0)
            words += 1 + row.valueCount;
    return words;
}

// The word where the options' reading stopped refused: the message
// scripts know, then what is wrong with the word.
[[noreturn]] void refuseWordAt(char** argv, const OptionWalkOf& pairs)
{
    const char* word = argv[pairs.at];
    std::string why;
    if (pairs.stop == OptionStop::GivenTwice)
        why = std::string("option ") + word + " is given twice";
    else if (pairs.stop == OptionStop::MissingValue && pairs.row->valueCount == 2)
        why = std::string("option ") + word + " needs two values, 0 to 3, after it";
    else if (pairs.stop == OptionStop::MissingValue)
        why = std::string("option ") + word + " needs " + pairs.row->needs + " after it";
    else
        why = std::string("unknown option \"") + word + "\"";
    printUsageAndExit(("error in command line parameters\n" + why).c_str());
}

// An option's value refused: the message scripts know, then the option and
// the value.
[[noreturn]] void refuseValue(const Options& o, const OptionRowOf& row, const char* value)
{
    const std::string text = (o.refusal != nullptr ? std::string(o.refusal) + "\n" : "") +
                             "option " + row.word + " needs " + row.needs + ", not \"" + value +
                             "\"";
    printUsageAndExit(text.c_str());
}

// A file name that is one of the option words: the name is missing.
void refuseOptionAsName(const char* what, const char* name)
{
    static const char* const kMoreWords[] = {"-h", "--help", "--version", nullptr};
    const std::string refusal =
        refusalOfOptionAsName(what, name, optionWordsOf(kOptions, kMoreWords).data());
    if (!refusal.empty())
        printUsageAndExit(refusal.c_str());
}

void printHelp()
{
    printUsage(stdout);
}

// Reads the command line, after the banner (on standard error when the
// frames go to standard output); --version, -h and --help end the process
// here, as does any refusal, with its message and the usage text.
Options parseOptions(int argc, char** argv)
{
    usageName = programBaseName(argc > 0 ? argv[0] : nullptr);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quartersieve %s\n%s", QS_VERSION, simdCapVersionLine().c_str());
        std::exit(versionWasWritten() ? 0 : 1);
    }

    // When the frames go to standard output, what would be printed there
    // goes to standard error instead.
    const bool sizeGiven = sizeIsGiven(argc, argv);
    const int names = sizeGiven ? 4 : 2;   // the arguments before the options
    FILE* console = argc > names && framesGoToStandardOutput(argv[names]) ? stderr : stdout;
    std::fputs("\n444 YUV to 420 YUV converter with chroma phase - KELMORA - Orlivan - "
               "2011.12.19\n\n",
               console);
    std::fflush(console);

    // Asked for help: the banner and the usage text on standard output.
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        printHelp();
        std::exit(0);
    }
    // Up to 23 arguments after the name (21 without <win> <hin>), two more
    // for each option pair, one for each word alone (-up, -y), three for
    // -fieldphase and its values.
    auto pairs = optionWalkFrom(kOptions, names + 1);
    walkOptions(kOptions, argc, argv, static_cast<Options*>(nullptr), &pairs);
    const int words = wordsOfOptionsGiven(pairs);
    if (argc < names + 1 || argc > names + 20 + words)
        refuseArgumentCount(argc, names + 19 + words);
    Options o;
    o.sizeFromHeader = !sizeGiven;
    o.inputName = argv[names - 1];
    o.outputName = argv[names];
    refuseOptionAsName("input file name", o.inputName);
    refuseOptionAsName("output file name", o.outputName);
    // Without -threads: four at most. More only meet on the output's one
    // writer and in the memory they share (docs/performance.md has the
    // figures).
    o.threads = std::min(4, availableCpuCount());
    o.y4mOutput = namesY4mFile(o.outputName);
    if (const OptionRowOf* refused = applyGivenOptions(kOptions, argv, pairs, &o))
        refuseValue(o, *refused, argv[pairs.givenAt[refused - kOptions] + 1]);
    // Y4M's colour tags have no 4:4:0, and ffmpeg's Y4M reader and writer
    // know none.
    if (o.subsample == kChroma440 && o.y4mOutput && !o.upsample)
        printUsageAndExit("Y4M output: Y4M has no 4:4:0 (ffmpeg's Y4M reader and writer know "
                          "none); write -subsample 440 as a raw file (-format raw)");

    if (sizeGiven) {
        o.width = readNumber("win", argv[1]);
        o.height = readNumber("hin", argv[2]);
        if (!frameSizeIsValid(o.width, o.height, sampleBytesAt(o.depth)))
            refuseFrameSize(o.width, o.height);
    }
    // The -phase groups, the options given once passed over (read above).
    for (int a = names + 1; a < argc;) {
        if (a == pairs.at)
            refuseWordAt(argv, pairs);
        const OptionRowOf* row = optionRowOf(kOptions, argv[a]);
        if (!row->once)
            row->apply(&o, argv + a + 1);
        a += 1 + row->valueCount;
    }
    // A direction that is not halved has no phase to choose.
    if (o.subsample == kChroma422 && o.uv_ph_y != 0)
        printUsageAndExit(("-subsample 422 halves the rows only: its vertical phase must be 0, "
                           "not " +
                           std::to_string(o.uv_ph_y))
                              .c_str());
    if (o.subsample == kChroma440 && o.uv_ph_x != 0)
        printUsageAndExit(("-subsample 440 halves the columns only: its horizontal phase must be "
                           "0, not " +
                           std::to_string(o.uv_ph_x))
                              .c_str());
    return o;
}

// The open input: a regular file read from where it stands, a pipe, a
// socket or a character device.
struct Input {
    FILE* file = nullptr;
    struct stat st {};
    int64_t start = 0;   // a regular file's offset when it was opened
    // The stream's buffer, for frame lines and frames smaller than it; a
    // larger frame is read mostly straight into its block, past the buffer
    // (the C library reads whole multiples of the buffer's size directly),
    // so a small buffer copies little. (The C library ignores the size
    // unless it is given the buffer.) It outlives the stream.
    std::vector<char> buffer;
};

// Opens the input and checks it is something frames can be read from and
// not the output; the output is not touched yet.
void openInput(const Options& o, Input* in)
{
    in->file = isStandardStream(o.inputName) ? stdin : std::fopen(o.inputName, "rb");
    if (in->file == nullptr)
        failToOpen(std::string("cannot open ") + o.inputName + ": " + std::strerror(errno));
    // Frames come from a file, a pipe, a socket or a device, nothing else.
    if (fstat(fileno(in->file), &in->st) != 0)
        failToOpen("cannot open " + fileLabel(o.inputName, "standard input") + ": " +
                   std::strerror(errno));
    if (const char* kind = unreadableKind(in->st.st_mode)) {
        const std::string message = inputSubject(o.inputName) + " is " + kind;
        printUsageAndExit(message.c_str());
    }
    // A regular file is read from where it stands: standard input may have
    // been read in part already. (Taken before any byte goes through the
    // stream's buffer.)
    if (S_ISREG(in->st.st_mode)) {
        const off_t at = lseek(fileno(in->file), 0, SEEK_CUR);
        in->start = at > 0 ? int64_t(at) : 0;
    }
    if (isSameFile(in->file, o.outputName))
        printUsageAndExit("input and output are the same file");
    const size_t streamBufferBytes = size_t(64) << 10;
    in->buffer.resize(streamBufferBytes);
    std::setvbuf(in->file, in->buffer.data(), _IOFBF, streamBufferBytes);
}

// A Y4M input's header, read and held to the command line: progressive
// 4:4:4 frames (with -up 4:2:0 or 4:2:2 ones) of the size and depth given.
// Without <win> <hin> the header gives the size, and the depth unless
// -depth does: they are set in o.
Y4mStream readInputHeader(Options* options, FILE* input)
{
    Options& o = *options;
    Y4mStream in;
    std::string error;
    if (!readY4mHeader(input, &in, &error))
        printUsageAndExit(error.c_str());
    // Mixed frames, some progressive and some interlaced, tell neither
    // per frame: each would have its chroma mixed one way or the other.
    if (in.interlacing == 'm') {
        const std::string message =
            std::string("the Y4M input is interlaced (I") + in.interlacing +
            "): quartersieve filters progressive frames or fields (It, Ib), not mixed ones";
        printUsageAndExit(message.c_str());
    }
    if (o.upsample && in.chroma != Y4mChroma::C420 && in.chroma != Y4mChroma::C422) {
        const std::string message =
            std::string("-up takes a 4:2:0 or 4:2:2 Y4M input (colour tag C420, C420jpeg, "
                        "C420mpeg2, C420paldv, C422, or their deep forms such as C420p10), not ") +
            y4mChromaName(in.chroma);
        printUsageAndExit(message.c_str());
    }
    if (!o.upsample && in.chroma != Y4mChroma::C444)
        printUsageAndExit("the Y4M input must be 4:4:4 (colour tag C444, or C444p9 to "
                          "C444p16)");
    if (o.sizeFromHeader) {
        o.width = in.width;
        o.height = in.height;
        if (!o.depthGiven)
            o.depth = in.depth;
    }
    // The fix told works from the command line as it stands: -depth added,
    // or the one given changed (or, sized by the header, left out).
    if (in.depth != o.depth) {
        std::string message = "the Y4M input has " + std::to_string(in.depth) +
                              "-bit samples: give -depth " + std::to_string(in.depth);
        if (o.depthGiven)
            message += " instead of -depth " + std::to_string(o.depth) +
                       (o.sizeFromHeader ? ", or leave -depth out" : "");
        printUsageAndExit(message.c_str());
    }
    if (o.sizeFromHeader && !frameSizeIsValid(o.width, o.height, sampleBytesAt(o.depth)))
        refuseFrameSize(o.width, o.height);
    if (in.width != o.width || in.height != o.height) {
        const std::string message = "the Y4M input is " + std::to_string(in.width) + " x " +
                                    std::to_string(in.height) + ", not " + std::to_string(o.width) +
                                    " x " + std::to_string(o.height);
        printUsageAndExit(message.c_str());
    }
    return in;
}

// The Y4M output's header: the input's frame rate, aspect and other X
// fields carry over (-fps wins), its range unless -range is given; a raw
// input has none of them. The frames are marked as they were filtered:
// progressive, or with fields It or Ib (4:2:0 with XQSFIELDPHASE, and
// XQSPHASE's y 2, H.262's rows in the frame). The upsampler's 4:4:4
// frames have no siting: their header has no XQSPHASE.
std::string outputHeader(const Options& o, const FrameFormat& format, char fieldOrder,
                         const Y4mStream* in, Y4mRange range)
{
    Y4mStream out;
    out.width = o.width;
    out.height = o.height;
    out.chroma = format.upsample                  ? Y4mChroma::C444
                 : format.subsample == kChroma422 ? Y4mChroma::C422
                                                  : Y4mChroma::C420;
    out.depth = o.depth;
    out.phaseX = format.uv_ph_x;
    out.phaseY = format.uv_ph_y;
    out.phaseKnown = !format.upsample;
    if (fieldOrder != 0)
        out.interlacing = fieldOrder;
    if (filtersFields(format) && !format.upsample) {
        out.phaseY = 2;
        out.fieldPhaseTop = format.fieldPhaseTop;
        out.fieldPhaseBottom = format.fieldPhaseBottom;
    }
    if (in != nullptr) {
        if (in->rateNum > 0 && in->rateDen > 0) {
            out.rateNum = in->rateNum;
            out.rateDen = in->rateDen;
        }
        out.aspectNum = in->aspectNum;
        out.aspectDen = in->aspectDen;
        out.otherXFields = in->otherXFields;
    }
    out.range = range;
    if (o.rateNum > 0) {
        out.rateNum = o.rateNum;
        out.rateDen = o.rateDen;
    }
    std::string header;
    std::string error;
    if (!buildY4mHeader(out, &header, &error))
        printUsageAndExit(error.c_str());
    return header;
}

// -up: the input's layout and where its chroma sits. A Y4M input's colour
// tag tells its layout (a -subsample that says otherwise is refused); the
// phases come from -phase, else from a Y4M input's XQSPHASE, else from its
// colour tag where that names one siting. Anything else is refused: the
// upsampler must be matched to where the chroma sits, and a guess would
// move it.
void setUpUpsampling(const Options& o, const Y4mStream* in, FrameFormat* format)
{
    if (in != nullptr) {
        const int32_t tagged = in->chroma == Y4mChroma::C422 ? kChroma422 : kChroma420;
        const std::string tag = in->colourTag.empty() ? std::string("C420jpeg") : in->colourTag;
        if (o.subsampleGiven && o.subsample != tagged) {
            const std::string message = "-subsample " + std::to_string(o.subsample) +
                                        " contradicts the Y4M input's colour tag " + tag + " (" +
                                        layoutName(tagged) + ")";
            printUsageAndExit(message.c_str());
        }
        format->subsample = tagged;
        // Y4M's halved directions hold ceil(size / 2) chroma samples.
        format->chromaRoundsUp = true;
        if (!o.phaseGiven) {
            if (!in->phaseInXField && in->colourTag == "C420paldv")
                printUsageAndExit("the Y4M input's colour tag C420paldv names no one chroma "
                                  "siting (readers take it as top-left or as PAL DV's own): give "
                                  "-phase");
            if (!in->phaseKnown) {
                const std::string message = "the Y4M input's colour tag " + tag +
                                            " names no chroma siting and it has no XQSPHASE: "
                                            "give -phase";
                printUsageAndExit(message.c_str());
            }
            format->uv_ph_x = in->phaseX;
            format->uv_ph_y = in->phaseY;
        }
    } else if (!o.phaseGiven) {
        printUsageAndExit("-up needs -phase for a raw input: a raw file does not tell where its "
                          "chroma sits");
    }
    // A direction that is not halved has no phase.
    if (format->subsample == kChroma422 && format->uv_ph_y != 0) {
        const std::string message =
            "the 4:2:2 input halves the rows only: its vertical phase must be 0, not " +
            std::to_string(format->uv_ph_y);
        printUsageAndExit(message.c_str());
    }
    if (format->subsample == kChroma440 && format->uv_ph_x != 0) {
        const std::string message =
            "the 4:4:0 input halves the columns only: its horizontal phase must be 0, not " +
            std::to_string(format->uv_ph_x);
        printUsageAndExit(message.c_str());
    }
    // A raw frame one luma sample across (or down) a halved direction holds
    // no chroma to bring back.
    if (chromaWidthOf(*format) < 1 || chromaHeightOf(*format) < 1) {
        const std::string message = "a " + std::to_string(format->width) + " x " +
                                    std::to_string(format->height) + " " +
                                    layoutName(format->subsample) +
                                    " frame holds no chroma: a halved direction needs 2 luma "
                                    "samples or more";
        printUsageAndExit(message.c_str());
    }
    if (frameIntermediateValueCount(*format) * int64_t(sizeof(int32_t)) > INT32_MAX)
        refuseFrameSize(format->width, format->height);
}

// Where "-fields" names the order: tff or bff.
std::string fieldsWord(char order)
{
    return order == 't' ? "tff" : "bff";
}

// Fields: from -fields for a raw input, from a Y4M input's It or Ib (a
// -fields that says otherwise, or fields in a progressive one, refused).
// Their vertical phases come from -fieldphase, else (-up) from a Y4M
// input's XQSFIELDPHASE or C420mpeg2, else H.262's 1 3 (a Y4M input for
// -up that tells none is refused: the upsampler must be matched). Called
// once the layout is known; sets format's fields and phases, and returns
// the order ('t', 'b') or 0 for progressive frames.
char setUpFields(const Options& o, const Y4mStream* in, FrameFormat* format)
{
    char order = o.fieldOrder;
    if (in != nullptr) {
        const bool inFields = in->interlacing == 't' || in->interlacing == 'b';
        if (o.fieldOrder != 0 && o.fieldOrder != in->interlacing) {
            const std::string message =
                "-fields " + fieldsWord(o.fieldOrder) + " contradicts the Y4M input's I" +
                in->interlacing +
                (inFields ? std::string(" (") + (in->interlacing == 't' ? "top" : "bottom") +
                                " field first)"
                          : std::string(" (not interlaced)"));
            printUsageAndExit(message.c_str());
        }
        order = inFields ? in->interlacing : 0;
    }
    format->fields = order != 0;
    if (!format->fields) {
        if (o.fieldPhaseGiven)
            printUsageAndExit("-fieldphase needs fields: give -fields tff or bff (or a Y4M input "
                              "marked It or Ib)");
        return order;
    }
    if (format->height % 2 != 0) {
        const std::string message = "a frame of fields needs an even height: the frame is " +
                                    std::to_string(format->width) + " x " +
                                    std::to_string(format->height);
        printUsageAndExit(message.c_str());
    }
    if (format->subsample == kChroma422) {
        if (o.fieldPhaseGiven)
            printUsageAndExit("4:2:2 halves no rows: its fields take no -fieldphase (they give "
                              "the progressive frame's bytes)");
        return order;
    }
    if (o.phaseGiven && o.uv_ph_y != 0) {
        const std::string message =
            "with fields each field's rows take -fieldphase's phases (default 1 3): -phase's "
            "vertical phase must be 0, not " +
            std::to_string(o.uv_ph_y);
        printUsageAndExit(message.c_str());
    }
    format->uv_ph_y = 0;
    if (o.upsample && chromaHeightOf(*format) < 1) {
        const std::string message = "a " + std::to_string(format->width) + " x " +
                                    std::to_string(format->height) +
                                    " frame's fields hold no chroma: a field needs 2 rows or more";
        printUsageAndExit(message.c_str());
    }
    if (o.fieldPhaseGiven) {
        format->fieldPhaseTop = o.fieldPhaseTop;
        format->fieldPhaseBottom = o.fieldPhaseBottom;
    } else if (o.upsample && in != nullptr) {
        if (!in->fieldPhaseKnown) {
            const std::string tag = in->colourTag.empty() ? std::string("C420jpeg") : in->colourTag;
            const std::string message = std::string("the Y4M input is interlaced (I") +
                                        in->interlacing +
                                        ") and names no field siting (colour "
                                        "tag " +
                                        tag + ", no XQSFIELDPHASE): give -fieldphase";
            printUsageAndExit(message.c_str());
        }
        format->fieldPhaseTop = in->fieldPhaseTop;
        format->fieldPhaseBottom = in->fieldPhaseBottom;
    }
    // Y4M's readers give a 4:2:0 frame ceil(height / 2) chroma rows, one
    // more than two fields of an odd height have.
    const bool y4mChroma = (o.upsample && in != nullptr) || (o.y4mOutput && !o.upsample);
    if (format->subsample == kChroma420 && format->height % 4 != 0 && y4mChroma) {
        const std::string message =
            "a " + std::to_string(format->width) + " x " + std::to_string(format->height) +
            " frame's fields have " + std::to_string(format->height / 2) +
            " rows, an odd number: each has " + std::to_string(format->height / 4) +
            " chroma rows, which Y4M cannot hold (its readers size the chroma with ceil(height "
            "/ 2)); write it as a raw file (-format raw)";
        printUsageAndExit(message.c_str());
    }
    return order;
}

// What a run converts and how the files wrap its frames.
struct Setup {
    FrameFormat format;
    Framing framing;
};

// The framing of both files, told by the input's first bytes and the
// options; a regular input that cannot be whole frames is refused here,
// before the output is touched.
Setup setUpFraming(const Options& given, const Input& input)
{
    Options o = given;
    Setup s;
    Framing& framing = s.framing;
    Y4mStream in;
    Y4mRange range = o.range;
    framing.y4mInput = startsAsY4m(input.file);
    if (!framing.y4mInput && o.sizeFromHeader)
        printUsageAndExit("a raw input needs its width and height");
    if (framing.y4mInput) {
        in = readInputHeader(&o, input.file);
        if (range == Y4mRange::Unknown)
            range = in.range;
    }
    s.format.width = o.width;
    s.format.height = o.height;
    s.format.depth = o.depth;
    s.format.uv_ph_x = o.uv_ph_x;
    s.format.uv_ph_y = o.uv_ph_y;
    s.format.subsample = o.subsample;
    s.format.upsample = o.upsample;
    const Y4mStream* header = framing.y4mInput ? &in : nullptr;
    if (o.upsample)
        setUpUpsampling(o, header, &s.format);
    const char fieldOrder = setUpFields(o, header, &s.format);
    // Limited-range material keeps its chroma within the codes the video
    // standards leave for samples, whatever the output's format.
    s.format.limitedRange = range == Y4mRange::Limited;
    if (o.y4mOutput) {
        framing.header = outputHeader(o, s.format, fieldOrder, header, range);
        framing.frameLines = true;
    }

    // A raw regular input must hold whole frames from where it is read, a
    // Y4M one must not end inside a frame. (A pipe's end is known only when
    // it comes: there a part frame is dropped with a warning.)
    if (S_ISREG(input.st.st_mode) && !framing.y4mInput) {
        const int64_t bytes = std::max<int64_t>(0, int64_t(input.st.st_size) - input.start);
        const std::string message = rawSizeMismatch(inputSubject(o.inputName), bytes, s.format);
        if (!message.empty())
            printUsageAndExit(message.c_str());
    }
    if (S_ISREG(input.st.st_mode) && framing.y4mInput) {
        const std::string message =
            cutShortY4mFrame(input.file, o.inputName, int64_t(ftello(input.file)),
                             int64_t(input.st.st_size), y4mFrameBytes(in));
        if (!message.empty())
            printUsageAndExit(message.c_str());
    }
    framing.inputName = fileLabel(o.inputName, "standard input");
    framing.outputName = fileLabel(o.outputName, "standard output");
    if (!isStandardStream(o.outputName))
        framing.outputPath = o.outputName;
    framing.outputOpenFailed = failToOpen;
    framing.noFrameSubject = inputSubject(o.inputName);
    return s;
}

// True when bytes are whole frames of a layout runs in this direction
// write at this frame size, at 8 bits (whole frames at 9 to 16 bits are
// too): an earlier output of the command, perhaps with another -depth or
// -subsample.
bool couldBeAnOutput(int64_t bytes, const FrameFormat& format)
{
    FrameFormat written = format;
    written.depth = 8;
    written.chromaRoundsUp = false;
    if (format.upsample)
        return bytes % frame444Bytes(written) == 0;
    for (const int32_t layout : {kChroma420, kChroma422, kChroma440}) {
        written.subsample = layout;
        if (bytes % subsampledFrameBytes(written) == 0)
            return true;
    }
    return false;
}

// True when the bytes at aAt in file a and at bAt in file b are the same,
// bytes of them, all there.
bool sameBytesAt(int a, int64_t aAt, int b, int64_t bAt, int64_t bytes)
{
    std::vector<char> one(size_t(64) << 10);
    std::vector<char> other(one.size());
    for (int64_t done = 0; done < bytes;) {
        const size_t want = size_t(std::min<int64_t>(int64_t(one.size()), bytes - done));
        if (pread(a, one.data(), want, off_t(aAt + done)) != ssize_t(want) ||
            pread(b, other.data(), want, off_t(bAt + done)) != ssize_t(want) ||
            std::memcmp(one.data(), other.data(), want) != 0)
            return false;
        done += int64_t(want);
    }
    return true;
}

// What an existing output holds that says it is of the layout this run
// reads rather than of the one it writes, or "": its names look swapped
// (a 4:4:4 master given as the output; with -up, the subsampled file made
// from the master given as the input). A re-run of the same command over
// its own output, whole or cut short by an interrupt, is not refused:
// that file holds frames of the layout the run writes. The signs:
// - a Y4M stream whose colour tag is the layout the run reads;
// - a file of whole frames of the layout the run reads that no run in
//   this direction at this frame size writes (couldBeAnOutput);
// - from a raw regular input: whole frames of the layout the run reads,
//   the luma of the first two of them that of the input's first two read
//   as frames of the layout it writes (the master and a file made from it,
//   which quartersieve copies the luma of: downsampling, a 4:4:4 output
//   over a 4:2:0 input; -up, a 4:2:0 output over a 4:4:4 input). An own
//   output's second luma there is another frame's, or its chroma.
std::string swappedNamesSign(FILE* existing, int64_t bytes, const Input& input, const Setup& s)
{
    const FrameFormat& f = s.format;
    const std::string readLayout = inputLayoutName(f);
    const std::string writtenLayout = f.upsample ? "4:4:4" : layoutName(f.subsample);
    if (startsAsY4m(existing)) {
        Y4mStream held;
        std::string error;
        if (!readY4mHeader(existing, &held, &error))
            return std::string();
        // Y4M has no 4:4:0.
        const bool ofReadLayout = !f.upsample                 ? held.chroma == Y4mChroma::C444
                                  : f.subsample == kChroma422 ? held.chroma == Y4mChroma::C422
                                  : f.subsample == kChroma420 ? held.chroma == Y4mChroma::C420
                                                              : false;
        if (!ofReadLayout)
            return std::string();
        const std::string tag =
            held.colourTag.empty() ? "no colour tag" : "colour tag " + held.colourTag;
        return "it is a Y4M stream of " + readLayout + " frames (" + tag +
               "), and this run writes " + writtenLayout;
    }
    const int64_t inFrame = inputFrameBytes(f);
    const int64_t outFrame = outputFrameBytes(f);
    if (bytes % inFrame != 0)
        return std::string();
    const int64_t count = bytes / inFrame;
    const std::string holds = "it holds " + std::to_string(bytes) + " bytes, " +
                              std::to_string(count) + " whole " + std::to_string(f.width) + " x " +
                              std::to_string(f.height) + " " + std::to_string(f.depth) + "-bit " +
                              readLayout + " frames";
    if (!couldBeAnOutput(bytes, f))
        return holds + ", not a whole number of " +
               (f.upsample ? "4:4:4" : "4:2:0, 4:2:2 or 4:4:0") + " frames at any depth";
    if (!S_ISREG(input.st.st_mode) || s.framing.y4mInput)
        return std::string();
    // The first two frames of each, as the master's and the file's.
    const int64_t inBytes = std::max<int64_t>(0, int64_t(input.st.st_size) - input.start);
    if (count < 2 || inBytes < 2 * outFrame)
        return std::string();
    const int64_t luma = int64_t(f.width) * f.height * sampleBytesAt(f.depth);
    for (int64_t k = 0; k < 2; ++k)
        if (!sameBytesAt(fileno(existing), k * inFrame, fileno(input.file),
                         input.start + k * outFrame, luma))
            return std::string();
    return holds + ", the first two with the luma of the input's first two read as " +
           writtenLayout + " frames";
}

// An existing regular output that looks like this run's input is refused
// before anything is written, unless -y is given: swapped names would
// otherwise cost the master.
void refuseSwappedNames(const Options& o, const Input& input, const Setup& s)
{
    struct stat out;
    if (o.replaceOutput || isStandardStream(o.outputName) || stat(o.outputName, &out) != 0 ||
        !S_ISREG(out.st_mode) || out.st_size == 0)
        return;
    FILE* existing = std::fopen(o.outputName, "rb");
    if (existing == nullptr)
        return;
    const std::string sign = swappedNamesSign(existing, int64_t(out.st_size), input, s);
    std::fclose(existing);
    if (sign.empty())
        return;
    const std::string message =
        std::string("the names look swapped: the output ") + o.outputName + " looks like " +
        (s.format.upsample
             ? std::string("the ") + layoutName(s.format.subsample) + " file made from "
             : std::string("the 4:4:4 master of ")) +
        inputSubject(o.inputName) + "\n" + sign + "\nto replace " + o.outputName +
        " on purpose, give -y";
    printUsageAndExit(message.c_str());
}

// Converts every frame into the output (a named one is created, or
// truncated, with the first frame: frame_loop.cpp) and closes both files;
// the exit status.
int run(const Options& o, const Input& input, const Setup& s)
{
    const int output = isStandardStream(o.outputName) ? STDOUT_FILENO : -1;

    // Raw frames lie at fixed offsets only in regular files; pipes, FIFOs,
    // devices and Y4M input (whose frame lines may carry parameters) are
    // read in order by one thread. Either way workers convert and one
    // thread writes.
    if (o.threads > 1 && S_ISREG(input.st.st_mode) && !s.framing.y4mInput)
        convertFramesParallel(input.file, input.start, output, s.format, o.threads, s.framing);
    else if (o.threads > 1)
        convertFramesPipelined(input.file, output, s.format, o.threads, s.framing);
    else
        convertFrames(input.file, output, s.format, s.framing);

    std::fclose(input.file);
    // A file system that reports a failed write only now.
    if (output >= 0 && close(output) != 0) {
        std::fprintf(stderr, "\nERROR: while writing to output file!\n%s\n\n",
                     writeFailure(s.framing.outputName, errno, 0, 0).c_str());
        return 1;
    }
    return 0;
}

}   // namespace

int main(int argc, char** argv)
{
    watchForInterrupts();
    const std::string simdRefusal = simdCapRefusal();
    if (!simdRefusal.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", simdRefusal.c_str());
        return 1;
    }
    const Options options = parseOptions(argc, argv);
    Input input;
    openInput(options, &input);
    const Setup setup = setUpFraming(options, input);
    refuseSwappedNames(options, input, setup);
    return run(options, input, setup);
}
