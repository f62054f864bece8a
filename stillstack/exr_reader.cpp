// OpenEXR reader, through the OpenEXR library.
//
// Read: scanline and tiled files (of a tiled file its full-resolution
// level), every compression the library decodes, with half or float
// channels R, G and B (RGB) or, lacking those, Y (grey), of the layer
// chosen (NAME.R, ...; none: the unprefixed ones); other channels (A, Z,
// other layers) are left aside. Of a multi-part file, the part chosen by
// index or name, else the first (not deep) whose channels fit. Values are
// linear light, as stored (NaN and infinities too). Luminance-chroma
// files (Y with RY and BY at half resolution, in the first part) are read
// through the library's RGBA interface, its conversion to RGB.
//
// Windows: the picture is the display window, its size the still's. The
// data window's pixels are placed where they lie within it; the display
// window's pixels outside the data window are 0 (linear black: the format
// leaves them to the reader), and data outside the display window is not
// read where whole rows of it lie outside, cropped where columns do. The
// data window may be inside, larger, offset, or apart from the display
// window.
//
// Refused, naming what the file holds: deep data, R, G, B or Y holding
// unsigned integers or subsampled, luminance-chroma with chroma not at
// half resolution or in a later part, and files without the channels
// read (with the layers and parts they have).
//
// Threads: the library's own thread pool is never used (its global thread
// count is 0 and every file is opened with no threads of its own), so a
// file is decoded on the thread that loads it, and several files may be
// loaded at once, each through its own stream (pread on the open file).
// Memory: the library refuses headers wider or taller than
// kMaxLibraryStillSide (its global limits, set once), and this reader
// refuses a file whose block of scanlines or tile would decode to more
// than kMaxLibraryBlockBytes, before the library allocates it; blocks are
// read top to bottom into a raster that grows with them.
#include "stillstack.h"
#include "image_input.h"
#include "still_format.h"
#include "still_libraries.h"

#if QS_HAVE_OPENEXR

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>
#include <Iex.h>
#include <OpenEXRConfig.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <new>

namespace {

const char* const kHeaderError = "read exr file header error\n";
const char* const kDataError = "read image data error\n";
const char* const kMemoryError = "memory allocation failed\n";

// The library's global settings, made once before any file is opened.
void setUpLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Imf::setGlobalThreadCount(0);
        Imf::Header::setMaxImageSize(int(kMaxLibraryStillSide), int(kMaxLibraryStillSide));
        Imf::Header::setMaxTileSize(int(kMaxLibraryStillSide), int(kMaxLibraryStillSide));
    });
}

// The open file as the library reads it: pread at the stream's position,
// so that nothing is shared with other threads.
class FileStream : public Imf::IStream {
public:
    FileStream(const char* path, int fd, int64_t length)
        : Imf::IStream(path)
        , fd_(fd)
        , length_(uint64_t(length))
    {
    }
    bool read(char c[], int n) override
    {
        if (n < 0 || position_ > length_ || uint64_t(n) > length_ - position_)
            throw Iex::InputExc("unexpected end of file");
        size_t done = 0;
        while (done < size_t(n)) {
            const ssize_t got = pread(fd_, c + done, size_t(n) - done, off_t(position_ + done));
            if (got <= 0)
                throw Iex::InputExc("read error");
            done += size_t(got);
        }
        position_ += uint64_t(n);
        return position_ < length_;
    }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override { position_ = position; }
    void clear() override {}

private:
    int fd_;
    uint64_t length_;
    uint64_t position_ = 0;
};

