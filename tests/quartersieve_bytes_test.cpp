// quartersieve's output bytes against values worked out by hand from the
// filter taps, through the built program.
#include "filter_taps.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kProgram = QUARTERSIEVE_PATH;

constexpr int32_t kSize = 40;          // luma width and height
constexpr int32_t kHalf = kSize / 2;   // chroma width and height out
const int kStripes[2] = {9, 28};       // one even and one odd tap set each

// The tap of output i that lies over a stripe, or 0 when none does.
int tapOverStripes(int phase, int32_t i)
{
    for (int x : kStripes) {
        const int k = x - 2 * i + 5;
        if (k >= 0 && k < 12)
            return kTaps[phase][k];
    }
    return 0;
}

// One 40 x 40 frame: Y a ramp (copied as it is), U 128 with columns 9 and
// 28 at 255, V 128 with rows 9 and 28 at 0. The stripes lie 19 samples
// apart, so no output reaches both. Across a stripe of value p the one pass
// gives 128 x 128 + tap x (p - 128), the constant other pass a gain of 128:
// U = 128 + tap (255) and V = 128 - tap (0), exactly, since every tap lies
// within -64..64.
TEST(QuartersieveBytes, StripesComeOutAsTheTapsOfTheChosenPhases)
{
    std::vector<uint8_t> frame;
    for (int32_t r = 0; r < kSize; ++r)
        for (int32_t c = 0; c < kSize; ++c)
            frame.push_back(uint8_t(r * 5 + c));
    for (int32_t r = 0; r < kSize; ++r)
        for (int32_t c = 0; c < kSize; ++c)
            frame.push_back(c == kStripes[0] || c == kStripes[1] ? 255 : 128);
    for (int32_t r = 0; r < kSize; ++r)
        for (int32_t c = 0; c < kSize; ++c)
            frame.push_back(r == kStripes[0] || r == kStripes[1] ? 0 : 128);

    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), frame);
    struct Phases {
        int x, y;
    };
    for (Phases ph : {Phases{1, 3}, Phases{3, 1}, Phases{0, 2}, Phases{2, 0}}) {
        std::vector<uint8_t> expected(frame.begin(), frame.begin() + kSize * kSize);
        for (int32_t j = 0; j < kHalf; ++j)
            for (int32_t i = 0; i < kHalf; ++i)
                expected.push_back(uint8_t(128 + tapOverStripes(ph.x, i)));
        for (int32_t j = 0; j < kHalf; ++j)
            for (int32_t i = 0; i < kHalf; ++i)
                expected.push_back(uint8_t(128 - tapOverStripes(ph.y, j)));

        const ProgramResult r = runProgram(
            kProgram, {std::to_string(kSize), std::to_string(kSize), dir.file("in.yuv"),
                       dir.file("out.yuv"), "-phase", std::to_string(ph.x), std::to_string(ph.y)});
        SCOPED_TRACE("-phase " + std::to_string(ph.x) + " " + std::to_string(ph.y));
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(readFileBytes(dir.file("out.yuv")), expected);
    }
}

}   // namespace
