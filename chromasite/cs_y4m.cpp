// Y4M streams read and written over the caller's planes, through the
// programs' own header reader and writer.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/y4m.h"
#include "cs_internal.h"

// Reads and writes Y4M streams a frame at a time between a stdio file and planes the caller owns.
// Opening parses the stream's header into a Y4mStream and reports it as a cs_y4m_header; creating
// goes the other way and keeps the header as text until there is something to write. A frame is
// checked against the stream first, then passes through the handle's byte buffer, which holds it
// packed as Y4M stores it. Errors are recorded through csFail. A reader must end in cs_y4m_close
// and a writer in cs_y4m_finish, which free the handle.
struct cs_y4m_reader {
    FILE* file = nullptr;
    bool ownsFile = false;
    std::string name;   // in messages: the path, or "the stream"
    Y4mStream stream;
    // The packed samples of one frame, without the frame line before them.
    int64_t frameBytes = 0;
    int64_t frames = 0;   // read so far
    std::vector<uint8_t> bytes;
};

// The header text goes out with the first frame, or at the finish when there was none. Once failed
// is set no more frames are taken, as the stream may already hold part of one.
struct cs_y4m_writer {
    FILE* file = nullptr;
    bool ownsFile = false;
    std::string path;       // a path's writer: the file replaced at the end
    std::string tempPath;   // what is written until then
    Y4mStream stream;
    std::string header;
    int64_t frameBytes = 0;
    int64_t frames = 0;
    bool failed = false;
    std::vector<uint8_t> bytes;
};

