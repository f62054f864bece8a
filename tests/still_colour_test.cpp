// What stills state of their colour, as stillstack's log tells it: the
// ====Colour line of each format's fields and chunks, the warnings where a
// still contradicts the run, the line once per change at every thread
// count, and colour chunks that are damaged.
#include "image_builders.h"
#include "stillstack.h"
#include "still_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;

std::vector<uint8_t> be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<TiffTag> withTags(std::vector<TiffTag> a, const std::vector<TiffTag>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// cHRM of eight xy values (x 100000).
std::vector<uint8_t> chrm(const std::vector<uint32_t>& white_r_g_b)
{
    std::vector<uint8_t> data;
    for (uint32_t v : white_r_g_b) {
        const std::vector<uint8_t> b = be32(v);
        data.insert(data.end(), b.begin(), b.end());
    }
    return data;
}

// A 1 x 1 8-bit RGB PNG with these chunks before its IDAT.
std::vector<uint8_t> pngWith(const std::vector<PngChunkSpec>& chunks)
{
    return buildPng(1, 1, 8, 2, 0, zlibStored({0, 200, 100, 50}), chunks);
}

std::vector<uint8_t> dpxStating(uint8_t transfer, uint8_t colorimetric)
{
    DpxRecipe recipe;
    recipe.width = 2;
    recipe.height = 1;
    recipe.words.assign(2, dpxWord(400, 500, 600));
    recipe.transfer = transfer;
    recipe.colorimetric = colorimetric;
    return buildDpx(recipe);
}

std::vector<uint8_t> floats(const std::vector<float>& values)
{
    std::vector<uint8_t> b(values.size() * 4);
    std::memcpy(b.data(), values.data(), b.size());   // little-endian hosts only, as OpenEXR
    return b;
}

// A 1 x 1 OpenEXR of halves with these attributes besides the required.
std::vector<uint8_t> exrWith(const std::vector<ExrAttributeSpec>& extras)
{
    ExrRecipe recipe;
    recipe.channels = {{"B", 1}, {"G", 1}, {"R", 1}};
    recipe.extras = extras;
    return buildExr(recipe);
}

const ExrAttributeSpec kP3Chromaticities = {
    "chromaticities", "chromaticities",
    floats({0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.3127f, 0.3290f})};

ProgramResult pack(const ScratchDir& dir, const std::string& format, int32_t last,
                   const std::vector<std::string>& more)
{
    std::vector<std::string> args = {
        "-f", format, "-i", "s", "-fidx", "0", "-lidx", std::to_string(last), "-o", "out.yuv"};
    args.insert(args.end(), more.begin(), more.end());
    return runProgram(kStillstack, args, dir.path());
}

// One still, s0 of these bytes, packed in a scratch folder.
ProgramResult packStill(const std::string& format, const std::string& name,
                        const std::vector<uint8_t>& bytes, const std::vector<std::string>& more)
{
    ScratchDir dir;
    writeFileBytes(dir.file(name), bytes);
    return pack(dir, format, 0, more);
}

// The log after the banner and summary: from the first still's line on.
std::string walk(const std::string& out)
{
    const size_t at = out.find("current file : ");
    return at == std::string::npos ? out : out.substr(at);
}

bool formatBuiltIn(const std::string& format)
{
    if (format == "PNG")
        return pngStillsBuiltIn();
    if (format == "EXR")
        return exrStillsBuiltIn();
    if (format == "TIFF")
        return tiffStillsBuiltIn();
    return true;
}

}   // namespace

