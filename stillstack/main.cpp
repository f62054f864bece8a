// stillstack: command line and sequence driver.
//
//   stillstack -f DPX|SGI|TIFF|PNG|EXR -d dir -i prefix -fidx first
//              -lidx last [-o out] [-digits n] [-ext e] [-threads n]
//              [-memory MiB] [-depth bits] [-matrix m] [-range r]
//              [-format raw|y4m] [-fps rate] [-fields tff|bff]
//
// For every index from first to last, reads dir/<prefix><index>.dpx (or
// the format's extension, or -ext's; the index padded by -digits) and
// appends it to the output as one 4:4:4 frame. The options are
// the rows of kOptions; a command line with any other word, a value an
// option refuses or settings that do not go together is refused before
// any file is opened.
#include "stillstack.h"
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
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The largest -memory budget, in MiB: 1 TiB.
constexpr int32_t kMaxMemoryMiB = kMaxMemoryBudgetMiB;

// A refused command line: standard output flushed (the banner before
// the message), the message on standard error, status 1.
[[noreturn]] void commandLineFailure(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// ---- what each option does with its value; false refuses the value ----

// A format of the readers' table, built into this program or not (a
// format without its library is refused once every option is read).
bool setStillFormat(PackerOptions* options, const char* value)
{
    for (size_t r = 0; r < kStillReaderCount; ++r)
        if (sameWordAnyCase(value, kStillReaders[r].word)) {
            options->format = kStillReaders[r].format;
            return true;
        }
    return false;
}

bool setIndexDigits(PackerOptions* options, const char* value)
{
    int32_t digits = 0;
    if (!parseWholeNumber(value, &digits) || digits < 0 || digits > kMaxIndexDigits)
        return false;
    options->digits = digits;
    return true;
}

// An extension with or without its dot; not empty, and no directory.
bool setExtension(PackerOptions* options, const char* value)
{
    const std::string text = value[0] == '.' ? value + 1 : value;
    if (text.empty() || text.find('/') != std::string::npos)
        return false;
    options->extension = "." + text;
    options->hasExtension = true;
    return true;
}

// The prefix also names the output, <prefix>_444 with the extension of the
// output format, once every option is read.
bool setPrefix(PackerOptions* options, const char* value)
{
    options->prefix = value;
    options->hasOutputName = true;
    options->outputFromPrefix = true;
    return true;
}

bool setOutputName(PackerOptions* options, const char* value)
{
    options->outputName = value;
    options->hasOutputName = true;
    options->outputFromPrefix = false;
    return true;
}

bool setDirectory(PackerOptions* options, const char* value)
{
    options->directory = value;
    options->hasDirectory = true;
    return true;
}

bool setFirstIndex(PackerOptions* options, const char* value)
{
    return parseWholeNumber(value, &options->firstIdx);
}

bool setLastIndex(PackerOptions* options, const char* value)
{
    return parseWholeNumber(value, &options->lastIdx);
}

bool setThreads(PackerOptions* options, const char* value)
{
    return parseThreadCount(value, &options->threads);
}

bool setMemory(PackerOptions* options, const char* value)
{
    int32_t mib = 0;
    if (!parseWholeNumber(value, &mib) || mib < 1 || mib > kMaxMemoryMiB)
        return false;
    options->memoryBytes = int64_t(mib) << 20;
    options->memoryGiven = true;
    return true;
}

bool setDepth(PackerOptions* options, const char* value)
{
    return parseSampleDepth(value, &options->colour.depth);
}

bool setMatrix(PackerOptions* options, const char* value)
{
    return parseColourMatrix(value, &options->colour.matrix);
}

bool setRange(PackerOptions* options, const char* value)
{
    if (!parseColourRange(value, &options->colour.fullRange))
        return false;
    options->rangeGiven = true;
    return true;
}

bool setTransfer(PackerOptions* options, const char* value)
{
    if (!parseTransfer(value, &options->transfer))
        return false;
    options->transferGiven = true;
    return true;
}

bool setPrimaries(PackerOptions* options, const char* value)
{
    const bool isAuto = std::strcmp(value, "auto") == 0;
    const NamedPrimaries* named = isAuto ? nullptr : primariesNamed(value);
    if (!isAuto && named == nullptr)
        return false;
    options->primaries = named;
    options->primariesAuto = isAuto;
    options->primariesGiven = true;
    return true;
}

bool setLight(PackerOptions* options, const char* value)
{
    if (std::strcmp(value, "linear") == 0)
        options->integersAreLinear = true;
    else if (std::strcmp(value, "code") == 0)
        options->integersAreLinear = false;
    else
        return false;
    options->lightGiven = true;
    return true;
}

// Cd/m^2 as plain decimals: digits, or digits with a point and more
// digits ("100", "203", "0.5"); no sign, exponent or blanks.
bool setNits(PackerOptions* options, const char* value)
{
    const char* p = value;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p == value)
        return false;
    if (*p == '.') {
        const char* fraction = ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (p == fraction)
            return false;
    }
    if (*p != '\0')
        return false;
    const double nits = std::strtod(value, nullptr);
    if (!transferNitsAreValid(nits))
        return false;
    options->nits = nits;
    options->nitsGiven = true;
    return true;
}

