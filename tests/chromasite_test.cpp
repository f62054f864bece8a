// libchromasite through its C API, against the programs run as users run
// them: the same input in memory and in a file give the same bytes, at
// every depth, phase, layout and thread count; every bad argument a status
// and a message.
#include <chromasite.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image_builders.h"
#include "still_builders.h"
#include "test_support.h"

namespace {

// Planes of one picture in a block of their own, each row padded, so that
// a kernel that took the width for the stride would show.
struct Planes {
    // The record the C API takes. Its data pointers lead into blocks below, so a Planes may be
    // moved, which keeps each inner vector's storage, but a copy would still point at the planes
    // of the one it was copied from.
    cs_image image;
    // One byte vector per plane, holding its rows, their padding and a tail past the last row. It
    // owns the memory, so it must outlive every use of image or of a copy of that record.
    std::vector<std::vector<uint8_t>> blocks;
};

// Takes each plane's size from cs_plane_size, so the layout and the rounding are the library's
// own, then gives it a block filled with 0xA5. At width 71 and depth 10 a 4:4:4 row holds 142
// bytes and, with the default pad, the stride is 166. The pad must be a multiple of the sample
// size, or the rows of words or floats lose their alignment.
Planes makePlanes(unsigned width, unsigned height, unsigned depth, cs_chroma chroma,
                  int roundsUp = 0, cs_sample_type type = CS_SAMPLE_INTEGER, size_t pad = 24)
{
    Planes p;
    cs_image_default(&p.image);
    p.image.width = width;
    p.image.height = height;
    p.image.depth = depth;
    p.image.chroma = chroma;
    p.image.chroma_rounds_up = roundsUp;
    p.image.sample_type = type;
    // Float samples take 4 bytes whatever depth says; integers take 1 byte at depth 8 and 2 above
    // it.
    const size_t bytes = type == CS_SAMPLE_FLOAT ? 4 : depth > 8 ? 2 : 1;
    p.blocks.resize(3);
    for (unsigned plane = 0; plane < 3; ++plane) {
        unsigned w = 0, h = 0;
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this
        // function returns one.
        EXPECT_EQ(cs_plane_size(&p.image, plane, &w, &h), CS_OK);
        p.image.stride[plane] = ptrdiff_t(w * bytes + pad);
        // The 64 bytes after the last row belong to no row. They keep the 0xA5 fill unless a call
        // writes past the plane's end, which is what the tests look for there.
        p.blocks[plane].assign(size_t(p.image.stride[plane]) * h + 64, 0xA5);
        // Taken only once the block has its final size: assign may move the storage, and an
        // earlier pointer would dangle.
        p.image.data[plane] = p.blocks[plane].data();
    }
    return p;
}

// The planes' samples back to back, as the programs' raw files hold them
// (8 bits a byte, more a little-endian word: this host's order); rows
// rows of plane 1 and 2 (-1: the layout's).
std::vector<uint8_t> packed(const cs_image& image, int chromaRows = -1)
{
    // Walks the planes by stride and keeps only the sample bytes of each row, so two pictures with
    // different padding compare equal when their samples do. chromaRows is for frames of fields,
    // where fewer chroma rows are written than the layout holds: a 4:2:0 frame of 202 rows has 101
    // in the layout, but 100 from its fields.
    std::vector<uint8_t> out;
    const size_t bytes = image.sample_type == CS_SAMPLE_FLOAT ? 4 : image.depth > 8 ? 2 : 1;
    for (unsigned plane = 0; plane < 3; ++plane) {
        unsigned w = 0, h = 0;
        cs_plane_size(&image, plane, &w, &h);
        // Plane 0 keeps the layout's height: only the chroma rows depend on the fields.
        if (plane > 0 && chromaRows >= 0)
            h = unsigned(chromaRows);
        for (unsigned row = 0; row < h; ++row) {
            const uint8_t* at = static_cast<const uint8_t*>(image.data[plane]) +
                                image.stride[plane] * ptrdiff_t(row);
            // Stops at the row's last sample, so the 0xA5 padding never gets into the comparison.
            out.insert(out.end(), at, at + w * bytes);
        }
    }
    return out;
}

// Fills the planes from bytes laid out as packed() gives them.
void unpack(const std::vector<uint8_t>& bytes, cs_image* image)
{
    // The inverse of packed() for integer samples; floats are not handled, as the sample size
    // comes from depth alone. It reads as many rows as the layout has, and bytes must hold them
    // all, since nothing here checks its length. A frame of fields with fewer chroma rows has to
    // be copied in some other way.
    size_t at = 0;
    const size_t sample = image->depth > 8 ? 2 : 1;
    for (unsigned plane = 0; plane < 3; ++plane) {
        unsigned w = 0, h = 0;
        cs_plane_size(image, plane, &w, &h);
        // The read position moves on by the bare row width while the write position moves by the
        // stride, so the padding keeps its fill.
        for (unsigned row = 0; row < h; ++row, at += w * sample)
            std::memcpy(static_cast<uint8_t*>(image->data[plane]) +
                            image->stride[plane] * ptrdiff_t(row),
                        bytes.data() + at, w * sample);
    }
}

// Random samples within depth, as a raw file holds them.
std::vector<uint8_t> randomSamples(size_t count, unsigned depth, uint32_t seed)
{
    // Above 8 bits each sample is two bytes, low byte first, so the odd offsets hold the high
    // bytes. Masking those bounds the word: at depth 10 the mask is (1 << 2) - 1 = 3, which gives
    // at most 0x3FF = 1023. At depth 16 the mask is 255 and changes nothing.
    std::vector<uint8_t> bytes = randomBytes(count * (depth > 8 ? 2 : 1), seed);
    if (depth > 8)
        for (size_t n = 1; n < bytes.size(); n += 2)
            bytes[n] &= uint8_t((1u << (depth - 8)) - 1);
    return bytes;
}

// Uses the enumerator's own number as the program's word for the layout, so CS_CHROMA_420 becomes
// "420". No table is needed as long as the enum keeps those values.
std::string subsampleWord(cs_chroma chroma)
{
    return std::to_string(int(chroma));
}

// One conversion quartersieve makes: its options, as the params say them.
std::vector<std::string> programOptions(const cs_subsample_params& p, unsigned depth)
{
    // Turns the library's parameters into the program's options, so that both sides of a
    // comparison come from one record. The thread count is not taken from p: the reference bytes
    // are made with one thread, and the library's results at every count are held against them.
    std::vector<std::string> args = {
        "-depth", std::to_string(depth), "-subsample", subsampleWord(p.chroma), "-threads", "1"};
    args.insert(args.end(), {"-phase", std::to_string(p.phase_x), std::to_string(p.phase_y)});
    // Any nonzero fields value becomes top field first.
    if (p.fields)
        args.insert(args.end(), {"-fields", "tff"});
    // 4:2:2 keeps every row, so its fields have no vertical chroma phase to give. For the layouts
    // that halve the rows the two field phases take the place of the frame's vertical one.
    if (p.fields && p.chroma != CS_CHROMA_422)
        args.insert(args.end(), {"-fieldphase", std::to_string(p.field_phase_top),
                                 std::to_string(p.field_phase_bottom)});
    if (p.range_clip)
        args.insert(args.end(), {"-range", "limited"});
    return args;
}

// One row of the table, in a compact form that paramsOf() expands. phaseY has two readings: the
// frame's vertical phase without fields, and the top field's phase with them.
struct SubsampleCase {
    cs_chroma chroma;
    int phaseX;
    int phaseY;
    int fields;
    int clip;
    // The luma height. It must be even when fields is set, as the library refuses a frame of
    // fields with an odd number of rows.
    unsigned height;
};

// Layouts, phases, fields (at H.262's phases and others) and the clip;
// heights that halve to odd and even counts, and a field height of odd
// chroma rows.
const SubsampleCase kSubsampleCases[] = {
    {CS_CHROMA_420, 0, 0, 0, 0, 202}, {CS_CHROMA_420, 1, 3, 0, 1, 203},
    {CS_CHROMA_420, 2, 2, 0, 0, 201}, {CS_CHROMA_420, 3, 0, 1, 0, 202},
    {CS_CHROMA_420, 0, 0, 1, 1, 204}, {CS_CHROMA_422, 1, 0, 0, 0, 203},
    {CS_CHROMA_422, 3, 0, 1, 1, 202}, {CS_CHROMA_440, 0, 1, 0, 1, 203},
    {CS_CHROMA_440, 0, 2, 1, 0, 202},
};
// One depth of byte samples, one of words with unused high bits, and one that fills the word,
// where an overflow in the arithmetic has no spare bits to go to.
const unsigned kDepths[] = {8, 10, 16};
// The odd counts above 1 split the picture into uneven parts, so a seam between two threads' rows
// would show as a difference from the one-thread reference.
const unsigned kThreadCounts[] = {0, 1, 3, 7};
// Odd on purpose: 4:2:0 and 4:2:2 then hold 71 / 2 = 35 chroma samples a row, and the last luma
// column has no chroma sample of its own.
constexpr unsigned kWidth = 71;

// Expands a table row into the library's record, starting from the defaults so that the version
// and any field not set here stay valid.
cs_subsample_params paramsOf(const SubsampleCase& c, unsigned threads)
{
    cs_subsample_params p;
    cs_subsample_params_default(&p);
    p.chroma = c.chroma;
    p.phase_x = c.phaseX;
    // With fields the frame's vertical phase must be 0 for layouts that halve the rows, or the
    // call is refused. phaseY then goes to the top field below. 4:2:2 passes it on as it stands,
    // and its rows in the table have 0.
    p.phase_y = c.fields && c.chroma != CS_CHROMA_422 ? 0 : c.phaseY;
    p.fields = c.fields;
    // Without fields this is a fixed valid value: the library checks the field phases even when
    // fields is 0, and one out of range is refused.
    p.field_phase_top = c.fields ? c.phaseY : 1;
    // Gets a second phase out of phaseX so the table needs no extra column: an even phaseX gives
    // 3, an odd one 2. The case with phases 3 0 thus has fields at 0 and 2, the one with 0 0 has
    // them at 0 and 3.
    p.field_phase_bottom = c.fields ? 3 - c.phaseX % 2 : 3;
    p.range_clip = c.clip;
    p.threads = threads;
    return p;
}

// The chroma rows of the subsampled planes: with fields 2 x floor(height
// / 4) for layouts that halve the rows.
int chromaRowsOf(const SubsampleCase& c)
{
    // Each field holds half the rows, and half of those again, rounded down, are chroma. At height
    // 202 a field has 101 rows and 50 chroma rows, so the frame has 100, one fewer than the 101
    // that plain halving gives. At 204 both ways give 102.
    if (c.fields && c.chroma != CS_CHROMA_422)
        return int(2 * (c.height / 4));
    // Rounds down as the layout does without chroma_rounds_up: 203 rows give 101.
    return c.chroma == CS_CHROMA_422 ? int(c.height) : int(c.height / 2);
}

// Names the case in a failure's trace. It prints the table's values, so with fields the second
// phase shown is the top field's.
std::string caseName(const SubsampleCase& c, unsigned depth)
{
    return "layout " + subsampleWord(c.chroma) + ", phases " + std::to_string(c.phaseX) + " " +
           std::to_string(c.phaseY) + ", fields " + std::to_string(c.fields) + ", clip " +
           std::to_string(c.clip) + ", height " + std::to_string(c.height) + ", depth " +
           std::to_string(depth);
}

// quartersieve (with up, -up) on frame as a raw file, its output into out.
bool runQuartersieve(const ScratchDir& dir, const std::vector<uint8_t>& frame,
                     const SubsampleCase& c, unsigned depth, bool up, std::vector<uint8_t>* out)
{
    // Each call overwrites the same two files in dir, so the output has to be read back before the
    // next run, as is done here.
    writeFileBytes(dir.file("in.yuv"), frame);
    std::vector<std::string> args = {std::to_string(kWidth), std::to_string(c.height),
                                     dir.file("in.yuv"), dir.file("out.yuv")};
    if (up)
        args.push_back("-up");
    // The thread count given to paramsOf() has no effect on the program, as programOptions() never
    // reads it.
    for (const std::string& a : programOptions(paramsOf(c, 1), depth))
        args.push_back(a);
    const ProgramResult r = runProgram(QUARTERSIEVE_PATH, args);
    // Records the failure with the program's error text but does not leave the function. The
    // caller stops on the false result, so bytes read after a failed run are not compared.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    *out = readFileBytes(dir.file("out.yuv"));
    return r.exitStatus == 0;
}

// For each table row and depth the program makes the reference once from a raw file. The library
// must then match it at every thread count in three ways: into planes of its own, into planes with
// unequal chroma strides, and over the source's own chroma.
TEST(ChromasiteSubsample, DownsampleGivesQuartersievesBytes)
{
    ScratchDir dir;
    // Counts up with each case and depth, so every picture differs and yet a failing one comes
    // back the same on the next run.
    uint32_t seed = 1;
    for (const SubsampleCase& c : kSubsampleCases)
        for (unsigned depth : kDepths) {
            SCOPED_TRACE(caseName(c, depth));
            // The source is 4:4:4, so the file holds three full planes: 3 x 71 x 202 = 43026
            // samples at height 202.
            const std::vector<uint8_t> frame =
                randomSamples(size_t(3) * kWidth * c.height, depth, seed++);
            std::vector<uint8_t> expected;
            ASSERT_TRUE(runQuartersieve(dir, frame, c, depth, false, &expected));

            // Source and target are made anew for each count, because the in-place call at the end
            // of the loop overwrites the source's chroma.
            for (unsigned threads : kThreadCounts) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                const cs_subsample_params params = paramsOf(c, threads);
                Planes src = makePlanes(kWidth, c.height, depth, CS_CHROMA_444);
                unpack(frame, &src.image);
                Planes dst = makePlanes(kWidth, c.height, depth, c.chroma);
                ASSERT_EQ(cs_downsample(&src.image, &dst.image, &params), CS_OK) << cs_last_error();
                // A call that succeeds leaves an empty message, not the text of some earlier
                // failure.
                EXPECT_EQ(std::string(cs_last_error()), "");
                // Compares through a plain bool, so a mismatch reports the case and not two whole
                // pictures. The chroma row count has to be given, as a frame of fields writes
                // fewer rows than the layout holds.
                EXPECT_TRUE(packed(dst.image, chromaRowsOf(c)) == expected);
                // Untouched: the source, and the padding past each row.
                EXPECT_TRUE(packed(src.image) == frame);
                EXPECT_EQ(dst.blocks[1][dst.blocks[1].size() - 1], 0xA5);

                // The V plane's rows further apart than U's: each plane is
                // written at its own stride, and nothing past its rows.
                Planes apart = makePlanes(kWidth, c.height, depth, c.chroma);
                unsigned cw = 0, ch = 0;
                cs_plane_size(&apart.image, 2, &cw, &ch);
                // 48 is even, so at 10 and 16 bits the rows stay aligned to their 2-byte samples,
                // which the library requires.
                apart.image.stride[2] += 48;
                // The wider stride no longer fits the block makePlanes() gave, so the block is
                // made anew at stride x rows + 64 and the data pointer is set again after it.
                apart.blocks[2].assign(size_t(apart.image.stride[2]) * ch + 64, 0xA5);
                apart.image.data[2] = apart.blocks[2].data();
                ASSERT_EQ(cs_downsample(&src.image, &apart.image, &params), CS_OK)
                    << cs_last_error();
                EXPECT_TRUE(packed(apart.image, chromaRowsOf(c)) == expected);
                EXPECT_EQ(apart.blocks[1][apart.blocks[1].size() - 1], 0xA5);

                // In place: the chroma planes are the source's own.
                cs_image inPlace = src.image;
                // The copied record keeps the source's pointers and strides and only the layout
                // changes, so the smaller chroma planes land at the start of the 4:4:4 ones. This
                // has to come last in the loop: afterwards src no longer holds the frame that the
                // calls above read.
                inPlace.chroma = c.chroma;
                ASSERT_EQ(cs_downsample(&src.image, &inPlace, &params), CS_OK) << cs_last_error();
                EXPECT_TRUE(packed(inPlace, chromaRowsOf(c)) == expected);
            }
        }
}