// One still of each format and what the log says of it: its fields named,
// numbers where no name fits, and each warning where the still says
// another thing than the run takes its values as.
TEST(StillColour, TheLogTellsWhatAStillStates)
{
    const std::vector<uint8_t> bt2020Chrm =
        chrm({31270, 32900, 70800, 29200, 17000, 79700, 13100, 4600});
    const struct {
        const char* what;
        const char* format;
        const char* still;
        std::vector<uint8_t> bytes;
        std::vector<std::string> more;
        std::string log;   // after "current file : s0\n"
    } cases[] = {
        {"a DPX in logarithmic, BT.709",
         "DPX",
         "s0.dpx",
         dpxStating(3, 6),
         {"-matrix", "bt709"},
         "====Colour \t\t: transfer 3 (logarithmic), colorimetric 6 (ITU-R 709-4) \n"
         "warning: s0.dpx states transfer 3 (logarithmic): its code values are taken as they "
         "are\n"},
        {"a DPX in printing density with yuv",
         "DPX",
         "s0.dpx",
         dpxStating(1, 1),
         {},
         "====Colour \t\t: transfer 1 (printing density), colorimetric 1 (printing density) \n"
         "warning: s0.dpx states transfer 1 (printing density): its code values are taken as "
         "they are\n"},
        {"a DPX of BT.709 packed as BT.2020",
         "DPX",
         "s0.dpx",
         dpxStating(6, 6),
         {"-matrix", "bt2020"},
         "====Colour \t\t: transfer 6 (ITU-R 709-4), colorimetric 6 (ITU-R 709-4) \n"
         "warning: s0.dpx states BT.709 primaries, not BT.2020 (those of -matrix bt2020): its "
         "colours are taken as BT.2020 (-primaries converts linear light only)\n"},
        {"DPX codes past the table, one undefined",
         "DPX",
         "s0.dpx",
         dpxStating(13, 255),
         {"-matrix", "bt709"},
         "====Colour \t\t: transfer 13 \n"},
        {"DPX codes of the standard's last rows",
         "DPX",
         "s0.dpx",
         dpxStating(12, 9),
         {"-matrix", "bt709"},
         "====Colour \t\t: transfer 12 (Z homogeneous), colorimetric 9 (composite NTSC) \n"},
        {"a PNG of every colour chunk, as its matrix",
         "PNG",
         "s0.png",
         pngWith({{"cICP", {9, 16, 0, 1}},
                  {"cHRM", bt2020Chrm},
                  {"gAMA", be32(45455)},
                  {"sRGB", {1}},
                  {"iCCP", cat({{'p', 0, 0}, zlibStored({1, 2, 3})})},
                  {"cHRM", chrm({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})}}),
         {"-matrix", "bt2020"},
         "====Colour \t\t: cHRM BT.2020, cICP 9/16/0/1, gAMA 0.45455, sRGB relative "
         "colorimetric, iCCP \n"},
        {"a PNG of cICP P3 packed as BT.709",
         "PNG",
         "s0.png",
         pngWith({{"cICP", {12, 13, 0, 1}}}),
         {"-matrix", "bt709"},
         "====Colour \t\t: cICP 12/13/0/1 \n"
         "warning: s0.png states P3-D65 primaries, not BT.709 (those of -matrix bt709): its "
         "colours are taken as BT.709 (-primaries converts linear light only)\n"},
        {"a PNG whose gAMA says linear",
         "PNG",
         "s0.png",
         pngWith({{"gAMA", be32(100000)}}),
         {},
         "====Colour \t\t: gAMA 1 \n"
         "warning: s0.png states gAMA 1 (linear light), but its code values are taken as they "
         "are\n"},
        {"a PNG whose cICP says linear, over its gAMA",
         "PNG",
         "s0.png",
         pngWith({{"cICP", {1, 8, 0, 1}}, {"gAMA", be32(45455)}}),
         {"-matrix", "bt709"},
         "====Colour \t\t: cICP 1/8/0/1, gAMA 0.45455 \n"
         "warning: s0.png states cICP transfer 8 (linear light), but its code values are taken "
         "as they are\n"},
        {"a PNG of sRGB's curve taken as linear light",
         "PNG",
         "s0.png",
         pngWith({{"cICP", {1, 13, 0, 1}}}),
         {"-matrix", "bt709", "-light", "linear", "-transfer", "bt709"},
         "====Colour \t\t: cICP 1/13/0/1 \n"
         "warning: s0.png states cICP transfer 13 (not linear light), but its code values are "
         "taken as linear light\n"},
        {"a PNG of primaries of no set, named by number",
         "PNG",
         "s0.png",
         pngWith({{"cHRM", chrm({31270, 32900, 64000, 33000, 30000, 60000, 15000, 7000})}}),
         {"-matrix", "bt709"},
         "====Colour \t\t: cHRM 0.64 0.33 0.3 0.6 0.15 0.07 0.3127 0.329 \n"
         "warning: s0.png states other primaries, not BT.709 (those of -matrix bt709): its "
         "colours are taken as BT.709 (-primaries converts linear light only)\n"},
        {"a PNG whose cHRM -primaries auto takes",
         "PNG",
         "s0.png",
         pngWith({{"cHRM", chrm({31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000})},
                  {"gAMA", be32(100000)}}),
         {"-matrix", "bt709", "-light", "linear", "-transfer", "bt709", "-primaries", "auto"},
         "====Colour \t\t: cHRM P3-D65, gAMA 1 \n"},
        {"a TIFF with an ICC profile",
         "TIFF",
         "s0.tif",
         buildTiff(withTags(stripTiffTags(1, 1, 8, 3, 2, 1, 3), {{34675, 7, {1, 2, 3, 4, 5}}}),
                   {10, 20, 30}),
         {},
         "====Colour \t\t: ICC profile \n"},
        {"a TIFF of P3 primaries in PrimaryChromaticities and WhitePoint",
         "TIFF",
         "s0.tif",
         buildTiff(withTags(stripTiffTags(1, 1, 8, 3, 2, 1, 3),
                            {{318, 5, {31270, 100000, 32900, 100000}},
                             {319,
                              5,
                              {68000, 100000, 32000, 100000, 26500, 100000, 69000, 100000, 15000,
                               100000, 6000, 100000}}}),
                   {10, 20, 30}),
         {"-matrix", "bt709"},
         "====Colour \t\t: chromaticities P3-D65 \n"
         "warning: s0.tif states P3-D65 primaries, not BT.709 (those of -matrix bt709): its "
         "colours are taken as BT.709 (-primaries converts linear light only)\n"},
        {"a TIFF of PrimaryChromaticities alone, which states none",
         "TIFF",
         "s0.tif",
         buildTiff(withTags(stripTiffTags(1, 1, 8, 3, 2, 1, 3),
                            {{319,
                              5,
                              {68000, 100000, 32000, 100000, 26500, 100000, 69000, 100000, 15000,
                               100000, 6000, 100000}}}),
                   {10, 20, 30}),
         {"-matrix", "bt709"},
         ""},
        {"an OpenEXR of P3 primaries packed as BT.709",
         "EXR",
         "s0.exr",
         exrWith({kP3Chromaticities, {"whiteLuminance", "float", floats({100})}}),
         {"-matrix", "bt709", "-transfer", "srgb"},
         "====Colour \t\t: chromaticities P3-D65, whiteLuminance 100 \n"
         "warning: s0.exr states P3-D65 primaries, not BT.709 (those of -matrix bt709): "
         "-primaries converts them\n"},
        {"an OpenEXR whose P3 primaries -primaries takes",
         "EXR",
         "s0.exr",
         exrWith({kP3Chromaticities}),
         {"-matrix", "bt709", "-transfer", "srgb", "-primaries", "p3d65"},
         "====Colour \t\t: chromaticities P3-D65 \n"},
        {"an OpenEXR of ACES AP0 with yuv, which names no primaries",
         "EXR",
         "s0.exr",
         exrWith({{"chromaticities", "chromaticities",
                   floats({0.7347f, 0.2653f, 0.0f, 1.0f, 0.0001f, -0.077f, 0.32168f, 0.33767f})}}),
         {"-transfer", "srgb"},
         "====Colour \t\t: chromaticities ACES AP0 \n"},
        {"a PNG that states nothing", "PNG", "s0.png", pngWith({}), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!formatBuiltIn(c.format))
            continue;
        const ProgramResult r = packStill(c.format, c.still, c.bytes, c.more);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        std::string log = walk(r.out);
        const size_t clippedAt = log.find(" clipped to the range");
        if (clippedAt != std::string::npos)
            log = log.substr(0, log.rfind('\n', clippedAt) + 1);
        EXPECT_EQ(log, "current file : s0\n" + c.log);
    }
}