namespace {

// One row of a table searched both ways: by y4m when a header is reported, by chroma and alpha
// together when one is to be written. 4:4:4 stands in it twice, told apart by alpha.
struct ChromaPair {
    Y4mChroma y4m;
    cs_chroma chroma;
    bool alpha;
};
const ChromaPair kChromaPairs[] = {
    {Y4mChroma::C444, CS_CHROMA_444, false},     {Y4mChroma::C420, CS_CHROMA_420, false},
    {Y4mChroma::C422, CS_CHROMA_422, false},     {Y4mChroma::C411, CS_CHROMA_411, false},
    {Y4mChroma::C444Alpha, CS_CHROMA_444, true}, {Y4mChroma::Mono, CS_CHROMA_MONO, false},
};

void headerOfStream(const Y4mStream& s, cs_y4m_header* header)
{
    // Zeroed as a whole, so bytes no assignment below reaches hold no leftovers of the caller's
    // memory.
    std::memset(header, 0, sizeof *header);
    header->version = CS_API_VERSION;
    header->width = unsigned(s.width);
    header->height = unsigned(s.height);
    header->rate_num = unsigned(s.rateNum);
    header->rate_den = unsigned(s.rateDen);
    header->aspect_num = unsigned(s.aspectNum);
    header->aspect_den = unsigned(s.aspectDen);
    header->interlacing = s.interlacing;
    for (const ChromaPair& pair : kChromaPairs)
        if (pair.y4m == s.chroma) {
            header->chroma = pair.chroma;
            header->alpha = pair.alpha;
        }
    header->depth = unsigned(s.depth);
    header->phase_x = s.phaseX;
    header->phase_y = s.phaseY;
    header->phase_known = s.phaseKnown;
    header->field_phase_top = s.fieldPhaseTop;
    header->field_phase_bottom = s.fieldPhaseBottom;
    header->field_phase_known = s.fieldPhaseKnown;
    header->range = s.range == Y4mRange::Full      ? CS_RANGE_FULL
                    : s.range == Y4mRange::Limited ? CS_RANGE_LIMITED
                                                   : CS_RANGE_UNKNOWN;
    // A tag longer than the array is cut to fit and still ends in a zero; the same holds for the
    // joined fields below.
    std::snprintf(header->colour_tag, sizeof header->colour_tag, "%s", s.colourTag.c_str());
    std::string others;
    for (const std::string& field : s.otherXFields)
        others += (others.empty() ? "" : " ") + field;
    // The fields are joined by single spaces, the form streamOfHeader splits again.
    std::snprintf(header->other_x_fields, sizeof header->other_x_fields, "%s", others.c_str());
}

// The stream of a header to write; false, with the failure set, for a
// layout Y4M's writer has no tag for.
bool streamOfHeader(const cs_y4m_header& header, Y4mStream* s)
{
    bool known = false;
    // Any nonzero alpha counts as set. 4:4:4 with alpha finds its row, while 4:2:0 with alpha
    // matches none and is refused below.
    for (const ChromaPair& pair : kChromaPairs)
        if (pair.chroma == header.chroma && pair.alpha == (header.alpha != 0)) {
            s->chroma = pair.y4m;
            known = true;
        }
    if (!known) {
        csFail(CS_ERROR_INVALID_ARGUMENT,
               "header has chroma " + std::to_string(int(header.chroma)) +
                   (header.alpha ? " with alpha" : "") + ": Y4M has no such layout");
        return false;
    }
    // Past INT32_MAX the header's checks refuse what it becomes.
    auto whole = [](unsigned value) { return int32_t(value > INT32_MAX ? -1 : int64_t(value)); };
    // 3000000000, for instance, becomes -1 here instead of whatever a plain narrowing would give.
    s->width = whole(header.width);
    s->height = whole(header.height);
    s->rateNum = whole(header.rate_num);
    s->rateDen = whole(header.rate_den);
    s->aspectNum = whole(header.aspect_num);
    s->aspectDen = whole(header.aspect_den);
    s->interlacing = header.interlacing;
    // Capped before the cast, so that a huge unsigned depth cannot turn negative or wrap to a
    // small, plausible one.
    s->depth = int(header.depth > 64 ? 64 : header.depth);
    // The header's phase_known, field_phase_known and colour_tag are not taken over: they are
    // filled in for a reader and have no effect on what is written.
    s->phaseX = header.phase_x;
    s->phaseY = header.phase_y;
    s->fieldPhaseTop = header.field_phase_top;
    s->fieldPhaseBottom = header.field_phase_bottom;
    s->range = header.range == CS_RANGE_FULL      ? Y4mRange::Full
               : header.range == CS_RANGE_LIMITED ? Y4mRange::Limited
                                                  : Y4mRange::Unknown;
    // The length is bounded by the array, since a caller may have filled it without a closing
    // zero.
    const size_t end = strnlen(header.other_x_fields, sizeof header.other_x_fields);
    const std::string others(header.other_x_fields, end);
    for (size_t at = 0; at < others.size();) {
        // With no space left, find gives npos and min turns it into the end of the string, so the
        // last field is taken and the loop stops. "A  B" gives "A" from 0 to 1, an empty piece at
        // 2 that is skipped, then "B" from 3 to 4.
        const size_t space = std::min(others.find(' ', at), others.size());
        if (space > at)
            s->otherXFields.push_back(others.substr(at, space - at));
        at = space + 1;
    }
    return true;
}

// The planes of a frame of the stream: 1 (mono), 3, or 4 (alpha).
int planeCount(const Y4mStream& s)
{
    return s.chroma == Y4mChroma::Mono ? 1 : s.chroma == Y4mChroma::C444Alpha ? 4 : 3;
}

// CS_OK when frame has the stream's size, layout and depth, and planes
// that hold Y4M's (the chroma rounding up).
cs_status checkFrame(const Y4mStream& s, const cs_image* frame)
{
    cs_y4m_header header;
    headerOfStream(s, &header);
    // The general check is asked for three planes at most; the alpha plane is checked by hand
    // further down.
    cs_status status =
        csCheckImage(frame, "frame", header.chroma, planeCount(s) > 3 ? 3 : planeCount(s));
    if (status != CS_OK)
        return status;
    if (frame->sample_type != CS_SAMPLE_INTEGER || frame->width != header.width ||
        frame->height != header.height || frame->depth != header.depth)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "frame is " + std::to_string(frame->width) + "x" +
                          std::to_string(frame->height) + " at " + std::to_string(frame->depth) +
                          (frame->sample_type == CS_SAMPLE_FLOAT ? " bits (floats)" : " bits") +
                          ", the stream " + std::to_string(header.width) + "x" +
                          std::to_string(header.height) + " at " + std::to_string(header.depth) +
                          " bits");
    // Y4M rounds odd chroma sizes up: a 5x5 frame in 4:2:0 has 3x3 chroma there, but 2x2 when the
    // caller's image rounds down. Sizes are compared rather than the flag, so a frame of even size
    // passes with either setting.
    cs_image rounded = *frame;
    rounded.chroma_rounds_up = 1;
    for (unsigned p = 1; p < 3 && planeCount(s) >= 3; ++p) {
        unsigned w[2] = {0, 0}, h[2] = {0, 0};
        cs_plane_size(frame, p, &w[0], &h[0]);
        cs_plane_size(&rounded, p, &w[1], &h[1]);
        if (w[0] != w[1] || h[0] != h[1])
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "frame's chroma planes are " + std::to_string(w[0]) + "x" +
                              std::to_string(h[0]) + ", Y4M's " + std::to_string(w[1]) + "x" +
                              std::to_string(h[1]) + ": set chroma_rounds_up");
    }
    // Alpha has the luma's size, so its stride must hold a full luma row. Above 8 bits both
    // address and stride must be even, because csMovePlanes accesses the rows as uint16_t.
    if (planeCount(s) == 4) {
        const size_t row = size_t(frame->width) * (frame->depth > 8 ? 2 : 1);
        if (frame->data[3] == nullptr)
            return csFail(CS_ERROR_INVALID_ARGUMENT, "frame plane 3 is NULL");
        if (frame->stride[3] < ptrdiff_t(row) ||
            (frame->depth > 8 &&
             (frame->stride[3] % 2 != 0 || reinterpret_cast<uintptr_t>(frame->data[3]) % 2 != 0)))
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "frame plane 3 has stride " + std::to_string(frame->stride[3]) +
                              ": a row takes " + std::to_string(row) + " bytes");
    }
    return CS_OK;
}

