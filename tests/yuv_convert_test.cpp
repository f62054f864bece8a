// RGB to YUV conversion, the appending of 4:4:4 frames to the output the
// run keeps open, and the default thread count of the stills' kinds.
#include "image_builders.h"
#include "stillstack.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;

TEST(RgbToYuv, KnownColours)
{
    struct Case {
        uint8_t r, g, b, y, u, v;
    };
    // clang-format off
    const Case cases[] = {
        {255, 255, 255, 255, 128, 128},  // v is 127.99999999999997 before rounding
        {0, 0, 0, 0, 128, 128},
        {255, 0, 0, 76, 91, 255},        // v = 284.825, clipped
        {0, 255, 0, 150, 54, 0},         // v about -3.325, clipped
        {0, 0, 255, 29, 239, 103},       // v = 102.5 exactly, rounds up
        {255, 255, 0, 226, 17, 153},
        {0, 255, 255, 179, 165, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        const YuvSample s = rgbToYuv(c.r, c.g, c.b);
        EXPECT_EQ(int(s.y), int(c.y)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(int(s.u), int(c.u)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(int(s.v), int(c.v)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(RgbToYuv, EveryGreyLevelStaysGrey)
{
    for (int x = 0; x < 256; ++x) {
        const YuvSample s = rgbToYuv(uint8_t(x), uint8_t(x), uint8_t(x));
        ASSERT_EQ(int(s.y), x);
        ASSERT_EQ(int(s.u), 128);
        ASSERT_EQ(int(s.v), 128);
    }
}

// The components keep their top eight bits before conversion: 10-bit 1023
// is 255 and 3 is 0; 16-bit 0x01FF is 1. The frame is Y, then U, then V.
TEST(AppendYuv444Frame, ReducesToEightBitsAndAppendsThreePlanes)
{
    ScratchDir dir;
    const std::string out = dir.file("out.yuv");
    writeFileBytes(out, {7});   // appended to, not replaced

    RgbRaster* tenBit = allocRgbRaster(2, 1, 10);
    const uint16_t tenBitPixels[] = {1023, 1023, 1023, 3, 3, 1023};
    std::copy(tenBitPixels, tenBitPixels + 6, tenBit->pixels);
    appendYuv444Frame(tenBit, out.c_str());

    RgbRaster* sixteenBit = allocRgbRaster(1, 1, 16);
    const uint16_t sixteenBitPixels[] = {0xFFFF, 0x01FF, 0x00FF};
    std::copy(sixteenBitPixels, sixteenBitPixels + 3, sixteenBit->pixels);
    appendYuv444Frame(sixteenBit, out.c_str());

    RgbRaster* empty = allocRgbRaster(0, 4, 10);
    appendYuv444Frame(empty, out.c_str());

    const YuvSample white = rgbToYuv(255, 255, 255);
    const YuvSample blue = rgbToYuv(0, 0, 255);
    const YuvSample mixed = rgbToYuv(255, 1, 0);
    const std::vector<uint8_t> expected = {
        7, white.y, blue.y, white.u, blue.u, white.v, blue.v, mixed.y, mixed.u, mixed.v,
    };
    EXPECT_EQ(readFileBytes(out), expected);
}

// Stills of 96 x 40 whose pixels differ from still to still.
std::vector<uint8_t> smallStill(uint32_t index)
{
    DpxRecipe recipe;
    recipe.width = 96;
    recipe.height = 40;
    for (uint32_t n = 0; n < 96 * 40; ++n)
        recipe.words.push_back(dpxWord((index * 131 + n * 7) % 1024, (index * 17 + n * 3) % 1024,
                                       (n * 11 + index) % 1024));
    return buildDpx(recipe);
}

// A write that fails in the middle of a frame (a file-size limit) cuts the
// output the run keeps open back to the whole frames the run wrote, from
// its start: an older, longer file of that name is gone, a Y4M stream keeps
// its header, and the frames are those of a run without the limit, with one
// thread and with workers.
TEST(KeptOutput, AFailedWriteCutsBackToTheRunsWholeFrames)
{
    ScratchDir dir;
    const uint32_t stills = 9;
    for (uint32_t n = 1; n <= stills; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), smallStill(n));
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        size_t headerBytes;   // before the first frame
        size_t frameBytes;    // each frame, its Y4M frame line included
    };
    const std::string header = "YUV4MPEG2 W96 H40 F25:1 Ip A1:1 C444p10 XCOLORRANGE=LIMITED\n";
    const Case cases[] = {
        {"out.yuv", {}, 0, 3 * 96 * 40},
        {"out.y4m", {"-depth", "10", "-matrix", "bt709"}, header.size(), 6 + 6 * 96 * 40},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", "s", "-fidx", "1", "-lidx", "9", "-o", c.name};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ(runProgram(kStillstack, args, dir.path()).exitStatus, 0) << c.name;
        const std::vector<uint8_t> whole = readFileBytes(dir.file(c.name));
        ASSERT_EQ(whole.size(), c.headerBytes + stills * c.frameBytes) << c.name;
        ASSERT_EQ(std::string(whole.begin(), whole.begin() + ptrdiff_t(c.headerBytes)),
                  header.substr(0, c.headerBytes));
        for (const std::string threads : {"1", "3"})
            for (const size_t framesBelow : {size_t(0), size_t(5)}) {
                SCOPED_TRACE(c.name + ", -threads " + threads + ", " + std::to_string(framesBelow) +
                             " frames below the limit");
                // An older file, longer than the run's output will be.
                writeFileBytes(dir.file(c.name), randomBytes(whole.size() * 2, 7));
                std::vector<std::string> limited = args;
                limited.insert(limited.end(), {"-threads", threads});
                const long limit =
                    long(c.headerBytes + framesBelow * c.frameBytes + c.frameBytes / 2);
                const ProgramResult r =
                    runProgramWithFileSizeLimit(kStillstack, limited, dir.path(), limit);
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(r.exitStatus, 1);
                EXPECT_EQ(r.err, "Can't write " + c.name + "\nFile too large\n");
                const std::vector<uint8_t> out = readFileBytes(dir.file(c.name));
                // The header goes out with the first frame, and with it
                // when that frame does not fit.
                const size_t kept =
                    framesBelow == 0 ? 0 : c.headerBytes + framesBelow * c.frameBytes;
                ASSERT_EQ(out.size(), kept);
                EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin()));
            }
    }
}

// The output renamed while the run writes it: the run keeps the file it
// opened with the first frame, which gets every frame whole under its new
// name, and nothing is made under the old one.
TEST(KeptOutput, AnOutputRenamedDuringTheRunGetsEveryFrame)
{
    ScratchDir dir;
    DpxRecipe large;   // 16 MB of words a still: time enough to rename the output
    large.width = 2000;
    large.height = 2000;
    for (uint32_t n = 0; n < 2000 * 2000; ++n)
        large.words.push_back(dpxWord(n % 1024, (n / 7) % 1024, (n / 3) % 1024));
    const std::vector<uint8_t> bytes = buildDpx(large);
    for (int n = 1; n <= 4; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), bytes);
    const std::vector<std::string> args = {"-i", "s", "-fidx", "1", "-lidx", "4", "-o", "out.yuv"};
    ASSERT_EQ(runProgram(kStillstack, args, dir.path()).exitStatus, 0);
    const std::vector<uint8_t> whole = readFileBytes(dir.file("out.yuv"));
    std::remove(dir.file("out.yuv").c_str());
    for (const std::string threads : {"1", "2"}) {
        SCOPED_TRACE("-threads " + threads);
        ProgramResult r;
        std::thread run([&] {
            std::vector<std::string> withThreads = args;
            withThreads.insert(withThreads.end(), {"-threads", threads});
            r = runProgram(kStillstack, withThreads, dir.path());
        });
        const std::string out = dir.file("out.yuv");
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fileExists(out) && std::chrono::steady_clock::now() < give_up)
            usleep(100);
        ASSERT_EQ(std::rename(out.c_str(), dir.file("moved.yuv").c_str()), 0);
        run.join();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_FALSE(fileExists(out));
        EXPECT_TRUE(readFileBytes(dir.file("moved.yuv")) == whole);
        std::remove(dir.file("moved.yuv").c_str());
    }
}

