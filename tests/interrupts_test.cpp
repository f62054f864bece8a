// Both programs interrupted at random moments, and stopped by a file-size
// limit, at several thread counts: the output always holds whole frames,
// a prefix of what an uninterrupted run writes, and never a frame of
// zeros where one was not written yet.
#include "image_builders.h"
#include "test_support.h"
#include "../common/y4m.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;

// "" is the default thread count.
const std::vector<std::string> kInterruptThreadCounts = {"1", "2", ""};

// The first bytes of a file.
std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t count)
{
    return std::vector<uint8_t>(bytes.begin(),
                                bytes.begin() + ptrdiff_t(std::min(count, bytes.size())));
}

// Checks that out is the first whole frames of whole, none of them all
// zero (the frames of these tests never are); returns their count.
size_t expectWholeFramePrefix(const std::vector<uint8_t>& out, const std::vector<uint8_t>& whole,
                              size_t frameBytes, const FrameLayout& layout = FrameLayout())
{
    EXPECT_EQ(out.size() % frameBytes, 0u) << out.size() << " bytes is no whole number of frames";
    EXPECT_LE(out.size(), whole.size());
    const size_t frames = std::min(out.size(), whole.size()) / frameBytes;
    EXPECT_TRUE(sameBytes(head(out, frames * frameBytes), head(whole, frames * frameBytes), layout))
        << "the output differs from the uninterrupted run";
    for (size_t k = 0; k < frames; ++k) {
        const auto first = out.begin() + ptrdiff_t(k * frameBytes);
        EXPECT_FALSE(
            std::all_of(first, first + ptrdiff_t(frameBytes), [](uint8_t b) { return b == 0; }))
            << "frame " << k << " is all zero";
    }
    return frames;
}