// A message that may be longer than readerFailure's.
RgbRaster* longFailure(ReaderError* error, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
RgbRaster* longFailure(ReaderError* error, const char* format, ...)
{
    char message[512];
    va_list values;
    va_start(values, format);
    std::vsnprintf(message, sizeof message, format, values);
    va_end(values);
    error->message = message;
    error->toStandardError = false;
    return nullptr;
}

// The channels read, of the layer chosen: R, G, B, or Y alone (grey); or
// luminance and chroma (Y with RY or BY), which the library's RGBA
// interface turns into RGB.
struct ExrChannels {
    bool grey = false;
    bool lumaChroma = false;
    std::string names[3];
};

// The channels' names, up to about 300 bytes of them.
std::string channelNames(const Imf::ChannelList& list)
{
    std::string names;
    for (Imf::ChannelList::ConstIterator c = list.begin(); c != list.end(); ++c) {
        if (names.size() >= 300) {
            names += ", ...";
            break;
        }
        names += (names.empty() ? "" : ", ") + std::string(c.name());
    }
    return names.empty() ? "none" : names;
}

enum class ChannelFit {
    Fits,
    Missing,   // not the channels needed: nothing filled in
    Refused,   // the channels, of a kind not read: the error filled in
};

// The channels of layer (empty: the unprefixed ones) in list.
ChannelFit chooseChannels(const Imf::ChannelList& list, const std::string& layer,
                          ExrChannels* chosen, ReaderError* error)
{
    const std::string prefix = layer.empty() ? std::string() : layer + ".";
    const auto has = [&](const char* name) { return list.findChannel(prefix + name) != nullptr; };
    int checked = 3;
    if (has("R") && has("G") && has("B")) {
        *chosen = ExrChannels{false, false, {prefix + "R", prefix + "G", prefix + "B"}};
    } else if (has("Y") && (has("RY") || has("BY"))) {
        // Y at full resolution, the chroma at half in both directions:
        // what the library's conversion reads.
        for (const char* c : {"RY", "BY"}) {
            const Imf::Channel* chroma = list.findChannel(prefix + c);
            if (chroma != nullptr && (chroma->xSampling != 2 || chroma->ySampling != 2)) {
                readerFailure(error,
                              "read exr file error : luminance and chroma (Y, RY, BY) with %s%s "
                              "sampled %d x %d, not 2 x 2, not supported\n",
                              prefix.c_str(), c, chroma->xSampling, chroma->ySampling);
                return ChannelFit::Refused;
            }
        }
        *chosen = ExrChannels{false, true, {prefix + "Y", "", ""}};
        checked = 1;
    } else if (has("Y")) {
        *chosen = ExrChannels{true, false, {prefix + "Y", "", ""}};
        checked = 1;
    } else {
        return ChannelFit::Missing;
    }
    for (int k = 0; k < checked; ++k) {
        const Imf::Channel& c = *list.findChannel(chosen->names[k]);
        if (c.type != Imf::HALF && c.type != Imf::FLOAT) {
            readerFailure(
                error, "read exr file error : channel %s holds unsigned integers, not supported\n",
                chosen->names[k].c_str());
            return ChannelFit::Refused;
        }
        if (c.xSampling != 1 || c.ySampling != 1) {
            readerFailure(error, "read exr file error : channel %s is subsampled, not supported\n",
                          chosen->names[k].c_str());
            return ChannelFit::Refused;
        }
    }
    return ChannelFit::Fits;
}

// The layer and part to read (-layer, -part), set once before any still.
ExrSelection gSelection;

// A part's name, or its index when it has none.
std::string partName(const Imf::Header& header, int index)
{
    return header.hasName() ? header.name() : std::to_string(index);
}

// "the file has the layers a, b and the parts c, d: -layer or -part",
// as far as the file has either; empty when it has neither.
std::string layersAndParts(Imf::MultiPartInputFile& file)
{
    std::vector<std::string> layers;
    for (int p = 0; p < file.parts(); ++p)
        for (Imf::ChannelList::ConstIterator c = file.header(p).channels().begin();
             c != file.header(p).channels().end(); ++c) {
            const std::string name = c.name();
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos && dot > 0 &&
                std::find(layers.begin(), layers.end(), name.substr(0, dot)) == layers.end())
                layers.push_back(name.substr(0, dot));
        }
    const auto listed = [](const std::vector<std::string>& words) {
        std::string list;
        for (const std::string& w : words) {
            if (list.size() >= 200) {
                list += ", ...";
                break;
            }
            list += (list.empty() ? "" : ", ") + w;
        }
        return list;
    };
    std::vector<std::string> parts;
    if (file.parts() > 1)
        for (int p = 0; p < file.parts(); ++p)
            parts.push_back(partName(file.header(p), p));
    if (layers.empty() && parts.empty())
        return std::string();
    std::string text = "the file has";
    if (!layers.empty())
        text += " the layers " + listed(layers);
    if (!parts.empty())
        text += std::string(layers.empty() ? "" : " and") + " the parts " + listed(parts);
    return text + (layers.empty() ? ": -part" : parts.empty() ? ": -layer" : ": -layer or -part");
}

// Scanlines a block of each compression holds (the compression as its
// byte in the header, which may be any value).
int linesPerBlock(int compression)
{
    switch (compression) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
        return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
        return 32;
    case Imf::DWAB_COMPRESSION:
        return 256;
    default:
        return 1;
    }
}

// The rows read at a time (a block of scanlines, or a row of tiles), and
// the bytes they decode to in every channel: what the library holds at
// once, the block it decompresses, or, for tiles read by scanlines, the row
// of tiles it keeps.
struct ExrBlocks {
    int rows;
    uint64_t bytes;
};

ExrBlocks blocksOf(const Imf::Header& header, int64_t width)
{
    uint64_t bytesPerPixel = 0;
    for (Imf::ChannelList::ConstIterator c = header.channels().begin();
         c != header.channels().end(); ++c)
        bytesPerPixel += c.channel().type == Imf::HALF ? 2 : 4;
    if (header.hasTileDescription()) {
        const Imf::TileDescription& t = header.tileDescription();
        if (t.xSize == 0 || t.ySize == 0 || t.ySize > uint32_t(INT32_MAX))
            return ExrBlocks{0, 0};
        // At most 2^21 x 2^20 pixels (the library's limits), so only the
        // channels' bytes can carry the product past 64 bits.
        const uint64_t across = (uint64_t(width) + t.xSize - 1) / t.xSize;
        const uint64_t pixels = across * t.xSize * t.ySize;
        const uint64_t most = ~uint64_t(0) / pixels;
        return ExrBlocks{int(t.ySize),
                         bytesPerPixel > most ? ~uint64_t(0) : pixels * bytesPerPixel};
    }
    const int lines = linesPerBlock(int(header.compression()));
    return ExrBlocks{lines, uint64_t(width) * uint64_t(lines) * bytesPerPixel};
}

// What this reader needs to know of a file before the library reads it:
// the library takes a header's attribute sizes and tables as they come,
// so a few bytes claiming a gigabyte attribute, or a picture of more tiles
// than the file has offsets for, would cost that much memory. The walk
// reads every header's attribute names, types and sizes (each must lie
// within the file), and keeps each part's window, compression, tiles and
// chunk count, so that the offset tables they imply (8 bytes a block or
// tile) can be checked to lie in the file.
struct ExrPartScan {
    bool deep = false;
    bool hasWindow = false;
    int32_t window[4] = {0, 0, 0, 0};   // data window: x min, y min, x max, y max
    uint8_t compression = 0;
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    int64_t chunkCount = -1;   // its offset table's entries; -1: not given
    int64_t tableStart = 0;    // where its offset table starts
};

// The most parts read: each costs the library a header and a table.
constexpr int kMaxExrParts = 1024;

struct ExrScan {
    bool multiPart = false;
    std::vector<ExrPartScan> parts;
    int64_t headersEnd = 0;   // the offset tables start here
};

// A name or type: up to 255 bytes and its terminating zero. Empty for a
// lone zero (the end of a header); false past the end of the file.
bool readExrWord(FILE* file, std::string* word)
{
    word->clear();
    for (int n = 0; n < 256; ++n) {
        const int c = std::fgetc(file);
        if (c == EOF)
            return false;
        if (c == 0)
            return true;
        word->push_back(char(c));
    }
    return false;
}