bool setLayer(PackerOptions* options, const char* value)
{
    options->exr.layer = value;
    options->layerGiven = true;
    return true;
}

bool setPart(PackerOptions* options, const char* value)
{
    options->exr.part = value;
    options->partGiven = true;
    return true;
}

bool setOutputFormat(PackerOptions* options, const char* value)
{
    if (!parseOutputFormat(value, &options->y4m))
        return false;
    options->formatGiven = true;
    return true;
}

bool setFrameRate(PackerOptions* options, const char* value)
{
    return parseFrameRate(value, &options->rateNum, &options->rateDen);
}

bool setFields(PackerOptions* options, const char* value)
{
    if (!parseFieldOrder(value, true, &options->interlacing))
        return false;
    options->fieldsGiven = true;
    return true;
}

// Whether a value is one of the option words: a name (-o's, -d's, -i's,
// -layer's, -part's) that is one is missing.
bool namesAnOption(const char* value);

// A row's apply for an option that takes a name.
template <bool (*set)(PackerOptions*, const char*)>
bool applyName(PackerOptions* options, const char* const* values)
{
    return !namesAnOption(values[0]) && set(options, values[0]);
}

// ---- the options ----

// One row per option, each of one value, given again overwriting what it
// set (common/options.h): the parser,
// the check for a value that is missing and the help of the options added
// since the first version all read this table. A row whose help is
// nullptr is in the first version's help. A value the option refuses is
// told
//     option <word> needs <needs>, not "<value>"
// and a row without needs takes every value but an option word (a name).
using OptionRowOf = OptionRow<PackerOptions>;

static_assert(kMaxThreads == 256, "the -threads texts below say 1 to 256");
static_assert(kMaxMemoryMiB == 1048576, "the -memory texts below say 1 to 1048576");
static_assert(kMaxIndexDigits == 10, "the -digits texts below say 0 to 10");

