// OpenEXR reader, through the OpenEXR library.
//
// Read: single-part scanline and tiled files (of a tiled file its full-
// resolution level), every compression the library decodes, with half or
// float channels R, G and B (RGB) or, lacking those, Y (grey); other
// channels (A, Z, layers) are left aside. Values are linear light, as
// stored (NaN and infinities too).
//
// Windows: the picture is the display window, its size the still's. The
// data window's pixels are placed where they lie within it; the display
// window's pixels outside the data window are 0 (linear black: the format
// leaves them to the reader), and data outside the display window is not
// read where whole rows of it lie outside, cropped where columns do. The
// data window may be inside, larger, offset, or apart from the display
// window.
//
// Refused, naming what the file holds: multi-part and deep files, R, G, B
// or Y holding unsigned integers or subsampled, luminance-chroma files (Y
// with RY, BY), and files without R, G and B or Y.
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
#include "still_libraries.h"

#if QS_HAVE_OPENEXR

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfPartType.h>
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

// The channels read: R, G, B, or Y alone (grey).
struct ExrChannels {
    bool grey = false;
    const char* names[3] = {nullptr, nullptr, nullptr};
};

bool chooseChannels(const Imf::ChannelList& list, ExrChannels* chosen, ReaderError* error)
{
    const bool rgb = list.findChannel("R") && list.findChannel("G") && list.findChannel("B");
    if (rgb) {
        *chosen = ExrChannels{false, {"R", "G", "B"}};
    } else if (list.findChannel("Y") && (list.findChannel("RY") || list.findChannel("BY"))) {
        readerFailure(error,
                      "read exr file error : luminance and chroma (Y, RY, BY) not supported\n");
        return false;
    } else if (list.findChannel("Y")) {
        *chosen = ExrChannels{true, {"Y", nullptr, nullptr}};
    } else {
        std::string names;
        for (Imf::ChannelList::ConstIterator c = list.begin(); c != list.end(); ++c) {
            if (names.size() >= 300) {
                names += ", ...";
                break;
            }
            names += (names.empty() ? "" : ", ") + std::string(c.name());
        }
        longFailure(error, "read exr file error : needs R, G and B, or Y (the file has %s)\n",
                    names.empty() ? "none" : names.c_str());
        return false;
    }
    for (int k = 0; k < (chosen->grey ? 1 : 3); ++k) {
        const Imf::Channel& c = *list.findChannel(chosen->names[k]);
        if (c.type != Imf::HALF && c.type != Imf::FLOAT) {
            readerFailure(
                error, "read exr file error : channel %s holds unsigned integers, not supported\n",
                chosen->names[k]);
            return false;
        }
        if (c.xSampling != 1 || c.ySampling != 1) {
            readerFailure(error, "read exr file error : channel %s is subsampled, not supported\n",
                          chosen->names[k]);
            return false;
        }
    }
    return true;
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
// within the file), counts the parts and notes deep data, and keeps the
// first part's window, compression and tiles, so that the offset table
// they imply (8 bytes a block or tile) can be checked to lie in the file.
struct ExrScan {
    int parts = 0;
    bool deep = false;
    bool hasWindow = false;
    int32_t window[4] = {0, 0, 0, 0};   // data window: x min, y min, x max, y max
    uint8_t compression = 0;
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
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
    scan->deep = (flags & 0x800) != 0;
    scan->tiled = (flags & 0x200) != 0;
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
            ++scan->parts;
            if (!multiPart)
                break;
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
        if (scan->parts > 0)
            continue;   // only the first part's values are kept
        if (name == "dataWindow" && type == "box2i" && size == 16) {
            scan->hasWindow = true;
            for (int k = 0; k < 4; ++k)
                scan->window[k] = int32_t(loadLe32(value + 4 * k));
        } else if (name == "compression" && size == 1) {
            scan->compression = value[0];
        } else if (name == "tiles" && type == "tiledesc" && size == 9) {
            scan->tiled = true;
            scan->tileWidth = loadLe32(value);
            scan->tileHeight = loadLe32(value + 4);
        } else if (name == "type" && type == "string") {
            const std::string t(reinterpret_cast<const char*>(value), kept);
            scan->deep = scan->deep || t.rfind("deep", 0) == 0;
            scan->tiled = scan->tiled || t == "tiledimage";
        }
    }
    scan->headersEnd = ftello(file);
    return scan->headersEnd > 0 || walkFailure(why, "%s", std::strerror(errno));
}

// The blocks or tiles of the first level, whose offsets the file must hold.
uint64_t blocksOfLevelZero(const ExrScan& scan, int64_t width, int64_t height)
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

