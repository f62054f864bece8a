// The chroma kernels: the 12-tap downsamplers (4:2:0, 4:2:2, 4:4:0), the
// matched upsampler back to 4:4:4 and the video range clip, for planes of
// bytes and of 16-bit samples, each with its scalar reference and the
// vector variants this CPU runs (their prototypes are chroma_variants.h's,
// this folder's own).
#ifndef CHROMASITE_FILTER_CHROMA_KERNELS_H
#define CHROMASITE_FILTER_CHROMA_KERNELS_H

#include <cstdint>

#include "../../common/cpu_features.h"

// The chroma subsampling of a frame: both directions halved (4:2:0), only
// the rows (4:2:2: floor(width/2) x height chroma samples), only the
// columns (4:4:0: width x floor(height/2)).
constexpr int32_t kChroma420 = 420;
constexpr int32_t kChroma422 = 422;
constexpr int32_t kChroma440 = 440;

// ---- chroma downsampling (chroma_filter*.cpp, chroma_dispatch.cpp) ----

// Four 12-tap filters, one per phase 0..3; each row sums to 128.
// Tap k of output position i lies over input position 2i - 5 + k.
extern const int16_t PhaseFilterTable[4][12];

// Number of 32-bit values in the downsamplers' intermediate buffer for a
// width x height picture.
inline int64_t intermediateValueCount(int32_t width, int32_t height)
{
    return int64_t(width) * int64_t(height) / 2;
}

