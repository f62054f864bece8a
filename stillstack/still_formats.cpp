// The list of the still formats, and what is asked of a format through it:
// its record, its peeks, the signatures, what its layouts cost, whether
// the build reads it.
#include "image_input.h"
#include "still_format.h"
#include "still_libraries.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

// clang-format off
const StillFormat* const kStillFormats[] = {
    &kDpxFormat,
    &kSgiFormat,
    &kTiffFormat,
    &kPngFormat,
    &kExrFormat,
};
// clang-format on
const size_t kStillFormatCount = sizeof kStillFormats / sizeof kStillFormats[0];
// Compares the count only, with Exr as the last format. The order of the list has to be kept by
// hand, since signatures are tried and formats listed in that order.
static_assert(sizeof kStillFormats / sizeof kStillFormats[0] == size_t(ImageFormat::Exr) + 1,
              "a record for every format");

// Searches by the record's own format field, so the result does not depend on a record's place in
// the list.
const StillFormat& stillFormatOf(ImageFormat format)
{
    for (const StillFormat* still : kStillFormats)
        if (still->format == format)
            return *still;
    return *kStillFormats[0];   // every format has its record
}

bool stillFormatBuiltIn(const StillFormat& format)
{
    // A null libraryVersion marks a reader of the program's own and must be tested first, before
    // the pointer is called.
    return format.libraryVersion == nullptr || !format.libraryVersion().empty();
}

bool peekImageSize(const char* path, ImageFormat format, uint32_t* width, uint32_t* height,
                   int64_t* stillBytes)
{
    return stillFormatOf(format).peek(path, width, height, stillBytes);
}

StillLayout peekStillLayout(const char* path, ImageFormat format)
{
    return stillFormatOf(format).layout(path);
}

int32_t stillReadCost(StillLayout layout)
{
    // Unknown skips the search, so no costs entry can answer for it. SgiRunLength finds 330, or
    // 3.3 ns a pixel: about 6.8 ms for 1920 x 1080. A layout no record lists gets 250 as well.
    if (layout != StillLayout::Unknown)
        for (const StillFormat* still : kStillFormats)
            for (const LayoutCost& c : still->costs)
                if (c.layout == layout)
                    return c.cost;
    return 250;
}

namespace {

// The signature the file starts with and its format, nullptr for none.
const StillSignature* signatureOf(FILE* file, const StillFormat** format)
{
    // Eight bytes bound the signatures: a longer one could never match. pread leaves the file's
    // position alone, so a loader can ask in the middle of reading.
    uint8_t start[8];
    const ssize_t got = pread(fileno(file), start, sizeof start, 0);
    for (const StillFormat* still : kStillFormats)
        for (const StillSignature* s = still->signatures; s->bytes != nullptr; ++s)
            if (got >= ssize_t(s->length) && std::memcmp(start, s->bytes, s->length) == 0) {
                *format = still;
                return s;
            }
    return nullptr;
}

}   // namespace

const StillFormat* signatureFormat(FILE* file)
{
    const StillFormat* format = nullptr;
    // The result is not needed: format is written only on a match and otherwise stays null.
    signatureOf(file, &format);
    return format;
}

std::string otherFormatReason(FILE* file, const char* format)
{
    const StillFormat* still = nullptr;
    const StillSignature* s = signatureOf(file, &still);
    // The null test comes first because still is set only on a match. The words are compared with
    // case, so format must be spelt as in the record.
    if (s == nullptr || std::strcmp(still->word, format) == 0)
        return "";
    return std::string("the file starts with ") + s->what + ": is it " + still->article + " " +
           still->name + "? (-f " + still->word + ")";
}

RgbRaster* refuseWithoutLibrary(const StillFormat& format, const char* path, ReaderError* error)
{
    ImageFile image;
    if (!openImage(path, &image, error))
        return nullptr;
    std::string word = format.word;
    // tolower is undefined for negative values other than EOF, which a plain char may hold.
    for (char& c : word)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // library and package are printed with %s, so only a record that fills both may come here.
    return readerFailure(
        error, "read %s file error : built without %s (apt-get install %s, then rebuild)\n",
        word.c_str(), format.library, format.package);
}

bool tiffStillsBuiltIn()
{
    return stillFormatBuiltIn(kTiffFormat);
}

bool pngStillsBuiltIn()
{
    return stillFormatBuiltIn(kPngFormat);
}

bool exrStillsBuiltIn()
{
    return stillFormatBuiltIn(kExrFormat);
}

std::string stillFormatsBuiltIn()
{
    std::string formats;
    for (const StillFormat* still : kStillFormats)
        if (stillFormatBuiltIn(*still))
            formats += (formats.empty() ? "" : " ") + std::string(still->name);
    return formats;
}

std::string stillLibrariesBuiltIn()
{
    std::string list;
    for (const StillFormat* still : kStillFormats) {
        // The program's own readers have no function to call and get an empty version, which
        // leaves them out just like a library the build lacks.
        const std::string version = still->libraryVersion ? still->libraryVersion() : "";
        if (!version.empty())
            list += (list.empty() ? "" : ", ") + version;
    }
    return list;
}