// The way back: one subsampled frame goes to the program as a file and to the library as planes,
// and both must give the same 4:4:4 bytes. Random chroma serves as well as filtered chroma, since
// the two sides only have to agree with each other.
TEST(ChromasiteSubsample, UpsampleGivesQuartersieveUpsBytes)
{
    ScratchDir dir;
    uint32_t seed = 100;
    for (const SubsampleCase& c : kSubsampleCases)
        for (unsigned depth : kDepths) {
            SCOPED_TRACE(caseName(c, depth));
            Planes src = makePlanes(kWidth, c.height, depth, c.chroma);
            unsigned cw = 0, ch = 0;
            cs_plane_size(&src.image, 1, &cw, &ch);
            // Replaces the layout's row count by the one the file has. For 4:2:0 fields at height
            // 202 that is 100 of 101, and the row left over in memory keeps its 0xA5 fill, so it
            // holds no picture samples.
            ch = unsigned(chromaRowsOf(c));
            // Full luma and two smaller chroma planes: at height 202 with fields in 4:2:0 this is
            // 71 x 202 + 2 x 35 x 100 = 21342 samples.
            const std::vector<uint8_t> frame =
                randomSamples(size_t(kWidth) * c.height + 2 * size_t(cw) * ch, depth, seed++);
            // The planes as the file holds them.
            size_t at = 0;
            const size_t sample = depth > 8 ? 2 : 1;
            for (unsigned plane = 0; plane < 3; ++plane) {
                const unsigned w = plane == 0 ? kWidth : cw;
                const unsigned h = plane == 0 ? c.height : ch;
                // Copied by hand and not with unpack(), which would take the layout's chroma rows
                // and, for some frames of fields, read past the end of the file's bytes.
                for (unsigned row = 0; row < h; ++row, at += w * sample)
                    std::memcpy(src.blocks[plane].data() + src.image.stride[plane] * row,
                                frame.data() + at, w * sample);
            }
            std::vector<uint8_t> expected;
            ASSERT_TRUE(runQuartersieve(dir, frame, c, depth, true, &expected));
            for (unsigned threads : kThreadCounts) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                const cs_subsample_params params = paramsOf(c, threads);
                // The source is only read here, so one copy serves all thread counts; the target
                // is fresh each time, so a sample left unwritten cannot pass on an earlier result.
                Planes dst = makePlanes(kWidth, c.height, depth, CS_CHROMA_444);
                ASSERT_EQ(cs_upsample(&src.image, &dst.image, &params), CS_OK) << cs_last_error();
                EXPECT_TRUE(packed(dst.image) == expected);
            }
        }
}

