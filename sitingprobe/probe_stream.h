// Encoded streams (MKV, MP4, raw HEVC, AV1, ProRes and whatever else
// ffmpeg's libraries decode): recognised by their first bytes, decoded
// frame by frame into a temporary raw file that the probe then reads as it
// reads raw files, and what the container and the bitstream claim about
// the pictures. A build without libavformat, libavcodec and libavutil
// recognises no stream.
#ifndef SITINGPROBE_PROBE_STREAM_H
#define SITINGPROBE_PROBE_STREAM_H

#include <cstdint>
#include <string>

// What a stream claims: each property's word and H.273 code as the decoder
// delivers it with the first frame (the bitstream's, else the container's).
struct StreamClaims {
    std::string container;     // the demuxer, "matroska,webm", "hevc", ...
    std::string codec;         // "hevc", "h264", "libdav1d", "prores", ...
    std::string pixelFormat;   // "yuv420p10le", ...
    int chromaLocType = -1;    // H.273 chroma_sample_loc_type, -1 unspecified
    // The container's own chroma location, read before any frame is
    // decoded (MKV's ChromaSiting elements), -1 when it tells none.
    int containerChromaLocType = -1;
    int fullRange = -1;       // video_full_range_flag, -1 unspecified
    int matrix = 2;           // H.273 matrix_coefficients (2 unspecified)
    int transfer = 2;         // transfer_characteristics
    int primaries = 2;        // colour_primaries
    std::string matrixName;   // ffmpeg's names: "bt709", "unknown", ...
    std::string transferName;
    std::string primariesName;
    std::string fieldOrder;    // "progressive", "top field first", ..., "unknown"
    bool interlaced = false;   // coded as fields, in either order
};

// The pictures of a stream.
struct StreamLayout {
    int32_t width = 0;
    int32_t height = 0;
    int depth = 8;
    int chromaShiftX = 0;   // log2 of the chroma's subsampling across (0 or 1)
    int chromaShiftY = 0;   // and down
};

struct ProbeStream;   // an open demuxer and decoder

// True when this build reads streams; the libraries' versions, "" without.
bool streamsBuiltIn();
std::string streamLibrariesVersion();
// The refusal of a build without them.
std::string streamsMissingText();

// Whether the file open on fd starts as a stream that libavformat knows by
// its content (never by its name); formatName is its demuxer.
bool looksLikeStream(int fd, std::string* formatName);

// Opens the stream of path (the role names it in messages: "the test
// \"x.mkv\""), decodes its first frame with threads threads (the frames
// are the same for every count) and tells its layout and claims. nullptr,
// with the message in error, when it cannot be decoded or decodes to what
// the probe cannot read.
ProbeStream* openStream(const std::string& path, const std::string& role, int threads,
                        StreamLayout* layout, StreamClaims* claims, std::string* error);

// Decodes the stream's frames from the first on, writing the first
// `keep` of them (all of them for -1) to fd as raw planes (Y, Cb, Cr, at
// 1 byte a sample to 8 bits, else 16-bit little-endian words), and stops
// after `stopAfter` frames (-1: at the stream's end). decoded is the count
// of frames decoded. False with the message in error.
bool spoolStream(ProbeStream* stream, int64_t keep, int64_t stopAfter, int fd, int64_t* decoded,
                 std::string* error);

void closeStream(ProbeStream* stream);

// A temporary file, already unlinked, in $TMPDIR (else /tmp): -1 with the
// message in error.
int openSpoolFile(std::string* error);

#endif