// The library reads an attribute of a fixed-size type at its own size,
// whatever the attribute says, and some variable ones by their contents:
// a preview by its width and height, a list of strings and of channels by
// their own lengths and ends. So that the library and this walk read the
// same attributes, each of these must agree with its size.
// value holds the attribute's first bytes, all of them for the lists.
bool attributeAgreesWithItsSize(const std::string& type, const std::vector<uint8_t>& value,
                                uint64_t size)
{
    struct Fixed {
        const char* type;
        size_t bytes;
    };
    static const Fixed kFixed[] = {
        {"box2i", 16},
        {"box2f", 16},
        {"chromaticities", 32},
        {"compression", 1},
        {"deepImageState", 1},
        {"double", 8},
        {"envmap", 1},
        {"float", 4},
        {"int", 4},
        {"keycode", 28},
        {"lineOrder", 1},
        {"m33f", 36},
        {"m33d", 72},
        {"m44f", 64},
        {"m44d", 128},
        {"rational", 8},
        {"tiledesc", 9},
        {"timecode", 8},
        {"v2i", 8},
        {"v2f", 8},
        {"v2d", 16},
        {"v3i", 12},
        {"v3f", 12},
        {"v3d", 24},
    };
    for (const Fixed& f : kFixed)
        if (type == f.type)
            return size == f.bytes;
    if (type == "preview")
        return size >= 8 &&
               uint64_t(loadLe32(value.data())) * loadLe32(value.data() + 4) * 4 == size - 8;
    if (type == "stringvector") {
        size_t at = 0;
        while (at < value.size()) {
            if (value.size() - at < 4)
                return false;
            const int64_t n = int32_t(loadLe32(value.data() + at));
            at += 4;
            if (n < 0 || uint64_t(n) > value.size() - at)
                return false;
            at += size_t(n);
        }
        return true;
    }
    if (type == "chlist") {   // names and 16 bytes each, then a zero
        size_t at = 0;
        while (at < value.size() && value[at] != 0) {
            while (at < value.size() && value[at] != 0)
                ++at;
            at += 1 + 16;
        }
        return at + 1 == value.size();
    }
    return true;
}

// A reason for a failed walk, formatted as by printf; returns false.
bool walkFailure(std::string* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool walkFailure(std::string* why, const char* format, ...)
{
    char reason[400];
    va_list values;
    va_start(values, format);
    std::vsnprintf(reason, sizeof reason, format, values);
    va_end(values);
    *why = reason;
    return false;
}

// False, with why saying what was found, when the headers do not lie
// whole in the file or an attribute disagrees with its size.
bool scanExrHeaders(FILE* file, int64_t length, ExrScan* scan, std::string* why)
{
    uint8_t start[8];
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return walkFailure(why, "%s", std::strerror(errno));
    const size_t got = std::fread(start, 1, 8, file);
    if (got >= 4 && loadLe32(start) != 20000630u) {
        *why = otherFormatReason(file, "EXR");
        if (why->empty())
            *why = "the file does not start with the OpenEXR magic number (76 2f 31 01)";
        return false;
    }
    if (got != 8)
        return walkFailure(why, "the file holds %zu bytes, the header needs more than 8", got);
    const auto ended = [&](const char* inside) {
        return walkFailure(why, "the file ends at byte %lld, inside %s", (long long)length, inside);
    };
    const uint32_t flags = loadLe32(start + 4);
    const bool multiPart = (flags & 0x1000) != 0;
    scan->multiPart = multiPart;
    // A single part's flags tell deep data and tiles; each of several
    // parts tells them in its "type".
    ExrPartScan part;
    part.deep = !multiPart && (flags & 0x800) != 0;
    part.tiled = !multiPart && (flags & 0x200) != 0;
    std::string name, type;
    for (;;) {
        const int64_t nameAt = ftello(file);
        if (!readExrWord(file, &name))
            return std::feof(file) ? ended("the header")
                                   : walkFailure(why,
                                                 "the attribute name at byte %lld is longer "
                                                 "than 255 bytes",
                                                 (long long)nameAt);
        if (name.empty()) {   // the end of a header
            scan->parts.push_back(part);
            part = ExrPartScan();
            if (!multiPart)
                break;
            if (scan->parts.size() == size_t(kMaxExrParts))
                return walkFailure(why, "the file has more than %d parts", kMaxExrParts);
            const int next = std::fgetc(file);
            if (next == EOF)
                return ended("the headers");
            if (next == 0)   // an empty header ends the list
                break;
            std::ungetc(next, file);
            continue;
        }
        uint8_t sizeBytes[4];
        if (!readExrWord(file, &type))
            return std::feof(file) ? ended("the header")
                                   : walkFailure(why,
                                                 "the type of attribute \"%.100s\" is longer "
                                                 "than 255 bytes",
                                                 name.c_str());
        if (std::fread(sizeBytes, 1, 4, file) != 4)
            return ended("the header");
        const int64_t size = int32_t(loadLe32(sizeBytes));
        const int64_t here = ftello(file);
        if (size < 0 || here < 0 || size > length - here)
            return walkFailure(why,
                               "attribute \"%.100s\" (%.100s) claims %lld bytes at byte %lld, the "
                               "file holds %lld bytes",
                               name.c_str(), type.c_str(), (long long)size, (long long)here,
                               (long long)length);
        // The whole value of the types checked by their contents (within
        // the file, so no more than its length), the first 16 bytes of
        // the others.
        const bool whole = type == "chlist" || type == "stringvector";
        std::vector<uint8_t> bytes(size_t(whole || size < 16 ? size : 16));
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            fseeko(file, off_t(here + size), SEEK_SET) != 0)
            return walkFailure(why, "%s", std::ferror(file) ? std::strerror(errno) : "read error");
        if (!attributeAgreesWithItsSize(type, bytes, uint64_t(size)))
            return walkFailure(why,
                               "attribute \"%.100s\" (%.100s) of %lld bytes does not hold what "
                               "its type needs",
                               name.c_str(), type.c_str(), (long long)size);
        uint8_t value[16] = {};
        const size_t kept = bytes.size() < 16 ? bytes.size() : 16;
        std::copy(bytes.begin(), bytes.begin() + long(kept), value);
        if (name == "dataWindow" && type == "box2i" && size == 16) {
            part.hasWindow = true;
            for (int k = 0; k < 4; ++k)
                part.window[k] = int32_t(loadLe32(value + 4 * k));
        } else if (name == "compression" && size == 1) {
            part.compression = value[0];
        } else if (name == "tiles" && type == "tiledesc" && size == 9) {
            part.tiled = true;
            part.tileWidth = loadLe32(value);
            part.tileHeight = loadLe32(value + 4);
        } else if (name == "chunkCount" && type == "int" && size == 4) {
            part.chunkCount = int32_t(loadLe32(value));
        } else if (name == "type" && type == "string") {
            const std::string t(reinterpret_cast<const char*>(value), kept);
            part.deep = part.deep || t.rfind("deep", 0) == 0;
            part.tiled = part.tiled || t == "tiledimage";
        }
    }
    scan->headersEnd = ftello(file);
    return scan->headersEnd > 0 || walkFailure(why, "%s", std::strerror(errno));
}

