// Hostile and broken inputs: each ends with a message and status 1 (or is
// an empty raster), earlier frames stay, nothing crashes, and the programs
// never take memory the file could not fill.
#include "image_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;
constexpr long kMemoryBoundKiB = 64 * 1024;

// The address space the programs run in: a normal run of either on small
// frames, with its threads, fits in 32 MiB; an allocation of a size the file
// cannot fill does not fit, whether or not its pages are ever touched.
constexpr long kAddressSpaceLimit = 64L * 1024 * 1024;

ProgramResult runBounded(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir)
{
    RunOptions options;
    options.workDir = workDir;
    options.addressSpaceLimit = kAddressSpaceLimitWorks ? kAddressSpaceLimit : 0;
    return runProgram(program, args, options);
}

// A 2 x 2 frame that reads well, to stand before and after the bad one.
std::vector<uint8_t> goodDpx()
{
    DpxRecipe recipe;
    recipe.width = 2;
    recipe.height = 2;
    recipe.words.assign(4, dpxWord(1023, 0, 0));
    return buildDpx(recipe);
}

std::vector<uint8_t> goodSgi()
{
    SgiRecipe recipe;
    recipe.xSize = 2;
    recipe.ySize = 2;
    recipe.samples.assign(12, 0xFFFF);
    return buildSgi(recipe);
}

const char kFrameLine[] = "FRAME\n";

const std::vector<uint8_t> kRedFrame = {76, 76, 76, 76, 91, 91, 91, 91, 255, 255, 255, 255};
const std::vector<uint8_t> kWhiteFrame = {255, 255, 255, 255, 128, 128,
                                          128, 128, 128, 128, 128, 128};

struct SequenceRun {
    ProgramResult result;
    std::vector<uint8_t> output;
};

// Packs good, bad, good as indices 1, 2, 3, within the address-space limit;
// a bad file given a length (sparseLength) is that long, the rest a hole.
SequenceRun packAround(bool dpx, const std::vector<uint8_t>& bad, off_t sparseLength = 0)
{
    ScratchDir dir;
    const std::string ext = dpx ? ".dpx" : ".sgi";
    writeFileBytes(dir.file("h1" + ext), dpx ? goodDpx() : goodSgi());
    writeFileBytes(dir.file("h2" + ext), bad);
    if (sparseLength > 0) {
        EXPECT_EQ(truncate(dir.file("h2" + ext).c_str(), sparseLength), 0);
    }
    writeFileBytes(dir.file("h3" + ext), dpx ? goodDpx() : goodSgi());
    SequenceRun run;
    run.result =
        runBounded(kStillstack, {"-f", dpx ? "DPX" : "SGI", "-i", "h", "-fidx", "1", "-lidx", "3"},
                   dir.path());
    run.output = readFileBytes(dir.file("h_444.yuv"));
    return run;
}

