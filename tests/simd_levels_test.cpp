// The vector level a run uses: the table helper that picks each entry from
// the best row at or below a level, the cap CHROMASITE_SIMD puts on it, and
// the three programs run whole at every level, which must give the scalar
// level's bytes, output and status.
#include "image_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kQuartersieve = QUARTERSIEVE_PATH;
const std::string kStillstack = STILLSTACK_PATH;
const std::string kSitingprobe = SITINGPROBE_PATH;

const SimdLevel kLevels[] = {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2};

int entry0()
{
    return 0;
}
int entry1()
{
    return 1;
}
int entry2()
{
    return 2;
}

struct TwoEntries {
    int (*first)();
    int (*second)();
};

// first at Scalar and Sse2, second at Scalar and Avx2: each entry's own
// best row, not one row for both.
const SimdVariant<TwoEntries> kTable[] = {
    {SimdLevel::Scalar, {entry0, entry0}},
    {SimdLevel::Sse2, {entry1, nullptr}},
    {SimdLevel::Avx2, {nullptr, entry2}},
};

const SimdVariant<TwoEntries> kNoSse2Row[] = {
    {SimdLevel::Scalar, {entry0, entry0}},
    {SimdLevel::Avx2, {entry2, entry2}},
};

TEST(SimdTables, EachEntryComesFromTheBestRowAtOrBelowTheLevel)
{
    struct Case {
        SimdLevel level;
        int first, second;
    };
    for (const Case& c : {Case{SimdLevel::Scalar, 0, 0}, Case{SimdLevel::Sse2, 1, 0},
                          Case{SimdLevel::Avx2, 1, 2}}) {
        const TwoEntries best =
            bestVariants<&TwoEntries::first, &TwoEntries::second>(kTable, c.level);
        EXPECT_EQ(best.first(), c.first) << simdLevelName(c.level);
        EXPECT_EQ(best.second(), c.second) << simdLevelName(c.level);
        const TwoEntries skipping =
            bestVariants<&TwoEntries::first, &TwoEntries::second>(kNoSse2Row, c.level);
        EXPECT_EQ(skipping.first(), c.level == SimdLevel::Avx2 ? 2 : 0) << simdLevelName(c.level);
    }
    // A level's own row, with its gaps; nulls for a level without a row.
    EXPECT_EQ(variantAt(kTable, SimdLevel::Sse2).first, entry1);
    EXPECT_EQ(variantAt(kTable, SimdLevel::Sse2).second, nullptr);
    EXPECT_EQ(variantAt(kNoSse2Row, SimdLevel::Sse2).first, nullptr);
    EXPECT_EQ(variantAt(kNoSse2Row, SimdLevel::Sse2).second, nullptr);
}

TEST(SimdCap, CapsTheLevelAtMostAtTheCpus)
{
    struct Case {
        const char* cap;
        SimdLevel cpu, expected;
        bool known;
    };
    const Case cases[] = {
        {nullptr, SimdLevel::Avx2, SimdLevel::Avx2, true},
        {"", SimdLevel::Sse2, SimdLevel::Sse2, true},
        {"scalar", SimdLevel::Avx2, SimdLevel::Scalar, true},
        {"sse2", SimdLevel::Avx2, SimdLevel::Sse2, true},
        {"avx2", SimdLevel::Avx2, SimdLevel::Avx2, true},
        // Never above what the CPU runs.
        {"avx2", SimdLevel::Sse2, SimdLevel::Sse2, true},
        {"sse2", SimdLevel::Scalar, SimdLevel::Scalar, true},
        // Only the lower-case names count.
        {"AVX2", SimdLevel::Avx2, SimdLevel::Avx2, false},
        {"avx512", SimdLevel::Sse2, SimdLevel::Sse2, false},
        {"sse2 ", SimdLevel::Avx2, SimdLevel::Avx2, false},
    };
    for (const Case& c : cases) {
        bool known = !c.known;
        EXPECT_EQ(cappedSimdLevel(c.cap, c.cpu, &known), c.expected) << (c.cap ? c.cap : "unset");
        EXPECT_EQ(known, c.known) << (c.cap ? c.cap : "unset");
    }
}

// Runs line in dir through the shell with CHROMASITE_SIMD=cap.
ProgramResult runCapped(const std::string& dir, const std::string& cap, const std::string& line)
{
    RunOptions options;
    options.workDir = dir;
    options.env = {std::string(kSimdCapVariable) + "=" + cap};
    return runShell(line, options);
}

