// quartersieve: raw planar YUV 4:4:4 to 4:2:0 with a selectable
// chroma sampling phase, in quarter-sample steps, per direction.
#ifndef QUARTERSIEVE_QUARTERSIEVE_H
#define QUARTERSIEVE_QUARTERSIEVE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "../common/cpu_features.h"

// One plane in memory, of 8-bit samples (uint8_t) or of 9- to 16-bit ones
// (uint16_t, the value in the low bits). stride and rows are the plane's
// width and height rounded up to a multiple of 16; stride counts samples,
// not bytes: data holds stride x rows samples, row r at sample r x stride.
template <class Sample> struct SamplePlane {
    int32_t stride;
    int32_t rows;
    Sample* data;
};
using PlaneBuffer = SamplePlane<uint8_t>;
using PlaneBuffer16 = SamplePlane<uint16_t>;

// The three planes of one 4:4:4 frame, all at the full luma size.
template <class Sample> struct SampleFrame {
    SamplePlane<Sample> y;
    SamplePlane<Sample> u;
    SamplePlane<Sample> v;
};
using FrameBuffers = SampleFrame<uint8_t>;
using FrameBuffers16 = SampleFrame<uint16_t>;

// ---- frame buffers and plane I/O (frame_buffers.cpp) ----

// True when width and height are at least 1 and every buffer derived from
// them (stride x rows samples of bytesPerSample bytes per plane: 1 for
// 8-bit planes, 2 for deeper ones; floor(width x height / 2) 32-bit
// intermediate values) has a size in bytes that fits a signed 32-bit value.
bool frameSizeIsValid(int32_t width, int32_t height, int32_t bytesPerSample = 1);

// Number of 32-bit values in the filter's intermediate buffer.
int64_t intermediateValueCount(int32_t width, int32_t height);

// Allocates the three planes; prints the allocation error and exits with
// status 1 when memory runs out. The size must have passed frameSizeIsValid.
FrameBuffers allocFrameBuffers(int32_t width, int32_t height);
FrameBuffers16 allocFrameBuffers16(int32_t width, int32_t height);
void freeFrameBuffers(FrameBuffers* frame);
void freeFrameBuffers(FrameBuffers16* frame);

// Allocates the filter's intermediate buffer, intermediateValueCount values,
// with the same error as the planes. Released with free.
int32_t* allocIntermediate(int32_t width, int32_t height);

// A block of bytes, with the same error as the planes. Released with free.
uint8_t* allocBytes(int64_t bytes);

// Planes of 16-bit samples go in and out of files and byte buffers as
// 16-bit little-endian words, 2 x width bytes per row; in memory they hold
// the host's values. One definition serves both sample widths.

// Reads height rows of width samples into the plane and pads it: columns
// width .. stride-1 repeat each row's last sample, rows height .. rows-1
// repeat the last row. Returns 0 when the whole plane was read, 1 when the
// input ended first (nothing is printed); bytesRead, when given, is set to
// the bytes read either way.
int readPlane(PlaneBuffer* plane, FILE* file, int32_t width, int32_t height,
              size_t* bytesRead = nullptr);
int readPlane(PlaneBuffer16* plane, FILE* file, int32_t width, int32_t height,
              size_t* bytesRead = nullptr);

// Copies height rows of width samples, stored back to back (bytes, or
// little-endian words), into the plane and pads it as readPlane does. rows
// may be the plane's own data when the stride is the width (then only the
// rows below are filled in).
void storePlaneRows(PlaneBuffer* plane, const uint8_t* rows, int32_t width, int32_t height);
void storePlaneRows(PlaneBuffer16* plane, const uint8_t* rows, int32_t width, int32_t height);

// The first samplesPerRow samples of the plane's first rows rows, back to
// back at to (bytes, or little-endian words), which may be the plane's own
// start: row r moves to r x samplesPerRow samples, at or before where it
// was and past the rows before it, so moving in row order is safe in
// place. Returns the end of what was stored. (For 8-bit planes samples are
// bytes: the third argument is the bytes per row.)
uint8_t* gatherRows(const PlaneBuffer* plane, int32_t rows, int32_t bytesPerRow, uint8_t* to);
uint8_t* gatherRows(const PlaneBuffer16* plane, int32_t rows, int32_t samplesPerRow, uint8_t* to);

// ---- chroma downsampling (chroma_filter*.cpp, chroma_dispatch.cpp) ----

// Four 12-tap filters, one per phase 0..3; each row sums to 128.
// Tap k of output position i lies over input position 2i - 5 + k.
extern const int16_t PhaseFilterTable[4][12];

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

// The subsampling of the upsampler's input: both directions halved, only
// the rows (horizontally), only the columns (vertically).
constexpr int32_t kChroma420 = 420;
constexpr int32_t kChroma422 = 422;
constexpr int32_t kChroma440 = 440;

