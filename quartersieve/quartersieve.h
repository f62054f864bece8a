// quartersieve: raw planar YUV 4:4:4 to 4:2:0 (or 4:2:2, 4:4:0) with a
// selectable chroma sampling phase, in quarter-sample steps, per direction.
#ifndef QUARTERSIEVE_QUARTERSIEVE_H
#define QUARTERSIEVE_QUARTERSIEVE_H

#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "../common/cpu_features.h"
#include "../common/samples.h"
#include "../chromasite/filter/chroma_kernels.h"

// ---- one frame in memory (frame_buffers.cpp) ----
//
// A frame is converted where it was read: the 4:4:4 frame's bytes as the
// file holds them (Y, U, V, each plane width x height samples row by row,
// one byte a sample, or a 16-bit little-endian word from 9 bits on) become
// its subsampled frame at the same place, and the writer takes them from there.
// No other copy of a frame is made.

// What one run's frames are and how they are converted.
struct FrameFormat {
    int32_t width = 0;     // luma samples a row, at least 1
    int32_t height = 0;    // luma rows, at least 1
    int32_t depth = 8;     // bits per sample, 8 to 16
    int32_t uv_ph_x = 0;   // chroma phases, 0..3 quarter samples
    int32_t uv_ph_y = 0;
    // Limited-range material: the filtered chroma is clipped to the video
    // codes (clipToVideoRange).
    bool limitedRange = false;
    // The subsampled frame's layout: kChroma420, kChroma422 or kChroma440.
    // A direction that is not halved takes phase 0.
    int32_t subsample = kChroma420;
    // -up: the frames come subsampled (the layout of subsample, the chroma
    // sited at the phases) and go out as 4:4:4.
    bool upsample = false;
    // A halved direction of the input holds ceil(size / 2) chroma samples
    // (Y4M's layout) instead of floor(size / 2) (the downsampler's).
    bool chromaRoundsUp = false;
    // Interlaced frames (-fields, a Y4M input's It or Ib): each frame's two
    // fields, the top one its even rows (row 0 on), the bottom one its odd
    // rows, are filtered each on its own rows, as progressive pictures of
    // half the height, the top field's vertical phase fieldPhaseTop, the
    // bottom's fieldPhaseBottom (0..3 quarter samples of the field's own
    // rows; H.262's interlaced 4:2:0: 1 and 3); uv_ph_y is then 0. Their
    // chroma rows alternate in the frame's chroma planes, the top field's
    // in the even rows. The height is even. 4:2:2 halves no rows: its
    // fields give the progressive frame's bytes.
    bool fields = false;
    int32_t fieldPhaseTop = 1;
    int32_t fieldPhaseBottom = 3;
};

// Whether format's frames are filtered field by field: fields that halve
// the rows (4:2:0, 4:4:0).
bool filtersFields(const FrameFormat& format);

// The size of a subsampled frame's chroma planes: floor(width/2) (4:2:0,
// 4:2:2) or width (4:4:0) samples a row, floor(height/2) (4:2:0, 4:4:0)
// or height (4:2:2) rows; ceil instead of floor with chromaRoundsUp. A
// frame filtered field by field has floor(height/4) rows a field, twice
// that in all (height/2 - 1 when height/2 is odd).
int32_t chromaWidthOf(const FrameFormat& format);
int32_t chromaHeightOf(const FrameFormat& format);

// Bytes of one 4:4:4 frame (3 x width x height samples) and of one
// subsampled frame of format.subsample (width x height, then 2 x
// chromaWidthOf x chromaHeightOf samples: for 4:2:0 2 x floor(width/2) x
// floor(height/2)), without a Y4M frame line.
int64_t frame444Bytes(const FrameFormat& format);
int64_t subsampledFrameBytes(const FrameFormat& format);

// True when width and height are at least 1 and the blocks derived from
// them have sizes in bytes that fit a signed 32-bit value: a plane (width
// x height samples of bytesPerSample bytes: 1 for 8 bits, 2 above) and the
// filter's intermediate buffer (intermediateValueCount 32-bit values).
bool frameSizeIsValid(int32_t width, int32_t height, int32_t bytesPerSample = 1);

// One frame of the run as read and as written, without a Y4M frame line:
// 4:4:4 in and 4:2:0 out, or with format.upsample subsampled in and 4:4:4
// out.
int64_t inputFrameBytes(const FrameFormat& format);
int64_t outputFrameBytes(const FrameFormat& format);

