// Both programs with every thread count: the same output bytes, the same
// console text and the same status as with one thread, also when a still
// is bad, a frame is cut off or a write fails; and the -threads option.
#include "image_builders.h"
#include "quartersieve.h"
#include "test_support.h"
#include "../common/threads.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;

// The thread counts every run is repeated with; "" is the default.
const std::vector<std::string> kThreadCounts = {"1", "2", "3", "8", ""};

struct RunOutcome {
    ProgramResult result;
    std::vector<uint8_t> output;
    FrameLayout layout;   // of the output's frames, where known
};

// stillstack's console text without the line of its summary that states
// the threads at work, and the count that line gives (0 without one).
std::string withoutThreadsLine(const std::string& out, int* threads)
{
    const std::string head = "====Threads \t\t: ";
    const size_t at = out.find(head);
    *threads = 0;
    if (at == std::string::npos)
        return out;
    const size_t end = out.find('\n', at);
    *threads = std::atoi(out.c_str() + at + head.size());
    return out.substr(0, at) + out.substr(end + 1);
}

// The same run as with one thread but for the summary's count of threads,
// which is the count asked for (the default: 2 for these small stills, at
// most the CPUs).
void expectSameRun(const RunOutcome& run, const RunOutcome& one, const std::string& count)
{
    SCOPED_TRACE("-threads " + (count.empty() ? std::string("(default)") : count));
    EXPECT_EQ(run.result.exitStatus, one.result.exitStatus);
    EXPECT_EQ(run.result.signal, 0);
    int runThreads = 0, oneThreads = 0;
    EXPECT_EQ(withoutThreadsLine(run.result.out, &runThreads),
              withoutThreadsLine(one.result.out, &oneThreads));
    if (oneThreads != 0) {
        EXPECT_EQ(oneThreads, 1);
        const int asked = std::atoi(count.c_str());
        EXPECT_EQ(runThreads, asked > 0 ? asked : std::min(2, availableCpuCount()));
    }
    EXPECT_EQ(run.result.err, one.result.err);
    EXPECT_TRUE(sameBytes(run.output, one.output, one.layout));
}

// The stills of these tests: w x h, coloured by their index.
std::vector<uint8_t> still(uint32_t w, uint32_t h, uint32_t index)
{
    return indexColouredDpx(w, h, index);
}

std::vector<std::string> withColour(std::vector<std::string> args,
                                    const std::vector<std::string>& colour)
{
    args.insert(args.end(), colour.begin(), colour.end());
    return args;
}

enum class Damage { None, BadStill, MissingStill, FullDisk, OtherSize };

// Packs stills 1..12 of an odd size; the damage hits still 6 (of the same
// pixels in another shape, for OtherSize).
RunOutcome packSequence(Damage damage, const std::string& count,
                        const std::vector<std::string>& colour = {})
{
    ScratchDir dir;
    for (uint32_t n = 1; n <= 12; ++n) {
        const bool other = n == 6 && damage == Damage::OtherSize;
        std::vector<uint8_t> bytes = still(other ? 7 : 9, other ? 9 : 7, n);
        if (n == 6 && damage == Damage::BadStill)
            bytes.resize(bytes.size() - 1);   // the words end one byte short
        if (n == 6 && damage == Damage::MissingStill)
            continue;
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), bytes);
    }
    const std::string out = damage == Damage::FullDisk ? "/dev/full" : "s.yuv";
    RunOutcome run;
    run.result = runProgram(
        kStillstack,
        withThreads(
            withColour({"-d", ".", "-i", "s", "-fidx", "1", "-lidx", "12", "-o", out}, colour),
            count),
        dir.path());
    if (damage != Damage::FullDisk)
        run.output = readFileBytes(dir.file("s.yuv"));
    const bool deep = std::find(colour.begin(), colour.end(), "-depth") != colour.end();
    run.layout = layout444(9, 7, deep ? 2 : 1);
    return run;
}

TEST(StillstackThreads, EveryThreadCountPacksTheSameFramesAndPrintsTheSameText)
{
    const std::vector<std::vector<std::string>> colours = {
        {},
        {"-depth", "10", "-matrix", "bt709"},
        {"-depth", "16", "-matrix", "bt2020", "-range", "full"}};
    for (const std::vector<std::string>& colour : colours) {
        for (Damage damage : {Damage::None, Damage::BadStill, Damage::MissingStill,
                              Damage::FullDisk, Damage::OtherSize}) {
            SCOPED_TRACE(std::to_string(int(damage)) + " " + std::to_string(colour.size()));
            const RunOutcome one = packSequence(damage, "1", colour);
            EXPECT_EQ(one.result.exitStatus, damage == Damage::None ? 0 : 1);
            for (const std::string& count : kThreadCounts)
                expectSameRun(packSequence(damage, count, colour), one, count);
        }
    }
    // The bad still ends the run after the five before it, with no line for
    // any still after it.
    const RunOutcome bad = packSequence(Damage::BadStill, "8");
    EXPECT_NE(bad.result.out.find("current file : s6\nread image data error\n"), std::string::npos);
    EXPECT_EQ(bad.result.out.find("current file : s7"), std::string::npos);
    // So does a still of another size, with the frames before it whole.
    const RunOutcome other = packSequence(Damage::OtherSize, "8");
    EXPECT_NE(other.result.out.find("current file : s6\nraw output: this still is 7 x 9, the "
                                    "first was 9 x 7 (a raw file has one frame size)\n"),
              std::string::npos);
    EXPECT_EQ(other.result.out.find("current file : s7"), std::string::npos);
    EXPECT_EQ(other.output.size(), 5u * 3 * 9 * 7);
}

