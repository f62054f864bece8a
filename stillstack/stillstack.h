// stillstack: a numbered sequence of DPX, SGI, TIFF, PNG or OpenEXR RGB
// stills packed into one planar YUV 4:4:4 output, raw frames or a Y4M
// stream, 8 to 16 bits a sample.
#ifndef STILLSTACK_STILLSTACK_H
#define STILLSTACK_STILLSTACK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../common/cpu_features.h"
#include "../chromasite/colour/colour_kernels.h"

enum class ImageFormat { Dpx, Sgi, Tiff, Png, Exr };

// One decoded image: width x height pixels in raster order (top row first,
// left to right), three 16-bit components R, G, B per pixel, of which the
// low `depth` bits are significant (8 .. 16). Grey images carry their one
// value in all three; alpha is dropped.
//
// Stills of floating-point samples (TIFF, OpenEXR) carry linear light
// instead: linear holds 3 x width x height floats R, G, B, R, G, B, ...
// (grey in all three), pixels is nullptr and depth the bits of the file's
// samples (16 for half, 32 for float). Integer stills leave linear nullptr.
struct RgbRaster {
    uint32_t width;
    uint32_t height;
    int32_t depth;
    uint16_t* pixels;   // 3 x width x height values: R, G, B, R, G, B, ...
    float* linear = nullptr;
    // What the still states of its primaries: CIE xy of red, green, blue
    // and white in that order (an OpenEXR's chromaticities attribute, a
    // PNG's cHRM, a TIFF's PrimaryChromaticities and WhitePoint together),
    // when hasChromaticities. An OpenEXR without the attribute states none
    // here (OpenEXR then means BT.709's, exrDefaultPrimaries).
    bool hasChromaticities = false;
    float chromaticities[8] = {};
    // The rest of what it states of its colour (each -1 or false when it
    // states nothing): OpenEXR whiteLuminance; PNG cICP (primaries,
    // transfer, matrix, full range), gAMA (gamma x 100000), sRGB (rendering
    // intent) and an iCCP or TIFF ICC profile. DPX: the transfer and
    // colorimetric codes of the first element, the one read.
    float whiteLuminance = -1;
    int16_t cicp[4] = {-1, -1, -1, -1};
    int64_t gamma = -1;
    int16_t srgbIntent = -1;
    bool iccProfile = false;
    int16_t dpxTransfer = -1;
    int16_t dpxColorimetric = -1;
};

// Why a reader delivered no raster: the message the user sees, and its
// stream ("Can't open ... for read" goes to standard error, every other
// reader message to standard output).
struct ReaderError {
    std::string message;
    bool toStandardError = false;
};

// Both loaders return a newly allocated raster owned by the caller, or
// nullptr with the error filled in; they print nothing and never end the
// process, so they may run on any thread.
RgbRaster* loadDpxImage(const char* path, ReaderError* error);
RgbRaster* loadSgiImage(const char* path, ReaderError* error);

// The loaders with the program's end on failure (the fuzz harnesses read
// stills so): a failure prints the error on its stream and ends the process
// with status 1.
RgbRaster* readDpxImage(const char* path);
RgbRaster* readSgiImage(const char* path);

// The width and height a still's header gives, and the bytes its loader
// takes at most while it reads it (the raster and what it reads whole or
// keeps besides, not the planes of the conversion), read without its
// pixels through the format's row of the readers' table (nothing is
// checked: a damaged header is the loader's to report). False when the
// file cannot be opened or is shorter than those fields, or the format is
// not built in.
bool peekImageSize(const char* path, ImageFormat format, uint32_t* width, uint32_t* height,
                   int64_t* stillBytes);

// The DPX and SGI peeks of that table: DPX stills are read a row or a
// chunk at a time into their raster, SGI stills whole besides it. Past
// 2^40 pixels (more than any budget) a damaged header counts as 2^40, so
// that its still runs alone and its loader refuses it.
bool peekDpxSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes);
bool peekSgiSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes);

// Prints a reader error on its stream (standard output flushed first, so
// the console text keeps its order).
void printReaderError(const ReaderError& error);

