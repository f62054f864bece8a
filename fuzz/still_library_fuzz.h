// What the TIFF, PNG and OpenEXR harnesses share: one file through a
// loader and its header peek, then what stillstack does with the raster.
// Integer stills are converted and appended to /dev/null as a frame;
// linear-light ones go through a transfer and to code values. A refused
// file ends with its message and status 1, as in the program; AFL++ takes
// that as a normal end. The harness aborts (a finding) when the loader
// reads a still whose size the peek did not give. Every still read also
// gives its ====Colour line and warnings (fuzzColour), under a run whose
// matrix and -primaries its width and height choose.
#ifndef FUZZ_STILL_LIBRARY_FUZZ_H
#define FUZZ_STILL_LIBRARY_FUZZ_H

#include "stillstack.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// What the log says of a still's colour, under a run its size chooses:
// the line is never empty, and the warnings end each in a newline.
inline void fuzzColour(const RgbRaster& raster, ImageFormat format)
{
    const ColourRun run = {ColourMatrix(raster.width % 4), raster.height % 2 == 1,
                           raster.linear != nullptr};
    const std::string statement = colourStatement(raster, format);
    const std::string warnings = colourWarnings(raster, "s", run);
    if (statement.empty() || (!warnings.empty() && warnings.back() != '\n'))
        std::abort();
}

using StillLoader = RgbRaster* (*)(const char* path, ReaderError* error);
using StillPeek = bool (*)(const char* path, uint32_t* width, uint32_t* height,
                           int64_t* stillBytes);

inline int fuzzStill(int argc, char** argv, ImageFormat format, StillLoader load, StillPeek peek)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    uint32_t width = 0, height = 0;
    int64_t bytes = 0;
    const bool peeked = peek(argv[1], &width, &height, &bytes);
    ReaderError error;
    RgbRaster* raster = load(argv[1], &error);
    if (raster == nullptr) {
        printReaderError(error);
        return 1;
    }
    if (!peeked || raster->width != width || raster->height != height ||
        bytes < int64_t(raster->width) * raster->height * (raster->linear != nullptr ? 12 : 6))
        std::abort();
    fuzzColour(*raster, format);
    if (raster->linear == nullptr) {
        appendYuv444Frame(raster, "/dev/null");
        return 0;
    }
    const size_t count = size_t(raster->width) * raster->height * 3;
    std::vector<double> ePrime(count);
    const Transfer transfer = Transfer(raster->width % 5);
    const int64_t clipped =
        transferSamples(raster->linear, count, transfer, 100, nullptr, ePrime.data());
    if (clipped < 0 || uint64_t(clipped) > count)
        std::abort();
    for (double e : ePrime)
        if (!(e >= 0 && e <= 1) || transferCodeValue(e, 10) > 1023)
            std::abort();
    freeRgbRaster(raster);
    return 0;
}

#endif