const OptionRowOf kOptions[] = {
    {"-f", "DPX|SGI|TIFF|PNG|EXR", 1, false, nullptr, "DPX, SGI, TIFF, PNG or EXR",
     applyValue<PackerOptions, setStillFormat>},
    {"-i", "prefix", 1, false, nullptr, nullptr, applyName<setPrefix>},
    {"-fidx", "n", 1, false, nullptr, "a 32-bit whole number",
     applyValue<PackerOptions, setFirstIndex>},
    {"-lidx", "n", 1, false, nullptr, "a 32-bit whole number",
     applyValue<PackerOptions, setLastIndex>},
    {"-o", "name", 1, false, nullptr, nullptr, applyName<setOutputName>},
    {"-d", "dir", 1, false, nullptr, nullptr, applyName<setDirectory>},
    {"-threads", "n", 1, false,
     "stills read and converted at once, 1 to 256 (default: as many as keep the writer busy, "
     "from the first still's size and layout, the matrix, the depth and -transfer, at most the "
     "CPUs)",
     "a number from 1 to 256", applyValue<PackerOptions, setThreads>},
    {"-memory", "MiB", 1, false,
     "MiB the stills in flight may take, 1 to 1048576 (default: a quarter of the machine's "
     "memory or of its cgroup's limit if smaller, at least 1024, or half a limit below that)",
     "a number of MiB from 1 to 1048576", applyValue<PackerOptions, setMemory>},
    {"-digits", "n", 1, false,
     "the index in the stills' names padded with zeros to n characters, 0 to 10 (default 0: "
     "no padding)",
     "a number of digits from 0 to 10", applyValue<PackerOptions, setIndexDigits>},
    {"-ext", "e", 1, false,
     "the stills' extension, with or without its dot, instead of the format's (.dpx, .sgi, "
     ".tif or .tiff, .png, .exr)",
     "an extension such as tif or .tif", applyValue<PackerOptions, setExtension>},
    {"-depth", "bits", 1, false,
     "bits per output sample, 8 to 16 (default 8; 9 to 16 as 16-bit little-endian words)",
     "a number of bits from 8 to 16", applyValue<PackerOptions, setDepth>},
    {"-matrix", "m", 1, false, "yuv, bt601, bt709 or bt2020 (default yuv)",
     "yuv, bt601, bt709 or bt2020", applyValue<PackerOptions, setMatrix>},
    {"-range", "r", 1, false, "full or limited, with a bt matrix (default limited)",
     "full or limited", applyValue<PackerOptions, setRange>},
    {"-transfer", "t", 1, false,
     "linear, srgb, bt709, pq or hlg: the transfer that makes the signal of float stills' "
     "linear light (OpenEXR, float TIFF), which need it",
     "linear, srgb, bt709, pq or hlg", applyValue<PackerOptions, setTransfer>},
    {"-nits", "cd/m2", 1, false,
     "with -transfer pq: the cd/m^2 of linear 1.0, above 0 up to 10000 (default 100)",
     "a number of cd/m^2 above 0 up to 10000", applyValue<PackerOptions, setNits>},
    {"-light", "l", 1, false,
     "linear or code: what integer TIFF and PNG stills hold, linear light v / (2^b - 1) for "
     "-transfer, or code values (default code)",
     "linear or code", applyValue<PackerOptions, setLight>},
    {"-primaries", "p", 1, false,
     "auto, bt709, bt2020, p3d65, aces-ap0, aces-ap1, xyz or bt601-625: the primaries of the "
     "linear light, converted to those of -matrix before -transfer (auto: each still's own; "
     "an OpenEXR without them BT.709's)",
     "auto, bt709, bt2020, p3d65, aces-ap0, aces-ap1, xyz or bt601-625",
     applyValue<PackerOptions, setPrimaries>},
    {"-layer", "name", 1, false,
     "the OpenEXR layer read: its channels name.R, name.G and name.B, or name.Y (default: the "
     "channels R, G and B, or Y)",
     nullptr, applyName<setLayer>},
    {"-part", "n|name", 1, false,
     "the part of a multi-part OpenEXR read, by its index from 0 (digits only) or its name "
     "(default: the first part whose channels fit)",
     nullptr, applyName<setPart>},
    {"-format", "f", 1, false, "raw or y4m (default: y4m for an output named .y4m, else raw)",
     "raw or y4m", applyValue<PackerOptions, setOutputFormat>},
    {"-fps", "rate", 1, false, "the frame rate of Y4M output: n, n:d or n/d (default 25)",
     "n, n:d or n/d, whole numbers from 1 up", applyValue<PackerOptions, setFrameRate>},
    {"-fields", "order", 1, false,
     "tff or bff: the stills are interlaced frames, top or bottom field first, told in Y4M "
     "output (It or Ib; default Ip, progressive)",
     "tff or bff", applyValue<PackerOptions, setFields>},
};

// A name an option takes (-o's, -d's, -i's) that is one of the option
// words: the name is missing. "" for any other value.
std::string refusalOfOptionAsName(const OptionRowOf& row, const char* value)
{
    static const char* const kMoreWords[] = {"-h", "--help", "--version", nullptr};
    const std::vector<const char*> words = optionWordsOf(kOptions, kMoreWords);
    const char* what = std::strcmp(row.word, "-o") == 0   ? "output file name"
                       : std::strcmp(row.word, "-d") == 0 ? "input directory name"
                                                          : "input file prefix";
    return ::refusalOfOptionAsName(what, value, words.data());
}

bool namesAnOption(const char* value)
{
    return !refusalOfOptionAsName(kOptions[0], value).empty();
}

// What -h and --help print after the banner: the options added since the
// first version, one a line, and standard output as the output.
void printAddedOptions()
{
    std::fputs("Options added since:\n\n", stdout);
    for (const OptionRowOf& row : kOptions)
        if (row.help != nullptr)
            std::printf("\t%s : %s \n", optionLabel(row.word, row.valueName).c_str(), row.help);
    std::fputs("\t-o - : the frames to standard output, the console text to standard error \n\n",
               stdout);
}