// Allocates a raster of the given size with its pixel array, or returns
// nullptr when memory runs out or its bytes pass a size_t (image_input.cpp).
RgbRaster* allocRgbRaster(uint32_t width, uint32_t height, int32_t depth);
void freeRgbRaster(RgbRaster* raster);

// A block for a raster's pixels or a frame's planes, released with
// freeLarge; nullptr when memory runs out. Its bytes are not cleared: a
// block given back may come again holding an earlier still's values.
// Blocks of 4 MiB and more are mapped on their own, in whole 2 MiB pages
// on a 2 MiB boundary, and asked to be backed by huge pages where the
// system allows it: a still then faults in its memory in a few steps
// instead of thousands. Smaller ones come from malloc.
void* allocLarge(size_t bytes);

// Gives back a block of allocLarge (any other block of malloc is freed;
// nullptr is nothing). A mapped block is kept for the next allocLarge of
// its size while the mapped blocks, in use and kept, stay within the
// bytes of keepLargeBlocks, so that a run of stills of one size faults in
// its pages once, not once per still; otherwise it is returned to the
// system. Safe on any thread.
void freeLarge(void* block);

// The bytes of mapped blocks that may stay mapped for reuse (0, the
// start: none, every block goes back to the system when freed). A new
// block that would pass it first returns kept blocks of other sizes.
// Lowering it returns kept blocks until the rest fit.
void keepLargeBlocks(int64_t bytes);

// What the blocks of allocLarge have cost so far: the blocks mapped from
// the system and the times a kept one was taken again (for tests).
struct LargeBlockCounts {
    int64_t mapped = 0;
    int64_t reused = 0;
};
LargeBlockCounts largeBlockCounts();

// Splits one DPX pixel word into components of `depth` bits:
// R from the top ten bits, G from the next ten, B from the ten after.
void splitDpxWord(uint32_t word, int32_t depth, uint16_t* r, uint16_t* g, uint16_t* b);

// The DPX word splitters, one record per vector level. Each takes a run
// of stored DPX words (4 bytes each, in the file's byte order) to the
// values they hold at out: split10 three values per word, R, G, B.
struct DpxSplitters {
    // 10-bit components, the DPX files' own: splitDpxWord at depth 10.
    void (*split10)(const uint8_t* words, size_t count, bool bigEndian, uint16_t* out);
    // Packed components (packing 0) of bits 10 or 12, count of them from
    // the first bit of words on, back to back across the words: from each
    // word's top bit down (bigEndian, "SDPX") or its bottom bit up ("XPDS").
    // Reads no byte past the (count x bits + 31) / 32 words they reach into.
    void (*packed)(const uint8_t* words, size_t count, int bits, bool bigEndian, uint16_t* out);
};

// The splitters of a level, nullptr where this build has none at that
// level (Scalar: the reference; Avx2 on x86 only).
DpxSplitters dpxSplittersFor(SimdLevel level);

// The splitters this CPU runs, filled once: each entry from the best level
// that both the CPU supports and this build has a variant for.
const DpxSplitters& dpxSplitters();

// The reference 10-bit splitter and its vector variant (x86 only).
void splitDpx10WordsReference(const uint8_t* words, size_t count, bool bigEndian, uint16_t* out);
void splitDpx10WordsAvx2(const uint8_t* words, size_t count, bool bigEndian, uint16_t* out);

// The reference packed unpacker and its vector variant (x86 only).
void unpackDpxPackedReference(const uint8_t* words, size_t count, int bits, bool bigEndian,
                              uint16_t* out);
void unpackDpxPackedAvx2(const uint8_t* words, size_t count, int bits, bool bigEndian,
                         uint16_t* out);

