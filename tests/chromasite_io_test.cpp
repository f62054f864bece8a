// libchromasite's stills, Y4M streams and probe, as a C caller uses them:
// the same samples as stillstack's readers, the same bytes as the files
// quartersieve and stillstack write, the same JSON as sitingprobe -json,
// and every refusal with its status and words.
#include "chromasite.h"
#include "test_support.h"

#include "../stillstack/stillstack.h"
#include "../sitingprobe/sitingprobe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The four paths come from macros set outside this code. The programs are run as separate
// processes, so each comparison sets the library's result beside what a user of the program would
// get.
const std::string kFixtures = FIXTURES_DIR;
const std::string kQuartersieve = QUARTERSIEVE_PATH;
const std::string kStillstack = STILLSTACK_PATH;
const std::string kProbe = SITINGPROBE_PATH;

// Planes of an image owned by the test, rows packed.
struct Planes {
    // The data pointers in here lead into bytes, so a plain copy of a Planes still points at the
    // first one's samples. A cs_image copied out of it is good only as long as the Planes lives.
    cs_image image;
    std::vector<std::vector<uint8_t>> bytes;
    Planes(unsigned width, unsigned height, unsigned depth, cs_chroma chroma, int planes,
           cs_sample_type type = CS_SAMPLE_INTEGER)
    {
        // The defaults go in first, since they would overwrite anything set before them. Size,
        // depth and chroma must then be in place before the loop, because cs_plane_size works the
        // chroma planes out from this image.
        cs_image_default(&image);
        image.width = width;
        image.height = height;
        image.depth = depth;
        image.chroma = chroma;
        image.sample_type = type;
        // Odd sizes round the chroma planes up, so 5x3 at 4:2:0 has chroma planes of 3x2. Tests
        // that want the other rounding clear this afterwards, which leaves the buffers at the
        // larger size.
        image.chroma_rounds_up = 1;
        // Bytes per sample: floats take 4 whatever the depth says, integers 2 above 8 bits and 1
        // otherwise. Depth 10 gives 2, depth 8 gives 1.
        const size_t sample = type == CS_SAMPLE_FLOAT ? 4 : depth > 8 ? 2 : 1;
        bytes.resize(size_t(planes));
        for (int p = 0; p < planes; ++p) {
            unsigned w = width, h = height;
            // Planes 1 and 2 are the chroma planes and may be smaller. Plane 0 and a fourth, alpha
            // plane keep the full size of the picture.
            if (p > 0 && p < 3)
                cs_plane_size(&image, unsigned(p), &w, &h);
            // Zeroed samples give a read something to change: a plane that was never filled would
            // show up as zeros in the comparisons.
            bytes[size_t(p)].assign(size_t(w) * h * sample, 0);
            image.data[p] = bytes[size_t(p)].data();
            // The stride counts bytes, not samples: a chroma row of 3 samples at 10 bits has
            // stride 6. Since it equals the row's length, sample i of a plane is simply the i-th
            // in its vector.
            image.stride[p] = ptrdiff_t(w * sample);
        }
    }
};

// The text of key's value in a one-line JSON, within the objects named
// by path in turn (the top level for none), up to the next ',' or '}';
// "missing" when there is none.
std::string jsonValue(const std::string& json, const std::vector<std::string>& path,
                      const std::string& key)
{
    // One position moves forward through the text and each name is looked for from there on. That
    // is how the "cb" inside "bottom" is found and not the one inside "top" before it.
    size_t at = 0;
    for (const std::string& object : path) {
        at = json.find("\"" + object + "\": {", at);
        if (at == std::string::npos)
            return "missing";
        // Two quotes, the colon and the space make 4, so the position lands on the object's
        // opening brace.
        at += object.size() + 4;
    }
    // The search runs on to the end of the text, not to the end of the object, so a key should be
    // one that the named object really holds.
    at = json.find("\"" + key + "\": ", at);
    if (at == std::string::npos)
        return "missing";
    at += key.size() + 4;
    // The value comes back as written, quotes included. It stops at the first comma even inside a
    // string or an array, so a caller comparing text with commas has to cut its own side in the
    // same way.
    return json.substr(at, json.find_first_of(",}", at) - at);
}

// ---- stills ----