TEST(ChromasiteSubsample, UpsampleTakesY4msRoundedUpChroma)
{
    // A 4:2:0 Y4M of odd size holds ceil(size / 2) chroma samples a
    // direction; quartersieve -up reads it so.
    ScratchDir dir;
    // Both sizes are odd, so the chroma planes are 19 x 21 rounded up, where rounding down would
    // give 18 x 20.
    const unsigned width = 37, height = 41, depth = 10;
    // The 1 sets chroma_rounds_up, which makes cs_plane_size and so the allocation, the strides
    // and unpack() all use 19 x 21.
    Planes src = makePlanes(width, height, depth, CS_CHROMA_420, 1);
    // 37 x 41 luma samples and twice 19 x 21 = 399 chroma samples make 2315, or 4630 bytes at two
    // bytes each.
    const std::vector<uint8_t> frame =
        randomSamples(size_t(width) * height + 2 * size_t(19) * 21, depth, 7);
    unpack(frame, &src.image);
    std::vector<uint8_t> y4m;
    // The header carries what the raw-file tests pass as options: the size, 4:2:0 at 10 bits, and
    // the phases 1,3. Its numbers are literals and have to be changed together with width, height,
    // depth and the phases set in params below.
    const std::string header = "YUV4MPEG2 W37 H41 F25:1 Ip A1:1 C420p10 XQSPHASE=1,3\nFRAME\n";
    y4m.assign(header.begin(), header.end());
    y4m.insert(y4m.end(), frame.begin(), frame.end());
    writeFileBytes(dir.file("in.y4m"), y4m);
    const ProgramResult r =
        runProgram(QUARTERSIEVE_PATH, {dir.file("in.y4m"), dir.file("out.yuv"), "-up"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    cs_subsample_params params;
    // No fields and no clip are set here, just as the program is given no option for them.
    cs_subsample_params_default(&params);
    params.phase_x = 1;
    params.phase_y = 3;
    // The program's output stays in the scratch directory and is read again for each count.
    for (unsigned threads : {1u, 4u}) {
        params.threads = threads;
        Planes dst = makePlanes(width, height, depth, CS_CHROMA_444);
        ASSERT_EQ(cs_upsample(&src.image, &dst.image, &params), CS_OK) << cs_last_error();
        EXPECT_TRUE(packed(dst.image) == readFileBytes(dir.file("out.yuv")));
    }
}

// Five columns of codes at and around the limits are clipped over a width of 4. The first four
// must come out within the limits and the fifth must stay as it was.
TEST(ChromasiteSubsample, RangeClipKeepsTheVideoCodesOfARegion)
{
    for (unsigned depth : {8u, 10u, 16u}) {
        Planes p = makePlanes(5, 3, depth, CS_CHROMA_444);
        // At depth 8 the codes kept are 1 to 254, at depth 10 they are 4 to 1019, and at depth 16
        // they are 256 to 65279: low is 1 scaled by 2^(depth - 8), and high lies as far below the
        // top code.
        const unsigned top = (1u << depth) - 1, low = 1u << (depth - 8), high = top - low;
        // The fifth value is the top code, which a clip would lower to high, so a call that ran
        // one sample too far would show. At depth 8 low - 1 is 0, and the first two values are the
        // same.
        const unsigned values[5] = {0, low - 1, low, high, top};
        for (unsigned row = 0; row < 3; ++row)
            for (unsigned x = 0; x < 5; ++x) {
                uint8_t* at = p.blocks[1].data() + p.image.stride[1] * row;
                if (depth > 8)
                    reinterpret_cast<uint16_t*>(at)[x] = uint16_t(values[x]);
                else
                    at[x] = uint8_t(values[x]);
            }
        // The width counts samples and the stride bytes. The 4 is one less than the plane's width,
        // which makes the call work on a region inside a larger picture.
        ASSERT_EQ(cs_range_clip(p.image.data[1], p.image.stride[1], 4, 3, depth), CS_OK);
        for (unsigned row = 0; row < 3; ++row) {
            const uint8_t* at = p.blocks[1].data() + p.image.stride[1] * row;
            // Reads one sample at the width the depth asks for, so the checks below are written
            // once for bytes and words.
            const auto value = [&](unsigned x) {
                return depth > 8 ? unsigned(reinterpret_cast<const uint16_t*>(at)[x])
                                 : unsigned(at[x]);
            };
            EXPECT_EQ(value(0), low);
            EXPECT_EQ(value(1), low);
            EXPECT_EQ(value(2), low);
            EXPECT_EQ(value(3), high);
            EXPECT_EQ(value(4), top) << "past the width: left alone";
        }
    }
}

// ---- R'G'B' to Y'CbCr against stillstack ----

// An SGI still of width x height, 16 bits a channel, samples from seed
// (bottom row first in the file), and the same as planes R, G, B at
// sourceDepth 16.
struct RgbStill {
    // The bytes of the file for the program; planes holds the same samples for the library, with
    // its rows top first.
    std::vector<uint8_t> file;
    Planes planes;
};

// Draws each sample once and stores it twice, in the file's recipe and in the planes, so the two
// cannot drift apart. The stored order differs: the recipe takes whole channels one after another
// with the bottom row first, while the planes start at the top.
RgbStill randomSgi(unsigned width, unsigned height, uint8_t bytesPerChannel, uint32_t seed)
{
    RgbStill still;
    const unsigned depth = bytesPerChannel == 2 ? 16 : 8;
    still.planes = makePlanes(width, height, depth, CS_CHROMA_444);
    // Two random bytes for each of three channels, drawn for 8-bit stills as well; those then keep
    // only the low byte of each pair.
    const std::vector<uint8_t> noise = randomBytes(size_t(6) * width * height, seed);
    SgiRecipe recipe;
    recipe.bytesPerChannel = bytesPerChannel;
    recipe.xSize = uint16_t(width);
    recipe.ySize = uint16_t(height);
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned fileRow = 0; fileRow < height; ++fileRow)
            for (unsigned x = 0; x < width; ++x) {
                // The sample's place in channel, row, column order. With 67 x 29 pixels the second
                // channel starts at 29 x 67 = 1943. The loops run in the same order, so the
                // samples pushed to the recipe follow it too.
                const size_t n = (size_t(c) * height + fileRow) * width + x;
                uint16_t v = uint16_t(noise[2 * n] | noise[2 * n + 1] << 8);
                if (depth == 8)
                    v &= 255;
                recipe.samples.push_back(v);
                // Turns the picture over: file row 0 goes to plane row height - 1, which is 28 in
                // a still of 29 rows.
                uint8_t* row = static_cast<uint8_t*>(still.planes.image.data[c]) +
                               still.planes.image.stride[c] * (height - 1 - fileRow);
                if (depth == 8)
                    row[x] = uint8_t(v);
                else
                    reinterpret_cast<uint16_t*>(row)[x] = v;
            }
    still.file = buildSgi(recipe);
    return still;
}

// Integer R'G'B' goes through each matrix, in full and limited range, from 8-bit and 16-bit
// sources to depths below, equal to and above the source's. The two depths are independent here,
// unlike in the chroma filters, which refuse a source and target that differ.
TEST(ChromasiteRgb, CodeValuesGiveStillstacksBytes)
{
    struct Case {
        cs_matrix matrix;
        // The same matrix in the program's spelling. It has to agree with the enumerator beside
        // it, or the two sides compute different pictures.
        const char* word;
        int full;
        unsigned depth;
        uint8_t bytesPerChannel;
    };
    const Case cases[] = {
        {CS_MATRIX_YUV, "yuv", 1, 8, 1},        {CS_MATRIX_YUV, "yuv", 1, 8, 2},
        {CS_MATRIX_YUV, "yuv", 1, 10, 2},       {CS_MATRIX_BT601, "bt601", 0, 8, 2},
        {CS_MATRIX_BT709, "bt709", 0, 10, 2},   {CS_MATRIX_BT709, "bt709", 1, 12, 1},
        {CS_MATRIX_BT2020, "bt2020", 1, 16, 2}, {CS_MATRIX_BT2020, "bt2020", 0, 9, 2},
    };
    ScratchDir dir;
    uint32_t seed = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.full ? " full" : " limited") + " depth " +
                     std::to_string(c.depth) + " from " + std::to_string(8 * c.bytesPerChannel));
        RgbStill still = randomSgi(67, 29, c.bytesPerChannel, seed++);
        // The name is the prefix given to -i followed by the index that -fidx and -lidx both give:
        // "s" and 0.
        writeFileBytes(dir.file("s0.sgi"), still.file);
        std::vector<std::string> args = {"-f",      "SGI",  "-d",     dir.path(),
                                         "-i",      "s",    "-fidx",  "0",
                                         "-lidx",   "0",    "-o",     dir.file("out.yuv"),
                                         "-matrix", c.word, "-depth", std::to_string(c.depth)};
        // The yuv matrix is run without a range option, while the library is given full_range 1
        // for it in every case.
        if (c.matrix != CS_MATRIX_YUV)
            args.insert(args.end(), {"-range", c.full ? "full" : "limited"});
        const ProgramResult r = runProgram(STILLSTACK_PATH, args);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        const std::vector<uint8_t> expected = readFileBytes(dir.file("out.yuv"));
        for (unsigned threads : {1u, 5u}) {
            cs_rgb_params params;
            cs_rgb_params_default(&params);
            params.matrix = c.matrix;
            params.full_range = c.full;
            params.threads = threads;
            Planes dst = makePlanes(67, 29, c.depth, CS_CHROMA_444);
            ASSERT_EQ(cs_rgb_to_ycbcr(&still.planes.image, &dst.image, &params), CS_OK)
                << cs_last_error();
            EXPECT_TRUE(packed(dst.image) == expected);
        }
    }
}