// ---- TIFF, PNG and OpenEXR stills, through their libraries ----
//
// Each library is optional at build time; in a build without it the loader
// refuses every file with a message naming the package to install, and
// the peek says false. The loaders have the shape of loadDpxImage: a new
// raster owned by the caller (freeRgbRaster), or nullptr with the error
// filled in; they print nothing and may run on several threads at once.
//
// Integer samples (TIFF and PNG, 8 or 16 bits; PNG's 1, 2 and 4-bit grey
// scaled to 8 bits, palettes expanded) are code values as stored, depth
// the file's bits: the same raster as a DPX of the same values. Floating-
// point samples (TIFF half and float, OpenEXR half and float) come as
// linear light in RgbRaster::linear.
RgbRaster* loadTiffImage(const char* path, ReaderError* error);
RgbRaster* loadPngImage(const char* path, ReaderError* error);
RgbRaster* loadExrImage(const char* path, ReaderError* error);

// The layer and part OpenEXR stills are read from (-layer, -part): the
// layer's channels NAME.R, NAME.G, NAME.B or NAME.Y (empty: the unprefixed
// ones), of the part of that index (digits only) or name (empty: the first
// part whose channels fit). loadExrImage reads the selection set once,
// before any still is read; loadExrImageOf the one given.
struct ExrSelection {
    std::string layer;
    std::string part;
};
void setExrSelection(const ExrSelection& selection);
RgbRaster* loadExrImageOf(const char* path, const ExrSelection& selection, ReaderError* error);

// The width and height a still's header gives and the bytes its loader
// takes at most while it reads it (the raster with its working buffers and
// the library's; not the planes of the conversion), read without its
// pixels. Sides past kMaxLibraryStillSide count as that side in the bytes.
// Little is checked: a damaged header is the loader's to report. False
// when the file cannot be opened or its header read (for OpenEXR also when
// its headers run past the file, so that the library never reads them),
// or the format is not built in.
bool peekTiffSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes);
bool peekPngSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes);
bool peekExrSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes);

// The largest width and height these loaders take (larger ones are
// refused from the header), and the most one strip, tile or block of
// compressed data may decode to.
constexpr uint32_t kMaxLibraryStillSide = uint32_t(1) << 20;
constexpr int64_t kMaxLibraryBlockBytes = int64_t(256) << 20;

// Which of them this build reads.
bool tiffStillsBuiltIn();
bool pngStillsBuiltIn();
bool exrStillsBuiltIn();
// For --version: the still formats this build reads ("DPX SGI TIFF PNG
// OpenEXR", less those whose library was missing), and the libraries
// behind them with the versions they run with ("libtiff 4.5.0, libpng
// 1.6.39, OpenEXR 3.1.5"; empty when there are none).
std::string stillFormatsBuiltIn();
std::string stillLibrariesBuiltIn();

// ---- a still's conversion and its colour (raster_convert.cpp, still_colour.cpp) ----

// Converts the raster to one 4:4:4 frame at the settings: the Y, U and V
// planes back to back, width x height x bytesPerSample bytes each, in one
// block of allocLarge, released with freeLarge (matrix yuv at depth 8 reduces the components
// to their top 8 bits first). The raster is left as it is, the caller's to
// free; nullptr when memory runs out.
uint8_t* convertRasterToYuv444(const RgbRaster& raster, const ColourSettings& settings);

// Converts a float still (raster.linear), or an integer still that holds
// linear light (raster.pixels, -light linear), to one 4:4:4 frame at the
// settings, as convertRasterToYuv444 does an integer one of code values:
// each sample's E' by transferSamples (a float still without a primaries
// matrix) or by linearPixels and applyTransfer (the same doubles) (NaN and values below 0 taken as
// 0, values above the curve's top as the top, each counted in *clipped); the standard matrices take
// E' as it is (signalToYuvAt), matrix yuv takes transferCodeValue(E', d) as a component of d bits,
// the output depth, through convertPixelsAt. nullptr when memory runs out (*clipped then left
// alone).
uint8_t* convertLinearRasterToYuv444(const RgbRaster& raster, const ColourSettings& settings,
                                     const LinearLight& light, int64_t* clipped);

