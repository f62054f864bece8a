// One frame in memory: sizes, the read of a whole frame, the conversion in
// place against the reference filter at every depth, byte order, the
// gather of rows, writes of many parts, and the workers' plan.
#include "quartersieve.h"
#include "test_support.h"
#include "../common/output_file.h"
#include "../common/y4m.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A read-only stream over bytes in memory.
FILE* memoryStream(std::vector<uint8_t>& bytes)
{
    return fmemopen(bytes.data(), bytes.size(), "rb");
}

TEST(FrameSize, RefusesSizesOfZeroOrLessAndBuffersBeyond32Bits)
{
    struct Case {
        int32_t w, h, bytesPerSample;
        bool valid;
    };
    // clang-format off
    const Case cases[] = {
        {1, 1, 1, true},
        {0, 1, 1, false},
        {1, 0, 1, false},
        {-1, 5, 1, false},
        {5, -16, 1, false},
        {INT32_MAX, 1, 1, false},      // intermediate 4 x 2^30 bytes
        {1, INT32_MAX, 1, false},
        {32768, 32767, 1, true},       // intermediate 2147418112 bytes
        {32768, 32768, 1, false},      // intermediate 2^31 bytes
        {46341, 46341, 1, false},
        {65536, 65536, 1, false},
        {3840, 2160, 1, true},
        {1, 1, 2, true},
        {0, 1, 2, false},
        {32768, 32767, 2, true},       // 2^31 - 2^16 plane bytes (no row is padded)
        {32768, 16384, 2, true},       // 2^29 samples: 2^30 plane bytes
        {32768, 32768, 2, false},      // 2^31 plane bytes
        {3840, 2160, 2, true},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(frameSizeIsValid(c.w, c.h, c.bytesPerSample), c.valid)
            << c.w << " x " << c.h << ", " << c.bytesPerSample << " bytes per sample";
    EXPECT_TRUE(frameSizeIsValid(32768, 32767));   // one byte per sample unless told
}

TEST(FrameSize, FramesOfEveryFormCountEveryPlane)
{
    struct Case {
        int32_t w, h, depth;
        int64_t bytes444, bytes420, bytes422, bytes440;
    };
    // 5 x 3: chroma 2 x 1 (4:2:0), 2 x 3 (4:2:2), 5 x 1 (4:4:0)
    for (Case c : {Case{1920, 1080, 8, 6220800, 3110400, 4147200, 4147200},
                   Case{5, 3, 8, 45, 19, 27, 25}, Case{1, 1, 8, 3, 1, 1, 1},
                   Case{5, 3, 10, 90, 38, 54, 50}, Case{2, 2, 16, 24, 12, 16, 16}}) {
        FrameFormat f;
        f.width = c.w;
        f.height = c.h;
        f.depth = c.depth;
        EXPECT_EQ(frame444Bytes(f), c.bytes444) << c.w << " x " << c.h;
        EXPECT_EQ(subsampledFrameBytes(f), c.bytes420) << c.w << " x " << c.h;
        f.subsample = kChroma422;
        EXPECT_EQ(subsampledFrameBytes(f), c.bytes422) << c.w << " x " << c.h << ", 4:2:2";
        f.subsample = kChroma440;
        EXPECT_EQ(subsampledFrameBytes(f), c.bytes440) << c.w << " x " << c.h << ", 4:4:0";
    }
}

// A whole frame, then 7 of the next frame's 15 samples: the first read
// takes the frame, the second reports the part it found.
TEST(FrameRead, AnInputThatEndsInsideAFrameIsReportedWithItsBytes)
{
    std::vector<uint8_t> bytes = randomBytes(45 + 7, 7);
    FILE* in = memoryStream(bytes);
    std::vector<uint8_t> frame(45);
    int64_t got = -1;
    EXPECT_EQ(readWholeFrame(in, frame.data(), 45, &got), 0);
    EXPECT_EQ(got, 45);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.begin()));
    EXPECT_EQ(readWholeFrame(in, frame.data(), 45, &got), 1);
    EXPECT_EQ(got, 7);
    EXPECT_FALSE(std::ferror(in));
    EXPECT_EQ(readWholeFrame(in, frame.data(), 45, &got), 1);
    EXPECT_EQ(got, 0);
    std::fclose(in);
}

