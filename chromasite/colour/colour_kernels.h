// The colour kernels: the transfers of linear light, RGB to Y'CbCr at
// depths 8 to 16 with the analog and the standard matrices, and the
// conversion of primaries (primaries.h), each with its scalar reference
// and the vector variants this CPU runs (their prototypes are
// colour_variants.h's, this folder's own).
#ifndef CHROMASITE_COLOUR_COLOUR_KERNELS_H
#define CHROMASITE_COLOUR_COLOUR_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../../common/cpu_features.h"
#include "primaries.h"

// ---- linear light to E' (transfer.cpp) ----
//
// The transfers that take a float still's linear light L to the non-linear
// E' (0 .. 1) the matrices work on, each in double precision as its
// standard writes it:
//
//   linear  E' = L
//   srgb    IEC 61966-2-1: 12.92 L up to 0.0031308, 1.055 L^(1/2.4) - 0.055
//           above
//   bt709   the BT.709 OETF: 4.5 L below 0.018, 1.099 L^0.45 - 0.099 from it
//   pq      SMPTE ST 2084, L = 1 being `nits` cd/m^2: Y = L nits / 10000,
//           E' = ((c1 + c2 Y^m1) / (1 + c3 Y^m1))^m2
//   hlg     the BT.2100 HLG OETF, L = 1 the nominal peak: sqrt(3 L) up to
//           1/12, a ln(12 L - b) + c above
//
// NaN and values below 0 are taken as 0, values above the curve's top
// (L = 1; for pq 10000 / nits, 10000 cd/m^2) as the top; each such sample
// counts as clipped. The words of each: linear, srgb, bt709, pq, hlg.
enum class Transfer { Linear, Srgb, Bt709, Pq, Hlg };
constexpr double kDefaultTransferNits = 100;

// The transfer of a word; false, leaving the result alone, for any other.
bool parseTransfer(const char* word, Transfer* transfer);
const char* transferName(Transfer transfer);

// True for the nits pq can take: above 0, at most 10000.
bool transferNitsAreValid(double nits);

// The top of the curve in linear light: 1, for pq 10000 / nits.
double transferTop(Transfer transfer, double nits);

// E' of one linear value (nits matters to pq alone), and whether the value
// is clipped on the way (NaN, below 0, above the top).
double applyTransfer(Transfer transfer, double linear, double nits);
bool transferClips(Transfer transfer, double linear, double nits);

// The value of an IEEE 754 half (binary16), exactly; and the half a float
// is, when it is one exactly (false for NaN and for floats no half holds).
float halfToFloat(uint16_t half);
bool halfOfFloat(float value, uint16_t* half);

// applyTransfer and transferClips over all 65,536 halves, indexed by the
// half's bits: the same doubles as the formula gives for each.
struct HalfTransferTable {
    Transfer transfer = Transfer::Linear;
    double nits = kDefaultTransferNits;
    std::vector<double> value;      // 65,536 entries
    std::vector<uint8_t> clipped;   // 1 where the half is clipped
};
void buildHalfTransferTable(Transfer transfer, double nits, HalfTransferTable* table);

// E' of count linear samples into out, the formula's doubles; samples that
// are halves exactly are looked up in the table when one (of the same
// transfer and nits) is given. Returns the number of clipped samples.
int64_t transferSamples(const float* linear, size_t count, Transfer transfer, double nits,
                        const HalfTransferTable* table, double* out);

// E' as a code value at depth d (8 .. 16): round(E' (2^d - 1)), half up,
// within 0 .. 2^d - 1; what -matrix yuv takes (the BT matrices take E' as
// it is).
uint16_t transferCodeValue(double ePrime, int32_t depth);

struct YuvSample {
    uint8_t y;
    uint8_t u;
    uint8_t v;
};

// 8-bit RGB to 8-bit YUV with the fixed analog coefficients: matrix yuv
// at depth 8, as colour_convert.cpp defines it (in double precision,
// rounded half up and clipped to 0 .. 255).
YuvSample rgbToYuv(uint8_t r, uint8_t g, uint8_t b);