// The blocks or tiles of the first level, whose offsets the file must hold.
uint64_t blocksOfLevelZero(const ExrPartScan& scan, int64_t width, int64_t height)
{
    if (scan.tiled) {
        if (scan.tileWidth == 0 || scan.tileHeight == 0)
            return 0;
        return (uint64_t(width) + scan.tileWidth - 1) / scan.tileWidth *
               ((uint64_t(height) + scan.tileHeight - 1) / scan.tileHeight);
    }
    const uint64_t lines = uint64_t(linesPerBlock(scan.compression));
    return (uint64_t(height) + lines - 1) / lines;
}

// A part's checks: a window within the limits whose offset table lies in
// the file (and, in a multi-part file, within the chunks it counts).
// False with the error filled in otherwise; the reasons of a multi-part
// file name the part.
bool partFitsTheFile(const ExrScan& scan, size_t index, int64_t length, ReaderError* error)
{
    const ExrPartScan& part = scan.parts[index];
    char which[32] = "";
    if (scan.multiPart)
        std::snprintf(which, sizeof which, "part %zu: ", index);
    if (!part.hasWindow) {
        readerFailure(error, "%s", kHeaderError);
        addReaderReason(error, "%sthe header has no dataWindow (box2i)", which);
        return false;
    }
    const int64_t width = int64_t(part.window[2]) - part.window[0] + 1;
    const int64_t height = int64_t(part.window[3]) - part.window[1] + 1;
    if (width < 1 || height < 1) {
        readerFailure(error, "%s", kHeaderError);
        addReaderReason(error, "%sthe data window (%d, %d) - (%d, %d) is empty", which,
                        part.window[0], part.window[1], part.window[2], part.window[3]);
        return false;
    }
    if (stillTooLarge("exr", uint64_t(width), uint64_t(height), error))
        return false;
    const uint64_t blocks = blocksOfLevelZero(part, width, height);
    if (blocks == 0) {
        readerFailure(error, "%s", kDataError);
        addReaderReason(error, "%sthe file is tiled, in tiles of %u x %u pixels", which,
                        part.tileWidth, part.tileHeight);
        return false;
    }
    if (blocks > uint64_t(length - part.tableStart) / 8) {
        readerFailure(error, "%s", kDataError);
        addReaderReason(error,
                        "%sthe offset table needs %llu bytes from byte %lld, the file holds %lld "
                        "bytes",
                        which, static_cast<unsigned long long>(blocks * 8),
                        static_cast<long long>(part.tableStart), static_cast<long long>(length));
        return false;
    }
    if (scan.multiPart && !part.deep && blocks > uint64_t(part.chunkCount)) {
        readerFailure(error, "%s", kDataError);
        addReaderReason(error, "%sthe picture needs %llu blocks, the part counts %lld", which,
                        static_cast<unsigned long long>(blocks),
                        static_cast<long long>(part.chunkCount));
        return false;
    }
    return true;
}

// The walk's checks, before the library reads anything: a single part of
// no deep data, or parts that each count their chunks, whose offset tables
// lie in the file; every part a window within the limits whose table lies
// in the file. False with the error filled in otherwise.
bool headersFitTheFile(FILE* file, int64_t length, ExrScan* found, ReaderError* error)
{
    ExrScan& scan = *found;
    if (length < 0) {
        readerFailure(error, "%s", kHeaderError);
        addReaderReason(error, "the length of the file cannot be told");
        return false;
    }
    std::string why;
    if (!scanExrHeaders(file, length, &scan, &why)) {
        readerFailure(error, "%s", kHeaderError);
        addLibraryReason(error, why);
        return false;
    }
    if (!scan.multiPart && !scan.parts[0].hasWindow) {
        readerFailure(error, "%s", kHeaderError);
        addReaderReason(error, "the header has no dataWindow (box2i)");
        return false;
    }
    if (!scan.multiPart && scan.parts[0].deep) {
        readerFailure(error, "read exr file error : deep data not supported\n");
        return false;
    }
    // The parts' tables follow each other in the order of the parts.
    int64_t tableStart = scan.headersEnd;
    for (size_t p = 0; p < scan.parts.size(); ++p) {
        ExrPartScan& part = scan.parts[p];
        part.tableStart = tableStart;
        if (scan.multiPart &&
            (part.chunkCount < 0 || part.chunkCount > (length - tableStart) / 8)) {
            readerFailure(error, "%s", kHeaderError);
            if (part.chunkCount < 0)
                addReaderReason(error, "part %zu has no chunkCount (int)", p);
            else
                addReaderReason(error,
                                "part %zu counts %lld chunks, whose offsets from byte %lld pass "
                                "the end of the file (%lld bytes)",
                                p, static_cast<long long>(part.chunkCount),
                                static_cast<long long>(tableStart), static_cast<long long>(length));
            return false;
        }
        tableStart += 8 * std::max<int64_t>(part.chunkCount, 0);
        if (!partFitsTheFile(scan, p, length, error))
            return false;
    }
    return true;
}