// The chroma kernels for planes of one sample type: uint8_t (8-bit
// samples) or uint16_t (9 to 16 bits, the value in the low bits), one
// record per vector level.
template <class Sample> struct ChromaKernels {
    // Halves the U and V planes in both directions in place: afterwards
    // row j, column i (j < height/2, i < width/2) holds the 4:2:0 sample,
    // and nothing else in the planes is written. stride counts samples and
    // may be any value from width on: only the width x height picture is
    // read. Phases must be 0..3; depth is the samples' bits, 8 for uint8_t
    // planes, 8 .. 16 for uint16_t ones. intermediate has room for
    // intermediateValueCount(width, height) values. Every variant gives the
    // samples of downsampleChromaReference.
    void (*downsample)(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                       int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                       int32_t* intermediate);
    // Halves the U and V planes in one direction only, in place, with the
    // 12 taps of PhaseFilterTable[phase] in that direction: each output
    // is (s + 64) >> 7 of the tap sum s (the two-pass filter's result when
    // the other pass is the identity), clipped to 0 .. 2^depth - 1.
    // downsample422 halves the rows: afterwards the first width/2 samples
    // of every row hold the 4:2:2 samples. downsample440 halves the
    // columns: afterwards the first height/2 rows hold the 4:4:0 samples.
    // Nothing else in the planes is written; stride, depth, the picture
    // read and intermediate (intermediateValueCount(width, height) values)
    // as for downsample. Every variant gives the samples of
    // downsampleChroma422Reference and downsampleChroma440Reference.
    void (*downsample422)(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t depth, int32_t* intermediate);
    void (*downsample440)(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
    // Brings subsampled chroma back to the full size (4:4:4), matched to
    // the downsamplers' phases: see upsampleChromaReference. Every variant
    // gives its samples.
    void (*upsample)(const Sample* u, const Sample* v, int32_t inStride, int32_t inWidth,
                     int32_t inHeight, Sample* outU, Sample* outV, int32_t outStride,
                     int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                     int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
};

// The kernels of a level, nullptr where this build has none at that level
// (Scalar: the reference; Sse2 and Avx2 on x86 only).
template <class Sample> ChromaKernels<Sample> chromaKernelsFor(SimdLevel level);

// The kernels this CPU runs, filled once: each entry from the best level
// that both the CPU supports and this build has a variant for.
template <class Sample> const ChromaKernels<Sample>& chromaKernels();

// The reference: the plain definition of the filter, one plane at a time:
// the taps and integer sums (32 bits hold them: |s| <= 65535 x 172 x 172 <
// 2^31), each output clipped to 0 .. 2^depth - 1. Input samples are used as
// they stand, also above 2^depth - 1.
template <class Sample>
void downsampleChromaReference(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                               int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                               int32_t* intermediate);

// The one-direction filters' reference, one plane at a time: output i of
// a row (4:2:2) or of a column (4:4:0) is
// clip((sum of PhaseFilterTable[phase][k] x input[clamp(2i - 5 + k)] + 64) >> 7),
// the edges repeated as for downsample. The outputs are first put in
// intermediate, then copied into the plane.
template <class Sample>
void downsampleChroma422Reference(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                                  int32_t height, int32_t uv_ph_x, int32_t depth,
                                  int32_t* intermediate);
template <class Sample>
void downsampleChroma440Reference(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                                  int32_t height, int32_t uv_ph_y, int32_t depth,
                                  int32_t* intermediate);

// ---- chroma back to 4:4:4 (chroma_upsample*.cpp) ----

// The upsampler's subsample takes kChroma420, kChroma422 or kChroma440
// (above).

// Eight 8-tap filters, one per fraction f/8 (f = 0 .. 7) of an input
// sample; each row sums to 128, row 0 is the identity (128 at tap 3) and
// row 8 - f is row f reversed. For an output at input position b + f/8 (b
// whole), tap k lies over input b - 3 + k. The Lanczos kernel with a = 4
// (docs/chroma-siting.md, docs/make_upsampler_taps.py).
extern const int16_t UpsampleFilterTable[8][8];

// Values upsample's intermediate holds for a 4:2:0 input: one row of
// outWidth sums of the pass across per input row. 4:2:2 and 4:4:0 inputs
// need none (intermediate may then be nullptr).
inline int64_t upsampleIntermediateValueCount(int32_t outWidth, int32_t inHeight)
{
    return int64_t(outWidth) * inHeight;
}

// The upsampler's reference. Input chroma sample i of a subsampled
// direction sits at luma position 2i + phase/4 (the phase the
// downsamplers took: uv_ph_x across, uv_ph_y down, 0 .. 3; the other is
// not used for 4:2:2 and 4:4:0). Output n of that direction (luma
// position n) lies at input position (n - phase/4) / 2, that is
// (4n - phase) / 8 = b + f/8 with b = floor((4n - phase) / 8) and f the
// rest, 0 .. 7: it is
// clip((sum of UpsampleFilterTable[f][k] x input[clamp(b - 3 + k)] + 64) >> 7),
// positions outside 0 .. count - 1 repeat the edge sample, the result
// clipped to 0 .. 2^depth - 1; where f is 0 it is the input sample itself
// (clipped). Input samples are used as they stand, also above 2^depth - 1.
// With phase 0 the even outputs are the input samples, with phase p > 0
// the even ones take fraction 8 - p and the odd ones 4 - p.
//
// 4:2:2 filters every row so, 4:4:0 every column. 4:2:0 first the rows,
// their sums T = sum of taps[fx][k] x input[clamp(bx - 3 + k)] kept as
// they are (outWidth values per input row into intermediate), then the
// columns of that, rounded and clipped once:
// clip((sum of taps[fy][k] x T[clamp(by - 3 + k)] + 8192) >> 14), the 2-D
// filter of both fractions' taps multiplied (each sum fits 32 bits, also
// for samples up to 65535). Where the vertical fraction is 0 that is the
// 4:2:2 output of the row, where the horizontal one is, the 4:4:0 output of
// the column; elsewhere it is not 4:4:0 applied to 4:2:2, which rounds
// twice.
//
// Sizes: outWidth x outHeight is the luma size, at least 1 x 1; the input
// is inWidth x inHeight, at least 1 x 1, read with inStride >= inWidth,
// and the output is written with outStride >= outWidth: that picture
// alone, nothing past it. A direction that is not subsampled has the same
// count in and out. A halved direction takes any count; the downsamplers
// give floor(luma / 2) (an odd luma size's last column or row then lies
// past the last input sample and takes it, through the clamp), a
// ceil(luma / 2) input works the same way. The output planes must not
// overlap the input ones. intermediate has room for
// upsampleIntermediateValueCount(outWidth, inHeight) values for 4:2:0.
template <class Sample>
void upsampleChromaReference(const Sample* u, const Sample* v, int32_t inStride, int32_t inWidth,
                             int32_t inHeight, Sample* outU, Sample* outV, int32_t outStride,
                             int32_t outWidth, int32_t outHeight, int32_t subsample,
                             int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                             int32_t* intermediate);

// The filter as this CPU runs it (chromaKernels' downsample).
template <class Sample>
inline void downsampleChroma(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                             int32_t* intermediate)
{
    chromaKernels<Sample>().downsample(uPlane, vPlane, stride, width, height, uv_ph_x, uv_ph_y,
                                       depth, intermediate);
}

// ---- the video range (range_clip.cpp) ----

// For limited-range material: clips count samples to the codes the video
// standards (BT.709, BT.2100) leave for samples, 2^(depth-8) .. 2^depth -
// 2^(depth-8) - 1 (1 .. 254 at 8 bits, 4 .. 1019 at 10); the codes outside
// are reserved for timing. Given the filtered chroma, never the luma,
// which is left as it stands.
void clipToVideoRange(uint8_t* samples, int64_t count, int32_t depth);
void clipToVideoRange(uint16_t* samples, int64_t count, int32_t depth);

#endif