// The line a run of packAround prints for the bad still: the one after its
// "current file" line (a reason may follow on the next).
std::string badStillLine(const std::string& text)
{
    const std::string current = "current file : h2\n";
    const size_t at = text.find(current);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + current.size();
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

TEST(HostileDpx, HeadersThatClaimMoreThanTheFileHoldsAreRefused)
{
    struct Case {
        const char* what;
        uint32_t width, height, offset;
        uint8_t bits;
        const char* message;
        uint8_t descriptor = 0;   // 0: one word per pixel; 50 RGB, 51 RGBA, 6 luma
        uint16_t packing = 0;     // of those, 0 packed (components back to back)
    };
    const Case cases[] = {
        {"65536 x 65536", 65536, 65536, 2048, 10, "read image data error\n"},
        {"2^30 x 4 overflows 32 bits", 1u << 30, 4, 2048, 10, "read image data error\n"},
        {"largest sizes", 0xFFFFFFFFu, 0xFFFFFFFFu, 2048, 10, "read image data error\n"},
        {"100 x 100 in 2 KiB", 100, 100, 1024, 10, "read image data error\n"},
        {"8000 x 8000 in 2 KiB", 8000, 8000, 2048, 10, "read image data error\n"},
        {"offset past the end", 1, 1, 10000, 10, "read image data error\n"},
        {"offset 2^31", 1, 1, 1u << 31, 10, "read image data error\n"},
        {"offset 2^32 - 4", 1, 1, 0xFFFFFFFCu, 10, "read image data error\n"},
        {"bit size 0", 1, 1, 1024, 0, "read dpx file error : bit size 0 not supported\n"},
        {"bit size 7", 1, 1, 1024, 7, "read dpx file error : bit size 7 not supported\n"},
        {"bit size 17", 1, 1, 1024, 17, "read dpx file error : bit size 17 not supported\n"},
        {"bit size 32", 1, 1, 1024, 32, "read dpx file error : bit size 32 not supported\n"},
        {"bit size 255", 1, 1, 1024, 255, "read dpx file error : bit size 255 not supported\n"},
        {"packed RGB 65536 x 65536", 65536, 65536, 2048, 10, "read image data error\n", 50},
        {"packed RGBA 2^30 x 4", 1u << 30, 4, 2048, 10, "read image data error\n", 51},
        {"packed luma, largest sizes", 0xFFFFFFFFu, 0xFFFFFFFFu, 2048, 12,
         "read image data error\n", 6},
        {"filled RGB 8000 x 8000 in 2 KiB", 8000, 8000, 2048, 10, "read image data error\n", 50, 1},
    };
    for (const Case& c : cases) {
        for (bool bigEndian : {false, true}) {
            DpxRecipe recipe;
            recipe.bigEndian = bigEndian;
            recipe.width = c.width;
            recipe.height = c.height;
            recipe.dataOffset = c.offset;
            recipe.bitSize = c.bits;
            recipe.descriptor = c.descriptor;
            recipe.packing = c.packing;
            recipe.fileLength = 2048;
            const SequenceRun run = packAround(true, buildDpx(recipe));
            SCOPED_TRACE(std::string(c.what) + (bigEndian ? " (big-endian)" : ""));
            EXPECT_EQ(run.result.exitStatus, 1);
            EXPECT_EQ(badStillLine(run.result.out), c.message);
            EXPECT_TRUE(
                sameBytes(run.output, kRedFrame, layout444(2, 2)));   // the frame before is kept
            if (!kSanitizerBuild) {
                EXPECT_LT(run.result.peakMemoryKiB, kMemoryBoundKiB);
            }
        }
    }
}

// Packed 12-bit luma of 4294760058 x 715862424 pixels: its stream's bits
// pass 64 bits and wrap to 2984 bytes, and its raster's bytes to 11936. A
// file of those 2984 bytes is refused from the header, for the rows it
// lacks, as any other; it is not read as one stream into a block of 11936
// bytes.
TEST(HostileDpx, SidesWhoseStreamPasses64BitsAreRefusedFromTheHeader)
{
    DpxRecipe recipe;
    recipe.width = 4294760058u;
    recipe.height = 715862424u;
    recipe.descriptor = 6;
    recipe.bitSize = 12;
    recipe.fileLength = 2048 + 2984;
    const SequenceRun run = packAround(true, buildDpx(recipe));
    EXPECT_EQ(run.result.exitStatus, 1);
    EXPECT_EQ(badStillLine(run.result.out), "read image data error\n");
    EXPECT_NE(run.result.out.find("read image data error\nthe image needs 715862424 rows of "
                                  "6442140088 bytes from byte 2048, the file holds 5032 bytes\n"),
              std::string::npos)
        << run.result.out;
    EXPECT_TRUE(sameBytes(run.output, kRedFrame, layout444(2, 2)));
}

TEST(HostileDpx, EmptyOrTruncatedFilesAreRefusedAndZeroSizesAreEmptyRasters)
{
    SequenceRun run = packAround(true, {});
    EXPECT_EQ(run.result.exitStatus, 1);
    EXPECT_EQ(badStillLine(run.result.out), "read dpx file header error \n");

    DpxRecipe empty;
    empty.width = 0;
    empty.height = 0;
    empty.dataOffset = 0xFFFFFFF0u;   // nothing to read, so not looked at
    empty.fileLength = 1024;
    run = packAround(true, buildDpx(empty));
    // Read as an empty raster; as a frame of another size than the first it
    // ends the run.
    EXPECT_EQ(run.result.exitStatus, 1);
    EXPECT_EQ(badStillLine(run.result.out),
              "raw output: this still is 0 x 0, the first was 2 x 2 (a raw file has one frame "
              "size)\n");
    EXPECT_TRUE(sameBytes(run.output, kRedFrame, layout444(2, 2)));
}

// Verbatim and run-length files that promise the largest image in a few
// bytes: samples, or tables, that the file does not hold; and full tables
// whose rows are damaged at the very end, so that only checking every row
// before allocating keeps the memory small.
TEST(HostileSgi, HugeImagesTheFileCannotFillAreRefused)
{
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (uint8_t bpc : {uint8_t(1), uint8_t(2)}) {
        const std::string size = " " + std::to_string(bpc) + " byte(s) per sample";
        SgiRecipe verbatim;
        verbatim.bytesPerChannel = bpc;
        verbatim.xSize = 65535;
        verbatim.ySize = 65535;
        verbatim.samples.assign(6, 1);
        cases.push_back({"verbatim, 6 samples" + size, buildSgi(verbatim)});

        SgiRecipe recipe;
        recipe.storage = 1;
        recipe.bytesPerChannel = bpc;
        recipe.xSize = 65535;
        recipe.ySize = 65535;
        recipe.zSize = 3;
        cases.push_back({"run-length, tables missing" + size, buildSgi(recipe)});

        // 65535 x 3 rows, all starting at one full row (a sample repeated
        // 127 times, 516 times over, then 3 times) but the last, which
        // starts at a row that ends 3 samples short.
        auto runs = [&](bool full) {
            std::vector<uint8_t> row;
            auto item = [&](uint8_t value) {
                if (bpc == 2)
                    row.push_back(0x00);
                row.push_back(value);
            };
            for (int k = 0; k < 516; ++k) {
                item(0x7F);
                item(0x42);
            }
            if (full) {
                item(0x03);
                item(0x42);
            }
            item(0x00);
            return row;
        };
        std::vector<std::vector<uint8_t>> rows(size_t(65535) * 3);
        rows[0] = runs(true);
        rows.back() = runs(false);
        std::vector<uint8_t> bytes = buildSgiRunLength(recipe, rows);
        for (size_t i = 1; i + 1 < rows.size(); ++i)
            std::copy_n(bytes.begin() + 512, 4, bytes.begin() + 512 + 4 * long(i));
        cases.push_back({"run-length, last row damaged" + size, bytes});
    }
    for (const Case& c : cases) {
        const SequenceRun run = packAround(false, c.bytes);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run.result.exitStatus, 1);
        EXPECT_EQ(badStillLine(run.result.out), "read image data error\n");
        EXPECT_TRUE(sameBytes(run.output, kWhiteFrame, layout444(2, 2)));
        if (!kSanitizerBuild) {
            EXPECT_LT(run.result.peakMemoryKiB, kMemoryBoundKiB);
        }
    }
}