long microsecondsOf(const std::chrono::steady_clock::duration& d)
{
    return long(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// The shortest of three uninterrupted runs, in microseconds: moments
// drawn below it fall inside a run even when the machine is busy at first
// and idle later.
long fastestRunMicros(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir)
{
    long fastest = 0;
    for (int n = 0; n < 3; ++n) {
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = runProgram(program, args, workDir);
        const long micros = microsecondsOf(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(r.exitStatus, 0);
        fastest = n == 0 ? micros : std::min(fastest, micros);
    }
    return fastest;
}

// Moments inside the runs of one command line: below the shortest of its
// own uninterrupted runs (a run with more threads is shorter than one with
// fewer), and below any moment that came after the run it was meant for had
// ended, which is drawn again. A machine that gets faster as the test goes
// on moves the window with it.
class RunMoments {
public:
    RunMoments(const std::string& program, const std::vector<std::string>& args,
               const std::string& workDir, std::mt19937* engine)
        : window_(fastestRunMicros(program, args, workDir))
        , engine_(engine)
    {
    }
    long next() { return long((*engine_)() % uint32_t(window_ + 1)); }
    // The run ended before the moment came.
    void cameAfterTheEnd(long moment) { window_ = std::max(1L, std::min(window_, moment)); }
    long window() const { return window_; }

private:
    long window_;
    std::mt19937* engine_;
};

// Moments drawn for each thread count until this many fell inside a run
// (or three times as many were drawn).
constexpr int kMomentsInside = 20;

// Runs a program (standard input /dev/null), holds it until ready() says
// so and one of its threads sleeps in a call held takes, sends it signal
// and waits for its end: its status, standard output and error.
ProgramResult runHeldAndSignalled(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& workDir,
                                  const std::function<bool(const BlockedCall&)>& held,
                                  const std::function<bool()>& ready, int signal)
{
    ScratchDir capture;
    const int out = open(capture.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err = open(capture.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const pid_t pid = startProgram(program, args, workDir, {-1, out, err});
    close(out);
    close(err);
    waitUntilBlocked(pid, held, ready);
    kill(pid, signal);
    // Ended at once, or not at all: the bound is for a run that hangs.
    ProgramResult r = waitForProgram(pid, 30);
    const std::vector<uint8_t> outBytes = readFileBytes(capture.file("out"));
    const std::vector<uint8_t> errBytes = readFileBytes(capture.file("err"));
    r.out.assign(outBytes.begin(), outBytes.end());
    r.err.assign(errBytes.begin(), errBytes.end());
    return r;
}

// The writer of a FIFO that a run reads: it writes the bytes (less than a
// pipe holds), then keeps the FIFO open and silent until finish() (or,
// should the run never end, two minutes). An empty path: no FIFO to feed.
class SilentFeeder {
public:
    SilentFeeder(const std::string& path, const std::vector<uint8_t>& bytes)
        : path_(path)
    {
        if (path.empty())
            return;
        thread_ = std::thread([this, bytes] {
            const int fd = open(path_.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                ADD_FAILURE() << "could not feed " << path_;
            std::unique_lock<std::mutex> hold(lock_);
            gaveUp_ = !finished_.wait_for(hold, std::chrono::minutes(2), [this] { return done_; });
            close(fd);
        });
    }
    ~SilentFeeder() { finish(); }
    // Lets the FIFO close; true when the feeder had already given up.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        finished_.notify_all();
        if (thread_.joinable()) {
            // A run that ended before it opened the FIFO leaves the feeder
            // waiting to open it: a reader of the test's own lets it.
            const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
            thread_.join();
            if (fd >= 0)
                close(fd);
        }
        return gaveUp_;
    }

private:
    std::string path_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable finished_;
    bool done_ = false;
    bool gaveUp_ = false;
};

// What the programs print last when an interrupt stopped them.
const std::string kQuartersieveInterrupted = "\nERROR: interrupted!\n\n";

TEST(InterruptedRuns, QuartersieveKeepsWholeFramesAtEveryMoment)
{
    // 48 frames of 320 x 240: long enough that most moments fall inside
    // the run, frames large enough that the default count runs workers.
    // Down to 4:2:0, and up from it (-up: the output frames are the larger).
    const int32_t w = 320, h = 240;
    const size_t frames = 48;
    const size_t frame420 = size_t(w) * h * 3 / 2;
    const size_t frame444 = size_t(w) * h * 3;
    struct Case {
        std::vector<std::string> args;
        size_t inputBytes, outFrameBytes;
        FrameLayout layout;
    };
    const Case cases[] = {
        {{"320", "240", "in.yuv", "out.yuv", "-phase", "1", "3"},
         frames * frame444,
         frame420,
         layout420(w, h)},
        {{"320", "240", "in.yuv", "out.yuv", "-up", "-phase", "1", "3"},
         frames * frame420,
         frame444,
         layout444(w, h)},
    };
    std::mt19937 engine(2024);
    for (const Case& c : cases) {
        const std::vector<std::string>& args = c.args;
        const size_t frameBytes = c.outFrameBytes;
        SCOPED_TRACE(args.size() > 7 ? "-up" : "down");
        ScratchDir dir;
        writeFileBytes(dir.file("in.yuv"), randomBytes(c.inputBytes, 77));
        ASSERT_EQ(runProgram(kQuartersieve, withThreads(args, "1"), dir.path()).exitStatus, 0);
        const std::vector<uint8_t> whole = readFileBytes(dir.file("out.yuv"));
        ASSERT_EQ(whole.size(), frames * frameBytes);

        int interrupted = 0;
        for (const std::string& count : kInterruptThreadCounts) {
            RunMoments moments(kQuartersieve, withThreads(args, count), dir.path(), &engine);
            int inside = 0;
            for (int n = 0; inside < kMomentsInside && n < 3 * kMomentsInside; ++n) {
                std::remove(dir.file("out.yuv").c_str());
                const long delay = moments.next();
                const int signal = n % 3 == 0 ? SIGTERM : n % 3 == 1 ? SIGINT : SIGHUP;
                const ProgramResult r = runProgramAndSignal(kQuartersieve, withThreads(args, count),
                                                            dir.path(), signal, delay);
                SCOPED_TRACE("-threads " + count + ", signal " + std::to_string(signal) +
                             " after " + std::to_string(delay) + " us");
                if (r.exitStatus == 0) {   // done before the signal came
                    EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")), whole, c.layout));
                    moments.cameAfterTheEnd(delay);
                    continue;
                }
                ++inside;
                // Ended by the signal itself, as the shell expects.
                EXPECT_EQ(r.signal, signal);
                if (!fileExists(dir.file("out.yuv")))
                    continue;   // before the output was opened
                const size_t kept = expectWholeFramePrefix(readFileBytes(dir.file("out.yuv")),
                                                           whole, frameBytes, c.layout);
                if (endsWith(r.err, kQuartersieveInterrupted)) {
                    ++interrupted;
                    // The count printed last is the number of frames kept,
                    // its line ended.
                    char last[64];
                    std::snprintf(last, sizeof last, "\r%6d frames converted\n", int(kept));
                    EXPECT_TRUE(kept == 0 ? r.err == kQuartersieveInterrupted
                                          : endsWith(r.err, last + kQuartersieveInterrupted))
                        << r.err.substr(r.err.size() > 80 ? r.err.size() - 80 : 0);
                }
            }
        }
        EXPECT_GT(interrupted, 10) << "too few moments fell inside the runs";
    }
}

// The stills of these tests: 160 x 120, coloured by their index.
std::vector<uint8_t> still(uint32_t index)
{
    return indexColouredDpx(160, 120, index);
}

TEST(InterruptedRuns, StillstackKeepsWholeFramesAndEveryLineOfItsLog)
{
    const size_t stills = 60;
    const size_t frameBytes = 3 * 160 * 120;
    ScratchDir dir;
    for (uint32_t n = 1; n <= stills; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(n));
    const std::vector<std::string> args = {
        "-d", ".", "-i", "s", "-fidx", "1", "-lidx", std::to_string(stills), "-o", "out.yuv"};

    ASSERT_EQ(runProgram(kStillstack, withThreads(args, "1"), dir.path()).exitStatus, 0);
    const std::vector<uint8_t> whole = readFileBytes(dir.file("out.yuv"));
    ASSERT_EQ(whole.size(), stills * frameBytes);

    std::mt19937 engine(1999);
    int interrupted = 0;
    long runMicros = 0;   // of -threads 1, for the kills below
    for (const std::string& count : kInterruptThreadCounts) {
        RunMoments moments(kStillstack, withThreads(args, count), dir.path(), &engine);
        int inside = 0;
        for (int n = 0; inside < kMomentsInside && n < 3 * kMomentsInside; ++n) {
            std::remove(dir.file("out.yuv").c_str());
            const long delay = moments.next();
            const int signal = n % 3 == 0 ? SIGINT : n % 3 == 1 ? SIGHUP : SIGTERM;
            const ProgramResult r = runProgramAndSignal(kStillstack, withThreads(args, count),
                                                        dir.path(), signal, delay);
            SCOPED_TRACE("-threads " + count + ", signal " + std::to_string(signal) + " after " +
                         std::to_string(delay) + " us");
            if (r.exitStatus == 0) {
                EXPECT_TRUE(
                    sameBytes(readFileBytes(dir.file("out.yuv")), whole, layout444(160, 120)));
                moments.cameAfterTheEnd(delay);
                continue;
            }
            ++inside;
            EXPECT_EQ(r.signal, signal);
            if (r.err.empty())
                continue;   // before the handlers were installed
            ++interrupted;
            const size_t kept = fileExists(dir.file("out.yuv"))
                                    ? expectWholeFramePrefix(readFileBytes(dir.file("out.yuv")),
                                                             whole, frameBytes, layout444(160, 120))
                                    : 0;
            EXPECT_EQ(r.err, "interrupted, " + std::to_string(kept) + " frames kept in out.yuv\n");
            // The log (standard output, a file here) has the line of every
            // frame kept, and at most one more: the still being appended.
            for (size_t k = 1; k <= kept; ++k)
                EXPECT_NE(r.out.find("current file : s" + std::to_string(k) + "\n"),
                          std::string::npos)
                    << k;
            EXPECT_EQ(r.out.find("current file : s" + std::to_string(kept + 2) + "\n"),
                      std::string::npos);
        }
        if (count == "1")
            runMicros = moments.window();
    }
    EXPECT_GT(interrupted, 10) << "too few moments fell inside the runs";

    // Killed outright, nothing can be tidied, but the log still has the
    // line of every frame that reached the output: it is written line by
    // line, not held back in a buffer.
    // The kills' moments come from each thread count's own fastest run
    // (the interrupts' window above only shrinks), and more are drawn, up
    // to 32, until two kills have fallen where some frames were written.
    (void)runMicros;
    std::remove(dir.file("out.yuv").c_str());
    const long oneThread = fastestRunMicros(kStillstack, withThreads(args, "1"), dir.path());
    std::remove(dir.file("out.yuv").c_str());
    const long byDefault = fastestRunMicros(kStillstack, withThreads(args, ""), dir.path());
    int killedInside = 0;
    for (int n = 0; n < 32 && (n < 8 || killedInside < 2); ++n) {
        std::remove(dir.file("out.yuv").c_str());
        const long run = n % 2 ? oneThread : byDefault;
        const long delay = long(run / 4 + engine() % uint32_t(run * 2 / 3 + 1));
        const ProgramResult r = runProgramAndSignal(
            kStillstack, withThreads(args, n % 2 ? "1" : ""), dir.path(), SIGKILL, delay);
        if (r.signal != SIGKILL)
            continue;
        const size_t frames = readFileBytes(dir.file("out.yuv")).size() / frameBytes;
        killedInside += frames > 0;
        for (size_t k = 1; k <= frames; ++k)
            EXPECT_NE(r.out.find("current file : s" + std::to_string(k) + "\n"), std::string::npos)
                << k << " of " << frames << " frames after " << delay << " us";
    }
    EXPECT_GT(killedInside, 0) << "no kill fell inside the runs";
}

// A file-size limit in the middle of a frame: both programs turn it into a
// write error (the limit's signal would otherwise kill them) and keep
// exactly the frames that fit wholly below it, at every thread count.
TEST(InterruptedRuns, AFileSizeLimitKeepsTheWholeFramesBelowIt)
{
    ScratchDir dir;
    const int32_t w = 640, h = 576;   // frames of more than 1 MiB: one a batch
    const size_t frame420 = size_t(w) * h * 3 / 2;
    writeFileBytes(dir.file("in.yuv"), randomBytes(10 * 3 * size_t(w) * h, 9));
    const std::vector<std::string> convert = {"640", "576", "in.yuv", "out.yuv"};
    ASSERT_EQ(runProgram(kQuartersieve, withThreads(convert, "1"), dir.path()).exitStatus, 0);
    const std::vector<uint8_t> whole420 = readFileBytes(dir.file("out.yuv"));

    const size_t stills = 12;
    const size_t frame444 = 3 * 160 * 120;
    for (uint32_t n = 1; n <= stills; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(n));
    const std::vector<std::string> pack = {
        "-d", ".", "-i", "s", "-fidx", "1", "-lidx", std::to_string(stills), "-o", "out444.yuv"};
    ASSERT_EQ(runProgram(kStillstack, withThreads(pack, "1"), dir.path()).exitStatus, 0);
    const std::vector<uint8_t> whole444 = readFileBytes(dir.file("out444.yuv"));

    for (const std::string count : {"1", "2", "8"}) {
        SCOPED_TRACE("-threads " + count);
        std::remove(dir.file("out.yuv").c_str());
        ProgramResult r =
            runProgramWithFileSizeLimit(kQuartersieve, withThreads(convert, count), dir.path(),
                                        long(frame420 * 4 + frame420 / 3));
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitStatus, 1);
        const std::string message =
            "\nERROR: while writing to output file!\ncannot write out.yuv: File too large\n\n";
        ASSERT_GE(r.err.size(), message.size());
        EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
        EXPECT_EQ(expectWholeFramePrefix(readFileBytes(dir.file("out.yuv")), whole420, frame420),
                  4u);

        std::remove(dir.file("out444.yuv").c_str());
        r = runProgramWithFileSizeLimit(kStillstack, withThreads(pack, count), dir.path(),
                                        long(frame444 * 7 + frame444 / 2));
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "Can't write out444.yuv\nFile too large\n");
        EXPECT_EQ(expectWholeFramePrefix(readFileBytes(dir.file("out444.yuv")), whole444, frame444),
                  7u);
        // The log ends with the still whose frame did not fit.
        EXPECT_EQ(r.out.substr(r.out.size() - 18), "current file : s8\n");
    }
}

// Standard output sent to the end of a file that holds something already
// (">>", an output opened to append, whose offset may read 0), or to a
// file after what a command before wrote there (an offset): a file-size
// limit in the middle of a frame keeps every earlier byte and the whole
// frames below the limit, at every thread count, for both programs.
TEST(InterruptedRuns, AnAppendedStandardOutputKeepsItsBytesAndWholeFrames)
{
    ScratchDir dir;
    const int32_t w = 128, h = 72;
    const size_t frame420 = size_t(w) * h * 3 / 2;
    writeFileBytes(dir.file("in.yuv"), randomBytes(10 * 3 * size_t(w) * h, 19));
    ASSERT_EQ(
        runProgram(kQuartersieve, {"128", "72", "in.yuv", "whole420.yuv"}, dir.path()).exitStatus,
        0);
    const std::vector<uint8_t> whole420 = readFileBytes(dir.file("whole420.yuv"));
    const size_t stills = 12;
    const size_t frame444 = 3 * 160 * 120;
    for (uint32_t n = 1; n <= stills; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(n));
    ASSERT_EQ(runProgram(kStillstack,
                         {"-d", ".", "-i", "s", "-fidx", "1", "-lidx", "12", "-o", "whole444.yuv"},
                         dir.path())
                  .exitStatus,
              0);
    const std::vector<uint8_t> whole444 = readFileBytes(dir.file("whole444.yuv"));
    // Three frames of 4:2:0 that were there before.
    const std::vector<uint8_t> old = randomBytes(41472, 20);
    writeFileBytes(dir.file("old.yuv"), old);

    struct Case {
        std::string what;
        std::string program;   // the command line, frames on standard output
        std::vector<uint8_t> whole;
        size_t frameBytes;
        size_t framesBelow;   // whole frames below the limit after the old bytes
        std::string message;
    };
    const Case cases[] = {
        {"quartersieve", kQuartersieve + " 128 72 in.yuv -", whole420, frame420, 4,
         "\nERROR: while writing to output file!\n"
         "cannot write standard output: File too large\n\n"},
        {"stillstack", kStillstack + " -d . -i s -fidx 1 -lidx 12 -o -", whole444, frame444, 7,
         "Can't write -\nFile too large\n"},
    };
    for (const Case& c : cases) {
        for (const bool append : {true, false}) {
            for (const std::string count : {"1", "2", "8"}) {
                SCOPED_TRACE(c.what + (append ? ", >>" : ", after cat") + ", -threads " + count);
                const std::string run = "exec " + c.program + " -threads " + count;
                std::string line = "cp old.yuv all.yuv; " + run + " >> all.yuv";
                if (!append)
                    line = "{ cat old.yuv; " + run + "; } > all.yuv";
                const long limit =
                    long(old.size() + c.frameBytes * c.framesBelow + c.frameBytes / 2);
                const ProgramResult r =
                    runProgramWithFileSizeLimit("/bin/sh", {"-c", line}, dir.path(), limit);
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(r.exitStatus, 1);
                EXPECT_TRUE(endsWith(r.err, c.message)) << r.err;
                const std::vector<uint8_t> all = readFileBytes(dir.file("all.yuv"));
                ASSERT_GE(all.size(), old.size());
                EXPECT_TRUE(sameBytes(head(all, old.size()), old))
                    << "the bytes before the run changed";
                EXPECT_EQ(expectWholeFramePrefix(
                              std::vector<uint8_t>(all.begin() + ptrdiff_t(old.size()), all.end()),
                              c.whole, c.frameBytes),
                          c.framesBelow);
            }
        }
    }
}

// An interrupt while the run waits for more (quartersieve on a pipe that
// has gone silent, stillstack on a still that is a FIFO nobody writes):
// an output appended to keeps its old bytes and the frames the run wrote.
TEST(InterruptedRuns, AnInterruptKeepsAnAppendedOutputAndItsNewFrames)
{
    if (!canSeeBlockedCalls())
        GTEST_SKIP() << "this system does not tell the calls a program sleeps in";
    const int32_t w = 64, h = 32;
    const size_t frame444 = 3 * size_t(w) * h;
    const std::vector<uint8_t> two = randomBytes(2 * frame444, 8);
    const std::vector<uint8_t> old = randomBytes(41472, 21);
    struct Case {
        std::string what;
        std::string program;
        std::string threads;
        std::string ending;   // what standard error ends with
    };
    const Case cases[] = {
        {"quartersieve", kQuartersieve + " 64 32 in.fifo -", "1",
         "\r     2 frames converted\n" + kQuartersieveInterrupted},
        {"quartersieve", kQuartersieve + " 64 32 in.fifo -", "4",
         "\r     2 frames converted\n" + kQuartersieveInterrupted},
        {"stillstack", kStillstack + " -d . -i s -fidx 1 -lidx 3 -o -", "1",
         "interrupted, 2 frames kept in -\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + ", -threads " + c.threads);
        ScratchDir dir;
        writeFileBytes(dir.file("old.yuv"), old);
        // What the run writes uninterrupted, and the input that stops after it.
        std::vector<uint8_t> whole;
        if (c.what == "quartersieve") {
            writeFileBytes(dir.file("two.yuv"), two);
            ASSERT_EQ(runProgram(kQuartersieve, {"64", "32", "two.yuv", "whole.yuv"}, dir.path())
                          .exitStatus,
                      0);
            ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
        } else {
            for (uint32_t n = 1; n <= 2; ++n)
                writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(n));
            ASSERT_EQ(
                runProgram(kStillstack,
                           {"-d", ".", "-i", "s", "-fidx", "1", "-lidx", "2", "-o", "whole.yuv"},
                           dir.path())
                    .exitStatus,
                0);
            ASSERT_EQ(mkfifo(dir.file("s3.dpx").c_str(), 0600), 0);
        }
        whole = readFileBytes(dir.file("whole.yuv"));
        ASSERT_GT(whole.size(), 0u);
        writeFileBytes(dir.file("all.yuv"), old);
        SilentFeeder feeder(c.what == "quartersieve" ? dir.file("in.fifo") : "", two);
        // Held once the frames are out and the run waits for more.
        const size_t full = old.size() + whole.size();
        const ProgramResult r = runHeldAndSignalled(
            "/bin/sh", {"-c", "exec " + c.program + " -threads " + c.threads + " >> all.yuv"},
            dir.path(), c.what == "quartersieve" ? isRead : isOpen,
            [&] { return readFileBytes(dir.file("all.yuv")).size() == full; }, SIGINT);
        feeder.finish();
        if (c.what != "quartersieve") {
            // Let go of the FIFO still: nothing opens it any more.
            const int fd = open(dir.file("s3.dpx").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
        EXPECT_EQ(r.signal, SIGINT);
        EXPECT_TRUE(endsWith(r.err, c.ending)) << r.err;
        std::vector<uint8_t> expected = old;
        expected.insert(expected.end(), whole.begin(), whole.end());
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("all.yuv")), expected));
    }
}

// An interrupt before the first whole frame (a pipe that has brought part
// of one, all of it read, and gone silent): the output is not touched, an
// existing file keeps its bytes, a new one is not made, a Y4M one gets no
// header.
TEST(InterruptedRuns, AnInterruptBeforeTheFirstFrameLeavesTheOutputAsItWas)
{
    if (!canSeeBlockedCalls())
        GTEST_SKIP() << "this system does not tell the calls a program sleeps in";
    const std::vector<uint8_t> old = randomBytes(1000, 22);
    const std::vector<uint8_t> part = randomBytes(100, 23);
    for (const std::string output : {"old.yuv", "new.yuv", "new.y4m"})
        for (const std::string threads : {"1", "4"}) {
            SCOPED_TRACE(output + ", -threads " + threads);
            ScratchDir dir;
            writeFileBytes(dir.file("old.yuv"), old);
            ScratchDir capture;
            const int err = open(capture.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            // The part frame waits in the pipe before the run starts: once
            // a read sleeps, it has been read.
            Pipe input;
            ASSERT_EQ(write(input.writeEnd(), part.data(), part.size()), ssize_t(part.size()));
            const pid_t pid = startProgram(
                kQuartersieve, {"64", "32", "-", output, "-phase", "0", "2", "-threads", threads},
                dir.path(), {input.readEnd(), -1, err});
            close(err);
            waitUntilBlocked(pid, [](const BlockedCall& call) {
                return isRead(call) && call.firstArgument == 0;
            });
            kill(pid, SIGINT);
            const ProgramResult r = waitForProgram(pid, 30);
            const std::vector<uint8_t> errBytes = readFileBytes(capture.file("err"));
            EXPECT_EQ(r.signal, SIGINT);
            EXPECT_EQ(std::string(errBytes.begin(), errBytes.end()), kQuartersieveInterrupted);
            EXPECT_EQ(readFileBytes(dir.file("old.yuv")), old);
            EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"old.yuv"});
        }
}

// The output taken away between two frames (replaced by a folder): the
// run keeps the file it opened with the first frame and writes every frame
// to it; the folder is left alone.
TEST(InterruptedRuns, AnOutputReplacedDuringTheRunKeepsGettingTheFrames)
{
    ScratchDir dir;
    DpxRecipe large;   // 16 MB of words: time enough to swap the output
    large.width = 2000;
    large.height = 2000;
    large.words.assign(size_t(2000) * 2000, dpxWord(100, 200, 300));
    const std::vector<uint8_t> bytes = buildDpx(large);
    for (int n = 1; n <= 5; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), bytes);
    ProgramResult r;
    std::thread run([&] {
        r = runProgram(kStillstack,
                       {"-i", "s", "-fidx", "1", "-lidx", "5", "-o", "out.yuv", "-threads", "1"},
                       dir.path());
    });
    // As soon as the first frame has created it, the output becomes a
    // folder.
    const std::string out = dir.file("out.yuv");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fileExists(out) && std::chrono::steady_clock::now() < give_up)
        usleep(100);
    std::remove(out.c_str());
    mkdir(out.c_str(), 0755);
    run.join();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    struct stat st {};
    EXPECT_TRUE(stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// The input cut short while workers read it (after its size was taken):
// the frames that are still there are converted, whole, as the end of the
// input, and no frame beyond it stays in the output.
TEST(InterruptedRuns, AnInputCutShortWhileWorkersReadKeepsWholeFrames)
{
    ScratchDir dir;
    const int32_t w = 640, h = 576;
    const size_t frame444 = 3 * size_t(w) * h;
    const size_t frame420 = size_t(w) * h * 3 / 2;
    const size_t frames = 40;
    const std::vector<uint8_t> input = randomBytes(frames * frame444, 31);
    writeFileBytes(dir.file("in.yuv"), input);
    const std::vector<std::string> args = {"640", "576", "in.yuv", "out.yuv", "-threads", "4"};
    ASSERT_EQ(runProgram(kQuartersieve, args, dir.path()).exitStatus, 0);
    const std::vector<uint8_t> whole = readFileBytes(dir.file("out.yuv"));
    ASSERT_EQ(whole.size(), frames * frame420);

    int cutInside = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        writeFileBytes(dir.file("in.yuv"), input);
        std::remove(dir.file("out.yuv").c_str());
        ProgramResult r;
        std::thread run([&] { r = runProgram(kQuartersieve, args, dir.path()); });
        // Once the first frames are out, the input keeps 12 and a half.
        struct stat st {};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((stat(dir.file("out.yuv").c_str(), &st) != 0 || size_t(st.st_size) < frame420) &&
               std::chrono::steady_clock::now() < give_up)
            usleep(50);
        ASSERT_EQ(truncate(dir.file("in.yuv").c_str(), off_t(12 * frame444 + frame444 / 2)), 0);
        run.join();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const size_t kept =
            expectWholeFramePrefix(readFileBytes(dir.file("out.yuv")), whole, frame420);
        EXPECT_GE(kept, 1u);
        cutInside += kept < frames;
    }
    EXPECT_GT(cutInside, 0) << "every run ended before its input was cut";
}

