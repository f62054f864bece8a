// The primaries matrices: every pair of named sets against matrices
// derived here in long double by another route (Cramer's rule, the
// Bradford inverse by Gauss-Jordan), the RGB to XYZ matrices against the
// figures their standards publish, and the white kept white.
#include "primaries.h"
#include "stillstack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

}   // namespace