// With format.upsample, the block each frame's 4:4:4 chroma is written to
// beside the frame as read (2 x width x height samples); 0 otherwise.
int64_t upsampledChromaBytes(const FrameFormat& format);

// One block for count frames as read (back to back from its start) and,
// with format.upsample, their 4:4:4 chroma after them (from a 64-byte
// boundary, frame after frame): its bytes, and where the chroma starts
// (nullptr without format.upsample). One block rather than two, so that
// its memory comes in huge pages once it is large enough.
int64_t framesBlockBytes(const FrameFormat& format, int64_t count);
uint8_t* chromaInBlock(uint8_t* block, const FrameFormat& format, int64_t count);

// The intermediate values a frame's conversion takes: the downsampler's
// intermediateValueCount, or the upsampler's
// upsampleIntermediateValueCount (none for 4:2:2 and 4:4:0).
int64_t frameIntermediateValueCount(const FrameFormat& format);

// A block for frames (one, or a batch back to back), allocated once per
// run and reused: blocks of many megabytes are aligned to 2 MiB and asked
// to be backed by huge pages, so that a frame's memory is faulted in a few
// steps instead of thousands. Prints the allocation error and exits with
// status 1 when memory runs out. Released with free.
uint8_t* allocFrameMemory(int64_t bytes);

// The filter's intermediate buffer, intermediateValueCount values, with
// the same error. Released with free.
int32_t* allocIntermediate(int32_t width, int32_t height);
// The same for a run's frames (frameIntermediateValueCount), and for
// count values.
int32_t* allocFrameIntermediate(const FrameFormat& format);
int32_t* allocIntermediateValues(int64_t count);

// Reads bytes bytes at to. Returns 0 when all of them came, 1 when the
// input ended or failed first (nothing is printed; ferror tells which);
// bytesRead, when given, is set to the bytes read either way.
int readWholeFrame(FILE* file, uint8_t* to, int64_t bytes, int64_t* bytesRead = nullptr);

// Whether every sample of a frame as read (4:4:4, or with -up subsampled)
// is within its depth (sample_check.h: 9 to 15 bits are checked); false,
// with the message naming frame (from 1), plane and value, at the first
// that is not.
bool frameWithinDepth(const uint8_t* frame, const FrameFormat& format, int64_t frame1,
                      std::string* message);

// The most parts convertFrameInPlace gives one frame: its Y4M frame line,
// and its samples; upsampleFrame's have one more (Y where it was read, the
// chroma in its own block). partsPerFrame: the most for a run's frames.
constexpr int kPartsPerFrame = 2;
constexpr int kUpsampledPartsPerFrame = 3;
int partsPerFrame(const FrameFormat& format);

// Turns one 4:4:4 frame as read (frame444Bytes at frame) into its
// subsampled frame (4:2:0, 4:2:2 or 4:4:0, as format.subsample says) in
// place: U and V are filtered where they lie (their stride is the width),
// their subsampled rows gathered right after the Y plane, which stays
// where it is, and, for limited-range material, clipped to the video
// range; the subsampled frame then stands back to back at frame,
// subsampledFrameBytes long, in the file's layout. (On a big-endian host
// the chroma's words are swapped to the host's order for the filter and
// back.) Sets parts[0 ..] to what is written for it: the Y4M frame line
// when frameLine is set, then the frame. Returns the number of parts set,
// 1 or 2. intermediate has room for intermediateValueCount(width, height)
// values.
int convertFrameInPlace(uint8_t* frame, const FrameFormat& format, bool frameLine,
                        int32_t* intermediate, iovec* parts);

// Moves rows rows of rowBytes bytes, which start strideBytes apart at
// from, back to back to to. to may be from, or before it: row r lands at
// r x rowBytes, at or before where it was and past the rows before it, so
// moving in row order is safe in place. Returns the end of what was moved.
uint8_t* gatherRows(const uint8_t* from, int64_t strideBytes, int32_t rows, int64_t rowBytes,
                    uint8_t* to);

// Brings one subsampled frame as read (subsampledFrameBytes at frame) to
// 4:4:4: its chroma planes upsampled (ChromaKernels::upsample, at the
// format's subsample and phases) into chroma (upsampledChromaBytes: U,
// then V, each width x height, in the file's layout), and for
// limited-range material clipped to the video range; the Y plane stays
// where it was read (its chroma planes are swapped to the host's order on
// a big-endian host). Sets parts[0 ..] to what is written for it: the Y4M
// frame line when frameLine is set, the Y plane, the chroma. Returns the
// number of parts set, 2 or 3. intermediate has room for
// frameIntermediateValueCount(format) values.
int upsampleFrame(uint8_t* frame, const FrameFormat& format, bool frameLine, uint8_t* chroma,
                  int32_t* intermediate, iovec* parts);