// Blocked on a pipe that brings nothing more: an interrupt still ends the
// run at once, with the frames that came before it, while the pipe is
// still open (its writer keeps it open until the run has ended). Raw
// frames through a FIFO, and a Y4M stream on standard input.
TEST(InterruptedRuns, AnInterruptEndsARunWaitingOnAPipe)
{
    if (!canSeeBlockedCalls())
        GTEST_SKIP() << "this system does not tell the calls a program sleeps in";
    const int32_t w = 64, h = 32;
    const size_t frame444 = 3 * size_t(w) * h;
    const std::vector<uint8_t> two = randomBytes(2 * frame444, 8);
    const std::string y4mHeader = "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C444\n";
    std::vector<uint8_t> twoY4m(y4mHeader.begin(), y4mHeader.end());
    for (size_t k = 0; k < 2; ++k) {
        twoY4m.insert(twoY4m.end(), kY4mFrameLine, kY4mFrameLine + 6);
        twoY4m.insert(twoY4m.end(), two.begin() + ptrdiff_t(k * frame444),
                      two.begin() + ptrdiff_t((k + 1) * frame444));
    }
    for (const bool y4m : {false, true}) {
        for (const std::string count : {"1", "4"}) {
            SCOPED_TRACE(std::string(y4m ? "Y4M on standard input" : "raw through a FIFO") +
                         ", -threads " + count);
            ScratchDir dir;
            writeFileBytes(dir.file("two.yuv"), two);
            ASSERT_EQ(runProgram(kQuartersieve, {"64", "32", "two.yuv", "whole.yuv"}, dir.path())
                          .exitStatus,
                      0);
            const std::vector<uint8_t> whole = readFileBytes(dir.file("whole.yuv"));
            ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
            SilentFeeder feeder(dir.file("in.fifo"), y4m ? twoY4m : two);
            const std::string in = y4m ? "- < in.fifo" : "in.fifo";
            const ProgramResult r = runHeldAndSignalled(
                "/bin/sh",
                {"-c", "exec " + kQuartersieve + " 64 32 " + in + " out.yuv -threads " + count},
                dir.path(), isRead,
                [&] { return readFileBytes(dir.file("out.yuv")).size() == whole.size(); }, SIGINT);
            EXPECT_FALSE(feeder.finish()) << "the run waited for the pipe to close";
            EXPECT_EQ(r.signal, SIGINT);
            EXPECT_TRUE(endsWith(r.err, "\r     2 frames converted\n" + kQuartersieveInterrupted))
                << r.err;
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")), whole, layout420(w, h)));
        }
    }
}

