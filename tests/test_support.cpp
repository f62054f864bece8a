#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

} // namespace

namespace {

ProgramResult runLimited(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& argv0,
                         long fileSizeLimit)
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
        if (fileSizeLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    close(outFd);
    close(errFd);

    ProgramResult result;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.peakMemoryKiB = usage.ru_maxrss;
    result.out = slurpAndRemove(outName);
    result.err = slurpAndRemove(errName);
    return result;
}

} // namespace

ProgramResult runProgram(const std::string& program,
                         const std::vector<std::string>& args,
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
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        expected = SimdLevel::Sse2;
    if (__builtin_cpu_supports("avx2"))
        expected = SimdLevel::Avx2;
#endif
    return expected;
}

ProgramResult runProgramWithAddressSpaceLimit(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& workDir,
                                              long addressSpaceLimit)
{
    char outName[] = "/tmp/qs-test-out-XXXXXX";
    char errName[] = "/tmp/qs-test-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0)
        throw std::runtime_error("cannot create capture files");

    std::vector<std::string> words;
    words.push_back(program);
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
        const struct rlimit limit = {rlim_t(addressSpaceLimit), rlim_t(addressSpaceLimit)};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(125);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    close(outFd);
    close(errFd);

    ProgramResult result;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.peakMemoryKiB = usage.ru_maxrss;
    result.out = slurpAndRemove(outName);
    result.err = slurpAndRemove(errName);
    return result;
}