// The same float pixels go to the program as an EXR and to the library as float planes, through
// transfer curves with and without a change of primaries.
TEST(ChromasiteRgb, LinearLightGivesStillstacksBytes)
{
    // Reading the EXR needs OpenEXR in the program. Without it there is no reference to compare
    // with, so the test is skipped, not failed.
    if (runProgram(STILLSTACK_PATH, {"--version"}).out.find("OpenEXR") == std::string::npos)
        GTEST_SKIP() << "built without OpenEXR";
    struct Case {
        cs_matrix matrix;
        const char* matrixWord;
        cs_transfer transfer;
        const char* transferWord;
        cs_primaries primaries;
        // Null where the picture keeps its primaries; the option is then left out, and the library
        // gets CS_PRIMARIES_NONE.
        const char* primariesWord;
        unsigned depth;
        // The library gets this in every case; the program is given it for PQ only.
        double nits;
    };
    const Case cases[] = {
        {CS_MATRIX_BT709, "bt709", CS_TRANSFER_BT709, "bt709", CS_PRIMARIES_NONE, nullptr, 10, 100},
        {CS_MATRIX_YUV, "yuv", CS_TRANSFER_SRGB, "srgb", CS_PRIMARIES_NONE, nullptr, 8, 100},
        {CS_MATRIX_BT2020, "bt2020", CS_TRANSFER_PQ, "pq", CS_PRIMARIES_BT709, "bt709", 12, 203},
        {CS_MATRIX_BT2020, "bt2020", CS_TRANSFER_HLG, "hlg", CS_PRIMARIES_ACES_AP0, "aces-ap0", 10,
         100},
        {CS_MATRIX_BT709, "bt709", CS_TRANSFER_LINEAR, "linear", CS_PRIMARIES_P3D65, "p3d65", 16,
         100},
    };
    const int32_t width = 23, height = 11;
    ScratchDir dir;
    // Floats from below 0 to above 1, a NaN and halves among them.
    std::vector<uint32_t> bits;
    // The same floats as bits, in the same order: pixels row by row, three channels to a pixel.
    std::vector<float> values;
    const std::vector<uint8_t> noise = randomBytes(size_t(3) * width * height, 9);
    for (size_t n = 0; n < noise.size(); ++n) {
        // A byte of 0 gives -0.1 and one of 255 gives 1.175, so values fall on both sides of the
        // range from 0 to 1 and any clipping is exercised too.
        float v = float(noise[n]) / 200.0f - 0.1f;
        // Value 7 is channel 1 of pixel 2, as 7 = 2 x 3 + 1, so exactly one component of one pixel
        // is not a number.
        if (n == 7)
            v = std::nanf("");
        uint32_t b = 0;
        // Copies the bit pattern, so the NaN reaches the file with the very bits that the float
        // planes hold.
        std::memcpy(&b, &v, 4);
        bits.push_back(b);
        values.push_back(v);
    }
    writeFileBytes(dir.file("e0.exr"), buildExr(rgbExrRecipe(bits, width, height, 2)));
    // The depth of 8 does not set the sample size: for float samples makePlanes() uses 4 bytes. A
    // row is 23 x 4 + 24 = 116 bytes, which keeps each float aligned.
    Planes src = makePlanes(width, height, 8, CS_CHROMA_444, 0, CS_SAMPLE_FLOAT);
    // Splits the interleaved pixels into planes: channel c of pixel (x, y) is value (y x 23 + x) x
    // 3 + c.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                reinterpret_cast<float*>(src.blocks[size_t(c)].data() +
                                         src.image.stride[c] * y)[x] =
                    values[(size_t(y) * width + size_t(x)) * 3 + size_t(c)];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.matrixWord) + " " + c.transferWord);
        std::vector<std::string> args = {
            "-f",        "EXR",         "-d",     dir.path(),
            "-i",        "e",           "-fidx",  "0",
            "-lidx",     "0",           "-o",     dir.file("out.yuv"),
            "-matrix",   c.matrixWord,  "-depth", std::to_string(c.depth),
            "-transfer", c.transferWord};
        // The cast to int loses nothing with the whole number the PQ case has, so both sides work
        // from the same 203.
        if (c.transfer == CS_TRANSFER_PQ)
            args.insert(args.end(), {"-nits", std::to_string(int(c.nits))});
        if (c.primariesWord != nullptr)
            args.insert(args.end(), {"-primaries", c.primariesWord});
        const ProgramResult r = runProgram(STILLSTACK_PATH, args);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        // linear_light is not set in this test: float samples are linear light by themselves, so a
        // transfer and primaries are accepted without it.
        cs_rgb_params params;
        cs_rgb_params_default(&params);
        params.matrix = c.matrix;
        params.transfer = c.transfer;
        params.nits = c.nits;
        params.primaries = c.primaries;
        for (unsigned threads : {1u, 3u}) {
            params.threads = threads;
            Planes dst = makePlanes(width, height, c.depth, CS_CHROMA_444);
            ASSERT_EQ(cs_rgb_to_ycbcr(&src.image, &dst.image, &params), CS_OK) << cs_last_error();
            EXPECT_TRUE(packed(dst.image) == readFileBytes(dir.file("out.yuv")));
        }
    }
}

