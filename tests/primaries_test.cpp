// The primaries matrices: every pair of named sets against matrices
// derived here in long double by another route (Cramer's rule, the
// Bradford inverse by Gauss-Jordan), the RGB to XYZ matrices against the
// figures their standards publish, and the white kept white. And
// -primaries and -light linear as users run stillstack: every pixel where
// that derivation and the formulas put it, auto from an OpenEXR's
// chromaticities, threads, the refusals.
#include "primaries.h"
#include "still_builders.h"
#include "stillstack.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using M3 = long double[3][3];

void mul(const M3 a, const M3 b, M3 out)
{
    M3 r = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = r[i][j];
}

// Gauss-Jordan with partial pivoting.
void inverse(const M3 m, M3 out)
{
    long double a[3][6];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 6; ++j)
            a[i][j] = j < 3 ? m[i][j] : (j - 3 == i ? 1 : 0);
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        for (int j = 0; j < 6; ++j)
            std::swap(a[c][j], a[p][j]);
        const long double d = a[c][c];
        for (int j = 0; j < 6; ++j)
            a[c][j] /= d;
        for (int r = 0; r < 3; ++r)
            if (r != c) {
                const long double f = a[r][c];
                for (int j = 0; j < 6; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[i][j + 3];
}

long double det(const M3 m)
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// RGB to XYZ: primaries' XYZ with Y = 1 (or XYZ's own axes, for a y of 0),
// scaled by Cramer's rule so that RGB 1 is the white with Y = 1.
void rgbToXyz(const long double xy[8], M3 out)
{
    M3 p;
    for (int k = 0; k < 3; ++k) {
        const long double x = xy[2 * k], y = xy[2 * k + 1];
        if (y == 0) {
            p[0][k] = x, p[1][k] = 0, p[2][k] = 1 - x;
        } else {
            p[0][k] = x / y, p[1][k] = 1, p[2][k] = (1 - x - y) / y;
        }
    }
    const long double w[3] = {xy[6] / xy[7], 1, (1 - xy[6] - xy[7]) / xy[7]};
    const long double d = det(p);
    for (int k = 0; k < 3; ++k) {
        M3 q;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                q[i][j] = j == k ? w[i] : p[i][j];
        const long double s = det(q) / d;
        for (int i = 0; i < 3; ++i)
            out[i][k] = p[i][k] * s;
    }
}

void bradford(const long double from[2], const long double to[2], M3 out)
{
    const M3 b = {
        {0.8951L, 0.2664L, -0.1614L}, {-0.7502L, 1.7135L, 0.0367L}, {0.0389L, -0.0685L, 1.0296L}};
    const long double wf[3] = {from[0] / from[1], 1, (1 - from[0] - from[1]) / from[1]};
    const long double wt[3] = {to[0] / to[1], 1, (1 - to[0] - to[1]) / to[1]};
    M3 d = {};
    for (int i = 0; i < 3; ++i) {
        long double cf = 0, ct = 0;
        for (int k = 0; k < 3; ++k)
            cf += b[i][k] * wf[k], ct += b[i][k] * wt[k];
        d[i][i] = ct / cf;
    }
    M3 bi, t;
    inverse(b, bi);
    mul(d, b, t);
    mul(bi, t, out);
}

// The sets as their standards give them, and the white each adapts from.
struct Set {
    const char* word;
    long double xy[8];
    long double white[2];
};
const Set kSets[] = {
    {"bt709", {0.64L, 0.33L, 0.30L, 0.60L, 0.15L, 0.06L, 0.3127L, 0.3290L}, {0.3127L, 0.3290L}},
    {"bt2020",
     {0.708L, 0.292L, 0.170L, 0.797L, 0.131L, 0.046L, 0.3127L, 0.3290L},
     {0.3127L, 0.3290L}},
    {"p3d65",
     {0.680L, 0.320L, 0.265L, 0.690L, 0.150L, 0.060L, 0.3127L, 0.3290L},
     {0.3127L, 0.3290L}},
    {"aces-ap0",
     {0.7347L, 0.2653L, 0.0L, 1.0L, 0.0001L, -0.0770L, 0.32168L, 0.33767L},
     {0.32168L, 0.33767L}},
    {"aces-ap1",
     {0.713L, 0.293L, 0.165L, 0.830L, 0.128L, 0.044L, 0.32168L, 0.33767L},
     {0.32168L, 0.33767L}},
    {"xyz", {1, 0, 0, 1, 0, 0, 1.0L / 3, 1.0L / 3}, {0.3127L, 0.3290L}},
    {"bt601-625", {0.64L, 0.33L, 0.29L, 0.60L, 0.15L, 0.06L, 0.3127L, 0.3290L}, {0.3127L, 0.3290L}},
};

void conversion(const Set& from, const Set& to, M3 out)
{
    M3 a, b, bi, t;
    rgbToXyz(from.xy, a);
    rgbToXyz(to.xy, b);
    inverse(b, bi);
    if (from.white[0] != to.white[0] || from.white[1] != to.white[1]) {
        M3 adapt;
        bradford(from.white, to.white, adapt);
        mul(adapt, a, a);
    }
    mul(bi, a, t);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = t[i][j];
}

// Every named set is one of the table above, and every ordered pair's
// matrix is the one derived here, each entry within 1e-12.
TEST(Primaries, EveryPairMatchesAnIndependentDerivation)
{
    ASSERT_EQ(kNamedPrimariesCount, sizeof kSets / sizeof kSets[0]);
    for (const Set& f : kSets)
        for (const Set& t : kSets) {
            const NamedPrimaries* from = primariesNamed(f.word);
            const NamedPrimaries* to = primariesNamed(t.word);
            ASSERT_NE(from, nullptr) << f.word;
            ASSERT_NE(to, nullptr) << t.word;
            double got[3][3];
            ASSERT_TRUE(primariesConversion(*from, *to, got)) << f.word << " to " << t.word;
            M3 want;
            conversion(f, t, want);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(got[i][j], double(want[i][j]), 1e-12)
                        << f.word << " to " << t.word << " [" << i << "][" << j << "]";
        }
}

// The RGB to XYZ matrices the standards publish: ACES' AP0 and AP1
// (SMPTE ST 2065-1, ACES TB-2014-004) and BT.709's, to their 10 decimals.
TEST(Primaries, RgbToXyzMatchesThePublishedMatrices)
{
    const struct {
        const char* word;
        double m[3][3];
    } cases[] = {
        {"aces-ap0",
         {{0.9525523959, 0.0, 0.0000936786},
          {0.3439664498, 0.7281660966, -0.0721325464},
          {0.0, 0.0, 1.0088251844}}},
        {"aces-ap1",
         {{0.6624541811, 0.1340042065, 0.1561876870},
          {0.2722287168, 0.6740817658, 0.0536895174},
          {-0.0055746495, 0.0040607335, 1.0103391003}}},
        {"bt709",
         {{0.4123907993, 0.3575843394, 0.1804807884},
          {0.2126390059, 0.7151686788, 0.0721923154},
          {0.0193308187, 0.1191947798, 0.9505321522}}},
        {"xyz", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    };
    for (const auto& c : cases) {
        double got[3][3];
        ASSERT_TRUE(rgbToXyzMatrix(primariesNamed(c.word)->chromaticities, got));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(got[i][j], c.m[i][j], 6e-11) << c.word << " [" << i << "][" << j << "]";
    }
}

// The white of one set is the white of the other (Bradford's whole
// point), and a set converted to itself is the identity.
TEST(Primaries, WhiteStaysWhite)
{
    for (size_t f = 0; f < kNamedPrimariesCount; ++f)
        for (size_t t = 0; t < kNamedPrimariesCount; ++t) {
            const NamedPrimaries& from = kNamedPrimaries[f];
            const NamedPrimaries& to = kNamedPrimaries[t];
            if (std::string(from.word) == "xyz" || std::string(to.word) == "xyz")
                continue;   // XYZ's white is D65's XYZ, not 1, 1, 1
            double m[3][3];
            ASSERT_TRUE(primariesConversion(from, to, m));
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(m[i][0] + m[i][1] + m[i][2], 1.0, 1e-14) << from.word << " " << to.word;
                if (f == t) {
                    for (int j = 0; j < 3; ++j)
                        EXPECT_NEAR(m[i][j], i == j ? 1.0 : 0.0, 1e-14) << from.word;
                }
            }
        }
}

// A file's floats of a set are that set; chromaticities off by more than
// a float's rounding, or of no set, are none; primaries on one line make
// no matrix; the matrices' primaries are BT.709's, BT.2020's and BT.601's
// 625-line set.
TEST(Primaries, NamesAndMatchesAndRefusals)
{
    for (size_t k = 0; k < kNamedPrimariesCount; ++k) {
        Chromaticities c = kNamedPrimaries[k].chromaticities;
        for (double& v : c.xy)
            v = double(float(v));
        EXPECT_EQ(primariesMatching(c), &kNamedPrimaries[k]) << kNamedPrimaries[k].word;
        c.xy[6] += 1e-3;
        EXPECT_EQ(primariesMatching(c), nullptr) << kNamedPrimaries[k].word;
    }
    EXPECT_EQ(primariesNamed("auto"), nullptr);
    EXPECT_EQ(primariesNamed("BT709"), nullptr);
    EXPECT_STREQ(exrDefaultPrimaries().word, "bt709");
    const Chromaticities line = {{0.1, 0.1, 0.2, 0.2, 0.3, 0.3, 0.3127, 0.3290}};
    double m[3][3];
    EXPECT_FALSE(rgbToXyzMatrix(line, m));
    const Chromaticities noWhite = {{0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3, 0.0}};
    EXPECT_FALSE(rgbToXyzMatrix(noWhite, m));
    EXPECT_STREQ(primariesOfMatrix(ColourMatrix::Bt709)->word, "bt709");
    EXPECT_STREQ(primariesOfMatrix(ColourMatrix::Bt2020)->word, "bt2020");
    EXPECT_STREQ(primariesOfMatrix(ColourMatrix::Bt601)->word, "bt601-625");
    EXPECT_EQ(primariesOfMatrix(ColourMatrix::Yuv), nullptr);
}

// ---- stillstack run on stills ----

const std::string kStillstack = STILLSTACK_PATH;

// The linear light of the stills below: greys, saturated primaries (that
// leave the gamut of a smaller set), values above 1 and below 0.
std::vector<float> testLight(int pixels)
{
    std::vector<float> rgb;
    const float values[] = {0.0f, 0.018f, 0.18f, 0.5f, 0.9f, 1.0f, 1.5f, -0.02f};
    for (int n = 0; n < pixels; ++n)
        for (int k = 0; k < 3; ++k)
            rgb.push_back(values[(n * (k + 1) + k * 3 + n / 8) % 8]);
    return rgb;
}

// An OpenEXR of floats, with a chromaticities attribute when xy is given.
std::vector<uint8_t> exrStill(const std::vector<float>& rgb, int32_t width, int32_t height,
                              const float* xy)
{
    std::vector<uint32_t> bits;
    for (float v : rgb)
        bits.push_back(floatBits(v));
    ExrRecipe r = rgbExrRecipe(bits, width, height, 2);
    if (xy != nullptr) {
        ExrAttributeSpec a{"chromaticities", "chromaticities", {}};
        for (int k = 0; k < 8; ++k) {
            const uint32_t b = floatBits(xy[k]);
            for (int i = 0; i < 4; ++i)
                a.value.push_back(uint8_t(b >> (8 * i)));
        }
        r.extras.push_back(a);
    }
    return buildExr(r);
}

long double srgbOf(long double l)
{
    l = l < 0 ? 0 : l > 1 ? 1 : l;
    return l <= 0.0031308L ? 12.92L * l : 1.055L * std::pow(l, 1 / 2.4L) - 0.055L;
}

struct Target {
    const char* matrix;
    const char* set;
    long double kr, kb;
    bool full;
    int depth;
};

// Every pixel of a frame against the conversion m, then srgb, then the
// target's matrix; a sample within 1e-6 of a rounding tie may go either
// way. Empty, or where it differs.
std::string checkFrame(const std::vector<uint8_t>& frame, const std::vector<float>& rgb, const M3 m,
                       const Target& t)
{
    const size_t pixels = rgb.size() / 3;
    const uint32_t top = (1u << t.depth) - 1;
    if (frame.size() != 3 * pixels * (t.depth > 8 ? 2 : 1))
        return "a frame of " + std::to_string(frame.size()) + " bytes";
    for (size_t n = 0; n < pixels; ++n) {
        long double e[3];
        for (int i = 0; i < 3; ++i)
            e[i] =
                srgbOf(m[i][0] * rgb[3 * n] + m[i][1] * rgb[3 * n + 1] + m[i][2] * rgb[3 * n + 2]);
        const long double y = t.kr * e[0] + (1 - t.kr - t.kb) * e[1] + t.kb * e[2];
        const long double pb = (e[2] - y) / (2 * (1 - t.kb)), pr = (e[0] - y) / (2 * (1 - t.kr));
        const long double s = 1u << (t.depth - 8), half = 1u << (t.depth - 1);
        const long double want[3] = {t.full ? top * y : (219 * y + 16) * s,
                                     t.full ? top * pb + half : (224 * pb + 128) * s,
                                     t.full ? top * pr + half : (224 * pr + 128) * s};
        for (int p = 0; p < 3; ++p) {
            const size_t at = p * pixels + n;
            const uint32_t got = t.depth == 8
                                     ? frame[at]
                                     : uint32_t(frame[2 * at]) | uint32_t(frame[2 * at + 1]) << 8;
            bool fits = false;
            for (long double hair : {-1e-6L, 0.0L, 1e-6L}) {
                long double r = std::floor(want[p] + 0.5L + hair);
                r = r < 0 ? 0 : r > top ? top : r;
                fits = fits || uint32_t(r) == got;
            }
            if (!fits)
                return "pixel " + std::to_string(n) + " plane " + "YUV"[p] + ": " +
                       std::to_string(got) + ", the formula " + std::to_string(double(want[p]));
        }
    }
    return std::string();
}

const Set& setOf(const std::string& word)
{
    for (const Set& s : kSets)
        if (word == s.word)
            return s;
    return kSets[0];
}

const Target kTargets[] = {
    {"bt709", "bt709", 0.2126L, 0.0722L, false, 10},
    {"bt2020", "bt2020", 0.2627L, 0.0593L, true, 12},
    {"bt601", "bt601-625", 0.299L, 0.114L, true, 8},
};

std::vector<std::string> argsFor(const std::string& format, const Target& t,
                                 std::vector<std::string> more, int32_t last = 0)
{
    std::vector<std::string> args = {"-f",        format,
                                     "-i",        "s",
                                     "-fidx",     "0",
                                     "-lidx",     std::to_string(last),
                                     "-o",        "out.yuv",
                                     "-matrix",   t.matrix,
                                     "-range",    t.full ? "full" : "limited",
                                     "-depth",    std::to_string(t.depth),
                                     "-transfer", "srgb"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Every named set into every matrix's primaries, from an OpenEXR of
// floats: each pixel where the derivation above puts it.
TEST(StillstackPrimaries, EverySetIntoEveryMatrix)
{
    if (!exrStillsBuiltIn())
        GTEST_SKIP() << "OpenEXR stills are not built in";
    const int32_t width = 8, height = 6;
    const std::vector<float> rgb = testLight(width * height);
    ScratchDir dir;
    writeFileBytes(dir.file("s0.exr"), exrStill(rgb, width, height, nullptr));
    for (const Set& from : kSets)
        for (const Target& t : kTargets) {
            const ProgramResult r =
                runProgram(kStillstack, argsFor("EXR", t, {"-primaries", from.word}), dir.path());
            const std::string label = std::string(from.word) + " to " + t.matrix;
            ASSERT_EQ(r.exitStatus, 0) << label << "\n" << r.out << r.err;
            EXPECT_NE(r.out.find(std::string("====Primaries \t\t: ") +
                                 primariesNamed(from.word)->name + " to " +
                                 primariesNamed(t.set)->name + " \n"),
                      std::string::npos)
                << label << "\n"
                << r.out;
            M3 m;
            conversion(from, setOf(t.set), m);
            const std::string miss = checkFrame(readFileBytes(dir.file("out.yuv")), rgb, m, t);
            EXPECT_TRUE(miss.empty()) << label << ": " << miss;
        }
}

// auto: an OpenEXR's chromaticities, a named set's as that set, others
// as they stand (with their own white, DCI's here, adapted to D65); an
// OpenEXR without them is BT.709's, which -matrix bt709 leaves as it was.
TEST(StillstackPrimaries, AutoTakesTheStillsChromaticities)
{
    if (!exrStillsBuiltIn())
        GTEST_SKIP() << "OpenEXR stills are not built in";
    const int32_t width = 8, height = 6;
    const std::vector<float> rgb = testLight(width * height);
    const Target& t = kTargets[0];
    const auto run = [&](const float* xy, std::vector<std::string> more) {
        ScratchDir dir;
        writeFileBytes(dir.file("s0.exr"), exrStill(rgb, width, height, xy));
        const ProgramResult r = runProgram(kStillstack, argsFor("EXR", t, more), dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        return readFileBytes(dir.file("out.yuv"));
    };
    const float ap0[8] = {0.7347f, 0.2653f, 0.0f, 1.0f, 0.0001f, -0.077f, 0.32168f, 0.33767f};
    EXPECT_EQ(run(ap0, {"-primaries", "auto"}), run(nullptr, {"-primaries", "aces-ap0"}));
    const std::vector<uint8_t> plain = run(nullptr, {});
    EXPECT_EQ(run(nullptr, {"-primaries", "auto"}), plain);
    EXPECT_EQ(run(nullptr, {"-primaries", "bt709"}), plain);
    EXPECT_NE(run(ap0, {"-primaries", "auto"}), plain);
    // Nor is any sample of it clipped that was not: white at 1 stays 1.
    {
        ScratchDir dir;
        const std::vector<float> white = {1, 1, 1, 0.5f, 0.5f, 0.5f, 1, 0.25f, 0.75f, 0, 1, 0};
        writeFileBytes(dir.file("s0.exr"), exrStill(white, 2, 2, nullptr));
        for (const char* word : {"auto", "bt709"}) {
            const ProgramResult r =
                runProgram(kStillstack, argsFor("EXR", t, {"-primaries", word}), dir.path());
            EXPECT_TRUE(endsWith(r.out, "0 samples were clipped to the range of -transfer srgb\n"))
                << word << "\n"
                << r.out;
        }
    }
    // DCI-P3 with DCI's white: no named set.
    const float dci[8] = {0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.314f, 0.351f};
    Set own = {"dci", {}, {}};
    for (int k = 0; k < 8; ++k)
        own.xy[k] = dci[k];
    own.white[0] = dci[6], own.white[1] = dci[7];
    M3 m;
    conversion(own, setOf(t.set), m);
    const std::string miss = checkFrame(run(dci, {"-primaries", "auto"}), rgb, m, t);
    EXPECT_TRUE(miss.empty()) << miss;
}

// The frames are the same bytes at every thread count.
TEST(StillstackPrimaries, SameBytesAtEveryThreadCount)
{
    if (!exrStillsBuiltIn())
        GTEST_SKIP() << "OpenEXR stills are not built in";
    ScratchDir dir;
    for (int i = 0; i < 6; ++i) {
        std::vector<float> rgb = testLight(64 * 9);
        for (float& v : rgb)
            v *= 1 + 0.1f * float(i);
        writeFileBytes(dir.file("s" + std::to_string(i) + ".exr"), exrStill(rgb, 64, 9, nullptr));
    }
    std::vector<uint8_t> first;
    for (const char* threads : {"1", "2", "5"}) {
        const ProgramResult r = runProgram(
            kStillstack,
            argsFor("EXR", kTargets[1], {"-primaries", "aces-ap0", "-threads", threads}, 5),
            dir.path());
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        const std::vector<uint8_t> frames = readFileBytes(dir.file("out.yuv"));
        EXPECT_EQ(frames.size(), size_t(6 * 3 * 64 * 9 * 2));
        if (first.empty())
            first = frames;
        EXPECT_EQ(frames, first) << threads << " threads";
    }
}

// -light linear: 16-bit PNG and 8 and 16-bit TIFF stills of integers as
// linear light, v / (2^b - 1), through -transfer and -primaries as a float
// still's; without it they stay code values, which -transfer refuses.
TEST(StillstackPrimaries, IntegerStillsAsLinearLight)
{
    const int32_t width = 5, height = 3;
    const struct {
        const char* format;
        const char* still;
        int bits;
    } cases[] = {{"PNG", "s0.png", 16}, {"TIFF", "s0.tif", 16}, {"TIFF", "s0.tif", 8}};
    for (const auto& c : cases) {
        if (std::string(c.format) == "PNG" ? !pngStillsBuiltIn() : !tiffStillsBuiltIn())
            continue;
        const uint32_t top = (1u << c.bits) - 1;
        std::vector<float> rgb;
        std::vector<uint32_t> values;
        for (int n = 0; n < 3 * width * height; ++n) {
            values.push_back(uint32_t(n * 7919u + n * n * 31u) % (top + 1));
            rgb.push_back(float(double(values.back()) / top));
        }
        std::vector<uint8_t> file;
        if (std::string(c.format) == "PNG") {
            std::vector<uint8_t> raw;
            for (int y = 0; y < height; ++y) {
                raw.push_back(0);
                for (int x = 0; x < 3 * width; ++x) {
                    raw.push_back(uint8_t(values[size_t(3 * width * y + x)] >> 8));
                    raw.push_back(uint8_t(values[size_t(3 * width * y + x)]));
                }
            }
            file = buildPng(uint32_t(width), uint32_t(height), 16, 2, 0, zlibStored(raw));
        } else {
            std::vector<uint8_t> data;
            for (uint32_t v : values) {
                data.push_back(uint8_t(v));
                if (c.bits == 16)
                    data.push_back(uint8_t(v >> 8));
            }
            file = buildTiff(stripTiffTags(uint32_t(width), uint32_t(height), uint16_t(c.bits), 3,
                                           2, 1, uint32_t(data.size())),
                             data);
        }
        ScratchDir dir;
        writeFileBytes(dir.file(c.still), file);
        const std::string label = std::string(c.format) + " " + std::to_string(c.bits);
        for (const char* from : {"", "aces-ap1"}) {
            const Target& t = kTargets[1];
            std::vector<std::string> more = {"-light", "linear"};
            if (*from != '\0')
                more.insert(more.end(), {"-primaries", from});
            const ProgramResult r = runProgram(kStillstack, argsFor(c.format, t, more), dir.path());
            ASSERT_EQ(r.exitStatus, 0) << label << "\n" << r.out << r.err;
            EXPECT_NE(r.out.find("====Light \t\t: linear (integer stills v / (2^b - 1)) \n"),
                      std::string::npos);
            M3 m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
            if (*from != '\0')
                conversion(setOf(from), setOf(t.set), m);
            // The values are samples rounded to floats here: each
            // within the hair checkFrame allows.
            const std::string miss = checkFrame(readFileBytes(dir.file("out.yuv")), rgb, m, t);
            EXPECT_TRUE(miss.empty()) << label << " " << from << ": " << miss;
        }
        // Without -light linear, or with -light code, the refusal of a
        // still of code values; with it but no -transfer, the refusal of
        // linear light.
        std::vector<std::string> args = {"-f",    c.format, "-i", "s",       "-fidx",     "0",
                                         "-lidx", "0",      "-o", "out.yuv", "-transfer", "srgb"};
        const bool png = std::string(c.format) == "PNG";
        for (bool code : {false, true}) {
            if (code)
                args.insert(args.end(), {"-light", "code"});
            const ProgramResult r = runProgram(kStillstack, args, dir.path());
            EXPECT_EQ(r.exitStatus, 1) << label;
            if (png)
                EXPECT_EQ(r.err, "option -transfer goes with -f TIFF or EXR (float stills), not "
                                 "with -f PNG\n");
            else
                EXPECT_TRUE(endsWith(r.out, std::string(c.still) +
                                                " holds integer code values, not linear light: "
                                                "-transfer goes with float stills only\n"))
                    << label << "\n"
                    << r.out;
        }
        ProgramResult r;
        r = runProgram(kStillstack,
                       {"-f", c.format, "-i", "s", "-fidx", "0", "-lidx", "0", "-o", "out.yuv",
                        "-light", "linear"},
                       dir.path());
        EXPECT_EQ(r.exitStatus, 1) << label;
        EXPECT_TRUE(endsWith(r.out, std::string(c.still) +
                                        " holds linear light: it needs -transfer "
                                        "linear|srgb|bt709|pq|hlg\n"))
            << label << "\n"
            << r.out;
    }
}

// Stills refused: auto on a still that states no primaries (a float TIFF,
// one of a WhitePoint alone), chromaticities that make no matrix; and auto
// on a float TIFF whose tags state P3-D65, as -primaries p3d65.
TEST(StillstackPrimaries, StillsRefused)
{
    const Target& t = kTargets[0];
    if (exrStillsBuiltIn()) {
        ScratchDir dir;
        const float line[8] = {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.3127f, 0.329f};
        writeFileBytes(dir.file("s0.exr"), exrStill(testLight(4), 2, 2, line));
        const ProgramResult r =
            runProgram(kStillstack, argsFor("EXR", t, {"-primaries", "auto"}), dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_TRUE(endsWith(r.out, "s0.exr states chromaticities that make no RGB primaries\n"))
            << r.out;
    }
    if (tiffStillsBuiltIn()) {
        ScratchDir dir;
        std::vector<uint8_t> data;
        for (float v : testLight(4)) {
            const uint32_t b = floatBits(v);
            for (int i = 0; i < 4; ++i)
                data.push_back(uint8_t(b >> (8 * i)));
        }
        std::vector<TiffTag> tags = stripTiffTags(2, 2, 32, 3, 2, 1, uint32_t(data.size()));
        tags.push_back({339, 3, {3}});   // SampleFormat: IEEE float
        writeFileBytes(dir.file("s0.tif"), buildTiff(tags, data));
        ProgramResult r =
            runProgram(kStillstack, argsFor("TIFF", t, {"-primaries", "auto"}), dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_TRUE(endsWith(r.out, "s0.tif states no primaries: -primaries auto needs a still "
                                    "that does; name its primaries instead (bt709, bt2020, "
                                    "p3d65, aces-ap0, aces-ap1, xyz or bt601-625)\n"))
            << r.out;
        r = runProgram(kStillstack, argsFor("TIFF", t, {"-primaries", "p3d65"}), dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        const std::vector<uint8_t> p3 = readFileBytes(dir.file("out.yuv"));
        // A WhitePoint alone states no primaries; with PrimaryChromaticities
        // (rationals of 1/100000) auto takes them, here P3-D65's.
        const TiffTag white = {318, 5, {31270, 100000, 32900, 100000}};
        const TiffTag primaries = {319,
                                   5,
                                   {68000, 100000, 32000, 100000, 26500, 100000, 69000, 100000,
                                    15000, 100000, 6000, 100000}};
        std::vector<TiffTag> whiteOnly = tags;
        whiteOnly.push_back(white);
        writeFileBytes(dir.file("s0.tif"), buildTiff(whiteOnly, data));
        r = runProgram(kStillstack, argsFor("TIFF", t, {"-primaries", "auto"}), dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_TRUE(endsWith(r.out, "s0.tif states no primaries: -primaries auto needs a still "
                                    "that does; name its primaries instead (bt709, bt2020, "
                                    "p3d65, aces-ap0, aces-ap1, xyz or bt601-625)\n"))
            << r.out;
        whiteOnly.push_back(primaries);
        writeFileBytes(dir.file("s0.tif"), buildTiff(whiteOnly, data));
        std::remove(dir.file("out.yuv").c_str());
        r = runProgram(kStillstack, argsFor("TIFF", t, {"-primaries", "auto"}), dir.path());
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(readFileBytes(dir.file("out.yuv")), p3);
    }
}

}   // namespace