struct ColourSettings;   // below, with the conversion at a depth

// The pixel converters, one record per vector level. Each converts count
// pixels of a raster to the Y, U and V planes, sample n of each from pixel
// n.
struct PixelConverters {
    // Matrix yuv at depth 8: R, G, B each shifted right by shift to 8
    // bits, then rgbToYuv; a byte per sample.
    void (*yuv8)(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u, uint8_t* v);
    // Every matrix at every depth (the standard matrices, and yuv above 8
    // bits): components of sourceDepth bits to samples at the settings'
    // depth, rgbToYuvAt's bytes (convertPixelsAt's layout).
    void (*standard)(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                     const ColourSettings& settings, uint8_t* y, uint8_t* u, uint8_t* v);
    // The standard matrices on a float still's signal: count pixels of E'
    // (R, G, B as doubles) to samples at the settings' depth,
    // signalToYuvAt's bytes (convertSignalPixelsReference's).
    void (*signal)(const double* signal, size_t count, const ColourSettings& settings, uint8_t* y,
                   uint8_t* u, uint8_t* v);
    // A float still's samples through its transfer: transferSamples' doubles
    // and count (the reference).
    int64_t (*transfer)(const float* linear, size_t count, Transfer transfer, double nits,
                        const HalfTransferTable* table, double* out);
};

// The converters of a level, nullptr where this build has none at that
// level (Scalar: the reference; Sse2 and Avx2 on x86 only, signal and
// transfer at Avx2 alone).
PixelConverters pixelConvertersFor(SimdLevel level);

// The converters this CPU runs, filled once: each entry from the best
// level that both the CPU supports and this build has a variant for.
const PixelConverters& pixelConverters();

// The reference yuv8 converter (rgbToYuv per pixel, the definition); its
// vector variants (x86 only) give its bytes.
void convertPixelsReference(const uint16_t* rgb, size_t count, int shift, uint8_t* y, uint8_t* u,
                            uint8_t* v);

// ---- conversion at a depth, with a matrix and a range (colour_convert.cpp) ----

// The matrix from R'G'B' to Y'CbCr: Yuv is the analog coefficients above
// (full range, the default, kept byte for byte), the others are the BT.601,
// BT.709 and BT.2020 (non-constant luminance) luma coefficients. The words
// of each: yuv, bt601, bt709, bt2020.
enum class ColourMatrix { Yuv, Bt601, Bt709, Bt2020 };

// How stills are converted: output depth 8 .. 16 bits, the matrix, and for
// the BT matrices the range (limited: 16 .. 235 and 16 .. 240 scaled to
// the depth; full: 0 .. 2^depth - 1). Yuv is always full range.
struct ColourSettings {
    int32_t depth = 8;
    ColourMatrix matrix = ColourMatrix::Yuv;
    bool fullRange = false;
};

// The matrix of a word (yuv, bt601, bt709, bt2020) and the range of a word
// (full, limited); false, leaving the result alone, for any other word.
bool parseColourMatrix(const char* word, ColourMatrix* matrix);
bool parseColourRange(const char* word, bool* fullRange);
const char* colourMatrixName(ColourMatrix matrix);

// True when the depth is 8 .. 16 and the matrix one of the four.
bool colourSettingsAreValid(const ColourSettings& settings);

// The bytes one sample of a depth takes in the planes: 1 at depth 8 (bytes
// as ever), 2 above (16-bit little-endian words holding 0 .. 2^depth - 1),
// the rule of quartersieve's files too; and the bytes a pixel takes in a
// 4:4:4 frame, three samples: a still of width x height needs
// width x height x yuv444BytesPerPixel bytes.
int32_t bytesPerSample(int32_t depth);
size_t yuv444BytesPerPixel(const ColourSettings& settings);

// One pixel at the settings' depth, each value 0 .. 2^depth - 1.
struct YuvSample16 {
    uint16_t y;
    uint16_t u;
    uint16_t v;
};