std::string q(const std::string& path)
{
    return "'" + path + "'";
}

SimdLevel lower(SimdLevel a, SimdLevel b)
{
    return int(a) < int(b) ? a : b;
}

// Each program's --version names the level in use under a cap, the
// lower of the cap and the CPU's; without one it says nothing of it.
TEST(SimdCap, VersionTellsTheLevelInUse)
{
    ScratchDir dir;
    for (const std::string& program : {kQuartersieve, kStillstack, kSitingprobe}) {
        const std::string plain = runProgram(program, {"--version"}).out;
        EXPECT_EQ(plain.find("vector level"), std::string::npos) << program;
        EXPECT_EQ(runCapped(dir.path(), "", q(program) + " --version").out, plain) << program;
        for (SimdLevel level : kLevels) {
            const ProgramResult r =
                runCapped(dir.path(), simdLevelName(level), q(program) + " --version");
            EXPECT_EQ(r.exitStatus, 0);
            EXPECT_EQ(r.out, plain +
                                 "vector level: " + simdLevelName(lower(level, detectSimdLevel())) +
                                 " (CHROMASITE_SIMD=" + simdLevelName(level) +
                                 ", this CPU: " + simdLevelName(detectSimdLevel()) + ")\n")
                << program;
            EXPECT_EQ(r.err, "");
        }
    }
}

// A cap that names no level is refused before anything is read, printed
// or made, by every program: a misspelt cap must not run the top level.
TEST(SimdCap, AnUnknownCapIsRefused)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), std::vector<uint8_t>(16 * 8 * 3, 100));
    writeFileBytes(dir.file("s1.dpx"), indexColouredDpx(16, 8, 1));
    const std::string message = "CHROMASITE_SIMD must be scalar, sse2 or avx2, not \"avx512\"\n";
    struct Case {
        std::string line, err;
    };
    const Case cases[] = {
        {q(kQuartersieve) + " 16 8 in.yuv out.yuv", "ERROR: " + message},
        {q(kQuartersieve) + " --version", "ERROR: " + message},
        {q(kStillstack) + " -d . -i s -fidx 1 -lidx 1 -o out.yuv", message},
        {q(kSitingprobe) + " -cost 16 8 in.yuv", "ERROR: " + message},
        {q(kSitingprobe) + " --version", "ERROR: " + message},
    };
    for (const Case& c : cases) {
        const ProgramResult r = runCapped(dir.path(), "avx512", c.line);
        EXPECT_EQ(r.exitStatus, 1) << c.line;
        EXPECT_EQ(r.out, "") << c.line;
        EXPECT_EQ(r.err, c.err) << c.line;
        EXPECT_EQ(directoryEntries(dir.path()), (std::vector<std::string>{"in.yuv", "s1.dpx"}));
    }
}

constexpr int kWidth = 70;   // not a multiple of any vector's width
constexpr int kHeight = 38;
constexpr int kFrames = 2;

// kFrames 4:4:4 frames of smooth waves and noise at depth bits (8: a byte
// a sample, else 16-bit little-endian words).
std::vector<uint8_t> wavyFrames(int depth)
{
    std::mt19937 random(33);
    std::uniform_int_distribution<int> noise(-6, 6);
    const int top = (1 << depth) - 1;
    std::vector<uint8_t> bytes;
    for (int f = 0; f < kFrames; ++f)
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const double wave = 0.5 + 0.3 * std::sin(0.37 * x + 0.21 * y + p + f) +
                                        0.15 * std::sin(1.3 * x - 0.9 * y);
                    const int v = std::clamp(
                        int(std::lround(wave * top)) + noise(random) * (top / 255), 0, top);
                    bytes.push_back(uint8_t(v));
                    if (depth > 8)
                        bytes.push_back(uint8_t(v >> 8));
                }
    return bytes;
}

struct LevelRun {
    const char* name;
    std::string line;     // run in the scratch directory
    const char* output;   // the file it writes, or nullptr: standard output alone
    int status;           // at the scalar level
};

