/*
 * libchromasite: chroma subsampling at exact quarter-sample phases, the
 * matched upsampler, the video range clip, R'G'B' (or linear light) to
 * Y'CbCr, still and Y4M reading, and the chroma siting probe, over planes
 * the caller owns. C89 and C++ alike.
 *
 * Every struct starts with its version: set it (and every other field) with
 * its cs_..._default() before changing what differs, so that a caller built
 * against this header keeps working with a later library. Every function
 * returns a cs_status; on anything but CS_OK (and CS_END_OF_STREAM)
 * cs_last_error() tells why, in the programs' own words.
 *
 * Samples: 8 bits are one byte (uint8_t), 9 to 16 bits one native-endian
 * uint16_t holding 0 .. 2^depth - 1; float planes hold 32-bit floats. A
 * plane is data[p] with rows stride[p] bytes apart, at least a row's bytes;
 * data and stride keep the sample's alignment (2 bytes from 9 bits on, 4
 * for floats).
 */
#ifndef CHROMASITE_H
#define CHROMASITE_H

#include <stddef.h>
#include <stdio.h>

#if defined(CS_BUILDING_LIBRARY) && defined(__GNUC__)
#define CS_API __attribute__((visibility("default")))
#else
#define CS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the structs this header describes. */
#define CS_API_VERSION 1

/* ---- status ---- */

typedef enum cs_status {
    CS_OK = 0,
    /* Not an error: a stream read to its end, no frame given. */
    CS_END_OF_STREAM = 1,
    /* A NULL pointer, a size, stride, depth, phase or option out of range. */
    CS_ERROR_INVALID_ARGUMENT = 2,
    /* A struct whose version this library does not know. */
    CS_ERROR_VERSION = 3,
    CS_ERROR_OUT_OF_MEMORY = 4,
    /* The library could not start its threads. */
    CS_ERROR_THREADS = 5,
    /* A sample above its depth, a file that is damaged or not of its format. */
    CS_ERROR_INPUT = 6,
    /* A file that cannot be opened, read or written. */
    CS_ERROR_IO = 7,
    /* Something this build leaves out (a still format whose library was
       missing at build time, an encoded stream without ffmpeg's libraries). */
    CS_ERROR_UNSUPPORTED = 8,
    /* A function declared here that this build does not have yet. */
    CS_ERROR_NOT_BUILT = 9,
    /* The probe placed no plane (sitingprobe's status 3): the report is given. */
    CS_ERROR_NOT_PLACED = 10
} cs_status;

/* Why the calling thread's last call failed: text owned by the library,
   valid until that thread's next call; "" after a call that succeeded. */
CS_API const char* cs_last_error(void);

/* The library's version, "1.0.0". */
CS_API const char* cs_version(void);

/* ---- planes ---- */

/* How the chroma planes are sampled. The numbers are the words of
   quartersieve -subsample (and of Y4M's colour tags). */
typedef enum cs_chroma {
    CS_CHROMA_444 = 444,
    CS_CHROMA_420 = 420, /* both directions halved */
    CS_CHROMA_422 = 422, /* the rows halved */
    CS_CHROMA_440 = 440, /* the columns halved */
    CS_CHROMA_411 = 411, /* read from Y4M only */
    CS_CHROMA_MONO = 400 /* Y alone; read from Y4M only */
} cs_chroma;

typedef enum cs_sample_type {
    CS_SAMPLE_INTEGER = 0, /* uint8_t at 8 bits, uint16_t from 9 */
    CS_SAMPLE_FLOAT = 1    /* float (linear light) */
} cs_sample_type;

/* One picture in the caller's memory: the planes Y, U (Cb), V (Cr), or R,
   G, B, with plane 3 the alpha of a Y4M 4:4:4 stream with alpha (unused
   otherwise). width x height is the luma size; the chroma planes of a
   layout that halves a direction hold floor(size / 2) samples in it (the
   downsampler's), or with chroma_rounds_up ceil(size / 2) (Y4M's). */