// The chroma of one frame in planes of stride samples a row, for the
// frames in memory and for the library alike (the kernels as this CPU runs
// them, the samples in the host's order): downsamplePicture filters one
// picture (a frame, or a field: height rows) in place to format.subsample
// at vertical phase phaseY, its width format.width; downsampleChromaPlanes
// a whole frame, field by field where filtersFields(format) (each field's
// chroma rows landing in its own rows, so the frame's chromaHeightOf rows
// hold them alternately from the top field's), at the start of each row;
// upsampleChromaPlanes brings a frame's subsampled chroma (chromaWidthOf x
// chromaHeightOf, inStride a row) to width x height at outStride, field by
// field where filtersFields(format). intermediate: as many values as
// frameIntermediateValueCount(format). fieldPhaseOf: the vertical phase of
// field 0 (top) or 1 (bottom).
int32_t fieldPhaseOf(const FrameFormat& format, int32_t field);
template <class Sample>
void downsamplePicture(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t height,
                       const FrameFormat& format, int32_t phaseY, int32_t* intermediate);
template <class Sample>
void downsampleChromaPlanes(Sample* uPlane, Sample* vPlane, int32_t stride,
                            const FrameFormat& format, int32_t* intermediate);
template <class Sample>
void upsampleChromaPlanes(const Sample* inU, const Sample* inV, int32_t inStride, Sample* outU,
                          Sample* outV, int32_t outStride, const FrameFormat& format,
                          int32_t* intermediate);

// A run's conversion of one frame: upsampleFrame with format.upsample,
// else convertFrameInPlace (chroma not used).
int convertFrame(uint8_t* frame, uint8_t* chroma, const FrameFormat& format, bool frameLine,
                 int32_t* intermediate, iovec* parts);

// ---- the output and the one-thread loop (frame_loop.cpp) ----

// How the frames are wrapped in the files: raw frames back to back, or
// YUV4MPEG2 (Y4M); and how the messages name the files.
struct Framing {
    bool y4mInput = false;                   // a frame line before each input frame (the
                                             // header read already)
    std::string header;                      // written before the first frame, or empty
    bool frameLines = false;                 // "FRAME" and a newline before each output frame
    std::string inputName = "the input";     // "standard input" for "-"
    std::string outputName = "the output";   // "standard output" for "-"
    // The file the first frame creates (or truncates), when the run is
    // given no open output: nothing is created before a frame is ready.
    std::string outputPath;
    // Called with the reason line when outputPath cannot be opened; it
    // ends the process (the message and the status are the caller's).
    void (*outputOpenFailed)(const std::string& why) = nullptr;
    // Set: a run that ends without a whole frame is refused (status 1,
    // the output not touched), the input named so ("the input NAME").
    std::string noFrameSubject;
};

// How a run ended when it did not end with the input: the frames before
// the one that failed are in the output, and nothing after them.
enum class RunEnding { InputEnded, ReadFailed, DamagedInput, WriteFailed, Interrupted, OpenFailed };

// How a run ended, and what is known of why.
struct RunEnd {
    RunEnding ending = RunEnding::InputEnded;
    std::string detail;   // DamagedInput: what is wrong, in detail
    std::string reason;   // ReadFailed, WriteFailed, OpenFailed: which file and why
    // The input ended inside a frame (a pipe's, or a file cut short while
    // it was read): the bytes it held (-1: it ended between frames) of a
    // 4:4:4 frame.
    int64_t partBytes = -1;
};

// The output of a run, the same for the one-thread loop and the workers'
// writer: where its frames go, how many are written, how the run ended.
struct FrameOutput {
    int fd = -1;   // given open, or opened with the first frame
    const Framing* framing = nullptr;
    std::string name;              // as the messages name it
    int64_t frameBytes = 0;        // one frame as written, its frame line included
    int64_t inputFrameBytes = 0;   // one 4:4:4 frame, as the warnings count it
    bool started = false;          // the first frame came: the output is the run's
    int64_t start = 0;             // where the output stood then
    int64_t firstFrameAt = 0;      // and after the header
    int32_t frames = 0;            // frames written whole, the count printed
    RunEnd end;
};

