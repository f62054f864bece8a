// stillstack: command line and sequence driver.
//
//   stillstack -f DPX|SGI -d dir -i prefix -fidx first -lidx last [-o out]
//              [-threads n]
//
// For every index from first to last, reads dir/<prefix><index>.dpx (or
// .sgi) and appends it to the output as one 4:4:4 frame.
#include "stillstack.h"
#include "../common/decimal.h"
#include "../common/interrupt.h"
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

namespace {

const char* const kOptionWords[] = {"-i",    "-f",    "-o",       "-d",
                                    "-fidx", "-lidx", "-threads", "-memory"};

// The largest -memory budget, in MiB: 1 TiB.
constexpr int32_t kMaxMemoryMiB = 1 << 20;

bool isOptionWord(const char* word)
{
    for (const char* option : kOptionWords)
        if (std::strcmp(word, option) == 0)
            return true;
    return false;
}

[[noreturn]] void commandLineFailure(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

void applyOption(PackerOptions* options, const char* option, const char* value)
{
    if (std::strcmp(option, "-i") == 0) {
        options->prefix = value;
        options->outputName = std::string(value) + "_444.yuv";
        options->hasOutputName = true;
    } else if (std::strcmp(option, "-f") == 0) {
        // Any other word leaves the format as it was.
        if (std::strcmp(value, "DPX") == 0)
            options->format = ImageFormat::Dpx;
        else if (std::strcmp(value, "SGI") == 0)
            options->format = ImageFormat::Sgi;
    } else if (std::strcmp(option, "-o") == 0) {
        options->outputName = value;
        options->hasOutputName = true;
    } else if (std::strcmp(option, "-d") == 0) {
        options->directory = value;
        options->hasDirectory = true;
    } else if (std::strcmp(option, "-fidx") == 0 || std::strcmp(option, "-lidx") == 0) {
        int32_t* index = option[1] == 'f' ? &options->firstIdx : &options->lastIdx;
        if (!parseWholeNumber(value, index)) {
            std::fflush(stdout);
            commandLineFailure(std::string("option ") + option +
                               " needs a 32-bit whole number, not \"" + value + "\"");
        }
    } else if (std::strcmp(option, "-memory") == 0) {
        int32_t mib = 0;
        if (!parseWholeNumber(value, &mib) || mib < 1 || mib > kMaxMemoryMiB) {
            std::fflush(stdout);
            commandLineFailure(std::string("option -memory needs a number of MiB from 1 to ") +
                               std::to_string(kMaxMemoryMiB) + ", not \"" + value + "\"");
        }
        options->memoryBytes = int64_t(mib) << 20;
    } else if (std::strcmp(option, "-depth") == 0) {
        int32_t depth = 0;
        if (!parseWholeNumber(value, &depth) || depth < 8 || depth > 16) {
            std::fflush(stdout);
            commandLineFailure(std::string("option -depth needs a number of bits from 8 to 16, "
                                           "not \"") +
                               value + "\"");
        }
        options->colour.depth = depth;
    } else if (std::strcmp(option, "-matrix") == 0) {
        if (!parseColourMatrix(value, &options->colour.matrix)) {
            std::fflush(stdout);
            commandLineFailure(std::string("option -matrix needs yuv, bt601, bt709 or bt2020, "
                                           "not \"") +
                               value + "\"");
        }
    } else if (std::strcmp(option, "-range") == 0) {
        if (!parseColourRange(value, &options->colour.fullRange)) {
            std::fflush(stdout);
            commandLineFailure(std::string("option -range needs full or limited, not \"") + value +
                               "\"");
        }
        options->rangeGiven = true;
    } else if (std::strcmp(option, "-format") == 0) {
        if (std::strcmp(value, "raw") != 0 && std::strcmp(value, "y4m") != 0) {
            std::fflush(stdout);
            commandLineFailure(std::string("option -format needs raw or y4m, not \"") + value +
                               "\"");
        }
        options->y4m = std::strcmp(value, "y4m") == 0;
        options->formatGiven = true;
    } else if (std::strcmp(option, "-fps") == 0) {
        if (!parseFrameRate(value, &options->rateNum, &options->rateDen)) {
            std::fflush(stdout);
            commandLineFailure(std::string("option -fps needs n or n:d, whole numbers from 1 up, "
                                           "not \"") +
                               value + "\"");
        }
    } else if (std::strcmp(option, "-threads") == 0) {
        if (!parseThreadCount(value, &options->threads)) {
            std::fflush(stdout);
            commandLineFailure(std::string("option -threads needs a number from 1 to ") +
                               std::to_string(kMaxThreads) + ", not \"" + value + "\"");
        }
    }
}

// The output name the options will end with (the last -o, or -i's
// prefix and _444.yuv), read before anything is printed: when it is
// standard output, what would be printed there goes to standard error.
std::string outputNameOf(int argc, char** argv)
{
    std::string name;
    for (int a = 1; a + 1 < argc; a += 2) {
        if (std::strcmp(argv[a], "-o") == 0)
            name = argv[a + 1];
        else if (std::strcmp(argv[a], "-i") == 0)
            name = std::string(argv[a + 1]) + "_444.yuv";
    }
    return name;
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

// The index that text spells as std::to_string would (no sign but a minus,
// no leading zeros, no "-0"), if it does.
bool plainIndex(const std::string& text, int64_t* index)
{
    const size_t digits = text[0] == '-' ? 1 : 0;
    if (text.size() <= digits || text.size() - digits > 10)
        return false;
    if (text[digits] == '0' && (text.size() > digits + 1 || digits == 1))
        return false;
    int64_t value = 0;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    *index = digits == 1 ? -value : value;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The still of the range that the output path names, or an empty text.
// By name, whether the still exists or not: the output's directory is the
// stills' directory (compared by device and inode, so "./", ".." and
// linked directories count) and its name is the prefix, an index of the
// range and the extension; this takes no time whatever the range. And by
// identity, when the output exists: a symbolic or hard link to a still,
// checked in index order up to the first still that does not exist (the
// walk would end there anyway).
std::string stillNamedByOutput(const PackerOptions& options)
{
    std::string outDirectory, outName, stillDirectory, stillHead;
    splitPath(options.outputName, &outDirectory, &outName);
    splitPath(stillPathHead(options) + "0", &stillDirectory, &stillHead);
    stillHead.pop_back();   // the "0" kept a trailing separator's name empty
    const std::string extension = stillExtension(options);
    struct stat outDir, stillDir;
    int64_t index = 0;
    if (outName.size() > stillHead.size() + extension.size() &&
        outName.compare(0, stillHead.size(), stillHead) == 0 &&
        outName.compare(outName.size() - extension.size(), extension.size(), extension) == 0 &&
        plainIndex(
            outName.substr(stillHead.size(), outName.size() - stillHead.size() - extension.size()),
            &index) &&
        index >= options.firstIdx && index <= options.lastIdx &&
        stat(outDirectory.c_str(), &outDir) == 0 && stat(stillDirectory.c_str(), &stillDir) == 0 &&
        sameFile(outDir, stillDir))
        return stillPath(options, int32_t(index));

    struct stat output;
    if (stat(options.outputName.c_str(), &output) != 0)
        return std::string();   // not there yet, and no still's name
    for (int64_t n = options.firstIdx; n <= options.lastIdx; ++n) {
        const std::string path = stillPath(options, int32_t(n));
        struct stat still;
        if (stat(path.c_str(), &still) != 0)
            break;
        if (sameFile(still, output))
            return path;
    }
    return std::string();
}

}   // namespace

int main(int argc, char** argv)
{
    watchForInterrupts();
    // Frames for standard output: they keep its descriptor, and everything
    // the program prints there (banner, help, summary, progress, reader
    // messages) goes to standard error instead, the same text.
    int framesFd = -1;
    if (argc > 2 && framesGoToStandardOutput(outputNameOf(argc, argv).c_str())) {
        framesFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (framesFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::fputs("Can't open standard output for write\n", stderr);
            return 1;
        }
    }
    // A log of a run shows every line up to an interrupt or a crash.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("stillstack %s\n", QS_VERSION);
        return 0;
    }
    std::fputs("\n444 DPX/SGI to 444 YUV converter - KELMORA - Orlivan - 2011.12.19\n\n"
               "Help:\n\n"
               "\t-f : input image format \n"
               "\t-i : input file prefix \n"
               "\t-fidx : first index number \n"
               "\t-lidx : last index number \n"
               "\t-o : output file name \n"
               "\t-d : input files directory \n\n\n",
               stdout);
    // Without arguments: the banner and help alone. Asked for help: the
    // options added since as well, one a line.
    if (argc < 2)
        return 0;
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs("Options added since:\n\n"
                   "\t-threads : stills read and converted at once, 1 to 256 (default: the "
                   "CPUs) \n"
                   "\t-memory : MiB the stills in flight may take, 1 to 1048576 (default "
                   "1024) \n"
                   "\t-depth : bits per output sample, 8 to 16 (default 8; 9 to 16 as 16-bit "
                   "little-endian words) \n"
                   "\t-matrix : yuv, bt601, bt709 or bt2020 (default yuv) \n"
                   "\t-range : full or limited, with a bt matrix (default limited) \n\n",
                   stdout);
        return 0;
    }

    // Options come in pairs, applied in the order given; later pairs
    // overwrite what earlier ones set.
    PackerOptions options;
    options.threads = 0;   // until -threads says otherwise: chosen for the stills
    for (int a = 1; a < argc; a += 2) {
        if (a + 1 < argc) {
            applyOption(&options, argv[a], argv[a + 1]);
        } else if (isOptionWord(argv[a])) {
            std::fflush(stdout);
            commandLineFailure(std::string("option ") + argv[a] + " needs a value");
        }
    }
    options.framesFd = framesFd;
    if (!options.formatGiven && namesY4mFile(options.outputName.c_str()))
        options.y4m = true;
    if (options.y4m) {
        // A depth without a Y4M colour tag is refused before anything is
        // made.
        Y4mStream probe;
        probe.width = probe.height = 2;
        probe.depth = options.colour.depth;
        std::string tag, error;
        if (!y4mColourTag(probe, &tag, &error)) {
            std::fflush(stdout);
            commandLineFailure(error);
        }
    }
    // The seed's matrix is defined over the full range only.
    if (options.rangeGiven && options.colour.matrix == ColourMatrix::Yuv) {
        std::fflush(stdout);
        commandLineFailure("option -range goes with -matrix bt601, bt709 or bt2020, not with yuv");
    }
    if (options.colour.matrix == ColourMatrix::Yuv)
        options.colour.fullRange = true;
    if (!options.hasOutputName) {
        std::fflush(stdout);
        commandLineFailure("no output file name: give -o <name> or -i <prefix>");
    }

    if (options.threads == 0)
        options.threads = defaultStillThreads(options);
#if defined(__GLIBC__)
    // Rasters and planes of every still have the same sizes. One thread
    // keeps freed blocks for the next still instead of returning them to
    // the system, which would make every still fault in fresh, zeroed
    // pages. Workers hold several stills of two sizes at once, which a
    // kept heap fragments past the memory budget: there each large block
    // is mapped on its own (on huge pages, so a still faults in a few
    // hundred pages, not tens of thousands) and returned when it is freed.
    mallopt(M_MMAP_THRESHOLD, options.threads > 1 ? 4 << 20 : 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_ARENA_MAX, 1);
#endif

    std::printf("====Input File \t\t: %s \n", options.prefix.c_str());
    std::printf("====firstIdx  \t\t: %d \n", int(options.firstIdx));
    std::printf("====lastIdx  \t\t: %d \n", int(options.lastIdx));
    std::printf("====Output File \t: %s \n\n", options.outputName.c_str());

    // The output is created (or truncated) with the first frame: it must
    // not be one of the stills, existing yet or not.
    const std::string still = stillNamedByOutput(options);
    if (!still.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "output file %s is the input file %s\n", options.outputName.c_str(),
                     still.c_str());
        return 1;
    }
    return packStills(options);
}
