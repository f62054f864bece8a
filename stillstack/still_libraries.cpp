/*
 * Holds what decoders of TIFF, PNG and OpenEXR stills need around their own decoding: a raster to
 * fill, a way to put samples in it, and messages for files that cannot be read. startRaster comes
 * first, reserveRows before rows are written, then storeSamples, which checks no bounds itself.
 * Which of the raster's two pointers is set records whether it holds floats or integers, and later
 * calls go by that. The rest looks at a file's first bytes to suggest another format, and reports
 * which libraries the build has.
 */
#include "still_libraries.h"
#include "image_input.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

// The growing raster should be empty on entry, since its pointer is overwritten without freeing
// what it held.
bool startRaster(GrowingRaster* growing, uint32_t width, uint32_t height, int32_t depth,
                 bool linear, int64_t vouchedBytes)
{
    RgbRaster* raster = static_cast<RgbRaster*>(std::malloc(sizeof(RgbRaster)));
    if (raster == nullptr)
        return false;
    *raster = RgbRaster{width, height, depth, nullptr, nullptr};
    // Handed over before the sample block is allocated, so that on a later failure the destructor
    // of GrowingRaster still frees the struct.
    growing->raster = raster;
    growing->rows = 0;
    // A raster the file vouches for is allocated whole, as DPX rasters are
    // (allocLarge: on huge pages where the system allows), so that its
    // pages are faulted in once and never copied; else an empty block, so
    // that a picture of no rows still has one.
    const int64_t bytes = stillRasterBytes(width, height, linear);
    // With the default vouchedBytes of 0 a picture with any pixels starts empty. A 1920 x 1080
    // integer still takes 12,441,600 bytes, so it is allocated whole once at least that many are
    // vouched for.
    const bool whole = height > 0 && bytes <= vouchedBytes;
    void* block = whole ? allocLarge(size_t(bytes)) : std::malloc(1);
    // With rows already at the height, reserveRows returns early and never passes a block of
    // allocLarge to realloc, which may take malloc's blocks alone.
    if (whole && block != nullptr)
        growing->rows = height;
    if (block == nullptr)
        return false;
    // Setting one pointer, even to the one-byte block, fixes the kind of the raster: reserveRows
    // tells floats from integers by linear being non-null.
    if (linear)
        raster->linear = static_cast<float*>(block);
    else
        raster->pixels = static_cast<uint16_t*>(block);
    return true;
}

bool reserveRows(GrowingRaster* growing, uint32_t rows)
{
    RgbRaster* raster = growing->raster;
    if (rows > raster->height)
        rows = raster->height;
    if (rows <= growing->rows)
        return true;
    // Doubled in 64 bits so that it cannot wrap. At height 1000 with 512 rows held, a request for
    // 600 gives 1024, which the cap below brings to 1000; from 0 rows, doubling gives nothing and
    // the request itself is taken.
    uint64_t wanted = uint64_t(growing->rows) * 2;
    if (wanted < rows)
        wanted = rows;
    if (wanted > raster->height)
        wanted = raster->height;
    const bool linear = raster->linear != nullptr;
    const size_t valueBytes = linear ? sizeof(float) : sizeof(uint16_t);
    const size_t bytes = size_t(wanted) * raster->width * 3 * valueBytes;
    void* old = linear ? static_cast<void*>(raster->linear) : static_cast<void*>(raster->pixels);
    // At least one byte is asked for, because realloc to size 0 may free the block and return
    // nullptr, which would look like a failure.
    void* block = std::realloc(old, bytes > 0 ? bytes : 1);
    // A failed realloc leaves the old block valid and the raster still points to it, so nothing is
    // lost or leaked.
    if (block == nullptr)
        return false;
    // The block may have moved: pointers into the raster taken before this call must be fetched
    // again.
    if (linear)
        raster->linear = static_cast<float*>(block);
    else
        raster->pixels = static_cast<uint16_t*>(block);
    growing->rows = uint32_t(wanted);
    return true;
}

int64_t stillRasterBytes(uint32_t width, uint32_t height, bool linear)
{
    // Widened before multiplying: two sides of 2^20 give 2^40 pixels, far past 32 bits.
    return int64_t(width) * int64_t(height) * (linear ? 12 : 6);
}

bool sampleTypeIsFloat(SampleType type)
{
    return type == SampleType::Half || type == SampleType::Float32;
}