// Integer samples are normally code values, already passed through a transfer curve. Here both
// sides are told to treat them as linear light, and the curve is applied before the matrix.
TEST(ChromasiteRgb, IntegerLinearLightGivesStillstacksBytes)
{
    // -light linear: a 16-bit PNG's components v / (2^16 - 1) as linear light.
    const unsigned width = 19, height = 13;
    Planes src = makePlanes(width, height, 16, CS_CHROMA_444);
    const std::vector<uint8_t> noise = randomBytes(size_t(6) * width * height, 77);
    // The PNG's scanlines before compression: a filter byte and 19 x 6 = 114 sample bytes make 115
    // bytes a row, 1495 in all.
    std::vector<uint8_t> rows;
    for (unsigned y = 0; y < height; ++y) {
        rows.push_back(0);   // no filter
        for (unsigned x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // PNG stores pixels interleaved, so the three channels of a pixel are neighbours,
                // unlike the SGI recipe with its whole channels.
                const size_t n = (size_t(y) * width + x) * 3 + size_t(c);
                // PNG samples have the high byte first. The word stored in the plane below is
                // therefore built with the first noise byte on top, the other way round from
                // randomSgi().
                rows.push_back(noise[2 * n]);
                rows.push_back(noise[2 * n + 1]);
                reinterpret_cast<uint16_t*>(src.blocks[size_t(c)].data() +
                                            src.image.stride[c] * y)[x] =
                    uint16_t(noise[2 * n] << 8 | noise[2 * n + 1]);
            }
    }
    ScratchDir dir;
    writeFileBytes(dir.file("p0.png"), buildPng(width, height, 16, 2, 0, zlibStored(rows)));
    const ProgramResult r = runProgram(
        STILLSTACK_PATH, {"-f",        "PNG",   "-d",     dir.path(), "-i",     "p",
                          "-fidx",     "0",     "-lidx",  "0",        "-o",     dir.file("out.yuv"),
                          "-matrix",   "bt709", "-depth", "10",       "-light", "linear",
                          "-transfer", "bt709"});
    // Skips only when the run failed and its output names libpng. Any other failure goes on to the
    // assertion and is reported.
    if (r.exitStatus != 0 && r.out.find("libpng") != std::string::npos)
        GTEST_SKIP() << "built without libpng";
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    cs_rgb_params params;
    cs_rgb_params_default(&params);
    params.matrix = CS_MATRIX_BT709;
    // Without this the call would be refused, since a transfer is accepted for integer samples
    // only when they are declared linear.
    params.linear_light = 1;
    params.transfer = CS_TRANSFER_BT709;
    for (unsigned threads : {1u, 4u}) {
        params.threads = threads;
        Planes dst = makePlanes(width, height, 10, CS_CHROMA_444);
        ASSERT_EQ(cs_rgb_to_ycbcr(&src.image, &dst.image, &params), CS_OK) << cs_last_error();
        EXPECT_TRUE(packed(dst.image) == readFileBytes(dir.file("out.yuv")));
    }
}

