#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace {

std::string slurpAndRemove(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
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
    while (const dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

}   // namespace

namespace {

ProgramResult runLimited(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& argv0, long fileSizeLimit,
                         int signalToSend = 0, long signalDelayMicros = 0,
                         long addressSpaceLimit = 0)
{
    char outName[] = "/tmp/qs-test-out-XXXXXX";
    char errName[] = "/tmp/qs-test-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0)
        throw std::runtime_error("cannot create capture files");

    std::vector<std::string> words;
    words.push_back(argv0.empty() ? program : argv0);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int nullFd = open("/dev/null", O_RDONLY);
        dup2(nullFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(126);
        // The programs must turn the limit into a write error themselves:
        // SIGXFSZ keeps its default action, which ends the process.
        signal(SIGXFSZ, SIG_DFL);
        if (fileSizeLimit > 0) {
            const struct rlimit limit = {rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (addressSpaceLimit > 0) {
            const struct rlimit limit = {rlim_t(addressSpaceLimit), rlim_t(addressSpaceLimit)};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(125);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (signalToSend != 0) {
        usleep(useconds_t(signalDelayMicros));
        kill(pid, signalToSend);
    }
    // While it runs, count its threads now and then: the most seen at once
    // shows whether workers ran.
    int status = 0;
    struct rusage usage {};
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    int mostThreads = 0;
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        mostThreads = std::max(mostThreads, int(countEntries(tasks)));
        usleep(200);
    }
    close(outFd);
    close(errFd);

    ProgramResult result;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.peakMemoryKiB = usage.ru_maxrss;
    result.mostThreads = mostThreads;
    result.out = slurpAndRemove(outName);
    result.err = slurpAndRemove(errName);
    return result;
}

}   // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& argv0)
{
    return runLimited(program, args, workDir, argv0, 0);
}

ProgramResult runProgramWithFileSizeLimit(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& workDir, long fileSizeLimit)
{
    return runLimited(program, args, workDir, "", fileSizeLimit);
}

ProgramResult runProgramAndSignal(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& workDir, int signal, long delayMicros)
{
    return runLimited(program, args, workDir, "", 0, signal, delayMicros);
}

ScratchDir::ScratchDir()
{
    char name[] = "/tmp/qs-test-dir-XXXXXX";
    if (mkdtemp(name) == nullptr)
        throw std::runtime_error("cannot create scratch directory");
    path_ = name;
}

ScratchDir::~ScratchDir()
{
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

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
    return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = uint8_t(engine() >> 24);
    return bytes;
}

SimdLevel expectedSimdLevel()
{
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
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

ProgramResult runProgramWithAddressSpaceLimit(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& workDir, long addressSpaceLimit)
{
    return runLimited(program, args, workDir, "", 0, 0, 0, addressSpaceLimit);
}