// ---- runs held at a blocked call ----

// The threads of the program, but its main one, that do not block SIGINT,
// SIGTERM and SIGHUP (their ids, each after a space): such a thread may take
// an interrupt meant to end the main thread's write, and leave that asleep.
std::string threadsTakingInterrupts(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const uint64_t interrupts = (uint64_t(1) << (SIGINT - 1)) | (uint64_t(1) << (SIGTERM - 1)) |
                                (uint64_t(1) << (SIGHUP - 1));
    std::string taking;
    for (const std::string& tid : directoryEntries(tasks)) {
        if (tid == std::to_string(pid) || tid[0] == '.')
            continue;
        // A thread that is ending may have let go of the signal state
        // already (the file then shows empty masks, also none caught):
        // it takes nothing.
        std::ifstream status(tasks + "/" + tid + "/status");
        std::string line;
        uint64_t blocked = 0;
        uint64_t caught = 0;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) == 0)
                blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
            if (line.rfind("SigCgt:", 0) == 0)
                caught = std::strtoull(line.c_str() + 7, nullptr, 16);
        }
        if ((caught & interrupts) == interrupts && (blocked & interrupts) != interrupts)
            taking += " " + tid;
    }
    return taking;
}

// A run whose frames go to a pipe that nobody reads until it has ended.
struct HeldWriterRun {
    ProgramResult result;            // its status; err: its standard error
    std::vector<uint8_t> received;   // what the pipe's reader got afterwards
};

