// stillstack: command line and sequence driver.
//
//   stillstack -f DPX|SGI -d dir -i prefix -fidx first -lidx last [-o out]
//              [-threads n]
//
// For every index from first to last, reads dir/<prefix><index>.dpx (or
// .sgi) and appends it to the output as one 4:4:4 frame.
#include "stillstack.h"
#include "../common/decimal.h"
#include "../common/threads.h"

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kOptionWords[] = {"-i", "-f", "-o", "-d", "-fidx", "-lidx", "-threads"};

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
    } else if (std::strcmp(option, "-fidx") == 0) {
        options->firstIdx = parseDecimal(value);
    } else if (std::strcmp(option, "-lidx") == 0) {
        options->lastIdx = parseDecimal(value);
    } else if (std::strcmp(option, "-threads") == 0) {
        if (!parseThreadCount(value, &options->threads)) {
            std::fflush(stdout);
            commandLineFailure(std::string("option -threads needs a number from 1 to ") +
                               std::to_string(kMaxThreads) + ", not \"" + value + "\"");
        }
    }
}

// The still of the range that the output path names, checked in index
// order until the first still that does not exist (the walk would end
// there anyway), or an empty text. Device and inode are compared, so other
// spellings, symbolic links and hard links count.
std::string stillNamedByOutput(const PackerOptions& options)
{
    struct stat output;
    if (stat(options.outputName.c_str(), &output) != 0)
        return std::string();   // not there yet, so no still
    for (int64_t n = options.firstIdx; n <= options.lastIdx; ++n) {
        const std::string path = stillPath(options, int32_t(n));
        struct stat still;
        if (stat(path.c_str(), &still) != 0)
            break;
        if (still.st_dev == output.st_dev && still.st_ino == output.st_ino)
            return path;
    }
    return std::string();
}

} // namespace

int main(int argc, char** argv)
{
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
    // Without arguments, or asked for help: the banner and help alone.
    if (argc < 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 ||
                                   std::strcmp(argv[1], "--help") == 0)))
        return 0;

#if defined(__GLIBC__)
    // Rasters and planes of every still have the same sizes: keep freed
    // blocks for the next still instead of returning them to the system,
    // which would make every still fault in fresh, zeroed pages (and, with
    // threads, make every release interrupt the other cores).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_ARENA_MAX, 1);
#endif
    // Options come in pairs, applied in the order given; later pairs
    // overwrite what earlier ones set.
    PackerOptions options;
    options.threads = availableCpuCount();
    for (int a = 1; a < argc; a += 2) {
        if (a + 1 < argc) {
            applyOption(&options, argv[a], argv[a + 1]);
        } else if (isOptionWord(argv[a])) {
            std::fflush(stdout);
            commandLineFailure(std::string("option ") + argv[a] + " needs a value");
        }
    }
    if (!options.hasOutputName) {
        std::fflush(stdout);
        commandLineFailure("no output file name: give -o <name> or -i <prefix>");
    }

    std::printf("====Input File \t\t: %s \n", options.prefix.c_str());
    std::printf("====firstIdx  \t\t: %d \n", int(options.firstIdx));
    std::printf("====lastIdx  \t\t: %d \n", int(options.lastIdx));
    std::printf("====Output File \t: %s \n\n", options.outputName.c_str());

    const char* outputName = options.outputName.c_str();
    // Creating the output truncates it: it must not be one of the stills.
    const std::string still = stillNamedByOutput(options);
    if (!still.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "output file %s is the input file %s\n", outputName, still.c_str());
        return 1;
    }
    FILE* created = std::fopen(outputName, "wb");
    if (created == nullptr || std::fclose(created) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Can't open %s for write\n", outputName);
        return 1;
    }

    return packStills(options);
}