// Stills large enough that their rasters (and at 10 bits their planes) are
// blocks kept for the next still: 1024 x 768, 4.7 MB of raster.
constexpr uint32_t kLargeWidth = 1024;
constexpr uint32_t kLargeHeight = 768;

// Packs stills first .. last of prefix in dir; the output's bytes.
RunOutcome packLarge(const ScratchDir& dir, const std::string& prefix, int first, int last,
                     const std::string& output, const std::string& count,
                     const std::vector<std::string>& colour)
{
    RunOutcome run;
    run.result =
        runProgram(kStillstack,
                   withThreads(withColour({"-d", ".", "-i", prefix, "-fidx", std::to_string(first),
                                           "-lidx", std::to_string(last), "-o", output},
                                          colour),
                               count),
                   dir.path());
    run.output = readFileBytes(dir.file(output));
    std::remove(dir.file(output).c_str());
    const bool deep = std::find(colour.begin(), colour.end(), "-depth") != colour.end();
    run.layout = layout444(int32_t(kLargeWidth), int32_t(kLargeHeight), deep ? 2 : 1);
    return run;
}

// A still's blocks are taken again by a later still, values and all: every
// frame is its own still's whatever the still before it held. Six stills of
// one size with other values, at every thread count, give the frames of
// one thread, and those are the frames of each still packed alone.
TEST(StillstackThreads, ReusedBlocksKeepNoValuesOfTheStillBefore)
{
    ScratchDir dir;
    const int stills = 6;
    for (uint32_t n = 1; n <= uint32_t(stills); ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"),
                       still(kLargeWidth, kLargeHeight, n * 5));
    const std::vector<std::vector<std::string>> colours = {{},
                                                           {"-depth", "10", "-matrix", "bt709"}};
    for (const std::vector<std::string>& colour : colours) {
        SCOPED_TRACE(colour.empty() ? "default colour" : "-depth 10 -matrix bt709");
        std::vector<uint8_t> alone;
        for (int n = 1; n <= stills; ++n) {
            const RunOutcome single = packLarge(dir, "s", n, n, "s.yuv", "1", colour);
            ASSERT_EQ(single.result.exitStatus, 0);
            alone.insert(alone.end(), single.output.begin(), single.output.end());
        }
        const RunOutcome one = packLarge(dir, "s", 1, stills, "s.yuv", "1", colour);
        ASSERT_EQ(one.result.exitStatus, 0);
        EXPECT_TRUE(sameBytes(one.output, alone, one.layout));
        // (The default count for these stills is 3 or 4: expectSameRun
        // knows that of small stills only.)
        for (const std::string count : {"2", "3", "4", "8"})
            expectSameRun(packLarge(dir, "s", 1, stills, "s.yuv", count, colour), one, count);
    }
}

// The blocks of a run of one size are faulted in once: the stills that
// come after the workers' first ones take blocks already faulted in, so
// the last 20 of 44 stills add almost no page faults, where fresh blocks
// would add as many again as they did for the first 24 (at least six huge
// pages a still, raster and planes, or thousands of small ones).
TEST(StillstackThreads, ARunOfOneSizeFaultsInItsBlocksOnce)
{
    if (kSanitizerBuild)
        GTEST_SKIP() << "a sanitizer's own memory faults in pages of its own";
    ScratchDir dir;
    for (uint32_t n = 1; n <= 4; ++n)
        writeFileBytes(dir.file("v" + std::to_string(n) + ".dpx"),
                       still(kLargeWidth, kLargeHeight, n));
    for (int n = 1; n <= 44; ++n)
        ASSERT_EQ(symlink(("v" + std::to_string(1 + n % 4) + ".dpx").c_str(),
                          dir.file("s" + std::to_string(n) + ".dpx").c_str()),
                  0);
    const std::vector<std::string> deep = {"-depth", "10", "-matrix", "bt709"};
    for (const std::string count : {"1", "4"}) {
        SCOPED_TRACE("-threads " + count);
        auto pack = [&](int last) {
            return runProgram(
                kStillstack,
                withColour({"-d", ".", "-i", "s", "-fidx", "1", "-lidx", std::to_string(last), "-o",
                            "/dev/null", "-threads", count},
                           deep),
                dir.path());
        };
        const ProgramResult first = pack(24);
        const ProgramResult all = pack(44);
        ASSERT_EQ(first.exitStatus, 0);
        ASSERT_EQ(all.exitStatus, 0);
        EXPECT_LT(all.pageFaults - first.pageFaults, first.pageFaults / 4)
            << "24 stills: " << first.pageFaults << " page faults, 44 stills " << all.pageFaults;
    }
}

