// Frame buffers: sizes, the padding invariant, short reads, plane writes,
// for planes of 8-bit and of 16-bit samples.
#include "quartersieve.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        {INT32_MAX, 1, 1, false},      // stride would be 2^31
        {1, INT32_MAX, 1, false},
        {32768, 32767, 1, true},       // intermediate 2147418112 bytes
        {32768, 32768, 1, false},      // intermediate 2^31 bytes
        {46341, 46341, 1, false},      // 46352^2 plane bytes
        {65536, 65536, 1, false},
        {3840, 2160, 1, true},
        {1, 1, 2, true},
        {0, 1, 2, false},
        {32768, 32767, 2, false},      // 2^30 samples: 2^31 plane bytes
        {32768, 16384, 2, true},       // 2^29 samples: 2^30 plane bytes
        {32768, 32753, 2, false},      // rows 32768: 2^31 plane bytes, intermediate fits
        {3840, 2160, 2, true},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(frameSizeIsValid(c.w, c.h, c.bytesPerSample), c.valid)
            << c.w << " x " << c.h << ", " << c.bytesPerSample << " bytes per sample";
    EXPECT_TRUE(frameSizeIsValid(32768, 32767));   // one byte per sample unless told
}

// The allocation and the file layout of each sample width: a sample of a
// file is a byte, or a 16-bit little-endian word.
template <class Sample> SampleFrame<Sample> allocFrame(int32_t w, int32_t h);
template <> FrameBuffers allocFrame<uint8_t>(int32_t w, int32_t h)
{
    return allocFrameBuffers(w, h);
}
template <> FrameBuffers16 allocFrame<uint16_t>(int32_t w, int32_t h)
{
    return allocFrameBuffers16(w, h);
}

template <class Sample> uint32_t fileSample(const std::vector<uint8_t>& bytes, size_t n)
{
    if (sizeof(Sample) == 1)
        return bytes[n];
    return uint32_t(bytes[2 * n]) | uint32_t(bytes[2 * n + 1]) << 8;
}

template <class Sample> class FrameBuffers : public ::testing::Test {
};
using SampleTypes = ::testing::Types<uint8_t, uint16_t>;
class SampleName {
public:
    template <class T> static std::string GetName(int) { return sizeof(T) == 1 ? "8bit" : "16bit"; }
};
TYPED_TEST_SUITE(FrameBuffers, SampleTypes, SampleName);

TYPED_TEST(FrameBuffers, StrideAndRowsAreRoundedUpTo16Samples)
{
    struct Case {
        int32_t w, h, stride, rows;
    };
    for (Case c : {Case{16, 16, 16, 16}, Case{17, 17, 32, 32}, Case{1, 1, 16, 16},
                   Case{1920, 1080, 1920, 1088}}) {
        SampleFrame<TypeParam> f = allocFrame<TypeParam>(c.w, c.h);
        for (const SamplePlane<TypeParam>* p : {&f.y, &f.u, &f.v}) {
            EXPECT_EQ(p->stride, c.stride);
            EXPECT_EQ(p->rows, c.rows);
            ASSERT_NE(p->data, nullptr);
            // Every sample can be written (the sanitizers see the block's end).
            std::fill(p->data, p->data + size_t(p->stride) * p->rows, TypeParam(0));
        }
        freeFrameBuffers(&f);
    }
}

// After a successful read (readPlane) or a copy from memory
// (storePlaneRows, also in place where the stride is the width) every
// padding column repeats its row's last sample and every padding row
// repeats the last row, over the whole stride.
TYPED_TEST(FrameBuffers, ReadPlaneAndStorePlaneRowsKeepThePaddingInvariant)
{
    struct Size {
        int32_t w, h;
    };
    for (Size s : {Size{16, 16}, Size{17, 17}, Size{1, 1}, Size{5, 3}, Size{33, 2}, Size{15, 31},
                   Size{32, 5}}) {
        std::vector<uint8_t> bytes =
            randomBytes(size_t(s.w) * s.h * sizeof(TypeParam), uint32_t(s.w * 100 + s.h));
        FILE* in = memoryStream(bytes);
        SampleFrame<TypeParam> f = allocFrame<TypeParam>(s.w, s.h);
        ASSERT_EQ(readPlane(&f.u, in, s.w, s.h), 0);
        std::fclose(in);
        storePlaneRows(&f.v, bytes.data(), s.w, s.h);
        const bool inPlace = f.y.stride == s.w;
        if (inPlace) {
            std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(f.y.data));
            storePlaneRows(&f.y, reinterpret_cast<const uint8_t*>(f.y.data), s.w, s.h);
        }
        for (const SamplePlane<TypeParam>* p : {&f.u, &f.v, inPlace ? &f.y : &f.v})
            for (int32_t r = 0; r < p->rows; ++r) {
                const int32_t srcRow = r < s.h ? r : s.h - 1;
                for (int32_t c = 0; c < p->stride; ++c) {
                    const int32_t srcCol = c < s.w ? c : s.w - 1;
                    ASSERT_EQ(p->data[size_t(r) * p->stride + c],
                              fileSample<TypeParam>(bytes, size_t(srcRow) * s.w + srcCol))
                        << s.w << "x" << s.h << " at " << r << "," << c
                        << (p == &f.u ? " read" : " stored");
                }
            }
        freeFrameBuffers(&f);
    }
}

