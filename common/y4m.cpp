#include "y4m.h"

#include <cstring>

namespace {

// ---- the colour tags ----

struct ColourTag {
    const char* name;   // without the leading C
    Y4mChroma chroma;
    int depth;
    bool sited;   // 4:2:0 tags that tell the chroma siting
    // Both phases are read only where sited is true; the zeros in the other rows are fillers and
    // do not mean top-left.
    int phaseX;
    int phaseY;
};

// Every colour tag the reader accepts. 4:2:0 at 8 bits: jpeg and the bare
// 420 are centred (phase 2 2), mpeg2 is left (0 2), paldv is read as
// top-left (0 0), as ffmpeg reads it (libaom and libvpx read it as PAL-DV's
// own siting, Cr top-left and Cb a row below, so the writer never makes
// it). 4:2:2 at 8 bits is co-sited (phase 0), as yuv4mpeg(5) defines it
// and mjpegtools reads it. Deep tags exist for 9, 10, 12, 14 and 16 bits
// only, and tell no siting.
const ColourTag kColourTags[] = {
    {"420jpeg", Y4mChroma::C420, 8, true, 2, 2},
    {"420paldv", Y4mChroma::C420, 8, true, 0, 0},
    {"420mpeg2", Y4mChroma::C420, 8, true, 0, 2},
    {"420", Y4mChroma::C420, 8, true, 2, 2},
    {"420p9", Y4mChroma::C420, 9, false, 0, 0},
    {"420p10", Y4mChroma::C420, 10, false, 0, 0},
    {"420p12", Y4mChroma::C420, 12, false, 0, 0},
    {"420p14", Y4mChroma::C420, 14, false, 0, 0},
    {"420p16", Y4mChroma::C420, 16, false, 0, 0},
    {"422", Y4mChroma::C422, 8, true, 0, 0},
    {"422p9", Y4mChroma::C422, 9, false, 0, 0},
    {"422p10", Y4mChroma::C422, 10, false, 0, 0},
    {"422p12", Y4mChroma::C422, 12, false, 0, 0},
    {"422p14", Y4mChroma::C422, 14, false, 0, 0},
    {"422p16", Y4mChroma::C422, 16, false, 0, 0},
    {"411", Y4mChroma::C411, 8, false, 0, 0},
    {"444", Y4mChroma::C444, 8, false, 0, 0},
    {"444p9", Y4mChroma::C444, 9, false, 0, 0},
    {"444p10", Y4mChroma::C444, 10, false, 0, 0},
    {"444p12", Y4mChroma::C444, 12, false, 0, 0},
    {"444p14", Y4mChroma::C444, 14, false, 0, 0},
    {"444p16", Y4mChroma::C444, 16, false, 0, 0},
    {"444alpha", Y4mChroma::C444Alpha, 8, false, 0, 0},
    {"mono", Y4mChroma::Mono, 8, false, 0, 0},
    {"mono9", Y4mChroma::Mono, 9, false, 0, 0},
    {"mono10", Y4mChroma::Mono, 10, false, 0, 0},
    {"mono12", Y4mChroma::Mono, 12, false, 0, 0},
    {"mono14", Y4mChroma::Mono, 14, false, 0, 0},
    {"mono16", Y4mChroma::Mono, 16, false, 0, 0},
};

// Takes the tag without its leading C and compares the whole of it, case included: "420JPEG" is
// not found. The result points into the static table, so it stays valid.
const ColourTag* findColourTag(const std::string& name)
{
    for (const ColourTag& tag : kColourTags)
        if (name == tag.name)
            return &tag;
    return nullptr;
}

// The writer's test. It has to list the same depths as the deep rows of kColourTags, or the writer
// would make tags that findColourTag refuses.
bool isDeepTagDepth(int depth)
{
    return depth == 9 || depth == 10 || depth == 12 || depth == 14 || depth == 16;
}

// Shared by reader and writer, so that any letter taken from a header can be written back.
bool isInterlacingLetter(char c)
{
    return c == 'p' || c == 't' || c == 'b' || c == 'm' || c == '?';
}

// ---- numbers ----

// Decimal digits only (no sign, no blanks), at least one, within the
// signed 32-bit range; the whole text.
bool parseCount(const std::string& text, int32_t* value)
{
    if (text.empty())
        return false;
    // Held at INT32_MAX or less before each step, so the largest value it can reach is
    // 21474836479, which 64 bits hold with ease. Leading zeros are harmless: "007" gives 7.
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX)
            return false;
    }
    *value = int32_t(v);
    return true;
}

