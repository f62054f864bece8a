// Colour primaries and the matrices between them, in double precision
// from the chromaticities alone (no rounded matrix of a standard is
// copied: every figure follows from the xy below).
#include "primaries.h"

#include <cmath>
#include <cstring>

namespace {

// The Bradford cone response matrix.
constexpr double kBradford[3][3] = {
    {0.8951, 0.2664, -0.1614},
    {-0.7502, 1.7135, 0.0367},
    {0.0389, -0.0685, 1.0296},
};

// The product is built in a local and copied at the end, so out may be a or b themselves;
// primariesConversion relies on this when it adapts fromRgb in place.
void multiply(const double a[3][3], const double b[3][3], double out[3][3])
{
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = (a[i][0] * b[0][j] + a[i][1] * b[1][j]) + a[i][2] * b[2][j];
    std::memcpy(out, r, sizeof r);
}

void applyTo(const double m[3][3], const double v[3], double out[3])
{
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = (m[i][0] * v[0] + m[i][1] * v[1]) + m[i][2] * v[2];
    std::memcpy(out, r, sizeof r);
}

// The inverse by cofactors; false for a matrix too near singular.
bool invert(const double m[3][3], double out[3][3])
{
    double c[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the indices cyclically puts the cofactor's sign into the order of the
            // products, so no separate (-1)^(i+j) is needed: i = 0, j = 1 gives m[1][2] m[2][0] -
            // m[1][0] m[2][2], already negated.
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c[j][i] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];   // transposed cofactor
        }
    // Expansion along the first row; c is transposed, so the cofactor of m[0][k] is c[k][0].
    const double det = (m[0][0] * c[0][0] + m[0][1] * c[1][0]) + m[0][2] * c[2][0];
    // Negated so that a NaN determinant fails too; out is still untouched here.
    if (!(std::fabs(det) > 1e-12))
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = c[i][j] / det;
    return true;
}

// XYZ of an xy with Y = 1.
bool xyzOf(const double xy[2], double out[3])
{
    if (!(std::fabs(xy[1]) > 1e-12))
        return false;
    // For 0.3127, 0.3290 this gives about 0.9505, 1, 1.0891.
    out[0] = xy[0] / xy[1];
    out[1] = 1;
    out[2] = ((1 - xy[0]) - xy[1]) / xy[1];
    return true;
}

}   // namespace

// bt709 must stay first, since exrDefaultPrimaries returns entry 0.
const NamedPrimaries kNamedPrimaries[] = {
    {"bt709",
     "BT.709",
     {{0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290}},
     {0.3127, 0.3290}},
    {"bt2020",
     "BT.2020",
     {{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290}},
     {0.3127, 0.3290}},
    {"p3d65",
     "P3-D65",
     {{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}},
     {0.3127, 0.3290}},
    {"aces-ap0",
     "ACES AP0",
     {{0.7347, 0.2653, 0.0, 1.0, 0.0001, -0.0770, 0.32168, 0.33767}},
     {0.32168, 0.33767}},
    {"aces-ap1",
     "ACES AP1",
     {{0.713, 0.293, 0.165, 0.830, 0.128, 0.044, 0.32168, 0.33767}},
     {0.32168, 0.33767}},
    {"xyz", "CIE XYZ", {{1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0 / 3, 1.0 / 3}}, {0.3127, 0.3290}},
    {"bt601-625",
     "BT.601 625-line",
     {{0.640, 0.330, 0.290, 0.600, 0.150, 0.060, 0.3127, 0.3290}},
     {0.3127, 0.3290}},
};
const size_t kNamedPrimariesCount = sizeof kNamedPrimaries / sizeof kNamedPrimaries[0];

// The match is exact, case included; the pointer is into the static table, so the caller does not
// free it.
const NamedPrimaries* primariesNamed(const char* word)
{
    for (const NamedPrimaries& p : kNamedPrimaries)
        if (std::strcmp(word, p.word) == 0)
            return &p;
    return nullptr;
}

const NamedPrimaries* primariesMatching(const Chromaticities& chromaticities)
{
    for (const NamedPrimaries& p : kNamedPrimaries) {
        bool same = true;
        // A NaN coordinate compares false and so matches no set. bt709 and bt601-625 differ only
        // in green x, by 0.01, far more than the tolerance.
        for (int k = 0; k < 8; ++k)
            same = same && std::fabs(chromaticities.xy[k] - p.chromaticities.xy[k]) <= 5e-5;
        if (same)
            return &p;
    }
    return nullptr;
}

const NamedPrimaries& exrDefaultPrimaries()
{
    return kNamedPrimaries[0];
}

bool rgbToXyzMatrix(const Chromaticities& chromaticities, double m[3][3])
{
    const double* xy = chromaticities.xy;
    // Columns: XYZ of red, green and blue up to a scale each, (x, y,
    // 1 - x - y) (which holds for a y of 0 too, as XYZ's own axes have);
    // the white's XYZ then gives the scales.
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
        p[0][k] = xy[2 * k];
        p[1][k] = xy[2 * k + 1];
        p[2][k] = (1 - xy[2 * k]) - xy[2 * k + 1];
    }
    double inverse[3][3], white[3], scale[3];
    if (!xyzOf(xy + 6, white) || !invert(p, inverse))
        return false;
    // Solves p scale = white, so the scaled columns add up to the white's XYZ, which is what RGB
    // 1, 1, 1 must give. For the xyz set p is the identity and the white is 1, 1, 1, so m comes
    // out as the identity, up to rounding.
    applyTo(inverse, white, scale);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            m[i][k] = p[i][k] * scale[k];
    return true;
}

void bradfordAdaptation(const double from[2], const double to[2], double m[3][3])
{
    double fromXyz[3] = {1, 1, 1}, toXyz[3] = {1, 1, 1};
    xyzOf(from, fromXyz);
    xyzOf(to, toXyz);
    double fromCone[3], toCone[3], inverse[3][3];
    applyTo(kBradford, fromXyz, fromCone);
    applyTo(kBradford, toXyz, toCone);
    invert(kBradford, inverse);
    double scaled[3][3];
    // Scaling row i of the cone matrix is the product diag(to / from) M; the inverse on its left
    // then leads from cone responses back to XYZ.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            scaled[i][j] = kBradford[i][j] * (toCone[i] / fromCone[i]);
    multiply(inverse, scaled, m);
}

bool primariesConversion(const NamedPrimaries& from, const NamedPrimaries& to, double m[3][3])
{
    double fromRgb[3][3], toRgb[3][3], xyzToRgb[3][3];
    if (!rgbToXyzMatrix(from.chromaticities, fromRgb) ||
        !rgbToXyzMatrix(to.chromaticities, toRgb) || !invert(toRgb, xyzToRgb))
        return false;
    // Whites written with the same decimals compare equal exactly, so bt709 to bt2020 skips the
    // adaptation and its rounding, while bt709 to aces-ap0 (0.3127 against 0.32168) takes it.
    if (from.adaptedWhite[0] != to.adaptedWhite[0] || from.adaptedWhite[1] != to.adaptedWhite[1]) {
        double adapt[3][3];
        bradfordAdaptation(from.adaptedWhite, to.adaptedWhite, adapt);
        multiply(adapt, fromRgb, fromRgb);
    }
    // The matrices act on column vectors, so the rightmost applies first: RGB to XYZ, then XYZ to
    // the second set's RGB.
    multiply(xyzToRgb, fromRgb, m);
    return true;
}