// ---- refusals ----

// Stores a value in an enum field as a C caller may, in or out of its range.
template <class Enum> void setRaw(Enum* field, int value)
{
    // Copies bytes because a cast of an out-of-range int to an enum with no fixed underlying type
    // is undefined in C++. The field must be as large as an int, or the copy would run into its
    // neighbour.
    std::memcpy(field, &value, sizeof value);
}

// Each case starts from a valid call, spoils it and checks four things: the status, the message,
// that no byte of the target changed, and that the next valid call clears the message.
TEST(ChromasiteErrors, EveryBadArgumentHasItsStatusAndMessage)
{
    struct Case {
        const char* what;
        // A lambda without captures, so it converts to a plain function pointer. Some cases change
        // several records so that an earlier check does not answer first: fields of an odd height
        // set 7 rows in src and dst alike, as unequal heights would be refused for that.
        void (*spoil)(cs_image* src, cs_image* dst, cs_subsample_params* params);
        cs_status status;
        // Looked for anywhere in the library's message, so a case may give only the part that
        // matters to it.
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"a NULL src plane", [](cs_image* s, cs_image*, cs_subsample_params*) { s->data[1] = nullptr; },
         CS_ERROR_INVALID_ARGUMENT, "src plane 1 is NULL"},
        {"a NULL dst plane", [](cs_image*, cs_image* d, cs_subsample_params*) { d->data[2] = nullptr; },
         CS_ERROR_INVALID_ARGUMENT, "dst plane 2 is NULL"},
        {"a short stride", [](cs_image* s, cs_image*, cs_subsample_params*) { s->stride[0] = 10; },
         CS_ERROR_INVALID_ARGUMENT, "src plane 0 has stride 10: a row takes 64 bytes"},
        {"a dst stride short of its chroma row", [](cs_image*, cs_image* d, cs_subsample_params*) { d->stride[1] = 30; },
         CS_ERROR_INVALID_ARGUMENT, "dst plane 1 has stride 30: a row takes 32 bytes"},
        {"a negative stride", [](cs_image* s, cs_image*, cs_subsample_params*) { s->stride[2] = -64; },
         CS_ERROR_INVALID_ARGUMENT, "src plane 2 has stride -64"},
        {"an odd stride of words", [](cs_image* s, cs_image*, cs_subsample_params*) { s->stride[1] += 1; },
         CS_ERROR_INVALID_ARGUMENT, "src plane 1 is not aligned to its 2-byte samples"},
        {"an odd address of words", [](cs_image* s, cs_image*, cs_subsample_params*) { s->data[0] = static_cast<uint8_t*>(s->data[0]) + 1; },
         CS_ERROR_INVALID_ARGUMENT, "src plane 0 is not aligned to its 2-byte samples"},
        {"a depth of 17", [](cs_image* s, cs_image*, cs_subsample_params*) { s->depth = 17; },
         CS_ERROR_INVALID_ARGUMENT, "src has depth 17: bits per sample must be 8 to 16"},
        {"a depth of 7", [](cs_image*, cs_image* d, cs_subsample_params*) { d->depth = 7; },
         CS_ERROR_INVALID_ARGUMENT, "dst has depth 7: bits per sample must be 8 to 16"},
        {"depths that differ", [](cs_image*, cs_image* d, cs_subsample_params*) { d->depth = 12; },
         CS_ERROR_INVALID_ARGUMENT, "src and dst differ in size or depth"},
        {"a width of 0", [](cs_image* s, cs_image*, cs_subsample_params*) { s->width = 0; },
         CS_ERROR_INVALID_ARGUMENT, "src has a size of 0x8: the width and height must be at least 1"},
        {"a size the kernels cannot count", [](cs_image* s, cs_image*, cs_subsample_params*) { s->width = 1u << 20; s->height = 1u << 12; },
         CS_ERROR_INVALID_ARGUMENT, "src is too large: 1048576x4096"},
        {"sizes that differ", [](cs_image*, cs_image* d, cs_subsample_params*) { d->height = 6; },
         CS_ERROR_INVALID_ARGUMENT, "src and dst differ in size or depth"},
        {"a 4:2:0 src", [](cs_image* s, cs_image*, cs_subsample_params*) { s->chroma = CS_CHROMA_420; },
         CS_ERROR_INVALID_ARGUMENT, "src has chroma 420, not 444"},
        {"a dst of another layout", [](cs_image*, cs_image* d, cs_subsample_params*) { d->chroma = CS_CHROMA_422; },
         CS_ERROR_INVALID_ARGUMENT, "dst has chroma 422, not 420"},
        {"an unknown sample type", [](cs_image* s, cs_image*, cs_subsample_params*) { setRaw(&s->sample_type, 7); },
         CS_ERROR_INVALID_ARGUMENT, "src has an unknown sample type"},
        {"an unknown layout of dst", [](cs_image*, cs_image* d, cs_subsample_params*) { setRaw(&d->chroma, 1000); },
         CS_ERROR_INVALID_ARGUMENT, "dst has chroma 1000, not 420"},
        {"float samples", [](cs_image* s, cs_image*, cs_subsample_params*) { s->sample_type = CS_SAMPLE_FLOAT; },
         CS_ERROR_INVALID_ARGUMENT, "the chroma filters take integer samples"},
        {"a dst rounding up", [](cs_image*, cs_image* d, cs_subsample_params*) { d->chroma_rounds_up = 1; },
         CS_ERROR_INVALID_ARGUMENT, "dst chroma_rounds_up must be 0"},
        {"an unknown src version", [](cs_image* s, cs_image*, cs_subsample_params*) { s->version = 2; },
         CS_ERROR_VERSION, "src has version 2, not 1"},
        {"an unknown params version", [](cs_image*, cs_image*, cs_subsample_params* p) { p->version = 0; },
         CS_ERROR_VERSION, "params has version 0, not 1"},
        {"a phase of 4", [](cs_image*, cs_image*, cs_subsample_params* p) { p->phase_x = 4; },
         CS_ERROR_INVALID_ARGUMENT, "chroma phase must be 0, 1, 2 or 3, not 4"},
        {"a field phase of -1", [](cs_image*, cs_image*, cs_subsample_params* p) { p->field_phase_bottom = -1; },
         CS_ERROR_INVALID_ARGUMENT, "chroma phase must be 0, 1, 2 or 3, not -1"},
        {"an unknown layout", [](cs_image*, cs_image* d, cs_subsample_params* p) { p->chroma = CS_CHROMA_411; d->chroma = CS_CHROMA_411; },
         CS_ERROR_INVALID_ARGUMENT, "params chroma must be 420, 422 or 440, not 411"},
        {"a vertical phase for 4:2:2", [](cs_image*, cs_image* d, cs_subsample_params* p) { p->chroma = CS_CHROMA_422; d->chroma = CS_CHROMA_422; p->phase_y = 1; },
         CS_ERROR_INVALID_ARGUMENT, "-subsample 422 halves the rows only: its vertical phase must be 0, not 1"},
        {"a horizontal phase for 4:4:0", [](cs_image*, cs_image* d, cs_subsample_params* p) { p->chroma = CS_CHROMA_440; d->chroma = CS_CHROMA_440; p->phase_x = 2; },
         CS_ERROR_INVALID_ARGUMENT, "-subsample 440 halves the columns only: its horizontal phase must be 0, not 2"},
        {"fields of an odd height", [](cs_image* s, cs_image* d, cs_subsample_params* p) { p->fields = 1; s->height = 7; d->height = 7; },
         CS_ERROR_INVALID_ARGUMENT, "a frame of fields needs an even height: the frame is 32 x 7"},
        {"fields with a vertical phase", [](cs_image*, cs_image*, cs_subsample_params* p) { p->fields = 1; p->phase_y = 2; },
         CS_ERROR_INVALID_ARGUMENT, "-phase's vertical phase must be 0, not 2"},
        {"fields without chroma", [](cs_image* s, cs_image* d, cs_subsample_params* p) { p->fields = 1; s->height = 2; d->height = 2; },
         CS_ERROR_INVALID_ARGUMENT, "a 32 x 2 frame's fields hold no chroma: a field needs 2 rows or more"},
        {"257 threads", [](cs_image*, cs_image*, cs_subsample_params* p) { p->threads = 257; },
         CS_ERROR_INVALID_ARGUMENT, "threads must be 0 to 256, not 257"},
        {"planes that overlap", [](cs_image* s, cs_image* d, cs_subsample_params*) { d->data[1] = static_cast<uint8_t*>(s->data[2]) + 2; },
         CS_ERROR_INVALID_ARGUMENT, "src plane 2 and dst plane 1 overlap"},
        {"dst planes that overlap", [](cs_image*, cs_image* d, cs_subsample_params*) { d->data[2] = d->data[1]; },
         CS_ERROR_INVALID_ARGUMENT, "dst plane 1 and dst plane 2 overlap"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No padding here, so each stride is exactly one row: 32 samples of 10 bits take 64 bytes
        // in luma and 32 bytes in the 16-sample chroma rows. Those are the figures the stride
        // messages quote.
        Planes src = makePlanes(32, 8, 10, CS_CHROMA_444, 0, CS_SAMPLE_INTEGER, 0);
        Planes dst = makePlanes(32, 8, 10, CS_CHROMA_420, 0, CS_SAMPLE_INTEGER, 0);
        const std::vector<uint8_t> before = packed(dst.image);
        cs_subsample_params params;
        cs_subsample_params_default(&params);
        // Spoils the records only. The blocks stay allocated at their full size even where a case
        // enlarges the picture or moves a pointer.
        c.spoil(&src.image, &dst.image, &params);
        EXPECT_EQ(cs_downsample(&src.image, &dst.image, &params), c.status);
        EXPECT_NE(std::string(cs_last_error()).find(c.message), std::string::npos)
            << cs_last_error();
        // Nothing written.
        Planes clean = makePlanes(32, 8, 10, CS_CHROMA_420, 0, CS_SAMPLE_INTEGER, 0);
        // Compares the blocks themselves and not what dst.image points to, since a case may have
        // redirected or nulled those pointers. The tail after the last row is compared too.
        for (int p = 0; p < 3; ++p)
            EXPECT_TRUE(dst.blocks[size_t(p)] == clean.blocks[size_t(p)]);
        // A call that succeeds clears the message.
        Planes okSrc = makePlanes(32, 8, 10, CS_CHROMA_444);
        Planes okDst = makePlanes(32, 8, 10, CS_CHROMA_420);
        cs_subsample_params ok;
        cs_subsample_params_default(&ok);
        // The refused call above left its text in this thread, so an empty message afterwards
        // shows that success resets it.
        ASSERT_EQ(cs_downsample(&okSrc.image, &okDst.image, &ok), CS_OK);
        EXPECT_STREQ(cs_last_error(), "");
        (void)before;
    }
}