// A file left zero-filled, or cut and patched, may still have headers and
// an offset table that fit; the library then rebuilds a table of zeros
// from whatever the chunks say, and reads blocks of no data as black.
// So every offset of the first level's table must lie past the table and
// in the file, at a chunk whose header names that block (its first line,
// or its tile and level 0) and whose data, more than none, lie in the
// file; in a multi-part file each chunk starts with its part's number.
// False with the error filled in otherwise, naming the block.
bool blocksAreInTheFile(FILE* file, int64_t length, const ExrScan& parts, size_t partIndex,
                        ReaderError* error)
{
    const ExrPartScan& scan = parts.parts[partIndex];
    const int64_t numbered = parts.multiPart ? 4 : 0;
    const int64_t width = int64_t(scan.window[2]) - scan.window[0] + 1;
    const int64_t height = int64_t(scan.window[3]) - scan.window[1] + 1;
    const uint64_t blocks = blocksOfLevelZero(scan, width, height);
    const int64_t lines = linesPerBlock(scan.compression);
    const uint64_t across =
        scan.tiled ? (uint64_t(width) + scan.tileWidth - 1) / scan.tileWidth : 1;
    // The chunk's header: its line and data size; or its tile, level and
    // data size.
    const int64_t chunkHeader = numbered + (scan.tiled ? 20 : 8);
    // The chunks lie past every table.
    const ExrPartScan& last = parts.parts.back();
    const int64_t dataStart =
        last.tableStart + 8 * (parts.multiPart ? last.chunkCount : int64_t(blocks));
    const int fd = fileno(file);
    uint8_t entries[8 * 256];
    for (uint64_t first = 0; first < blocks; first += 256) {
        const size_t count = size_t(blocks - first < 256 ? blocks - first : 256);
        if (pread(fd, entries, 8 * count, off_t(scan.tableStart + int64_t(first) * 8)) !=
            ssize_t(8 * count)) {
            readerFailure(error, "%s", kDataError);
            addReaderReason(error, "the offset table cannot be read");
            return false;
        }
        for (size_t k = 0; k < count; ++k) {
            const uint64_t index = first + k;
            const uint64_t offset =
                uint64_t(loadLe32(entries + 8 * k)) | uint64_t(loadLe32(entries + 8 * k + 4)) << 32;
            char block[80];
            const int64_t top = scan.window[1] + int64_t(index) * lines;
            if (scan.tiled)
                std::snprintf(block, sizeof block, "tile (%llu, %llu)",
                              static_cast<unsigned long long>(index % across),
                              static_cast<unsigned long long>(index / across));
            else if (lines == 1)
                std::snprintf(block, sizeof block, "block %llu (line %lld)",
                              static_cast<unsigned long long>(index), static_cast<long long>(top));
            else
                std::snprintf(
                    block, sizeof block, "block %llu (lines %lld to %lld)",
                    static_cast<unsigned long long>(index), static_cast<long long>(top),
                    static_cast<long long>(std::min<int64_t>(top + lines - 1, scan.window[3])));
            if (offset < uint64_t(dataStart) || offset > uint64_t(length - chunkHeader)) {
                readerFailure(error, "%s", kDataError);
                addReaderReason(error,
                                "the offset table puts %s at byte %llu, outside the blocks "
                                "(bytes %lld to %lld)",
                                block, static_cast<unsigned long long>(offset),
                                static_cast<long long>(dataStart), static_cast<long long>(length));
                return false;
            }
            uint8_t chunk[24];
            if (pread(fd, chunk, size_t(chunkHeader), off_t(offset)) != ssize_t(chunkHeader)) {
                readerFailure(error, "%s", kDataError);
                addReaderReason(error, "%s at byte %llu cannot be read", block,
                                static_cast<unsigned long long>(offset));
                return false;
            }
            if (numbered != 0 && loadLe32(chunk) != partIndex) {
                readerFailure(error, "%s", kDataError);
                addReaderReason(error, "%s of part %zu at byte %llu is marked part %d", block,
                                partIndex, static_cast<unsigned long long>(offset),
                                int32_t(loadLe32(chunk)));
                return false;
            }
            const uint8_t* head = chunk + numbered;
            if (scan.tiled) {
                const int32_t at[4] = {int32_t(loadLe32(head)), int32_t(loadLe32(head + 4)),
                                       int32_t(loadLe32(head + 8)), int32_t(loadLe32(head + 12))};
                if (uint64_t(int64_t(at[0])) != index % across ||
                    uint64_t(int64_t(at[1])) != index / across || at[2] != 0 || at[3] != 0) {
                    readerFailure(error, "%s", kDataError);
                    addReaderReason(
                        error, "%s at byte %llu is marked tile (%d, %d) of level (%d, %d)", block,
                        static_cast<unsigned long long>(offset), at[0], at[1], at[2], at[3]);
                    return false;
                }
            } else if (int32_t(loadLe32(head)) != top) {
                readerFailure(error, "%s", kDataError);
                addReaderReason(error, "%s at byte %llu is marked line %d", block,
                                static_cast<unsigned long long>(offset), int32_t(loadLe32(head)));
                return false;
            }
            const int64_t size = int32_t(loadLe32(chunk + chunkHeader - 4));
            if (size <= 0 || size > length - int64_t(offset) - chunkHeader) {
                readerFailure(error, "%s", kDataError);
                addReaderReason(error,
                                "%s at byte %llu claims %lld bytes of data, the file holds %lld "
                                "bytes after its header",
                                block, static_cast<unsigned long long>(offset),
                                static_cast<long long>(size),
                                static_cast<long long>(length - int64_t(offset) - chunkHeader));
                return false;
            }
        }
    }
    return true;
}