namespace {

template <SampleType type> struct Sample;
template <> struct Sample<SampleType::U8> {
    static uint16_t at(const uint8_t* p, size_t i) { return p[i]; }
};
template <> struct Sample<SampleType::U16> {
    static uint16_t at(const uint8_t* p, size_t i)
    {
        uint16_t v;
        // Copied rather than read through a cast pointer, as src is a byte buffer that need not be
        // aligned for 16-bit values.
        std::memcpy(&v, p + 2 * i, 2);
        return v;
    }
};
template <> struct Sample<SampleType::U16Big> {
    static uint16_t at(const uint8_t* p, size_t i) { return loadBe16(p + 2 * i); }
};
template <> struct Sample<SampleType::Half> {
    static float at(const uint8_t* p, size_t i)
    {
        // The half's bits are fetched as a 16-bit integer first, then widened to float.
        return halfToFloat(Sample<SampleType::U16>::at(p, i));
    }
};
template <> struct Sample<SampleType::Float32> {
    static float at(const uint8_t* p, size_t i)
    {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        return v;
    }
};

// The plain definition: sample by sample, channel by channel.
template <SampleType type, class Value>
void storeAsReference(const uint8_t* src, size_t step, size_t count, bool grey, int first,
                      int channels, Value* out)
{
    for (size_t p = 0; p < count; ++p, out += 3) {
        if (grey) {
            out[0] = out[1] = out[2] = Sample<type>::at(src, p * step);
        } else {
            // Components outside first .. first + channels - 1 keep what they held, so separate
            // planes can be stored in several calls: first 1 with channels 1 writes G alone.
            for (int k = 0; k < channels; ++k)
                out[first + k] = Sample<type>::at(src, p * step + size_t(k));
        }
    }
}

// The same values, with the layouts decoders deliver most taken apart:
// RGB samples back to back (a run the compiler turns into vector loads,
// a copy for 16-bit samples in this machine's order), RGB with an alpha or
// other samples after it, and grey.
template <SampleType type, class Value>
void storeAs(const uint8_t* src, size_t step, size_t count, bool grey, int first, int channels,
             Value* out)
{
    if (grey) {
        for (size_t p = 0; p < count; ++p) {
            const Value v = Sample<type>::at(src, p * step);
            out[3 * p] = out[3 * p + 1] = out[3 * p + 2] = v;
        }
        return;
    }
    if (first == 0 && channels == 3) {
        if (step == 3) {
            // For these two types the stored bytes already are the values of the raster. The
            // others must be widened, swapped or converted one by one.
            if constexpr (type == SampleType::U16 || type == SampleType::Float32) {
                std::memcpy(out, src, 3 * count * sizeof(Value));
                return;
            }
            for (size_t i = 0; i < 3 * count; ++i)
                out[i] = Sample<type>::at(src, i);
            return;
        }
        for (size_t p = 0; p < count; ++p) {
            out[3 * p] = Sample<type>::at(src, p * step);
            out[3 * p + 1] = Sample<type>::at(src, p * step + 1);
            out[3 * p + 2] = Sample<type>::at(src, p * step + 2);
        }
        return;
    }
    // What remains is partial or shifted channels, such as one plane at a time.
    storeAsReference<type>(src, step, count, grey, first, channels, out);
}

// Each sample type to its block of the raster (the other one is nullptr).
template <template <SampleType, class> class Store>
void storeTo(const uint8_t* src, SampleType type, size_t step, size_t count, bool grey, int first,
             int channels, RgbRaster* raster, size_t firstPixel)
{
    // The switch runs once a call, so the loops below it have their sample type fixed at compile
    // time. The type must match the kind given to startRaster, or the pointer used here is null.
    // Offsets count values: row 2 of a picture 1920 wide starts at pixel 3840, value 11520.
    switch (type) {
    case SampleType::U8:
        Store<SampleType::U8, uint16_t>::run(src, step, count, grey, first, channels,
                                             raster->pixels + 3 * firstPixel);
        break;
    case SampleType::U16:
        Store<SampleType::U16, uint16_t>::run(src, step, count, grey, first, channels,
                                              raster->pixels + 3 * firstPixel);
        break;
    case SampleType::U16Big:
        Store<SampleType::U16Big, uint16_t>::run(src, step, count, grey, first, channels,
                                                 raster->pixels + 3 * firstPixel);
        break;
    case SampleType::Half:
        Store<SampleType::Half, float>::run(src, step, count, grey, first, channels,
                                            raster->linear + 3 * firstPixel);
        break;
    case SampleType::Float32:
        Store<SampleType::Float32, float>::run(src, step, count, grey, first, channels,
                                               raster->linear + 3 * firstPixel);
        break;
    }
}

// A function template cannot be passed as a template argument, so Fast and Plain wrap the two
// store functions in structs that storeTo can take.
template <SampleType type, class Value> struct Fast {
    static void run(const uint8_t* src, size_t step, size_t count, bool grey, int first,
                    int channels, Value* out)
    {
        storeAs<type>(src, step, count, grey, first, channels, out);
    }
};

template <SampleType type, class Value> struct Plain {
    static void run(const uint8_t* src, size_t step, size_t count, bool grey, int first,
                    int channels, Value* out)
    {
        storeAsReference<type>(src, step, count, grey, first, channels, out);
    }
};

}   // namespace

void storeSamples(const uint8_t* src, SampleType type, size_t step, size_t count, bool grey,
                  int first, int channels, RgbRaster* raster, size_t firstPixel)
{
    storeTo<Fast>(src, type, step, count, grey, first, channels, raster, firstPixel);
}

