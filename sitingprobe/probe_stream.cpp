// Encoded streams through libavformat and libavcodec. A file is a stream
// when libavformat knows it by its first bytes (its name is not looked at,
// so a ".yuv" name never makes a stream of raw samples); the caller has
// already taken every file of whole raw frames as raw. The planes of each
// decoded frame are copied as they are, row by row, never converted.
#include "probe_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#if QS_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}
#endif

// Turns a compressed video into raw planar samples that can be read like a raw file. Recognition
// goes by content; openStream then builds the demuxer and decoder and decodes one frame, because
// only a decoded frame settles the layout and the claims. That frame stays in the ProbeStream,
// marked pending, and spoolStream writes it before it decodes further, so the two must run in that
// order and closeStream last. The second half serves builds without the libraries: it recognises
// nothing, and opening or spooling fails with this text.
std::string streamsMissingText()
{
    return "built without libavformat (apt-get install libavformat-dev libavcodec-dev "
           "libavutil-dev, then rebuild)";
}

int openSpoolFile(std::string* error)
{
    // A TMPDIR that is set but empty counts as unset; otherwise the pattern would begin with "/"
    // and put the file in the root folder.
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
    const std::string pattern = dir + "/sitingprobe-XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable buffer with its own terminating
    // zero rather than the string's c_str().
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = "can't make a temporary file in \"" + dir +
                 "\" for the decoded frames: " + std::strerror(errno) +
                 " (TMPDIR chooses the folder)";
        return -1;
    }
    // With its name gone the file lives only as long as a descriptor to it is open, so the system
    // reclaims the space even when the process dies. The caller owns fd and frees the file by
    // closing it.
    unlink(name.data());
    return fd;
}

#if QS_HAVE_LIBAV

namespace {

// The constant false lets a caller set the message and fail in a single return statement.
bool fail(std::string* error, const std::string& message)
{
    *error = message;
    return false;
}

std::string avText(int code)
{
    // av_strerror writes a generic text even for a code it doesn't know, so the buffer holds
    // something printable either way.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Planar YUV, little-endian (or bytes), one depth of 8 to 16 for every
// plane, each component alone in its plane at one or two bytes a sample;
// an alpha plane after them is left unread.
bool readablePixelFormat(AVPixelFormat format, StreamLayout* layout)
{
    // Null for AV_PIX_FMT_NONE and for values outside ffmpeg's table, which a frame's format may
    // hold as a plain int.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (d == nullptr)
        return false;
    // With one of these flags the planes are not plain little-endian integers of YUV: swapped
    // bytes, palette indexes, packed bits, handles to surfaces on a device, RGB, floats or a
    // sensor mosaic.
    const uint64_t refused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                             AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT |
                             AV_PIX_FMT_FLAG_BAYER;
    if ((d->flags & refused) != 0 || (d->flags & AV_PIX_FMT_FLAG_PLANAR) == 0)
        return false;
    // Grey formats have one component, or two with alpha, and stop here; a fourth component passes
    // only as alpha.
    if (d->nb_components != 3 && !(d->nb_components == 4 && (d->flags & AV_PIX_FMT_FLAG_ALPHA)))
        return false;
    const int depth = d->comp[0].depth;
    if (depth < 8 || depth > 16)
        return false;
    // Component c has to fill plane c alone. NV12 fails on this, as its Cb and Cr share plane 1,
    // and a format that keeps its samples in the high bits of a word fails on shift. For
    // yuv420p10le each component has depth 10, shift 0 and step 2, and passes.
    for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor& k = d->comp[c];
        if (k.plane != c || k.depth != depth || k.shift != 0 || k.offset != 0 ||
            k.step != (depth > 8 ? 2 : 1))
            return false;
    }
    // A shift of 2, as in 4:1:1 across, has no place in StreamLayout, which knows only full and
    // halved chroma.
    if (d->log2_chroma_w > 1 || d->log2_chroma_h > 1)
        return false;
    // Written only after all the checks, so a refused format leaves the layout as it was. Width
    // and height are not set here; openStream takes them from the frame.
    layout->depth = depth;
    layout->chromaShiftX = d->log2_chroma_w;
    layout->chromaShiftY = d->log2_chroma_h;
    return true;
}

const char* fieldOrderName(AVFieldOrder order)
{
    switch (order) {
    case AV_FIELD_PROGRESSIVE:
        return "progressive";
    case AV_FIELD_TT:
        return "top field first";
    case AV_FIELD_BB:
        return "bottom field first";
    case AV_FIELD_TB:
        return "top coded first, bottom shown first";
    case AV_FIELD_BT:
        return "bottom coded first, top shown first";
    default:
        return "unknown";
    }
}

// ffmpeg's chroma location as H.273's chroma_sample_loc_type, -1 for
// none.
int locType(int location)
{
    // ffmpeg counts from 1 (left) because its 0 means unspecified, while H.273 counts from 0:
    // left, 1, becomes type 0, and unspecified falls outside the range and gives -1.
    return location >= AVCHROMA_LOC_LEFT && location <= AVCHROMA_LOC_BOTTOM ? location - 1 : -1;
}

const char* orUnknown(const char* name)
{
    // ffmpeg's naming functions return null for a value they have no name for, and building a
    // std::string from null is undefined.
    return name != nullptr ? name : "unknown";
}

}   // namespace

