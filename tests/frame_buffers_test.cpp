// Frame buffers: sizes, the padding invariant, short reads, plane writes.
#include "quartersieve.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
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
        int32_t w, h;
        bool valid;
    };
    // clang-format off
    const Case cases[] = {
        {1, 1, true},
        {0, 1, false},
        {1, 0, false},
        {-1, 5, false},
        {5, -16, false},
        {INT32_MAX, 1, false},      // stride would be 2^31
        {1, INT32_MAX, false},
        {32768, 32767, true},       // intermediate 2147418112 bytes
        {32768, 32768, false},      // intermediate 2^31 bytes
        {46341, 46341, false},      // 46352^2 plane bytes
        {65536, 65536, false},
        {3840, 2160, true},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(frameSizeIsValid(c.w, c.h), c.valid) << c.w << " x " << c.h;
}

TEST(FrameBuffers, StrideAndRowsAreRoundedUpTo16)
{
    struct Case {
        int32_t w, h, stride, rows;
    };
    for (Case c : {Case{16, 16, 16, 16}, Case{17, 17, 32, 32}, Case{1, 1, 16, 16},
                   Case{1920, 1080, 1920, 1088}}) {
        FrameBuffers f = allocFrameBuffers(c.w, c.h);
        for (const PlaneBuffer* p : {&f.y, &f.u, &f.v}) {
            EXPECT_EQ(p->stride, c.stride);
            EXPECT_EQ(p->rows, c.rows);
            EXPECT_NE(p->data, nullptr);
        }
        freeFrameBuffers(&f);
    }
}

// After a successful read every padding column repeats its row's last
// sample and every padding row repeats the last row, over the whole stride.
TEST(FrameBuffers, ReadPlaneKeepsThePaddingInvariant)
{
    struct Size {
        int32_t w, h;
    };
    for (Size s : {Size{16, 16}, Size{17, 17}, Size{1, 1}, Size{5, 3}, Size{33, 2}, Size{15, 31}}) {
        std::vector<uint8_t> bytes = randomBytes(size_t(s.w) * s.h, uint32_t(s.w * 100 + s.h));
        FILE* in = memoryStream(bytes);
        FrameBuffers f = allocFrameBuffers(s.w, s.h);
        ASSERT_EQ(readPlane(&f.u, in, s.w, s.h), 0);
        const PlaneBuffer& p = f.u;
        for (int32_t r = 0; r < p.rows; ++r) {
            const int32_t srcRow = r < s.h ? r : s.h - 1;
            for (int32_t c = 0; c < p.stride; ++c) {
                const int32_t srcCol = c < s.w ? c : s.w - 1;
                ASSERT_EQ(p.data[size_t(r) * p.stride + c], bytes[size_t(srcRow) * s.w + srcCol])
                    << s.w << "x" << s.h << " at " << r << "," << c;
            }
        }
        std::fclose(in);
        freeFrameBuffers(&f);
    }
}

TEST(FrameBuffers, ReadPlaneReportsAnInputThatEndsEarly)
{
    std::vector<uint8_t> bytes = randomBytes(5 * 3 + 7, 7);
    FILE* in = memoryStream(bytes);
    FrameBuffers f = allocFrameBuffers(5, 3);
    EXPECT_EQ(readPlane(&f.y, in, 5, 3), 0);
    EXPECT_EQ(readPlane(&f.u, in, 5, 3), 1);   // 7 of 15 bytes left
    EXPECT_EQ(readPlane(&f.v, in, 5, 3), 1);
    std::fclose(in);
    freeFrameBuffers(&f);
}

TEST(FrameBuffers, GatherRowsTakesTheRowStartsOnlyAlsoInPlace)
{
    std::vector<uint8_t> bytes = randomBytes(5 * 3, 11);
    FILE* in = memoryStream(bytes);
    FrameBuffers f = allocFrameBuffers(5, 3);
    ASSERT_EQ(readPlane(&f.y, in, 5, 3), 0);
    std::fclose(in);

    std::vector<uint8_t> gathered(64, 0);
    uint8_t* end = gatherRows(&f.y, 3, 5, gathered.data());   // the whole plane
    end = gatherRows(&f.y, 1, 2, end);   // a 4:2:0 chroma corner of a 5 x 3 frame
    ASSERT_EQ(end - gathered.data(), 17);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), gathered.begin()));
    EXPECT_EQ(gathered[15], bytes[0]);
    EXPECT_EQ(gathered[16], bytes[1]);

    // In place, over the plane's own rows (stride 16): the rows end up back
    // to back at its start.
    end = gatherRows(&f.y, 3, 5, f.y.data);
    ASSERT_EQ(end - f.y.data, 15);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), f.y.data));
    freeFrameBuffers(&f);
}

}   // namespace