// What a still states of its colour, as the ====Colour line gives it
// (kNothingStated when it states nothing: a run shows the line for its
// first still that states something, and again at each still that states
// another thing or nothing), and the warnings where that
// contradicts how the run takes its values: primaries other than those of
// -matrix without -primaries, a DPX in logarithmic or printing density, a
// PNG whose cICP or gAMA gives another transfer than its code values are
// taken as. Each warning a line of its own, naming the path.
struct ColourRun {
    ColourMatrix matrix;
    bool primariesGiven;   // -primaries
    bool linearLight;      // the still's values are taken as linear light
};
constexpr const char* kNothingStated = "nothing stated";
std::string colourStatement(const RgbRaster& raster, ImageFormat format);
std::string colourWarnings(const RgbRaster& raster, const std::string& path, const ColourRun& run);

// ---- the output (frame_output.cpp) ----

// The output of a run, open from its first frame to the end of the run.
// The first frame opens it: a regular file, or a name not there yet, is
// created (an older file truncated), so a run that fails before its first
// frame leaves an existing file untouched; a pipe, FIFO or device is opened
// as it is. Standard output (-o -) comes open. Every frame then goes to that
// one descriptor, so a file renamed, removed or replaced by another during
// the run still gets the rest of it.
struct FrameOutput {
    std::string name;
    int fd = -1;            // open from the first frame (or given open)
    bool started = false;   // the first frame came: the output is the run's
    int64_t start = 0;      // where the run's bytes begin (outputStart)
    int64_t bytes = 0;      // in the whole frames written so far
    // Y4M: the header that goes out with the first frame (built when its
    // size is known) and a frame line before every frame.
    bool y4m = false;
    int32_t rateNum = 25;
    int32_t rateDen = 1;
    int32_t depth = 8;
    bool fullRange = true;
    // The Y4M header's I field: 'p', or 't' / 'b' for -fields tff / bff.
    char interlacing = 'p';
    std::string header;
    // Of the first frame: every frame of a raw file or a Y4M stream has
    // this size.
    uint32_t width = 0;
    uint32_t height = 0;
};

struct PackerOptions;   // below, with the sequence

// The output of a run's settings, not opened yet: its name, raw or Y4M
// at the rate of -fps, the depth and range for the Y4M header, and
// standard output's descriptor when the frames go there.
FrameOutput frameOutputFor(const PackerOptions& options);

// Whether a frame of width x height may go to the output: an output has
// one frame size, the first frame's (nothing in a raw file tells where a
// frame of another size would start, and a Y4M header gives the size of
// all). The first frame sets it and, for Y4M, builds the header. False,
// with the message (for standard output), for a frame of another size or
// one too large for a Y4M frame.
bool frameFitsOutput(FrameOutput* output, uint32_t width, uint32_t height, std::string* message);

// Appends the three planes of planeBytes bytes each (width x height x
// bytesPerSample) as one frame, after a Y4M frame line and, with the first
// frame, the Y4M header; the first frame opens the output. False when the
// output cannot be opened or written, with the message for standard error,
// or when an interrupt stopped the write (message left empty): a regular
// file is then cut back to what it held before the run and the frames
// before this one, with no part of this one.
bool appendFrame(FrameOutput* output, const uint8_t* planes, size_t planeBytes,
                 std::string* message);

// After the last frame: closes the output, and creates it empty when no
// frame did. False, with the message, when either fails.
bool finishOutput(FrameOutput* output, std::string* message);

// The fuzz harnesses' end of a still: the raster (freed) converted at the
// default settings and appended to whatever the file holds, through the
// run's append; a failure prints its message and ends the process with
// status 1.
void appendYuv444Frame(RgbRaster* raster, const char* outputName);

// ---- the sequence (main.cpp, sequence_walk.cpp) ----