// The part of the selection and its channels: the part named or numbered
// by selection.part, else the first part whose channels fit. False with
// the error filled in when there is none.
bool choosePart(Imf::MultiPartInputFile& file, const ExrScan& scan, const ExrSelection& selection,
                int* chosen, ExrChannels* channels, ReaderError* error)
{
    const std::string& want = selection.part;
    const bool byIndex = !want.empty() && want.find_first_not_of("0123456789") == std::string::npos;
    // Digits past the most parts (kMaxExrParts) name none.
    const int number = byIndex && want.size() <= 9 ? std::stoi(want) : -1;
    int only = -1;   // the part asked for
    if (!want.empty()) {
        for (int p = 0; p < file.parts() && only < 0; ++p)
            if (byIndex ? p == number : file.header(p).hasName() && file.header(p).name() == want)
                only = p;
        if (only < 0) {
            longFailure(error, "read exr file error : no part %s%.200s%s\n", byIndex ? "" : "\"",
                        want.c_str(), byIndex ? "" : "\"");
            const std::string list = layersAndParts(file);
            if (file.parts() > 1)
                error->message += list + "\n";
            else
                error->message += "the file has one part, " + partName(file.header(0), 0) + "\n";
            return false;
        }
        if (scan.parts[size_t(only)].deep) {
            readerFailure(error, "read exr file error : part %d holds deep data, not supported\n",
                          only);
            return false;
        }
    }
    bool refused = false;
    for (int p = 0; p < file.parts(); ++p) {
        if ((only >= 0 && p != only) || scan.parts[size_t(p)].deep)
            continue;
        ReaderError why;
        const ChannelFit fit =
            chooseChannels(file.header(p).channels(), selection.layer, channels, &why);
        if (fit == ChannelFit::Refused && !refused) {
            *error = why;
            refused = true;
        }
        if (fit == ChannelFit::Fits) {
            *chosen = p;
            return true;
        }
    }
    if (refused)
        return false;
    const std::string prefix = selection.layer.empty() ? std::string() : selection.layer + ".";
    const char* p = prefix.c_str();
    const std::string has =
        only >= 0 || file.parts() == 1
            ? std::string(file.parts() > 1 ? "part " + want + " has " : "the file has ") +
                  channelNames(file.header(only >= 0 ? only : 0).channels())
            : std::string("no part has them");
    longFailure(error,
                "read exr file error : needs %.100sR, %.100sG and %.100sB, or %.100sY (%s)\n", p, p,
                p, p, has.c_str());
    const std::string list = layersAndParts(file);
    if (!list.empty())
        error->message += list + "\n";
    return false;
}

// The raster bytes a byte of the file vouches for. OpenEXR compresses
// well (ffmpeg's ZIP of a 1080p test picture holds 36 raster bytes a file
// byte; film footage 3 to 6), and a raster that grows with its rows faults
// in its pages one at a time and gives them back with each still: with
// several workers that doubles a run's time. Up to 64 a file byte the
// raster is allocated whole; past that it grows as the data decode.
constexpr int64_t kExrVouchedPerFileByte = 64;

// The most pixels of a display window larger than its data window: 2^28,
// a 16384 x 16384 picture (3 GiB of float raster).
constexpr int64_t kMaxDisplayPixels = int64_t(1) << 28;