// Owns its four libav objects. The pointers start as null so that closeStream can free a stream
// that openStream gave up on at any step.
struct ProbeStream {
    std::string role;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // The index of the video stream being decoded; nextFrame drops packets with another index. For
    // a moment in openStream it may hold a negative error code instead.
    int streamIndex = -1;
    bool pending = false;   // frame holds a decoded frame not yet written
    bool flushed = false;   // the decoder has been told the stream ended
    // Counts the frames nextFrame has taken from the decoder, the pending one included, and so
    // gives the number of the current frame, from 1, for messages.
    int64_t decoded = 0;
    // The layout and pixel format are fixed by the first frame; nextFrame refuses a later frame
    // that differs in size or format.
    StreamLayout layout;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
};

namespace {

// The next frame into stream->frame: 1, 0 at the stream's end, -1 with the
// message in error.
int nextFrame(ProbeStream* s, std::string* error)
{
    // Asks the decoder for a frame first and feeds it a packet only when it wants more input. One
    // packet need not give one frame: a decoder may take several before its first frame, or hold
    // frames back for reordering.
    for (;;) {
        const int got = avcodec_receive_frame(s->codec, s->frame);
        if (got == 0)
            break;
        if (got == AVERROR_EOF)
            return 0;
        if (got != AVERROR(EAGAIN)) {
            *error = "can't decode frame " + std::to_string(s->decoded + 1) + " of " + s->role +
                     ": " + avText(got);
            return -1;
        }
        // A drained decoder has nothing more to ask for, so this too is the end; reading on would
        // never bring a packet.
        if (s->flushed)
            return 0;
        const int read = av_read_frame(s->format, s->packet);
        if (read == AVERROR_EOF) {
            // The null packet tells the decoder to hand out the frames it still holds. Without it
            // the last frames of a stream with reordering would be lost. The flag keeps the loop
            // from reading past the end again.
            s->flushed = true;
            avcodec_send_packet(s->codec, nullptr);
            continue;
        }
        if (read < 0) {
            *error = "can't read " + s->role + " after frame " + std::to_string(s->decoded) + ": " +
                     avText(read);
            return -1;
        }
        // Stays 0 for packets of audio, subtitles or other streams, so these are released below
        // without counting as an error.
        int sent = 0;
        if (s->packet->stream_index == s->streamIndex)
            sent = avcodec_send_packet(s->codec, s->packet);
        // av_read_frame hands over a reference with each packet, to be released whether or not the
        // packet was sent; the decoder holds a reference of its own to what it still needs.
        av_packet_unref(s->packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            *error = "can't decode frame " + std::to_string(s->decoded + 1) + " of " + s->role +
                     ": " + avText(sent);
            return -1;
        }
    }
    ++s->decoded;
    const std::string which = "frame " + std::to_string(s->decoded) + " of " + s->role;
    // A decoder may patch over damage and still deliver the picture, with only these marks to
    // tell. The patched samples would enter the fit as if they were chroma from the encoder.
    if (s->frame->flags & AV_FRAME_FLAG_CORRUPT || s->frame->decode_error_flags != 0) {
        *error = which + " decodes with errors: the probe measures only whole pictures";
        return -1;
    }
    // The first frame is exempt because openStream fills in the layout only after this returns.
    // Raw output has no marks between frames, so one frame of another size would shift all that
    // follow it.
    if (s->decoded > 1 &&
        (s->frame->width != s->layout.width || s->frame->height != s->layout.height ||
         s->frame->format != s->pixelFormat)) {
        *error = which + " is " + std::to_string(s->frame->width) + " x " +
                 std::to_string(s->frame->height) + " " +
                 orUnknown(av_get_pix_fmt_name(AVPixelFormat(s->frame->format))) +
                 ", unlike the frames before it";
        return -1;
    }
    return 1;
}

bool writeAll(int fd, const uint8_t* data, size_t size)
{
    // write may take fewer bytes than asked, or be interrupted before it takes any, so the rest is
    // offered again until nothing is left.
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure as well, or the loop could spin without progress.
        if (put <= 0)
            return false;
        data += put;
        size -= size_t(put);
    }
    return true;
}