// Runs the program with its frames on a pipe (standard output: the
// program writes them there, or, framesOnDescriptor1 false, on a
// descriptor of its own above 2, its console text then on 1 and 2) and
// standard error on another; holds it while it sleeps writing frames to
// the full pipe, and sends it first. With second, the run is held again
// once it has handled first (asleep in its last words on a standard error
// the test has filled), then sent second; the pipes are read once the
// last signal has been taken. The run must then end by itself: one that
// has not ended 30 s later is killed and fails the test.
HeldWriterRun interruptHeldWriter(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& workDir, bool framesOnDescriptor1, int first,
                                  int second = 0)
{
    HeldWriterRun run;
    Pipe frames;
    Pipe err;
    const pid_t pid = startProgram(program, args, workDir, {-1, frames.writeEnd(), err.writeEnd()});
    frames.closeWriteEnd();
    const bool held = waitUntilBlocked(pid, [&](const BlockedCall& call) {
        return isWrite(call) &&
               (framesOnDescriptor1 ? call.firstArgument == 1 : call.firstArgument > 2);
    });
    EXPECT_EQ(threadsTakingInterrupts(pid), "");
    if (held && second != 0)
        err.fill('#');   // every write to standard error now waits
    err.closeWriteEnd();
    kill(pid, first);
    if (held && second != 0) {
        // (On standard error, or on standard output where that is the
        // console's; never where the frames go.)
        waitUntilBlocked(pid, [&](const BlockedCall& call) {
            return isWrite(call) &&
                   (call.firstArgument == 2 || (!framesOnDescriptor1 && call.firstArgument == 1));
        });
        kill(pid, second);
        waitUntilTaken(pid, second);
    }
    std::vector<uint8_t> errBytes;
    std::thread drain([&] { errBytes = err.readAll(); });
    run.result = waitForProgram(pid, 30);
    drain.join();
    run.received = frames.readAll();
    run.result.err.assign(errBytes.begin(), errBytes.end());
    if (second != 0) {
        // What the test put in standard error goes.
        const size_t filler = run.result.err.find('#');
        const size_t end = run.result.err.find_first_not_of('#', filler);
        if (filler != std::string::npos)
            run.result.err.erase(filler, end == std::string::npos ? end : end - filler);
    }
    return run;
}