// Between a frame's bytes as Y4M stores them and the caller's planes.
void moveFrame(const Y4mStream& s, const cs_image& frame, uint8_t* bytes, bool toPlanes)
{
    // checkFrame lets the flag be 0 where the sizes agree anyway. Setting it on a copy gives
    // csMovePlanes Y4M's sizes and leaves the caller's image as it was; the plane pointers are
    // shared.
    cs_image rounded = frame;
    rounded.chroma_rounds_up = 1;
    csMovePlanes(rounded, planeCount(s), bytes, toPlanes);
}

// With owns set, the file belongs to this function from the start and is closed on failure too, so
// callers just return the status. The caller's header and reader are set on success alone.
cs_status openReader(FILE* file, bool owns, const std::string& name, cs_y4m_header* header,
                     cs_y4m_reader** reader)
{
    cs_y4m_reader* r = new (std::nothrow) cs_y4m_reader;
    if (r == nullptr) {
        if (owns)
            std::fclose(file);
        return csFail(CS_ERROR_OUT_OF_MEMORY, "memory allocation failed");
    }
    r->file = file;
    r->ownsFile = owns;
    r->name = name;
    std::string error;
    if (!readY4mHeader(file, &r->stream, &error)) {
        // The file's error flag has to be looked at before cs_y4m_close, which may close the file.
        // It separates a failed read from a header that is malformed or cut off.
        const cs_status status = std::ferror(file) ? CS_ERROR_IO : CS_ERROR_INPUT;
        cs_y4m_close(r);
        return csFail(status, name + ": " + error);
    }
    r->frameBytes = y4mFrameBytes(r->stream);
    headerOfStream(r->stream, header);
    *reader = r;
    return csSucceed();
}

// Takes over w: on failure it is deleted here and the caller must not touch it again. Nothing is
// written to a file yet, so a header that is refused leaves no output behind.
cs_status startWriter(const cs_y4m_header* header, cs_y4m_writer** writer, cs_y4m_writer* w)
{
    std::string error;
    if (!streamOfHeader(*header, &w->stream)) {
        delete w;
        // streamOfHeader has already recorded the message.
        return CS_ERROR_INVALID_ARGUMENT;
    }
    if (!buildY4mHeader(w->stream, &w->header, &error)) {
        delete w;
        return csFail(CS_ERROR_INVALID_ARGUMENT, error);
    }
    w->frameBytes = y4mFrameBytes(w->stream);
    *writer = w;
    return csSucceed();
}