uint32_t fileSample(const uint8_t* bytes, size_t n, int32_t depth)
{
    if (depth <= 8)
        return bytes[n];
    return uint32_t(bytes[2 * n]) | uint32_t(bytes[2 * n + 1]) << 8;
}

// The subsampled frame (f.subsample) of one 4:4:4 frame in the file's
// layout, by the reference filters on copies of the chroma planes in host
// samples (stride the width), clipped to the video range when limited.
template <class Sample>
std::vector<uint8_t> referenceFrame(const std::vector<uint8_t>& frame, const FrameFormat& f)
{
    const size_t plane = size_t(f.width) * f.height;
    const size_t bytes = size_t(sampleBytesAt(f.depth));
    std::vector<uint8_t> out(frame.begin(), frame.begin() + ptrdiff_t(plane * bytes));
    std::vector<Sample> u(plane), v(plane);
    for (size_t n = 0; n < plane; ++n) {
        u[n] = Sample(fileSample(frame.data(), plane + n, f.depth));
        v[n] = Sample(fileSample(frame.data(), 2 * plane + n, f.depth));
    }
    std::vector<int32_t> t(size_t(intermediateValueCount(f.width, f.height)) + 1);
    if (f.subsample == kChroma422)
        downsampleChroma422Reference(u.data(), v.data(), f.width, f.width, f.height, f.uv_ph_x,
                                     f.depth, t.data());
    else if (f.subsample == kChroma440)
        downsampleChroma440Reference(u.data(), v.data(), f.width, f.width, f.height, f.uv_ph_y,
                                     f.depth, t.data());
    else
        downsampleChromaReference(u.data(), v.data(), f.width, f.width, f.height, f.uv_ph_x,
                                  f.uv_ph_y, f.depth, t.data());
    const int32_t reserved = 1 << (f.depth - 8);
    const int32_t rows = f.subsample == kChroma422 ? f.height : f.height / 2;
    const int32_t columns = f.subsample == kChroma440 ? f.width : f.width / 2;
    for (const std::vector<Sample>* p : {&u, &v})
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) {
                int32_t s = (*p)[size_t(r) * f.width + c];
                if (f.limitedRange)
                    s = std::min(std::max(s, reserved), (1 << f.depth) - reserved - 1);
                out.push_back(uint8_t(s));
                if (bytes == 2)
                    out.push_back(uint8_t(s >> 8));
            }
    return out;
}

std::vector<uint8_t> gatheredParts(const iovec* parts, int count)
{
    std::vector<uint8_t> all;
    for (int n = 0; n < count; ++n) {
        const uint8_t* p = static_cast<const uint8_t*>(parts[n].iov_base);
        all.insert(all.end(), p, p + parts[n].iov_len);
    }
    return all;
}

// The frame turned into its 4:2:0, 4:2:2 or 4:4:0 frame where it lies, at
// every depth, at the awkward sizes (odd widths, heights of 1 and 2, a
// width of 1, rows narrower and wider than a vector step), for phases,
// limited range and Y4M frame lines: the same bytes as the reference,
// standing back to back at the frame's start after the frame line.
TEST(FrameInPlace, GivesTheReferenceBytesAtEveryDepthAndSize)
{
    struct Size {
        int32_t w, h;
    };
    // clang-format off
    const Size sizes[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 7}, {7, 1}, {3, 2}, {5, 3},
                          {33, 17}, {17, 2}, {40, 1}, {2, 40}, {64, 48}, {250, 3}, {97, 35}};
    // clang-format on
    int round = 0;
    for (const int32_t subsample : {kChroma420, kChroma422, kChroma440})
        for (const int32_t depth : {8, 9, 10, 12, 16})
            for (const Size s : sizes) {
                ++round;
                FrameFormat f;
                f.width = s.w;
                f.height = s.h;
                f.depth = depth;
                f.subsample = subsample;
                f.uv_ph_x = subsample == kChroma440 ? 0 : round % 4;
                f.uv_ph_y = subsample == kChroma422 ? 0 : (round / 4) % 4;
                f.limitedRange = round % 3 == 0;
                const bool frameLine = round % 2 == 0;
                SCOPED_TRACE(std::to_string(subsample) + ", " + std::to_string(s.w) + " x " +
                             std::to_string(s.h) + " at " + std::to_string(depth) +
                             " bits, phases " + std::to_string(f.uv_ph_x) + " " +
                             std::to_string(f.uv_ph_y) + (f.limitedRange ? ", limited" : "") +
                             (frameLine ? ", frame line" : ""));
                std::vector<uint8_t> input = randomBytes(size_t(frame444Bytes(f)), uint32_t(round));
                if (depth == 10)   // samples of 10 bits, a few above (used as they stand)
                    for (size_t i = 1; i < input.size(); i += 2)
                        input[i] = i % 37 == 1 ? 0xFF : input[i] & 3;
                const std::vector<uint8_t> expected = depth > 8 ? referenceFrame<uint16_t>(input, f)
                                                                : referenceFrame<uint8_t>(input, f);

                // The frame in a block of its own size, so that the sanitizers
                // see any step past it.
                uint8_t* frame = static_cast<uint8_t*>(std::malloc(input.size()));
                std::memcpy(frame, input.data(), input.size());
                std::vector<int32_t> t(size_t(intermediateValueCount(s.w, s.h)) + 1);
                iovec parts[kPartsPerFrame];
                const int count = convertFrameInPlace(frame, f, frameLine, t.data(), parts);
                ASSERT_EQ(count, frameLine ? 2 : 1);
                if (frameLine) {
                    EXPECT_EQ(
                        std::string(static_cast<const char*>(parts[0].iov_base), parts[0].iov_len),
                        kY4mFrameLine);
                }
                EXPECT_EQ(parts[count - 1].iov_base, frame);   // in place
                EXPECT_EQ(int64_t(parts[count - 1].iov_len), subsampledFrameBytes(f));
                const std::vector<uint8_t> got = gatheredParts(parts + count - 1, 1);
                EXPECT_EQ(got, expected);
                std::free(frame);
            }
}