// The pipe's capacity, in bytes: how much a run writes before it is held.
size_t pipeCapacity()
{
    Pipe pipe;
    const int size = fcntl(pipe.readEnd(), F_GETPIPE_SZ);
    return size > 0 ? size_t(size) : 65536;
}

// Both programs' frames, raw and Y4M, on a pipe nobody reads: an interrupt
// ends the writer asleep on the full pipe at once. The reader then gets
// every byte written, whole frames and the start of the next (a pipe is
// not cut back), and the program says how many whole frames went out: for
// quartersieve its count, for stillstack "interrupted, N frames kept in -",
// the same at every thread count, the frames of an uninterrupted run.
TEST(InterruptedRuns, AnInterruptEndsAWriterHeldOnAFullPipe)
{
    if (!canSeeBlockedCalls())
        GTEST_SKIP() << "this system does not tell the calls a program sleeps in";
    // Frames of about a third of the pipe, a few more than it holds: one a
    // batch for quartersieve's workers (under 16 frames), so that every
    // count writes and counts frame by frame.
    const size_t capacity = pipeCapacity();
    const int32_t w = 128, h = int32_t(96 * std::max<size_t>(1, capacity / 65536));
    const size_t frames = capacity / (size_t(w) * h * 3 / 2) + 4;
    ASSERT_LT(frames, 16u);
    const int32_t sw = 160, sh = int32_t(60 * std::max<size_t>(1, capacity / 65536));
    const size_t stills = capacity / (3 * size_t(sw) * sh) + 3;
    // And frames of 1 x capacity / 4: four fill the pipe, and the write of
    // the fifth finds it full, so that it waits before it has written
    // anything.
    const int32_t th = int32_t(capacity / 4);
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(frames * 3 * size_t(w) * h, 41));
    writeFileBytes(dir.file("tall.yuv"), randomBytes(6 * 3 * size_t(th), 44));
    for (uint32_t n = 1; n <= stills; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), indexColouredDpx(sw, sh, n));
    const std::string size[2] = {std::to_string(w), std::to_string(h)};
    const std::vector<std::string> pack = {
        "-d", ".", "-i", "s", "-fidx", "1", "-lidx", std::to_string(stills), "-o"};
    struct Case {
        std::string what;
        std::string program;
        std::vector<std::string> args;   // with the output name last but for the options
        std::vector<std::string> options;
        bool y4m;
        FrameLayout frame;
    };
    const Case cases[] = {
        {"quartersieve, raw",
         kQuartersieve,
         {size[0], size[1], "in.yuv"},
         {"-phase", "1", "3"},
         false,
         layout420(w, h)},
        {"quartersieve, Y4M",
         kQuartersieve,
         {size[0], size[1], "in.yuv"},
         {"-format", "y4m", "-phase", "0", "2"},
         true,
         layout420(w, h)},
        {"quartersieve, frames that fill the pipe",
         kQuartersieve,
         {"1", std::to_string(th), "tall.yuv"},
         {},
         false,
         layout420(1, th)},
        {"stillstack, raw", kStillstack, pack, {}, false, layout444(sw, sh)},
        {"stillstack, Y4M", kStillstack, pack, {"-format", "y4m"}, true, layout444(sw, sh)},
    };
    for (const Case& c : cases) {
        // The uninterrupted run, to a file.
        std::vector<std::string> args = c.args;
        args.push_back("whole");
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(runProgram(c.program, withThreads(args, "1"), dir.path()).exitStatus, 0);
        const std::vector<uint8_t> whole = readFileBytes(dir.file("whole"));
        const size_t header =
            c.y4m ? size_t(std::find(whole.begin(), whole.end(), uint8_t('\n')) - whole.begin()) + 1
                  : 0;
        const FrameLayout layout = c.y4m ? inY4m(c.frame, header) : c.frame;
        size_t frameBytes = layout.frameLineBytes;
        for (size_t b : layout.planeBytes)
            frameBytes += b;
        args[c.args.size()] = "-";
        size_t keptByOne = 0;
        for (const std::string count : {"1", "2", "4"}) {
            SCOPED_TRACE(c.what + ", -threads " + count);
            const HeldWriterRun run =
                interruptHeldWriter(c.program, withThreads(args, count), dir.path(),
                                    c.program == kQuartersieve, SIGINT);
            ASSERT_EQ(run.result.signal, SIGINT) << run.result.err;
            ASSERT_GT(run.received.size(), header);
            const size_t kept = (run.received.size() - header) / frameBytes;
            EXPECT_GE(kept, 1u);
            EXPECT_LT(run.received.size(), whole.size()) << "the run was not held";
            EXPECT_TRUE(sameBytes(run.received, head(whole, run.received.size()), layout));
            if (c.program == kQuartersieve) {
                char last[64];
                std::snprintf(last, sizeof last, "\r%6d frames converted\n", int(kept));
                EXPECT_TRUE(endsWith(run.result.err, last + kQuartersieveInterrupted))
                    << run.result.err;
            } else {
                EXPECT_TRUE(endsWith(run.result.err, "interrupted, " + std::to_string(kept) +
                                                         " frames kept in -\n"))
                    << run.result.err;
            }
            if (count == "1")
                keptByOne = kept;
            EXPECT_EQ(kept, keptByOne) << "-threads 1 kept " << keptByOne;
        }
    }
}

