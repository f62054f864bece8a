// Colour primaries: the named sets of chromaticities, and the 3x3 matrix
// that takes linear-light RGB in one set to another (primaries.cpp).
#ifndef STILLSTACK_PRIMARIES_H
#define STILLSTACK_PRIMARIES_H

#include <cstddef>

// CIE 1931 xy of the red, green and blue primaries and of the white, in
// the order of OpenEXR's chromaticities attribute: red x, red y, green x,
// green y, blue x, blue y, white x, white y.
struct Chromaticities {
    double xy[8];
};

// A named set: its -primaries word, its name in messages, its
// chromaticities, and the white its colours are adapted from and to (the
// white above for every set but xyz, whose values are CIE XYZ referred to
// D65: its "primaries" are the XYZ axes with white E, as OpenEXR writes
// them, but nothing is adapted to or from E).
struct NamedPrimaries {
    const char* word;
    const char* name;
    Chromaticities chromaticities;
    double adaptedWhite[2];
};

// The sets: bt709, bt2020, p3d65, aces-ap0, aces-ap1, xyz, bt601-625 (the
// primaries of -matrix bt601).
extern const NamedPrimaries kNamedPrimaries[];
extern const size_t kNamedPrimariesCount;

// The set of a word; nullptr for any other.
const NamedPrimaries* primariesNamed(const char* word);

// The set whose chromaticities these are, each within 5e-5 (what a file's
// 32-bit floats of the set's decimals hold, and no wider); nullptr when
// none is.
const NamedPrimaries* primariesMatching(const Chromaticities& chromaticities);

// The set of an OpenEXR still without a chromaticities attribute: BT.709
// primaries with a D65 white, as OpenEXR defines it.
const NamedPrimaries& exrDefaultPrimaries();

// The matrix from linear RGB in these chromaticities to CIE XYZ (Y of the
// white 1), in double precision: the primaries' XYZ columns scaled so that
// RGB 1, 1, 1 is the white. False when the chromaticities give no such
// matrix (a white of y 0, primaries on one line).
bool rgbToXyzMatrix(const Chromaticities& chromaticities, double m[3][3]);

// The Bradford adaptation from one white (xy) to another: M^-1 diag(cone
// of `to` / cone of `from`) M, with M the Bradford cone matrix.
void bradfordAdaptation(const double from[2], const double to[2], double m[3][3]);

// The matrix that takes linear RGB of one set to another: XYZ of the
// first, adapted by Bradford when their adapted whites differ, then RGB of
// the second; false when either set's chromaticities give no matrix.
bool primariesConversion(const NamedPrimaries& from, const NamedPrimaries& to, double m[3][3]);

#endif