// Eight 8-tap filters, one per fraction f/8 (f = 0 .. 7) of an input
// sample; each row sums to 128, row 0 is the identity (128 at tap 3) and
// row 8 - f is row f reversed. For an output at input position b + f/8 (b
// whole), tap k lies over input b - 3 + k. The Lanczos kernel with a = 4
// (docs/chroma-siting.md, docs/make_upsampler_taps.py).
extern const int16_t UpsampleFilterTable[8][8];

// Values upsample's intermediate holds for a 4:2:0 input: one row of
// outWidth values per input row. 4:2:2 and 4:4:0 inputs need none
// (intermediate may then be nullptr).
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
// 4:2:2 filters every row so, 4:4:0 every column, and 4:2:0 first the
// rows (outWidth values per input row into intermediate, each rounded and
// clipped as above), then the columns of that: exactly 4:4:0 applied to
// the result of 4:2:2.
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

// The vector variants (x86 only), reached through chromaKernelsFor.
void downsampleChromaSse2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate);
void downsampleChromaSse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate);
void downsampleChromaAvx2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate);
void downsampleChromaAvx2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                          int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                          int32_t* intermediate);

void downsampleChroma422Sse2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth,
                             int32_t* intermediate);
void downsampleChroma422Sse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth,
                             int32_t* intermediate);
void downsampleChroma422Avx2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth,
                             int32_t* intermediate);
void downsampleChroma422Avx2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t depth,
                             int32_t* intermediate);
void downsampleChroma440Sse2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth,
                             int32_t* intermediate);
void downsampleChroma440Sse2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth,
                             int32_t* intermediate);
void downsampleChroma440Avx2(uint8_t* uPlane, uint8_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth,
                             int32_t* intermediate);
void downsampleChroma440Avx2(uint16_t* uPlane, uint16_t* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_y, int32_t depth,
                             int32_t* intermediate);