// Random bytes, with and without a valid magic in front: a message and
// status 1 or a frame and status 0, never a crash, never a large
// allocation.
TEST(HostileImages, RandomBytesNeverCrash)
{
    std::mt19937 rng(77);
    for (int trial = 0; trial < 24; ++trial) {
        const bool dpx = trial % 2 == 0;
        std::vector<uint8_t> bytes = randomBytes(size_t(rng() % 3000), uint32_t(trial));
        if (trial % 4 < 2 && bytes.size() >= 12) {
            if (dpx) {
                std::copy_n("SDPX", 4, bytes.begin());
            } else {
                bytes[0] = 0x01;
                bytes[1] = 0xDA;
                bytes[2] = 0;
            }
        }
        const SequenceRun run = packAround(dpx, bytes);
        SCOPED_TRACE(trial);
        EXPECT_EQ(run.result.signal, 0);
        EXPECT_TRUE(run.result.exitStatus == 0 || run.result.exitStatus == 1);
        if (!kSanitizerBuild) {
            EXPECT_LT(run.result.peakMemoryKiB, kMemoryBoundKiB);
        }
        ASSERT_GE(run.output.size(), 12u);
        EXPECT_TRUE(std::equal(kWhiteFrame.begin(), kWhiteFrame.end(), run.output.begin()) ||
                    std::equal(kRedFrame.begin(), kRedFrame.end(), run.output.begin()));
    }
}