// A writer not started yet, for a target (a path, a FILE*) and a header
// checked for NULL and their version; the failure set otherwise.
cs_status newWriter(const void* target, const cs_y4m_header* header, cs_y4m_writer** writer,
                    const char* function, cs_y4m_writer** made)
{
    if (target == nullptr || writer == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, std::string(function) + ": a pointer is NULL");
    const cs_status status =
        csCheckVersion(header, header != nullptr ? header->version : 0, "header");
    if (status != CS_OK)
        return status;
    *made = new (std::nothrow) cs_y4m_writer;
    if (*made == nullptr)
        return csFail(CS_ERROR_OUT_OF_MEMORY, "memory allocation failed");
    return CS_OK;
}

// Writes bytes to the writer's file; false, with the failure set and the
// writer failed, when it cannot.
bool writeBytes(cs_y4m_writer* w, const void* bytes, size_t count)
{
    if (std::fwrite(bytes, 1, count, w->file) == count)
        return true;
    // Set before returning so that later frames are refused and cs_y4m_finish discards the
    // temporary file instead of renaming it.
    w->failed = true;
    csFail(CS_ERROR_IO, "can't write " + (w->path.empty() ? std::string("the stream") : w->path) +
                            ": " + std::strerror(errno));
    return false;
}

}   // namespace

namespace {

// The size of plane p of image, alpha (3) the luma's.
void packedPlaneSize(const cs_image& image, int p, unsigned* width, unsigned* height)
{
    *width = image.width;
    *height = image.height;
    if (p > 0 && p < 3)
        cs_plane_size(&image, unsigned(p), width, height);
}

}   // namespace

// Packed means plane after plane and row after row with no padding, samples above 8 bits taking
// two bytes, low byte first. The caller provides at least csPackedBytes(image, planes) bytes and
// planes that were already checked, as nothing is checked here.
void csMovePlanes(const cs_image& image, int planes, uint8_t* bytes, bool toPlanes)
{
    const bool wide = image.depth > 8;
    for (int p = 0; p < planes; ++p) {
        unsigned width = 0, height = 0;
        packedPlaneSize(image, p, &width, &height);
        const size_t row = size_t(width) * (wide ? 2 : 1);
        // The packed position advances in the loop header, so the 8-bit path's continue moves it
        // too. It runs on across planes, while the plane's own rows are found by stride.
        for (unsigned y = 0; y < height; ++y, bytes += row) {
            uint8_t* line = static_cast<uint8_t*>(image.data[p]) + ptrdiff_t(y) * image.stride[p];
            if (!wide) {
                toPlanes ? std::memcpy(line, bytes, row) : std::memcpy(bytes, line, row);
                continue;
            }
            uint16_t* samples = reinterpret_cast<uint16_t*>(line);
            for (unsigned x = 0; x < width; ++x) {
                if (toPlanes) {
                    // Put together byte by byte, so the result does not depend on the machine's
                    // byte order: 0x0203 is stored as 03 02.
                    samples[x] = uint16_t(bytes[2 * x] | bytes[2 * x + 1] << 8);
                } else {
                    bytes[2 * x] = uint8_t(samples[x]);
                    bytes[2 * x + 1] = uint8_t(samples[x] >> 8);
                }
            }
        }
    }
}

// Must agree with the walk in csMovePlanes. A 4x4 image in 4:2:0 takes 16 + 4 + 4 = 24 bytes at 8
// bits and 48 at 10.
size_t csPackedBytes(const cs_image& image, int planes)
{
    size_t bytes = 0;
    for (int p = 0; p < planes; ++p) {
        unsigned width = 0, height = 0;
        packedPlaneSize(image, p, &width, &height);
        bytes += size_t(width) * height * (image.depth > 8 ? 2 : 1);
    }
    return bytes;
}