typedef struct cs_image {
    unsigned version;
    unsigned width;
    unsigned height;
    unsigned depth; /* 8 .. 16 */
    cs_chroma chroma;
    cs_sample_type sample_type;
    int chroma_rounds_up;
    void* data[4];
    ptrdiff_t stride[4]; /* bytes */
} cs_image;

/* Width 0, height 0, depth 8, 4:4:4 integer samples, no planes. */
CS_API void cs_image_default(cs_image* image);

/* The size of plane (0 .. 2) of image in samples, from its size, layout and
   chroma_rounds_up. CS_ERROR_INVALID_ARGUMENT for a plane the layout lacks. */
CS_API cs_status cs_plane_size(const cs_image* image, unsigned plane, unsigned* width,
                               unsigned* height);

/* ---- subsampling: 4:4:4 to 4:2:0, 4:2:2, 4:4:0 and back ---- */

/* quartersieve's options. The phases, 0 .. 3 quarter samples per direction
   (-phase), site chroma sample i at luma position 2i + phase / 4; a
   direction that is not halved takes 0. fields (-fields): each field (the
   top one the even rows) is filtered on its own rows at its own vertical
   phase (-fieldphase, 0 .. 3 quarter rows of the field; H.262's 1 3), and
   phase_y is then 0; the height is even (4:2:2 halves no rows: its fields
   give the progressive frame's bytes). range_clip (-range limited): the
   filtered chroma is clipped to the video codes (cs_range_clip). threads:
   0 or 1 runs on the caller's thread; N starts and joins N threads; the
   bytes are the same at every count. */
typedef struct cs_subsample_params {
    unsigned version;
    cs_chroma chroma; /* 420, 422 or 440 */
    int phase_x;
    int phase_y;
    int fields;
    int field_phase_top;
    int field_phase_bottom;
    int range_clip;
    unsigned threads;
} cs_subsample_params;

/* 4:2:0, phases 0 0, progressive (fields 1 3 when set), no clip, 1 thread. */
CS_API void cs_subsample_params_default(cs_subsample_params* params);

/* 4:4:4 src to dst, of params->chroma, its size, depth and
   chroma_rounds_up 0 (the downsampler's floor(size / 2)): quartersieve's
   bytes. dst's Y plane is a copy of src's, or is left alone where
   dst->data[0] is NULL or src's. dst's chroma planes may be src's own (the
   same data and stride): the result is then at the start of each of their
   rows. Otherwise no plane of dst may overlap one of src. With fields, a
   layout that halves the rows has 2 x floor(height / 4) chroma rows (each
   field's floor(height / 4), alternating from the top field's), not the
   floor(height / 2) of cs_plane_size. Samples above 2^depth - 1 are
   filtered as they stand (quartersieve refuses them). */
CS_API cs_status cs_downsample(const cs_image* src, const cs_image* dst,
                               const cs_subsample_params* params);

/* The matched upsampler (quartersieve -up): src of params->chroma (its
   chroma planes floor or, with chroma_rounds_up, ceil of half the size) to
   4:4:4 dst of the same size and depth, sited at params' phases. dst's Y
   plane as for cs_downsample; no plane of dst may overlap one of src. */
CS_API cs_status cs_upsample(const cs_image* src, const cs_image* dst,
                             const cs_subsample_params* params);

/* Clips width x height samples of depth bits (a plane, rows stride bytes
   apart) to the codes video leaves for samples, 2^(depth-8) ..
   2^depth - 2^(depth-8) - 1 (1 .. 254 at 8 bits, 4 .. 1019 at 10). */
CS_API cs_status cs_range_clip(void* data, ptrdiff_t stride, unsigned width, unsigned height,
                               unsigned depth);

/* ---- R'G'B' or linear light to Y'CbCr (stillstack's conversion) ---- */

typedef enum cs_matrix {
    CS_MATRIX_YUV = 0, /* the fixed analog coefficients, full range */
    CS_MATRIX_BT601 = 1,
    CS_MATRIX_BT709 = 2,
    CS_MATRIX_BT2020 = 3 /* non-constant luminance */
} cs_matrix;