// Reads the option pairs in the order given (later pairs overwrite what
// earlier ones set), then settles the output's name and format. Prints
// nothing: false, with the message, at the first word that is no option,
// the first value an option refuses, or an option last without its value.
bool readOptions(int argc, char** argv, PackerOptions* options, std::string* refusal)
{
    auto walk = optionWalkFrom(kOptions, 1);
    walkOptions(kOptions, argc, argv, options, &walk);
    const char* value = walk.at + 1 < argc ? argv[walk.at + 1] : nullptr;
    if (walk.stop == OptionStop::OtherWord) {
        *refusal = std::string("unknown option \"") + argv[walk.at] + "\"";
        return false;
    }
    if (walk.stop == OptionStop::MissingValue) {
        *refusal = std::string("option ") + walk.row->word + " needs a value";
        return false;
    }
    // Every value is taken only by the options that take names: there the
    // value refused is an option word, the name missing.
    if (walk.stop == OptionStop::Refused && walk.row->needs == nullptr) {
        *refusal = refusalOfOptionAsName(*walk.row, value);
        return false;
    }
    if (walk.stop == OptionStop::Refused) {
        *refusal = std::string("option ") + walk.row->word + " needs " + walk.row->needs +
                   ", not \"" + value + "\"";
        return false;
    }
    // -i's name takes the extension of the format given; a name given or
    // made that ends in .y4m is Y4M unless -format says otherwise.
    if (options->outputFromPrefix)
        options->outputName =
            options->prefix + (options->formatGiven && options->y4m ? "_444.y4m" : "_444.yuv");
    if (!options->formatGiven && namesY4mFile(options->outputName.c_str()))
        options->y4m = true;
    return true;
}