TYPED_TEST(FrameBuffers, ReadPlaneReportsAnInputThatEndsEarly)
{
    // A whole plane, then 7 of the next plane's 15 samples (and half of an
    // eighth where samples are words).
    std::vector<uint8_t> bytes = randomBytes((5 * 3 + 7) * sizeof(TypeParam) + 1, 7);
    FILE* in = memoryStream(bytes);
    SampleFrame<TypeParam> f = allocFrame<TypeParam>(5, 3);
    EXPECT_EQ(readPlane(&f.y, in, 5, 3), 0);
    EXPECT_EQ(readPlane(&f.u, in, 5, 3), 1);
    EXPECT_EQ(readPlane(&f.v, in, 5, 3), 1);
    std::fclose(in);
    freeFrameBuffers(&f);
}

TYPED_TEST(FrameBuffers, GatherRowsTakesTheRowStartsOnlyAlsoInPlace)
{
    const size_t sampleBytes = sizeof(TypeParam);
    std::vector<uint8_t> bytes = randomBytes(5 * 3 * sampleBytes, 11);
    FILE* in = memoryStream(bytes);
    SampleFrame<TypeParam> f = allocFrame<TypeParam>(5, 3);
    ASSERT_EQ(readPlane(&f.y, in, 5, 3), 0);
    std::fclose(in);

    // The whole plane, then a 4:2:0 chroma corner of a 5 x 3 frame: the
    // first two samples of row 0, in the file's layout.
    std::vector<uint8_t> gathered(64 * sampleBytes, 0);
    uint8_t* end = gatherRows(&f.y, 3, 5, gathered.data());
    end = gatherRows(&f.y, 1, 2, end);
    ASSERT_EQ(size_t(end - gathered.data()), 17 * sampleBytes);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), gathered.begin()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 2 * sampleBytes,
                           gathered.begin() + 15 * sampleBytes));

    // In place, over the plane's own rows (stride 16): the rows end up back
    // to back at its start.
    uint8_t* start = reinterpret_cast<uint8_t*>(f.y.data);
    end = gatherRows(&f.y, 3, 5, start);
    ASSERT_EQ(size_t(end - start), 15 * sampleBytes);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), start));
    freeFrameBuffers(&f);
}

// Words are little-endian in files, whatever the host: 0x34 0x12 is 0x1234.
TEST(FrameBuffers16, SamplesAreLittleEndianWordsOutsideMemory)
{
    std::vector<uint8_t> bytes = {0x34, 0x12, 0xFF, 0x00, 0x00, 0xFF};
    FILE* in = memoryStream(bytes);
    FrameBuffers16 f = allocFrameBuffers16(3, 1);
    ASSERT_EQ(readPlane(&f.u, in, 3, 1), 0);
    std::fclose(in);
    EXPECT_EQ(f.u.data[0], 0x1234);
    EXPECT_EQ(f.u.data[1], 0x00FF);
    EXPECT_EQ(f.u.data[2], 0xFF00);
    EXPECT_EQ(f.u.data[15], 0xFF00);   // the padding repeats the last sample
    f.u.data[1] = 0xBEEF;
    std::vector<uint8_t> out(6);
    gatherRows(&f.u, 1, 3, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0x34, 0x12, 0xEF, 0xBE, 0x00, 0xFF}));
    freeFrameBuffers(&f);
}

}   // namespace
