// Both programs interrupted at random moments, and stopped by a file-size
// limit, at several thread counts: the output always holds whole frames,
// a prefix of what an uninterrupted run writes, and never a frame of
// zeros where one was not written yet.
#include "image_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;

// "" is the default thread count.
const std::vector<std::string> kInterruptThreadCounts = {"1", "2", ""};

std::vector<std::string> withThreads(std::vector<std::string> args, const std::string& count)
{
    if (!count.empty()) {
        args.push_back("-threads");
        args.push_back(count);
    }
    return args;
}

// Checks that out is the first whole frames of whole, none of them all
// zero (the frames of these tests never are); returns their count.
size_t expectWholeFramePrefix(const std::vector<uint8_t>& out, const std::vector<uint8_t>& whole,
                              size_t frameBytes)
{
    EXPECT_EQ(out.size() % frameBytes, 0u) << out.size() << " bytes is no whole number of frames";
    EXPECT_LE(out.size(), whole.size());
    const size_t frames = std::min(out.size(), whole.size()) / frameBytes;
    EXPECT_TRUE(
        std::equal(out.begin(), out.begin() + ptrdiff_t(frames * frameBytes), whole.begin()))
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

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the programs print last when an interrupt stopped them.
const std::string kQuartersieveInterrupted = "\nERROR: interrupted!\n\n";

TEST(InterruptedRuns, QuartersieveKeepsWholeFramesAtEveryMoment)
{
    // 48 frames of 320 x 240: long enough that most moments fall inside
    // the run, frames large enough that the default count runs workers.
    const int32_t w = 320, h = 240;
    const size_t frames = 48;
    const size_t frameBytes = size_t(w) * h * 3 / 2;
    ScratchDir dir;
    std::vector<uint8_t> input = randomBytes(frames * 3 * size_t(w) * h, 77);
    writeFileBytes(dir.file("in.yuv"), input);
    const std::vector<std::string> args = {"320", "240", "in.yuv", "out.yuv", "-phase", "1", "3"};

    const long runMicros = fastestRunMicros(kQuartersieve, withThreads(args, "1"), dir.path());
    const std::vector<uint8_t> whole = readFileBytes(dir.file("out.yuv"));
    ASSERT_EQ(whole.size(), frames * frameBytes);

    std::mt19937 moments(2024);
    int interrupted = 0;
    for (const std::string& count : kInterruptThreadCounts) {
        for (int n = 0; n < 20; ++n) {
            std::remove(dir.file("out.yuv").c_str());
            const long delay = long(moments() % uint32_t(runMicros + 1));
            const int signal = n % 3 == 0 ? SIGTERM : n % 3 == 1 ? SIGINT : SIGHUP;
            const ProgramResult r = runProgramAndSignal(kQuartersieve, withThreads(args, count),
                                                        dir.path(), signal, delay);
            SCOPED_TRACE("-threads " + count + ", signal " + std::to_string(signal) + " after " +
                         std::to_string(delay) + " us");
            if (r.exitStatus == 0) {   // done before the signal came
                EXPECT_EQ(readFileBytes(dir.file("out.yuv")), whole);
                continue;
            }
            // Ended by the signal itself, as the shell expects.
            EXPECT_EQ(r.signal, signal);
            if (!fileExists(dir.file("out.yuv")))
                continue;   // before the output was opened
            const size_t kept =
                expectWholeFramePrefix(readFileBytes(dir.file("out.yuv")), whole, frameBytes);
            if (endsWith(r.err, kQuartersieveInterrupted)) {
                ++interrupted;
                // The count printed last is the number of frames kept, its
                // line ended.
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

// A DPX still of 160 x 120 whose colours depend on the index.
std::vector<uint8_t> still(uint32_t index)
{
    DpxRecipe recipe;
    recipe.width = 160;
    recipe.height = 120;
    for (uint32_t n = 0; n < 160 * 120; ++n)
        recipe.words.push_back(dpxWord((index * 97 + n * 13) % 1024 | 4, (index * 31 + n) % 1024,
                                       (n * 7 + 300) % 1024));
    return buildDpx(recipe);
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

    const long runMicros = fastestRunMicros(kStillstack, withThreads(args, "1"), dir.path());
    const std::vector<uint8_t> whole = readFileBytes(dir.file("out.yuv"));
    ASSERT_EQ(whole.size(), stills * frameBytes);

    std::mt19937 moments(1999);
    int interrupted = 0;
    for (const std::string& count : kInterruptThreadCounts) {
        for (int n = 0; n < 20; ++n) {
            std::remove(dir.file("out.yuv").c_str());
            const long delay = long(moments() % uint32_t(runMicros + 1));
            const int signal = n % 3 == 0 ? SIGINT : n % 3 == 1 ? SIGHUP : SIGTERM;
            const ProgramResult r = runProgramAndSignal(kStillstack, withThreads(args, count),
                                                        dir.path(), signal, delay);
            SCOPED_TRACE("-threads " + count + ", signal " + std::to_string(signal) + " after " +
                         std::to_string(delay) + " us");
            if (r.exitStatus == 0) {
                EXPECT_EQ(readFileBytes(dir.file("out.yuv")), whole);
                continue;
            }
            EXPECT_EQ(r.signal, signal);
            if (r.err.empty())
                continue;   // before the handlers were installed
            ++interrupted;
            const size_t kept =
                fileExists(dir.file("out.yuv"))
                    ? expectWholeFramePrefix(readFileBytes(dir.file("out.yuv")), whole, frameBytes)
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
    }
    EXPECT_GT(interrupted, 10) << "too few moments fell inside the runs";

    // Killed outright, nothing can be tidied, but the log still has the
    // line of every frame that reached the output: it is written line by
    // line, not held back in a buffer.
    int killedInside = 0;
    for (int n = 0; n < 8; ++n) {
        std::remove(dir.file("out.yuv").c_str());
        const long delay = long(runMicros / 4 + moments() % uint32_t(runMicros / 2 + 1));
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
    ASSERT_EQ(runProgram(kQuartersieve, {"128", "72", "in.yuv", "whole420.yuv"}, dir.path())
                  .exitStatus,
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
                const long limit = long(old.size() + c.frameBytes * c.framesBelow + c.frameBytes / 2);
                const ProgramResult r =
                    runProgramWithFileSizeLimit("/bin/sh", {"-c", line}, dir.path(), limit);
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(r.exitStatus, 1);
                EXPECT_TRUE(endsWith(r.err, c.message)) << r.err;
                const std::vector<uint8_t> all = readFileBytes(dir.file("all.yuv"));
                ASSERT_GE(all.size(), old.size());
                EXPECT_TRUE(std::equal(old.begin(), old.end(), all.begin()))
                    << "the bytes before the run changed";
                EXPECT_EQ(expectWholeFramePrefix(std::vector<uint8_t>(all.begin() + ptrdiff_t(
                                                                          old.size()),
                                                                      all.end()),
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
            ASSERT_EQ(runProgram(kStillstack,
                                 {"-d", ".", "-i", "s", "-fidx", "1", "-lidx", "2", "-o",
                                  "whole.yuv"},
                                 dir.path())
                          .exitStatus,
                      0);
            ASSERT_EQ(mkfifo(dir.file("s3.dpx").c_str(), 0600), 0);
        }
        whole = readFileBytes(dir.file("whole.yuv"));
        ASSERT_GT(whole.size(), 0u);
        writeFileBytes(dir.file("all.yuv"), old);
        std::thread feeder([&] {
            if (c.what != "quartersieve")
                return;
            const int fd = open(dir.file("in.fifo").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(write(fd, two.data(), two.size()), ssize_t(two.size()));
            usleep(1500 * 1000);   // open, and silent, past the interrupt
            close(fd);
        });
        const ProgramResult r = runProgramAndSignal(
            "/bin/sh", {"-c", "exec " + c.program + " -threads " + c.threads + " >> all.yuv"},
            dir.path(), SIGINT, 700 * 1000);
        feeder.join();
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
        EXPECT_EQ(readFileBytes(dir.file("all.yuv")), expected);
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
// run at once, with the frames that came before it.
TEST(InterruptedRuns, AnInterruptEndsARunWaitingOnAPipe)
{
    const int32_t w = 64, h = 32;
    const size_t frame444 = 3 * size_t(w) * h;
    const std::vector<uint8_t> two = randomBytes(2 * frame444, 8);
    for (const std::string count : {"1", "4"}) {
        SCOPED_TRACE("-threads " + count);
        ScratchDir dir;
        writeFileBytes(dir.file("two.yuv"), two);
        ASSERT_EQ(
            runProgram(kQuartersieve, {"64", "32", "two.yuv", "whole.yuv"}, dir.path()).exitStatus,
            0);
        const std::vector<uint8_t> whole = readFileBytes(dir.file("whole.yuv"));
        ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
        std::thread feeder([&] {
            const int fd = open(dir.file("in.fifo").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(write(fd, two.data(), two.size()), ssize_t(two.size()));
            usleep(1500 * 1000);   // open, and silent, past the interrupt
            close(fd);
        });
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = runProgramAndSignal(
            kQuartersieve, {"64", "32", "in.fifo", "out.yuv", "-threads", count}, dir.path(),
            SIGINT, 500 * 1000);
        const long micros = microsecondsOf(std::chrono::steady_clock::now() - start);
        feeder.join();
        EXPECT_EQ(r.signal, SIGINT);
        EXPECT_LT(micros, 1400 * 1000) << "the run waited for the pipe to close";
        EXPECT_TRUE(endsWith(r.err, "\r     2 frames converted\n" + kQuartersieveInterrupted))
            << r.err;
        EXPECT_EQ(readFileBytes(dir.file("out.yuv")), whole);
    }
}

}   // namespace