// A still one row shorter than the first takes the same whole pages: raw
// and Y4M refuse it at every thread count, after the frames before it,
// which are those stills' own.
TEST(StillstackThreads, AShorterStillAmongLargeOnesIsRefusedAtEveryThreadCount)
{
    ScratchDir dir;
    for (uint32_t n = 1; n <= 4; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"),
                       still(kLargeWidth, n == 3 ? kLargeHeight - 1 : kLargeHeight, n));
    const RunOutcome firstTwo = packLarge(dir, "s", 1, 2, "s.yuv", "1", {});
    ASSERT_EQ(firstTwo.result.exitStatus, 0);
    const size_t frameBytes = 3 * size_t(kLargeWidth) * kLargeHeight;
    ASSERT_EQ(firstTwo.output.size(), 2 * frameBytes);
    for (const std::string output : {"s.yuv", "s.y4m"}) {
        SCOPED_TRACE(output);
        const bool y4m = output == "s.y4m";
        const RunOutcome one = packLarge(dir, "s", 1, 4, output, "1", {});
        EXPECT_EQ(one.result.exitStatus, 1);
        const std::string kind = y4m ? "Y4M output" : "raw output";
        const std::string why = y4m ? "a Y4M stream" : "a raw file";
        EXPECT_NE(one.result.out.find("current file : s3\n" + kind +
                                      ": this still is 1024 x 767, the first was 1024 x 768 (" +
                                      why + " has one frame size)\n"),
                  std::string::npos)
            << one.result.out;
        EXPECT_EQ(one.result.out.find("current file : s4"), std::string::npos);
        if (y4m) {
            const Y4mParts parts = splitY4m(one.output, frameBytes);
            EXPECT_EQ(parts.problem, "");
            EXPECT_EQ(parts.frameCount, 2u);
            EXPECT_TRUE(sameBytes(parts.frames, firstTwo.output, firstTwo.layout));
        } else {
            EXPECT_TRUE(sameBytes(one.output, firstTwo.output, firstTwo.layout));
        }
        for (const std::string count : {"2", "4", "8"})
            expectSameRun(packLarge(dir, "s", 1, 4, output, count, {}), one, count);
    }
}

// Packs stills 1 .. last of the prefix in dir at -threads threads and
// -memory memory (none when empty). The output is kept as its size in MB
// and a digest: a test process holding it would lend its own memory to the
// children it forks, whose peak then says nothing.
RunOutcome packDigested(const ScratchDir& dir, const std::string& prefix, int last,
                        const std::string& threads, const std::string& memory)
{
    RunOutcome run;
    std::vector<std::string> args = {"-d",    ".",       "-i",       prefix,
                                     "-fidx", "1",       "-lidx",    std::to_string(last),
                                     "-o",    "out.yuv", "-threads", threads};
    if (!memory.empty()) {
        args.push_back("-memory");
        args.push_back(memory);
    }
    run.result = runProgram(kStillstack, args, dir.path());
    const std::vector<uint8_t> bytes = readFileBytes(dir.file("out.yuv"));
    uint64_t digest = 14695981039346656037ull;   // FNV-1a
    for (uint8_t b : bytes)
        digest = (digest ^ b) * 1099511628211ull;
    run.output = {uint8_t(bytes.size() / 1000000), uint8_t(digest),       uint8_t(digest >> 8),
                  uint8_t(digest >> 16),           uint8_t(digest >> 24), uint8_t(digest >> 32),
                  uint8_t(digest >> 40),           uint8_t(digest >> 48), uint8_t(digest >> 56)};
    std::remove(dir.file("out.yuv").c_str());
    return run;
}

// The stills in flight are bounded by bytes, not by threads: under a small
// -memory budget eight workers hold one large still at a time (a still
// larger than the budget runs alone), under a large one they hold many;
// the bytes, text and status are those of one thread either way, a bad
// still among them included.
TEST(StillstackThreads, AMemoryBudgetBoundsTheStillsInFlight)
{
    ScratchDir dir;
    // 1500 x 1500 10-bit stills need 20.25 MB each (raster and planes).
    for (uint32_t n = 1; n <= 8; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(1500, 1500, n));
    // A bad still, with stills of both sizes read ahead of it.
    writeFileBytes(dir.file("t1.dpx"), still(1500, 1500, 1));
    std::vector<uint8_t> bad = still(1500, 1500, 2);
    bad.resize(bad.size() - 1);
    writeFileBytes(dir.file("t2.dpx"), bad);
    writeFileBytes(dir.file("t3.dpx"), still(3, 3, 3));
    writeFileBytes(dir.file("t4.dpx"), still(1500, 1500, 4));
    auto pack = [&](const std::string& prefix, int last, const std::string& threads,
                    const std::string& memory) {
        return packDigested(dir, prefix, last, threads, memory);
    };
    const RunOutcome one = pack("s", 8, "1", "");
    ASSERT_EQ(one.result.exitStatus, 0);
    ASSERT_EQ(one.output[0], 8u * 3 * 1500 * 1500 / 1000000);
    const RunOutcome tight = pack("s", 8, "8", "24");
    expectSameRun(tight, one, "8, -memory 24");
    const RunOutcome below = pack("s", 8, "8", "1");   // every still over the budget
    expectSameRun(below, one, "8, -memory 1");
    const RunOutcome loose = pack("s", 8, "8", "1024");
    expectSameRun(loose, one, "8, -memory 1024");
    // One still in flight takes about 20 MB, eight about 160 MB.
    if (!kSanitizerBuild) {
        EXPECT_LT(tight.result.peakMemoryKiB, 60 * 1024);
        EXPECT_LT(below.result.peakMemoryKiB, 60 * 1024);
        EXPECT_GT(loose.result.peakMemoryKiB, 70 * 1024) << "the budget test cannot tell";
    }

    const RunOutcome badOne = pack("t", 4, "1", "");
    EXPECT_EQ(badOne.result.exitStatus, 1);
    for (const std::string memory : {"1", "24", "1024"})
        expectSameRun(pack("t", 4, "8", memory), badOne, "8, -memory " + memory);
}