// The walk's checks, before the library reads anything: one part, no deep
// data, a window within the limits whose offset table lies in the file.
// False with the error filled in otherwise.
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
    if (!scan.hasWindow) {
        readerFailure(error, "%s", kHeaderError);
        addReaderReason(error, "the header has no dataWindow (box2i)");
        return false;
    }
    if (scan.parts != 1) {
        readerFailure(error, "read exr file error : %d parts (a multi-part file) not supported\n",
                      scan.parts);
        return false;
    }
    if (scan.deep) {
        readerFailure(error, "read exr file error : deep data not supported\n");
        return false;
    }
    const int64_t width = int64_t(scan.window[2]) - scan.window[0] + 1;
    const int64_t height = int64_t(scan.window[3]) - scan.window[1] + 1;
    if (width < 1 || height < 1) {
        readerFailure(error, "%s", kHeaderError);
        addReaderReason(error, "the data window (%d, %d) - (%d, %d) is empty", scan.window[0],
                        scan.window[1], scan.window[2], scan.window[3]);
        return false;
    }
    if (stillTooLarge("exr", uint64_t(width), uint64_t(height), error))
        return false;
    const uint64_t blocks = blocksOfLevelZero(scan, width, height);
    if (blocks == 0) {
        readerFailure(error, "%s", kDataError);
        addReaderReason(error, "the file is tiled, in tiles of %u x %u pixels", scan.tileWidth,
                        scan.tileHeight);
        return false;
    }
    if (blocks > uint64_t(length - scan.headersEnd) / 8) {
        readerFailure(error, "%s", kDataError);
        addReaderReason(error,
                        "the offset table needs %llu bytes from byte %lld, the file holds %lld "
                        "bytes",
                        static_cast<unsigned long long>(blocks * 8),
                        static_cast<long long>(scan.headersEnd), static_cast<long long>(length));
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
// file. False with the error filled in otherwise, naming the block.
bool blocksAreInTheFile(FILE* file, int64_t length, const ExrScan& scan, ReaderError* error)
{
    const int64_t width = int64_t(scan.window[2]) - scan.window[0] + 1;
    const int64_t height = int64_t(scan.window[3]) - scan.window[1] + 1;
    const uint64_t blocks = blocksOfLevelZero(scan, width, height);
    const int64_t lines = linesPerBlock(scan.compression);
    const uint64_t across =
        scan.tiled ? (uint64_t(width) + scan.tileWidth - 1) / scan.tileWidth : 1;
    // The chunk's header: its line and data size; or its tile, level and
    // data size.
    const int64_t chunkHeader = scan.tiled ? 20 : 8;
    const int64_t dataStart = scan.headersEnd + int64_t(blocks) * 8;
    const int fd = fileno(file);
    uint8_t entries[8 * 256];
    for (uint64_t first = 0; first < blocks; first += 256) {
        const size_t count = size_t(blocks - first < 256 ? blocks - first : 256);
        if (pread(fd, entries, 8 * count, off_t(scan.headersEnd + int64_t(first) * 8)) !=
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
            uint8_t head[20];
            if (pread(fd, head, size_t(chunkHeader), off_t(offset)) != ssize_t(chunkHeader)) {
                readerFailure(error, "%s", kDataError);
                addReaderReason(error, "%s at byte %llu cannot be read", block,
                                static_cast<unsigned long long>(offset));
                return false;
            }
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
            const int64_t size = int32_t(loadLe32(head + chunkHeader - 4));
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

// Everything after the headers are read: their checks, then the pixels.
RgbRaster* readExr(Imf::MultiPartInputFile& file, FILE* stream, int64_t fileBytes,
                   const ExrScan& scan, ReaderError* error)
{
    const Imf::Header& header = file.header(0);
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
    ExrChannels channels;
    if (!chooseChannels(header.channels(), &channels, error))
        return nullptr;
    const ExrBlocks blocks = blocksOf(header, dataWidth);
    if (blocks.rows < 1 || blocks.bytes > uint64_t(kMaxLibraryBlockBytes))
        return readerFailure(
            error, "read exr file error : blocks of %llu bytes are larger than %lld MiB\n",
            static_cast<unsigned long long>(blocks.bytes),
            static_cast<long long>(kMaxLibraryBlockBytes >> 20));
    if (!blocksAreInTheFile(stream, fileBytes, scan, error))
        return nullptr;
    const int32_t depth =
        header.channels().findChannel(channels.names[0])->type == Imf::HALF ? 16 : 32;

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
    Imf::InputPart part(file, 0);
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
            Imf::FrameBuffer frame;
            for (int k = 0; k < (channels.grey ? 1 : 3); ++k)
                frame.insert(channels.names[k],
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

RgbRaster* loadExrImage(const char* path, ReaderError* error)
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
    try {
        file.reset(new Imf::MultiPartInputFile(stream, 0));
    } catch (const std::bad_alloc&) {
        return readerFailure(error, "%s", kMemoryError);
    } catch (const std::exception& e) {
        readerFailure(error, "%s", kHeaderError);
        return addLibraryReason(error, e.what());
    }
    try {
        return readExr(*file, image.file, length, scan, error);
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
        const Imf::Header& header = file.header(0);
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
        *stillBytes =
            stillRasterBytes(*width < side ? *width : side, *height < side ? *height : side, true) +
            5 * int64_t(block) + (int64_t(64) << 10);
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

RgbRaster* loadExrImage(const char* path, ReaderError* error)
{
    ImageFile image;
    if (!openImage(path, &image, error))
        return nullptr;
    return refuseMissingLibrary("exr", "OpenEXR", "libopenexr-dev", error);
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