// Covers what the table above cannot: null records, the rules that apply only to the upsampler,
// the clip of a bare plane and the R'G'B' conversion. It ends with the cases where planes may be
// shared.
TEST(ChromasiteErrors, NullRecordsAndTheOtherCallsRefuseToo)
{
    Planes src = makePlanes(16, 8, 8, CS_CHROMA_444);
    // Serves as the target of the downsample calls and as the source of the upsample calls.
    Planes sub = makePlanes(16, 8, 8, CS_CHROMA_420);
    cs_subsample_params params;
    cs_subsample_params_default(&params);
    EXPECT_EQ(cs_downsample(nullptr, &sub.image, &params), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "src is NULL");
    EXPECT_EQ(cs_downsample(&src.image, nullptr, &params), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "dst is NULL");
    EXPECT_EQ(cs_downsample(&src.image, &sub.image, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "params is NULL");
    EXPECT_EQ(cs_upsample(&sub.image, &src.image, nullptr), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "params is NULL");
    // The upsampler reads U and V at one stride.
    Planes odd = makePlanes(16, 8, 8, CS_CHROMA_420);
    // At depth 8 an odd stride is no alignment error, so the only thing wrong is that U and V
    // differ. The rows still lie inside the block: 4 rows of 33 bytes are 132, and it holds 4 x 32
    // + 64 = 192.
    odd.image.stride[2] += 1;
    EXPECT_EQ(cs_upsample(&odd.image, &src.image, &params), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(std::string(cs_last_error()).find("the upsampler reads both at one stride"),
              std::string::npos);
    // The upsampler's output may not be its input.
    cs_image over = src.image;
    // Only U is shared, which shows that the check looks at the chroma planes and not just at the
    // first one.
    over.data[1] = sub.image.data[1];
    EXPECT_EQ(cs_upsample(&sub.image, &over, &params), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "src plane 1 and dst plane 1 overlap");

    EXPECT_EQ(cs_range_clip(nullptr, 16, 16, 1, 8), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "the plane is NULL");
    // Eight samples of 10 bits take 16 bytes, so the stride of 8 below is half a row. The later
    // calls pass the right stride, so the depth and the width are each refused for themselves.
    uint16_t words[8] = {};
    EXPECT_EQ(cs_range_clip(words, 8, 8, 1, 10), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "the plane has stride 8: a row takes 16 bytes");
    EXPECT_EQ(cs_range_clip(words, 16, 8, 1, 17), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "bits per sample must be 8 to 16, not 17");
    EXPECT_EQ(cs_range_clip(words, 16, 0, 1, 10), CS_ERROR_INVALID_ARGUMENT);

    Planes yuv = makePlanes(16, 8, 10, CS_CHROMA_444);
    cs_rgb_params rgb;
    cs_rgb_params_default(&rgb);
    struct RgbCase {
        // These cases have no status column, as each one is an invalid argument. An unknown
        // transfer or primaries value also sets linear_light, because on code values a transfer or
        // primaries is refused as such and the range check would not be seen.
        void (*spoil)(cs_image* src, cs_image* dst, cs_rgb_params* params);
        const char* message;
    };
    // clang-format off
    const RgbCase rgbCases[] = {
        {[](cs_image*, cs_image*, cs_rgb_params* p) { setRaw(&p->matrix, 4); }, "params matrix must be yuv, bt601, bt709 or bt2020 (0 to 3), not 4"},
        {[](cs_image*, cs_image*, cs_rgb_params* p) { setRaw(&p->transfer, 5); p->linear_light = 1; }, "params transfer must be 0 to 4, not 5"},
        {[](cs_image*, cs_image*, cs_rgb_params* p) { setRaw(&p->primaries, 8); p->linear_light = 1; }, "params primaries must be 0 to 7, not 8"},
        {[](cs_image*, cs_image*, cs_rgb_params* p) { p->linear_light = 1; p->transfer = CS_TRANSFER_PQ; p->nits = 0; }, "nits must be above 0 and at most 10000, not 0"},
        {[](cs_image*, cs_image*, cs_rgb_params* p) { p->primaries = CS_PRIMARIES_BT2020; }, "primaries go with linear light (float samples, or linear_light)"},
        {[](cs_image*, cs_image*, cs_rgb_params* p) { p->transfer = CS_TRANSFER_PQ; }, "transfer goes with linear light (float samples, or linear_light)"},
        {[](cs_image*, cs_image*, cs_rgb_params* p) { p->primaries = CS_PRIMARIES_BT2020; p->linear_light = 1; }, "primaries go with matrix bt601, bt709 or bt2020, not with yuv (which names no primaries)"},
        {[](cs_image*, cs_image* d, cs_rgb_params*) { d->chroma = CS_CHROMA_420; }, "dst has chroma 420, not 444"},
        {[](cs_image* s, cs_image*, cs_rgb_params*) { s->width = 15; }, "src and dst differ in size"},
        {[](cs_image*, cs_image* d, cs_rgb_params*) { d->sample_type = CS_SAMPLE_FLOAT; }, "dst takes integer samples"},
        {[](cs_image* s, cs_image*, cs_rgb_params*) { s->data[2] = nullptr; }, "src plane 2 is NULL"},
        {[](cs_image*, cs_image* d, cs_rgb_params*) { d->stride[1] = 2; }, "dst plane 1 has stride 2: a row takes 32 bytes"},
        {[](cs_image* s, cs_image* d, cs_rgb_params*) { d->data[0] = s->data[0]; }, "src plane 0 and dst plane 0 overlap"},
        {[](cs_image*, cs_image*, cs_rgb_params* p) { p->threads = 1000; }, "threads must be 0 to 256, not 1000"},
    };
    // clang-format on
    for (const RgbCase& c : rgbCases) {
        Planes in = makePlanes(16, 8, 8, CS_CHROMA_444);
        // Ten bits from an 8-bit source is a valid pair for this call, so the difference in depth
        // hides none of the refusals.
        Planes out = makePlanes(16, 8, 10, CS_CHROMA_444);
        cs_rgb_params p;
        cs_rgb_params_default(&p);
        c.spoil(&in.image, &out.image, &p);
        EXPECT_EQ(cs_rgb_to_ycbcr(&in.image, &out.image, &p), CS_ERROR_INVALID_ARGUMENT)
            << c.message;
        EXPECT_NE(std::string(cs_last_error()).find(c.message), std::string::npos)
            << cs_last_error();
    }
    // Planes only read may be one: a grey picture's R, G and B, or U and V.
    Planes grey = makePlanes(16, 8, 8, CS_CHROMA_444);
    // Points G and B at the R plane, with its stride, so one block stands for all three channels.
    for (int p = 1; p < 3; ++p) {
        grey.image.data[p] = grey.image.data[0];
        grey.image.stride[p] = grey.image.stride[0];
    }
    EXPECT_EQ(cs_rgb_to_ycbcr(&grey.image, &yuv.image, &rgb), CS_OK) << cs_last_error();
    // Accepted because the target is elsewhere: the shared plane is read three times and never
    // written.
    EXPECT_EQ(cs_downsample(&grey.image, &sub.image, &params), CS_OK) << cs_last_error();
    // Written over, they may not.
    cs_image greyOut = grey.image;
    // Each target plane is then the source plane of the same number, which the in-place test shows
    // to be allowed. Here, though, writing U would also change the luma and V that share its
    // memory, so the call is refused and names the two source planes.
    greyOut.chroma = CS_CHROMA_420;
    EXPECT_EQ(cs_downsample(&grey.image, &greyOut, &params), CS_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(cs_last_error(), "src plane 0 and src plane 1 overlap");
    EXPECT_EQ(cs_rgb_to_ycbcr(&src.image, &yuv.image, nullptr), CS_ERROR_INVALID_ARGUMENT);
    // The same records with params present succeed, so the refusal just before was due to the null
    // alone.
    EXPECT_EQ(cs_rgb_to_ycbcr(&src.image, &yuv.image, &rgb), CS_OK) << cs_last_error();
}

// Leaves a message in this thread, reads the last error from a new one, and then checks that this
// thread's message is still there.
TEST(ChromasiteErrors, TheLastErrorIsEachThreadsOwn)
{
    cs_subsample_params params;
    cs_subsample_params_default(&params);
    params.phase_x = 9;
    Planes src = makePlanes(16, 8, 8, CS_CHROMA_444);
    Planes dst = makePlanes(16, 8, 8, CS_CHROMA_420);
    ASSERT_EQ(cs_downsample(&src.image, &dst.image, &params), CS_ERROR_INVALID_ARGUMENT);
    // Not empty, so the "" expected below can only come from the other thread having run and
    // stored it.
    std::string other = "unset";
    // The join before other is read makes the two accesses ordered, so the string is never used by
    // both threads at once.
    std::thread([&] { other = cs_last_error(); }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(cs_last_error(), "chroma phase must be 0, 1, 2 or 3, not 9");
}

// Checks the version values and then the chroma plane sizes of a 7 x 5 picture, which is odd both
// ways, so rounding down and up give different results wherever a direction is divided.
TEST(ChromasiteErrors, PlaneSizesAndTheVersion)
{
    EXPECT_STREQ(cs_version(), QS_VERSION);
    cs_image image;
    cs_image_default(&image);
    // The default call fills in the version that the other calls check; a record with another
    // number gets CS_ERROR_VERSION.
    EXPECT_EQ(image.version, unsigned(CS_API_VERSION));
    image.width = 7;
    image.height = 5;
    struct Case {
        cs_chroma chroma;
        // Goes to chroma_rounds_up. For 4:2:0 it turns 3 x 2 into 4 x 3; for 4:1:1, a quarter of
        // the width at full height, rounding up makes 7 / 4 into 2.
        int up;
        unsigned w, h;
    };
    const Case cases[] = {{CS_CHROMA_444, 0, 7, 5}, {CS_CHROMA_420, 0, 3, 2},
                          {CS_CHROMA_420, 1, 4, 3}, {CS_CHROMA_422, 0, 3, 5},
                          {CS_CHROMA_440, 1, 7, 3}, {CS_CHROMA_411, 1, 2, 5}};
    for (const Case& c : cases) {
        image.chroma = c.chroma;
        image.chroma_rounds_up = c.up;
        unsigned w = 0, h = 0;
        ASSERT_EQ(cs_plane_size(&image, 2, &w, &h), CS_OK);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    // A picture without chroma has no plane 1, so asking for its size is an error and not a size
    // of 0.
    image.chroma = CS_CHROMA_MONO;
    unsigned w = 0, h = 0;
    EXPECT_EQ(cs_plane_size(&image, 1, &w, &h), CS_ERROR_INVALID_ARGUMENT);
    // 3 is past the last plane number, 2.
    EXPECT_EQ(cs_plane_size(&image, 3, &w, &h), CS_ERROR_INVALID_ARGUMENT);
}

}   // namespace