void storeSamplesReference(const uint8_t* src, SampleType type, size_t step, size_t count,
                           bool grey, int first, int channels, RgbRaster* raster, size_t firstPixel)
{
    storeTo<Plain>(src, type, step, count, grey, first, channels, raster, firstPixel);
}

bool stillTooLarge(const char* format, uint64_t width, uint64_t height, ReaderError* error)
{
    // The limit itself is allowed: a side of 1048576 passes, 1048577 is refused. True means the
    // caller must stop.
    if (width <= kMaxLibraryStillSide && height <= kMaxLibraryStillSide)
        return false;
    readerFailure(error, "read %s file error : %llu x %llu pixels is larger than %u x %u\n", format,
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                  kMaxLibraryStillSide, kMaxLibraryStillSide);
    return true;
}

RgbRaster* refuseMissingLibrary(const char* format, const char* library, const char* package,
                                ReaderError* error)
{
    return readerFailure(
        error, "read %s file error : built without %s (apt-get install %s, then rebuild)\n", format,
        library, package);
}

namespace {

// The first bytes of each format's files.
struct Signature {
    const char* format;
    const char* bytes;
    size_t length;
    const char* what;
    const char* article;
};
// Lengths are given explicitly because several signatures contain zero bytes, where strlen would
// stop short. No entry is a prefix of another, so their order does not affect the match.
const Signature kSignatures[] = {
    {"TIFF", "II*\0", 4, "a TIFF header", "a"},
    {"TIFF", "MM\0*", 4, "a TIFF header", "a"},
    {"TIFF", "II+\0", 4, "a BigTIFF header", "a"},
    {"TIFF", "MM\0+", 4, "a BigTIFF header", "a"},
    {"PNG", "\x89PNG\r\n\x1a\n", 8, "the PNG signature", "a"},
    {"EXR", "\x76\x2f\x31\x01", 4, "the OpenEXR magic number", "an"},
    {"DPX", "SDPX", 4, "a DPX magic number", "a"},
    {"DPX", "XPDS", 4, "a DPX magic number", "a"},
    {"SGI", "\x01\xda", 2, "the SGI magic number", "an"},
};

// The signature the file starts with, nullptr for none.
const Signature* signatureOf(FILE* file)
{
    uint8_t start[8];
    // pread leaves the file position alone, so a reader can ask at any point of its work. On a
    // short file or an error, got is below the signature's length, and bytes that were not read
    // are never compared.
    const ssize_t got = pread(fileno(file), start, sizeof start, 0);
    for (const Signature& s : kSignatures)
        if (got >= ssize_t(s.length) && std::memcmp(start, s.bytes, s.length) == 0)
            return &s;
    return nullptr;
}

}   // namespace

const char* signatureFormat(FILE* file)
{
    const Signature* s = signatureOf(file);
    return s != nullptr ? s->format : nullptr;
}

std::string otherFormatReason(FILE* file, const char* format)
{
    const Signature* s = signatureOf(file);
    if (s == nullptr || std::strcmp(s->format, format) == 0)
        return "";
    // The sentence uses the format's full name while the option keeps its short word: "is it an
    // OpenEXR? (-f EXR)".
    const char* name = std::strcmp(s->format, "EXR") == 0 ? "OpenEXR" : s->format;
    return std::string("the file starts with ") + s->what + ": is it " + s->article + " " + name +
           "? (-f " + s->format + ")";
}

RgbRaster* addLibraryReason(ReaderError* error, const std::string& text)
{
    size_t end = text.find_first_of("\r\n");
    if (end == std::string::npos)
        end = text.size();
    if (end > 300)
        end = 300;
    // Trimmed after the cut, so blanks exposed by the 300-byte limit go too: "bad strip  \r\nmore"
    // becomes "bad strip".
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    // Text that begins with a line break also ends up here and adds nothing, even if words follow.
    if (end == 0)
        return nullptr;
    error->message += text.substr(0, end);
    error->message += "\n";
    // Always nullptr, so that a loader can end with a return of this call.
    return nullptr;
}

bool tiffStillsBuiltIn()
{
    // An empty version is the sign of a missing library, here and in the two checks below.
    return !tiffLibraryVersion().empty();
}

bool pngStillsBuiltIn()
{
    return !pngLibraryVersion().empty();
}

bool exrStillsBuiltIn()
{
    return !exrLibraryVersion().empty();
}

std::string stillFormatsBuiltIn()
{
    // These two need no library, so they are listed in every build.
    std::string formats = "DPX SGI";
    if (tiffStillsBuiltIn())
        formats += " TIFF";
    if (pngStillsBuiltIn())
        formats += " PNG";
    if (exrStillsBuiltIn())
        formats += " OpenEXR";
    return formats;
}

std::string stillLibrariesBuiltIn()
{
    std::string list;
    for (const std::string& version :
         {tiffLibraryVersion(), pngLibraryVersion(), exrLibraryVersion()})
        if (!version.empty())
            list += (list.empty() ? "" : ", ") + version;
    return list;
}
