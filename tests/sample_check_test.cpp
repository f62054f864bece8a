// The depth check: the scalar reference against known answers, each vector
// variant held to it, and the check over a frame's planes with its message.
#include "kernel_variants.h"
#include "sample_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// count random little-endian words of at most largest.
std::vector<uint8_t> wordsBelow(size_t count, uint16_t largest, uint32_t seed)
{
    std::vector<uint8_t> bytes = randomBytes(2 * count, seed);
    for (size_t n = 0; n < count; ++n) {
        const uint16_t value = uint16_t((bytes[2 * n] | bytes[2 * n + 1] << 8) % (largest + 1u));
        bytes[2 * n] = uint8_t(value);
        bytes[2 * n + 1] = uint8_t(value >> 8);
    }
    return bytes;
}

void setWord(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

TEST(SampleCheck, TheReferenceFindsTheFirstWordAboveTheLargest)
{
    // Little-endian words: 0x03FF is 1023, 0x0400 is 1024.
    const uint8_t words[] = {0xFF, 0x03, 0x00, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x04};
    EXPECT_EQ(firstWordAboveReference(words, 5, 1023), 2);
    EXPECT_EQ(firstWordAboveReference(words, 2, 1023), 2);   // none among them: the count
    EXPECT_EQ(firstWordAboveReference(words, 5, 1024), 3);
    EXPECT_EQ(firstWordAboveReference(words, 5, 65535), 5);
    EXPECT_EQ(firstWordAboveReference(words + 1, 2, 1023), 2);   // 0x0003, 0x0000 at odd bytes
    EXPECT_EQ(firstWordAboveReference(words + 5, 1, 1023), 0);   // 0xFF04
    EXPECT_EQ(firstWordAboveReference(words, 0, 0), 0);
    EXPECT_EQ(firstWordAboveReference(words, 1, 1022), 0);
}

TEST(SampleCheck, OnlyNineToFifteenBitsAreChecked)
{
    for (int depth = 8; depth <= 16; ++depth)
        EXPECT_EQ(depthIsChecked(depth), depth >= 9 && depth <= 15) << depth;
    EXPECT_EQ(sampleAboveDepthText(1, "Y", 61166, 10),
              "frame 1, plane Y: sample 61166 exceeds 1023, the largest 10-bit value: is the "
              "input 8-bit or 16-bit?");
    EXPECT_EQ(sampleAboveDepthText(12, "V", 32768, 15),
              "frame 12, plane V: sample 32768 exceeds 32767, the largest 15-bit value: is the "
              "input 8-bit or 16-bit?");

    // The planes in order, the first sample above named; the largest value
    // itself passes, and at 8 and 16 bits nothing is looked at.
    std::vector<uint8_t> y(2 * 40, 0), u(2 * 10, 0), v(2 * 10, 0);
    setWord(&y[2 * 39], 511);
    setWord(&v[2 * 3], 600);
    setWord(&v[2 * 4], 700);
    const CheckedPlane planes[] = {{"Y", y.data(), 40}, {"U", u.data(), 10}, {"V", v.data(), 10}};
    std::string message;
    EXPECT_FALSE(planesWithinDepth(planes, 3, 9, 7, &message));
    EXPECT_EQ(message, sampleAboveDepthText(7, "V", 600, 9));
    setWord(&u[0], 512);
    EXPECT_FALSE(planesWithinDepth(planes, 3, 9, 7, &message));
    EXPECT_EQ(message, sampleAboveDepthText(7, "U", 512, 9));
    message.clear();
    EXPECT_TRUE(planesWithinDepth(planes, 3, 10, 7, &message));
    for (const int depth : {8, 16}) {
        const CheckedPlane none[] = {{"Y", nullptr, 1000}};
        EXPECT_TRUE(planesWithinDepth(none, 1, depth, 1, &message));
    }
    EXPECT_EQ(message, "");
}

class FirstWordAboveVariantTest
    : public VariantTest<SampleChecks, sampleChecksFor, &SampleChecks::firstWordAbove> {};

TEST(SampleCheckVariants, TheBestVariantThisCpuSupportsIsChosen)
{
    expectBestChosen(sampleChecks(), sampleChecksFor, &SampleChecks::firstWordAbove,
                     &firstWordAboveReference);
}

// Every count 0 to 300 (past several steps of either width and every tail)
// at every alignment of the words, every depth 9 to 15: with no word above,
// with one word above (just above the largest, or 65535) at every place, and
// with two, where the first must be found; the bytes past the count may be
// anything, above included, and are never taken.
TEST_P(FirstWordAboveVariantTest, MatchesTheReferenceAtEveryCountPlaceAndDepth)
{
    for (int depth = 9; depth <= 15; ++depth) {
        const uint16_t largest = uint16_t((1 << depth) - 1);
        for (size_t count = 0; count <= 300; ++count)
            for (size_t misalign = 0; misalign < 3; ++misalign) {
                SCOPED_TRACE("depth " + std::to_string(depth) + ", " + std::to_string(count) +
                             " words at offset " + std::to_string(misalign));
                std::vector<uint8_t> buffer(misalign + 2 * count + 64, 0xFF);
                const std::vector<uint8_t> below =
                    wordsBelow(count, largest, uint32_t(count * 16 + depth));
                std::copy(below.begin(), below.end(), buffer.begin() + ptrdiff_t(misalign));
                uint8_t* words = buffer.data() + misalign;
                ASSERT_EQ(kernel_(words, int64_t(count), largest), int64_t(count));
                for (size_t at = 0; at < count; at += 1 + at / 16) {
                    std::vector<uint8_t> one = buffer;
                    uint8_t* w = one.data() + misalign;
                    setWord(w + 2 * at, at % 2 == 0 ? uint16_t(largest + 1) : 65535);
                    if (at + 5 < count)
                        setWord(w + 2 * (at + 5), 65535);
                    ASSERT_EQ(kernel_(w, int64_t(count), largest),
                              firstWordAboveReference(w, int64_t(count), largest))
                        << "word above at " << at;
                    ASSERT_EQ(kernel_(w, int64_t(count), largest), int64_t(at));
                    // The largest itself is no word above.
                    setWord(w + 2 * at, largest);
                    ASSERT_EQ(kernel_(w, int64_t(count), largest),
                              at + 5 < count ? int64_t(at + 5) : int64_t(count));
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, FirstWordAboveVariantTest,
                         ::testing::Values(SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2),
                         levelName);

}   // namespace