void upsampleChromaSse2(const uint8_t* u, const uint8_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint8_t* outU, uint8_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
void upsampleChromaSse2(const uint16_t* u, const uint16_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint16_t* outU, uint16_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
void upsampleChromaAvx2(const uint8_t* u, const uint8_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint8_t* outU, uint8_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate);
void upsampleChromaAvx2(const uint16_t* u, const uint16_t* v, int32_t inStride, int32_t inWidth,
                        int32_t inHeight, uint16_t* outU, uint16_t* outV, int32_t outStride,
                        int32_t outWidth, int32_t outHeight, int32_t subsample, int32_t uv_ph_x,
                        int32_t uv_ph_y, int32_t depth, int32_t* intermediate);

// The filter as this CPU runs it (chromaKernels' downsample).
template <class Sample>
inline void downsampleChroma(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t width,
                             int32_t height, int32_t uv_ph_x, int32_t uv_ph_y, int32_t depth,
                             int32_t* intermediate)
{
    chromaKernels<Sample>().downsample(uPlane, vPlane, stride, width, height, uv_ph_x, uv_ph_y,
                                       depth, intermediate);
}

// One filter call for the chroma planes of a frame of either sample type.
template <class Sample>
inline void downsampleFrame(SampleFrame<Sample>* f, int32_t width, int32_t height, int32_t uv_ph_x,
                            int32_t uv_ph_y, int32_t depth, int32_t* intermediate)
{
    downsampleChroma(f->u.data, f->v.data, f->u.stride, width, height, uv_ph_x, uv_ph_y, depth,
                     intermediate);
}
inline void allocFrames(FrameBuffers* f, int32_t width, int32_t height)
{
    *f = allocFrameBuffers(width, height);
}
inline void allocFrames(FrameBuffers16* f, int32_t width, int32_t height)
{
    *f = allocFrameBuffers16(width, height);
}

// ---- the video range (range_clip.cpp) ----

// For limited-range material (limited true; otherwise nothing is done):
// clips the filtered chroma, the first width/2 samples of the first
// height/2 rows of U and V, to the codes the video standards (BT.709,
// BT.2100) leave for samples, 2^(depth-8) .. 2^depth - 2^(depth-8) - 1
// (1 .. 254 at 8 bits, 4 .. 1019 at 10); the codes outside are reserved for
// timing. Luma is left as it stands.
void clipVideoChroma(FrameBuffers* f, int32_t width, int32_t height, int32_t depth, bool limited);
void clipVideoChroma(FrameBuffers16* f, int32_t width, int32_t height, int32_t depth, bool limited);

// Bytes per sample in files at a depth: 1 up to 8 bits, 2 (a little-endian
// word) from 9 to 16.
inline int32_t sampleBytes(int32_t depth)
{
    return depth > 8 ? 2 : 1;
}

// ---- frame loop (frame_loop.cpp) ----

// How the frames are wrapped in the files: raw frames back to back, or
// YUV4MPEG2 (Y4M); and how the messages name the files.
struct Framing {
    bool y4mInput = false;     // a frame line before each input frame (the
                               // header read already)
    std::string header;        // written before the first frame, or empty
    bool frameLines = false;   // "FRAME" and a newline before each output frame
    std::string inputName = "the input";     // "standard input" for "-"
    std::string outputName = "the output";   // "standard output" for "-"
    // Limited-range material: the chroma clipped to the video codes
    // (clipVideoChroma).
    bool limitedRange = false;
};

// How a run ended when it did not end with the input: the frames before
// the one that failed are in the output, and nothing after them.
enum class RunEnding { InputEnded, ReadFailed, DamagedInput, WriteFailed, Interrupted };

// How a run ended, and what is known of why.
struct RunEnd {
    RunEnding ending = RunEnding::InputEnded;
    int32_t frames = 0;    // frames written, the last count printed (0: none)
    std::string detail;    // DamagedInput: what is wrong, in detail
    std::string reason;    // ReadFailed, WriteFailed: which file and why
    // The input ended inside a frame (a pipe's, or a file cut short while
    // it was read): the bytes it held (-1: it ended between frames) of a
    // frame of frameBytes.
    int64_t partBytes = -1;
    int64_t frameBytes = 0;
};

// The reason lines of failures: "cannot read NAME: <the system's reason>",
// "cannot write NAME: <the system's reason>" (or, for a write that took
// fewer bytes without an error, "cannot write NAME: wrote N of M bytes"),
// "cannot cut NAME back to N bytes: <the system's reason>". error is
// errno as the failing call left it.
std::string readFailure(const std::string& name, int error);
std::string writeFailure(const std::string& name, int error, int64_t written, int64_t asked);
std::string cutFailure(const std::string& name, int error, int64_t bytes);

// Ends the count's line when a count was printed, then prints the message
// of an ending other than InputEnded (a failure with its reason line) and
// ends the process: status 1 after an error, by the signal after an
// interrupt. For InputEnded it warns of a part frame the input ended in,
// and returns.
void finishRun(const RunEnd& end);

// Converts 4:4:4 frames of depth-bit samples (8: bytes; 9 to 16:
// little-endian words) from input to 4:2:0 frames written whole to the
// output descriptor until the input ends, printing the running count to
// standard error; returns the number of frames written. The size must have
// passed frameSizeIsValid and the phases must be 0..3. The frames go after
// what the output held where it stood (outputStart). After a read error
// (other than the end of the input), a short write or an interrupt, a
// regular output is cut back to that start and the frames written before
// it, and the message is printed (finishRun); a failed allocation prints
// its message. Either ends the process.
int32_t convertFrames(FILE* input, int output, int32_t width, int32_t height, int32_t uv_ph_x,
                      int32_t uv_ph_y, int32_t depth = 8, const Framing& framing = Framing());

// ---- frames in parallel (frame_workers.cpp) ----

// How frames frames of width x height are shared among at most threads
// workers: batch frames are read and filtered at once (many small frames,
// about 1 MiB, but never so many that fewer than two workers get work from
// five frames on), and workers start (about four batches each, their
// buffers and two batches each within 1 GiB together, one at least).
struct WorkerPlan {
    int64_t batch;
    int64_t workers;
};
WorkerPlan planFrameWorkers(int64_t frames, int32_t width, int32_t height, int threads,
                            int32_t depth = 8);

// convertFrames with threads workers, for an input that is a regular file,
// its frames from offset inputStart to its end: workers read whole frames
// at their offsets and filter them, the calling thread writes them in
// order and prints the count, once per frame, as convertFrames does. A
// partial last frame is dropped. A read or write error or an interrupt
// ends the process as convertFrames does, the output holding exactly the
// frames before the first that did not complete.
int32_t convertFramesParallel(int input, int output, int32_t width, int32_t height, int32_t uv_ph_x,
                              int32_t uv_ph_y, int threads, int32_t depth = 8,
                              const Framing& framing = Framing(), int64_t inputStart = 0);

// convertFrames with threads threads for inputs read in order (pipes,
// FIFOs, devices): one thread reads frames, workers filter them, the
// calling thread writes them in order and prints the count. The bytes, the
// count, the messages and the status are those of convertFrames, the
// partial last frame and read errors included.
int32_t convertFramesPipelined(FILE* input, int output, int32_t width, int32_t height,
                               int32_t uv_ph_x, int32_t uv_ph_y, int threads, int32_t depth = 8,
                               const Framing& framing = Framing());

#endif