// A budget of more than one still's need but less than one and a half:
// the next still is not read until the one before it has been appended
// (its raster and its planes together pass the budget), so eight workers
// take about the memory of one thread, not two stills' worth more; the
// bytes and the text are those of one thread.
TEST(StillstackThreads, ABudgetOfLessThanTwoStillsHoldsOneStillInFlight)
{
    ScratchDir dir;
    // 1500 x 1500 10-bit stills: a raster of 13.5 MB and planes of 6.75 MB,
    // 20.25 MB (19.3 MiB) in all.
    const int stills = 4;
    for (uint32_t n = 1; n <= uint32_t(stills); ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(1500, 1500, n));
    const long needKiB = 20250000 / 1024;
    const RunOutcome one = packDigested(dir, "s", stills, "1", "");
    ASSERT_EQ(one.result.exitStatus, 0);
    // 20, 24 and 28 MiB: 1.04, 1.24 and 1.45 times a still's need.
    for (const std::string memory : {"20", "24", "28"}) {
        const RunOutcome run = packDigested(dir, "s", stills, "8", memory);
        expectSameRun(run, one, "8, -memory " + memory);
        if (!kSanitizerBuild) {
            EXPECT_LT(run.result.peakMemoryKiB, one.result.peakMemoryKiB + needKiB / 2)
                << "-memory " << memory << ": one thread takes " << one.result.peakMemoryKiB
                << " KiB, a still needs " << needKiB << " KiB";
        }
    }
}

TEST(StillstackThreads, MemoryBudgetsThatAreNotWholeMiBAreRefused)
{
    for (const std::string value : {"0", "-1", "1.5", "abc", "", "1048577", "64M"}) {
        ScratchDir dir;
        const ProgramResult r = runProgram(kStillstack, {"-i", "s", "-memory", value}, dir.path());
        SCOPED_TRACE(value);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "option -memory needs a number of MiB from 1 to 1048576, not \"" + value +
                             "\"\n");
        EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{});
    }
}

// -threads values both programs refuse, before any file is touched, and
// the largest they accept.
const std::vector<std::string> kBadThreadCounts = {
    "0", "-1", "-3", "abc", "two", "4x", "2.5", "", "257", "1000", " 4", "+4", "99999999999"};

TEST(StillstackThreads, ThreadCountsThatAreNotPositiveNumbersAreRefused)
{
    for (const std::string& value : kBadThreadCounts) {
        ScratchDir dir;
        writeFileBytes(dir.file("s1.dpx"), still(3, 2, 1));
        const ProgramResult r = runProgram(
            kStillstack, {"-i", "s", "-fidx", "1", "-lidx", "1", "-threads", value}, dir.path());
        SCOPED_TRACE(value);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "option -threads needs a number from 1 to 256, not \"" + value + "\"\n");
        EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"s1.dpx"});
    }
    ScratchDir dir;
    ProgramResult r = runProgram(kStillstack, {"-i", "s", "-threads"}, dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "option -threads needs a value\n");
    EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{});

    writeFileBytes(dir.file("s1.dpx"), still(3, 2, 1));
    writeFileBytes(dir.file("s2.dpx"), still(3, 2, 2));
    r = runProgram(kStillstack, {"-i", "s", "-fidx", "1", "-lidx", "2", "-threads", "256"},
                   dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(readFileBytes(dir.file("s_444.yuv")).size(), 2u * 3 * 3 * 2);
}

// ---- quartersieve ----

RunOutcome convert(const std::vector<uint8_t>& input, int32_t w, int32_t h,
                   const std::vector<std::string>& options, const std::string& count)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), input);
    std::vector<std::string> args = {std::to_string(w), std::to_string(h), "in.yuv", "out.yuv"};
    args.insert(args.end(), options.begin(), options.end());
    RunOutcome run;
    run.result = runProgram(kQuartersieve, withThreads(args, count), dir.path());
    run.output = readFileBytes(dir.file("out.yuv"));
    const auto depth = std::find(options.begin(), options.end(), "-depth");
    const int bytes = depth != options.end() && std::stoi(*(depth + 1)) > 8 ? 2 : 1;
    const auto subsample = std::find(options.begin(), options.end(), "-subsample");
    const std::string layout = subsample != options.end() ? *(subsample + 1) : "420";
    run.layout = layout == "422"   ? layout422(w, h, bytes)
                 : layout == "440" ? layout440(w, h, bytes)
                                   : layout420(w, h, bytes);
    return run;
}

