// What the TIFF, PNG and OpenEXR readers share: rasters that grow with the
// rows their decoders deliver, the storing of decoded samples, and the
// limits and messages they have in common.
#ifndef STILLSTACK_STILL_LIBRARIES_H
#define STILLSTACK_STILL_LIBRARIES_H

#include "stillstack.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A raster whose rows are allocated as the decoder reaches them, so that a
// header claiming a huge picture costs only what its data decode to. Its
// size is the picture's from the start; pixels (integer stills) or linear
// (float stills) holds the first `rows` rows. Freed when it goes out of
// scope unless released.
struct GrowingRaster {
    RgbRaster* raster = nullptr;
    uint32_t rows = 0;
    GrowingRaster() = default;
    GrowingRaster(const GrowingRaster&) = delete;
    GrowingRaster& operator=(const GrowingRaster&) = delete;
    ~GrowingRaster() { freeRgbRaster(raster); }
    RgbRaster* release()
    {
        RgbRaster* r = raster;
        raster = nullptr;
        return r;
    }
};

// Starts the raster with no rows; false when memory runs out. A raster of
// at most vouchedBytes (what the file's length shows it can fill: a
// reader's bound, never a header's claim) is allocated whole at once.
bool startRaster(GrowingRaster* growing, uint32_t width, uint32_t height, int32_t depth,
                 bool linear, int64_t vouchedBytes = 0);

// Makes room for the first `rows` rows (at most the height), growing the
// block by doubling so that a long picture is not copied row by row;
// false when memory runs out (the rows held so far stay).
bool reserveRows(GrowingRaster* growing, uint32_t rows);

// The bytes of a whole raster: 6 a pixel (16-bit R, G, B), 12 for linear
// light (float R, G, B).
int64_t stillRasterBytes(uint32_t width, uint32_t height, bool linear);

// How decoded samples are stored in a library's buffer.
enum class SampleType {
    U8,        // one byte
    U16,       // 16 bits in this machine's order
    U16Big,    // 16 bits, big-endian (PNG)
    Half,      // IEEE half, this machine's order
    Float32,   // IEEE float, this machine's order
};
bool sampleTypeIsFloat(SampleType type);

// Stores count pixels of src into the raster from pixel firstPixel on,
// sample k of pixel p of src being sample p x step + k. Grey: sample 0 goes
// to R, G and B. Otherwise samples 0 .. channels - 1 go to components
// first .. first + channels - 1. Integers go to pixels, floats to linear.
void storeSamples(const uint8_t* src, SampleType type, size_t step, size_t count, bool grey,
                  int first, int channels, RgbRaster* raster, size_t firstPixel);

// The plain definition of storeSamples, a sample at a time: storeSamples
// takes the common layouts apart (RGB back to back, RGB with more samples
// after it, grey) and must store exactly its values.
void storeSamplesReference(const uint8_t* src, SampleType type, size_t step, size_t count,
                           bool grey, int first, int channels, RgbRaster* raster,
                           size_t firstPixel);

// True, with "read <format> file error : W x H pixels is larger than
// L x L\n", when a side passes kMaxLibraryStillSide.
bool stillTooLarge(const char* format, uint64_t width, uint64_t height, ReaderError* error);

// The message of a build without the library: "read <format> file error :
// built without <library> (apt-get install <package>, then rebuild)\n".
RgbRaster* refuseMissingLibrary(const char* format, const char* library, const char* package,
                                ReaderError* error);

// The second line of a reader message for a file that starts with another
// format's signature, as "the file starts with the PNG signature: is it a
// PNG? (-f PNG)"; empty when the file starts with none of them, or with
// that of format (its -f name: "TIFF", "PNG", "EXR").
std::string otherFormatReason(FILE* file, const char* format);

// The -f name of the format whose signature the file starts with ("DPX",
// "SGI", "TIFF", "PNG", "EXR"), nullptr for none of them.
const char* signatureFormat(FILE* file);

// After readerFailure: the library's own words (an error handler's text,
// an exception's what()) as the second line, cut at its first line break
// and to at most 300 bytes; nothing when they are empty. Returns nullptr.
RgbRaster* addLibraryReason(ReaderError* error, const std::string& text);

// The version each library runs with ("libtiff 4.5.0"), empty when this
// build has none.
std::string tiffLibraryVersion();
std::string pngLibraryVersion();
std::string exrLibraryVersion();

#endif