typedef enum cs_transfer {
    CS_TRANSFER_LINEAR = 0,
    CS_TRANSFER_SRGB = 1,
    CS_TRANSFER_BT709 = 2,
    CS_TRANSFER_PQ = 3,
    CS_TRANSFER_HLG = 4
} cs_transfer;

/* The primaries of linear light (-primaries), converted to those of the
   matrix (BT.601's 625-line set, BT.709's, BT.2020's) before the transfer.
   NONE: taken as the matrix's own, nothing converted. */
typedef enum cs_primaries {
    CS_PRIMARIES_NONE = 0,
    CS_PRIMARIES_BT709 = 1,
    CS_PRIMARIES_BT2020 = 2,
    CS_PRIMARIES_P3D65 = 3,
    CS_PRIMARIES_ACES_AP0 = 4,
    CS_PRIMARIES_ACES_AP1 = 5,
    CS_PRIMARIES_XYZ = 6,
    CS_PRIMARIES_BT601_625 = 7
} cs_primaries;

/* stillstack's options: -matrix, -range (full_range, for the BT matrices;
   yuv is full range), -depth (the output's, on dst), -light (linear_light:
   integer R, G, B of depth bits are linear light v / (2^depth - 1)),
   -transfer and -nits (for linear light: float samples, or integer ones
   with linear_light), -primaries; threads as for cs_subsample_params. */
typedef struct cs_rgb_params {
    unsigned version;
    cs_matrix matrix;
    int full_range;
    int linear_light;
    cs_transfer transfer;
    double nits;
    cs_primaries primaries;
    unsigned threads;
} cs_rgb_params;

/* Matrix yuv, limited range, code values, transfer linear, 100 nits, no
   primaries converted, 1 thread. */
CS_API void cs_rgb_params_default(cs_rgb_params* params);

/* src: 4:4:4 planes R, G, B of integer code values (depth 8 .. 16) or
   linear light (float planes, or integer ones with linear_light); dst:
   4:4:4 Y, Cb, Cr of the same size at dst->depth, stillstack's bytes. */
CS_API cs_status cs_rgb_to_ycbcr(const cs_image* src, const cs_image* dst,
                                 const cs_rgb_params* params);

/* ---- stills: DPX, SGI, TIFF, PNG, OpenEXR ---- */

typedef enum cs_still_format {
    CS_STILL_DPX = 0,
    CS_STILL_SGI = 1,
    CS_STILL_TIFF = 2,
    CS_STILL_PNG = 3,
    CS_STILL_EXR = 4
} cs_still_format;

/* One still's size, samples and stated colour. Each colour fact is -1 (or
   0) where the still states nothing: chromaticities (CIE xy of red, green,
   blue, white: OpenEXR chromaticities, PNG cHRM), OpenEXR whiteLuminance,
   PNG cICP (primaries, transfer, matrix, full range), gAMA (gamma x
   100000), sRGB (intent), an ICC profile (PNG iCCP, TIFF), DPX's transfer
   and colorimetric codes. statement: stillstack's ====Colour line text. */
typedef struct cs_still_info {
    unsigned version;
    cs_still_format format;
    unsigned width;
    unsigned height;
    unsigned depth;             /* bits of the file's samples (16 half, 32 float) */
    cs_sample_type sample_type; /* CS_SAMPLE_FLOAT: linear light */
    int has_chromaticities;
    float chromaticities[8];
    float white_luminance;
    int cicp[4];
    long gamma;
    int srgb_intent;
    int icc_profile;
    int dpx_transfer;
    int dpx_colorimetric;
    char statement[256];
} cs_still_info;

CS_API void cs_still_info_default(cs_still_info* info);

/* The still at path's format, size, sample type and stated colour, so that
   the caller can allocate its planes. The format is the one whose signature
   the file starts with, else the one its extension names. The still is
   read whole (its depth and sample type are told by the format's library,
   not by a header of fixed fields), with stillstack's limits and messages;
   nothing is kept. */
CS_API cs_status cs_query_still(const char* path, cs_still_info* info);

/* Reads the still at path into dst, 4:4:4 planes R, G, B of its size:
   integer samples at the still's depth (dst->depth), or floats for a float
   still; info (may be NULL) gets what cs_query_still gives and its colour. */