// A DPX of two image elements: the reader reads the first (its pixels at
// the header's image data offset, as its descriptor and bit size say), so
// the transfer and colorimetric codes told are the first element's, never
// the second's (a logarithmic luma element here).
TEST(StillColour, ADpxOfTwoElementsStatesTheElementRead)
{
    struct Case {
        uint8_t transfer, colorimetric;
        std::string log;
    };
    for (const Case& c :
         {Case{6, 6, "====Colour \t\t: transfer 6 (ITU-R 709-4), colorimetric 6 (ITU-R 709-4) \n"},
          Case{255, 255, ""}}) {
        SCOPED_TRACE(int(c.transfer));
        const std::vector<uint8_t> one = dpxStating(c.transfer, c.colorimetric);
        std::vector<uint8_t> two = one;
        two[770] = 2;   // elements, little-endian
        // The second element: 8-bit luma of logarithmic transfer and
        // BT.601 625-line colorimetric, its two bytes after the first's.
        two[872] = 6;
        two[873] = 3;
        two[874] = 7;
        two[875] = 8;
        const uint32_t offset = uint32_t(one.size());
        for (int k = 0; k < 4; ++k)
            two[880 + k] = uint8_t(offset >> (8 * k));
        two.insert(two.end(), {100, 200, 0, 0});
        ScratchDir single, both;
        writeFileBytes(single.file("s0.dpx"), one);
        writeFileBytes(both.file("s0.dpx"), two);
        const ProgramResult r1 = pack(single, "DPX", 0, {});
        const ProgramResult r2 = pack(both, "DPX", 0, {});
        ASSERT_EQ(r2.exitStatus, 0) << r2.out << r2.err;
        EXPECT_EQ(walk(r2.out).substr(0, walk(r2.out).find("\n") + 1 + c.log.size()),
                  "current file : s0\n" + c.log);
        EXPECT_EQ(walk(r2.out), walk(r1.out));
        EXPECT_EQ(readFileBytes(both.file("out.yuv")), readFileBytes(single.file("out.yuv")));
    }
}