TEST(HostileQuartersieve, SizesWhoseBuffersWouldNotFitAreRefused)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(300, 1));
    // clang-format off
    const std::vector<std::vector<std::string>> sizes = {
        {"65536", "65536"}, {"2147483647", "2147483647"}, {"46341", "46341"},
        {"32768", "32768"}, {"2147483647", "1"}, {"1", "2147483647"}, {"-65536", "-65536"},
    };
    // clang-format on
    for (const auto& size : sizes) {
        const ProgramResult r = runBounded(
            kQuartersieve, {size[0], size[1], dir.file("in.yuv"), dir.file("out.yuv")}, "");
        SCOPED_TRACE(size[0] + " x " + size[1]);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err.rfind("\nERROR: invalid width or height\n", 0), 0u);
        EXPECT_FALSE(fileExists(dir.file("out.yuv")));
        if (!kSanitizerBuild) {
            EXPECT_LT(r.peakMemoryKiB, kMemoryBoundKiB);
        }
    }
}

// Valid sizes whose buffers pass the address-space limit: the programs say
// that memory ran out, with status 1, and keep what came before. The stills
// are as long as their headers say, but holes, so that the check against
// the file's length lets them through to the allocation.
TEST(HostileImages, AllocationsPastTheAddressSpaceLimitAreReported)
{
    if (!kAddressSpaceLimitWorks)
        GTEST_SKIP() << "sanitizer build: its shadow memory does not run under RLIMIT_AS";

    // DPX 4000 x 4000, one 32-bit word per pixel: a 64 MB file, a raster of
    // 96 MB. SGI 8000 x 8000 RGB, one byte per sample: 192 MB of planes.
    DpxRecipe dpx;
    dpx.width = 4000;
    dpx.height = 4000;
    dpx.fileLength = 2048;
    SgiRecipe sgi;
    sgi.bytesPerChannel = 1;
    sgi.xSize = 8000;
    sgi.ySize = 8000;
    const struct {
        bool dpx;
        std::vector<uint8_t> header;
        off_t length;
        const std::vector<uint8_t>& before;
    } stills[] = {
        {true, buildDpx(dpx), 2048 + off_t(4) * 4000 * 4000, kRedFrame},
        {false, buildSgi(sgi), 512 + off_t(3) * 8000 * 8000, kWhiteFrame},
    };
    for (const auto& still : stills) {
        const SequenceRun run = packAround(still.dpx, still.header, still.length);
        SCOPED_TRACE(still.dpx ? "DPX" : "SGI");
        EXPECT_EQ(run.result.signal, 0);
        EXPECT_EQ(run.result.exitStatus, 1);
        EXPECT_EQ(badStillLine(run.result.out), "memory allocation failed\n");
        EXPECT_TRUE(sameBytes(run.output, still.before, layout444(2, 2)));
    }

    // 40000 x 20000: three planes of 800 MB, each within the program's own
    // size limit, for an empty input (no frame to read, but the buffers of
    // one are taken first).
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), {});
    const ProgramResult r =
        runBounded(kQuartersieve, {"40000", "20000", dir.file("in.yuv"), dir.file("out.yuv")}, "");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 1);
    const std::string message = "\nERROR: memory allocation failed!\n\n";
    ASSERT_GE(r.err.size(), message.size());
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
}

