/*
 * Runs programs as child processes for tests, captures or steers them, and supplies the data and
 * expected texts to compare with. The run helpers fill a RunOptions and end in spawn, which forks
 * and hands over to execInChild; runProgram then collects output, exit and usage itself, while
 * startProgram leaves the child running. For such a child a test passes Pipe ends as streams, uses
 * waitUntilBlocked or waitUntilTaken to catch a moment of the run, and finishes with
 * waitForProgram, which reaps it. The remaining helpers build and split Y4M streams and turn a
 * differing byte into a frame and plane.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

// The file is read completely before its name is removed, so each capture file is used once. A
// file that cannot be opened gives an empty string, the same as an empty one.
std::string slurpAndRemove(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function named text.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return text;
}

// The entries of a directory other than "." and "..", or 0 when it cannot
// be read (a process that has just ended).
size_t countEntries(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return 0;
    size_t count = 0;
    // Testing the first character is enough for the task directories this is used on, whose other
    // entries are numeric thread ids.
    while (const dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

}   // namespace

namespace {

// The program's argv: argv0 (the program when empty), then args. The
// pointers are into words, which must outlive them.
std::vector<char*> argvOf(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    // An empty word still gives a valid pointer, to its terminating zero, so empty arguments reach
    // the program as such.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

// In a forked child: the standard streams from fds (-1: /dev/null), every
// other descriptor of the test closed, the limits and environment of
// options set, then program run. Never returns.
[[noreturn]] void execInChild(const std::string& program, std::vector<char*>& argv,
                              const int (&fds)[3], const RunOptions& options)
{
    // Opened for reading and writing, so that one descriptor can stand in for input as well as
    // output.
    const int nullFd = open("/dev/null", O_RDWR);
    // Out of the way of 0, 1 and 2 first, so that no dup2 below
    // overwrites a descriptor still to be handed over.
    int moved[3];
    // F_DUPFD takes the lowest free number from 10 up, so fds of {-1, 1, 0} might become 10, 11
    // and 12. Copying 1 and 0 directly would lose one of them. The copies made here and by dup2
    // lack the close-on-exec flag, which is how the ends of a Pipe survive execv as standard
    // streams.
    for (int k = 0; k < 3; ++k)
        moved[k] = fcntl(fds[k] >= 0 ? fds[k] : nullFd, F_DUPFD, 10);
    for (int k = 0; k < 3; ++k)
        dup2(moved[k], k);
    // Nothing else of the test reaches the program: a write end of its
    // own input kept open would hold its reads for ever.
    bool closed = false;
#ifdef SYS_close_range
    // One call closes everything from 3 to the highest possible number, the moved copies included.
    // Where the kernel refuses it, closed stays false and the loop below does the work.
    closed = syscall(SYS_close_range, 3u, ~0u, 0u) == 0;
#endif
    const long most = sysconf(_SC_OPEN_MAX);
    // The limit may be unlimited (-1) or huge, so the loop stops at 65536 at the latest; with a
    // limit of 1024 it closes 3 to 1023.
    for (long fd = 3; !closed && fd < (most > 0 && most < 65536 ? most : 65536); ++fd)
        close(int(fd));
    // Each step that fails here ends the child with its own status, which the caller finds in
    // exitStatus: 126 for the directory, 125 for the memory limit, 124 for the environment, 127
    // for execv. Since the directory changes before execv, a relative program path is resolved
    // from workDir.
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0)
        _exit(126);
    // The programs must turn the limit into a write error themselves:
    // SIGXFSZ keeps its default action, which ends the process.
    signal(SIGXFSZ, SIG_DFL);
    // An ignored signal stays ignored across execv, so without the reset a test process that
    // ignores SIGPIPE would pass that on to the program.
    signal(SIGPIPE, SIG_DFL);
    if (options.fileSizeLimit > 0) {
        // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit
        // again. It covers regular files the program writes, which includes the capture files of
        // runProgram.
        const struct rlimit limit = {rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.addressSpaceLimit > 0) {
        const struct rlimit limit = {rlim_t(options.addressSpaceLimit),
                                     rlim_t(options.addressSpaceLimit)};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(125);
    }
    for (const std::string& entry : options.env) {
        // The split is at the first equals sign, so "A=b=c" sets A to "b=c". Entries are added to
        // the inherited environment and replace variables of the same name.
        const size_t equals = entry.find('=');
        if (equals == std::string::npos ||
            setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1) != 0)
            _exit(124);
    }
    execv(program.c_str(), argv.data());
    // Reached when execv fails. _exit rather than exit, because the child holds a copy of the
    // test's stdio buffers and exit handlers, which must not be flushed or run a second time.
    _exit(127);
}

// How an ended child ended (its wait status) and what it took.
void recordEnd(int status, const struct rusage& usage, ProgramResult* result)
{
    // A child either exits or is killed by a signal, so one of the two fields is set here and the
    // other keeps its initial value.
    if (WIFEXITED(status))
        result->exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result->signal = WTERMSIG(status);
    // Linux gives ru_maxrss in KiB, hence no conversion.
    result->peakMemoryKiB = usage.ru_maxrss;
    result->pageFaults = usage.ru_minflt + usage.ru_majflt;
}

// Starts program in a child with its standard streams on fds; its pid.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const int (&fds)[3],
            const RunOptions& options)
{
    // The words and the pointers into them are built before the fork; the child gets its own copy
    // of both, and they stay in place until execv. A failed fork comes back to the caller as -1.
    std::vector<std::string> words;
    words.push_back(options.argv0.empty() ? program : options.argv0);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(words);
    const pid_t pid = fork();
    if (pid == 0)
        execInChild(program, argv, fds, options);
    return pid;
}

}   // namespace

// Output goes to temporary files rather than pipes, so the program cannot block on a full pipe
// while this function is busy polling. Standard input is /dev/null, so a program that reads it
// meets the end at once.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options)
{
    char outName[] = "/tmp/qs-test-out-XXXXXX";
    char errName[] = "/tmp/qs-test-err-XXXXXX";
    // mkstemp writes the unique name over the X characters, which is why the names are local
    // arrays; the same arrays serve to read the files back.
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0)
        throw std::runtime_error("cannot create capture files");

    const pid_t pid = spawn(program, args, {-1, outFd, errFd}, options);
    if (options.signal != 0) {
        // The delay counts from the fork, so it includes the time the child takes to set up and
        // start the program. The child has not been reaped yet, so its pid cannot have passed to
        // another process even if it has already ended.
        usleep(useconds_t(options.signalDelayMicros));
        kill(pid, options.signal);
    }
    // While it runs, count its threads now and then: the most seen at once
    // shows whether workers ran.
    int status = 0;
    struct rusage usage {};
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    int mostThreads = 0;
    // With WNOHANG, wait4 gives 0 while the child runs and reaps it once it has ended. The count
    // includes the main thread, so a program without workers shows 1. Looking about every 200
    // microseconds can miss a short-lived thread, so the result is a lower bound, and stays 0 if
    // the program ends before the first look.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        mostThreads = std::max(mostThreads, int(countEntries(tasks)));
        usleep(200);
    }
    close(outFd);
    close(errFd);

    ProgramResult result;
    recordEnd(status, usage, &result);
    result.mostThreads = mostThreads;
    // Read after the wait, when the program has written all it will write.
    result.out = slurpAndRemove(outName);
    result.err = slurpAndRemove(errName);
    return result;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& argv0)
{
    RunOptions options;
    options.workDir = workDir;
    options.argv0 = argv0;
    return runProgram(program, args, options);
}

ProgramResult runProgramWithFileSizeLimit(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& workDir, long fileSizeLimit)
{
    RunOptions options;
    options.workDir = workDir;
    options.fileSizeLimit = fileSizeLimit;
    return runProgram(program, args, options);
}

ProgramResult runProgramAndSignal(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& workDir, int signal, long delayMicros)
{
    RunOptions options;
    options.workDir = workDir;
    options.signal = signal;
    options.signalDelayMicros = delayMicros;
    return runProgram(program, args, options);
}

// The line is one argument to sh, so pipes, redirections and quoting in it work. The exit status
// is the shell's, normally that of the last command.
ProgramResult runShell(const std::string& line, const RunOptions& options)
{
    return runProgram("/bin/sh", {"-c", line}, options);
}

ProgramResult runShell(const std::string& line, const std::string& workDir)
{
    return runProgram("/bin/sh", {"-c", line}, workDir);
}

// Limits the calling process itself, not a child: its present address space plus extra bytes. The
// first number in statm is the total size in pages, so 50000 pages of 4096 bytes and an extra of
// 1000000 give a limit of 205800000. The hard limit is lowered too, so an unprivileged process
// cannot undo this.
bool limitAddressSpaceGrowth(long extra)
{
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(extra);
    const struct rlimit rl = {limit, limit};
    // When the size could not be read, pages is 0 and the limits are left as they were.
    return pages != 0 && setrlimit(RLIMIT_AS, &rl) == 0;
}

// The shell's own "command -v" looks the tool up in PATH without running it and exits with 0 when
// it is found.
bool haveTool(const std::string& tool)
{
    return runShell("command -v '" + tool + "'").exitStatus == 0;
}

ScratchDir::ScratchDir()
{
    char name[] = "/tmp/qs-test-dir-XXXXXX";
    // mkdtemp creates the directory and completes the name in place. If it fails, the constructor
    // throws and the destructor does not run, so nothing is removed.
    if (mkdtemp(name) == nullptr)
        throw std::runtime_error("cannot create scratch directory");
    path_ = name;
}

ScratchDir::~ScratchDir()
{
    const std::string command = "rm -rf '" + path_ + "'";
    // A failed removal is printed rather than thrown, since an exception leaving a destructor
    // would end the test program.
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

// A file that cannot be opened gives an empty vector, like an empty file; fileExists tells the two
// apart.
std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool fileExists(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, so a link to nothing counts as missing, while a directory
    // counts as existing.
    return stat(path.c_str(), &st) == 0;
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on any platform, and
// a longer request begins with the bytes of a shorter one. Each byte is the top 8 bits of one
// 32-bit number.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = uint8_t(engine() >> 24);
    return bytes;
}

// Copies the representation rather than converting the value: 1.0f gives 0x3f800000. memcpy does
// this without breaking the aliasing rules, and NaN payloads and the sign of zero can be told
// apart in the result.
uint32_t floatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float floatOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

SimdLevel expectedSimdLevel()
{
    // The checks go from the lowest level to the highest and each overwrites the last, so a CPU
    // with both ends up at Avx2. Without QS_X86 the answer stays Scalar.
    SimdLevel expected = SimdLevel::Scalar;
#if QS_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        expected = SimdLevel::Sse2;
    if (__builtin_cpu_supports("avx2"))
        expected = SimdLevel::Avx2;
#endif
    return expected;
}

std::vector<std::string> directoryEntries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list " << path;
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        // Copied at once, because the next readdir may reuse the entry. Names starting with a dot
        // are kept, apart from the two excluded below.
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting lets a test compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Works on its own copy of args. An empty count adds nothing, which leaves the program to its
// default number of threads.
std::vector<std::string> withThreads(std::vector<std::string> args, const std::string& count)
{
    if (!count.empty()) {
        args.push_back("-threads");
        args.push_back(count);
    }
    return args;
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The length is tested first, since the subtraction below would wrap around for a text shorter
    // than end. An empty end matches any text.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// GoogleTest accepts just letters, digits and underscores in the names of parameterised tests, so
// "a-b.y4m" becomes "a_b_y4m". Names that differ in punctuation alone come out equal, and such
// duplicates are refused within one suite.
std::string fixtureTestName(std::string name)
{
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Searches the text instead of parsing it, so it depends on the exact spacing, one space after
// each colon. With an object given, the result is the first key after that object's opening brace.
// A missing object or key gives the text "missing", which a comparison then shows.
std::string jsonText(const std::string& json, const std::string& object, const std::string& key)
{
    size_t at = 0;
    if (!object.empty()) {
        at = json.find("\"" + object + "\": {");
        if (at == std::string::npos)
            return "missing";
    }
    at = json.find("\"" + key + "\": ", at);
    if (at == std::string::npos)
        return "missing";
    // Steps over the key, its two quotes, the colon and the space. For the key width in {"width":
    // 64, "height": 32} this lands on the 6, and the value ends before the comma. Strings keep
    // their quotes, and a value that contains a comma is cut there.
    at += key.size() + 4;
    const size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
}

// Reads ImageMagick's text form of an image into red, green and blue triples, in the order of the
// lines. A missing file gives an empty vector, and so does a line without three whole numbers, so
// a partial image is not returned.
std::vector<uint16_t> imageMagickPixels(const std::string& path)
{
    std::vector<uint16_t> rgb;
    if (!fileExists(path))
        return rgb;
    const std::vector<uint8_t> bytes = readFileBytes(path);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    std::string line;
    std::getline(text, line);   // "# ImageMagick pixel enumeration: ..."
    while (std::getline(text, line)) {
        const size_t open = line.find('(');
        unsigned v[3] = {0, 0, 0};
        // A line such as "3,0: (65535,128,7) ..." yields 65535, 128 and 7. Starting at the
        // parenthesis skips the coordinates, and whatever follows the third number is ignored.
        if (open == std::string::npos ||
            std::sscanf(line.c_str() + open, "(%u,%u,%u", &v[0], &v[1], &v[2]) != 3)
            return {};
        rgb.insert(rgb.end(), {uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2])});
    }
    return rgb;
}

// Accepts either way of taking a 16-bit value down to depth bits: dropping the low bits, or
// scaling with rounding. They can differ by one: at depth 8, 51200 is 200 by shifting and 199 by
// scaling, and both pass. At depth 16 the largest product plus 32767 is 4294868992, which still
// fits 32 bits. The depth must be from 1 to 16.
bool imageMagickShowsCode(uint32_t v, uint32_t c, int depth)
{
    const uint32_t top = (uint32_t(1) << depth) - 1;
    return v >> (16 - depth) == c || (v * top + 32767) / 65535 == c;
}

// ---- comparing whole files ----

FrameLayout layout444(int32_t width, int32_t height, int bytesPerSample)
{
    // Each factor is widened before multiplying, so large frames do not overflow 32-bit
    // arithmetic. The layouts below do the same.
    const size_t plane = size_t(width) * size_t(height) * size_t(bytesPerSample);
    FrameLayout layout;
    layout.planeNames = {"Y", "U", "V"};
    layout.planeBytes = {plane, plane, plane};
    return layout;
}

FrameLayout layout420(int32_t width, int32_t height, int bytesPerSample)
{
    // Both chroma dimensions are halved, odd ones rounding down: 8 by 4 at two bytes per sample
    // gives planes of 64, 16 and 16 bytes.
    const size_t chroma = size_t(width / 2) * size_t(height / 2) * size_t(bytesPerSample);
    FrameLayout layout;
    layout.planeNames = {"Y", "U", "V"};
    layout.planeBytes = {size_t(width) * size_t(height) * size_t(bytesPerSample), chroma, chroma};
    return layout;
}

FrameLayout layout422(int32_t width, int32_t height, int bytesPerSample)
{
    // Just the width is halved, so 8 by 4 at two bytes per sample has chroma planes of 4 by 4, or
    // 32 bytes.
    const size_t chroma = size_t(width / 2) * size_t(height) * size_t(bytesPerSample);
    FrameLayout layout;
    layout.planeNames = {"Y", "U", "V"};
    layout.planeBytes = {size_t(width) * size_t(height) * size_t(bytesPerSample), chroma, chroma};
    return layout;
}

FrameLayout layout440(int32_t width, int32_t height, int bytesPerSample)
{
    // Just the height is halved. For even sizes the planes have as many bytes as in layout422, but
    // the rows are full width.
    const size_t chroma = size_t(width) * size_t(height / 2) * size_t(bytesPerSample);
    FrameLayout layout;
    layout.planeNames = {"Y", "U", "V"};
    layout.planeBytes = {size_t(width) * size_t(height) * size_t(bytesPerSample), chroma, chroma};
    return layout;
}

// Turns a raw layout into that of the same frames in a Y4M file. headerBytes must count the
// header's newline, as the header from splitY4m does, or every place reported later is shifted.
FrameLayout inY4m(FrameLayout layout, size_t headerBytes)
{
    layout.headerBytes = headerBytes;
    layout.frameLineBytes = 6;   // "FRAME\n"
    return layout;
}

namespace {

// Where a byte offset lies in the layout.
std::string placeOf(size_t at, const FrameLayout& layout)
{
    std::string place = "byte " + std::to_string(at);
    size_t frameBytes = layout.frameLineBytes;
    for (size_t b : layout.planeBytes)
        frameBytes += b;
    // Without a layout the plain offset is all that can be said; leaving here also prevents a
    // division by zero below.
    if (layout.planeBytes.empty() || frameBytes == 0)
        return place;
    if (at < layout.headerBytes)
        return place + " (in the header line)";
    // Example: a header of 60 bytes, a 6-byte frame line and planes of 8, 2 and 2 make 18 bytes a
    // frame. Byte 92 is 32 past the header, so frame 1 and 14 within it; less the frame line that
    // is 8, which is just past Y and so byte 0 of U.
    const size_t frame = (at - layout.headerBytes) / frameBytes;
    size_t within = (at - layout.headerBytes) % frameBytes;
    place += " (frame " + std::to_string(frame);
    if (within < layout.frameLineBytes)
        return place + ", its frame line)";
    within -= layout.frameLineBytes;
    for (size_t p = 0; p < layout.planeBytes.size(); ++p) {
        if (within < layout.planeBytes[p])
            return place + ", plane " + layout.planeNames[p] + ", byte " + std::to_string(within) +
                   " of it)";
        within -= layout.planeBytes[p];
    }
    return place + ")";
}

std::string byteText(uint8_t b)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x (%d)", b, b);
    return text;
}

}   // namespace

::testing::AssertionResult sameBytes(const std::vector<uint8_t>& actual,
                                     const std::vector<uint8_t>& expected,
                                     const FrameLayout& layout)
{
    // Lengths may differ: the shared part is compared byte by byte and the lengths are judged
    // separately, so a cut-off output still tells whether its beginning was right.
    const size_t common = std::min(actual.size(), expected.size());
    size_t first = common;
    size_t differing = 0;
    for (size_t n = 0; n < common; ++n)
        if (actual[n] != expected[n]) {
            // Keeps the position of the first difference while the count goes on.
            first = differing == 0 ? n : first;
            ++differing;
        }
    if (differing == 0 && actual.size() == expected.size())
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (differing > 0)
        failure << "first difference at " << placeOf(first, layout) << ": "
                << byteText(actual[first]) << ", expected " << byteText(expected[first]) << "; "
                << differing << " of the " << common << " bytes both have differ";
    else
        failure << "the " << common << " bytes both have agree";
    // common is the length of the shorter side, so its place shows the frame and plane where that
    // side stops.
    if (actual.size() != expected.size())
        failure << "; " << actual.size() << " bytes, " << expected.size() << " expected ("
                << (actual.size() < expected.size() ? "the output ends" : "the expected bytes end")
                << " at " << placeOf(common, layout) << ")";
    return failure;
}

// ---- Y4M streams ----

std::vector<uint8_t> joinY4m(const std::string& header, const std::vector<uint8_t>& planes,
                             size_t frameBytes)
{
    std::vector<uint8_t> out(header.begin(), header.end());
    // frameBytes must be above 0, or the loop would not advance, and planes must hold whole
    // frames, since each round copies a full frame.
    for (size_t at = 0; at < planes.size(); at += frameBytes) {
        static const char kFrame[] = "FRAME\n";
        // Six bytes, without the terminating zero of the array.
        out.insert(out.end(), kFrame, kFrame + 6);
        out.insert(out.end(), planes.begin() + long(at), planes.begin() + long(at + frameBytes));
    }
    return out;
}

// The reverse of joinY4m for a stream with bare frame lines. Any problem is reported as a test
// failure and kept in problem; the header and the whole frames before it are still returned, so
// the caller can go on comparing.
Y4mParts splitY4m(const std::vector<uint8_t>& bytes, size_t frameBytes)
{
    Y4mParts parts;
    const auto newline = std::find(bytes.begin(), bytes.end(), uint8_t('\n'));
    if (newline == bytes.end()) {
        parts.problem = "no header line in " + std::to_string(bytes.size()) + " bytes";
        ADD_FAILURE() << parts.problem;
        return parts;
    }
    parts.header.assign(bytes.begin(), newline + 1);
    const std::string line = "FRAME\n";
    for (size_t at = parts.header.size(); at < bytes.size(); at += line.size() + frameBytes) {
        // The end is clamped to the stream, so one that stops inside a frame line gives a short
        // text, which fails the comparison below instead of reading past the end.
        const std::string got(bytes.begin() + ptrdiff_t(at),
                              bytes.begin() + ptrdiff_t(std::min(at + line.size(), bytes.size())));
        if (got != line) {
            parts.problem = "frame " + std::to_string(parts.frameCount) + " at byte " +
                            std::to_string(at) + " does not start with \"FRAME\\n\"";
            break;
        }
        // Checked before the copy. With a 10-byte header and 12-byte frames, the frames start at
        // 10 and 28; a stream of 40 bytes then reports frame 1 as cut short, with 6 of 12 bytes.
        if (at + line.size() + frameBytes > bytes.size()) {
            parts.problem = "frame " + std::to_string(parts.frameCount) +
                            " is cut short: " + std::to_string(bytes.size() - at - line.size()) +
                            " of " + std::to_string(frameBytes) + " bytes";
            break;
        }
        parts.frames.insert(parts.frames.end(), bytes.begin() + ptrdiff_t(at + line.size()),
                            bytes.begin() + ptrdiff_t(at + line.size() + frameBytes));
        ++parts.frameCount;
    }
    if (!parts.problem.empty())
        ADD_FAILURE() << "not a Y4M stream of whole frames: " << parts.problem;
    return parts;
}

// ---- programs held at a moment of their run ----

pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workDir, const ChildStreams& streams)
{
    // Returns while the program runs; the caller must pass the pid to waitForProgram to have it
    // reaped. A stream of -1 becomes /dev/null. The test keeps its own copies of the descriptors,
    // so it must close its write end of a pipe before the program can see the end of its input.
    RunOptions options;
    options.workDir = workDir;
    return spawn(program, args, {streams.in, streams.out, streams.err}, options);
}

namespace {

// Every line of a small /proc file, each after indent.
std::string linesOf(const std::string& path, const std::string& indent)
{
    std::ifstream in(path);
    std::string text;
    std::string line;
    while (std::getline(in, line))
        text += indent + line + "\n";
    return text;
}

// Where each thread of a program sleeps: its name and state, the call it
// is in (its number and arguments), the kernel's wait channel and stack
// (the stack only for a privileged reader), and its signal masks; for the
// message of a program that overran its time.
std::string threadsOf(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // A best effort on a live process: a thread may end between two reads, and a file that is gone
    // or not permitted just adds no text.
    std::string text;
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return "(no " + tasks + ")\n";
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        text += "thread " + std::string(entry->d_name) + ": " + linesOf(task + "/stat", "");
        text += "  syscall: " + linesOf(task + "/syscall", "");
        text += "  wchan: " + linesOf(task + "/wchan", "") + "\n";
        text += linesOf(task + "/stack", "    ");
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Sig", 0) == 0 || line.rfind("ShdPnd", 0) == 0)
                text += "  " + line + "\n";
    }
    closedir(dir);
    return text;
}

}   // namespace

// Polls rather than blocking, so that a program that hangs fails its test instead of stopping the
// whole run. The result holds the exit and the resource usage; output and thread count are not
// collected here.
ProgramResult waitForProgram(pid_t pid, int giveUpSeconds)
{
    ProgramResult result;
    if (pid <= 0) {
        ADD_FAILURE() << "no program to wait for";
        return result;
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(giveUpSeconds);
    int status = 0;
    struct rusage usage {};
    pid_t ended;
    while ((ended = wait4(pid, &status, WNOHANG, &usage)) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            // The threads are listed before the kill, while there is still something to see.
            ADD_FAILURE() << "the program had not ended " << giveUpSeconds
                          << " s after it was expected to: killed; its threads:\n"
                          << threadsOf(pid);
            kill(pid, SIGKILL);
            // Blocks until the killed child is gone, so no zombie is left and status shows how it
            // ended.
            wait4(pid, &status, 0, &usage);
            break;
        }
        usleep(1000);
    }
    recordEnd(status, usage, &result);
    return result;
}

namespace {

std::string firstLineOf(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Whether the process has ended (without reaping it).
bool hasEnded(pid_t pid)
{
    // With WNOHANG, waitid also succeeds when nothing has ended and leaves si_pid at 0, hence the
    // zeroed info. WNOWAIT keeps the ended child for waitForProgram to collect. An error, such as
    // a child already reaped, counts as ended.
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// The threads of pid asleep in a system call, with that call.
std::vector<BlockedCall> blockedCalls(pid_t pid)
{
    std::vector<BlockedCall> calls;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return calls;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        // Asleep ("S"): the state follows the name in parentheses.
        const std::string stat = firstLineOf(task + "/stat");
        // A thread's name may itself contain spaces or parentheses, so the last closing one is
        // taken: in "12 (a) b) S 1" the state is two characters after it.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
            continue;
        // "number first second ...", or "running", or "-1 ..." outside a call.
        const std::string line = firstLineOf(task + "/syscall");
        char* end = nullptr;
        // "running" converts nothing and leaves end at the start, and -1 means no system call;
        // both are skipped. A line "0 0x3 ..." gives call number 0 and, through base 0 accepting
        // the 0x prefix, a first argument of 3.
        const long number = std::strtol(line.c_str(), &end, 10);
        if (end == line.c_str() || number < 0)
            continue;
        BlockedCall call;
        call.number = number;
        call.firstArgument = std::strtol(end, nullptr, 0);
        calls.push_back(call);
    }
    closedir(dir);
    return calls;
}

// The signals pending in a line "ShdPnd:\t0000000000004002" of a status
// file, as a mask.
bool pendingIn(const std::string& path, int signal)
{
    std::ifstream in(path);
    std::string line;
    // Signal n is bit n - 1, so SIGINT, 2, is 0x2 and SIGTERM, 15, is 0x4000. ShdPnd holds signals
    // sent to the whole process, SigPnd those for a single thread; both labels are seven
    // characters long, which is the offset used below.
    const uint64_t bit = uint64_t(1) << (signal - 1);
    while (std::getline(in, line))
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
            if (std::strtoull(line.c_str() + 7, nullptr, 16) & bit)
                return true;
    return false;
}

}   // namespace

// For these calls the first argument is the descriptor, so a test can combine this with
// firstArgument to ask for one stream.
bool isRead(const BlockedCall& call)
{
    return call.number == SYS_read || call.number == SYS_readv || call.number == SYS_pread64 ||
           call.number == SYS_preadv;
}

bool isWrite(const BlockedCall& call)
{
    return call.number == SYS_write || call.number == SYS_writev || call.number == SYS_pwrite64 ||
           call.number == SYS_pwritev;
}

bool isOpen(const BlockedCall& call)
{
#ifdef SYS_open
    // Newer Linux architectures have no plain open call, only openat, hence the condition.
    if (call.number == SYS_open)
        return true;
#endif
    return call.number == SYS_openat;
}

// Where this is false, blockedCalls finds no threads and waitUntilBlocked would use up its whole
// minute and fail.
bool canSeeBlockedCalls()
{
    // A running thread reads "running"; a system without the file, nothing.
    return !firstLineOf("/proc/self/task/" + std::to_string(long(syscall(SYS_gettid))) + "/syscall")
                .empty();
}

bool waitUntilBlocked(pid_t pid, const std::function<bool(const BlockedCall&)>& wanted,
                      const std::function<bool()>& ready)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        // Asked first in each round, so a program that ends early fails the test at once instead
        // of after the full minute.
        if (hasEnded(pid)) {
            ADD_FAILURE() << "the program ended before it was held where the test wanted";
            return false;
        }
        // ready is an optional extra condition; the threads are not looked at until it holds. A
        // match is a snapshot, so the program stays where it is just as long as something, such as
        // a full or empty pipe, holds it there.
        if (ready == nullptr || ready()) {
            for (const BlockedCall& call : blockedCalls(pid))
                if (wanted(call))
                    return true;
        }
        usleep(1000);
    }
    ADD_FAILURE() << "the program was not held where the test wanted within a minute";
    return false;
}

// Waits until the signal is no longer queued for the process or one of its threads. It must have
// been sent before this call, since a signal not yet sent also looks like one already taken. A
// program that has ended counts as having taken it.
bool waitUntilTaken(pid_t pid, int signal)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string proc = "/proc/" + std::to_string(pid);
    while (std::chrono::steady_clock::now() < giveUp) {
        bool pending = pendingIn(proc + "/status", signal);
        if (DIR* dir = opendir((proc + "/task").c_str())) {
            while (const dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    pending =
                        pending || pendingIn(proc + "/task/" + entry->d_name + "/status", signal);
            closedir(dir);
        }
        if (!pending || hasEnded(pid))
            return true;
        usleep(1000);
    }
    ADD_FAILURE() << "signal " << signal << " was still pending after a minute";
    return false;
}

Pipe::Pipe()
{
    // Close-on-exec keeps these ends out of other programs the test may start; spawn passes on the
    // ones it is given as plain copies.
    if (pipe2(fds_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create a pipe");
}

Pipe::~Pipe()
{
    closeReadEnd();
    closeWriteEnd();
}

void Pipe::closeReadEnd()
{
    if (fds_[0] >= 0)
        close(fds_[0]);
    // The -1 makes a second close do nothing. Otherwise the destructor could close a descriptor
    // that has since been given the same number.
    fds_[0] = -1;
}

void Pipe::closeWriteEnd()
{
    if (fds_[1] >= 0)
        close(fds_[1]);
    fds_[1] = -1;
}

// Fills the pipe to its capacity, so that the next blocking write to it sleeps. Returns the number
// of filler bytes, which a reader will find ahead of whatever the program writes.
size_t Pipe::fill(uint8_t byte)
{
    // Through a description of its own: O_NONBLOCK on the test's end would
    // be the program's too, where the pipe is its standard stream.
    const int fd = open(("/proc/self/fd/" + std::to_string(fds_[1])).c_str(),
                        O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open the pipe again: " << std::strerror(errno);
        return 0;
    }
    size_t written = 0;
    const std::vector<uint8_t> block(4096, byte);
    // Then byte by byte: the last page may have room for a few.
    for (size_t size : {block.size(), size_t(1)}) {
        ssize_t put;
        while ((put = write(fd, block.data(), size)) > 0)
            written += size_t(put);
    }
    // Closes just the extra descriptor; the write end of the pipe stays open.
    close(fd);
    return written;
}

// Reads until the end of the stream, which comes when no write end is open any more. The test must
// therefore call closeWriteEnd first, and the call lasts until the program has closed its copies.
// On an error other than an interruption, what was read so far is returned.
std::vector<uint8_t> Pipe::readAll()
{
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    ssize_t got;
    while ((got = read(fds_[0], block, sizeof block)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
}

std::string quartersieveUsage(const std::string& name)
{
    // Continues the text of quartersieveFirstUsage and puts name in again before the last line.
    // quartersieveError ends with this text, so a change of wording or spacing here changes that
    // one as well.
    return quartersieveFirstUsage(name) +
           "Options added since, each at most once, before, between or after the -phase "
           "groups:\n"
           " -threads <n>: the most threads converting frames, 1 to 256 (default: 4, or the CPUs "
           "this process may run on if fewer)\n"
           " -depth <d>  : bits per sample, 8 to 16 (default 8); 9 to 16 are 16-bit "
           "little-endian words\n"
           " -format <f> : raw or y4m (default: y4m for an output named .y4m, else raw)\n"
           " -fps <rate> : the frame rate of Y4M output, n, n:d or n/d (default: the input's, or "
           "25)\n"
           " -range <r>  : full or limited (default: a Y4M input's XCOLORRANGE), told in Y4M "
           "output;\n"
           "               limited keeps the filtered chroma within 1..254 at 8 bits, 4..1019 at "
           "10\n"
           " -subsample <s>: 420 (default), 422 (the rows halved, vertical phase 0) or 440 (the "
           "columns\n"
           "               halved, horizontal phase 0; raw output only)\n"
           " -up         : 4:2:0 (or -subsample's, or a Y4M input's layout) in, 4:4:4 out, "
           "matched to -phase (or a Y4M input's XQSPHASE or colour tag)\n"
           " -fields <f> : tff or bff: interlaced frames, each field (the top one the even rows) "
           "filtered\n"
           "               on its own rows (default: a Y4M input's It or Ib, else progressive); "
           "-phase's y then 0\n"
           " -fieldphase <t> <b>: the top and bottom fields' vertical phases, 0 to 3 in 1/4th of "
           "a field's row\n"
           "               (default: 1 3, H.262's interlaced 4:2:0; -up: a Y4M input's "
           "XQSFIELDPHASE or C420mpeg2)\n"
           " -y          : replace an existing output even where it looks like this run's input "
           "(names\n"
           "               swapped: a 4:4:4 master as the output, with -up a subsampled file)\n"
           "  in and out may be - for standard input and output\n"
           "  " +
           name + " <in> <out> [options]: a Y4M input's size and depth from its header\n";
}

std::string quartersieveFirstUsage(const std::string& name)
{
    return "\nUsage: " + name +
           " <win> <hin> <in> <out> [-phase <args>]\n\n"
           "  win     : input width  (luma samples)\n"
           "  hin     : input height (luma samples)\n"
           "  in      : input file\n"
           "  out     : output file\n"
           " -phase <uv_ph_x> <uv_ph_y>\n"
           "   uv_ph_x: horizontal chroma phase shift, in 1/4th pel (default: 0)\n"
           "   uv_ph_y: vertical chroma phase shift, in 1/4th pel   (default: 0)\n"
           "\n"
           "\n\n";
}

// Tells the two refusals apart by given alone: above most it names the maximum, otherwise it says
// which arguments are needed. The caller has to know already that the count is wrong, since a
// count within the limit gets the second text too.
std::string quartersieveCountRefusal(int given, int most)
{
    const std::string count =
        std::to_string(given) + (given == 1 ? " argument" : " arguments") + " after the name";
    return "wrong number of arguments\n" + count +
           (given > most ? ", more than the " + std::to_string(most) +
                               " this command line may have (up to six -phase groups; two more "
                               "for each pair option, one each for -up and -y)"
                         : std::string(": give <win> <hin> <in> <out>, or <in> <out> for a Y4M "
                                       "input, before the options"));
}

std::string quartersieveError(const std::string& message)
{
    return "\nERROR: " + message + "\n" + quartersieveUsage();
}

// Each count starts with a carriage return, so a terminal shows one line being overwritten while a
// captured output holds all of them. For 2 frames that is both counts in a row, the numbers padded
// to six places, and one newline at the end; for 0 frames the text is empty, without a newline.
std::string quartersieveCount(int frames)
{
    std::string text;
    char line[64];
    for (int n = 1; n <= frames; ++n) {
        std::snprintf(line, sizeof line, "\r%6d frames converted", n);
        text += line;
    }
    return frames > 0 ? text + "\n" : text;
}