// The words of the formats whose stills may hold linear light: "TIFF or
// EXR".
std::string linearLightFormats()
{
    std::vector<const char*> words;
    for (size_t i = 0; i < kStillReaderCount; ++i)
        if (kStillReaders[i].mayHoldLinearLight)
            words.push_back(kStillReaders[i].word);
    std::string list;
    for (size_t i = 0; i < words.size(); ++i)
        list += std::string(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return list;
}

// The settings that must agree with each other, checked once every
// option is read; an empty text when they do.
std::string refusalOfSettings(const PackerOptions& options)
{
    std::string error;
    if (options.y4m) {
        // A depth without a Y4M colour tag.
        Y4mStream probe;
        probe.width = probe.height = 2;
        probe.depth = options.colour.depth;
        std::string tag;
        if (!y4mColourTag(probe, &tag, &error))
            return error;
    } else if (options.fieldsGiven) {
        // A raw file has nowhere to tell the field order.
        return "option -fields goes with Y4M output (-format y4m, or an output named .y4m): a "
               "raw file does not tell its field order";
    }
    // The seed's matrix is defined over the full range only.
    if (options.rangeGiven && options.colour.matrix == ColourMatrix::Yuv)
        return "option -range goes with -matrix bt601, bt709 or bt2020, not with yuv";
    // A format whose library this build lacks reads no still: said now,
    // before any file is touched.
    const StillReader& reader = stillReaderOf(options.format);
    if (!reader.builtIn())
        return std::string("option -f ") + reader.word + " needs a build with " + reader.library +
               " (apt-get install " + reader.package + ", then rebuild)";
    // -light linear speaks of integer TIFF and PNG stills alone.
    const bool integerLight =
        reader.format == ImageFormat::Tiff || reader.format == ImageFormat::Png;
    if (options.lightGiven && options.integersAreLinear && !integerLight)
        return std::string("option -light linear goes with -f TIFF or PNG (integer stills), not "
                           "with -f ") +
               reader.word;
    const bool holdsLight = reader.mayHoldLinearLight || options.integersAreLinear;
    // Formats that never hold linear light have nothing for a transfer.
    if (options.transferGiven && !holdsLight)
        return std::string("option -transfer goes with -f ") + linearLightFormats() +
               " (float stills), not with -f " + reader.word;
    // Primaries are those of linear light, converted before the transfer
    // to the primaries of a standard matrix.
    if (options.primariesGiven && !holdsLight)
        return std::string("option -primaries goes with -f ") + linearLightFormats() +
               " (float stills), not with -f " + reader.word;
    if (options.primariesGiven && options.colour.matrix == ColourMatrix::Yuv)
        return "option -primaries goes with -matrix bt601, bt709 or bt2020, not with yuv (which "
               "names no primaries)";
    if (options.primariesGiven && !options.transferGiven)
        return "option -primaries goes with -transfer (the linear light it converts)";
    // Layers and parts are OpenEXR's.
    if ((options.layerGiven || options.partGiven) && options.format != ImageFormat::Exr)
        return std::string("option ") + (options.layerGiven ? "-layer" : "-part") +
               " goes with -f EXR, not with -f " + reader.word;
    // Only pq has a peak for the nits to set.
    // (-transfer itself goes with float stills only: said too, so that the
    // fix told is one that works.)
    if (options.nitsGiven && !(options.transferGiven && options.transfer == Transfer::Pq))
        return std::string("option -nits goes with -transfer pq") +
               (options.transferGiven ? std::string(", not with ") + transferName(options.transfer)
                                      : std::string()) +
               (holdsLight ? std::string()
                           : ", and -transfer with -f " + linearLightFormats() +
                                 " (float stills), not with -f " + reader.word);
    if (!options.hasOutputName)
        return "no output file name: give -o <name> or -i <prefix>";
    // Nothing to read would leave nothing to write: no output is made.
    if (options.firstIdx > options.lastIdx)
        return "first index " + std::to_string(options.firstIdx) + " is greater than last index " +
               std::to_string(options.lastIdx) + ": there is no still to read";
    return std::string();
}

// Whether any -o of a refused command line names standard output: its
// console text then stays off standard output as a run's would.
bool anyOutputIsStandardOutput(int argc, char** argv)
{
    for (int a = 1; a + 1 < argc; ++a)
        if (std::strcmp(argv[a], "-o") == 0 && framesGoToStandardOutput(argv[a + 1]))
            return true;
    return false;
}

// A path split at its last separator: the directory ("." when there is
// none) and the name in it.
void splitPath(const std::string& path, std::string* directory, std::string* name)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *directory = ".";
        *name = path;
    } else {
        *directory = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// The index of the range that text spells as the stills' names spell it
// (stillIndexText: no sign but a minus, no "-0", no leading zeros beyond
// -digits' padding), if it does.
bool indexOfText(const PackerOptions& options, const std::string& text, int64_t* index)
{
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() <= digits || text.size() - digits > 10)
        return false;
    int64_t value = 0;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    value = digits == 1 ? -value : value;
    if (value < options.firstIdx || value > options.lastIdx)
        return false;
    *index = value;
    return stillIndexText(options, int32_t(value)) == text;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The still of the range that the output path names, or an empty text.
// By name, whether the still exists or not: the output's directory is the
// stills' directory (compared by device and inode, so "./", ".." and
// linked directories count) and its name is the prefix, an index of the
// range and an extension a still may have (TIFF: .tif and .tiff); this
// takes no time whatever the range. And by identity, when the output
// exists: a symbolic or hard link to a still, checked in index order up
// to the first still that does not exist (the walk would end there
// anyway).
std::string stillNamedByOutput(const PackerOptions& options)
{
    std::string outDirectory, outName, stillDirectory, stillHead;
    splitPath(options.outputName, &outDirectory, &outName);
    splitPath(stillPathHead(options) + "0", &stillDirectory, &stillHead);
    stillHead.pop_back();   // the "0" kept a trailing separator's name empty
    const std::vector<std::string> extensions = stillExtensions(options);
    for (const std::string& extension : extensions) {
        struct stat outDir, stillDir;
        int64_t index = 0;
        if (outName.size() > stillHead.size() + extension.size() &&
            outName.compare(0, stillHead.size(), stillHead) == 0 &&
            outName.compare(outName.size() - extension.size(), extension.size(), extension) == 0 &&
            indexOfText(options,
                        outName.substr(stillHead.size(),
                                       outName.size() - stillHead.size() - extension.size()),
                        &index) &&
            stat(outDirectory.c_str(), &outDir) == 0 &&
            stat(stillDirectory.c_str(), &stillDir) == 0 && sameFile(outDir, stillDir))
            return stillPathHead(options) + stillIndexText(options, int32_t(index)) + extension;
    }

    // Frames to standard output (-o -, /dev/stdout) go to whatever file it
    // was sent to, appended to by ">>" as well as truncated by ">": that
    // file is the one compared (the console text has moved to standard
    // error by now, so the name would no longer tell).
    struct stat output;
    const bool standardOutput = options.framesFd >= 0;
    if ((standardOutput ? fstat(options.framesFd, &output)
                        : stat(options.outputName.c_str(), &output)) != 0)
        return std::string();   // not there yet, and no still's name
    if (standardOutput && !S_ISREG(output.st_mode))
        return std::string();   // a pipe or a terminal is no still
    for (int64_t n = options.firstIdx; n <= options.lastIdx; ++n) {
        const std::string stem = stillPathHead(options) + stillIndexText(options, int32_t(n));
        bool found = false;
        for (const std::string& extension : extensions) {
            struct stat still;
            if (stat((stem + extension).c_str(), &still) != 0)
                continue;
            found = true;
            if (sameFile(still, output))
                return stem + extension;
        }
        if (!found)
            break;
    }
    return std::string();
}

// The still extension the output's name ends in, in any case: any
// format's usual or other one, or -ext's; an empty text for none. Raw or
// Y4M frames under a still's name would be taken for a still.
std::string stillExtensionOfOutput(const PackerOptions& options)
{
    std::vector<std::string> extensions;
    for (size_t f = 0; f < kStillReaderCount; ++f)
        for (const char* extension : {kStillReaders[f].extension, kStillReaders[f].otherExtension})
            if (extension != nullptr)
                extensions.push_back(extension);
    if (options.hasExtension)
        extensions.push_back(options.extension);
    const std::string& name = options.outputName;
    for (const std::string& extension : extensions)
        if (name.size() >= extension.size() &&
            sameWordAnyCase(name.c_str() + name.size() - extension.size(), extension.c_str()))
            return name.substr(name.size() - extension.size());
    return std::string();
}

// The banner and the first version's help, printed by every run.
void printBanner()
{
    std::fputs("\n444 DPX/SGI to 444 YUV converter - KELMORA - Orlivan - 2011.12.19\n\n"
               "Help:\n\n"
               "\t-f : input image format \n"
               "\t-i : input file prefix \n"
               "\t-fidx : first index number \n"
               "\t-lidx : last index number \n"
               "\t-o : output file name \n"
               "\t-d : input files directory \n\n\n",
               stdout);
}

// The settings of the run, as the console shows them before the first
// still.
void printSettings(const PackerOptions& options)
{
    std::printf("====Input File \t\t: %s \n", options.prefix.c_str());
    std::printf("====firstIdx  \t\t: %d \n", int(options.firstIdx));
    std::printf("====lastIdx  \t\t: %d \n", int(options.lastIdx));
    std::printf("====Output File \t: %s \n\n", options.outputName.c_str());
    std::printf("====Depth \t\t: %d \n", int(options.colour.depth));
    std::printf("====Matrix \t\t: %s \n", colourMatrixName(options.colour.matrix));
    std::printf("====Range \t\t: %s \n", options.colour.fullRange ? "full" : "limited");
    if (options.transferGiven && options.transfer == Transfer::Pq)
        std::printf("====Transfer \t\t: pq, 1.0 at %.12g cd/m^2 \n", options.nits);
    else if (options.transferGiven)
        std::printf("====Transfer \t\t: %s \n", transferName(options.transfer));
    if (options.integersAreLinear)
        std::printf("====Light \t\t: linear (integer stills v / (2^b - 1)) \n");
    if (options.primariesGiven)
        std::printf("====Primaries \t\t: %s to %s \n",
                    options.primariesAuto ? "auto (each still's)" : options.primaries->name,
                    primariesOfMatrix(options.colour.matrix)->name);
    if (options.y4m)
        std::printf("====Format \t\t: y4m at %d:%d fps%s \n", int(options.rateNum),
                    int(options.rateDen),
                    options.interlacing == 't'   ? ", top field first"
                    : options.interlacing == 'b' ? ", bottom field first"
                                                 : "");
    else
        std::printf("====Format \t\t: raw \n");
    std::printf("====Threads \t\t: %d \n\n", options.threads);
}

// Frames for standard output keep its descriptor (returned, or -1 when
// they go elsewhere), and everything the program prints there (banner,
// help, summary, progress, reader messages) goes to standard error
// instead, the same text. A refused command line is judged by its -o
// words. Ends the process when standard output cannot be taken so.
int takeStandardOutputForFrames(int argc, char** argv, bool read, const PackerOptions& options)
{
    if (argc <= 2 || !(read ? framesGoToStandardOutput(options.outputName.c_str())
                            : anyOutputIsStandardOutput(argc, argv)))
        return -1;
    const int framesFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (framesFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fputs("Can't open standard output for write\n", stderr);
        std::exit(1);
    }
    return framesFd;
}

// The heap for the run's other blocks: rasters and planes of 4 MiB and
// more are allocLarge's, mapped on their own in huge pages and kept for
// the next still within the memory budget (image_input.cpp). Below that,
// and for the readers' buffers (an SGI file read whole), one thread keeps
// freed blocks for the next still instead of returning them to the
// system, which would make every still fault in fresh, zeroed pages.
// Workers hold several stills at once, which a kept heap fragments past
// the memory budget: there each block of 4 MiB or more is mapped on its
// own and returned when it is freed.
void tuneHeapFor(int threads)
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, threads > 1 ? 4 << 20 : 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_ARENA_MAX, 1);
#else
    (void)threads;