// The settings of a run, from the command line.
struct PackerOptions {
    ImageFormat format = ImageFormat::Dpx;
    int32_t firstIdx = 0;
    int32_t lastIdx = 0;
    bool hasOutputName = false;
    std::string outputName;
    // The output is named by -i (<prefix>_444.yuv, or .y4m with -format
    // y4m) rather than by -o: the last of the two given decides.
    bool outputFromPrefix = false;
    std::string prefix;
    bool hasDirectory = false;
    std::string directory;
    int threads = 1;   // stills read and converted at once
    // What the stills in flight may take together (files, rasters, planes);
    // a still that needs more runs alone. Without -memory: defaultMemoryBudget.
    int64_t memoryBytes = int64_t(1) << 30;
    bool memoryGiven = false;
    ColourSettings colour;   // -depth, -matrix, -range
    bool rangeGiven = false;
    // Float stills' linear light to a signal: -transfer (which such stills
    // need, and other stills refuse) and -nits (pq alone), and the half
    // table of both, built once for the run (nullptr: the formula alone).
    Transfer transfer = Transfer::Linear;
    bool transferGiven = false;
    double nits = kDefaultTransferNits;
    bool nitsGiven = false;
    const HalfTransferTable* halfTable = nullptr;
    // -light linear: integer TIFF and PNG stills hold linear light, v /
    // (2^b - 1), for -transfer (else they are code values, which it refuses).
    bool integersAreLinear = false;
    bool lightGiven = false;
    // -primaries: the linear light's primaries, converted to those of
    // -matrix before the transfer; nullptr with primariesAuto for each
    // still's own (an OpenEXR's chromaticities, BT.709's without them).
    bool primariesGiven = false;
    bool primariesAuto = false;
    const NamedPrimaries* primaries = nullptr;
    // OpenEXR stills' layer and part (-layer, -part), which other stills
    // refuse.
    ExrSelection exr;
    bool layerGiven = false;
    bool partGiven = false;
    // The output: raw frames, or Y4M (-format y4m, or a name ending .y4m)
    // at the frame rate of -fps; standard output for "-".
    bool y4m = false;
    bool formatGiven = false;
    int32_t rateNum = 25;
    int32_t rateDen = 1;
    // -fields: each still is a whole interlaced frame, its top field first
    // ('t', tff) or its bottom field first ('b', bff), told by a Y4M
    // output's I field; 'p' (progressive) without it.
    char interlacing = 'p';
    bool fieldsGiven = false;
    int framesFd = -1;   // where the frames go when that is standard output
    // The index in the stills' names padded with zeros to this many
    // characters, as printf's %0Nd pads it (0: plain decimal), and the
    // extension that replaces the format's usual one (-ext; dot included).
    int32_t digits = 0;
    bool hasExtension = false;
    std::string extension;
};

// The largest -digits: a 32-bit index has at most 10 digits.
constexpr int32_t kMaxIndexDigits = 10;

// The path of the still of an index: directory, separator, prefix (the
// head, the same for every index), the index (stillIndexText), extension:
// -ext's, else the format's usual one, else, for a still that exists only
// so, the format's other one (TIFF: .tif, else .tiff).
std::string stillPath(const PackerOptions& options, int32_t index);
std::string stillPathHead(const PackerOptions& options);
std::string stillIndexText(const PackerOptions& options, int32_t index);
// The extensions a still of the run may have: -ext's alone, or the
// format's usual one and its other one.
std::vector<std::string> stillExtensions(const PackerOptions& options);

// Walks the indices of the range (first <= last): prints "current file"
// for each, reads, converts and appends it to the output (frameOutputFor
// the options), which the first frame opens and the end of the walk
// closes; every frame has the first one's size. With more than one thread,
// workers read and convert stills ahead while the frames are appended
// strictly in index order; what is printed and written is the same as with
// one. Returns the exit status: 0, or 1 after the first bad still or
// output error, with its message printed and every earlier frame kept.
int packStills(const PackerOptions& options, FrameOutput* output);

// ---- the default thread count (sequence_walk.cpp) ----

// How a still's pixels are stored, as far as reading them costs: 10-bit
// RGB DPX, a word a pixel split by the vector splitter; the other DPX
// layouts, unpacked a row at a time; SGI verbatim or run-length; TIFF,
// PNG and OpenEXR, decoded by their libraries. Unknown for a header that
// cannot be read (the loader then says why).
enum class StillLayout {
    Unknown,
    Dpx10Words,
    DpxRows,
    SgiVerbatim,
    SgiRunLength,
    TiffStrips,
    PngRows,
    ExrBlocks
};

