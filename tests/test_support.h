// Helpers for the tests: running the built programs as a user would, and
// scratch files.
#ifndef TESTS_TEST_SUPPORT_H
#define TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "../common/cpu_features.h"

// Whether the programs were built with a sanitizer: their memory is then
// not what users' builds take.
#ifdef QS_SANITIZER_BUILD
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

struct ProgramResult {
    int exitStatus = -1;      // -1 when the program did not exit normally
    int signal = 0;           // the signal that ended it, if any
    std::string out;          // everything written to standard output
    std::string err;          // everything written to standard error
    long peakMemoryKiB = 0;   // the child's maximum resident set size
    int mostThreads = 0;      // the most threads seen at once while it ran
};

// Runs program with args in workDir (empty: the current directory), with
// standard input from /dev/null, and collects its output and exit status.
// argv0, when given, replaces the program's own name in argv[0].
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir = "", const std::string& argv0 = "");

// The same with the size of the files the program writes limited to
// fileSizeLimit bytes (RLIMIT_FSIZE). SIGXFSZ keeps its default action:
// a program that does not ignore it is killed by a write past the limit.
ProgramResult runProgramWithFileSizeLimit(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& workDir, long fileSizeLimit);

// The same, with the signal sent to the program delayMicros microseconds
// after it was started.
ProgramResult runProgramAndSignal(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& workDir, int signal, long delayMicros);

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

// Runs program as runProgram does, with its address space limited to
// addressSpaceLimit bytes (RLIMIT_AS, set in the child before exec), so that
// an allocation counts whether or not its pages are ever touched. Programs
// built with AddressSanitizer or ThreadSanitizer cannot start under such a
// limit (their shadow memory alone passes it).
ProgramResult runProgramWithAddressSpaceLimit(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& workDir, long addressSpaceLimit);

// The names in a directory, sorted, without "." and ".."; the test fails
// (and the list is empty) when the directory cannot be read.
std::vector<std::string> directoryEntries(const std::string& path);

#endif