// Stills of each format, the samples compared with stillstack's own loader
// of the format (integers, floats) and the colour with its ====Colour line.
TEST(ChromasiteStills, EachFormatReadsAsStillstacksLoaderReadsIt)
{
    // Each row pairs a fixture with the stillstack format whose loader is the reference and with
    // the format the library should report for it.
    const struct {
        const char* file;
        ImageFormat format;
        cs_still_format expected;
    } cases[] = {
        {"ffmpeg_gbrp12le_5x3.dpx", ImageFormat::Dpx, CS_STILL_DPX},
        {"imagemagick_rgb8_5x3.dpx", ImageFormat::Dpx, CS_STILL_DPX},
        {"ffmpeg_rle_rgb48be_5x3.sgi", ImageFormat::Sgi, CS_STILL_SGI},
        {"ffmpeg_rgb24_lzw_7x5.tif", ImageFormat::Tiff, CS_STILL_TIFF},
        {"imagemagick_float32_7x5.tif", ImageFormat::Tiff, CS_STILL_TIFF},
        {"ffmpeg_rgb48be_7x5.png", ImageFormat::Png, CS_STILL_PNG},
        {"ffmpeg_pal8_7x5.png", ImageFormat::Png, CS_STILL_PNG},
        {"ffmpeg_gbrp_half_none_7x5.exr", ImageFormat::Exr, CS_STILL_EXR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kFixtures + "/" + c.file;
        const StillReader& reader = stillReaderOf(c.format);
        // A format's reader may be left out of a build. Its rows are then passed over, since there
        // is no loader to compare with.
        if (!reader.builtIn())
            continue;
        ReaderError error;
        RgbRaster* raster = reader.load(path.c_str(), &error);
        ASSERT_NE(raster, nullptr) << error.message;
        cs_still_info info;
        cs_still_info_default(&info);
        ASSERT_EQ(cs_query_still(path.c_str(), &info), CS_OK) << cs_last_error();
        EXPECT_EQ(info.format, c.expected);
        EXPECT_EQ(info.width, raster->width);
        EXPECT_EQ(info.height, raster->height);
        EXPECT_EQ(info.depth, unsigned(raster->depth));
        // A raster with a linear array holds float samples there; otherwise its integer samples
        // are in pixels. This one flag picks the expected sample type, the buffers and the
        // comparison below.
        const bool floats = raster->linear != nullptr;
        EXPECT_EQ(info.sample_type, floats ? CS_SAMPLE_FLOAT : CS_SAMPLE_INTEGER);
        EXPECT_EQ(std::string(info.statement), colourStatement(*raster, c.format));
        // For floats the 8 is only a filler for the depth: Planes gives float samples 4 bytes each
        // without looking at it. The depth the still reports is checked above.
        Planes dst(info.width, info.height, floats ? 8 : info.depth, CS_CHROMA_444, 3,
                   info.sample_type);
        cs_still_info read;
        cs_still_info_default(&read);
        ASSERT_EQ(cs_read_still(path.c_str(), &dst.image, &read), CS_OK) << cs_last_error();
        // Query and read must fill the structure alike. This compares the raw bytes, padding too,
        // so both structures have to start from cs_still_info_default and not from whatever the
        // stack held.
        EXPECT_EQ(std::memcmp(&read, &info, sizeof info), 0);
        for (uint32_t i = 0; i < raster->width * raster->height; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                // The raster interleaves its three channels while the library fills a plane for
                // each. In a 5x3 still the pixel at x 2, y 1 has i = 7, so its second channel is
                // raster sample 22 and sample 7 of plane 1.
                const size_t at = size_t(i) * 3 + size_t(ch);
                const std::vector<uint8_t>& plane = dst.bytes[size_t(ch)];
                if (floats) {
                    float v = 0;
                    // The plane is a byte vector, so the value is copied out instead of being read
                    // through a cast pointer, which would break the aliasing rules.
                    std::memcpy(&v, plane.data() + 4 * i, 4);
                    // Floats are compared exactly, not within a tolerance: the library has to
                    // deliver the very values the loader gives.
                    ASSERT_EQ(v, raster->linear[at]) << i << " " << ch;
                } else if (raster->depth > 8) {
                    uint16_t v = 0;
                    std::memcpy(&v, plane.data() + 2 * i, 2);
                    ASSERT_EQ(v, raster->pixels[at]) << i << " " << ch;
                } else {
                    ASSERT_EQ(plane[i], raster->pixels[at]) << i << " " << ch;
                }
            }
        // The raster belongs to the caller of load and is given back once its samples have been
        // compared.
        freeRgbRaster(raster);
    }
}

// What a still states of its colour, in the fields and in the words of
// stillstack's log, for a still that states something.
TEST(ChromasiteStills, TheColourIsWhatStillstacksLogShows)
{
    ScratchDir dir;
    // stillstack is given the stem "s" and the frame numbers 0 to 0 below, which together with the
    // DPX format lead it to s0.dpx. The name has to follow that pattern for the program to find
    // the still.
    const std::string still = dir.file("s0.dpx");
    // DPX: transfer (byte 801) and colorimetric (802) of the first element.
    std::vector<uint8_t> bytes = readFileBytes(kFixtures + "/imagemagick_rgb8_5x3.dpx");
    // Both fields are single bytes, so they can be patched without regard to the byte order the
    // DPX file was written in.
    bytes[801] = 3;
    bytes[802] = 6;
    writeFileBytes(still, bytes);
    cs_still_info info;
    cs_still_info_default(&info);
    ASSERT_EQ(cs_query_still(still.c_str(), &info), CS_OK) << cs_last_error();
    EXPECT_EQ(info.dpx_transfer, 3);
    EXPECT_EQ(info.dpx_colorimetric, 6);
    // A DPX states its colour through the two codes above. The fields for other ways of stating it
    // must keep their "nothing stated" values, -1 and 0.
    EXPECT_EQ(info.cicp[0], -1);
    EXPECT_EQ(info.has_chromaticities, 0);
    const ProgramResult run =
        runProgram(kStillstack, {"-f", "DPX", "-i", dir.file("s"), "-fidx", "0", "-lidx", "0", "-o",
                                 dir.file("out.yuv")});
    // The line is matched with its tabs, the space before its end and the newline, so the
    // statement must be the whole of the text after the colon and not just the start of it.
    const std::string line = "====Colour \t\t: " + std::string(info.statement) + " \n";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
}

// The refusals: each status, and the readers' own words.
TEST(ChromasiteStills, RefusalsSayWhyInTheReadersWords)
{
    ScratchDir dir;
    const std::string missing = dir.file("none.png");
    const std::string cut = dir.file("cut.dpx");
    std::vector<uint8_t> dpx = readFileBytes(kFixtures + "/imagemagick_rgb8_5x3.dpx");
    // Only the tail is cut off. The signature at the start stays, so the file is still taken for a
    // DPX and it is the DPX loader that finds it too short.
    dpx.resize(dpx.size() - 10);
    writeFileBytes(cut, dpx);
    const std::string unknown = dir.file("text.raw");
    writeFileBytes(unknown, std::vector<uint8_t>(64, 'x'));
    ReaderError expected;
    ASSERT_EQ(loadDpxImage(cut.c_str(), &expected), nullptr);
    // The library's message is the loader's without its last character, so that is dropped before
    // the two are compared.
    expected.message.pop_back();
    const struct {
        std::string path;
        cs_status status;
        std::string message;
    } cases[] = {
        {missing, CS_ERROR_IO, "Can't open " + missing + " for read\nNo such file or directory"},
        {cut, CS_ERROR_INPUT, expected.message},
        {unknown, CS_ERROR_INPUT,
         unknown + " is no still of a known format: it starts with no DPX, SGI, TIFF, PNG or "
                   "OpenEXR signature"},
    };
    // Both entry points must refuse a file with the same status and the same words, so each case
    // goes through the query and then the read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        cs_still_info info;
        cs_still_info_default(&info);
        EXPECT_EQ(cs_query_still(c.path.c_str(), &info), c.status);
        // One side is a std::string, so this compares the text and not the pointer that
        // cs_last_error returns.
        EXPECT_EQ(cs_last_error(), c.message);
        // These planes fit the 5x3 still that was cut short, so the refusal can only come from the
        // file and not from the destination.
        Planes dst(5, 3, 8, CS_CHROMA_444, 3);
        EXPECT_EQ(cs_read_still(c.path.c_str(), &dst.image, nullptr), c.status);
        EXPECT_EQ(cs_last_error(), c.message);
    }
    // Planes that do not fit the still, and NULL.
    const std::string good = kFixtures + "/imagemagick_rgb8_5x3.dpx";
    // Each destination from here on differs from the 5x3, 8-bit integer still in one respect, so
    // the message shows which check refused it: size, depth, sample type, then stride.
    Planes small(4, 3, 8, CS_CHROMA_444, 3);
    EXPECT_EQ(cs_read_still(good.c_str(), &small.image, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "dst is 4x3, the still 5x3");
    Planes deep(5, 3, 10, CS_CHROMA_444, 3);
    EXPECT_EQ(cs_read_still(good.c_str(), &deep.image, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "dst has depth 10, the still 8 bits");
    Planes floats(5, 3, 8, CS_CHROMA_444, 3, CS_SAMPLE_FLOAT);
    EXPECT_EQ(cs_read_still(good.c_str(), &floats.image, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "dst takes floats, the still holds integer samples");
    Planes narrow(5, 3, 8, CS_CHROMA_444, 3);
    // Five samples of one byte need 5 bytes a row, so 4 is the largest stride that is still too
    // small.
    narrow.image.stride[1] = 4;
    EXPECT_EQ(cs_read_still(good.c_str(), &narrow.image, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "dst plane 1 has stride 4: a row takes 5 bytes");
    Planes fits(5, 3, 8, CS_CHROMA_444, 3);
    EXPECT_EQ(cs_read_still(nullptr, &fits.image, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cs_read_still(good.c_str(), nullptr, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cs_query_still(good.c_str(), nullptr), CS_ERROR_INVALID_ARGUMENT);
    // The same file and a fitting destination succeed after all the refusals, with no info asked
    // for. Success also empties the error text, so an old message can't be taken for a new one.
    EXPECT_EQ(cs_read_still(good.c_str(), &fits.image, nullptr), CS_OK);
    EXPECT_STREQ(cs_last_error(), "");
}

// The format is the one the file's signature names, whatever its
// extension says; the extension names it for a file without one, whose
// loader then says what is wrong with it.
TEST(ChromasiteStills, TheSignatureNamesTheFormat)
{
    ScratchDir dir;
    const std::string png = dir.file("named.dpx");
    writeFileBytes(png, readFileBytes(kFixtures + "/ffmpeg_rgb24_7x5.png"));
    cs_still_info info;
    cs_still_info_default(&info);
    // What the library can do with a PNG depends on whether the build has the reader, so the check
    // is made only when it has.
    if (pngStillsBuiltIn()) {
        ASSERT_EQ(cs_query_still(png.c_str(), &info), CS_OK) << cs_last_error();
        EXPECT_EQ(info.format, CS_STILL_PNG);
        EXPECT_EQ(info.width, 7u);
    }
    const std::string sgi = dir.file("headless.sgi");
    // Four zero bytes match no signature, so here the .sgi in the name decides. The text.raw file
    // of the test before has neither a known signature nor a known extension and gets the general
    // refusal instead.
    writeFileBytes(sgi, std::vector<uint8_t>(4, 0));
    ReaderError expected;
    ASSERT_EQ(loadSgiImage(sgi.c_str(), &expected), nullptr);
    expected.message.pop_back();
    // The words are those of the SGI loader, which shows that the extension led to it: without it
    // the message would list the known signatures.
    EXPECT_EQ(cs_query_still(sgi.c_str(), &info), CS_ERROR_INPUT);
    EXPECT_EQ(cs_last_error(), expected.message);
}

// ---- Y4M ----

// Reads every frame of a stream and writes them again through a writer of
// the header read: the bytes of the file.
std::vector<uint8_t> rewritten(const std::string& path, cs_y4m_header* header, int* frames)
{
    ScratchDir dir;
    cs_y4m_reader* reader = nullptr;
    EXPECT_EQ(cs_y4m_open(path.c_str(), header, &reader), CS_OK) << cs_last_error();
    // The expectation above records a failure but does not stop the function, so a missing reader
    // has to be caught here. The empty result then also differs from the file in the caller's
    // comparison.
    if (reader == nullptr)
        return {};
    // Mono streams carry luma alone and streams with alpha add a fourth plane to the usual three.
    // The count must match the header, as the same buffers serve both reader and writer.
    const int planes = header->chroma == CS_CHROMA_MONO ? 1 : header->alpha ? 4 : 3;
    Planes frame(header->width, header->height, header->depth, header->chroma, planes);
    cs_y4m_writer* writer = nullptr;
    const std::string out = dir.file("out.y4m");
    EXPECT_EQ(cs_y4m_create(out.c_str(), header, &writer), CS_OK) << cs_last_error();
    *frames = 0;
    cs_status status = CS_OK;
    // One frame's buffers are used over and over: each frame is written before the next read
    // replaces it. The loop ends on any status but CS_OK, so the check after it tells a proper end
    // from a failed read.
    while ((status = cs_y4m_read_frame(reader, &frame.image)) == CS_OK) {
        EXPECT_EQ(cs_y4m_write_frame(writer, &frame.image), CS_OK) << cs_last_error();
        ++*frames;
    }
    EXPECT_EQ(status, CS_END_OF_STREAM) << cs_last_error();
    cs_y4m_close(reader);
    // The output file takes its place only when the writer is finished, so it can't be read back
    // before this call.
    EXPECT_EQ(cs_y4m_finish(writer), CS_OK) << cs_last_error();
    // The bytes are read into the result before the scratch directory goes out of scope.
    return readFileBytes(out);
}

// Streams as quartersieve and stillstack write them, each layout and depth
// they make: the header as read, and the file read and written again byte
// for byte.
TEST(ChromasiteY4m, StreamsTheProgramsWriteComeBackByteForByte)
{
    ScratchDir dir;
    // The luma sizes are even, as 4:2:0 needs, but the chroma planes are 17 samples wide. An odd
    // chroma width is thus covered without an odd picture.
    const int w = 34, h = 20, frames = 3;
    const struct {
        const char* what;
        std::vector<std::string> args;   // after <W> <H> <in> <out>
        int depth;
        cs_chroma chroma;
        // The phases the header must state. The row with fields passes no -phase, so its 0 and 2
        // are what quartersieve chooses by itself.
        int phaseX, phaseY;
        char interlacing;
        // The tag without the leading C that it has in the stream and in the header's colour_tag.
        const char* tag;
    } cases[] = {
        {"4:2:0 8 bits, centre", {"-phase", "2", "2"}, 8, CS_CHROMA_420, 2, 2, 'p', "420jpeg"},
        {"4:2:0 10 bits, limited",
         {"-phase", "1", "3", "-depth", "10", "-range", "limited"},
         10,
         CS_CHROMA_420,
         1,
         3,
         'p',
         "420p10"},
        {"4:2:2 16 bits",
         {"-subsample", "422", "-depth", "16", "-phase", "3", "0"},
         16,
         CS_CHROMA_422,
         3,
         0,
         'p',
         "422p16"},
        {"4:2:0 fields",
         {"-fields", "bff", "-fps", "30000:1001"},
         8,
         CS_CHROMA_420,
         0,
         2,
         'b',
         "420mpeg2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.file("in.yuv");
        // Three 4:4:4 frames of noise: 34 x 20 x 3 x 3 is 18360 bytes at 8 bits and twice that for
        // deeper samples, which take two bytes each.
        writeFileBytes(in, randomBytes(size_t(w) * h * 3 * frames * (c.depth > 8 ? 2 : 1), 7));
        std::vector<uint8_t> raw = readFileBytes(in);
        if (c.depth > 8)   // samples within the depth
            for (size_t i = 1; i < raw.size(); i += 2)
                raw[i] = uint8_t(raw[i] & ((1 << (c.depth - 8)) - 1));
        writeFileBytes(in, raw);
        const std::string y4m = dir.file("q.y4m");
        std::vector<std::string> args = {std::to_string(w), std::to_string(h), in, y4m, "-y"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = runProgram(kQuartersieve, args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        cs_y4m_header header;
        int count = 0;
        // This call also fills header and count, which the checks after it rely on.
        EXPECT_EQ(rewritten(y4m, &header, &count), readFileBytes(y4m));
        EXPECT_EQ(count, frames);
        EXPECT_EQ(header.width, unsigned(w));
        EXPECT_EQ(header.depth, unsigned(c.depth));
        EXPECT_EQ(header.chroma, c.chroma);
        EXPECT_EQ(header.phase_known, 1);
        EXPECT_EQ(header.phase_x, c.phaseX);
        EXPECT_EQ(header.phase_y, c.phaseY);
        EXPECT_EQ(header.interlacing, c.interlacing);
        // Comparing the tag itself as well as chroma and depth tells apart tags that share both,
        // such as C420jpeg and C420mpeg2.
        EXPECT_STREQ(header.colour_tag, (std::string("C") + c.tag).c_str());
    }
    // stillstack's 4:4:4 at 10 bits, full range.
    const std::string y4m = dir.file("s.y4m");
    // An 8-bit still is enough here: -depth 10 makes stillstack write 10-bit samples, and the
    // header must then say 10.
    writeFileBytes(dir.file("s0.dpx"), readFileBytes(kFixtures + "/imagemagick_rgb8_5x3.dpx"));
    const ProgramResult run =
        runProgram(kStillstack, {"-f", "DPX", "-i", dir.file("s"), "-fidx", "0", "-lidx", "0",
                                 "-depth", "10", "-o", y4m});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    cs_y4m_header header;
    int count = 0;
    EXPECT_EQ(rewritten(y4m, &header, &count), readFileBytes(y4m));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(header.range, CS_RANGE_FULL);
    EXPECT_EQ(header.depth, 10u);
}

// The samples of a frame are the file's: 16-bit little-endian words at
// every stride, and a writer of the caller's header writes the header the
// programs write.
TEST(ChromasiteY4m, FramesAreTheFilesSamplesAtAnyStride)
{
    ScratchDir dir;
    cs_y4m_header header;
    cs_y4m_header_default(&header);
    // The header starts out with an odd size on purpose. Only the size is mended after the
    // refusal, so it must be the size that was refused.
    header.width = 5;
    header.height = 3;
    header.chroma = CS_CHROMA_420;
    header.depth = 10;
    header.phase_x = 0;
    header.phase_y = 2;
    header.range = CS_RANGE_LIMITED;
    // These fields are carried as text. The writer puts them after the X fields it makes itself,
    // as the expected header line below shows.
    std::snprintf(header.other_x_fields, sizeof header.other_x_fields, "XFOO=1 XBAR=b");
    // Odd sizes are refused by the writer for 4:2:0.
    cs_y4m_writer* writer = nullptr;
    const std::string out = dir.file("out.y4m");
    EXPECT_EQ(cs_y4m_create(out.c_str(), &header, &writer), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(writer, nullptr);
    EXPECT_NE(std::string(cs_last_error()).find("4:2:0"), std::string::npos) << cs_last_error();
    header.width = 6;
    header.height = 4;
    ASSERT_EQ(cs_y4m_create(out.c_str(), &header, &writer), CS_OK) << cs_last_error();
    // Rows wider than the plane: the padding is not written.
    std::vector<uint16_t> planes[3];
    // The image is filled in by hand because Planes packs its rows, and this test needs rows with
    // room to spare.
    cs_image frame;
    cs_image_default(&frame);
    frame.width = 6;
    frame.height = 4;
    frame.depth = 10;
    frame.chroma = CS_CHROMA_420;
    frame.chroma_rounds_up = 1;
    const unsigned widths[3] = {6, 3, 3}, heights[3] = {4, 2, 2};
    std::vector<uint8_t> expected;
    for (int p = 0; p < 3; ++p) {
        // Each row gets 5 samples more than the plane is wide, all 0xffff. No sample of the
        // picture has that value, so any padding that reached the file would show in the
        // comparison.
        planes[p].assign(size_t(widths[p] + 5) * heights[p], 0xffff);
        for (unsigned y = 0; y < heights[p]; ++y)
            for (unsigned x = 0; x < widths[p]; ++x) {
                // The value depends on plane, row and column, so swapped planes or slipped rows
                // are noticed. In plane 1 at x 2, y 1 it is 300 + 17 + 6 + 700 = 1023, expected in
                // the file as the bytes 0xff and 0x03.
                const uint16_t v = uint16_t(p * 300 + y * 17 + x * 3 + 700);
                planes[p][y * (widths[p] + 5) + x] = v;
                expected.push_back(uint8_t(v));
                expected.push_back(uint8_t(v >> 8));
            }
        frame.data[p] = planes[p].data();
        // Strides are in bytes while the index above counts samples: 2 x (6 + 5) = 22 for luma and
        // 2 x (3 + 5) = 16 for chroma.
        frame.stride[p] = ptrdiff_t(2 * (widths[p] + 5));
    }
    EXPECT_FALSE(fileExists(out));   // nothing there until it is finished
    ASSERT_EQ(cs_y4m_write_frame(writer, &frame), CS_OK) << cs_last_error();
    ASSERT_EQ(cs_y4m_finish(writer), CS_OK) << cs_last_error();
    // The rate, the interlacing and the pixel aspect were not set by this test, so F25:1, Ip and
    // A1:1 are the values cs_y4m_header_default gives.
    const std::string line =
        "YUV4MPEG2 W6 H4 F25:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED XQSPHASE=0,2 XFOO=1 XBAR=b\n"
        "FRAME\n";
    std::vector<uint8_t> file(line.begin(), line.end());
    file.insert(file.end(), expected.begin(), expected.end());
    EXPECT_EQ(readFileBytes(out), file);
    EXPECT_EQ(directoryEntries(dir.path()).size(), 1u);   // no file left beside it
    // Read back at another stride.
    cs_y4m_reader* reader = nullptr;
    cs_y4m_header read;
    ASSERT_EQ(cs_y4m_open(out.c_str(), &read, &reader), CS_OK) << cs_last_error();
    EXPECT_STREQ(read.other_x_fields, "XFOO=1 XBAR=b");
    EXPECT_EQ(read.range, CS_RANGE_LIMITED);
    // Planes packs its rows, so the strides are now 12 and 6 bytes where the writer was given 22
    // and 16. The samples must come out the same.
    Planes back(6, 4, 10, CS_CHROMA_420, 3);
    ASSERT_EQ(cs_y4m_read_frame(reader, &back.image), CS_OK) << cs_last_error();
    std::vector<uint8_t> samples;
    for (const std::vector<uint8_t>& plane : back.bytes)
        samples.insert(samples.end(), plane.begin(), plane.end());
    EXPECT_EQ(samples, expected);   // native words: this machine is little-endian
    EXPECT_EQ(cs_y4m_read_frame(reader, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cs_y4m_read_frame(reader, &back.image), CS_END_OF_STREAM);
    // The end of the stream is a status of its own and not an error, so it leaves no message. It
    // also clears the one from the NULL frame just before.
    EXPECT_STREQ(cs_last_error(), "");
    cs_y4m_close(reader);
}

// Every refusal of the reader and the writer, with its status and words;
// a failed writer leaves the file it would replace as it was.
TEST(ChromasiteY4m, RefusalsSayWhyAndLeaveTheFilesAlone)
{
    ScratchDir dir;
    // Writes a file into the scratch directory and returns its path, so the table below can create
    // its inputs while it is being built.
    const auto file = [&](const std::string& name, const std::string& bytes) {
        writeFileBytes(dir.file(name), std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return dir.file(name);
    };
    // A frame of this stream is 4 x 2 luma samples and two chroma planes of 2 x 1, which makes 8 +
    // 2 + 2 = 12 bytes. The lengths 11 and 12 used below are measured against that.
    const std::string good = "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420jpeg\n";
    const struct {
        std::string path;
        cs_status open;
        // Belongs to the open when that is refused, otherwise to the first read. Where it is empty
        // for a stream that opens, only the start of the read's message is checked.
        std::string message;
        cs_status read;   // the first frame's, when it opens
    } cases[] = {
        {dir.file("none.y4m"), CS_ERROR_IO,
         "Can't open " + dir.file("none.y4m") + " for read\nNo such file or directory", CS_OK},
        {file("empty.y4m", ""), CS_ERROR_INPUT,
         dir.file("empty.y4m") + ": Y4M header: the input is empty", CS_OK},
        {file("tag.y4m", "YUV4MPEG2 W4 H2 C444p11\n"), CS_ERROR_INPUT,
         dir.file("tag.y4m") + ": Y4M header: unknown colour tag \"C444p11\"", CS_OK},
        {file("width.y4m", "YUV4MPEG2 W-16 H2\n"), CS_ERROR_INPUT,
         dir.file("width.y4m") +
             ": Y4M header: width must be a whole number from 1 up, not \"W-16\"",
         CS_OK},
        {file("line.y4m", good + "FRAMX\n" + std::string(12, 'a')), CS_OK, "", CS_ERROR_INPUT},
        {file("cut.y4m", good + "FRAME\n" + std::string(11, 'a')), CS_OK,
         dir.file("cut.y4m") + ": frame 1 is cut short (the file ends 11 bytes into it, of 12)",
         CS_ERROR_INPUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        cs_y4m_header header;
        cs_y4m_reader* reader = nullptr;
        EXPECT_EQ(cs_y4m_open(c.path.c_str(), &header, &reader), c.open);
        // A refused open hands out no reader, so there is nothing to read or close and the row's
        // last column is not used.
        if (c.open != CS_OK) {
            EXPECT_EQ(cs_last_error(), c.message);
            EXPECT_EQ(reader, nullptr);
            continue;
        }
        Planes frame(4, 2, 8, CS_CHROMA_420, 3);
        EXPECT_EQ(cs_y4m_read_frame(reader, &frame.image), c.read);
        // The cut frame has its full message in the table. For the bad frame line it is enough
        // that the text starts with the path and the frame's number, which is what a find result
        // of 0 means.
        if (!c.message.empty())
            EXPECT_EQ(cs_last_error(), c.message);
        else
            EXPECT_EQ(std::string(cs_last_error()).find(c.path + ", frame 1: "), 0u)
                << cs_last_error();
        cs_y4m_close(reader);
    }
    // Frames that do not fit the stream.
    cs_y4m_header header;
    cs_y4m_reader* reader = nullptr;
    // The stream has a single frame. The refused reads that follow must not use it up, since the
    // read into floor has to find it still there.
    ASSERT_EQ(cs_y4m_open(file("ok.y4m", good + "FRAME\n" + std::string(12, 'a')).c_str(), &header,
                          &reader),
              CS_OK);
    Planes deep(4, 2, 10, CS_CHROMA_420, 3);
    EXPECT_EQ(cs_y4m_read_frame(reader, &deep.image), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "frame is 4x2 at 10 bits, the stream 4x2 at 8 bits");
    Planes other(4, 2, 8, CS_CHROMA_422, 3);
    EXPECT_EQ(cs_y4m_read_frame(reader, &other.image), CS_ERROR_INVALID_ARGUMENT);
    Planes narrow(4, 2, 8, CS_CHROMA_420, 3);
    // The chroma rows of a 4 pixel wide 4:2:0 frame take 2 bytes, so a stride of 1 is too small
    // for plane 2 alone.
    narrow.image.stride[2] = 1;
    EXPECT_EQ(cs_y4m_read_frame(reader, &narrow.image), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "frame plane 2 has stride 1: a row takes 2 bytes");
    Planes floor(4, 2, 8, CS_CHROMA_420, 3);
    // 4 and 2 halve without a remainder, so both roundings give chroma planes of 2 x 1 and the
    // flag makes no difference.
    floor.image.chroma_rounds_up = 0;
    EXPECT_EQ(cs_y4m_read_frame(reader, &floor.image), CS_OK);   // even: the same planes
    // An odd picture, where the rounding matters: 5 x 3 is 15 luma bytes and each chroma plane is
    // 3 x 2, so a frame takes 15 + 6 + 6 = 27.
    cs_y4m_reader* odd = nullptr;
    ASSERT_EQ(
        cs_y4m_open(
            file("odd.y4m", "YUV4MPEG2 W5 H3 C420jpeg\nFRAME\n" + std::string(27, 'a')).c_str(),
            &header, &odd),
        CS_OK);
    Planes oddFloor(5, 3, 8, CS_CHROMA_420, 3);
    // Rounded down, the image claims chroma planes of 2 x 1, which can't take the stream's 3 x 2.
    // The refusal leaves the frame unread, and the next call gets it.
    oddFloor.image.chroma_rounds_up = 0;
    EXPECT_EQ(cs_y4m_read_frame(odd, &oddFloor.image), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "frame's chroma planes are 2x1, Y4M's 3x2: set chroma_rounds_up");
    Planes oddCeil(5, 3, 8, CS_CHROMA_420, 3);
    EXPECT_EQ(cs_y4m_read_frame(odd, &oddCeil.image), CS_OK) << cs_last_error();
    // The last plane is full, all 6 bytes of it, so the sizes of the planes before it were counted
    // right too.
    EXPECT_EQ(oddCeil.bytes[2], std::vector<uint8_t>(6, 'a'));
    cs_y4m_close(odd);
    EXPECT_EQ(cs_y4m_read_frame(reader, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cs_y4m_read_frame(nullptr, &floor.image), CS_ERROR_INVALID_ARGUMENT);
    cs_y4m_close(reader);
    // Closing no reader is allowed and does nothing, so cleanup code need not test for it.
    cs_y4m_close(nullptr);
    EXPECT_EQ(cs_y4m_open(nullptr, &header, &reader), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cs_y4m_open_file(nullptr, &header, &reader), CS_ERROR_INVALID_ARGUMENT);

    // A writer that fails leaves the file it would replace untouched.
    const std::string kept = file("kept.y4m", "older bytes");
    // The defaults replace what the last open left in header. Only the size is set afterwards, so
    // the stream is 4:4:4 at 8 bits, as the refusal and the header line below bear out.
    cs_y4m_header_default(&header);
    header.width = 4;
    header.height = 2;
    cs_y4m_writer* writer = nullptr;
    ASSERT_EQ(cs_y4m_create(kept.c_str(), &header, &writer), CS_OK);
    Planes wrong(4, 2, 8, CS_CHROMA_420, 3);
    // A frame that does not fit is turned away without spoiling the writer: the finish further
    // down still succeeds.
    EXPECT_EQ(cs_y4m_write_frame(writer, &wrong.image), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "frame has chroma 420, not 444");
    // The old contents are still there while the writer is open. They are replaced when it is
    // finished, not when it is created.
    EXPECT_EQ(readFileBytes(kept),
              std::vector<uint8_t>({'o', 'l', 'd', 'e', 'r', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_EQ(cs_y4m_finish(writer), CS_OK);   // a stream of no frames: its header
    const std::string empty = "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C444\n";
    EXPECT_EQ(readFileBytes(kept), std::vector<uint8_t>(empty.begin(), empty.end()));
    // A folder that cannot be written: nothing made.
    EXPECT_EQ(cs_y4m_create(dir.file("no/such.y4m").c_str(), &header, &writer), CS_ERROR_IO);
    EXPECT_EQ(std::string(cs_last_error()),
              "Can't open " + dir.file("no/such.y4m") + " for write\nNo such file or directory");
    // A full disk: the stream's failure, at the latest when it is finished.
    FILE* full = std::fopen("/dev/full", "wb");
    if (full != nullptr) {
        ASSERT_EQ(cs_y4m_create_file(full, &header, &writer), CS_OK);
        Planes frame(4, 2, 8, CS_CHROMA_444, 3);
        // Written data may sit in the stream's buffer for a while, so this call may succeed or
        // already report the failure. Both are accepted; only the finish is certain to report it.
        const cs_status wrote = cs_y4m_write_frame(writer, &frame.image);
        EXPECT_EQ(cs_y4m_finish(writer), CS_ERROR_IO);
        EXPECT_STREQ(cs_last_error(), "can't write the stream: No space left on device");
        EXPECT_TRUE(wrote == CS_OK || wrote == CS_ERROR_IO);
        // The stream was opened by the test and stays its own: finishing the writer does not close
        // it.
        std::fclose(full);
    }
    // A header Y4M cannot carry, and NULL.
    header.chroma = CS_CHROMA_440;
    EXPECT_EQ(cs_y4m_create(dir.file("x.y4m").c_str(), &header, &writer),
              CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "header has chroma 440: Y4M has no such layout");
    EXPECT_EQ(cs_y4m_create(dir.file("x.y4m").c_str(), nullptr, &writer),
              CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cs_y4m_write_frame(nullptr, &wrong.image), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cs_y4m_finish(nullptr), CS_ERROR_INVALID_ARGUMENT);
}

// ---- the probe ----

// A raw 4:4:4 reference of noise and tests quartersieve makes of it, at
// each layout and as fields: cs_probe's JSON is sitingprobe -json's bytes,
// its status sitingprobe's, and the fields the JSON's values.
TEST(ChromasiteProbe, TheJsonIsSitingprobesAndTheFieldsItsValues)
{
    ScratchDir dir;
    // 80 rows split into fields of 40, whose 4:2:0 chroma still has a whole 20 rows.
    const int w = 96, h = 80, frames = 2;
    const std::string ref = dir.file("ref.yuv");
    writeFileBytes(ref, randomBytes(size_t(w) * h * 3 * frames, 11));
    const struct {
        const char* what;
        std::vector<std::string> make;    // quartersieve's options
        std::vector<std::string> probe;   // sitingprobe's options
        char fields;
        // Zero marks the rows whose test file is Y4M, where the header gives the layout. A raw
        // file says nothing about itself, so its row names the layout for the library here and for
        // sitingprobe by option.
        cs_chroma chroma;
    } cases[] = {
        {"4:2:0 centre", {"-phase", "2", "2"}, {}, 0, cs_chroma(0)},
        {"4:2:2 left, 3 threads",
         {"-subsample", "422", "-phase", "0", "0"},
         {"-threads", "3"},
         0,
         cs_chroma(0)},
        {"4:2:0 fields", {"-fields", "tff"}, {"-frames", "1"}, 0, cs_chroma(0)},
        {"4:2:0 raw",
         {"-phase", "1", "3", "-format", "raw"},
         {"-subsample", "420"},
         0,
         CS_CHROMA_420},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool raw = c.chroma != cs_chroma(0);
        const std::string test = dir.file(raw ? "test.yuv" : "test.y4m");
        std::vector<std::string> make = {std::to_string(w), std::to_string(h), ref, test, "-y"};
        make.insert(make.end(), c.make.begin(), c.make.end());
        ASSERT_EQ(runProgram(kQuartersieve, make).exitStatus, 0);
        std::vector<std::string> args = {std::to_string(w), std::to_string(h), ref, test, "-json"};
        args.insert(args.end(), c.probe.begin(), c.probe.end());
        // sitingprobe runs on one thread unless the row says otherwise. The library keeps its
        // default number then, and the JSON must be the same all the same.
        if (std::find(args.begin(), args.end(), "-threads") == args.end())
            args.insert(args.end(), {"-threads", "1"});
        const ProgramResult run = runProgram(kProbe, args);
        // Status 3 means that nothing could be placed. That is still a full result with its JSON,
        // so only other statuses count as a failed run.
        ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 3) << run.err;

        cs_probe_params params;
        cs_probe_params_default(&params);
        params.width = unsigned(w);
        params.height = unsigned(h);
        params.chroma = c.chroma;
        // Looks at each option with the word after it and carries the ones the library has a field
        // for over to params. Writing a + 1 < size keeps an empty list out, where size - 1 would
        // wrap round.
        for (size_t a = 0; a + 1 < c.probe.size(); ++a) {
            if (c.probe[a] == "-threads")
                params.threads = unsigned(std::atoi(c.probe[a + 1].c_str()));
            if (c.probe[a] == "-frames")
                params.frames = unsigned(std::atoi(c.probe[a + 1].c_str()));
        }
        cs_probe_report* report = nullptr;
        const cs_status status = cs_probe(ref.c_str(), test.c_str(), &params, &report);
        EXPECT_EQ(status, run.exitStatus == 0 ? CS_OK : CS_ERROR_NOT_PLACED) << cs_last_error();
        // There is a report in both outcomes, also with CS_ERROR_NOT_PLACED, so the checks below
        // need no branch on the status.
        ASSERT_NE(report, nullptr);
        char* json = nullptr;
        ASSERT_EQ(cs_probe_report_json(report, &json), CS_OK);
        EXPECT_EQ(std::string(json), run.out);
        // The text belongs to the caller and is released with free; the report it was made from
        // has its own release function.
        std::free(json);
        EXPECT_EQ(report->width, unsigned(w));
        EXPECT_EQ(report->frames, std::atoll(jsonText(run.out, "", "frames").c_str()));
        const bool interlaced = report->fields != 'p';
        EXPECT_EQ(interlaced, run.out.find("\"fields\": \"tff\"") != std::string::npos);
        // A progressive report is itself the one fit to check. With fields the fits are the two
        // reports hanging from it, and the name beside each is the JSON object its values are
        // under; an empty name stands for the top level.
        const cs_probe_report* fits[2] = {report, nullptr};
        const char* objects[2] = {"", nullptr};
        if (interlaced) {
            fits[0] = report->field[0];
            fits[1] = report->field[1];
            objects[0] = "top";
            objects[1] = "bottom";
            ASSERT_NE(fits[0], nullptr);
            ASSERT_NE(fits[1], nullptr);
            EXPECT_EQ(fits[0]->height, unsigned(h / 2));
            char* none = nullptr;
            // A field's report is only a part of the whole and can't be turned into JSON by
            // itself.
            EXPECT_EQ(cs_probe_report_json(fits[0], &none), CS_ERROR_INVALID_ARGUMENT);
        } else {
            EXPECT_EQ(report->field[0], nullptr);
        }
        for (int f = 0; f < 2 && fits[f] != nullptr; ++f) {
            const cs_probe_report& r = *fits[f];
            // The JSON's numbers, as the report gives them.
            const auto text = [](double v) {
                char s[32];
                std::snprintf(s, sizeof s, "%.5f", v);
                std::string t = s;
                while (t.back() == '0')
                    t.pop_back();
                if (t.back() == '.')
                    t.pop_back();
                return t == "-0" ? std::string("0") : t;
            };
            std::vector<std::string> at;
            if (objects[f] != nullptr && objects[f][0] != '\0')
                at.push_back(objects[f]);
            // A value that could not be measured is NaN in the report. JSON has no NaN, so it is
            // null there.
            EXPECT_EQ(std::isnan(r.horizontal) ? "null" : text(r.horizontal),
                      jsonValue(run.out, at, "horizontal"));
            for (int p = 0; p < 2; ++p) {
                std::vector<std::string> plane = at;
                plane.push_back(p == 0 ? "cb" : "cr");
                const cs_probe_plane& fit = r.plane[p];
                EXPECT_EQ(std::isnan(fit.vertical) ? "null" : text(fit.vertical),
                          jsonValue(run.out, plane, "vertical"));
                // (up to its first comma)
                const std::string reason =
                    fit.placed ? "null" : "\"" + std::string(fit.reason) + "\"";
                // jsonValue stops at the first comma, so the report's reason is cut at the same
                // place. Without a comma find gives npos and the whole text is compared.
                EXPECT_EQ(reason.substr(0, reason.find(',')), jsonValue(run.out, plane, "reason"));
                char psnr[32];
                // The psnr always has two decimals, so it does not go through text, which would
                // cut 41.20 to 41.2. An infinite value, as for identical planes, is null in the
                // JSON.
                std::snprintf(psnr, sizeof psnr, "%.2f", fit.psnr);
                EXPECT_EQ(std::isinf(fit.psnr) ? "null" : std::string(psnr),
                          jsonValue(run.out, plane, "psnr"));
            }
            std::vector<std::string> nearest = at;
            nearest.push_back("nearest");
            // With no siting to name, the JSON has null in place of the nearest object, so the key
            // is then looked up one level higher.
            if (r.nearest_name != nullptr)
                EXPECT_EQ("\"" + std::string(r.nearest_name) + "\"",
                          jsonValue(run.out, nearest, "name"));
            else
                EXPECT_EQ(jsonValue(run.out, at, "nearest"), "null");
            // Only whether there are warnings is compared. The array's text would be cut at its
            // first comma, but an empty one comes back whole as [].
            EXPECT_EQ(r.warning_count == 0, jsonValue(run.out, at, "warnings") == "[]")
                << jsonValue(run.out, at, "warnings");
        }
        EXPECT_EQ(report->placed_any, run.exitStatus == 0);
        // Frees the field reports along with the report that holds them, so fits must not be used
        // after this.
        cs_probe_free(report);
    }
}

// Frames in memory probe as the same frames in files do: the JSON is
// sitingprobe's but for the files' names, at each layout and depth.
TEST(ChromasiteProbe, FramesInMemoryProbeAsTheirFilesDo)
{
    ScratchDir dir;
    const unsigned w = 64, h = 48;
    const size_t frames = 2;
    const struct {
        const char* what;
        std::vector<std::string> make;
        cs_chroma chroma;
        unsigned depth;
    } cases[] = {
        {"4:2:0 8 bits", {"-phase", "2", "0"}, CS_CHROMA_420, 8},
        {"4:4:0 10 bits",
         {"-subsample", "440", "-phase", "0", "1", "-depth", "10"},
         CS_CHROMA_440,
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t sample = c.depth > 8 ? 2 : 1;
        // Two 4:4:4 frames of 64 x 48 make 18432 samples, one byte each at 8 bits and two at 10.
        std::vector<uint8_t> ref = randomBytes(size_t(w) * h * 3 * frames * sample, 5);
        if (c.depth > 8)
            for (size_t i = 1; i < ref.size(); i += 2)
                ref[i] &= 3;
        writeFileBytes(dir.file("ref.yuv"), ref);
        std::vector<std::string> make = {std::to_string(w),
                                         std::to_string(h),
                                         dir.file("ref.yuv"),
                                         dir.file("test.yuv"),
                                         "-y",
                                         "-format",
                                         "raw"};
        make.insert(make.end(), c.make.begin(), c.make.end());
        ASSERT_EQ(runProgram(kQuartersieve, make).exitStatus, 0);
        const std::vector<uint8_t> test = readFileBytes(dir.file("test.yuv"));
        const std::string sub = c.chroma == CS_CHROMA_420 ? "420" : "440";
        // Both files are raw and tell nothing about themselves, so the program gets size, layout
        // and depth by option. The library will read the same facts from the images.
        const ProgramResult run =
            runProgram(kProbe, {std::to_string(w), std::to_string(h), dir.file("ref.yuv"),
                                dir.file("test.yuv"), "-json", "-threads", "1", "-subsample", sub,
                                "-depth", std::to_string(c.depth)});
        ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 3) << run.err;
        std::vector<Planes> refs, tests;
        std::vector<cs_image> refImages, testImages;
        refs.reserve(frames);   // the images point into the planes' bytes
        tests.reserve(frames);
        for (size_t f = 0; f < frames; ++f) {
            refs.emplace_back(w, h, c.depth, CS_CHROMA_444, 3);
            tests.emplace_back(w, h, c.depth, c.chroma, 3);
            // Both sizes are even, so the planes are the same with either rounding and the buffers
            // already made still fit.
            tests.back().image.chroma_rounds_up = 0;
        }
        // Running offsets into the reference and the test file. Raw files hold plane after plane
        // and frame after frame with nothing between, so each plane starts where the last one
        // ended.
        size_t at[2] = {0, 0};
        for (size_t f = 0; f < frames; ++f)
            for (int p = 0; p < 3; ++p) {
                std::vector<uint8_t>& r = refs[f].bytes[size_t(p)];
                std::copy(ref.begin() + long(at[0]), ref.begin() + long(at[0] + r.size()),
                          r.begin());
                at[0] += r.size();
                std::vector<uint8_t>& t = tests[f].bytes[size_t(p)];
                std::copy(test.begin() + long(at[1]), test.begin() + long(at[1] + t.size()),
                          t.begin());
                at[1] += t.size();
            }
        // The planes must use up the whole test file. At 4:2:0 that is 2 x (3072 + 768 + 768) =
        // 9216 bytes; any other total would mean that the layouts differ.
        ASSERT_EQ(at[1], test.size());
        for (size_t f = 0; f < frames; ++f) {
            // This copies the image but not its samples, so refs and tests have to stay alive and
            // unchanged until the probe is done.
            refImages.push_back(refs[f].image);
            testImages.push_back(tests[f].image);
        }
        cs_probe_params params;
        // Width, height, depth and chroma are left at their defaults, since each image carries its
        // own.
        cs_probe_params_default(&params);
        cs_probe_report* report = nullptr;
        const cs_status status =
            cs_probe_planes(refImages.data(), testImages.data(), frames, &params, &report);
        EXPECT_EQ(status, run.exitStatus == 0 ? CS_OK : CS_ERROR_NOT_PLACED) << cs_last_error();
        ASSERT_NE(report, nullptr);
        char* json = nullptr;
        ASSERT_EQ(cs_probe_report_json(report, &json), CS_OK);
        std::string expected = run.out;
        // The file names are the one difference allowed: frames in memory have none, and the
        // report puts a fixed phrase in their place. Each pair is the quoted text to find and the
        // quoted text to put there.
        const std::string names[2][2] = {
            {jsonString(dir.file("ref.yuv")), "\"reference frames in memory\""},
            {jsonString(dir.file("test.yuv")), "\"test frames in memory\""}};
        for (const auto& name : names)
            expected.replace(expected.find(name[0]), name[0].size(), name[1]);
        EXPECT_EQ(std::string(json), expected);
        std::free(json);
        cs_probe_free(report);
    }
    // Frames that do not match.
    Planes a(64, 48, 8, CS_CHROMA_444, 3), b(64, 48, 8, CS_CHROMA_444, 3);
    cs_probe_params params;
    cs_probe_params_default(&params);
    cs_probe_report* report = nullptr;
    EXPECT_EQ(cs_probe_planes(&a.image, &b.image, 1, &params, &report), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "test frame 0 must be 420, 422 or 440, as frame 0");
    // Here the layout is right and the height differs by two rows, so the size check is the one to
    // answer.
    Planes c(64, 46, 8, CS_CHROMA_420, 3);
    EXPECT_EQ(cs_probe_planes(&a.image, &c.image, 1, &params, &report), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "reference and test frame 0 must have frame 0's size and depth");
    EXPECT_EQ(cs_probe_planes(&a.image, &c.image, 0, &params, &report), CS_ERROR_INVALID_ARGUMENT);
    // None of the refused calls left a report behind, so there is nothing to free.
    EXPECT_EQ(report, nullptr);
}

// Fields too flat to place: sitingprobe's status 3, the library's
// CS_ERROR_NOT_PLACED with the report.
TEST(ChromasiteProbe, FlatFieldsPlaceNothing)
{
    ScratchDir dir;
    const int w = 96, h = 80;
    // Each sample is 100. Without any detail in the picture, no shift of the chroma can be told
    // from another.
    writeFileBytes(dir.file("ref.yuv"), std::vector<uint8_t>(size_t(w) * h * 3, 100));
    ASSERT_EQ(runProgram(kQuartersieve, {std::to_string(w), std::to_string(h), dir.file("ref.yuv"),
                                         dir.file("test.y4m"), "-fields", "tff"})
                  .exitStatus,
              0);
    const ProgramResult run = runProgram(
        kProbe, {std::to_string(w), std::to_string(h), dir.file("ref.yuv"), dir.file("test.y4m")});
    EXPECT_EQ(run.exitStatus, 3) << run.out << run.err;
    cs_probe_params params;
    cs_probe_params_default(&params);
    cs_probe_report* report = nullptr;
    EXPECT_EQ(cs_probe(dir.file("ref.yuv").c_str(), dir.file("test.y4m").c_str(), &params, &report),
              CS_ERROR_NOT_PLACED);
    EXPECT_STREQ(cs_last_error(), "no plane could be placed: no siting is named");
    // Unlike a refused call, this one has a report to read and to free, although its status is not
    // CS_OK.
    ASSERT_NE(report, nullptr);
    // The test file's header says top field first, so the report is made of fields although
    // neither of them could be placed.
    EXPECT_EQ(report->fields, 't');
    EXPECT_EQ(report->placed_any, 0);
    ASSERT_NE(report->field[1], nullptr);
    EXPECT_EQ(report->field[1]->plane[0].placed, 0);
    EXPECT_EQ(report->field[1]->nearest_name, nullptr);
    cs_probe_free(report);
}

// The probe's refusals: sitingprobe's words for its files, and the
// params it cannot take.
TEST(ChromasiteProbe, RefusalsSayWhy)
{
    ScratchDir dir;
    const std::string ref = dir.file("ref.yuv");
    // One 4:4:4 frame of 32 x 32. The file is sound, so the refusals below come from the other
    // file or from params.
    writeFileBytes(ref, randomBytes(size_t(32) * 32 * 3, 3));
    cs_probe_params params;
    cs_probe_params_default(&params);
    params.width = 32;
    params.height = 32;
    cs_probe_report* report = nullptr;
    const std::string missing = dir.file("none.y4m");
    const ProgramResult run = runProgram(kProbe, {"32", "32", ref, missing});
    EXPECT_EQ(cs_probe(ref.c_str(), missing.c_str(), &params, &report), CS_ERROR_IO);
    // The program puts "ERROR: " before the message and a newline after it. What remains must be
    // the library's text, character for character.
    EXPECT_EQ("ERROR: " + std::string(cs_last_error()) + "\n", run.err);
    EXPECT_EQ(report, nullptr);
    const std::string hostile = dir.file("bad.y4m");
    // A header that ends in a width of 0: the file exists and can be read, so the status is
    // CS_ERROR_INPUT and not the CS_ERROR_IO of the missing one.
    writeFileBytes(hostile, {'Y', 'U', 'V', '4', 'M', 'P', 'E', 'G', '2', ' ', 'W', '0', '\n'});
    const ProgramResult bad = runProgram(kProbe, {"32", "32", ref, hostile});
    EXPECT_EQ(cs_probe(ref.c_str(), hostile.c_str(), &params, &report), CS_ERROR_INPUT);
    EXPECT_EQ("ERROR: " + std::string(cs_last_error()) + "\n", bad.err);
    params.width = 0;   // neither file tells the size
    EXPECT_EQ(cs_probe(ref.c_str(), ref.c_str(), &params, &report), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(),
                 "params: the width and height are needed where neither file is Y4M");
    params.width = 65536;
    // One row over the limit: 65536 x 32768 is exactly 2 GiB, so 32769 rows is the first height
    // that passes it at this width.
    params.height = 32769;
    EXPECT_EQ(cs_probe(ref.c_str(), ref.c_str(), &params, &report), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "65536 x 32769 is too large: a plane would pass 2 GiB");
    // A valid size again, so that each case below has a single thing wrong with it.
    params.width = params.height = 32;
    const struct {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*set)(cs_probe_params*);
        const char* message;
    } wrong[] = {
        {[](cs_probe_params* p) { p->chroma = CS_CHROMA_444; },
         "params: chroma must be 420, 422 or 440, not 444"},
        {[](cs_probe_params* p) { p->depth = 7; },
         "params: depth must be 0 or a number of bits from 8 to 16, not 7"},
        {[](cs_probe_params* p) { p->fields = 'x'; }, "params: fields must be 0, 't' or 'b'"},
        {[](cs_probe_params* p) { p->threads = 257; }, "params: threads must be 0 to 256, not 257"},
        {[](cs_probe_params* p) { p->version = 99; },
         "params has version 99, not 1 (set it with its _default function)"},
    };
    for (const auto& c : wrong) {
        // Each case changes its own copy, so one wrong value does not carry over to the next.
        cs_probe_params p = params;
        c.set(&p);
        EXPECT_NE(cs_probe(ref.c_str(), ref.c_str(), &p, &report), CS_OK);
        EXPECT_STREQ(cs_last_error(), c.message);
    }
    EXPECT_EQ(cs_probe(nullptr, ref.c_str(), &params, &report), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cs_probe(ref.c_str(), ref.c_str(), nullptr, &report), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cs_probe(ref.c_str(), ref.c_str(), &params, nullptr), CS_ERROR_INVALID_ARGUMENT);
    char* json = nullptr;
    EXPECT_EQ(cs_probe_report_json(nullptr, &json), CS_ERROR_INVALID_ARGUMENT);
    // Freeing no report is allowed, as closing no reader is.
    cs_probe_free(nullptr);
}

}   // namespace