// "n:d", both counts.
bool parseRatio(const std::string& text, int32_t* num, int32_t* den)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    // The split is at the first colon, so "30:1:1" leaves "1:1" as the second count, which fails
    // on its colon. num may already be set when den fails.
    return parseCount(text.substr(0, colon), num) && parseCount(text.substr(colon + 1), den);
}

// A field as a message shows it: in quotes, bytes that are not printable
// ASCII as '?', and cut after 40 bytes.
std::string quoted(const std::string& text)
{
    std::string shown = "\"";
    for (size_t i = 0; i < text.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        shown += (c < 0x20 || c > 0x7e) ? '?' : char(c);
    }
    // A text of exactly 40 bytes is shown whole; from 41 on, the dots tell that it was cut.
    return shown + (text.size() > 40 ? "...\"" : "\"");
}

// ---- lines ----

// One byte at a time from a FILE* or from memory: 0..255, kEnd at the end,
// kReadError when reading failed.
constexpr int kEnd = -1;
// Both marks are negative, so neither can be mistaken for a byte.
constexpr int kReadError = -2;

// The reading position lives behind context, not in this struct, so a copy passed by value still
// advances the one source. The caller keeps context alive during the read.
struct ByteSource {
    int (*next)(void* context);
    void* context;
};

int nextFileByte(void* context)
{
    FILE* file = static_cast<FILE*>(context);
    const int c = std::getc(file);
    // getc returns EOF for the end and for a failure alike; only ferror tells them apart.
    if (c == EOF)
        return std::ferror(file) ? kReadError : kEnd;
    return c;
}