TEST(QuartersieveThreads, EveryThreadCountWritesTheSameFrames)
{
    struct Case {
        int32_t w, h;
        size_t frames;
        size_t extraBytes;   // a cut-off last frame: refused at every count
    };
    // clang-format off
    const Case cases[] = {
        {17, 9, 7, 0}, {17, 9, 7, 100}, {1, 1, 5, 2}, {33, 5, 40, 7},
        {176, 144, 30, 176 * 144},      // batches of several frames
        {1920, 36, 9, 5},               // one frame a batch
        {250, 3, 6, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // Every other case at 10 bits: samples of two bytes.
        const bool deep = (&c - cases) % 2 == 1;
        const size_t bytes = deep ? 2 : 1;
        const std::vector<uint8_t> input =
            randomBytes(c.frames * 3 * size_t(c.w) * size_t(c.h) * bytes + c.extraBytes,
                        uint32_t(c.w * 1000 + c.h));
        const std::vector<std::string> options =
            deep ? std::vector<std::string>{"-phase", "1", "2", "-depth", "10"}
                 : std::vector<std::string>{"-phase", "1", "2"};
        const RunOutcome one = convert(input, c.w, c.h, options, "1");
        EXPECT_EQ(one.result.exitStatus, c.extraBytes > 0 ? 1 : 0);
        const size_t frameBytes =
            (size_t(c.w) * c.h + 2 * size_t(c.w / 2) * size_t(c.h / 2)) * bytes;
        EXPECT_EQ(one.output.size(), c.extraBytes > 0 ? 0 : c.frames * frameBytes);
        for (const std::string& count : kThreadCounts) {
            // Every count but one runs two workers at least on these frames.
            const int threads = count.empty() ? std::min(4, availableCpuCount()) : std::stoi(count);
            if (threads > 1) {
                EXPECT_GE(
                    planFrameWorkers(int64_t(c.frames), c.w, c.h, threads, deep ? 10 : 8).workers,
                    2)
                    << count;
            }
            expectSameRun(convert(input, c.w, c.h, options, count), one, count);
        }
    }
}

// 4:2:0 frames as the reference filter makes them from 4:4:4 frames of
// 16-bit little-endian samples: luma as it stands, chroma halved at the
// depth with the phases.
std::vector<uint8_t> referenceFrames(const std::vector<uint8_t>& input, int32_t w, int32_t h,
                                     int32_t depth, int phx, int phy)
{
    const size_t plane = size_t(w) * size_t(h);
    const int32_t stride = (w + 15) / 16 * 16, rows = (h + 15) / 16 * 16;
    std::vector<uint8_t> out;
    std::vector<int32_t> t(size_t(intermediateValueCount(w, h)));
    for (size_t at = 0; at + 6 * plane <= input.size(); at += 6 * plane) {
        const uint8_t* f = &input[at];
        out.insert(out.end(), f, f + 2 * plane);
        std::vector<uint16_t> u(size_t(stride) * rows), v(size_t(stride) * rows);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const size_t n = size_t(y) * size_t(w) + size_t(x);
                u[size_t(y) * stride + x] =
                    uint16_t(f[2 * (plane + n)] | f[2 * (plane + n) + 1] << 8);
                v[size_t(y) * stride + x] =
                    uint16_t(f[2 * (2 * plane + n)] | f[2 * (2 * plane + n) + 1] << 8);
            }
        downsampleChromaReference(u.data(), v.data(), stride, w, h, phx, phy, depth, t.data());
        for (const std::vector<uint16_t>* p : {&u, &v})
            for (int32_t y = 0; y < h / 2; ++y)
                for (int32_t x = 0; x < w / 2; ++x) {
                    const uint16_t s = (*p)[size_t(y) * stride + x];
                    out.push_back(uint8_t(s));
                    out.push_back(uint8_t(s >> 8));
                }
    }
    return out;
}