// Words are little-endian in files, whatever the host: at 10 bits U's
// bytes 00 04 are 1024, clipped to 1023 (FF 03); V's 34 01 are 308 and stay.
// Read the other way round they would be 4 and 13313.
TEST(FrameInPlace, SamplesAreLittleEndianWordsOutsideMemory)
{
    FrameFormat f;
    f.width = 4;
    f.height = 2;
    f.depth = 10;
    std::vector<uint8_t> frame;
    for (int n = 0; n < 8; ++n)
        frame.insert(frame.end(), {uint8_t(n), 0x12});   // Y, as it stands
    for (int n = 0; n < 8; ++n)
        frame.insert(frame.end(), {0x00, 0x04});
    for (int n = 0; n < 8; ++n)
        frame.insert(frame.end(), {0x34, 0x01});
    std::vector<int32_t> t(8);
    iovec parts[kPartsPerFrame];
    ASSERT_EQ(convertFrameInPlace(frame.data(), f, false, t.data(), parts), 1);
    const std::vector<uint8_t> expected = {0,    0x12, 1,    0x12, 2,    0x12, 3,    0x12,
                                           4,    0x12, 5,    0x12, 6,    0x12, 7,    0x12,
                                           0xFF, 0x03, 0xFF, 0x03, 0x34, 0x01, 0x34, 0x01};
    EXPECT_EQ(gatheredParts(parts, 1), expected);
}

// Rows that start a stride apart, gathered back to back elsewhere and in
// place, at one and at two bytes a sample.
TEST(FrameInPlace, GatherRowsTakesTheRowStartsOnlyAlsoInPlace)
{
    for (const int64_t sampleBytes : {1, 2}) {
        SCOPED_TRACE(sampleBytes);
        // Three rows of 5 samples, 16 apart; the first 2 of each go.
        const int64_t stride = 16 * sampleBytes, row = 2 * sampleBytes;
        std::vector<uint8_t> plane = randomBytes(size_t(3 * stride), uint32_t(sampleBytes));
        const std::vector<uint8_t> before = plane;
        std::vector<uint8_t> expected;
        for (int r = 0; r < 3; ++r)
            expected.insert(expected.end(), before.begin() + r * stride,
                            before.begin() + r * stride + row);
        std::vector<uint8_t> elsewhere(64, 0);
        uint8_t* end = gatherRows(plane.data(), stride, 3, row, elsewhere.data());
        EXPECT_EQ(end - elsewhere.data(), 3 * row);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), elsewhere.begin()));
        EXPECT_EQ(plane, before);

        end = gatherRows(plane.data(), stride, 3, row, plane.data());
        EXPECT_EQ(end - plane.data(), 3 * row);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), plane.begin()));
        // Into the place just after an earlier plane's rows, as V's go
        // after U's: overlapping their own rows.
        plane = before;
        end = gatherRows(plane.data() + stride / 2, stride, 2, row, plane.data() + row);
        EXPECT_EQ(end - plane.data(), 3 * row);
        EXPECT_TRUE(std::equal(before.begin() + stride / 2, before.begin() + stride / 2 + row,
                               plane.begin() + row));
        EXPECT_TRUE(std::equal(before.begin() + stride + stride / 2,
                               before.begin() + stride + stride / 2 + row,
                               plane.begin() + 2 * row));
    }
}