// Borrows the caller's bytes. position is the index of the next byte to give and never passes
// size.
struct MemoryBytes {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int nextMemoryByte(void* context)
{
    MemoryBytes* memory = static_cast<MemoryBytes*>(context);
    if (memory->position >= memory->size)
        return kEnd;
    // Comes out as 0..255 because data is unsigned; a 0xFF byte is therefore 255 and not kEnd.
    return memory->data[memory->position++];
}

// The ways a line can end are kept apart because callers judge them differently: Empty is an error
// for the header but the normal end of the stream for a frame line.
enum class LineStatus {
    Line,        // the whole line was read
    Empty,       // the source ended before the line's first byte
    Cut,         // the source ended inside the line
    TooLong,     // kY4mMaxLineBytes bytes without a newline
    Mismatch,    // the line does not start with prefix and a space or newline
    ReadError,   // the source failed
};

// Reads a line that must start with prefix, then a space or the newline
// (or a carriage return and the newline). Stops at the first byte that
// shows the line is wrong, and after at most kY4mMaxLineBytes bytes; never
// reads past the newline. rest receives what follows the prefix, without
// the newline and a carriage return just before it; length the bytes read.
LineStatus readLine(ByteSource source, const char* prefix, std::string* rest, size_t* length)
{
    rest->clear();
    size_t count = 0;
    const size_t prefixLength = std::strlen(prefix);
    for (;;) {
        const int c = source.next(source.context);
        if (c == kReadError)
            return LineStatus::ReadError;
        // count does not yet include this call, so 0 means that the source gave no byte at all.
        if (c == kEnd)
            return count == 0 ? LineStatus::Empty : LineStatus::Cut;
        ++count;
        if (count <= prefixLength) {
            // c is 0..255, so the prefix's char is made unsigned too before the two are compared.
            if (c != static_cast<unsigned char>(prefix[count - 1]))
                return LineStatus::Mismatch;
            continue;
        }
        // The byte just after the prefix. With "FRAME" this is the sixth, so "FRAMES" is refused
        // at its S.
        if (count == prefixLength + 1 && c != ' ' && c != '\n' && c != '\r')
            return LineStatus::Mismatch;
        // A carriage return right after the prefix is good only as part of a line ending:
        // "FRAME\r\n" passes, "FRAME\rX" stops here at the X.
        if (count == prefixLength + 2 && *rest == "\r" && c != '\n')
            return LineStatus::Mismatch;
        // Tested before the length limit, so a line whose newline is byte number kY4mMaxLineBytes
        // is still accepted. For "FRAME\n", rest stays empty and length is 6.
        if (c == '\n') {
            if (!rest->empty() && rest->back() == '\r')
                rest->pop_back();
            *length = count;
            return LineStatus::Line;
        }
        if (count >= size_t(kY4mMaxLineBytes))
            return LineStatus::TooLong;
        // The space after the prefix is kept as well; parseHeaderFields skips it like any other.
        rest->push_back(char(c));
    }
}

// ---- the header's fields ----

bool fail(std::string* error, const std::string& message)
{
    *error = message;
    // The constant result lets a check set its message and leave in one return statement.
    return false;
}

// Fields that start with prefix.
bool startsWith(const std::string& field, const char* prefix)
{
    // A field shorter than prefix compares as unequal, so no length test is needed first.
    return field.compare(0, std::strlen(prefix), prefix) == 0;
}

// ---- the header's fields, one row each ----

// What the reader gathers from the fields, for the checks that take them
// together.
struct HeaderScan {
    Y4mStream stream;
    const ColourTag* tag = nullptr;   // the C field's; none without one
};

// "x,y", two digits 0..3.
bool parsePhasePair(const std::string& value, int* first, int* second)
{
    if (value.size() != 3 || value[0] < '0' || value[0] > '3' || value[1] != ',' ||
        value[2] < '0' || value[2] > '3')
        return false;
    *first = value[0] - '0';
    *second = value[2] - '0';
    return true;
}

// "n:d", two counts from 1 up, or 0:0 (unknown).
bool parseRatioOrUnknown(const std::string& value, int32_t* num, int32_t* den)
{
    return parseRatio(value, num, den) && ((*num >= 1 && *den >= 1) || (*num == 0 && *den == 0));
}

bool isSubsampledChroma(const Y4mStream& stream)
{
    return stream.chroma == Y4mChroma::C420 || stream.chroma == Y4mChroma::C422;
}

// Interlaced 4:2:0 with field phases to tell: the writer's XQSFIELDPHASE.
bool writesFieldPhases(const Y4mStream& stream)
{
    return stream.fieldPhaseTop >= 0 && stream.chroma == Y4mChroma::C420 &&
           (stream.interlacing == 't' || stream.interlacing == 'b');
}

// One header field: a letter ("W") or an X field's name with its '='
// ("XQSPHASE="), matched at the start of the field. read takes the value
// (what follows the name) and is false for a bad one, refused with
// "Y4M header: " + badValue + the field quoted; a field read is refused
// when given twice. A row without read is passed over. write gives the
// value the writer puts after the name, false to leave the field out; the
// writer writes the rows that have one, in the table's order, and writes
// every X row afresh: a stream's otherXFields may hold none of them.
struct HeaderField {
    const char* name;
    bool (*read)(const std::string& value, HeaderScan* scan);
    const char* badValue;
    bool (*write)(const Y4mStream& stream, const std::string& tag, std::string* value);
};

const HeaderField kHeaderFields[] = {
    {"W",
     [](const std::string& v, HeaderScan* h) {
         return parseCount(v, &h->stream.width) && h->stream.width >= 1;
     },
     "width must be a whole number from 1 up, not ",
     [](const Y4mStream& s, const std::string&, std::string* v) {
         *v = std::to_string(s.width);
         return true;
     }},
    {"H",
     [](const std::string& v, HeaderScan* h) {
         return parseCount(v, &h->stream.height) && h->stream.height >= 1;
     },
     "height must be a whole number from 1 up, not ",
     [](const Y4mStream& s, const std::string&, std::string* v) {
         *v = std::to_string(s.height);
         return true;
     }},
    {"F",
     [](const std::string& v, HeaderScan* h) {
         return parseRatioOrUnknown(v, &h->stream.rateNum, &h->stream.rateDen);
     },
     "frame rate must be n:d, two whole numbers from 1 up, or 0:0, not ",
     [](const Y4mStream& s, const std::string&, std::string* v) {
         *v = std::to_string(s.rateNum) + ":" + std::to_string(s.rateDen);
         return true;
     }},
    {"I",
     [](const std::string& v, HeaderScan* h) {
         if (v.size() != 1 || !isInterlacingLetter(v[0]))
             return false;
         h->stream.interlacing = v[0];
         return true;
     },
     "interlacing must be Ip, It, Ib, Im or I?, not ",
     [](const Y4mStream& s, const std::string&, std::string* v) {
         *v = std::string(1, s.interlacing);
         return true;
     }},
    {"A",
     [](const std::string& v, HeaderScan* h) {
         return parseRatioOrUnknown(v, &h->stream.aspectNum, &h->stream.aspectDen);
     },
     "aspect must be n:d, two whole numbers from 1 up, or 0:0, not ",
     [](const Y4mStream& s, const std::string&, std::string* v) {
         *v = std::to_string(s.aspectNum) + ":" + std::to_string(s.aspectDen);
         return true;
     }},
    {"C",
     [](const std::string& v, HeaderScan* h) {
         h->tag = findColourTag(v);
         return h->tag != nullptr;
     },
     "unknown colour tag ",
     [](const Y4mStream&, const std::string& tag, std::string* v) {
         *v = tag;
         return true;
     }},
    {"XCOLORRANGE=",
     [](const std::string& v, HeaderScan* h) {
         if (v == "FULL")
             h->stream.range = Y4mRange::Full;
         else if (v == "LIMITED")
             h->stream.range = Y4mRange::Limited;
         else
             return false;
         return true;
     },
     "colour range must be XCOLORRANGE=FULL or XCOLORRANGE=LIMITED, not ",
     [](const Y4mStream& s, const std::string&, std::string* v) {
         *v = s.range == Y4mRange::Full ? "FULL" : "LIMITED";
         return s.range != Y4mRange::Unknown;
     }},
    {"XQSPHASE=",
     [](const std::string& v, HeaderScan* h) {
         return parsePhasePair(v, &h->stream.phaseX, &h->stream.phaseY);
     },
     "chroma phase must be XQSPHASE=x,y with x and y from 0 to 3, not ",
     [](const Y4mStream& s, const std::string&, std::string* v) {
         *v = std::to_string(s.phaseX) + "," + std::to_string(s.phaseY);
         return isSubsampledChroma(s);
     }},
    {"XQSFIELDPHASE=",
     [](const std::string& v, HeaderScan* h) {
         return parsePhasePair(v, &h->stream.fieldPhaseTop, &h->stream.fieldPhaseBottom);
     },
     "field phases must be XQSFIELDPHASE=t,b with t and b from 0 to 3, not ",
     [](const Y4mStream& s, const std::string&, std::string* v) {
         *v = std::to_string(s.fieldPhaseTop) + "," + std::to_string(s.fieldPhaseBottom);
         return writesFieldPhases(s);
     }},
    // ffmpeg's copy of the colour tag, which no longer holds once the
    // chroma changes: neither read nor carried.
    {"XYSCSS=", nullptr, nullptr, nullptr},
};

constexpr size_t kHeaderFieldCount = sizeof kHeaderFields / sizeof kHeaderFields[0];

// The row a field is, or none.
const HeaderField* findHeaderField(const std::string& field)
{
    for (const HeaderField& row : kHeaderFields)
        if (startsWith(field, row.name))
            return &row;
    return nullptr;
}

bool isXRow(const HeaderField& row)
{
    return row.name[0] == 'X';
}

// The X fields that are not carried: the table's, which the writer writes
// itself or (XYSCSS=) drops.
bool isRewrittenXField(const std::string& field)
{
    const HeaderField* row = findHeaderField(field);
    return row != nullptr && isXRow(*row);
}

// The X fields that are not carried, as the writer's refusal names them:
// "XCOLORRANGE=, XQSPHASE=, XQSFIELDPHASE= and XYSCSS=".
std::string rewrittenXFieldNames()
{
    std::vector<const char*> names;
    for (const HeaderField& row : kHeaderFields)
        if (isXRow(row))
            names.push_back(row.name);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The fields after "YUV4MPEG2", space-separated (runs of spaces count as
// one), checked one by one and then together.
bool parseHeaderFields(const std::string& fields, Y4mStream* out, std::string* error)
{
    HeaderScan scan;
    Y4mStream& s = scan.stream;
    // Without F or A (or with F0:0), rate and aspect are unknown; without
    // I, progressive.
    s.rateNum = 0;
    s.rateDen = 0;
    s.aspectNum = 0;
    s.aspectDen = 0;
    bool seen[kHeaderFieldCount] = {};

    size_t start = 0;
    while (start < fields.size()) {
        if (fields[start] == ' ') {
            ++start;
            continue;
        }
        size_t end = fields.find(' ', start);
        if (end == std::string::npos)
            end = fields.size();
        const std::string field = fields.substr(start, end - start);
        start = end;

        const HeaderField* row = findHeaderField(field);
        if (row == nullptr) {
            if (field[0] != 'X')
                return fail(error, "Y4M header: unknown field " + quoted(field));
            // Other writers' fields, kept for the writer to carry.
            s.otherXFields.push_back(field);
            continue;
        }
        if (row->read == nullptr)
            continue;
        const size_t index = size_t(row - kHeaderFields);
        if (seen[index])
            return fail(error,
                        "Y4M header: " +
                            (isXRow(*row) ? std::string(row->name, std::strlen(row->name) - 1)
                                          : std::string("field ") + row->name) +
                            " is given twice (" + quoted(field) + ")");
        seen[index] = true;
        if (!row->read(field.substr(std::strlen(row->name)), &scan))
            return fail(error, std::string("Y4M header: ") + row->badValue + quoted(field));
    }

    const auto given = [&seen](const char* name) {
        return seen[size_t(findHeaderField(name) - kHeaderFields)];
    };
    bool seenPhase = given("XQSPHASE=");
    const bool seenFieldPhase = given("XQSFIELDPHASE=");
    const ColourTag* tag = scan.tag;
    if (!given("W"))
        return fail(error, "Y4M header: no width (W)");
    if (!given("H"))
        return fail(error, "Y4M header: no height (H)");
    if (tag != nullptr)
        s.colourTag = std::string("C") + tag->name;
    // Without a colour tag the stream is 4:2:0, centred.
    if (tag == nullptr)
        tag = findColourTag("420jpeg");
    s.chroma = tag->chroma;
    s.depth = tag->depth;
    const std::string tagField = std::string("C") + tag->name;
    // XQSPHASE in a stream that is neither 4:2:0 nor 4:2:2 (one a tool
    // that forwards X fields made from ours) tells nothing and is passed
    // over.
    if (seenPhase && s.chroma != Y4mChroma::C420 && s.chroma != Y4mChroma::C422) {
        seenPhase = false;
        s.phaseX = 0;
        s.phaseY = 0;
    }
    if (seenPhase) {
        // A 4:2:0 tag's siting and XQSPHASE must agree. C422 files of any
        // horizontal phase were written with XQSPHASE before C422 was kept
        // to phase 0: there XQSPHASE wins over the tag.
        if (tag->sited && s.chroma == Y4mChroma::C420 &&
            (s.phaseX != tag->phaseX || s.phaseY != tag->phaseY))
            return fail(error, "Y4M header: XQSPHASE=" + std::to_string(s.phaseX) + "," +
                                   std::to_string(s.phaseY) + " disagrees with " + tagField +
                                   " (phase " + std::to_string(tag->phaseX) + " " +
                                   std::to_string(tag->phaseY) + ")");
        s.phaseKnown = true;
        s.phaseInXField = true;
    } else if (tag->sited) {
        s.phaseX = tag->phaseX;
        s.phaseY = tag->phaseY;
        s.phaseKnown = true;
    }
    // Field phases tell only an interlaced 4:2:0 stream's siting; C420mpeg2
    // there is H.262's.
    const bool fieldSited =
        s.chroma == Y4mChroma::C420 && (s.interlacing == 't' || s.interlacing == 'b');
    const bool mpeg2Fields = fieldSited && std::strcmp(tag->name, "420mpeg2") == 0;
    if (seenFieldPhase && fieldSited) {
        if (mpeg2Fields && (s.fieldPhaseTop != 1 || s.fieldPhaseBottom != 3))
            return fail(error, "Y4M header: XQSFIELDPHASE=" + std::to_string(s.fieldPhaseTop) +
                                   "," + std::to_string(s.fieldPhaseBottom) +
                                   " disagrees with C420mpeg2 in an interlaced stream (field "
                                   "phases 1 3)");
        s.fieldPhaseKnown = true;
    } else if (mpeg2Fields) {
        s.fieldPhaseTop = 1;
        s.fieldPhaseBottom = 3;
        s.fieldPhaseKnown = true;
    } else {
        s.fieldPhaseTop = -1;
        s.fieldPhaseBottom = -1;
    }
    if (y4mFrameBytes(s) < 0)
        return fail(error, "Y4M header: a " + std::string(y4mChromaName(s.chroma)) + " frame of " +
                               std::to_string(s.width) + " x " + std::to_string(s.height) + " at " +
                               std::to_string(s.depth) + " bits would take more than " +
                               std::to_string(kY4mMaxFrameBytes) + " bytes");
    *out = s;
    return true;
}

// stream and consumed are set only on success. The source then stands just past the header's
// newline, where the first frame line begins.
bool readHeader(ByteSource source, Y4mStream* stream, size_t* consumed, std::string* error)
{
    std::string fields;
    size_t length = 0;
    switch (readLine(source, "YUV4MPEG2", &fields, &length)) {
    case LineStatus::Line:
        break;
    // An input without a single byte is an error here, unlike in readFrameLine.
    case LineStatus::Empty:
        return fail(error, "Y4M header: the input is empty");
    case LineStatus::Mismatch:
        return fail(error, "Y4M header: not a Y4M stream (it does not start with \"YUV4MPEG2 \")");
    case LineStatus::Cut:
        return fail(error, "Y4M header: the input ends inside the header line");
    case LineStatus::TooLong:
        return fail(error, "Y4M header: the line is longer than " +
                               std::to_string(kY4mMaxLineBytes) + " bytes");
    case LineStatus::ReadError:
        return fail(error, "Y4M header: read error");
    }
    if (!parseHeaderFields(fields, stream, error))
        return false;
    *consumed = length;
    return true;
}

// Parameters after "FRAME" are accepted and dropped. consumed is set only for Frame, and error
// only for Error.
Y4mFrameStart readFrameLine(ByteSource source, size_t* consumed, std::string* error)
{
    std::string parameters;
    size_t length = 0;
    switch (readLine(source, "FRAME", &parameters, &length)) {
    case LineStatus::Line:
        *consumed = length;
        return Y4mFrameStart::Frame;
    // The stream may end only between frames: one byte of a further line makes it Cut, which is an
    // error.
    case LineStatus::Empty:
        return Y4mFrameStart::End;
    case LineStatus::Mismatch:
        *error = "Y4M frame line: it does not start with \"FRAME\" and a space or newline";
        break;
    case LineStatus::Cut:
        *error = "Y4M frame line: the input ends inside the line";
        break;
    case LineStatus::TooLong:
        *error = "Y4M frame line: the line is longer than " + std::to_string(kY4mMaxLineBytes) +
                 " bytes";
        break;
    case LineStatus::ReadError:
        *error = "Y4M frame line: read error";
        break;
    }
    return Y4mFrameStart::Error;
}

// The ways out for a phase pair no 8-bit tag tells: "write -phase 1 3 as
// a raw file (-format raw), or as Y4M from 10-bit material (made with
// stillstack -depth 10)" (8-bit samples read as 10-bit ones would be
// wrong: the stills are packed again).
std::string untaggedPhaseAdvice(const Y4mStream& stream)
{
    return "write -phase " + std::to_string(stream.phaseX) + " " + std::to_string(stream.phaseY) +
           " as a raw file (-format raw), or as Y4M from 10-bit material (made with stillstack "
           "-depth 10)";
}

}   // namespace

const char* y4mChromaName(Y4mChroma chroma)
{
    switch (chroma) {
    case Y4mChroma::C444:
        return "4:4:4";
    case Y4mChroma::C420:
        return "4:2:0";
    case Y4mChroma::C422:
        return "4:2:2";
    case Y4mChroma::C411:
        return "4:1:1";
    case Y4mChroma::C444Alpha:
        return "4:4:4 with alpha";
    case Y4mChroma::Mono:
        return "mono";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

bool y4mColourTag(const Y4mStream& stream, std::string* tag, std::string* error)
{
    const bool is444 = stream.chroma == Y4mChroma::C444;
    const bool is422 = stream.chroma == Y4mChroma::C422;
    if (!is444 && !is422 && stream.chroma != Y4mChroma::C420)
        return fail(error, std::string("Y4M output: 4:4:4, 4:2:0 or 4:2:2 only, not ") +
                               y4mChromaName(stream.chroma));
    const char* base = is444 ? "444" : is422 ? "422" : "420";
    if (stream.depth < 8 || stream.depth > 16 ||
        (stream.depth > 8 && !isDeepTagDepth(stream.depth)))
        return fail(error, std::string("Y4M output: no colour tag for ") +
                               y4mChromaName(stream.chroma) + " at " +
                               std::to_string(stream.depth) +
                               " bits (there are tags for 8, 9, 10, 12, 14 and 16)");
    if (!is444 &&
        (stream.phaseX < 0 || stream.phaseX > 3 || stream.phaseY < 0 || stream.phaseY > 3))
        return fail(error, "Y4M output: chroma phase must be 0, 1, 2 or 3, not " +
                               std::to_string(stream.phaseX) + " " + std::to_string(stream.phaseY));
    if (stream.depth > 8) {
        *tag = std::string(base) + "p" + std::to_string(stream.depth);
        return true;
    }
    if (is444) {
        *tag = base;
        return true;
    }
    // C422 is co-sited; no 8-bit tag tells another horizontal phase.
    if (is422) {
        if (stream.phaseX == 0) {
            *tag = base;
            return true;
        }
        return fail(error, "Y4M 4:2:2 at 8 bits can tell only the chroma siting of -phase 0 0 "
                           "(co-sited); " +
                               untaggedPhaseAdvice(stream));
    }
    // No tag for -phase 0 0: C420paldv is top-left to ffmpeg, PAL-DV's
    // alternating siting to libaom and libvpx, which resample it.
    if (stream.phaseX == 0 && stream.phaseY == 2)
        *tag = "420mpeg2";
    else if (stream.phaseX == 2 && stream.phaseY == 2)
        *tag = "420jpeg";
    else
        return fail(error, "Y4M at 8 bits can tell only the chroma sitings of -phase 0 2 "
                           "(left) and 2 2 (centre); " +
                               untaggedPhaseAdvice(stream));
    return true;
}

bool buildY4mHeader(const Y4mStream& stream, std::string* line, std::string* error)
{
    std::string tag;
    if (!y4mColourTag(stream, &tag, error))
        return false;
    if (stream.width < 1 || stream.height < 1)
        return fail(error, "Y4M output: width and height must be 1 or more, not " +
                               std::to_string(stream.width) + " x " +
                               std::to_string(stream.height));
    if (stream.chroma == Y4mChroma::C420 && (stream.width % 2 != 0 || stream.height % 2 != 0))
        return fail(error, "Y4M 4:2:0 needs an even width and height (readers size the chroma of "
                           "odd ones differently); write " +
                               std::to_string(stream.width) + " x " +
                               std::to_string(stream.height) + " as a raw file (-format raw)");
    if (stream.chroma == Y4mChroma::C422 && stream.width % 2 != 0)
        return fail(error, "Y4M 4:2:2 needs an even width (readers size the chroma of odd ones "
                           "differently); write " +
                               std::to_string(stream.width) + " x " +
                               std::to_string(stream.height) + " as a raw file (-format raw)");
    if (y4mFrameBytes(stream) < 0)
        return fail(error, "Y4M output: a frame of " + std::to_string(stream.width) + " x " +
                               std::to_string(stream.height) + " would take more than " +
                               std::to_string(kY4mMaxFrameBytes) + " bytes");
    if (stream.rateNum < 1 || stream.rateDen < 1)
        return fail(error, "Y4M output: frame rate must be n:d, two whole numbers from 1 up, not " +
                               std::to_string(stream.rateNum) + ":" +
                               std::to_string(stream.rateDen));
    const bool aspectOk = (stream.aspectNum >= 1 && stream.aspectDen >= 1) ||
                          (stream.aspectNum == 0 && stream.aspectDen == 0);
    if (!aspectOk)
        return fail(error, "Y4M output: aspect must be n:d, two whole numbers from 1 up, or 0:0, "
                           "not " +
                               std::to_string(stream.aspectNum) + ":" +
                               std::to_string(stream.aspectDen));
    if (!isInterlacingLetter(stream.interlacing))
        return fail(error, "Y4M output: interlacing must be p, t, b, m or ?");
    const bool fieldSited = writesFieldPhases(stream);
    if (fieldSited &&
        (stream.fieldPhaseTop > 3 || stream.fieldPhaseBottom < 0 || stream.fieldPhaseBottom > 3))
        return fail(error, "Y4M output: field phases must be 0, 1, 2 or 3, not " +
                               std::to_string(stream.fieldPhaseTop) + " " +
                               std::to_string(stream.fieldPhaseBottom));
    if (fieldSited && stream.depth == 8 &&
        (stream.fieldPhaseTop != 1 || stream.fieldPhaseBottom != 3 || tag != "420mpeg2"))
        return fail(error, "Y4M at 8 bits can tell interlaced 4:2:0 only as C420mpeg2, H.262's "
                           "siting (-phase 0 0, field phases 1 3); write -phase " +
                               std::to_string(stream.phaseX) + " 0 -fieldphase " +
                               std::to_string(stream.fieldPhaseTop) + " " +
                               std::to_string(stream.fieldPhaseBottom) +
                               " as a raw file (-format raw), or as Y4M from 10-bit material (made "
                               "with stillstack -depth 10)");

    std::string out = "YUV4MPEG2";
    for (const HeaderField& row : kHeaderFields) {
        std::string value;
        if (row.write != nullptr && row.write(stream, tag, &value))
            out += std::string(" ") + row.name + value;
    }
    for (const std::string& field : stream.otherXFields) {
        if (field.empty() || field[0] != 'X' || field.find_first_of(" \r\n") != std::string::npos ||
            isRewrittenXField(field))
            return fail(error, "Y4M output: cannot carry the X field " + quoted(field) +
                                   " (it must start with X and hold no space, carriage return or "
                                   "newline; " +
                                   rewrittenXFieldNames() + " are written afresh)");
        out += ' ' + field;
    }
    out += '\n';
    if (out.size() > size_t(kY4mMaxLineBytes))
        return fail(error, "Y4M output: the header line would take " + std::to_string(out.size()) +
                               " bytes, more than the " + std::to_string(kY4mMaxLineBytes) +
                               " readers take");
    *line = out;
    return true;
}

// The size of one frame's samples, without its FRAME line; -1 when the size or depth is out of
// range or the frame would be too large.
int64_t y4mFrameBytes(const Y4mStream& stream)
{
    if (stream.width < 1 || stream.height < 1)
        return -1;
    // Widened before the multiplication, which could overflow in 32 bits.
    const int64_t w = stream.width;
    const int64_t h = stream.height;
    // Each factor is below 2^31, so w x h fits; a frame holds at least that
    // many bytes, so anything larger is refused before it is multiplied.
    const int64_t luma = w * h;
    if (luma > kY4mMaxFrameBytes)
        return -1;
    int64_t samples = 0;
    switch (stream.chroma) {
    case Y4mChroma::C444:
        samples = 3 * luma;
        break;
    case Y4mChroma::C444Alpha:
        samples = 4 * luma;
        break;
    case Y4mChroma::C420:
        // Both chroma sides round up: 5 x 3 has 15 luma samples and two planes of 3 x 2, 27 in
        // all.
        samples = luma + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        break;
    case Y4mChroma::C422:
        // Only the width is halved: 5 x 3 gives 15 + 2 * 3 * 3 = 33.
        samples = luma + 2 * ((w + 1) / 2) * h;
        break;
    case Y4mChroma::C411:
        // A quarter of the width, rounded up: a width of 5 gives 2, so 5 x 3 takes 15 + 2 * 2 * 3
        // = 27.
        samples = luma + 2 * ((w + 3) / 4) * h;
        break;
    case Y4mChroma::Mono:
        samples = luma;
        break;
    default:
        return -1;
    }
    if (stream.depth < 8 || stream.depth > 16)
        return -1;
    // Above 8 bits a sample takes two bytes: 16 x 16 in 4:2:0 at 10 bits is 384 samples and 768
    // bytes.
    const int64_t bytes = stream.depth > 8 ? 2 * samples : samples;
    // The limit is tested again because chroma and two-byte samples can pass it when the luma
    // alone did not.
    return bytes > kY4mMaxFrameBytes ? -1 : bytes;
}

bool readY4mHeader(FILE* file, Y4mStream* stream, std::string* error)
{
    size_t consumed = 0;
    // consumed is not handed on: the FILE* keeps its own position, now at the first frame line.
    return readHeader(ByteSource{nextFileByte, file}, stream, &consumed, error);
}

// After Frame the file stands at the first byte of the frame's samples, and the caller must read
// exactly those before the next call.
Y4mFrameStart readY4mFrameLine(FILE* file, std::string* error)
{
    size_t consumed = 0;
    return readFrameLine(ByteSource{nextFileByte, file}, &consumed, error);
}

// data has to hold the whole header line: a partial one is reported as an input that ends inside
// the line, not as a wish for more. consumed is then the offset of the first frame line.
bool parseY4mHeader(const uint8_t* data, size_t size, Y4mStream* stream, size_t* consumed,
                    std::string* error)
{
    MemoryBytes memory{data, size, 0};
    return readHeader(ByteSource{nextMemoryByte, &memory}, stream, consumed, error);
}

Y4mFrameStart parseY4mFrameLine(const uint8_t* data, size_t size, size_t* consumed,
                                std::string* error)
{
    // The position starts at 0 on each call, so the caller moves data on past the last line and
    // its frame. A size of 0 gives End.
    MemoryBytes memory{data, size, 0};
    return readFrameLine(ByteSource{nextMemoryByte, &memory}, consumed, error);
}