#endif
}

}   // namespace

int main(int argc, char** argv)
{
    watchForInterrupts();
    const std::string simdRefusal = simdCapRefusal();
    if (!simdRefusal.empty())
        commandLineFailure(simdRefusal);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // The version, then what this build reads and through what, and
        // the vector level under a cap.
        const std::string libraries = stillLibrariesBuiltIn();
        std::printf("stillstack %s\nstill formats: %s\nlibraries: %s\n%s", QS_VERSION,
                    stillFormatsBuiltIn().c_str(), libraries.empty() ? "none" : libraries.c_str(),
                    simdCapVersionLine().c_str());
        return versionWasWritten() ? 0 : 1;
    }
    const bool help =
        argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
    // Every option is read before anything is printed or opened.
    PackerOptions options;
    options.threads = 0;   // until -threads says otherwise: chosen for the stills
    std::string refusal;
    const bool read = argc < 2 || help || readOptions(argc, argv, &options, &refusal);
    options.framesFd = takeStandardOutputForFrames(argc, argv, read, options);
    // A log of a run shows every line up to an interrupt or a crash.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    printBanner();
    // Without arguments: the banner and help alone. Asked for help: the
    // options added since as well, one a line.
    if (argc < 2)
        return 0;
    if (help) {
        printAddedOptions();
        return 0;
    }
    if (!read)
        commandLineFailure(refusal);
    refusal = refusalOfSettings(options);
    if (!refusal.empty())
        commandLineFailure(refusal);
    setExrSelection(options.exr);
    if (options.colour.matrix == ColourMatrix::Yuv)
        options.colour.fullRange = true;
    if (!options.memoryGiven)
        options.memoryBytes = defaultMemoryBudget();
    const bool threadsChosen = options.threads == 0;
    if (threadsChosen)
        options.threads = defaultStillThreads(options);
    tuneHeapFor(options.threads);
    printSettings(options);
    // The threads chosen for the stills, and a budget too small for them.
    const std::string hint = threadsChosen ? memoryBudgetHint(options) : std::string();
    if (!hint.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", hint.c_str());
    }

    // The output is created (or truncated) with the first frame: it must
    // not be one of the stills, existing yet or not, nor take a still's
    // name.
    const std::string still = stillNamedByOutput(options);
    if (!still.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "output file %s is the input file %s\n", options.outputName.c_str(),
                     still.c_str());
        return 1;
    }
    const std::string extension = stillExtensionOfOutput(options);
    if (!extension.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "output file %s ends in %s, a still's extension: the frames are raw or Y4M, "
                     "name them .yuv or .y4m\n",
                     options.outputName.c_str(), extension.c_str());
        return 1;
    }
    // Every float still's halves are looked up in one table, built once.
    HalfTransferTable halfTable;
    if (options.transferGiven) {
        buildHalfTransferTable(options.transfer, options.nits, &halfTable);
        options.halfTable = &halfTable;
    }
    FrameOutput output = frameOutputFor(options);
    return packStills(options, &output);
}