// The reason lines of failures: "cannot read NAME: <the system's reason>",
// "cannot write NAME: <the system's reason>" (or, for a write that took
// fewer bytes without an error, "cannot write NAME: wrote N of M bytes"),
// "cannot cut NAME back to N bytes: <the system's reason>". error is
// errno as the failing call left it.
std::string readFailure(const std::string& name, int error);
std::string writeFailure(const std::string& name, int error, int64_t written, int64_t asked);
std::string cutFailure(const std::string& name, int error, int64_t bytes);

// Sets up a run's output: descriptor fd, or with fd -1 framing.outputPath,
// which the first frame opens. Nothing is written yet: the first frames'
// write takes where the output stands (the frames go after what it held
// there, which stays) and writes the header before them.
void startOutput(FrameOutput* out, int fd, const FrameFormat& format, const Framing& framing);

// Writes count whole frames, given as partCount parts (consumed as they
// are written), and prints the running count to standard error once per
// frame ("\r     7 frames converted"); the first of them opens the output
// and writes the header. False, the ending and its reason set, when the
// output could not be opened, a write failed or an interrupt stopped it.
bool writeFrames(FrameOutput* out, iovec* parts, int partCount, int32_t count);

// Ends the run: after any ending but InputEnded a regular output is cut
// back to where it stood and the whole frames written since (none: the
// header goes too; a pipe keeps what was written); the count's line is
// ended, and the ending's message printed (a failure with its reason
// line). After an error the process ends with status 1, after an
// interrupt by the signal; so does a run that wrote no frame when
// framing.noFrameSubject is set. After InputEnded it warns of a part frame
// the input ended in, closes an output it opened itself, and returns the
// frames written.
int32_t endRun(FrameOutput* out);

// Converts 4:4:4 frames from input to subsampled frames written whole to the
// output descriptor until the input ends, in the calling thread: each frame
// read whole into one block, converted there (convertFrameInPlace) and
// written from there. Returns the frames written; a failure or an
// interrupt ends the process (endRun), as does a failed allocation. The
// size must have passed frameSizeIsValid and the phases must be 0..3.
int32_t convertFrames(FILE* input, int output, const FrameFormat& format,
                      const Framing& framing = Framing());

// ---- frames in parallel (frame_workers.cpp) ----

// How frames frames of width x height are shared among at most threads
// workers. batch frames are read and converted at once (as many small
// frames as make about 1 MiB, within one write's parts, but never so many
// that fewer than two workers get work from five frames on), workers start
// (about four batches each, one at least), and slots hold batches in
// memory: one a worker and one for the writer, all within the workers'
// memory budget (1 GiB with their intermediate buffers). workers is 0
// when threads cannot win, up to four batches (one has nothing to overlap
// with at all): the calling thread then converts them alone.
struct WorkerPlan {
    int64_t batch;
    int64_t workers;
    int64_t slots;
};
WorkerPlan planFrameWorkers(int64_t frames, int32_t width, int32_t height, int threads,
                            int32_t depth = 8);
// The same for the frames of format (-up: batches of about 1 MiB as read,
// each slot with the block for its frames' 4:4:4 chroma, within one
// write's parts and the same budget).
WorkerPlan planFrameWorkers(int64_t frames, const FrameFormat& format, int threads);

// convertFrames with threads workers, for an input that is a regular file,
// its frames from offset inputStart to its end: workers read whole batches
// at their offsets and convert them in place, the calling thread writes
// them in order and prints the count, once per frame, as convertFrames
// does. A partial last frame is dropped. A read or write error or an
// interrupt ends the process as convertFrames does, the output holding
// exactly the frames before the first that did not complete. Where the
// plan has no workers, input (open on the same file, at inputStart) goes
// through convertFrames.
int32_t convertFramesParallel(FILE* input, int64_t inputStart, int output,
                              const FrameFormat& format, int threads,
                              const Framing& framing = Framing());

// convertFrames with threads threads for inputs read in order (pipes,
// FIFOs, devices, Y4M): one thread reads frames, workers convert them, the
// calling thread writes them in order and prints the count. The bytes, the
// count, the messages and the status are those of convertFrames, the
// partial last frame and read errors included.
int32_t convertFramesPipelined(FILE* input, int output, const FrameFormat& format, int threads,
                               const Framing& framing = Framing());

#endif