// The line at the first still that states something and at each still
// that states another thing, never at one that states the same; the
// warnings with it. The same log at every thread count.
TEST(StillColour, TheLineFollowsEachChange)
{
    ScratchDir dir;
    const std::vector<uint8_t> still[] = {dpxStating(255, 255), dpxStating(3, 6),
                                          dpxStating(3, 6),     dpxStating(2, 6),
                                          dpxStating(3, 6),     dpxStating(255, 255)};
    for (int k = 0; k < 6; ++k)
        writeFileBytes(dir.file("s" + std::to_string(k) + ".dpx"), still[k]);
    const std::string expected =
        "current file : s0\n"
        "current file : s1\n"
        "====Colour \t\t: transfer 3 (logarithmic), colorimetric 6 (ITU-R 709-4) \n"
        "warning: s1.dpx states transfer 3 (logarithmic): its code values are taken as they "
        "are\n"
        "current file : s2\n"
        "current file : s3\n"
        "====Colour \t\t: transfer 2 (linear), colorimetric 6 (ITU-R 709-4) \n"
        "current file : s4\n"
        "====Colour \t\t: transfer 3 (logarithmic), colorimetric 6 (ITU-R 709-4) \n"
        "warning: s4.dpx states transfer 3 (logarithmic): its code values are taken as they "
        "are\n"
        "current file : s5\n"
        "====Colour \t\t: nothing stated \n";
    for (const char* threads : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(threads);
        const ProgramResult r = pack(dir, "DPX", 5, {"-matrix", "bt709", "-threads", threads});
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(walk(r.out), expected);
    }
}

// Damaged colour chunks and attributes: refused with the reason, where the
// library cannot read past them or a chunk's length is not its fields'.
TEST(StillColour, DamagedColourChunksAndAttributes)
{
    const struct {
        const char* what;
        const char* format;
        const char* still;
        std::vector<uint8_t> bytes;
        int status;
        std::string found;   // in the log
    } cases[] = {
        {"cICP of 3 bytes", "PNG", "s0.png", pngWith({{"cICP", {9, 16, 0}}}), 1,
         "its cICP chunk holds 3 bytes, not 4"},
        {"cICP of 5 bytes", "PNG", "s0.png", pngWith({{"cICP", {9, 16, 0, 1, 0}}}), 1,
         "its cICP chunk holds 5 bytes, not 4"},
        {"cICP claiming 2^31 - 1 bytes", "PNG", "s0.png",
         pngWith({{"cICP", {9, 16, 0, 1}, 0x7FFFFFFF}}), 1, "read png file header error\n"},
        {"cICP claiming 16 MiB, the file ending", "PNG", "s0.png",
         pngWith({{"cICP", {9, 16, 0, 1}, 16 << 20}}), 1, "read png file header error\n"},
        {"cHRM claiming 4 GiB", "PNG", "s0.png",
         pngWith({{"cHRM", chrm({1, 2, 3, 4, 5, 6, 7, 8}), int64_t(0xFFFFFFF0u)}}), 1,
         "read png file header error\n"},
        {"cHRM of 12 bytes", "PNG", "s0.png",
         pngWith({{"cHRM", {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0}}}), 1,
         "its cHRM chunk holds 12 bytes, not 32"},
        {"gAMA of 0 bytes", "PNG", "s0.png", pngWith({{"gAMA", {}}}), 1,
         "its gAMA chunk holds 0 bytes, not 4"},
        {"sRGB of 2 bytes", "PNG", "s0.png", pngWith({{"sRGB", {0, 0}}}), 1,
         "its sRGB chunk holds 2 bytes, not 1"},
        {"iCCP claiming 9 MiB, past libpng's limit", "PNG", "s0.png",
         pngWith({{"iCCP", {'p', 0, 0}, 9 << 20}}), 1, "read png file header error\n"},
        {"chromaticities of 16 bytes", "EXR", "s0.exr",
         exrWith({{"chromaticities", "chromaticities", floats({0.64f, 0.33f, 0.3f, 0.6f})}}), 1,
         "read exr file header error\n"},
        {"chromaticities claiming 64 bytes", "EXR", "s0.exr",
         exrWith({{"chromaticities", "chromaticities",
                   floats({0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f}), 64}}),
         1, "read exr file header error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!formatBuiltIn(c.format))
            continue;
        const ProgramResult r = packStill(c.format, c.still, c.bytes, {});
        EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
        EXPECT_NE(walk(r.out).find(c.found), std::string::npos) << r.out << r.err;
        EXPECT_EQ(walk(r.out).find("====Colour"), std::string::npos) << r.out;
    }
}