// Damaged input with frames going to a pipe or to /dev/null, which cannot
// be cut back: the same status and message as with a file, the console
// text where it goes with that output, and a pipe's reader gets the whole
// frames before the damage, raw or Y4M, at one thread and at several.
TEST(HostileImages, DamagedInputWithAPipeOrDevNullAsOutput)
{
    ScratchDir dir;
    writeFileBytes(dir.file("h1.dpx"), goodDpx());
    std::vector<uint8_t> bad = goodDpx();
    bad.resize(bad.size() - 1);   // the words end a byte short
    writeFileBytes(dir.file("h2.dpx"), bad);
    writeFileBytes(dir.file("h3.dpx"), goodDpx());
    // Three 16 x 8 frames of Y4M, the third frame line damaged.
    const std::vector<uint8_t> frames = randomBytes(3 * 3 * 16 * 8, 16);
    const std::string header = "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C444\n";
    std::vector<uint8_t> y4m(header.begin(), header.end());
    for (size_t k = 0; k < 3; ++k) {
        const std::string line = k == 2 ? "FRAME!\n" : "FRAME\n";
        y4m.insert(y4m.end(), line.begin(), line.end());
        y4m.insert(y4m.end(), frames.begin() + ptrdiff_t(k * 384),
                   frames.begin() + ptrdiff_t((k + 1) * 384));
    }
    writeFileBytes(dir.file("damaged.y4m"), y4m);
    writeFileBytes(dir.file("two.yuv"), std::vector<uint8_t>(frames.begin(), frames.begin() + 768));
    ASSERT_EQ(runProgram(kQuartersieve, {"16", "8", dir.file("two.yuv"), dir.file("two420.yuv"),
                                         "-phase", "0", "2"})
                  .exitStatus,
              0);
    const std::vector<uint8_t> two420 = readFileBytes(dir.file("two420.yuv"));
    const std::string y4mHeader420 = "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420mpeg2 XQSPHASE=0,2\n";
    const std::string y4mHeader444 = "YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C444 XCOLORRANGE=FULL\n";
    auto asY4m = [](const std::string& head, const std::vector<uint8_t>& raw, size_t frameBytes) {
        std::vector<uint8_t> bytes(head.begin(), head.end());
        for (size_t at = 0; at < raw.size(); at += frameBytes) {
            bytes.insert(bytes.end(), kFrameLine, kFrameLine + 6);
            bytes.insert(bytes.end(), raw.begin() + ptrdiff_t(at),
                         raw.begin() + ptrdiff_t(at + frameBytes));
        }
        return bytes;
    };
    const std::string stillstack = "'" + kStillstack + "' -f DPX -i h -fidx 1 -lidx 3";
    const std::string quartersieve = "'" + kQuartersieve + "' 16 8 damaged.y4m";
    const std::string frameLine =
        "\nERROR: Y4M frame line: it does not start with \"FRAME\" and a space or newline\n";
    struct Case {
        std::string what;
        std::string command;   // -threads follows
        bool toPipe;           // else /dev/null
        std::vector<uint8_t> received;
        std::string errHas;   // standard error holds this
        std::string outHas;   // and standard output this (for /dev/null)
    };
    const Case cases[] = {
        {"stillstack, raw, a pipe", stillstack + " -o -", true, kRedFrame,
         "current file : h2\nread image data error\n", ""},
        {"stillstack, Y4M, a pipe", stillstack + " -o - -format y4m", true,
         asY4m(y4mHeader444, kRedFrame, 12), "current file : h2\nread image data error\n", ""},
        {"stillstack, /dev/null",
         stillstack + " -o /dev/null",
         false,
         {},
         "",
         "current file : h2\nread image data error\n"},
        {"stillstack, Y4M, /dev/null",
         stillstack + " -o /dev/null -format y4m",
         false,
         {},
         "",
         "current file : h2\nread image data error\n"},
        {"quartersieve, raw, a pipe", quartersieve + " - -phase 0 2", true, two420, frameLine, ""},
        {"quartersieve, Y4M, a pipe", quartersieve + " - -phase 0 2 -format y4m", true,
         asY4m(y4mHeader420, two420, 192), frameLine, ""},
        {"quartersieve, /dev/null",
         quartersieve + " /dev/null -phase 0 2",
         false,
         {},
         frameLine,
         ""},
        {"quartersieve, Y4M, /dev/null",
         quartersieve + " /dev/null -phase 0 2 -format y4m",
         false,
         {},
         frameLine,
         ""},
    };
    for (const Case& c : cases) {
        for (const std::string count : {"1", "4"}) {
            SCOPED_TRACE(c.what + ", -threads " + count);
            std::remove(dir.file("got").c_str());
            // The program's status, after the line its standard output gave.
            const std::string line =
                c.command + " -threads " + count +
                (c.toPipe ? " | cat > got; echo ${PIPESTATUS[0]}" : " > out.txt; echo $?");
            const ProgramResult r = runProgram("/bin/bash", {"-c", line}, dir.path());
            EXPECT_EQ(r.out, "1\n");
            EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
            if (c.toPipe) {
                EXPECT_TRUE(sameBytes(readFileBytes(dir.file("got")), c.received));
            } else {
                const std::vector<uint8_t> out = readFileBytes(dir.file("out.txt"));
                EXPECT_NE(std::string(out.begin(), out.end()).find(c.outHas), std::string::npos);
            }
        }
    }
}

}   // namespace