// Every command at every level gives the scalar level's status, output,
// messages and file bytes. The vector levels this CPU lacks run capped at
// its own, which must agree too.
TEST(SimdCap, ProgramsGiveTheScalarBytesAtEveryLevel)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in8.yuv"), wavyFrames(8));
    std::vector<uint8_t> in10 = wavyFrames(10);
    writeFileBytes(dir.file("in10.yuv"), in10);
    // One V sample of the second frame above 1023, far from a vector's start.
    const size_t frameBytes = size_t(kWidth) * kHeight * 3 * 2;
    const size_t at = frameBytes + size_t(kWidth) * kHeight * 2 * 2 + 2 * (5 * kWidth + 61);
    in10[at] = 0x00;
    in10[at + 1] = 0x04;
    writeFileBytes(dir.file("bad10.yuv"), in10);
    for (uint32_t n = 1; n <= 2; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"),
                       indexColouredDpx(kWidth, kHeight, n));
    writeFileBytes(dir.file("h1.exr"),
                   readFileBytes(std::string(FIXTURES_DIR) + "/ffmpeg_gbrap_half_zip1_37x21.exr"));
    const std::string size = std::to_string(kWidth) + " " + std::to_string(kHeight) + " ";
    const std::string qs = q(kQuartersieve) + " " + size;
    // The subsampled inputs of -up and the probe, made at the scalar level.
    for (const std::string depth : {"8", "10"})
        ASSERT_EQ(
            runCapped(dir.path(), "scalar",
                      qs + "in" + depth + ".yuv sub" + depth + ".yuv -phase 1 2 -depth " + depth)
                .exitStatus,
            0);
    const std::string ss = q(kStillstack) + " -d . -fidx 1 ";
    const std::string probe = q(kSitingprobe) + " " + size;
    const LevelRun runs[] = {
        {"420 at 8 bits", qs + "in8.yuv out.yuv -phase 1 3", "out.yuv", 0},
        {"420 at 10 bits", qs + "in10.yuv out.yuv -phase 2 1 -depth 10", "out.yuv", 0},
        {"422 at 10 bits", qs + "in10.yuv out.yuv -subsample 422 -phase 3 0 -depth 10", "out.yuv",
         0},
        {"440 at 8 bits", qs + "in8.yuv out.yuv -subsample 440 -phase 0 1", "out.yuv", 0},
        {"limited range to Y4M", qs + "in10.yuv out.y4m -range limited -depth 10", "out.y4m", 0},
        {"up at 8 bits", qs + "sub8.yuv out.yuv -up -phase 1 2", "out.yuv", 0},
        {"up at 10 bits", qs + "sub10.yuv out.yuv -up -phase 1 2 -depth 10", "out.yuv", 0},
        {"a sample above its depth", qs + "bad10.yuv out.yuv -depth 10", nullptr, 1},
        {"DPX, matrix yuv", ss + "-lidx 2 -i s -o out.yuv", "out.yuv", 0},
        {"DPX, bt709 at 10 bits", ss + "-lidx 2 -i s -matrix bt709 -depth 10 -o out.yuv", "out.yuv",
         0},
        {"float, pq bt2020 at 10 bits",
         ss + "-lidx 1 -f EXR -i h -transfer pq -matrix bt2020 -depth 10 -o out.yuv", "out.yuv", 0},
        {"float, srgb bt709", ss + "-lidx 1 -f EXR -i h -transfer srgb -matrix bt709 -o out.yuv",
         "out.yuv", 0},
        {"probe, json", probe + "in8.yuv sub8.yuv -json", nullptr, 0},
        {"probe at 10 bits", probe + "in10.yuv sub10.yuv -depth 10 -json", nullptr, 0},
        {"cost at 10 bits", q(kSitingprobe) + " -cost " + size + "in10.yuv -depth 10 -json",
         nullptr, 0},
    };
    for (const LevelRun& run : runs) {
        const ProgramResult scalar = runCapped(dir.path(), "scalar", run.line);
        EXPECT_EQ(scalar.exitStatus, run.status) << run.name << ": " << scalar.err;
        std::vector<uint8_t> scalarBytes;
        if (run.output != nullptr) {
            scalarBytes = readFileBytes(dir.file(run.output));
            EXPECT_FALSE(scalarBytes.empty()) << run.name;
            std::remove(dir.file(run.output).c_str());
        }
        for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
            const ProgramResult r = runCapped(dir.path(), simdLevelName(level), run.line);
            EXPECT_EQ(r.exitStatus, scalar.exitStatus) << run.name << " " << simdLevelName(level);
            EXPECT_EQ(r.out, scalar.out) << run.name << " " << simdLevelName(level);
            EXPECT_EQ(r.err, scalar.err) << run.name << " " << simdLevelName(level);
            if (run.output != nullptr) {
                EXPECT_TRUE(readFileBytes(dir.file(run.output)) == scalarBytes)
                    << run.name << " " << simdLevelName(level);
                std::remove(dir.file(run.output).c_str());
            }
        }
    }
}

}   // namespace