// Every depth from 9 to 16 at one thread and at several, from a file (the
// workers read at the frames' offsets) and through a FIFO (one thread
// reads): the reference filter's frames, at each depth its own clip.
TEST(QuartersieveThreads, EveryDepthGivesTheReferenceAtEveryThreadCount)
{
    const int32_t w = 33, h = 17;
    const size_t frames = 16;   // batches of two: two workers at least
    const size_t samples = frames * 3 * size_t(w) * size_t(h);
    for (int32_t depth = 9; depth <= 16; ++depth) {
        SCOPED_TRACE("-depth " + std::to_string(depth));
        const int phx = depth % 4, phy = (depth / 4 + depth) % 4;
        // Samples of the depth's bits (a sample above is refused).
        std::vector<uint8_t> input = randomBytes(2 * samples, uint32_t(depth * 7919));
        for (size_t n = 0; n < samples; ++n)
            input[2 * n + 1] &= uint8_t((1 << (depth - 8)) - 1);
        const std::vector<uint8_t> expected = referenceFrames(input, w, h, depth, phx, phy);
        ASSERT_EQ(expected.size(), frames * 2 * (size_t(w) * h + 2 * size_t(w / 2) * (h / 2)));
        const std::vector<std::string> options = {
            "-phase", std::to_string(phx), std::to_string(phy), "-depth", std::to_string(depth)};
        for (const std::string count : {"1", "2", "4"}) {
            SCOPED_TRACE("-threads " + count);
            if (count != "1") {
                EXPECT_GE(planFrameWorkers(int64_t(frames), w, h, std::stoi(count), depth).workers,
                          2);
            }
            const RunOutcome run = convert(input, w, h, options, count);
            EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
            EXPECT_TRUE(sameBytes(run.output, expected, layout420(w, h, 2)));
            // Through a FIFO.
            ScratchDir dir;
            ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
            std::thread feeder([&] { writeFileBytes(dir.file("in.fifo"), input); });
            std::vector<std::string> args = {"33", "17", "in.fifo", "out.yuv"};
            args.insert(args.end(), options.begin(), options.end());
            const ProgramResult piped =
                runProgram(kQuartersieve, withThreads(args, count), dir.path());
            feeder.join();
            EXPECT_EQ(piped.exitStatus, 0) << piped.err;
            EXPECT_TRUE(
                sameBytes(readFileBytes(dir.file("out.yuv")), expected, layout420(w, h, 2)));
        }
    }
}