extern "C" {

void cs_y4m_header_default(cs_y4m_header* header)
{
    // The writer's defaults are those of a stream record.
    if (header != nullptr)
        headerOfStream(Y4mStream(), header);
}

cs_status cs_y4m_open(const char* path, cs_y4m_header* header, cs_y4m_reader** reader)
{
    if (path == nullptr || header == nullptr || reader == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "cs_y4m_open: a pointer is NULL");
    // Standard input is not owned, so cs_y4m_close leaves it open.
    if (std::strcmp(path, "-") == 0)
        return openReader(stdin, false, "standard input", header, reader);
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return csFail(CS_ERROR_IO,
                      std::string("Can't open ") + path + " for read\n" + std::strerror(errno));
    return openReader(file, true, path, header, reader);
}

cs_status cs_y4m_open_file(FILE* file, cs_y4m_header* header, cs_y4m_reader** reader)
{
    if (file == nullptr || header == nullptr || reader == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "cs_y4m_open_file: a pointer is NULL");
    return openReader(file, false, "the stream", header, reader);
}

cs_status cs_y4m_read_frame(cs_y4m_reader* reader, const cs_image* frame)
{
    if (reader == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "reader is NULL");
    // Checked before anything is read: a frame that does not fit consumes nothing, and the call
    // can be repeated with a corrected one.
    cs_status status = checkFrame(reader->stream, frame);
    if (status != CS_OK)
        return status;
    std::string error;
    const Y4mFrameStart start = readY4mFrameLine(reader->file, &error);
    const std::string number = std::to_string(reader->frames + 1);
    if (start == Y4mFrameStart::End) {
        csSucceed();   // no error: the stream's end
        return CS_END_OF_STREAM;
    }
    if (start == Y4mFrameStart::Error)
        return csFail(std::ferror(reader->file) ? CS_ERROR_IO : CS_ERROR_INPUT,
                      reader->name + ", frame " + number + ": " + error);
    try {
        // The size is the same for every frame of a stream, so once the buffer has grown later
        // calls reuse it.
        reader->bytes.resize(size_t(reader->frameBytes));
    } catch (const std::bad_alloc&) {
        return csFail(CS_ERROR_OUT_OF_MEMORY, "memory allocation failed");
    }
    const size_t got = std::fread(reader->bytes.data(), 1, reader->bytes.size(), reader->file);
    if (got != reader->bytes.size()) {
        if (std::ferror(reader->file))
            return csFail(CS_ERROR_IO, "can't read " + reader->name + ": " + std::strerror(errno));
        return csFail(CS_ERROR_INPUT, reader->name + ": frame " + number +
                                          " is cut short (the file ends " + std::to_string(got) +
                                          " bytes into it, of " +
                                          std::to_string(reader->frameBytes) + ")");
    }
    // The planes are touched only once the whole frame is in the buffer, so a frame cut short
    // leaves the caller's samples as they were.
    moveFrame(reader->stream, *frame, reader->bytes.data(), true);
    ++reader->frames;
    return csSucceed();
}

void cs_y4m_close(cs_y4m_reader* reader)
{
    if (reader == nullptr)
        return;
    if (reader->ownsFile)
        std::fclose(reader->file);
    delete reader;
}

cs_status cs_y4m_create(const char* path, const cs_y4m_header* header, cs_y4m_writer** writer)
{
    cs_y4m_writer* w = nullptr;
    cs_status status = newWriter(path, header, writer, "cs_y4m_create", &w);
    if (status != CS_OK)
        return status;
    // Standard output is written directly: with tempPath empty and ownsFile false, the finish
    // neither renames nor closes anything.
    if (std::strcmp(path, "-") == 0) {
        w->file = stdout;
        return startWriter(header, writer, w);
    }
    w->path = path;
    // Done before a file is made, so a refused header creates none. On failure w is already
    // deleted.
    if ((status = startWriter(header, writer, w)) != CS_OK)
        return status;
    // Written beside the path, and renamed over it when finished.
    std::vector<char> name(w->path.begin(), w->path.end());
    const char suffix[] = ".partXXXXXX";
    // sizeof counts the closing zero, which mkstemp needs as it takes a C string and replaces the
    // X's in place. "out.y4m" becomes something like "out.y4m.partAb12Cd". Staying in the same
    // directory keeps the later rename within one file system.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd >= 0)
        w->file = fdopen(fd, "wb");
    // Reached when either mkstemp or fdopen failed. errno is saved first because close and unlink
    // may change it, and the descriptor is closed here since a failed fdopen does not take it
    // over.
    if (w->file == nullptr) {
        const int why = errno;
        if (fd >= 0) {
            close(fd);
            unlink(name.data());
        }
        // startWriter has already stored w in the caller's pointer, so that is cleared along with
        // it.
        delete w;
        *writer = nullptr;
        return csFail(CS_ERROR_IO,
                      std::string("Can't open ") + path + " for write\n" + std::strerror(why));
    }
    w->tempPath = name.data();
    w->ownsFile = true;
    // The file it replaces keeps its permissions; a new one gets those
    // the umask leaves of rw-rw-rw-.
    struct stat existing;
    mode_t mode = 0;
    if (stat(path, &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644.
        const mode_t mask = umask(022);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // mkstemp makes its file readable and writable by the owner alone, and the rename would carry
    // that over to the final path.
    fchmod(fd, mode);
    return CS_OK;
}

cs_status cs_y4m_create_file(FILE* file, const cs_y4m_header* header, cs_y4m_writer** writer)
{
    cs_y4m_writer* w = nullptr;
    const cs_status status = newWriter(file, header, writer, "cs_y4m_create_file", &w);
    if (status != CS_OK)
        return status;
    w->file = file;
    return startWriter(header, writer, w);
}

cs_status cs_y4m_write_frame(cs_y4m_writer* writer, const cs_image* frame)
{
    if (writer == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "writer is NULL");
    if (writer->failed)
        return csFail(CS_ERROR_IO, "the writer failed before: finish it");
    cs_status status = checkFrame(writer->stream, frame);
    if (status != CS_OK)
        return status;
    try {
        // Allocation and packing come before any output, so a failure up to here leaves the stream
        // whole and the writer usable.
        writer->bytes.resize(size_t(writer->frameBytes));
    } catch (const std::bad_alloc&) {
        return csFail(CS_ERROR_OUT_OF_MEMORY, "memory allocation failed");
    }
    moveFrame(writer->stream, *frame, writer->bytes.data(), false);
    // frames still being 0 means the header has not gone out yet.
    if (writer->frames == 0 && !writeBytes(writer, writer->header.data(), writer->header.size()))
        return CS_ERROR_IO;
    // One less than the array's size leaves out its closing zero.
    if (!writeBytes(writer, kY4mFrameLine, sizeof kY4mFrameLine - 1) ||
        !writeBytes(writer, writer->bytes.data(), writer->bytes.size()))
        return CS_ERROR_IO;
    ++writer->frames;
    return csSucceed();
}

// Frees the writer whether or not the output succeeded, so the handle is gone after this call. For
// a path, the target is replaced only if everything up to and including the close went well.
cs_status cs_y4m_finish(cs_y4m_writer* writer)
{
    if (writer == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "writer is NULL");
    cs_status status = CS_OK;
    // A stream without frames still gets its header.
    if (!writer->failed && writer->frames == 0)
        writeBytes(writer, writer->header.data(), writer->header.size());
    // Buffered bytes may fail to reach the file only now. For a file the caller owns this flush is
    // the last chance to notice, as it is not closed here.
    if (!writer->failed && std::fflush(writer->file) != 0) {
        writer->failed = true;
        csFail(CS_ERROR_IO, "can't write " +
                                (writer->path.empty() ? std::string("the stream") : writer->path) +
                                ": " + std::strerror(errno));
    }
    if (writer->failed)
        status = CS_ERROR_IO;
    // An owned file is closed even after a failure, but a close error is reported only when
    // nothing failed earlier, so the first message stands.
    if (writer->ownsFile && std::fclose(writer->file) != 0 && status == CS_OK)
        status = csFail(CS_ERROR_IO, "can't write " + writer->path + ": " + std::strerror(errno));
    // The rename waits for the close, so the old file stays in place until the new one is
    // complete. After any failure the temporary file is removed and the old one is untouched.
    if (!writer->tempPath.empty()) {
        if (status == CS_OK && std::rename(writer->tempPath.c_str(), writer->path.c_str()) != 0)
            status =
                csFail(CS_ERROR_IO, "can't write " + writer->path + ": " + std::strerror(errno));
        if (status != CS_OK)
            unlink(writer->tempPath.c_str());
    }
    delete writer;
    return status == CS_OK ? csSucceed() : status;
}

}   // extern "C"
