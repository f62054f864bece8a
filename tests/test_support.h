// Helpers for the tests: running the built programs as a user would, and
// scratch files.
#ifndef TESTS_TEST_SUPPORT_H
#define TESTS_TEST_SUPPORT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/cpu_features.h"

// Whether the programs were built with a sanitizer: their memory is then
// not what users' builds take.
#ifdef QS_SANITIZER_BUILD
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Sanitizer builds reserve terabytes of shadow memory and hold freed
// blocks in quarantine: there nothing runs under an address space limit
// (RLIMIT_AS), and memory is not bounded at all (what is taken is the
// sanitizer's).
constexpr bool kAddressSpaceLimitWorks = !kSanitizerBuild;

// In a forked child of a test: its address space limited to what it holds
// now and extra bytes more (RLIMIT_AS), so that an allocation of more
// fails there, touched or not. False when the limit could not be set.
bool limitAddressSpaceGrowth(long extra);

struct ProgramResult {
    int exitStatus = -1;      // -1 when the program did not exit normally
    int signal = 0;           // the signal that ended it, if any
    std::string out;          // everything written to standard output
    std::string err;          // everything written to standard error
    long peakMemoryKiB = 0;   // the child's maximum resident set size
    long pageFaults = 0;      // the child's page faults, minor and major
    int mostThreads = 0;      // the most threads seen at once while it ran
};

// How a program is started: each field's default is a plain run, in the
// current directory, with the test's own environment and no limits.
struct RunOptions {
    std::string workDir;            // empty: the current directory
    std::string argv0;              // when given, replaces the program's own name in argv[0]
    std::vector<std::string> env;   // "NAME=value" entries set in the program's environment
    // The size of the files the program writes limited to this many bytes
    // (RLIMIT_FSIZE). SIGXFSZ keeps its default action: a program that
    // does not ignore it is killed by a write past the limit.
    long fileSizeLimit = 0;
    // Its address space limited to this many bytes (RLIMIT_AS, set in the
    // child before exec), so that an allocation counts whether or not its
    // pages are ever touched. Programs built with AddressSanitizer or
    // ThreadSanitizer cannot start under such a limit (their shadow memory
    // alone passes it).
    long addressSpaceLimit = 0;
    // The signal sent to the program delayMicros microseconds after it was
    // started.
    int signal = 0;
    long signalDelayMicros = 0;
};

// Runs program with args as options say, with standard input from
// /dev/null, and collects its output and exit status: the one way the
// tests start a program and wait for it.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options);

// The same in workDir (empty: the current directory); argv0, when given,
// replaces the program's own name in argv[0].
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir = "", const std::string& argv0 = "");

// Shorthands for the runs with a file size limit and with a signal.
ProgramResult runProgramWithFileSizeLimit(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& workDir, long fileSizeLimit);
ProgramResult runProgramAndSignal(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& workDir, int signal, long delayMicros);

// A command line run by /bin/sh -c, as runProgram runs a program.
ProgramResult runShell(const std::string& line, const RunOptions& options);
ProgramResult runShell(const std::string& line, const std::string& workDir = "");

// Whether a tool is on the PATH (the shell's command -v finds it).
bool haveTool(const std::string& tool);

// A fresh, empty directory removed again with everything in it when the
// object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);

// The vector level the programs should choose on this machine, told by the
// compiler's own CPU checks rather than by the programs' detection.
SimdLevel expectedSimdLevel();

// Deterministic pseudo-random bytes.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed);

// A float's bits, and the float of given bits.
uint32_t floatBits(float f);
float floatOf(uint32_t bits);

// The names in a directory, sorted, without "." and ".."; the test fails
// (and the list is empty) when the directory cannot be read.
std::vector<std::string> directoryEntries(const std::string& path);

// args with "-threads count" after them; an empty count leaves the
// program's default.
std::vector<std::string> withThreads(std::vector<std::string> args, const std::string& count);

bool endsWith(const std::string& text, const std::string& end);

// A fixture's file name as a test name: every character but letters and
// digits an underscore ("ffmpeg_rgb24_7x5.png" gives ffmpeg_rgb24_7x5_png).
std::string fixtureTestName(std::string name);

// The same for a case of a parameterised test, named by its file.
template <class Case> std::string fixtureCaseName(const ::testing::TestParamInfo<Case>& info)
{
    return fixtureTestName(info.param.file);
}

// The text of a value in a program's one-line JSON: key inside the object
// named object (the top level when it is empty), up to the next ',' or
// '}'; "missing" when there is none.
std::string jsonText(const std::string& json, const std::string& object, const std::string& key);

// ImageMagick's pixel enumeration of a still (convert F -depth 16 txt:),
// read from its file: R, G, B of each pixel in 16 bits, alpha dropped (grey
// is written as three equal values); empty when the file is missing.
std::vector<uint16_t> imageMagickPixels(const std::string& path);

// Whether an ImageMagick 16-bit value v is the code c at this depth: its top
// bits, or its value scaled to the depth and rounded (ImageMagick scales by
// either, depending on the format and layout).
bool imageMagickShowsCode(uint32_t v, uint32_t c, int depth);

// ---- comparing whole files ----