// The frame's three planes, row by row, as raw samples.
bool writeFrame(const ProbeStream* s, int fd)
{
    const int bytes = s->layout.depth > 8 ? 2 : 1;
    for (int plane = 0; plane < 3; ++plane) {
        const int shiftX = plane > 0 ? s->layout.chromaShiftX : 0;
        const int shiftY = plane > 0 ? s->layout.chromaShiftY : 0;
        // Rounds up, as odd sizes need: a width of 1921 with shift 1 gives 961 chroma samples,
        // where a plain shift would give 960 and lose a column.
        const int32_t width = AV_CEIL_RSHIFT(s->layout.width, shiftX);
        const int32_t height = AV_CEIL_RSHIFT(s->layout.height, shiftY);
        const uint8_t* row = s->frame->data[plane];
        // linesize is the distance between rows in memory and may include padding. Only width
        // times bytes is written, so the padding stays out of the file.
        for (int32_t r = 0; r < height; ++r, row += s->frame->linesize[plane])
            if (!writeAll(fd, row, size_t(width) * bytes))
                return false;
    }
    return true;
}

}   // namespace

bool streamsBuiltIn()
{
    return true;
}

std::string streamLibrariesVersion()
{
    // These are the libraries loaded at run time, which may differ from the headers compiled
    // against. Each version is packed in one integer: 0x010203 unpacks to 1.2.3.
    const unsigned f = avformat_version();
    const unsigned c = avcodec_version();
    const unsigned u = avutil_version();
    auto text = [](const char* name, unsigned v) {
        return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(v)) + "." +
               std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v));
    };
    return text("libavformat", f) + ", " + text("libavcodec", c) + ", " + text("libavutil", u);
}