// The reference: components of sourceDepth bits (8 .. 16) to Y, U, V at the
// settings, as colour_convert.cpp defines them. Matrix Yuv at depth 8 is
// rgbToYuv of the components' top 8 bits.
YuvSample16 rgbToYuvAt(uint16_t r, uint16_t g, uint16_t b, int32_t sourceDepth,
                       const ColourSettings& settings);

// The standard matrices (bt601, bt709, bt2020) on the signal itself: E'
// of R, G and B as doubles to Y, Cb, Cr at the settings. rgbToYuvAt of an
// integer still is this of v / (2^s - 1); a float still's signal is its
// transfer's E'. One definition for both.
YuvSample16 signalToYuvAt(double r, double g, double b, const ColourSettings& settings);

// Converts count pixels (R, G, B of sourceDepth bits) to the Y, U and V
// planes: sample n of each from pixel n, a byte at depth 8, a 16-bit
// little-endian word (bytes 2n and 2n + 1) above. Matrix Yuv at depth 8
// runs pixelConverters' yuv8 (convertPixelsReference's bytes); the rest
// runs its standard entry (rgbToYuvAt's bytes).
void convertPixelsAt(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                     const ColourSettings& settings, uint8_t* y, uint8_t* u, uint8_t* v);

// How a float still's linear light becomes a signal: the transfer, pq's
// nits, and the half table of that transfer and nits (or nullptr: every
// sample through the formula, the same doubles).
//
// Before the transfer, when convertPrimaries, the linear RGB of each pixel
// goes through the 3x3 matrix (primariesConversion, primaries.h), in double
// precision: R = (m00 R + m01 G) + m02 B, and so on. An integer still
// given as linear light (-light linear) has none of the half table: its
// component v of depth b bits is the linear light v / (2^b - 1).
struct LinearLight {
    Transfer transfer = Transfer::Linear;
    double nits = kDefaultTransferNits;
    const HalfTransferTable* halfTable = nullptr;
    bool convertPrimaries = false;
    double primaries[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// The linear light of count pixels (3 x count values) in double precision,
// from a float still's floats (linear, when not nullptr) or an integer
// still's components of depth bits, v / (2^depth - 1), then through the
// light's primaries matrix when it has one; into out.
void linearPixels(const float* linear, const uint16_t* components, int32_t depth, size_t count,
                  const LinearLight& light, double* out);

// The same for count pixels, from floats (linear, when not nullptr) or
// components of depth bits, into the planes in convertPixelsAt's layout;
// returns the number of clipped samples.
int64_t convertLinearPixels(const float* linear, const uint16_t* components, int32_t depth,
                            size_t count, const ColourSettings& settings, const LinearLight& light,
                            uint8_t* y, uint8_t* u, uint8_t* v);

// The standard matrices over count pixels of signal (E' of R, G, B, R, G,
// B, ... as doubles) to the planes in convertPixelsAt's layout:
// signalToYuvAt per pixel, the definition; and its AVX2 variant (x86
// only, four pixels a register, its operations in its order), which gives
// its bytes. pixelConverters' signal entry is the one to run.
void convertSignalPixelsReference(const double* signal, size_t count,
                                  const ColourSettings& settings, uint8_t* y, uint8_t* u,
                                  uint8_t* v);

// pixelConverters' standard entry: the reference is rgbToYuvAt per pixel
// and defines the result; the vector variants (x86 only: SSE2 with two
// pixels a register, AVX2 with four) do its IEEE operations in its order,
// divisions included, and give its bytes.
void convertStandardPixelsReference(const uint16_t* rgb, size_t count, int32_t sourceDepth,
                                    const ColourSettings& settings, uint8_t* y, uint8_t* u,
                                    uint8_t* v);

// The primaries of a standard matrix's signal, which -primaries converts
// to: BT.709's for bt709, BT.2020's for bt2020, BT.601's 625-line set
// (EBU) for bt601; nullptr for yuv, which names none.
const NamedPrimaries* primariesOfMatrix(ColourMatrix matrix);

#endif