// How a stream of frames is laid out, so that a difference can be told as
// a place in it: headerBytes before the first frame (a Y4M header line),
// then frames of frameLineBytes ("FRAME\n") and the planes in order. With
// no planes, a difference is told by its byte offset alone.
struct FrameLayout {
    size_t headerBytes = 0;
    size_t frameLineBytes = 0;
    std::vector<std::string> planeNames;
    std::vector<size_t> planeBytes;
};

// Raw planar frames of width x height: 4:4:4 (three planes of w x h
// samples), 4:2:0 (Y, then U and V of floor(w/2) x floor(h/2)), 4:2:2
// (U and V of floor(w/2) x h) or 4:4:0 (U and V of w x floor(h/2)), of
// bytesPerSample bytes a sample.
FrameLayout layout444(int32_t width, int32_t height, int bytesPerSample = 1);
FrameLayout layout420(int32_t width, int32_t height, int bytesPerSample = 1);
FrameLayout layout422(int32_t width, int32_t height, int bytesPerSample = 1);
FrameLayout layout440(int32_t width, int32_t height, int bytesPerSample = 1);

// The same frames in a Y4M stream: the header line of headerBytes bytes,
// "FRAME\n" before each frame.
FrameLayout inY4m(FrameLayout layout, size_t headerBytes);

// actual against expected, byte for byte. On a difference: the first place
// ("byte 40960: frame 2, plane U, byte 17 of it: 0x80 (128), expected 0x7f
// (127)"), how many bytes differ, and the sizes when they differ (where
// the shorter ends); never the bytes themselves.
::testing::AssertionResult sameBytes(const std::vector<uint8_t>& actual,
                                     const std::vector<uint8_t>& expected,
                                     const FrameLayout& layout = FrameLayout());

// ---- Y4M streams ----

// A Y4M stream taken apart: its header line (newline included) and its
// frames' planes back to back, each frame line checked and dropped. frames
// counts the whole frames; problem is empty for a stream that is the
// header and whole frames of frameBytes bytes, each after "FRAME\n", else it
// says what is wrong (and the test fails).
struct Y4mParts {
    std::string header;
    std::vector<uint8_t> frames;
    size_t frameCount = 0;
    std::string problem;
};
Y4mParts splitY4m(const std::vector<uint8_t>& bytes, size_t frameBytes);

// The other way: a header line (newline included), then "FRAME\n" and each
// frame of frameBytes bytes of planes.
std::vector<uint8_t> joinY4m(const std::string& header, const std::vector<uint8_t>& planes,
                             size_t frameBytes);

// ---- programs held at a moment of their run ----

// A program started with its standard streams on the given descriptors
// (-1: /dev/null), in workDir; every other descriptor of the test is closed
// in it. The pid, for the calls below; -1 when it could not be started.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workDir, const ChildStreams& streams);

// Waits for a started program to end: its status or signal (out and err
// stay empty; the caller holds its streams). One that has not ended after
// giveUpSeconds is killed, and the test fails: that bound is for a program
// that hangs, never for a slow machine.
ProgramResult waitForProgram(pid_t pid, int giveUpSeconds = 60);

// A system call a thread of a program sleeps in: its number (SYS_read, ...)
// and its first argument (the descriptor, for reads and writes).
struct BlockedCall {
    long number = -1;
    long firstArgument = 0;
};
bool isRead(const BlockedCall& call);    // read, readv, pread64, preadv
bool isWrite(const BlockedCall& call);   // write, writev, pwrite64, pwritev
bool isOpen(const BlockedCall& call);    // open, openat

// Whether the system can tell the calls a program's threads sleep in
// (/proc/<pid>/task/<tid>/syscall); without it the tests that hold a
// program at a blocked call are skipped.
bool canSeeBlockedCalls();

// Waits until some thread of the program sleeps in a call that wanted
// takes and ready (when given) holds, with nothing more to do until a
// descriptor gives or takes something: the program is then held there
// for as long as the test wants. False (and the test fails) when the
// program ended first, or after a minute.
bool waitUntilBlocked(pid_t pid, const std::function<bool(const BlockedCall&)>& wanted,
                      const std::function<bool()>& ready = nullptr);

// Waits until signal is no longer pending in the program: a thread has
// taken it, and runs its handler before anything else. False (and the test
// fails) after a minute.
bool waitUntilTaken(pid_t pid, int signal);

// A pipe whose ends are closed when it goes away, and on request; both
// ends close on exec (startProgram hands them over as standard streams).
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeReadEnd();
    void closeWriteEnd();
    // Fills the pipe from the write end until it holds all it can take;
    // the bytes written.
    size_t fill(uint8_t byte);
    // Everything until every write end is closed.
    std::vector<uint8_t> readAll();

private:
    int fds_[2] = {-1, -1};
};

// quartersieve's usage text (the name it was run as): the first version's,
// then every option added since, as -h, --help and every refusal print
// it; a command-line error followed by it as standard error shows them,
// and the frame count as it overwrites itself, with the newline that ends
// its line at the end of the run (none when no frame was converted).
std::string quartersieveUsage(const std::string& name = "quartersieve");
std::string quartersieveFirstUsage(const std::string& name = "quartersieve");
std::string quartersieveError(const std::string& message);
// The message refusing given arguments after the name where most are
// allowed (too few when given is not more), for quartersieveError.
std::string quartersieveCountRefusal(int given, int most);
std::string quartersieveCount(int frames);

#endif