bool looksLikeStream(int fd, std::string* formatName)
{
    // The first MiB, as ffmpeg's own probing reads at most, with the
    // padding the probes may read past the end.
    constexpr size_t kProbeBytes = 1 << 20;
    std::vector<uint8_t> bytes(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
    size_t have = 0;
    // pread takes its own offset and leaves the descriptor's position where the caller had it.
    // Short reads are continued from have.
    while (have < kProbeBytes) {
        const ssize_t got = pread(fd, bytes.data() + have, kProbeBytes - have, off_t(have));
        if (got < 0 && errno == EINTR)
            continue;
        // The end of a file under 1 MiB, or a read error: what has been read so far is still
        // probed.
        if (got <= 0)
            break;
        have += size_t(got);
    }
    if (have == 0)
        return false;
    AVProbeData probe = {};
    probe.filename = "";
    probe.buf = bytes.data();
    probe.buf_size = int(have);
    int score = 0;
    // The 1 says the file is already open, which limits the search to demuxers that read from one.
    const AVInputFormat* found = av_probe_input_format3(&probe, 1, &score);
    // ffmpeg's own probing takes a score above AVPROBE_SCORE_RETRY before it
    // has read its most; a guess below it is no recognition.
    if (found == nullptr || score <= AVPROBE_SCORE_RETRY)
        return false;
    *formatName = found->name;
    return true;
}

ProbeStream* openStream(const std::string& path, const std::string& role, int threads,
                        StreamLayout* layout, StreamClaims* claims, std::string* error)
{
    // The level holds for the whole process, not for this stream alone. Failures reach the user
    // through error instead.
    av_log_set_level(AV_LOG_QUIET);
    ProbeStream* s = new ProbeStream;
    s->role = role;
    // The later failures all leave through here, so that a half-built stream is closed and its
    // memory freed before nullptr goes back.
    auto refuse = [&](const std::string& message) -> ProbeStream* {
        *error = message;
        closeStream(s);
        return nullptr;
    };
    // This descriptor serves recognition only and is closed at once; libavformat opens the path
    // again by itself.
    int fd = open(path.c_str(), O_RDONLY);
    std::string formatName;
    const bool known = fd >= 0 && looksLikeStream(fd, &formatName);
    if (fd >= 0)
        close(fd);
    const AVInputFormat* input = known ? av_find_input_format(formatName.c_str()) : nullptr;
    if (input == nullptr)
        return refuse("can't read " + role + " as a stream");
    // Passing the demuxer found above keeps libavformat from guessing a second time. On failure it
    // frees the context and sets the pointer to null, so refuse can still close the stream.
    int status = avformat_open_input(&s->format, path.c_str(), input, nullptr);
    if (status < 0)
        return refuse("can't open " + role + " as a " + formatName + " stream: " + avText(status));
    // What the container tells before a frame is decoded is its own.
    int containerLocation = AVCHROMA_LOC_UNSPECIFIED;
    // Has to come before avformat_find_stream_info, which may decode frames and overwrite these
    // parameters with what the bitstream says.
    for (unsigned i = 0; i < s->format->nb_streams; ++i)
        if (s->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            containerLocation = s->format->streams[i]->codecpar->chroma_location;
            break;
        }
    status = avformat_find_stream_info(s->format, nullptr);
    if (status < 0)
        return refuse("can't read " + role + " as a " + formatName + " stream: " + avText(status));
    const AVCodec* decoder = nullptr;
    // Returns a stream index or a negative error code. The code tells a video stream without a
    // decoder from a file without video, and so picks the message.
    s->streamIndex = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s->streamIndex < 0 || decoder == nullptr)
        return refuse(role + " is a " + formatName + " file with " +
                      (s->streamIndex == AVERROR_DECODER_NOT_FOUND
                           ? "a video stream that this build's libavcodec cannot decode"
                           : "no video stream"));
    const AVStream* video = s->format->streams[s->streamIndex];
    s->codec = avcodec_alloc_context3(decoder);
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (s->codec == nullptr || s->packet == nullptr || s->frame == nullptr)
        return refuse("out of memory opening " + role);
    avcodec_parameters_to_context(s->codec, video->codecpar);
    // libavcodec's threads give the same pictures as one thread.
    s->codec->thread_count = threads < 1 ? 1 : threads > 16 ? 16 : threads;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot see the synchronisation of a libavcodec it did
    // not instrument, and takes its frame threads for races: one thread.
    s->codec->thread_count = 1;
#endif
    status = avcodec_open2(s->codec, decoder, nullptr);
    if (status < 0)
        return refuse("can't decode " + role + " (" + decoder->name + "): " + avText(status));

    const int first = nextFrame(s, error);
    if (first < 0)
        return refuse(*error);
    if (first == 0)
        return refuse(role + " holds no frame that decodes");
    // The frame stays in s->frame, and spoolStream writes it as its first instead of decoding it
    // again.
    s->pending = true;
    s->pixelFormat = AVPixelFormat(s->frame->format);
    s->layout.width = s->frame->width;
    s->layout.height = s->frame->height;
    const char* formatText = orUnknown(av_get_pix_fmt_name(s->pixelFormat));
    if (!readablePixelFormat(s->pixelFormat, &s->layout))
        return refuse(role + " decodes to " + formatText +
                      ": the probe reads planar YUV (yuv420p, yuv422p, yuv440p, yuv444p at 8 to "
                      "16 bits, little-endian)");
    *layout = s->layout;

    // Nothing can fail from here on, so a refused stream leaves the caller's claims and layout
    // untouched.
    claims->container = formatName;
    claims->codec = decoder->name;
    claims->pixelFormat = formatText;
    const AVFrame* f = s->frame;
    claims->chromaLocType = locType(f->chroma_location);
    claims->containerChromaLocType = locType(containerLocation);
    claims->fullRange = f->color_range == AVCOL_RANGE_JPEG   ? 1
                        : f->color_range == AVCOL_RANGE_MPEG ? 0
                                                             : -1;
    // ffmpeg's enums for these three properties use H.273's own codes, so the cast needs no table.
    claims->matrix = int(f->colorspace);
    claims->transfer = int(f->color_trc);
    claims->primaries = int(f->color_primaries);
    // H.273's 2 is "unspecified"; ffmpeg names it "unknown".
    auto name = [](int code, const char* named) {
        return code == 2 ? std::string("unspecified") : std::string(orUnknown(named));
    };
    claims->matrixName = name(f->colorspace, av_color_space_name(f->colorspace));
    claims->transferName = name(f->color_trc, av_color_transfer_name(f->color_trc));
    claims->primariesName = name(f->color_primaries, av_color_primaries_name(f->color_primaries));
    // The decoder's word comes first, then the container's. Only when both are silent do the first
    // frame's flags decide below, and a frame without the interlaced flag then counts as
    // progressive.
    AVFieldOrder order = s->codec->field_order != AV_FIELD_UNKNOWN ? s->codec->field_order
                                                                   : video->codecpar->field_order;
    if (order == AV_FIELD_UNKNOWN)
        order = f->interlaced_frame ? (f->top_field_first ? AV_FIELD_TT : AV_FIELD_BB)
                                    : AV_FIELD_PROGRESSIVE;
    claims->fieldOrder = fieldOrderName(order);
    claims->interlaced = order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB ||
                         order == AV_FIELD_BT;
    return s;
}