CS_API cs_status cs_read_still(const char* path, const cs_image* dst, cs_still_info* info);

/* ---- Y4M streams ---- */

typedef enum cs_range { CS_RANGE_UNKNOWN = 0, CS_RANGE_FULL = 1, CS_RANGE_LIMITED = 2 } cs_range;

/* A Y4M header: W H F A I C and the X fields the programs read and write
   (XCOLORRANGE, XQSPHASE, XQSFIELDPHASE); the rest of the X fields, each
   whole, space-separated, in other_x_fields. Rates and aspects of 0:0 are
   unknown. The reader fills phase_known, field_phase_known and colour_tag
   (the C field as read); the writer takes neither. */
typedef struct cs_y4m_header {
    unsigned version;
    unsigned width;
    unsigned height;
    unsigned rate_num;
    unsigned rate_den;
    unsigned aspect_num;
    unsigned aspect_den;
    char interlacing; /* 'p', 't', 'b', 'm', '?' */
    cs_chroma chroma;
    int alpha; /* 4:4:4 with alpha */
    unsigned depth;
    int phase_x;
    int phase_y;
    int phase_known;
    int field_phase_top; /* -1: none */
    int field_phase_bottom;
    int field_phase_known;
    cs_range range;
    char colour_tag[32];
    char other_x_fields[4096];
} cs_y4m_header;

/* 0 x 0, 25:1, 1:1, progressive, 4:4:4, 8 bits, phases 0 0, no field
   phases, range unknown. */
CS_API void cs_y4m_header_default(cs_y4m_header* header);

typedef struct cs_y4m_reader cs_y4m_reader;
typedef struct cs_y4m_writer cs_y4m_writer;

/* Opens a stream ("-": standard input; or a FILE* the caller keeps and
   closes, read from where it stands, never seeked: a pipe will do) and
   reads its header, with the programs' checks and messages ("Y4M header:
   unknown colour tag ..."). */
CS_API cs_status cs_y4m_open(const char* path, cs_y4m_header* header, cs_y4m_reader** reader);
CS_API cs_status cs_y4m_open_file(FILE* file, cs_y4m_header* header, cs_y4m_reader** reader);
/* The next frame into frame (the header's size, layout and depth, chroma
   rounding up: chroma_rounds_up, or sizes where floor and ceil agree);
   CS_END_OF_STREAM after the last. A damaged frame line or a frame cut
   short is CS_ERROR_INPUT. */
CS_API cs_status cs_y4m_read_frame(cs_y4m_reader* reader, const cs_image* frame);
CS_API void cs_y4m_close(cs_y4m_reader* reader);

/* Starts a stream with header: the header line the programs write for it
   (refused, with the programs' reason, where they would refuse it), written
   with the first frame, or alone when the stream is finished without one.
   path "-" is standard output. A path's stream is written to a file beside
   it, which replaces the path (keeping its permissions, or for a new file
   rw-rw-rw- less the umask) only when the writer is finished without an
   error: until then, and after a failure, a file there is untouched. */
CS_API cs_status cs_y4m_create(const char* path, const cs_y4m_header* header,
                               cs_y4m_writer** writer);
CS_API cs_status cs_y4m_create_file(FILE* file, const cs_y4m_header* header,
                                    cs_y4m_writer** writer);
CS_API cs_status cs_y4m_write_frame(cs_y4m_writer* writer, const cs_image* frame);
/* Ends the stream; the writer is freed whatever the status. After a
   failed write every later write fails, and so does this. */
CS_API cs_status cs_y4m_finish(cs_y4m_writer* writer);

/* ---- the siting probe ---- */

/* sitingprobe's options: W H (0 0: the Y4M test's size, else the Y4M
   reference's), the raw test's layout (-subsample; 0: a Y4M test's, else
   420) and depth (-depth; 0: a Y4M file's, else 8), -fields (0, 't' or
   'b'), -frames (0: all), threads (0 or 1: the caller's thread; at most
   256; the report is the same at every count). */
