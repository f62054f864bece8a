// A still format's record: everything the command line, the walk, the
// memory budget and the library know of it. Each reader file defines its
// format's record (dpx_reader.cpp: kDpxFormat); still_formats.cpp lists
// them, and every use of a format goes through that list.
#ifndef STILLSTACK_STILL_FORMAT_H
#define STILLSTACK_STILL_FORMAT_H

#include "stillstack.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The first bytes of a format's files, and what they are called in a
// message ("the PNG signature").
struct StillSignature {
    const char* bytes;   // nullptr ends a record's signatures
    size_t length;
    const char* what;
};

// What reading a still of a layout costs on one thread, in hundredths of
// a nanosecond a pixel: measured at -threads 1 on 30 stills of 1920 x 1080
// with the output on /dev/null, less the conversion's share
// (docs/performance.md has the figures).
struct LayoutCost {
    StillLayout layout;
    int32_t cost;
};

// A format: its -f word (taken in any case), its name in lists and
// messages and the article before that name, its usual extension and the
// other one a still may have (nullptr: none), the signatures its files
// start with, the peek that sizes a still for the memory budget and the
// default thread count before its pixels are read, the loader, the layout
// its header names and what each of its layouts costs to read, whether
// its stills may hold linear light (RgbRaster::linear), and for a format
// read through a library that library, the package that brings it and the
// version this build runs with (empty: the build has none).
struct StillFormat {
    ImageFormat format;
    const char* word;
    const char* name;
    const char* article;
    const char* extension;
    const char* otherExtension;
    StillSignature signatures[5];   // at most four, then one of nullptr bytes
    bool (*peek)(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes);
    RgbRaster* (*load)(const char* path, ReaderError* error);
    StillLayout (*layout)(const char* path);
    LayoutCost costs[2];
    bool mayHoldLinearLight;
    const char* library;   // nullptr: read by this program's own code
    const char* package;
    std::string (*libraryVersion)();
};

// The formats, in the order of ImageFormat (the order of sniffing and of
// the lists of formats in messages and --version), and the record of a
// format.
extern const StillFormat* const kStillFormats[];
extern const size_t kStillFormatCount;
const StillFormat& stillFormatOf(ImageFormat format);

// Whether this build reads the format's stills: always for the program's
// own readers, for the others when its library was found.
bool stillFormatBuiltIn(const StillFormat& format);

// The format whose signature the file starts with, nullptr for none.
const StillFormat* signatureFormat(FILE* file);

// The second line of a reader message for a file that starts with another
// format's signature, as "the file starts with the PNG signature: is it a
// PNG? (-f PNG)"; empty when the file starts with none of them, or with
// that of format (its -f name: "TIFF", "PNG", "EXR").
std::string otherFormatReason(FILE* file, const char* format);

// What reading a still of that layout costs (StillLayout::Unknown: a
// middling figure).
int32_t stillReadCost(StillLayout layout);

// The loader of a build without the format's library: the file opened
// (so that a missing one says so first), then "read <word in lower case>
// file error : built without <library> (apt-get install <package>, then
// rebuild)\n".
RgbRaster* refuseWithoutLibrary(const StillFormat& format, const char* path, ReaderError* error);

// Each format's record, defined in its reader file.
extern const StillFormat kDpxFormat;
extern const StillFormat kSgiFormat;
extern const StillFormat kTiffFormat;
extern const StillFormat kPngFormat;
extern const StillFormat kExrFormat;

#endif