bool spoolStream(ProbeStream* s, int64_t keep, int64_t stopAfter, int fd, int64_t* decoded,
                 std::string* error)
{
    int64_t written = 0;
    for (;;) {
        // The first pass finds openStream's frame pending and goes straight to writing it. With
        // keep 2 and stopAfter 5, frames 1 and 2 are written, 3 to 5 only decoded and counted, and
        // decoded becomes 5.
        if (!s->pending) {
            if (stopAfter >= 0 && s->decoded >= stopAfter)
                break;
            const int got = nextFrame(s, error);
            if (got < 0)
                return false;
            if (got == 0)
                break;
        }
        s->pending = false;
        // Frames past keep are still decoded, so they are counted and a damaged one among them
        // still fails the call.
        if (keep < 0 || written < keep) {
            if (!writeFrame(s, fd))
                return fail(error, std::string("can't write the decoded frames of ") + s->role +
                                       " to a temporary file: " + std::strerror(errno) +
                                       " (TMPDIR chooses the folder)");
            ++written;
        }
        av_frame_unref(s->frame);
    }
    *decoded = s->decoded;
    return true;
}

void closeStream(ProbeStream* s)
{
    // Null is accepted. The libav calls below take the address of each pointer and accept one that
    // is null, so a partly opened stream needs no special case.
    if (s == nullptr)
        return;
    av_frame_free(&s->frame);
    av_packet_free(&s->packet);
    avcodec_free_context(&s->codec);
    avformat_close_input(&s->format);
    delete s;
}

#else   // a build without ffmpeg's libraries

// Empty but complete, so that closeStream can delete through the pointer. openStream creates none
// in this build.
struct ProbeStream {};

bool streamsBuiltIn()
{
    return false;
}

std::string streamLibrariesVersion()
{
    return "";
}

bool looksLikeStream(int, std::string*)
{
    return false;
}

ProbeStream* openStream(const std::string&, const std::string& role, int, StreamLayout*,
                        StreamClaims*, std::string* error)
{
    *error = "can't read " + role + " as a stream: " + streamsMissingText();
    return nullptr;
}

bool spoolStream(ProbeStream*, int64_t, int64_t, int, int64_t*, std::string* error)
{
    *error = streamsMissingText();
    return false;
}

void closeStream(ProbeStream* stream)
{
    delete stream;
}

#endif