// Everything after the headers are read and the part chosen: their
// checks, then the pixels, through the part or, for luminance and chroma,
// through rgba (the same file's first part).
RgbRaster* readExr(Imf::MultiPartInputFile& file, int index, const ExrChannels& channels,
                   Imf::RgbaInputFile* rgba, FILE* stream, int64_t fileBytes, const ExrScan& scan,
                   ReaderError* error)
{
    const Imf::Header& header = file.header(index);
    const Imath::Box2i data = header.dataWindow();
    const Imath::Box2i display = header.displayWindow();
    const int64_t width = int64_t(display.max.x) - display.min.x + 1;
    const int64_t height = int64_t(display.max.y) - display.min.y + 1;
    const int64_t dataWidth = int64_t(data.max.x) - data.min.x + 1;
    if (width < 1 || height < 1 || dataWidth < 1 || data.max.y < data.min.y)
        return readerFailure(error, "%s", kHeaderError);
    if (width > int64_t(kMaxLibraryStillSide) || height > int64_t(kMaxLibraryStillSide))
        return readerFailure(error,
                             "read exr file error : a display window of %lld x %lld pixels is "
                             "larger than %u x %u\n",
                             static_cast<long long>(width), static_cast<long long>(height),
                             unsigned(kMaxLibraryStillSide), unsigned(kMaxLibraryStillSide));
    // The data window's pixels lie in the file (its blocks are checked
    // against it); the display window's beyond them are zeros that nothing
    // in the file vouches for, so that a damaged or hostile header could
    // claim terabytes of them: a display window past kMaxDisplayPixels is
    // refused unless the data window is as large.
    const int64_t dataHeight = int64_t(data.max.y) - data.min.y + 1;
    if (width * height > kMaxDisplayPixels && width * height > dataWidth * dataHeight)
        return readerFailure(error,
                             "read exr file error : a display window of %lld x %lld pixels is "
                             "larger than %lld pixels, and its data window smaller\n",
                             static_cast<long long>(width), static_cast<long long>(height),
                             static_cast<long long>(kMaxDisplayPixels));
    const ExrBlocks blocks = blocksOf(header, dataWidth);
    if (blocks.rows < 1 || blocks.bytes > uint64_t(kMaxLibraryBlockBytes))
        return readerFailure(
            error, "read exr file error : blocks of %llu bytes are larger than %lld MiB\n",
            static_cast<unsigned long long>(blocks.bytes),
            static_cast<long long>(kMaxLibraryBlockBytes >> 20));
    if (!blocksAreInTheFile(stream, fileBytes, scan, size_t(index), error))
        return nullptr;
    const int32_t depth =
        rgba != nullptr || header.channels().findChannel(channels.names[0])->type == Imf::HALF ? 16
                                                                                               : 32;

    GrowingRaster growing;
    if (!startRaster(&growing, uint32_t(width), uint32_t(height), depth, true,
                     fileBytes > 0 ? fileBytes * kExrVouchedPerFileByte : 0))
        return readerFailure(error, "%s", kMemoryError);
    // The data's columns that lie in the picture, in picture columns; where
    // all of them do, blocks decode straight into the raster, else into a
    // block of the data's own width, whose columns in the picture are
    // copied.
    const int64_t left = std::max<int64_t>(data.min.x, display.min.x) - display.min.x;
    const int64_t right = std::min<int64_t>(data.max.x, display.max.x) - display.min.x;
    const bool same = data == display;
    const bool direct = data.min.x >= display.min.x && data.max.x <= display.max.x;
    std::vector<float> decoded;
    std::vector<Imf::Rgba> converted;
    Imf::InputPart part(file, index);
    const size_t xStride = 3 * sizeof(float);
    for (int64_t top = 0; top < height;) {
        // Rows top .. bottom - 1 of the picture: outside the data window,
        // or of one of its blocks.
        const int64_t y = display.min.y + top;
        int64_t bottom = height;
        const bool inData = y >= data.min.y && y <= data.max.y;
        if (y < data.min.y)
            bottom = std::min<int64_t>(height, int64_t(data.min.y) - display.min.y);
        else if (inData)
            bottom = std::min<int64_t>({height, int64_t(data.max.y) + 1 - display.min.y,
                                        int64_t(data.min.y) +
                                            ((y - data.min.y) / blocks.rows + 1) * blocks.rows -
                                            display.min.y});
        if (!reserveRows(&growing, uint32_t(bottom)))
            return readerFailure(error, "%s", kMemoryError);
        float* rows = growing.raster->linear + size_t(top) * size_t(width) * 3;
        const size_t values = size_t(bottom - top) * size_t(width) * 3;
        if (!same)
            std::fill(rows, rows + values, 0.0f);
        if (inData && left <= right) {
            const size_t lines = size_t(bottom - top);
            float* base = rows + (direct ? size_t(data.min.x - display.min.x) * 3 : 0);
            size_t yStride = xStride * size_t(width);
            if (!direct) {
                decoded.assign(lines * size_t(dataWidth) * 3, 0.0f);
                base = decoded.data();
                yStride = xStride * size_t(dataWidth);
            }
            const Imath::V2i origin(data.min.x, int(y));
            if (rgba != nullptr) {
                // Half RGB of the data's width, whose columns in the
                // picture are stored as floats.
                converted.assign(lines * size_t(dataWidth), Imf::Rgba());
                rgba->setFrameBuffer(converted.data() - data.min.x - y * dataWidth, 1,
                                     size_t(dataWidth));
                rgba->readPixels(int(y), int(y + int64_t(lines) - 1));
                // Picture column x is the data's x + display.min.x - data.min.x.
                for (size_t r = 0; r < lines; ++r)
                    for (int64_t x = left; x <= right; ++x) {
                        const Imf::Rgba& c = converted[r * size_t(dataWidth) +
                                                       size_t(x + display.min.x - data.min.x)];
                        float* p = rows + (r * size_t(width) + size_t(x)) * 3;
                        p[0] = float(c.r);
                        p[1] = float(c.g);
                        p[2] = float(c.b);
                    }
                top = bottom;
                continue;
            }
            Imf::FrameBuffer frame;
            for (int k = 0; k < (channels.grey ? 1 : 3); ++k)
                frame.insert(channels.names[k].c_str(),
                             Imf::Slice::Make(Imf::FLOAT, base + k, origin, dataWidth,
                                              int64_t(lines), xStride, yStride));
            part.setFrameBuffer(frame);
            part.readPixels(int(y), int(y + int64_t(lines) - 1));
            if (!direct) {
                const int64_t from = left + display.min.x - data.min.x;   // in the data's row
                for (size_t r = 0; r < lines; ++r)
                    std::copy(decoded.data() + (r * size_t(dataWidth) + size_t(from)) * 3,
                              decoded.data() +
                                  (r * size_t(dataWidth) + size_t(from + right - left + 1)) * 3,
                              rows + (r * size_t(width) + size_t(left)) * 3);
            }
            if (channels.grey)
                for (size_t r = 0; r < lines; ++r)
                    for (int64_t x = left; x <= right; ++x) {
                        float* p = rows + (r * size_t(width) + size_t(x)) * 3;
                        p[1] = p[2] = p[0];
                    }
        }
        top = bottom;
    }
    RgbRaster* raster = growing.release();
    if (raster != nullptr && Imf::hasChromaticities(header)) {
        const Imf::Chromaticities& c = Imf::chromaticities(header);
        const float xy[8] = {c.red.x,  c.red.y,  c.green.x, c.green.y,
                             c.blue.x, c.blue.y, c.white.x, c.white.y};
        std::copy(xy, xy + 8, raster->chromaticities);
        raster->hasChromaticities = true;
    }
    if (raster != nullptr && Imf::hasWhiteLuminance(header))
        raster->whiteLuminance = Imf::whiteLuminance(header);
    return raster;
}

}   // namespace

void setExrSelection(const ExrSelection& selection)
{
    gSelection = selection;
}

RgbRaster* loadExrImage(const char* path, ReaderError* error)
{
    return loadExrImageOf(path, gSelection, error);
}

