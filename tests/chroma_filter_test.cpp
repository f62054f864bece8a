// Known results of the chroma downsampling filter, on the reference and on
// the variant the program runs.
#include "quartersieve.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Kernel = void (*)(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                        int32_t, int32_t*);

struct KernelCase {
    const char* name;
    Kernel kernel;
};

const KernelCase kKernels[] = {
    {"scalar", downsampleChromaScalar},
    {"dispatched", downsampleChroma},
};

// A chroma plane laid out as the frame buffers hold it: stride and rows
// rounded up to 16, the picture in the top-left corner.
struct TestPlane {
    int32_t width, height, stride, rows;
    std::vector<uint8_t> bytes;
    uint8_t at(int32_t r, int32_t c) const { return bytes[size_t(r) * stride + c]; }
};

TestPlane makePlane(int32_t width, int32_t height,
                    const std::function<int(int32_t, int32_t)>& sample)
{
    TestPlane p{width, height, (width + 15) / 16 * 16, (height + 15) / 16 * 16, {}};
    // Bytes outside the picture hold a marker, to show they are neither read
    // nor written.
    p.bytes.assign(size_t(p.stride) * p.rows, 0xA5);
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c)
            p.bytes[size_t(r) * p.stride + c] = uint8_t(sample(r, c));
    return p;
}

// Runs the kernel on U = plane and V = plane with the phases given, checks
// both give the same result, and returns U.
TestPlane downsample(Kernel kernel, const TestPlane& plane, int phx, int phy)
{
    TestPlane u = plane;
    TestPlane v = plane;
    std::vector<int32_t> t(size_t(intermediateValueCount(plane.width, plane.height)) + 1);
    kernel(u.bytes.data(), v.bytes.data(), plane.stride, plane.width, plane.height,
           phx, phy, t.data());
    EXPECT_EQ(u.bytes, v.bytes);
    return u;
}

class ChromaFilterTest : public ::testing::TestWithParam<KernelCase> {};

TEST(PhaseFilterTable, EveryPhaseSumsTo128)
{
    for (const auto& row : PhaseFilterTable) {
        int sum = 0;
        for (int16_t tap : row)
            sum += tap;
        EXPECT_EQ(sum, 128);
    }
}

TEST_P(ChromaFilterTest, ConstantPlaneStaysConstantForEveryPhasePair)
{
    for (int c : {0, 1, 127, 128, 254, 255}) {
        const TestPlane in = makePlane(37, 23, [c](int, int) { return c; });
        for (int phx = 0; phx < 4; ++phx)
            for (int phy = 0; phy < 4; ++phy) {
                const TestPlane out = downsample(GetParam().kernel, in, phx, phy);
                for (int32_t j = 0; j < 11; ++j)
                    for (int32_t i = 0; i < 18; ++i)
                        ASSERT_EQ(out.at(j, i), c) << phx << phy << " at " << j << "," << i;
            }
    }
}

// Columns alternating a (even) and b (odd), the same in every row. Away from
// the borders phase 2 averages the pair and phase 0 weighs a with 66 and b
// with 62, whatever the vertical phase. The transposed plane gives the same
// for the vertical phases.
TEST_P(ChromaFilterTest, AlternatingColumnsAndRowsGiveTheKnownAverages)
{
    struct Pair { int a, b; };
    for (Pair ab : {Pair{0, 128}, Pair{255, 0}, Pair{0, 255}, Pair{10, 11}, Pair{200, 100}}) {
        const int avg2 = (ab.a + ab.b + 1) >> 1;
        const int avg0 = (66 * ab.a + 62 * ab.b + 64) >> 7;
        const TestPlane cols =
            makePlane(40, 20, [ab](int, int c) { return c % 2 == 0 ? ab.a : ab.b; });
        const TestPlane rows =
            makePlane(20, 40, [ab](int r, int) { return r % 2 == 0 ? ab.a : ab.b; });
        for (int other = 0; other < 4; ++other) {
            const TestPlane h2 = downsample(GetParam().kernel, cols, 2, other);
            const TestPlane h0 = downsample(GetParam().kernel, cols, 0, other);
            const TestPlane v2 = downsample(GetParam().kernel, rows, other, 2);
            const TestPlane v0 = downsample(GetParam().kernel, rows, other, 0);
            for (int32_t k = 3; k < 17; ++k)     // away from the borders
                for (int32_t m = 0; m < 10; ++m) {
                    ASSERT_EQ(h2.at(m, k), avg2);
                    ASSERT_EQ(h0.at(m, k), avg0);
                    ASSERT_EQ(v2.at(k, m), avg2);
                    ASSERT_EQ(v0.at(k, m), avg0);
                }
        }
    }
    // The figures the definition gives for a = 0, b = 128.
    EXPECT_EQ((0 + 128 + 1) >> 1, 64);
    EXPECT_EQ((66 * 0 + 62 * 128 + 64) >> 7, 62);
}