typedef struct cs_probe_params {
    unsigned version;
    unsigned width;
    unsigned height;
    cs_chroma chroma;
    unsigned depth;
    char fields;
    unsigned frames;
    unsigned threads;
} cs_probe_params;

/* All 0: sizes, layout and depth from the Y4M headers, progressive, every
   frame, the caller's thread. */
CS_API void cs_probe_params_default(cs_probe_params* params);

/* One chroma plane's fit. Positions in luma samples from luma sample (2i,
   2j); NaN where the JSON has null. */
typedef struct cs_probe_plane {
    int placed;
    const char* reason; /* why not placed; NULL when placed */
    double horizontal;
    double vertical;
    double horizontal_interval[2];
    double vertical_interval[2];
    double psnr; /* infinity: exact */
    int exact;
    double explained;
    double sharpness_horizontal;
    double sharpness_vertical;
    int decimated;
} cs_probe_plane;

/* The report: the content of sitingprobe -json as plain fields (strings
   and arrays owned by the report); NaN where the JSON has null, psnr
   infinite where it has null (an exact match). A progressive test's report
   fills the fields from horizontal to claimed_vertical as the JSON's keys
   of those names; field[0] and field[1] are NULL. An interlaced test's
   (fields 't' or 'b': an It or Ib header, or params' fields) gives each
   field's fit in field[0] (top) and field[1] (bottom), reports of their
   own (heights the field's, no JSON of their own, freed with this one),
   and here h262_fields ("field_siting"), progressive ("progressive": the
   whole frames as if progressive) and the warnings; its fields from
   horizontal to claimed_vertical are left 0. */
typedef struct cs_probe_report {
    unsigned version;
    unsigned width;
    unsigned height;
    cs_chroma chroma;
    unsigned depth;
    long frames; /* probed */
    long reference_frames;
    long test_frames;
    long frames_in_files;
    char fields; /* 'p', 't', 'b' */
    double horizontal;
    double vertical;
    cs_probe_plane plane[2]; /* Cb, Cr */
    double luma_psnr;
    double luma_correlation;
    int drifts[2]; /* horizontal, vertical */
    double drift_from[2];
    double drift_to[2];
    const char* nearest_name; /* NULL: none */
    double nearest_horizontal;
    double nearest_vertical;
    double nearest_distance;
    int nearest_inside;
    const char* nearest_y4m; /* NULL: Y4M has no tag for it */
    int nearest_loc_type;    /* -1: none */
    const char* nearest_ffmpeg;
    int claimed;
    double claimed_horizontal;
    double claimed_vertical;
    const char* const* warnings;
    size_t warning_count;
    int placed_any; /* sitingprobe's status 0 (1) or 3 (0) */
    const struct cs_probe_report* field[2];
    int h262_fields;
    double progressive[2];
    double progressive_psnr;
    void* internal; /* the library's */
} cs_probe_report;

/* Probes test (Y4M or raw, or what the build's ffmpeg libraries decode)
   against its 4:4:4 reference: sitingprobe's measurement and report. On
   CS_OK and CS_ERROR_NOT_PLACED (no plane placed: sitingprobe's status 3)
   *report is the report, to be freed with cs_probe_free; on any other
   status it is NULL. */
CS_API cs_status cs_probe(const char* reference, const char* test, const cs_probe_params* params,
                          cs_probe_report** report);
/* The same over frames in memory: frames 4:4:4 reference images and as
   many test images of one layout (420, 422 or 440), all of one size and
   depth, which give params' width, height, chroma and depth. The frames go
   through raw files in a folder of their own under $TMPDIR (else /tmp),
   removed before the call returns; the report names them "reference frames
   in memory" and "test frames in memory". */
CS_API cs_status cs_probe_planes(const cs_image* reference, const cs_image* test, size_t frames,
                                 const cs_probe_params* params, cs_probe_report** report);
/* The report as sitingprobe -json prints it (newline included), in memory
   the caller frees with free(): the bytes sitingprobe -json prints for the
   same files and options. */
CS_API cs_status cs_probe_report_json(const cs_probe_report* report, char** json);
CS_API void cs_probe_free(cs_probe_report* report);

#ifdef __cplusplus
}
#endif

#endif