RgbRaster* loadExrImageOf(const char* path, const ExrSelection& selection, ReaderError* error)
{
    ImageFile image;
    if (!openImage(path, &image, error))
        return nullptr;
    const int64_t length = fileLength(image.file);
    ExrScan scan;
    if (!headersFitTheFile(image.file, length, &scan, error))
        return nullptr;
    setUpLibrary();
    FileStream stream(path, fileno(image.file), length);
    // The library throws on damage: while it reads the headers and offset
    // tables that is the header's, after them the data's; its what() is
    // the message's second line. Opened with no threads of its own.
    std::unique_ptr<Imf::MultiPartInputFile> file;
    int index = 0;
    ExrChannels channels;
    try {
        file.reset(new Imf::MultiPartInputFile(stream, 0));
        if (!choosePart(*file, scan, selection, &index, &channels, error))
            return nullptr;
    } catch (const std::bad_alloc&) {
        return readerFailure(error, "%s", kMemoryError);
    } catch (const std::exception& e) {
        readerFailure(error, "%s", kHeaderError);
        return addLibraryReason(error, e.what());
    }
    // Luminance and chroma through the library's RGBA interface, which
    // reads the first part only.
    FileStream rgbaStream(path, fileno(image.file), length);
    std::unique_ptr<Imf::RgbaInputFile> rgba;
    if (channels.lumaChroma && index != 0)
        return readerFailure(error,
                             "read exr file error : luminance and chroma (Y, RY, BY) in part %d "
                             "not supported, only in the first part\n",
                             index);
    try {
        if (channels.lumaChroma)
            rgba.reset(new Imf::RgbaInputFile(rgbaStream, selection.layer, 0));
        return readExr(*file, index, channels, rgba.get(), image.file, length, scan, error);
    } catch (const std::bad_alloc&) {
        return readerFailure(error, "%s", kMemoryError);
    } catch (const std::exception& e) {
        readerFailure(error, "%s", kDataError);
        return addLibraryReason(error, e.what());
    }
}

bool peekExrSize(const char* path, uint32_t* width, uint32_t* height, int64_t* stillBytes)
{
    ImageFile image;
    image.file = std::fopen(path, "rb");
    if (image.file == nullptr)
        return false;
    const int64_t length = fileLength(image.file);
    ReaderError refused;
    ExrScan scan;
    if (!headersFitTheFile(image.file, length, &scan, &refused))
        return false;
    setUpLibrary();
    FileStream stream(path, fileno(image.file), length);
    try {
        Imf::MultiPartInputFile file(stream, 0);
        int index = 0;
        ExrChannels channels;
        if (!choosePart(file, scan, gSelection, &index, &channels, &refused))
            index = 0;
        const Imf::Header& header = file.header(index);
        const Imath::Box2i data = header.dataWindow();
        const Imath::Box2i display = header.displayWindow();
        const int64_t w = int64_t(display.max.x) - display.min.x + 1;
        const int64_t h = int64_t(display.max.y) - display.min.y + 1;
        const int64_t dw = int64_t(data.max.x) - data.min.x + 1;
        *width = w > 0 && w <= int64_t(UINT32_MAX) ? uint32_t(w) : 0;
        *height = h > 0 && h <= int64_t(UINT32_MAX) ? uint32_t(h) : 0;
        uint64_t block = blocksOf(header, dw > 0 ? dw : 0).bytes;
        if (block > uint64_t(kMaxLibraryBlockBytes))
            block = uint64_t(kMaxLibraryBlockBytes);
        const uint32_t side = kMaxLibraryStillSide;
        // The raster, and a block as read, decompressed, in the library's
        // scratch buffer and, for a data window wider than the picture,
        // decoded to floats before its columns in the picture are copied.
        // Luminance and chroma take the library's conversion more: some 33
        // rows of half RGBA of the data's width (its chroma filter's), and
        // a block of them converted.
        const int64_t rgbaRow = 8 * std::min<int64_t>(dw > 0 ? dw : 0, side);
        *stillBytes =
            stillRasterBytes(*width < side ? *width : side, *height < side ? *height : side, true) +
            5 * int64_t(block) + (int64_t(64) << 10) +
            (channels.lumaChroma ? (33 + blocksOf(header, 0).rows) * rgbaRow : 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string exrLibraryVersion()
{
    return std::string("OpenEXR ") + OPENEXR_VERSION_STRING;
}

#else   // no OpenEXR in this build

void setExrSelection(const ExrSelection&) {}

RgbRaster* loadExrImage(const char* path, ReaderError* error)
{
    return loadExrImageOf(path, ExrSelection(), error);
}

RgbRaster* loadExrImageOf(const char* path, const ExrSelection&, ReaderError* error)
{
    return refuseWithoutLibrary(kExrFormat, path, error);
}

bool peekExrSize(const char*, uint32_t*, uint32_t*, int64_t*)
{
    return false;
}

std::string exrLibraryVersion()
{
    return "";
}

#endif

namespace {

StillLayout exrLayout(const char*)
{
    return StillLayout::ExrBlocks;
}

}   // namespace

// Reading costs: blocks decoded by OpenEXR, 1080p halves in ZIP and PIZ
// (the transfer's cost is added by stillWorkOf).
const StillFormat kExrFormat = {
    ImageFormat::Exr,                                        // format
    "EXR",                                                   // word
    "OpenEXR",                                               // name
    "an",                                                    // article
    ".exr",                                                  // extension
    nullptr,                                                 // otherExtension
    {{"\x76\x2f\x31\x01", 4, "the OpenEXR magic number"}},   // signatures
    peekExrSize,                                             // peek
    loadExrImage,                                            // load
    exrLayout,                                               // layout
    {{StillLayout::ExrBlocks, 800}},                         // costs
    true,                                                    // mayHoldLinearLight
    "OpenEXR",                                               // library
    "libopenexr-dev",                                        // package
    exrLibraryVersion,                                       // libraryVersion
};
