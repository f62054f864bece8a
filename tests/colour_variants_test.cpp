// Every vector variant of the conversion at a depth gives the reference's
// bytes (convertStandardPixelsReference, rgbToYuvAt per pixel): for every
// matrix, range, source depth and output depth on extreme, random and
// tied colours, for every pixel count, and for all 2^30 10-bit colours at
// one setting.
//
// A tie is a colour whose exact Y, U or V (in rational arithmetic, with the
// decimal weights) lies exactly half-way between two integers: the double
// value then sits within a few units in the last place of the half, and
// which way it rounds depends on every rounding before it, so a variant
// that changed the order or the form of any operation shows there first.
#include "kernel_variants.h"
#include "stillstack.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using StandardPixelConverter = decltype(PixelConverters::standard);

}   // namespace

namespace {

const ColourMatrix kMatrices[] = {ColourMatrix::Yuv, ColourMatrix::Bt601, ColourMatrix::Bt709,
                                  ColourMatrix::Bt2020};

std::string describe(const ColourSettings& settings, int32_t sourceDepth)
{
    return std::string(colourMatrixName(settings.matrix)) +
           (settings.fullRange ? " full" : " limited") + ", " + std::to_string(sourceDepth) +
           " to " + std::to_string(settings.depth) + " bits";
}

// Output planes with guard bytes past the samples, which no converter may
// touch.
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

struct Planes {
    std::vector<uint8_t> bytes[3];
    Planes(size_t count, const ColourSettings& settings)
    {
        for (auto& p : bytes)
            p.assign(count * size_t(bytesPerSample(settings.depth)) + kGuard, kGuardByte);
    }
};

Planes convertWith(StandardPixelConverter convert, const std::vector<uint16_t>& rgb,
                   int32_t sourceDepth, const ColourSettings& settings)
{
    const size_t count = rgb.size() / 3;
    Planes p(count, settings);
    convert(rgb.data(), count, sourceDepth, settings, p.bytes[0].data(), p.bytes[1].data(),
            p.bytes[2].data());
    return p;
}

int sampleAt(const std::vector<uint8_t>& plane, size_t n, int32_t bytes)
{
    return bytes == 1 ? plane[n] : plane[2 * n] | plane[2 * n + 1] << 8;
}

// The variant's planes against the reference's, byte for byte; the first
// difference is told by pixel, plane and both values.
::testing::AssertionResult sameAsReference(StandardPixelConverter variant,
                                           const std::vector<uint16_t>& rgb, int32_t sourceDepth,
                                           const ColourSettings& settings)
{
    const Planes want = convertWith(convertStandardPixelsReference, rgb, sourceDepth, settings);
    const Planes got = convertWith(variant, rgb, sourceDepth, settings);
    const size_t count = rgb.size() / 3;
    const int32_t bytes = bytesPerSample(settings.depth);
    for (int plane = 0; plane < 3; ++plane) {
        if (got.bytes[plane] == want.bytes[plane])
            continue;
        const char name = "YUV"[plane];
        for (size_t n = 0; n < count; ++n) {
            const int a = sampleAt(got.bytes[plane], n, bytes);
            const int b = sampleAt(want.bytes[plane], n, bytes);
            if (a != b)
                return ::testing::AssertionFailure()
                       << describe(settings, sourceDepth) << ": pixel " << n << " of " << count
                       << " (R, G, B " << rgb[3 * n] << ", " << rgb[3 * n + 1] << ", "
                       << rgb[3 * n + 2] << "), plane " << name << ": " << a << ", the reference "
                       << b;
        }
        return ::testing::AssertionFailure() << describe(settings, sourceDepth) << ": plane "
                                             << name << " written past its " << count << " samples";
    }
    return ::testing::AssertionSuccess();
}

// ---- ties ----

// The exact value of one plane as (c0 + cr R + cg G + cb B) / den, with R,
// G, B the components the formula takes as integers: the still's own for
// the BT matrices, those at the output depth for yuv.
struct ExactPlane {
    int64_t c0, cr, cg, cb, den;
};

// The three planes' exact forms. BT matrices, with Kr = A / 10^4,
// Kb = C / 10^4, Kg = W / 10^4 (W = 10^4 - A - C), T = 2^s - 1 and
// N = A R + W G + C B: Y' = N / (10^4 T), Pb = (10^4 B - N) / (2 T (10^4 -
// C)), Pr = (10^4 R - N) / (2 T (10^4 - A)); then scaled and offset as the
// range says. Yuv: the decimal coefficients over 1000.
void exactPlanes(const ColourSettings& settings, int32_t sourceDepth, ExactPlane planes[3])
{
    const int32_t d = settings.depth;
    const int64_t half = int64_t(1) << (d - 1);
    if (settings.matrix == ColourMatrix::Yuv) {
        planes[0] = {0, 299, 587, 114, 1000};
        planes[1] = {1000 * half, -147, -289, 436, 1000};
        planes[2] = {1000 * half, 615, -515, -100, 1000};
        return;
    }
    const int64_t a = settings.matrix == ColourMatrix::Bt601   ? 2990
                      : settings.matrix == ColourMatrix::Bt709 ? 2126
                                                               : 2627;
    const int64_t c = settings.matrix == ColourMatrix::Bt601   ? 1140
                      : settings.matrix == ColourMatrix::Bt709 ? 722
                                                               : 593;
    const int64_t w = 10000 - a - c;
    const int64_t t = (int64_t(1) << sourceDepth) - 1;
    const int64_t m = int64_t(1) << (d - 8);
    const int64_t top = (int64_t(1) << d) - 1;
    // Y is Y' times ys plus yOffset / (10^4 T); a chroma is Pb or Pr times cs
    // plus the centre.
    const int64_t ys = settings.fullRange ? top : 219 * m;
    const int64_t cs = settings.fullRange ? top : 224 * m;
    const int64_t yOffset = settings.fullRange ? 0 : 16 * m * 10000 * t;
    const int64_t bDen = 2 * t * (10000 - c), rDen = 2 * t * (10000 - a);
    const int64_t centre = settings.fullRange ? half : 128 * m;
    planes[0] = {yOffset, ys * a, ys * w, ys * c, 10000 * t};
    planes[1] = {centre * bDen, -cs * a, -cs * w, cs * (10000 - c), bDen};
    planes[2] = {centre * rDen, cs * (10000 - a), -cs * w, -cs * c, rDen};
}

// x^-1 modulo m, for x and m coprime (m > 1).
uint64_t inverseModulo(uint64_t x, uint64_t m)
{
    int64_t r0 = int64_t(m), r1 = int64_t(x % m), s0 = 0, s1 = 1;
    while (r1 != 0) {
        const int64_t q = r0 / r1;
        int64_t t = r0 - q * r1;
        r0 = r1;
        r1 = t;
        t = s0 - q * s1;
        s0 = s1;
        s1 = t;
    }
    return uint64_t(s0 < 0 ? s0 + int64_t(m) : s0);
}

uint64_t gcd(uint64_t a, uint64_t b)
{
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int64_t modulo(int64_t x, int64_t m)
{
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
}

// Up to `wanted` colours of sourceDepth bits, for each plane, at which the
// plane's exact value is an integer and a half: for random R and G, the B
// of 0 .. top solving 2 (c0 + cr R + cg G + cb B) = den (mod 2 den), a
// linear congruence, tried `attempts` times.
std::vector<uint16_t> tiedColours(const ColourSettings& settings, int32_t sourceDepth, int wanted,
                                  int attempts, uint32_t seed)
{
    ExactPlane planes[3];
    exactPlanes(settings, sourceDepth, planes);
    // For yuv the formula takes the components at the output depth: from a
    // deeper still their top bits (solved at the output depth, the dropped
    // bits filled at random), from a shallower one shifted up (the
    // coefficients carry the shift).
    const bool yuv = settings.matrix == ColourMatrix::Yuv;
    const int32_t drop = yuv && sourceDepth > settings.depth ? sourceDepth - settings.depth : 0;
    const int64_t lift =
        yuv && sourceDepth < settings.depth ? int64_t(1) << (settings.depth - sourceDepth) : 1;
    const int64_t top = (int64_t(1) << (sourceDepth - drop)) - 1;
    std::mt19937 rng(seed);
    std::vector<uint16_t> rgb;
    for (const ExactPlane& p : planes) {
        const int64_t mod = 2 * p.den;
        const int64_t beta = modulo(2 * p.cb * lift, mod);
        const int64_t g0 = int64_t(gcd(uint64_t(beta), uint64_t(mod)));
        const int64_t reduced = mod / g0;
        const uint64_t inverse =
            reduced > 1 ? inverseModulo(uint64_t(beta / g0), uint64_t(reduced)) : 0;
        int found = 0;
        for (int k = 0; k < attempts && found < wanted; ++k) {
            const int64_t r = int64_t(rng() % uint32_t(top + 1));
            const int64_t g = int64_t(rng() % uint32_t(top + 1));
            const int64_t gamma = modulo(p.den - 2 * (p.c0 + (p.cr * r + p.cg * g) * lift), mod);
            if (gamma % g0 != 0)
                continue;
            // The smallest solution, then every one up to top.
            for (int64_t b = int64_t((uint64_t(gamma / g0) * inverse) % uint64_t(reduced));
                 b <= top && found < wanted; b += reduced, ++found) {
                for (int64_t v : {r, g, b})
                    rgb.push_back(uint16_t(v << drop | (rng() & ((1u << drop) - 1))));
            }
        }
    }
    return rgb;
}

// ---- the colours of one setting ----

// Every combination of the extremes (0, 1, 2^s - 2, 2^s - 1, and both sides
// of the middle), random colours, random 16-bit values (bits above the
// depth set: the reference takes the whole value), and the ties.
std::vector<uint16_t> testColours(const ColourSettings& settings, int32_t sourceDepth,
                                  uint32_t seed)
{
    const uint16_t top = uint16_t((1u << sourceDepth) - 1);
    const uint16_t mid = uint16_t(1u << (sourceDepth - 1));
    const uint16_t extremes[] = {0, 1, uint16_t(top - 1), top, mid, uint16_t(mid - 1)};
    std::vector<uint16_t> rgb;
    for (uint16_t r : extremes)
        for (uint16_t g : extremes)
            for (uint16_t b : extremes)
                rgb.insert(rgb.end(), {r, g, b});
    std::mt19937 rng(seed);
    for (int n = 0; n < 3 * 1000; ++n)
        rgb.push_back(uint16_t(rng() & top));
    for (int n = 0; n < 3 * 40; ++n)
        rgb.push_back(uint16_t(rng()));
    const std::vector<uint16_t> ties = tiedColours(settings, sourceDepth, 24, 4000, seed);
    rgb.insert(rgb.end(), ties.begin(), ties.end());
    return rgb;
}

// One instance per vector level; a level this build or this CPU cannot run
// is reported as skipped, with the reason.
class StandardConverterVariantTest
    : public VariantTest<PixelConverters, pixelConvertersFor, &PixelConverters::standard> {
protected:
    void SetUp() override
    {
        VariantTest::SetUp();
        converter_ = kernel_;
    }
    StandardPixelConverter converter_ = nullptr;
};

TEST(StandardPixelConverters, TheBestVariantThisCpuSupportsIsChosen)
{
    // An x86 build has every variant.
    expectBestChosen(pixelConverters(), pixelConvertersFor, &PixelConverters::standard,
                     &convertStandardPixelsReference);
}

// The tie finder finds what it is meant to: ties where they exist (the
// exact value of a found colour is an integer and a half), and for the
// settings of the exhaustive test the colours of luma ties counted there.
TEST(StandardPixelConverters, TiesAreHalfWayBetweenIntegers)
{
    const ColourSettings bt709{10, ColourMatrix::Bt709, false};
    const std::vector<uint16_t> ties = tiedColours(bt709, 10, 8, 100000, 1);
    ASSERT_EQ(ties.size(), size_t(3 * 8));   // limited range: luma ties only
    for (size_t n = 0; n < ties.size(); n += 3) {
        // 4 (219 (2126 R + 7152 G + 722 B) + 16 10^4 1023) / (10^4 1023)
        const int64_t num = 4 * (219 * (2126 * int64_t(ties[n]) + 7152 * int64_t(ties[n + 1]) +
                                        722 * int64_t(ties[n + 2])) +
                                 16 * 10000 * 1023);
        EXPECT_EQ(2 * num % (2 * 10000 * 1023), 10000 * 1023)
            << ties[n] << ", " << ties[n + 1] << ", " << ties[n + 2];
    }
    const std::vector<uint16_t> yuv = tiedColours({10, ColourMatrix::Yuv, false}, 10, 4, 1000, 2);
    ASSERT_EQ(yuv.size(), size_t(3 * 12));
    EXPECT_EQ((299 * yuv[0] + 587 * yuv[1] + 114 * yuv[2]) % 1000, 500);
}

// Every matrix, both ranges, every source depth and every output depth.
TEST_P(StandardConverterVariantTest, MatchesTheReferenceAtEverySetting)
{
    uint32_t seed = 1;
    for (ColourMatrix matrix : kMatrices)
        for (bool full : {false, true})
            for (int32_t d = 8; d <= 16; ++d)
                for (int32_t s = 8; s <= 16; ++s) {
                    const ColourSettings settings{d, matrix, full};
                    ASSERT_TRUE(
                        sameAsReference(converter_, testColours(settings, s, seed++), s, settings));
                }
}

// Runs of every length up to a few steps and past them, so that every
// split between the vector steps and the scalar tail is seen, at both
// sample widths and in each form of the arithmetic.
TEST_P(StandardConverterVariantTest, MatchesTheReferenceForEveryCount)
{
    std::mt19937 rng(7);
    const ColourSettings settings[] = {{8, ColourMatrix::Bt709, false},
                                       {10, ColourMatrix::Bt2020, true},
                                       {16, ColourMatrix::Yuv, false},
                                       {12, ColourMatrix::Bt601, false}};
    for (const ColourSettings& c : settings)
        for (size_t count = 0; count <= 40; ++count) {
            std::vector<uint16_t> rgb(3 * count);
            for (uint16_t& v : rgb)
                v = uint16_t(rng() & 1023);
            ASSERT_TRUE(sameAsReference(converter_, rgb, 10, c)) << count << " pixels";
        }
    for (size_t count : {size_t(1023), size_t(1024), size_t(1025), size_t(4099)}) {
        std::vector<uint16_t> rgb(3 * count);
        for (uint16_t& v : rgb)
            v = uint16_t(rng());
        ASSERT_TRUE(sameAsReference(converter_, rgb, 16, {14, ColourMatrix::Bt709, true}))
            << count << " pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, StandardConverterVariantTest,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);

// convertPixelsAt runs a converter with the reference's bytes for the
// standard matrices and for yuv above 8 bits.
TEST(StandardPixelConverters, ConvertPixelsAtGivesTheReferencesBytes)
{
    for (ColourSettings settings : {ColourSettings{10, ColourMatrix::Bt709, false},
                                    ColourSettings{8, ColourMatrix::Bt2020, true},
                                    ColourSettings{12, ColourMatrix::Yuv, false}}) {
        const std::vector<uint16_t> rgb = testColours(settings, 10, 3);
        const size_t count = rgb.size() / 3;
        Planes p(count, settings);
        convertPixelsAt(rgb.data(), count, 10, settings, p.bytes[0].data(), p.bytes[1].data(),
                        p.bytes[2].data());
        const Planes want = convertWith(convertStandardPixelsReference, rgb, 10, settings);
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_TRUE(p.bytes[plane] == want.bytes[plane])
                << describe(settings, 10) << ", plane " << plane;
    }
}

// ---- every 10-bit colour ----

// All 2^30 colours of a 10-bit still at bt709, limited range, 10-bit
// output, on all the CPUs: one job per red value (1024 x 1024 pixels),
// taken in turn by the threads. The first difference found is told.
class ColourVariantsExhaustive : public StandardConverterVariantTest {};

TEST_P(ColourVariantsExhaustive, EveryTenBitColourAtBt709LimitedTenBits)
{
    const ColourSettings settings{10, ColourMatrix::Bt709, false};
    const StandardPixelConverter variant = converter_;
    std::atomic<uint32_t> nextRed{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::string failure;
    auto work = [&] {
        std::vector<uint16_t> rgb(3 * 1024);
        for (uint32_t r; !failed && (r = nextRed++) < 1024;)
            for (uint32_t g = 0; g < 1024 && !failed; ++g) {
                for (uint32_t b = 0; b < 1024; ++b) {
                    rgb[3 * b] = uint16_t(r);
                    rgb[3 * b + 1] = uint16_t(g);
                    rgb[3 * b + 2] = uint16_t(b);
                }
                const ::testing::AssertionResult same = sameAsReference(variant, rgb, 10, settings);
                if (!same) {
                    std::lock_guard<std::mutex> hold(lock);
                    if (!failed)
                        failure = same.message();
                    failed = true;
                }
            }
    };
    const unsigned threads =
        std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : 1;
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
    EXPECT_FALSE(failed) << failure;
}

INSTANTIATE_TEST_SUITE_P(Levels, ColourVariantsExhaustive,
                         ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2), levelName);

}   // namespace