// The layout the header of a still names, read without its pixels.
StillLayout peekStillLayout(const char* path, ImageFormat format);

// ---- the readers, one row per format (image_input.cpp) ----

// Everything the command line and the walk know of a format: its -f word
// (taken in any case), its usual extension and the other one a still may
// have (nullptr: none), the peek that sizes a still for the memory budget
// and the default thread count before its pixels are read, the loader,
// the layout its header names, whether its stills may hold linear light
// (RgbRaster::linear), and for a format read through a library that
// library, the package that brings it, and whether this build has it.
// Adding a format is adding a row.
struct StillReader {
    ImageFormat format;
    const char* word;
    const char* extension;
    const char* otherExtension;
    bool (*peek)(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes);
    RgbRaster* (*load)(const char* path, ReaderError* error);
    StillLayout (*layout)(const char* path);
    bool mayHoldLinearLight;
    const char* library;   // nullptr: read by this program's own code
    const char* package;
    bool (*builtIn)();
};

// The rows, in the order of the formats, and the row of a format.
extern const StillReader kStillReaders[];
extern const size_t kStillReaderCount;
const StillReader& stillReaderOf(ImageFormat format);

// What the stills of a run cost, from the first one: its pixels, and per
// pixel what reading and converting it take on one thread and what writing
// its frame takes on the one thread that appends, in hundredths of a
// nanosecond as measured on the machine of docs/performance.md (their
// ratio is what counts).
struct StillWork {
    uint64_t pixels = 0;
    int32_t produceCost = 0;   // reading and converting
    int32_t writeCost = 0;     // appending the frame
};

// The work of a still of that layout and size at the colour settings.
StillWork stillWorkFor(StillLayout layout, uint64_t pixels, const ColourSettings& colour);

// The work of the range's first still, its header peeked (no costs for a
// still whose header cannot be read).
StillWork stillWorkOf(const PackerOptions& options);

// The thread count for such stills on cpus CPUs: workers enough that
// together they read and convert stills as fast as the one writer appends
// them, and no more, for more only meet at the writer and in the memory
// they share (the rule and its figures are in docs/performance.md).
int stillThreadsFor(const StillWork& work, int cpus);

// The thread count when -threads is not given: stillThreadsFor the
// range's first still, on the CPUs this process may run on.
int defaultStillThreads(const PackerOptions& options);

// When the memory budget holds fewer stills of the first one's size in
// flight than the run's threads (at most one a still of the range), the
// line that says so and names the -memory that would not: "-memory 1024
// lets 1 of the 9 threads read a still at a time (each takes 950 MiB):
// -memory 8558 would let all 9"; else an empty text.
std::string memoryBudgetHint(const PackerOptions& options);

// ---- the default memory budget (memory_budget.cpp) ----

// The largest budget, in MiB (as -memory's): 1 TiB.
constexpr int32_t kMaxMemoryBudgetMiB = 1 << 20;

// The budget for a machine of machineBytes (0: not known) in a control
// group limited to limitBytes (0: none): a quarter of the smaller, at
// least 1 GiB, unless that is below 1 GiB (then half of it); whole MiB, at
// most kMaxMemoryBudgetMiB; 1 GiB when neither is known.
int64_t memoryBudgetFor(int64_t machineBytes, int64_t limitBytes);
// MemTotal of a /proc/meminfo, in bytes; 0 when it cannot be read.
int64_t machineMemoryBytes(const char* meminfoPath);
// The smallest memory limit of the groups a /proc/self/cgroup names,
// looked up under cgroupRoot (/sys/fs/cgroup) in each group and the
// groups above it: v2's memory.max, v1's memory/.../memory.limit_in_bytes;
// 0 when there is none ("max", or no such file).
int64_t cgroupMemoryLimitBytes(const char* procSelfCgroup, const std::string& cgroupRoot);
// The budget without -memory, for this process.
int64_t defaultMemoryBudget();

#endif