// Standard input that is a file read in part already (a script that took
// a first frame off it) is converted from where it stands, at every count:
// the frames after that one, as from a file that holds only them.
TEST(QuartersieveThreads, StandardInputReadInPartIsConvertedFromWhereItStands)
{
    struct Case {
        int32_t w, h;
        size_t frames;
    };
    const Case cases[] = {{128, 72, 3}, {176, 144, 30}, {640, 576, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const size_t frame444 = 3 * size_t(c.w) * size_t(c.h);
        const std::vector<uint8_t> input = randomBytes(c.frames * frame444, uint32_t(c.w));
        const RunOutcome rest =
            convert(std::vector<uint8_t>(input.begin() + ptrdiff_t(frame444), input.end()), c.w,
                    c.h, {"-phase", "3", "0"}, "1");
        ASSERT_EQ(rest.result.exitStatus, 0);
        ASSERT_EQ(rest.output.size(),
                  (c.frames - 1) * (size_t(c.w) * c.h + 2 * size_t(c.w / 2) * size_t(c.h / 2)));
        for (const std::string& count : kThreadCounts) {
            ScratchDir dir;
            writeFileBytes(dir.file("in.yuv"), input);
            RunOutcome run;
            run.result =
                runProgram("/bin/sh",
                           {"-c", "{ dd bs=" + std::to_string(frame444) +
                                      " count=1 of=/dev/null 2>/dev/null; " + "exec " +
                                      kQuartersieve + " " + std::to_string(c.w) + " " +
                                      std::to_string(c.h) + " - out.yuv -phase 3 0" +
                                      (count.empty() ? "" : " -threads " + count) + "; } < in.yuv"},
                           dir.path());
            run.output = readFileBytes(dir.file("out.yuv"));
            expectSameRun(run, rest, count);
        }
    }
}

// -threads may stand before, between or after the -phase groups; the last
// -phase group still wins.
TEST(QuartersieveThreads, TheThreadsOptionStandsAnywhereAmongThePhaseGroups)
{
    const std::vector<uint8_t> input = randomBytes(3 * 20 * 10 * 4, 5);
    const RunOutcome reference = convert(input, 20, 10, {"-phase", "3", "1"}, "1");
    // clang-format off
    const std::vector<std::vector<std::string>> placements = {
        {"-threads", "4", "-phase", "3", "1"},
        {"-phase", "0", "0", "-threads", "4", "-phase", "3", "1"},
        {"-phase", "3", "1", "-threads", "4"},
        // Six -phase groups and -threads: 24 arguments after the name.
        {"-phase", "1", "1", "-phase", "2", "2", "-phase", "0", "1", "-threads", "3", "-phase",
         "1", "0", "-phase", "2", "3", "-phase", "3", "1"},
    };
    // clang-format on
    for (const auto& options : placements) {
        const RunOutcome run = convert(input, 20, 10, options, "");
        EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
        EXPECT_TRUE(sameBytes(run.output, reference.output, reference.layout));
    }
}

TEST(QuartersieveThreads, ThreadCountsThatAreNotPositiveNumbersAreRefusedBeforeAnyFile)
{
    const std::string message =
        "\nERROR: the number of threads must be a whole number from 1 to 256\n";
    for (const std::string& value : kBadThreadCounts) {
        ScratchDir dir;
        writeFileBytes(dir.file("in.yuv"), randomBytes(288, 1));
        const ProgramResult r = runProgram(
            kQuartersieve, {"4", "4", dir.file("in.yuv"), dir.file("out.yuv"), "-threads", value});
        SCOPED_TRACE(value);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
        EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"in.yuv"});
    }
    // Without its value it is no -threads option but a bad group.
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(288, 1));
    ProgramResult r =
        runProgram(kQuartersieve, {"4", "4", dir.file("in.yuv"), dir.file("out.yuv"), "-threads"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err.rfind("\nERROR: error in command line parameters\n", 0), 0u) << r.err;

    r = runProgram(kQuartersieve,
                   {"4", "4", dir.file("in.yuv"), dir.file("out.yuv"), "-threads", "256"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(readFileBytes(dir.file("out.yuv")).size(), 288u / 48 * 24);
}

// Both programs really run workers side by side when asked to: the most
// threads seen at once while each runs (its own and at least two workers),
// two more than -threads 1 shows (a sanitizer may add a thread of its own).
TEST(BothProgramsThreads, RunWorkersSideBySide)
{
    ScratchDir dir;
    for (uint32_t n = 1; n <= 60; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(160, 120, n));
    writeFileBytes(dir.file("in.yuv"), randomBytes(40 * 3 * 640 * 576, 4));
    // clang-format off
    const std::vector<std::string> pack = {"-d", ".", "-i", "s", "-fidx", "1", "-lidx", "60",
                                           "-o", "out444.yuv"};
    // clang-format on
    const std::vector<std::string> convert = {"640", "576", "in.yuv", "out420.yuv"};
    int base = 1;   // the threads of a one-thread run
    for (const auto& run :
         {std::make_pair(kStillstack, pack), std::make_pair(kQuartersieve, convert)}) {
        SCOPED_TRACE(run.first);
        const ProgramResult one = runProgram(run.first, withThreads(run.second, "1"), dir.path());
        EXPECT_EQ(one.exitStatus, 0);
        EXPECT_GE(one.mostThreads, 1);
        base = std::max(base, one.mostThreads);
        // The threads are counted now and then: a run on a busy machine may
        // slip between two looks, so look at a few.
        int most = 0;
        for (int attempt = 0; attempt < 5 && most < base + 2; ++attempt) {
            const ProgramResult four =
                runProgram(run.first, withThreads(run.second, "4"), dir.path());
            EXPECT_EQ(four.exitStatus, 0);
            most = std::max(most, four.mostThreads);
        }
        EXPECT_GE(most, base + 2);
    }
    // Through a FIFO: a reader, workers and the writer.
    const std::vector<uint8_t> frames = readFileBytes(dir.file("in.yuv"));
    int most = 0;
    for (int attempt = 0; attempt < 5 && most < base + 2; ++attempt) {
        std::remove(dir.file("in.fifo").c_str());
        ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
        std::thread feeder([&] { writeFileBytes(dir.file("in.fifo"), frames); });
        const ProgramResult piped = runProgram(
            kQuartersieve, {"640", "576", "in.fifo", "out420.yuv", "-threads", "4"}, dir.path());
        feeder.join();
        EXPECT_EQ(piped.exitStatus, 0);
        most = std::max(most, piped.mostThreads);
    }
    EXPECT_GE(most, base + 2);
}

// A write that fails in the middle: the same message and status as one
// thread gives, and the output cut back to exactly the frames before the
// failing one, whatever the workers wrote after it.
TEST(QuartersieveThreads, AFailedWriteKeepsExactlyTheFramesBeforeIt)
{
    // Frames of more than 1 MiB, one a batch, so that workers race; 4:2:0,
    // and 4:2:2 and 4:4:0, whose frames are a third larger.
    const int32_t w = 640, h = 576;
    const std::vector<uint8_t> input = randomBytes(12 * 3 * size_t(w) * h, 9);
    for (const std::string subsample : {"420", "422", "440"}) {
        const size_t frameBytes = size_t(w) * h * (subsample == "420" ? 3 : 4) / 2;
        const RunOutcome whole = convert(input, w, h, {"-subsample", subsample}, "1");
        for (const std::string count : {"2", "3", "8"}) {
            ScratchDir dir;
            writeFileBytes(dir.file("in.yuv"), input);
            const ProgramResult r = runProgramWithFileSizeLimit(
                kQuartersieve,
                {"640", "576", "in.yuv", "out.yuv", "-threads", count, "-subsample", subsample},
                dir.path(), long(frameBytes * 5 + frameBytes / 2));
            SCOPED_TRACE(subsample + ", -threads " + count);
            EXPECT_EQ(r.exitStatus, 1);
            const std::string message =
                "\nERROR: while writing to output file!\ncannot write out.yuv: File too large\n\n";
            ASSERT_GE(r.err.size(), message.size());
            EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
            const std::vector<uint8_t> out = readFileBytes(dir.file("out.yuv"));
            EXPECT_TRUE(
                sameBytes(out,
                          std::vector<uint8_t>(whole.output.begin(),
                                               whole.output.begin() + ptrdiff_t(5 * frameBytes)),
                          whole.layout));
        }
    }
}

// Pipes are read and written in order, with workers between them: the same
// bytes, count and status as one thread from a file, with a FIFO on either
// side or on both; a cut-off last frame through a FIFO is dropped with a
// warning (a file must hold whole frames).
TEST(QuartersieveThreads, PipesGiveTheFramesOfOneThreadAtEveryCount)
{
    struct Case {
        int32_t w, h;
        size_t frames, extraBytes;
    };
    const Case cases[] = {{18, 6, 3, 11}, {17, 9, 40, 100}, {640, 576, 6, 5000}, {1, 1, 9, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const size_t frame444 = 3 * size_t(c.w) * size_t(c.h);
        const std::vector<uint8_t> input =
            randomBytes(c.frames * frame444 + c.extraBytes, uint32_t(c.w + c.h));
        const std::vector<uint8_t> whole(input.begin(),
                                         input.begin() + ptrdiff_t(c.frames * frame444));
        const RunOutcome reference = convert(whole, c.w, c.h, {"-phase", "2", "1"}, "1");
        ASSERT_EQ(reference.output.size(),
                  c.frames * (size_t(c.w) * c.h + 2 * size_t(c.w / 2) * size_t(c.h / 2)));
        const std::string warning = "\nWARNING: the input ended " + std::to_string(c.extraBytes) +
                                    " bytes into a frame of " + std::to_string(frame444) +
                                    " bytes; that part frame is dropped\n";
        enum Ends { InFifo, OutFifo, BothFifos };
        for (const Ends ends : {InFifo, OutFifo, BothFifos}) {
            for (const std::string& count : kThreadCounts) {
                SCOPED_TRACE("ends " + std::to_string(int(ends)) + ", -threads " + count);
                ScratchDir dir;
                std::string in = dir.file("in.yuv");
                std::string out = dir.file("out.yuv");
                if (ends != OutFifo) {
                    in = dir.file("in.fifo");
                    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
                } else {
                    writeFileBytes(in, whole);
                }
                if (ends != InFifo) {
                    out = dir.file("out.fifo");
                    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
                }
                std::vector<uint8_t> received;
                std::thread feeder([&] {
                    if (ends != OutFifo)
                        writeFileBytes(in, input);
                });
                std::thread drain([&] {
                    if (ends != InFifo)
                        received = readFileBytes(out);
                });
                const ProgramResult r =
                    runProgram(kQuartersieve, withThreads({std::to_string(c.w), std::to_string(c.h),
                                                           in, out, "-phase", "2", "1"},
                                                          count));
                feeder.join();
                drain.join();
                if (ends == InFifo)
                    received = readFileBytes(out);
                EXPECT_EQ(r.exitStatus, 0) << r.err;
                EXPECT_EQ(r.err, reference.result.err + (ends != OutFifo ? warning : ""));
                EXPECT_TRUE(sameBytes(received, reference.output, reference.layout));
            }
        }
    }
}

}   // namespace

namespace {

// Past one machine: shards of the index range (stillstack) or of the frames
// (quartersieve), run apart and concatenated, give the bytes of one run.
TEST(Sharding, ConcatenatedPartsEqualOneRun)
{
    ScratchDir dir;
    for (uint32_t n = 1; n <= 10; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(7, 3, n));
    auto pack = [&](int first, int last, const std::string& out) {
        const ProgramResult r = runProgram(kStillstack,
                                           {"-d", ".", "-i", "s", "-fidx", std::to_string(first),
                                            "-lidx", std::to_string(last), "-o", out},
                                           dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return readFileBytes(dir.file(out));
    };
    const std::vector<uint8_t> whole = pack(1, 10, "whole.yuv");
    ASSERT_EQ(whole.size(), size_t(10 * 3 * 7 * 3));
    std::vector<uint8_t> parts;
    const int ranges[][2] = {{1, 4}, {5, 5}, {6, 10}};
    for (const auto& range : ranges) {
        const std::vector<uint8_t> part = pack(range[0], range[1], "part.yuv");
        parts.insert(parts.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(sameBytes(parts, whole, layout444(7, 3)));

    // quartersieve: 11 frames of 22 x 6 in byte ranges of 4, 4 and 3 frames.
    const size_t frame444 = 3 * 22 * 6;
    const std::vector<uint8_t> input = randomBytes(11 * frame444, 21);
    writeFileBytes(dir.file("in.yuv"), input);
    auto convertFile = [&](const std::string& in, const std::string& out) {
        const ProgramResult r =
            runProgram(kQuartersieve, {"22", "6", in, out, "-phase", "2", "2"}, dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return readFileBytes(dir.file(out));
    };
    const std::vector<uint8_t> whole420 = convertFile("in.yuv", "whole420.yuv");
    ASSERT_EQ(whole420.size(), size_t(11 * (22 * 6 + 2 * 11 * 3)));
    std::vector<uint8_t> parts420;
    const size_t shards[][2] = {{0, 4}, {4, 4}, {8, 3}};
    for (const auto& shard : shards) {
        writeFileBytes(
            dir.file("shard.yuv"),
            std::vector<uint8_t>(input.begin() + ptrdiff_t(shard[0] * frame444),
                                 input.begin() + ptrdiff_t((shard[0] + shard[1]) * frame444)));
        const std::vector<uint8_t> part = convertFile("shard.yuv", "part420.yuv");
        parts420.insert(parts420.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(sameBytes(parts420, whole420, layout420(22, 6)));
}

}   // namespace