// A hard step: 255 in columns 0..11, 0 after. With constant rows the output
// is (T + 64) >> 7 where T = 255 x (sum of the phase-0 taps over the bright
// columns); near the step the unclipped values are 263 and -22.
TEST_P(ChromaFilterTest, HardStepIsClippedToTheByteRange)
{
    const uint8_t expected[12] = {255, 255, 255, 255, 255, 255, 76, 0, 0, 0, 0, 0};
    const TestPlane cols = makePlane(24, 6, [](int, int c) { return c <= 11 ? 255 : 0; });
    const TestPlane rows = makePlane(6, 24, [](int r, int) { return r <= 11 ? 255 : 0; });
    for (int other = 0; other < 4; ++other) {
        const TestPlane h = downsample(GetParam().kernel, cols, 0, other);
        const TestPlane v = downsample(GetParam().kernel, rows, other, 0);
        for (int32_t k = 0; k < 12; ++k)
            for (int32_t m = 0; m < 3; ++m) {
                ASSERT_EQ(h.at(m, k), expected[k]) << "column " << k;
                ASSERT_EQ(v.at(k, m), expected[k]) << "row " << k;
            }
    }
}

// Borders repeat the edge sample. A bright first column (200) reaches
// output 0 through taps 0..5 (sum 90: (200 x 90 + 64) >> 7 = 141) and no
// further output. A bright last column of an 8-wide plane reaches the last
// output through taps 6..11 (sum 38: 59) and the one before through taps
// 8..11 (sum -11: clipped to 0). Odd width 9: the last column sits under
// taps 7..11 of output 3 (sum 0) and still counts for output 3 with
// phase 2 (taps 7..11 sum 16: (200 x 16 + 64) >> 7 = 25).
TEST_P(ChromaFilterTest, BordersRepeatTheEdgeSample)
{
    struct BorderCase {
        int width, column, phase;
        std::vector<int> expected;
    };
    const BorderCase cases[] = {
        {12, 0, 0, {141, 0, 0, 0, 0, 0}},
        {8, 7, 0, {0, 0, 0, 59}},
        {9, 8, 0, {0, 0, 0, 0}},
        {9, 8, 2, {0, 0, 0, 25}},
    };
    for (const BorderCase& bc : cases) {
        const TestPlane cols = makePlane(bc.width, 5, [&](int, int c) {
            return c == bc.column ? 200 : 0;
        });
        const TestPlane rows = makePlane(5, bc.width, [&](int r, int) {
            return r == bc.column ? 200 : 0;
        });
        const TestPlane h = downsample(GetParam().kernel, cols, bc.phase, 1);
        const TestPlane v = downsample(GetParam().kernel, rows, 3, bc.phase);
        for (size_t k = 0; k < bc.expected.size(); ++k)
            for (int32_t m = 0; m < 2; ++m) {
                EXPECT_EQ(h.at(m, int32_t(k)), bc.expected[k])
                    << "width " << bc.width << " column " << k;
                EXPECT_EQ(v.at(int32_t(k), m), bc.expected[k])
                    << "height " << bc.width << " row " << k;
            }
    }
}

// Only the floor(width/2) x floor(height/2) corner is written; width or
// height 1 writes nothing at all.
TEST_P(ChromaFilterTest, WritesOnlyTheOutputCorner)
{
    struct Size { int32_t w, h; };
    for (Size s : {Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{5, 3}, Size{17, 18}, Size{33, 31}}) {
        const TestPlane in = makePlane(s.w, s.h, [](int r, int c) { return (r * 31 + c * 17) & 255; });
        const TestPlane out = downsample(GetParam().kernel, in, 1, 3);
        for (int32_t r = 0; r < in.rows; ++r)
            for (int32_t c = 0; c < in.stride; ++c) {
                if (r >= s.h / 2 || c >= s.w / 2) {
                    ASSERT_EQ(out.at(r, c), in.at(r, c))
                        << s.w << "x" << s.h << " touched " << r << "," << c;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ChromaFilterTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