// More parts than one write takes (IOV_MAX), runs of empty ones among
// them: every byte in order, in as many calls as it takes.
TEST(FrameWrite, PartsBeyondWhatOneCallTakesAreAllWritten)
{
    ScratchDir dir;
    const std::vector<uint8_t> bytes = randomBytes(3 * IOV_MAX * 3, 21);
    std::vector<iovec> parts;
    std::vector<uint8_t> expected;
    size_t at = 0;
    for (int n = 0; n < 3 * IOV_MAX; ++n) {
        // 1, 2, 3 bytes in turn, and from IOV_MAX on a stretch of empty
        // parts longer than one call takes.
        const bool empty = n >= IOV_MAX && n < 2 * IOV_MAX + 7;
        const size_t length = empty ? 0 : size_t(1 + n % 3);
        parts.push_back({const_cast<uint8_t*>(bytes.data() + at), length});
        expected.insert(expected.end(), bytes.begin() + ptrdiff_t(at),
                        bytes.begin() + ptrdiff_t(at + length));
        at += length;
    }
    FILE* out = std::fopen(dir.file("parts").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(writeParts(fileno(out), parts.data(), int(parts.size())), int64_t(expected.size()));
    std::fclose(out);
    EXPECT_EQ(readFileBytes(dir.file("parts")), expected);
}

// The plan: up to four batches run in the calling thread; batches of
// small frames go out in one write; a slot a worker and one for the
// writer, all within the workers' budget.
TEST(WorkerPlan, UsesThreadsOnlyWhereTheyCanWinAndBoundsTheSlots)
{
    // One frame, or one batch, has nothing to overlap with; four do not pay
    // for a worker's start.
    for (const int32_t depth : {8, 16}) {
        EXPECT_EQ(planFrameWorkers(1, 1920, 1080, 4, depth).workers, 0);
        EXPECT_EQ(planFrameWorkers(1, 3840, 2160, 15, depth).workers, 0);
        EXPECT_EQ(planFrameWorkers(0, 64, 64, 4, depth).workers, 0);
        EXPECT_EQ(planFrameWorkers(4, 3840, 2160, 4, depth).workers, 0);
        EXPECT_EQ(planFrameWorkers(5, 3840, 2160, 4, depth).workers, 2);
        EXPECT_EQ(planFrameWorkers(30, 1920, 1080, 4, depth).workers, 4);
        EXPECT_EQ(planFrameWorkers(30, 1920, 1080, 1, depth).workers, 0);
    }
    // Tiny frames: a batch's parts (a frame line and the frame each) fit
    // one call, however many frames 1 MiB would hold.
    for (const int32_t w : {1, 2, 16}) {
        const WorkerPlan plan = planFrameWorkers(1000000, w, 1, 4);
        EXPECT_GT(plan.batch, 1) << w;
        EXPECT_LE(plan.batch * kPartsPerFrame, IOV_MAX) << w;
    }
    EXPECT_EQ(planFrameWorkers(1000000, 176, 144, 4).batch, 13);   // 1 MiB of 76,032 bytes
    // Slots: one a worker and one for the writer; 8K frames of 16 bits
    // (199 MB) get fewer workers, all within 1 GiB.
    for (const int threads : {2, 4, 15, 256}) {
        const WorkerPlan plan = planFrameWorkers(100, 1920, 1080, threads);
        EXPECT_EQ(plan.slots, plan.workers + 1) << threads;
        const WorkerPlan huge = planFrameWorkers(100, 7680, 4320, threads, 16);
        const int64_t slotBytes = huge.batch * 3 * 7680 * 4320 * 2;
        const int64_t intermediate = 7680 * 4320 / 2 * 4;
        EXPECT_GE(huge.workers, 1);
        EXPECT_LE(huge.slots * slotBytes + huge.workers * intermediate, int64_t(1) << 30)
            << threads;
    }
}

}   // namespace