// An interrupt taken just before the frame write goes to sleep on a full
// FIFO nobody reads, made wide: stillstack prints a still's log line, then
// writes its frame, and the test holds it in that line (its standard
// output a pipe the test has filled) while the FIFO has room for less than
// the frame. The interrupt ends the log line's write, not the frame's,
// which only begins after it: the run still ends by the signal with the
// frames that went out whole, at every thread count.
TEST(InterruptedRuns, AnInterruptJustBeforeAFrameWriteOnAFullFifoEndsIt)
{
    if (!canSeeBlockedCalls())
        GTEST_SKIP() << "this system does not tell the calls a program sleeps in";
    const size_t capacity = pipeCapacity();
    const int32_t sw = 160, sh = int32_t(60 * std::max<size_t>(1, capacity / 65536));
    const size_t frameBytes = 3 * size_t(sw) * sh;
    // Enough stills that workers still wait for room in the ring while the
    // run is held.
    const size_t stills = capacity / frameBytes + 40;
    ScratchDir dir;
    for (uint32_t n = 1; n <= stills; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), indexColouredDpx(sw, sh, n));
    const std::vector<std::string> pack = {
        "-d", ".", "-i", "s", "-fidx", "1", "-lidx", std::to_string(stills), "-o", "out.fifo"};
    for (const std::string count : {"1", "4"}) {
        SCOPED_TRACE("-threads " + count);
        std::remove(dir.file("out.fifo").c_str());
        ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
        // The test's end of the FIFO, open before the run opens the other.
        const int fifo = open(dir.file("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        Pipe log;
        Pipe err;
        const pid_t pid = startProgram(kStillstack, withThreads(pack, count), dir.path(),
                                       {-1, log.writeEnd(), err.writeEnd()});
        err.closeWriteEnd();
        // Held on the full FIFO; then the log is filled and the FIFO given
        // one frame of room: the held frame goes out, the next still's log
        // line waits, and its frame will not fit.
        waitUntilBlocked(
            pid, [](const BlockedCall& call) { return isWrite(call) && call.firstArgument > 2; });
        EXPECT_EQ(threadsTakingInterrupts(pid), "");
        log.fill('#');
        log.closeWriteEnd();
        std::vector<uint8_t> received(frameBytes);
        size_t got = 0;
        while (got < frameBytes) {
            const ssize_t n = read(fifo, received.data() + got, frameBytes - got);
            if (n > 0)
                got += size_t(n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        ASSERT_EQ(got, frameBytes);
        waitUntilBlocked(
            pid, [](const BlockedCall& call) { return isWrite(call) && call.firstArgument == 1; });
        kill(pid, SIGINT);
        waitUntilTaken(pid, SIGINT);
        std::vector<uint8_t> errBytes;
        std::thread drain([&] {
            log.readAll();
            errBytes = err.readAll();
        });
        const ProgramResult r = waitForProgram(pid, 30);
        drain.join();
        const int flags = fcntl(fifo, F_GETFL);
        fcntl(fifo, F_SETFL, flags & ~O_NONBLOCK);
        uint8_t block[65536];
        ssize_t n;
        while ((n = read(fifo, block, sizeof block)) > 0)
            received.insert(received.end(), block, block + n);
        close(fifo);
        EXPECT_EQ(r.signal, SIGINT);
        const size_t kept = received.size() / frameBytes;
        EXPECT_GT(kept, capacity / frameBytes) << "the frame held at first did not go out";
        EXPECT_EQ(std::string(errBytes.begin(), errBytes.end()),
                  "interrupted, " + std::to_string(kept) + " frames kept in out.fifo\n");
    }
}

// Two different signals, the second while the run is still handling the
// first (held in its last words on a full standard error): the first
// decides how the run ends, at every thread count.
TEST(InterruptedRuns, TheFirstOfTwoSignalsDecidesHowTheRunEnds)
{
    if (!canSeeBlockedCalls())
        GTEST_SKIP() << "this system does not tell the calls a program sleeps in";
    const size_t capacity = pipeCapacity();
    ScratchDir dir;
    // More frames than the pipe holds, whole ones.
    const size_t frames = 2 * capacity / (128 * 96 * 3 / 2) + 2;
    writeFileBytes(dir.file("in.yuv"), randomBytes(frames * 3 * 128 * 96, 42));
    const size_t stills = 3 * capacity / (3 * 160 * 120) + 1;
    for (uint32_t n = 1; n <= stills; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(n));
    const std::vector<std::string> convert = {"128", "96", "in.yuv", "-"};
    const std::vector<std::string> pack = {
        "-d", ".", "-i", "s", "-fidx", "1", "-lidx", std::to_string(stills), "-o", "-"};
    const int pairs[][2] = {{SIGTERM, SIGINT}, {SIGHUP, SIGTERM}, {SIGINT, SIGHUP}};
    for (const auto& pair : pairs) {
        for (const bool quartersieve : {true, false}) {
            for (const std::string count : {"1", "4"}) {
                SCOPED_TRACE(std::string(quartersieve ? "quartersieve" : "stillstack") +
                             ", -threads " + count + ", signals " + std::to_string(pair[0]) +
                             " then " + std::to_string(pair[1]));
                const HeldWriterRun run =
                    interruptHeldWriter(quartersieve ? kQuartersieve : kStillstack,
                                        withThreads(quartersieve ? convert : pack, count),
                                        dir.path(), quartersieve, pair[0], pair[1]);
                EXPECT_EQ(run.result.signal, pair[0]);
                EXPECT_EQ(run.result.exitStatus, -1);
            }
        }
    }
}

// A Y4M output that a file-size limit, a bad still or a damaged input
// ends early is its header and whole frames, each after its frame line:
// a stream ffprobe reads, with as many frames as were kept, at every
// thread count.
TEST(InterruptedRuns, AY4mOutputEndedEarlyIsItsHeaderAndWholeFrames)
{
    const bool probe = haveTool("ffprobe");
    ScratchDir dir;
    // quartersieve: 10 frames of more than 1 MiB (one a batch); stillstack:
    // 12 stills, the sixth of them bad in the second stills' set.
    const int32_t w = 640, h = 576;
    const size_t frame444 = 3 * size_t(w) * h;
    const std::vector<uint8_t> input = randomBytes(10 * frame444, 43);
    writeFileBytes(dir.file("in.yuv"), input);
    for (uint32_t n = 1; n <= 12; ++n) {
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(n));
        std::vector<uint8_t> bytes = still(n);
        if (n == 6)
            bytes.resize(bytes.size() - 1);   // the words end a byte short
        writeFileBytes(dir.file("b" + std::to_string(n) + ".dpx"), bytes);
    }
    // The same frames as Y4M input, its fourth frame line damaged.
    const std::string inputHeader = "YUV4MPEG2 W640 H576 F25:1 Ip A1:1 C444\n";
    std::vector<uint8_t> damaged(inputHeader.begin(), inputHeader.end());
    for (size_t k = 0; k < 10; ++k) {
        const char* line = k == 3 ? "FRAMX\n" : "FRAME\n";
        damaged.insert(damaged.end(), line, line + 6);
        damaged.insert(damaged.end(), input.begin() + ptrdiff_t(k * frame444),
                       input.begin() + ptrdiff_t((k + 1) * frame444));
    }
    writeFileBytes(dir.file("damaged.y4m"), damaged);

    const std::vector<std::string> convert = {"640",    "576", "in.yuv", "out.y4m",
                                              "-phase", "0",   "2"};
    const std::vector<std::string> pack = {"-d", ".",     "-i", "s",  "-fidx",
                                           "1",  "-lidx", "12", "-o", "out.y4m"};
    ASSERT_EQ(runProgram(kQuartersieve, withThreads(convert, "1"), dir.path()).exitStatus, 0);
    const std::vector<uint8_t> whole420 = readFileBytes(dir.file("out.y4m"));
    ASSERT_EQ(runProgram(kStillstack, withThreads(pack, "1"), dir.path()).exitStatus, 0);
    const std::vector<uint8_t> whole444 = readFileBytes(dir.file("out.y4m"));
    const size_t frame420 = size_t(w) * h * 3 / 2;
    const Y4mParts parts420 = splitY4m(whole420, frame420);
    const Y4mParts parts444 = splitY4m(whole444, 3 * 160 * 120);
    ASSERT_EQ(parts420.frameCount, 10u);
    ASSERT_EQ(parts444.frameCount, 12u);

    struct Case {
        std::string what;
        std::string program;
        std::vector<std::string> args;
        long fileSizeLimit;   // 0: none
        const Y4mParts* whole;
        size_t frameBytes;
        size_t kept;
        std::string errEnd;   // what standard error ends with
        std::string outEnd;   // and standard output
    };
    std::vector<std::string> damagedArgs = convert;
    damagedArgs[2] = "damaged.y4m";
    std::vector<std::string> badArgs = pack;
    badArgs[3] = "b";
    const Case cases[] = {
        {"quartersieve, a file-size limit", kQuartersieve, convert,
         long(parts420.header.size() + 4 * (6 + frame420) + frame420 / 2), &parts420, frame420, 4,
         "\nERROR: while writing to output file!\ncannot write out.y4m: File too large\n\n", ""},
        {"quartersieve, a damaged frame line", kQuartersieve, damagedArgs, 0, &parts420, frame420,
         3, "\nERROR: Y4M frame line: it does not start with \"FRAME\" and a space or newline\n\n",
         ""},
        {"stillstack, a file-size limit", kStillstack, pack,
         long(parts444.header.size() + 7 * (6 + 3 * 160 * 120) + 3 * 160 * 60), &parts444,
         3 * 160 * 120, 7, "Can't write out.y4m\nFile too large\n", "current file : s8\n"},
        {"stillstack, a bad still", kStillstack, badArgs, 0, &parts444, 3 * 160 * 120, 5, "",
         "current file : b6\nread image data error\n"},
    };
    for (const Case& c : cases) {
        for (const std::string count : {"1", "2", "8"}) {
            SCOPED_TRACE(c.what + ", -threads " + count);
            std::remove(dir.file("out.y4m").c_str());
            const ProgramResult r =
                c.fileSizeLimit > 0
                    ? runProgramWithFileSizeLimit(c.program, withThreads(c.args, count), dir.path(),
                                                  c.fileSizeLimit)
                    : runProgram(c.program, withThreads(c.args, count), dir.path());
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_TRUE(endsWith(r.err, c.errEnd)) << r.err;
            EXPECT_NE(r.out.find(c.outEnd), std::string::npos) << r.out;
            const std::vector<uint8_t> out = readFileBytes(dir.file("out.y4m"));
            const Y4mParts parts = splitY4m(out, c.frameBytes);
            EXPECT_EQ(parts.header, c.whole->header);
            EXPECT_EQ(parts.frameCount, c.kept);
            EXPECT_TRUE(sameBytes(out, head(c.program == kQuartersieve ? whole420 : whole444,
                                            c.whole->header.size() + c.kept * (6 + c.frameBytes))));
            if (probe) {
                const ProgramResult counted = runProgram(
                    "/bin/sh",
                    {"-c", "ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                           "-of csv=p=0 out.y4m"},
                    dir.path());
                EXPECT_EQ(counted.out, std::to_string(c.kept) + "\n") << counted.err;
            }
        }
    }
}

// ---- threads change nothing, also when a run is cut short ----

// With workers, an interrupt ends stillstack also while a worker sleeps in
// the open of a still that is a FIFO nobody writes (reading its header for
// the memory budget): the run ends by the signal with the frames appended,
// without waiting for that worker.
TEST(InterruptedRuns, AnInterruptEndsStillstackWorkersWaitingOnAFifoStill)
{
    if (!canSeeBlockedCalls())
        GTEST_SKIP() << "this system does not tell the calls a program sleeps in";
    for (const std::string count : {"2", "4"}) {
        SCOPED_TRACE("-threads " + count);
        ScratchDir dir;
        for (uint32_t n = 1; n <= 2; ++n)
            writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(n));
        ASSERT_EQ(mkfifo(dir.file("s3.dpx").c_str(), 0600), 0);
        const ProgramResult r = runHeldAndSignalled(
            kStillstack,
            {"-i", "s", "-fidx", "1", "-lidx", "3", "-o", "out.yuv", "-threads", count}, dir.path(),
            isOpen, [&] { return readFileBytes(dir.file("out.yuv")).size() == 2u * 3 * 160 * 120; },
            SIGINT);
        // Let go of the FIFO still, should the run still wait on it.
        const int fd = open(dir.file("s3.dpx").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(r.signal, SIGINT);
        EXPECT_EQ(r.err, "interrupted, 2 frames kept in out.yuv\n");
    }
}

// quartersieve's workers write small frames in batches; a batch that a
// write error or an interrupt cuts short keeps, and counts, the frames of
// it that went out whole: after a file-size limit the output keeps every
// frame below the limit, as -threads 1 does, and into a pipe an interrupt
// of a writer held on it counts the whole frames the reader got.
TEST(InterruptedRuns, AWriteCutShortInABatchKeepsTheFramesOfOneThread)
{
    const int32_t w = 128, h = 96;
    const size_t frame420 = size_t(w) * h * 3 / 2;
    const size_t frames = 40;   // batches of 5
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(frames * 3 * size_t(w) * h, 45));
    const std::vector<std::string> convert = {"128", "96", "in.yuv", "out.yuv"};
    const long limit = long(3 * frame420 + frame420 / 3);
    const ProgramResult one =
        runProgramWithFileSizeLimit(kQuartersieve, withThreads(convert, "1"), dir.path(), limit);
    ASSERT_EQ(one.exitStatus, 1);
    const std::vector<uint8_t> kept = readFileBytes(dir.file("out.yuv"));
    ASSERT_EQ(kept.size(), 3 * frame420);
    for (const std::string count : {"2", "4", "8"}) {
        SCOPED_TRACE("a file-size limit, -threads " + count);
        std::remove(dir.file("out.yuv").c_str());
        const ProgramResult r = runProgramWithFileSizeLimit(
            kQuartersieve, withThreads(convert, count), dir.path(), limit);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, one.err);
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("out.yuv")), kept, layout420(w, h)));
    }
    if (!canSeeBlockedCalls())
        GTEST_SKIP() << "this system does not tell the calls a program sleeps in";
    const std::vector<std::string> piped = {"128", "96", "in.yuv", "-"};
    const HeldWriterRun byOne =
        interruptHeldWriter(kQuartersieve, withThreads(piped, "1"), dir.path(), true, SIGINT);
    for (const std::string count : {"2", "4", "8"}) {
        SCOPED_TRACE("a writer held on a pipe, -threads " + count);
        const HeldWriterRun run =
            interruptHeldWriter(kQuartersieve, withThreads(piped, count), dir.path(), true, SIGINT);
        EXPECT_EQ(run.result.signal, SIGINT);
        EXPECT_EQ(run.result.err, byOne.result.err);
        EXPECT_EQ(run.received.size(), byOne.received.size());
    }
}

}   // namespace