// The default thread count of each kind of still: its layout, its size,
// the matrix and the depth, on 15, 3, 2 and 1 CPUs. Only the headers are
// built: the rule reads nothing else.
TEST(StillThreads, TheDefaultFollowsWhatAStillCosts)
{
    enum class Kind { Dpx10, Dpx10Rgba, Dpx16, Dpx8, SgiRunLength, SgiVerbatim, Missing };
    struct Case {
        Kind kind;
        uint32_t width, height;
        ColourSettings colour;
        int cpus;
        int threads;
    };
    const ColourSettings yuv8;
    const ColourSettings bt709at10{10, ColourMatrix::Bt709, false};
    const ColourSettings bt709at8{8, ColourMatrix::Bt709, false};
    const ColourSettings yuv16{16, ColourMatrix::Yuv, true};
    const ColourSettings bt2020at16{16, ColourMatrix::Bt2020, true};
    // clang-format off
    const Case cases[] = {
        // 8-bit yuv from 10-bit DPX: the writer's pace at 3 bytes a pixel.
        {Kind::Dpx10, 176, 144, yuv8, 15, 2},
        {Kind::Dpx10, 706, 708, yuv8, 15, 2},        // 499,848 pixels: small
        {Kind::Dpx10, 1000, 500, yuv8, 15, 4},       // 500,000: large
        {Kind::Dpx10, 1920, 1080, yuv8, 15, 4},
        {Kind::Dpx10, 7680, 4320, yuv8, 15, 4},
        // A standard matrix costs more to convert: at 8 bits more workers,
        // at 10 the frames take twice the bytes to write, fewer.
        {Kind::Dpx10, 1920, 1080, bt709at8, 15, 6},
        {Kind::Dpx10, 176, 144, bt709at10, 15, 2},
        {Kind::Dpx10, 1920, 1080, bt709at10, 15, 3},
        {Kind::Dpx10, 3840, 2160, yuv16, 15, 3},
        // Layouts unpacked a row at a time, and run-length SGI, cost more
        // to read.
        {Kind::Dpx16, 3840, 2160, yuv8, 15, 6},
        {Kind::Dpx10Rgba, 3840, 2160, yuv8, 15, 6},
        {Kind::Dpx8, 176, 144, yuv8, 15, 3},
        {Kind::SgiRunLength, 176, 144, yuv8, 15, 3},
        {Kind::SgiRunLength, 3840, 2160, bt709at10, 15, 4},
        {Kind::SgiVerbatim, 176, 144, yuv8, 15, 3},
        {Kind::SgiVerbatim, 7680, 4320, bt2020at16, 15, 4},
        // Never more than the CPUs; one reads ahead of the writer while
        // there are two.
        {Kind::Dpx10, 1920, 1080, yuv8, 3, 3},
        {Kind::Dpx10, 1920, 1080, bt709at8, 2, 2},
        {Kind::Dpx10, 176, 144, yuv8, 1, 1},
        // A first still that cannot be read: two, as for a small one.
        {Kind::Missing, 0, 0, yuv8, 15, 2},
        {Kind::Missing, 0, 0, yuv8, 1, 1},
    };
    // clang-format on
    ScratchDir dir;
    for (const Case& c : cases) {
        const std::string path =
            dir.file("s1" + std::string(c.kind >= Kind::SgiRunLength ? ".sgi" : ".dpx"));
        std::remove(dir.file("s1.dpx").c_str());
        std::remove(dir.file("s1.sgi").c_str());
        if (c.kind == Kind::SgiRunLength || c.kind == Kind::SgiVerbatim) {
            SgiRecipe recipe;
            recipe.storage = c.kind == Kind::SgiRunLength ? 1 : 0;
            recipe.bytesPerChannel = 1;
            recipe.xSize = uint16_t(c.width);
            recipe.ySize = uint16_t(c.height);
            writeFileBytes(path, buildSgi(recipe));
        } else if (c.kind != Kind::Missing) {
            DpxRecipe recipe;
            recipe.width = c.width;
            recipe.height = c.height;
            recipe.descriptor = c.kind == Kind::Dpx10Rgba ? 51 : 50;
            recipe.bitSize = c.kind == Kind::Dpx16 ? 16 : c.kind == Kind::Dpx8 ? 8 : 10;
            recipe.packing = 1;
            writeFileBytes(path, buildDpx(recipe));
        }
        PackerOptions options;
        options.format = c.kind >= Kind::SgiRunLength && c.kind != Kind::Missing ? ImageFormat::Sgi
                                                                                 : ImageFormat::Dpx;
        options.hasDirectory = true;
        options.directory = dir.path();
        options.prefix = "s";
        options.firstIdx = options.lastIdx = 1;
        options.colour = c.colour;
        EXPECT_EQ(stillThreadsFor(stillWorkOf(options), c.cpus), c.threads)
            << "kind " << int(c.kind) << ", " << c.width << " x " << c.height << ", "
            << colourMatrixName(c.colour.matrix) << " at " << c.colour.depth << " bits, " << c.cpus
            << " CPUs";
    }
}

}   // namespace
