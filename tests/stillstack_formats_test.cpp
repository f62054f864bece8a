// stillstack over TIFF, PNG and OpenEXR sequences, run as users run it:
// the same frames as DPX stills of the same values, the stills' names
// (-digits, -ext, TIFF's two extensions), the output that is a still, the
// stills of linear light, and the list of formats behind -f.
#include "image_builders.h"
#include "still_builders.h"
#include "still_format.h"
#include "still_libraries.h"
#include "stillstack.h"
#include "test_support.h"
#include "../common/threads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

// STILLSTACK_PATH and FIXTURES_DIR are macros, so the program under test and the fixture directory
// are fixed when this test is compiled. The program runs in a scratch directory, while fixtures
// are read or copied from here by the test itself.
const std::string kProgram = STILLSTACK_PATH;
const std::string kFixtures = FIXTURES_DIR;

// A still's values: width x height pixels of R, G, B at `bits` (8 or 16).
struct Values {
    // Both dimensions count whole pixels. The builders below derive row lengths from them and
    // index rgb by them, so rgb must already hold width x height x 3 entries before a builder is
    // called.
    uint32_t width = 0;
    uint32_t height = 0;
    int bits = 8;
    // Samples are interleaved R, G, B, row by row from the top, so pixel (x, y) starts at (y *
    // width + x) * 3. A sample takes a uint16_t at either depth; at 8 bits its value stays within
    // 0 to 255, and the builders write just the low byte.
    std::vector<uint16_t> rgb;
};

// Six random bytes are drawn for a pixel at both depths, two for a sample, and at 8 bits the high
// one is dropped. The still must have at least two pixels, because the first two are overwritten
// with black and white.
Values randomValues(uint32_t width, uint32_t height, int bits, uint32_t seed)
{
    Values v{width, height, bits, {}};
    const std::vector<uint8_t> bytes = randomBytes(size_t(width) * height * 6, seed);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The shift binds tighter than the or, so this joins the bytes low first: 0x34 then 0x12
        // give 0x1234, of which 8 bits keep 0x34.
        const uint16_t word = uint16_t(bytes[i] | bytes[i + 1] << 8);
        v.rgb.push_back(bits == 8 ? uint16_t(word & 0xFF) : word);
    }
    // The extremes, so that every matrix clips somewhere.
    v.rgb[0] = v.rgb[1] = v.rgb[2] = 0;
    // The largest sample of the depth: (1 << 8) - 1 = 255, or (1 << 16) - 1 = 65535, which still
    // fits the uint16_t after the cast.
    v.rgb[3] = v.rgb[4] = v.rgb[5] = uint16_t((1u << bits) - 1);
    return v;
}

// A 2 x 2 still of one colour gives a tiny file whose frame identifies it, which is enough for the
// tests that ask which file was read and not how its pixels were converted.
Values solidValues(uint8_t r, uint8_t g, uint8_t b)
{
    Values v{2, 2, 8, {}};
    for (int p = 0; p < 4; ++p)
        v.rgb.insert(v.rgb.end(), {r, g, b});
    return v;
}

// The values a fixture's raw file holds: rgb24, rgb48le or rgb48be.
Values fixtureValues(const std::string& raw, const std::string& layout, uint32_t width,
                     uint32_t height)
{
    // Rebuilds the samples from headerless bytes; the layout word decides both the depth and the
    // byte order. Any word other than rgb24 means 16 bits, and any other than rgb24 and rgb48le is
    // taken as high byte first.
    const std::vector<uint8_t> bytes = readFileBytes(kFixtures + "/" + raw);
    Values v{width, height, layout == "rgb24" ? 8 : 16, {}};
    const size_t count = size_t(width) * height * 3;
    // An EXPECT and not an ASSERT, because an ASSERT returns without a value and this function has
    // to return one. A file of the wrong size is therefore reported and the work goes on.
    EXPECT_EQ(bytes.size(), count * (v.bits / 8)) << raw;
    // The second condition keeps a short raw file from being read past its end, leaving rgb
    // shorter than count. For 7 x 5 at 16 bits, count is 105 and the last turn needs 105 * 2 = 210
    // bytes.
    for (size_t i = 0; i < count && (i + 1) * (v.bits / 8) <= bytes.size(); ++i) {
        if (v.bits == 8)
            v.rgb.push_back(bytes[i]);
        else if (layout == "rgb48le")
            v.rgb.push_back(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
        else
            v.rgb.push_back(uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]));
    }
    return v;
}

// The values as a little-endian DPX of RGB (descriptor 50), rows on 32-bit
// boundaries.
std::vector<uint8_t> dpxOf(const Values& v)
{
    // DPX is the yardstick of these tests: the other formats are judged by whether they give the
    // frames this file gives. The bytes are laid out by hand here so that the recipe carries the
    // same samples as the TIFF and PNG builders.
    DpxRecipe recipe;
    recipe.width = v.width;
    recipe.height = v.height;
    recipe.bitSize = uint8_t(v.bits);
    recipe.descriptor = 50;
    recipe.packing = 1;
    const size_t rowBytes = size_t(v.width) * 3 * (v.bits / 8);
    for (uint32_t y = 0; y < v.height; ++y) {
        for (size_t i = 0; i < size_t(v.width) * 3; ++i) {
            const uint16_t s = v.rgb[size_t(y) * v.width * 3 + i];
            // The low byte goes first, and the high byte follows at 16 bits alone. This order has
            // to match the little-endian file that the recipe describes.
            recipe.data.push_back(uint8_t(s));
            if (v.bits == 16)
                recipe.data.push_back(uint8_t(s >> 8));
        }
        // Zero bytes fill the row up to a multiple of four. A row of 33 pixels at 8 bits is 99
        // bytes, 99 % 4 = 3, so one byte is added; a row of 12 bytes gives (4 - 0) % 4 = 0 and
        // gets none, which is what the outer remainder is for.
        recipe.data.resize(recipe.data.size() + (4 - rowBytes % 4) % 4, 0);
    }
    return buildDpx(recipe);
}

// The values as an uncompressed little-endian TIFF of RGB in one strip.
std::vector<uint8_t> tiffOf(const Values& v)
{
    // TIFF rows follow each other without padding here, unlike those of dpxOf, so the samples can
    // be copied in one pass without regard to rows.
    std::vector<uint8_t> data;
    for (uint16_t s : v.rgb) {
        data.push_back(uint8_t(s));
        if (v.bits == 16)
            data.push_back(uint8_t(s >> 8));
    }
    // The byte count handed to the tags is taken from the data just built, so the strip's stated
    // length and its real length agree at both depths.
    return buildTiff(
        stripTiffTags(v.width, v.height, uint16_t(v.bits), 3, 2, 1, uint32_t(data.size())), data);
}

// The values as a PNG of RGB (colour type 2), rows unfiltered.
std::vector<uint8_t> pngOf(const Values& v)
{
    // These are the bytes before zlib wraps them: one filter byte and then the samples, for each
    // row.
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < v.height; ++y) {
        // Each PNG row starts with a filter type, and 0 means that the samples follow as they are.
        // Without this byte the rows after it would be read one byte out of step.
        raw.push_back(0);
        for (size_t i = 0; i < size_t(v.width) * 3; ++i) {
            const uint16_t s = v.rgb[size_t(y) * v.width * 3 + i];
            // PNG stores 16-bit samples high byte first, the reverse of dpxOf and tiffOf, so the
            // high byte is pushed before the low one below.
            if (v.bits == 16)
                raw.push_back(uint8_t(s >> 8));
            raw.push_back(uint8_t(s));
        }
    }
    // Colour type 2 is fixed, so the raw rows must hold three samples a pixel at the depth passed
    // here.
    return buildPng(v.width, v.height, uint8_t(v.bits), 2, 0, zlibStored(raw));
}

// The values as a verbatim 8-bit SGI.
std::vector<uint8_t> sgiOf(const Values& v)
{
    // SGI keeps whole channels one after the other, with rows from the bottom up, so the
    // interleaved samples are reordered. For 2 x 2 pixels the red samples are taken from rgb at 6,
    // 9, 0, 3 and then the green ones at 7, 10, 1, 4. The values must be 8-bit ones, since
    // bytesPerChannel is fixed at 1.
    SgiRecipe recipe;
    recipe.bytesPerChannel = 1;
    recipe.xSize = uint16_t(v.width);
    recipe.ySize = uint16_t(v.height);
    for (int c = 0; c < 3; ++c)
        for (uint32_t y = v.height; y-- > 0;)
            for (uint32_t x = 0; x < v.width; ++x)
                recipe.samples.push_back(v.rgb[(size_t(y) * v.width + x) * 3 + size_t(c)]);
    return buildSgi(recipe);
}

// The 4:4:4 frame of 8-bit values at the defaults (matrix yuv, 8 bits).
std::vector<uint8_t> frameOf(const Values& v)
{
    // The expected frame is computed here with rgbToYuv, not taken from a second run of the
    // program. The planes lie one after the other: for 2 x 2 pixels Y is at 0 to 3, U at 4 to 7
    // and V at 8 to 11.
    const size_t pixels = size_t(v.width) * v.height;
    std::vector<uint8_t> frame(3 * pixels);
    for (size_t p = 0; p < pixels; ++p) {
        // The casts keep the low byte of a sample, so 16-bit values must be brought down to 8 bits
        // by the caller first, as the test of linear light does.
        const YuvSample s =
            rgbToYuv(uint8_t(v.rgb[3 * p]), uint8_t(v.rgb[3 * p + 1]), uint8_t(v.rgb[3 * p + 2]));
        frame[p] = s.y;
        frame[pixels + p] = s.u;
        frame[2 * pixels + p] = s.v;
    }
    return frame;
}

std::vector<uint8_t> framesOf(const std::vector<Values>& stills)
{
    // A raw output has nothing between its frames, so the expected file is the frames joined in
    // the order of the stills. An empty list gives an empty file.
    std::vector<uint8_t> all;
    for (const Values& v : stills) {
        const std::vector<uint8_t> f = frameOf(v);
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

std::string cannotOpen(const std::string& path)
{
    // The second line is the system's text for ENOENT, so this matches a still that does not exist
    // and no other failure to open one.
    return "Can't open " + path + " for read\nNo such file or directory\n";
}

std::string linearLight(const std::string& path)
{
    // The path has to be given as the program builds it: with -d . it begins with ./, and without
    // -d it is the bare file name.
    return path + " holds linear light: it needs -transfer linear|srgb|bt709|pq|hlg\n";
}

std::string progress(const std::vector<std::string>& names)
{
    // The names go in without an extension, in the order of the indices, and a still that fails is
    // listed too, because its line is printed before the failure.
    std::string text;
    for (const std::string& name : names)
        text += "current file : " + name + "\n";
    return text;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    // The first list is taken by value, so a caller's shared list of arguments stays as it was and
    // can be extended again for the next case. The order matters to the program: what is appended
    // comes later on the command line.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whether this build reads the format of a -f word (a build without its
// library refuses it, which the last tests check).
bool reads(const std::string& word)
{
    // The comparison ignores case, as the tests also pass words such as Tiff and png. A word that
    // matches no row gives false as well, and the callers then pass over their case, so a new case
    // needs a word from the table.
    for (size_t f = 0; f < kStillFormatCount; ++f)
        if (strcasecmp(word.c_str(), kStillFormats[f]->word) == 0)
            return stillFormatBuiltIn(*kStillFormats[f]);
    return false;
}

// The console text without the summary's line of threads.
std::string withoutThreadsLine(const std::string& out)
{
    // The line of threads differs between runs at different -threads by design, and cutting it out
    // lets the rest of two outputs be compared exactly. Text without such a line comes back
    // unchanged.
    const size_t at = out.find("====Threads \t\t: ");
    return at == std::string::npos ? out : out.substr(0, at) + out.substr(out.find('\n', at) + 1);
}

// TIFF and PNG stills, made by other tools (the fixtures, beside the values
// they decode to) and built here, give the frames of DPX stills of the
// same values at every matrix, depth and range.
TEST(StillstackFormats, TiffAndPngGiveTheFramesOfDpxOfTheSameValues)
{
    // files and values run in parallel: values[n] is what files[n] must decode to. The format word
    // goes to -f as written, so its mixed case in the table below is tested too.
    struct Sequence {
        std::string what;
        std::string format;
        std::string extension;
        std::vector<std::vector<uint8_t>> files;
        std::vector<Values> values;
    };
    std::vector<Sequence> sequences;
    // clang-format off
    const struct {
        const char* file;
        const char* format;
        const char* extension;
        const char* raw;
        const char* layout;
        uint32_t width, height;
    } fixtures[] = {
        {"ffmpeg_rgb48le_raw_37x21.tif", "TIFF", ".tif", "ffmpeg_rgb48le_raw_37x21.tif.rgb48le", "rgb48le", 37, 21},
        {"ffmpeg_rgb24_lzw_7x5.tif", "TIFF", ".tif", "ffmpeg_rgb24_lzw_7x5.tif.rgb24", "rgb24", 7, 5},
        {"tiffcp_rgb48_lzw_msb_strips_37x21.tif", "tiff", ".tif", "tiffcp_rgb48_lzw_msb_strips_37x21.tif.rgb48be", "rgb48be", 37, 21},
        {"imagemagick_rgb8_lzw_7x5.tif", "Tiff", ".tif", "imagemagick_rgb8_lzw_7x5.tif.rgb24", "rgb24", 7, 5},
        {"ffmpeg_rgb48be_7x5.png", "PNG", ".png", "ffmpeg_rgb48be_7x5.png.rgb48be", "rgb48be", 7, 5},
        {"ffmpeg_rgb24_7x5.png", "png", ".png", "ffmpeg_rgb24_7x5.png.rgb24", "rgb24", 7, 5},
        {"imagemagick_rgb16_adam7_37x21.png", "PNG", ".png", "imagemagick_rgb16_adam7_37x21.png.rgb48be", "rgb48be", 37, 21},
        {"ffmpeg_pal8_7x5.png", "PNG", ".png", "ffmpeg_pal8_7x5.png.rgb24", "rgb24", 7, 5},
    };
    // clang-format on
    for (const auto& f : fixtures) {
        // The expected values come from the raw file beside the fixture, so the reader under test
        // has no part in what it is compared with.
        const Values v = fixtureValues(f.raw, f.layout, f.width, f.height);
        const std::vector<uint8_t> file = readFileBytes(kFixtures + "/" + f.file);
        // The same file serves as stills 1 and 2, so that even a single fixture is run as a
        // sequence and has to give two equal frames.
        sequences.push_back({f.file, f.format, f.extension, {file, file}, {v, v}});
    }
    // A width of 33 makes 8-bit DPX rows of 99 bytes, which need padding, while the TIFF and PNG
    // rows have none. The three stills differ by seed (800 to 802 at 8 bits, 1600 to 1602 at 16),
    // so a frame out of order would show.
    for (int bits : {8, 16}) {
        std::vector<Values> values;
        for (uint32_t n = 0; n < 3; ++n)
            values.push_back(randomValues(33, 9, bits, 100 * uint32_t(bits) + n));
        Sequence tiff{"built TIFF " + std::to_string(bits), "TIFF", ".tif", {}, values};
        Sequence png{"built PNG " + std::to_string(bits), "PNG", ".png", {}, values};
        for (const Values& v : values) {
            tiff.files.push_back(tiffOf(v));
            png.files.push_back(pngOf(v));
        }
        sequences.push_back(tiff);
        sequences.push_back(png);
    }
    // Twelve settings come from the loops, four matrices by three depths, and two more add the
    // full range, one of them with Y4M output. The position of the words matters: the checks below
    // look at the fourth word and the last.
    std::vector<std::vector<std::string>> settings;
    for (const char* matrix : {"yuv", "bt601", "bt709", "bt2020"})
        for (const char* depth : {"8", "10", "16"})
            settings.push_back({"-matrix", matrix, "-depth", depth});
    settings.push_back({"-matrix", "bt709", "-range", "full", "-depth", "10"});
    settings.push_back({"-matrix", "bt2020", "-range", "full", "-depth", "16", "-format", "y4m"});

    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        if (!reads(s.format))
            continue;
        // One directory serves all settings of a sequence, so the stills are written once and the
        // two outputs are written anew by each pair of runs.
        ScratchDir dir;
        mkdir(dir.file("still").c_str(), 0755);
        mkdir(dir.file("dpx").c_str(), 0755);
        // Indices start at 1, so the number of files is also the last index.
        const std::string last = std::to_string(s.files.size());
        for (size_t n = 0; n < s.files.size(); ++n) {
            writeFileBytes(dir.file("still/take" + std::to_string(n + 1) + s.extension),
                           s.files[n]);
            writeFileBytes(dir.file("dpx/take" + std::to_string(n + 1) + ".dpx"),
                           dpxOf(s.values[n]));
        }
        for (const std::vector<std::string>& setting : settings) {
            std::string line;
            for (const std::string& word : setting)
                line += " " + word;
            SCOPED_TRACE(line);
            const std::vector<std::string> common = {"-i", "take", "-fidx", "1", "-lidx", last};
            // Both runs share the prefix, the range and the setting. They differ in the directory,
            // the output and -f, which the DPX run leaves out because DPX is the default.
            const ProgramResult still = runProgram(
                kProgram,
                joined(joined(common, {"-f", s.format, "-d", "still", "-o", "still.yuv"}), setting),
                dir.path());
            const ProgramResult dpx = runProgram(
                kProgram, joined(joined(common, {"-d", "dpx", "-o", "dpx.yuv"}), setting),
                dir.path());
            // These two stop the test, since comparing the outputs means something only when both
            // runs have finished.
            ASSERT_EQ(still.exitStatus, 0) << still.out << still.err;
            ASSERT_EQ(dpx.exitStatus, 0) << dpx.out << dpx.err;
            EXPECT_EQ(still.err, "");
            // The fourth word is the depth in the looped settings. In the two full-range ones it
            // is the word full, which is also not 8 and so counts as deep; that is right because
            // they use 10 and 16 bits. A full-range setting at 8 bits would need another way to
            // tell.
            const bool deep = setting[3] != "8";
            const std::vector<uint8_t> expected = readFileBytes(dir.file("dpx.yuv"));
            // Samples of the 4:4:4 frames, times two bytes above 8 bits. Two 7 x 5 stills give 2 *
            // 3 * 7 * 5 = 210 bytes at depth 8 and 420 at depth 10. The exact size is checked on
            // the DPX output, so two empty files cannot pass as equal.
            const size_t frames =
                s.files.size() * 3 * s.values[0].width * s.values[0].height * (deep ? 2 : 1);
            if (setting.back() == "y4m") {
                EXPECT_GT(expected.size(), frames);   // with the header and frame lines
            } else {
                EXPECT_EQ(expected.size(), frames);
            }
            EXPECT_TRUE(sameBytes(
                readFileBytes(dir.file("still.yuv")), expected,
                layout444(int32_t(s.values[0].width), int32_t(s.values[0].height), deep ? 2 : 1)));
        }
    }
}

// The stills' names: the index padded by -digits as printf's %0Nd pads it
// (the sign within the width), the extension replaced by -ext (with or
// without its dot, in the case given), TIFF's .tif or, for a still without
// one, .tiff. The "current file" lines name the index as the files do; a
// still that is missing is named with the extension looked for first.
TEST(StillstackFormats, PaddedIndicesAndOtherExtensionsNameTheStills)
{
    // The kind decides a file's contents apart from its name, which lets a case store an SGI as
    // take1.rgb or a DPX under an upper-case extension.
    enum class Kind { Dpx, Sgi, Tiff, Png };
    struct File {
        std::string name;
        Kind kind;
        // A shade stands for a whole still. Files of shade 99 are decoys under a name the program
        // must not choose, such as take1.tif beside take0001.tif with -digits 4; reading one would
        // put a wrong frame in the output.
        uint8_t shade;   // the still's red; green and blue follow from it
    };
    // With -digits 3, index -2 is spelt -02, as the sign takes one of the three places. With
    // -digits 10, index -5 becomes -000000005, while -2147483648 already has 11 characters and is
    // left whole. A case may hold files outside its range, like take-1.dpx for the range 9 to 10.
    struct Case {
        std::string what;
        std::vector<File> files;
        std::vector<std::string> args;    // after -i take -o out.yuv
        // When a still is missing, this list is one longer than frames: the line of the still that
        // could not be opened is printed, but no frame follows it.
        std::vector<std::string> lines;   // of "current file"
        std::vector<uint8_t> frames;      // the shades of the frames written
        // The whole expected stderr, compared exactly. Any text here also means that exit status 1
        // is expected.
        std::string err;                  // empty: status 0
    };
    // clang-format off
    const Case cases[] = {
        {"-digits 4", {{"take0001.tif", Kind::Tiff, 10}, {"take0002.tif", Kind::Tiff, 20},
                       {"take0003.tif", Kind::Tiff, 30}, {"take1.tif", Kind::Tiff, 99}},
         {"-f", "TIFF", "-fidx", "1", "-lidx", "3", "-digits", "4"},
         {"take0001", "take0002", "take0003"}, {10, 20, 30}, ""},
        {"negative indices, the sign within the width",
         {{"take-02.png", Kind::Png, 10}, {"take-01.png", Kind::Png, 20},
          {"take000.png", Kind::Png, 30}, {"take001.png", Kind::Png, 40}},
         {"-f", "png", "-fidx", "-2", "-lidx", "1", "-digits", "3"},
         {"take-02", "take-01", "take000", "take001"}, {10, 20, 30, 40}, ""},
        {"indices wider than the padding",
         {{"take09.dpx", Kind::Dpx, 10}, {"take10.dpx", Kind::Dpx, 20},
          {"take-1.dpx", Kind::Dpx, 30}},
         {"-fidx", "9", "-lidx", "10", "-digits", "2"}, {"take09", "take10"}, {10, 20}, ""},
        {"-digits 1 and 0 are no padding",
         {{"take-1.sgi", Kind::Sgi, 10}, {"take0.sgi", Kind::Sgi, 20}, {"take1.sgi", Kind::Sgi, 30}},
         {"-f", "SGI", "-fidx", "-1", "-lidx", "1", "-digits", "4", "-digits", "1"},
         {"take-1", "take0", "take1"}, {10, 20, 30}, ""},
        {"-digits 0",
         {{"take7.dpx", Kind::Dpx, 10}}, {"-fidx", "7", "-lidx", "7", "-digits", "0"},
         {"take7"}, {10}, ""},
        {"-digits 10",
         {{"take0000000007.dpx", Kind::Dpx, 10}, {"take-000000005.dpx", Kind::Dpx, 20}},
         {"-fidx", "7", "-lidx", "7", "-digits", "10"}, {"take0000000007"}, {10}, ""},
        {"-digits 10, negative",
         {{"take-000000005.dpx", Kind::Dpx, 20}}, {"-fidx", "-5", "-lidx", "-5", "-digits", "10"},
         {"take-000000005"}, {20}, ""},
        {"-digits 10, indices of 10 digits up to the largest, on three threads",
         {{"take2147483645.dpx", Kind::Dpx, 10}, {"take2147483646.dpx", Kind::Dpx, 20},
          {"take2147483647.dpx", Kind::Dpx, 30}},
         {"-fidx", "2147483645", "-lidx", "2147483647", "-digits", "10", "-threads", "3"},
         {"take2147483645", "take2147483646", "take2147483647"}, {10, 20, 30}, ""},
        {"-digits 10, the smallest index, 11 characters",
         {{"take-2147483648.dpx", Kind::Dpx, 40}},
         {"-fidx", "-2147483648", "-lidx", "-2147483648", "-digits", "10"},
         {"take-2147483648"}, {40}, ""},
        {"a missing still of a padded sequence",
         {{"take0001.tif", Kind::Tiff, 10}, {"take0002.tif", Kind::Tiff, 20},
          {"take0004.tif", Kind::Tiff, 40}},
         {"-f", "TIFF", "-fidx", "1", "-lidx", "4", "-digits", "4"},
         {"take0001", "take0002", "take0003"}, {10, 20}, cannotOpen("take0003.tif")},
        {".tiff for a still that has no .tif",
         {{"take1.tif", Kind::Tiff, 10}, {"take2.tiff", Kind::Tiff, 20},
          {"take3.tif", Kind::Tiff, 30}, {"take3.tiff", Kind::Tiff, 99}},
         {"-f", "TIFF", "-fidx", "1", "-lidx", "3"}, {"take1", "take2", "take3"}, {10, 20, 30}, ""},
        {"a missing TIFF is named .tif",
         {{"take1.tiff", Kind::Tiff, 10}}, {"-f", "TIFF", "-fidx", "1", "-lidx", "2"},
         {"take1", "take2"}, {10}, cannotOpen("take2.tif")},
        {"-ext rgb", {{"take1.rgb", Kind::Sgi, 10}, {"take2.rgb", Kind::Sgi, 20},
                      {"take2.sgi", Kind::Sgi, 99}},
         {"-f", "SGI", "-fidx", "1", "-lidx", "2", "-ext", "rgb"}, {"take1", "take2"}, {10, 20}, ""},
        {"-ext .bw", {{"take1.bw", Kind::Sgi, 10}},
         {"-f", "SGI", "-fidx", "1", "-lidx", "1", "-ext", ".bw"}, {"take1"}, {10}, ""},
        {"-ext DPX", {{"take1.DPX", Kind::Dpx, 10}, {"take2.DPX", Kind::Dpx, 20},
                      {"take2.dpx", Kind::Dpx, 99}},
         {"-fidx", "1", "-lidx", "2", "-ext", "DPX"}, {"take1", "take2"}, {10, 20}, ""},
        {"-ext tif has no second name", {{"take1.tif", Kind::Tiff, 10}, {"take2.tiff", Kind::Tiff, 20}},
         {"-f", "TIFF", "-fidx", "1", "-lidx", "2", "-ext", "tif"}, {"take1", "take2"}, {10},
         cannotOpen("take2.tif")},
        {"-ext and -digits", {{"take01.PNG", Kind::Png, 10}, {"take02.PNG", Kind::Png, 20}},
         {"-f", "PNG", "-fidx", "1", "-lidx", "2", "-ext", ".PNG", "-digits", "2"},
         {"take01", "take02"}, {10, 20}, ""},
        {"-ext with a longer extension", {{"take1.raw.dpx", Kind::Dpx, 10}},
         {"-fidx", "1", "-lidx", "1", "-ext", "raw.dpx"}, {"take1"}, {10}, ""},
    };
    // clang-format on
    auto shadeValues = [](uint8_t shade) {
        // Spreads one number over three channels so that different shades give different colours:
        // 10 becomes 10, 245, 65 and 99 becomes 99, 156, 109. The blue value is at most 127 + 60 =
        // 187 and cannot wrap.
        return solidValues(shade, uint8_t(255 - shade), uint8_t(shade / 2 + 60));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case is dropped as a whole if one of its files needs a library this build lacks. DPX
        // and SGI need none, so their cases run in every build.
        bool readable = true;
        for (const File& f : c.files)
            readable = readable && (f.kind != Kind::Tiff || reads("TIFF")) &&
                       (f.kind != Kind::Png || reads("PNG"));
        if (!readable)
            continue;
        ScratchDir dir;
        for (const File& f : c.files) {
            const Values v = shadeValues(f.shade);
            writeFileBytes(dir.file(f.name), f.kind == Kind::Dpx    ? dpxOf(v)
                                             : f.kind == Kind::Sgi  ? sgiOf(v)
                                             : f.kind == Kind::Tiff ? tiffOf(v)
                                                                    : pngOf(v));
        }
        // Without -d the stills are looked for in the working directory under their bare names,
        // which is why the expected messages of these cases have no ./ in front.
        const ProgramResult r =
            runProgram(kProgram, joined({"-i", "take", "-o", "out.yuv"}, c.args), dir.path());
        EXPECT_EQ(r.exitStatus, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
        // The blank line in front ties down the start of the list, so an extra line for a still
        // before the first one would fail just as one after the last would.
        EXPECT_TRUE(endsWith(r.out, "\n\n" + progress(c.lines))) << r.out;
        std::vector<Values> frames;
        for (uint8_t shade : c.frames)
            frames.push_back(shadeValues(shade));
        // Checked after failures too: the frames ahead of a missing still must be complete in the
        // output, and nothing may follow them.
        EXPECT_TRUE(
            sameBytes(readFileBytes(dir.file("out.yuv")), framesOf(frames), layout444(2, 2)));
    }
}

// The values -digits and -ext refuse, before any file is touched.
TEST(StillstackFormats, DigitsAndExtensionsOutsideTheirRangeAreRefused)
{
    // The two cases with an option and no value work because these arguments are appended last, so
    // nothing after the option could be taken for its value. The case 4x asks that the whole word
    // be a number, not just its start.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-digits", "11"}, "option -digits needs a number of digits from 0 to 10, not \"11\"\n"},
        {{"-digits", "-1"}, "option -digits needs a number of digits from 0 to 10, not \"-1\"\n"},
        {{"-digits", "4x"}, "option -digits needs a number of digits from 0 to 10, not \"4x\"\n"},
        {{"-digits", ""}, "option -digits needs a number of digits from 0 to 10, not \"\"\n"},
        {{"-ext", ""}, "option -ext needs an extension such as tif or .tif, not \"\"\n"},
        {{"-ext", "."}, "option -ext needs an extension such as tif or .tif, not \".\"\n"},
        {{"-ext", "a/b"}, "option -ext needs an extension such as tif or .tif, not \"a/b\"\n"},
        {{"-ext", "./x"}, "option -ext needs an extension such as tif or .tif, not \"./x\"\n"},
        {{"-digits"}, "option -digits needs a value\n"},
        {{"-ext"}, "option -ext needs a value\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        // A valid still at index 0 is put in place, so the refusal cannot be put down to missing
        // input, and a run that went ahead would have something to pack.
        writeFileBytes(dir.file("take0.dpx"), dpxOf(solidValues(1, 2, 3)));
        const ProgramResult r =
            runProgram(kProgram, joined({"-i", "take", "-o", "out.yuv"}, c.args), dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, c.message);
        // The directory still holds the one file written above, which shows that out.yuv was not
        // even created.
        EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"take0.dpx"});
    }
}

// The output may not be a still of the range under any name a still may
// have: for TIFF .tif and .tiff, whether the still exists or not; with
// -ext its extension alone; the index spelt as -digits spells it.
TEST(StillstackFormats, AnOutputNamedAsAStillIsRefusedUnderEveryNameAStillMayHave)
{
    if (!reads("TIFF"))
        GTEST_SKIP() << "built without libtiff";
    ScratchDir dir;
    writeFileBytes(dir.file("take1.tif"), tiffOf(solidValues(10, 20, 30)));
    writeFileBytes(dir.file("take2.tiff"), tiffOf(solidValues(40, 50, 60)));
    writeFileBytes(dir.file("take0003.tif"), tiffOf(solidValues(70, 80, 90)));
    // The links carry harmless names but lead to stills of a range, so a comparison of names alone
    // would let them through. Their targets are relative and resolve inside the scratch directory.
    ASSERT_EQ(symlink("take2.tiff", dir.file("link.yuv").c_str()), 0);
    ASSERT_EQ(symlink("take0003.tif", dir.file("padded.yuv").c_str()), 0);
    // Of the range 1 to 4, stills 3 and 4 do not exist under unpadded names, and cases below still
    // expect their names to be refused. Passing -d . is what puts ./ in front of the still in the
    // messages.
    const std::vector<std::string> tiff = {"-f",   "TIFF",  "-d", ".",     "-i",
                                           "take", "-fidx", "1",  "-lidx", "4"};
    // Stills 3 and 4 with padded indices: take0003.tif is there.
    const std::vector<std::string> padded = {"-f",    "TIFF", "-d",    ".", "-i",      "take",
                                             "-fidx", "3",    "-lidx", "4", "-digits", "4"};
    const struct {
        std::vector<std::string> args;
        std::string output;
        // The name of the still as the message gives it, which for a link is the file it leads to.
        // An empty one expects the message about the extension: take5.tiff is past the last index,
        // take01.tif is not how index 1 is spelt without -digits, and take3.tif is not how index 3
        // is spelt with -digits 4.
        std::string still;   // empty: no still of the range, but a still's name all the same
    } cases[] = {
        {tiff, "take1.tif", "./take1.tif"},
        {tiff, "take1.tiff", "./take1.tiff"},
        {tiff, "take2.tiff", "./take2.tiff"},
        {tiff, "take2.tif", "./take2.tif"},
        {tiff, "take4.tiff", "./take4.tiff"},
        {tiff, "./take4.tif", "./take4.tif"},
        {tiff, "link.yuv", "./take2.tiff"},
        {padded, "take0004.tiff", "./take0004.tiff"},
        {padded, "padded.yuv", "./take0003.tif"},
        {padded, "take-003.tif", ""},
        {padded, "take3.tif", ""},
        {joined(tiff, {"-ext", "tif"}), "take2.tif", "./take2.tif"},
        {joined(tiff, {"-ext", "rgb"}), "take3.rgb", "./take3.rgb"},
        {joined(tiff, {"-ext", "rgb"}), "take3.tiff", ""},
        {tiff, "take5.tiff", ""},
        {tiff, "take1.TIF", ""},
        {tiff, "take01.tif", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // The output goes last, so the same two argument lists serve for all outputs.
        const ProgramResult r = runProgram(kProgram, joined(c.args, {"-o", c.output}), dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        if (c.still.empty()) {
            // Refused for its extension, before anything is created.
            EXPECT_EQ(r.err, "output file " + c.output + " ends in " +
                                 c.output.substr(c.output.rfind('.')) +
                                 ", a still's extension: the frames are raw or Y4M, name them "
                                 ".yuv or .y4m\n");
        } else {
            EXPECT_EQ(r.err, "output file " + c.output + " is the input file " + c.still + "\n");
        }
    }
    // Checked once after all cases: had one of them created its output, such as take4.tiff, the
    // name would be left in this list. The expected names are in sorted order.
    EXPECT_EQ(directoryEntries(dir.path()),
              (std::vector<std::string>{"link.yuv", "padded.yuv", "take0003.tif", "take1.tif",
                                        "take2.tiff"}));
    // take2.tiff is the target of two cases, by its own name and through link.yuv, so its bytes
    // are compared to show that neither run wrote into it.
    EXPECT_TRUE(sameBytes(readFileBytes(dir.file("take2.tiff")), tiffOf(solidValues(40, 50, 60))));
}

// A still of linear light (floating-point TIFF, OpenEXR) ends the run as a
// bad still does, with the frames before it whole, at every thread count;
// as the first still it leaves no output.
TEST(StillstackFormats, AStillOfLinearLightNeedsATransfer)
{
    if (!reads("TIFF"))
        GTEST_SKIP() << "built without libtiff";
    ScratchDir dir;
    // Still 3 is the floating-point one. Still 4 is a good integer still behind it, there to show
    // that nothing after the failure is listed or packed, even when several threads are at work.
    writeFileBytes(dir.file("t1.tif"),
                   readFileBytes(kFixtures + "/ffmpeg_rgb48le_deflate_7x5.tif"));
    writeFileBytes(dir.file("t2.tif"), readFileBytes(kFixtures + "/imagemagick_rgb8_lzw_7x5.tif"));
    writeFileBytes(dir.file("t3.tif"), readFileBytes(kFixtures + "/imagemagick_float32_7x5.tif"));
    writeFileBytes(dir.file("t4.tif"), readFileBytes(kFixtures + "/ffmpeg_rgb24_lzw_7x5.tif"));
    writeFileBytes(dir.file("h1.tif"), readFileBytes(kFixtures + "/imagemagick_half_7x5.tif"));
    writeFileBytes(dir.file("e1.exr"), readFileBytes(kFixtures + "/ffmpeg_gbrp_half_none_7x5.exr"));
    writeFileBytes(dir.file("e2.exr"), readFileBytes(kFixtures + "/ffmpeg_gbrp_half_none_7x5.exr"));
    // The frames of the first two, from their values.
    std::vector<uint8_t> expectedTwo;
    {
        // 16-bit values reach matrix yuv at 8 bits by their top 8 bits.
        Values first = fixtureValues("ffmpeg_rgb48le_deflate_7x5.tif.rgb48le", "rgb48le", 7, 5);
        // frameOf keeps the low byte of a sample, so the shift puts the top byte there: 0xABCD
        // becomes 0xAB.
        for (uint16_t& s : first.rgb)
            s = uint16_t(s >> 8);
        expectedTwo =
            framesOf({first, fixtureValues("imagemagick_rgb8_lzw_7x5.tif.rgb24", "rgb24", 7, 5)});
    }
    ProgramResult one;
    // The count 1 has to come first, because its result is kept and the later ones are compared
    // with it.
    for (const std::string count : {"1", "2", "3", "8", ""}) {
        SCOPED_TRACE("-threads " + count);
        // No -o is given, so the output gets its default name, made of the prefix and _444.yuv.
        const ProgramResult r = runProgram(
            kProgram,
            withThreads({"-f", "TIFF", "-d", ".", "-i", "t", "-fidx", "1", "-lidx", "4"}, count),
            dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        // A still refused for what it holds is reported on stdout after the progress lines, unlike
        // a missing still, whose message goes to stderr. Both end with status 1.
        EXPECT_EQ(r.err, "");
        // ImageMagick's TIFFs state BT.709's PrimaryChromaticities and
        // WhitePoint.
        EXPECT_TRUE(endsWith(r.out, progress({"t1", "t2"}) +
                                        "====Colour \t\t: chromaticities BT.709 \n" +
                                        progress({"t3"}) + linearLight("./t3.tif")))
            << r.out;
        EXPECT_TRUE(sameBytes(readFileBytes(dir.file("t_444.yuv")), expectedTwo, layout444(7, 5)));
        if (count == "1") {
            one = r;
        } else {
            // Everything but the line of threads must agree with the run on one thread, including
            // the place of the colour line between the lines of stills 2 and 3.
            EXPECT_EQ(withoutThreadsLine(r.out), withoutThreadsLine(one.out));
        }
    }
    // Here the refused still is the first of the range. The names must be one letter and one
    // digit, since the checks below cut the progress name and the prefix out of them by position.
    const struct {
        std::vector<std::string> args;
        std::string still;
    } firsts[] = {
        {{"-f", "TIFF", "-i", "h", "-fidx", "1", "-lidx", "1"}, "h1.tif"},
        {{"-f", "EXR", "-i", "e", "-fidx", "1", "-lidx", "2"}, "e1.exr"},
        {{"-f", "exr", "-i", "e", "-fidx", "1", "-lidx", "2", "-threads", "4"}, "e1.exr"},
    };
    for (const auto& c : firsts) {
        SCOPED_TRACE(c.still);
        if (!exrStillsBuiltIn() && c.still.find(".exr") != std::string::npos)
            continue;   // refused as a format this build lacks (below)
        const ProgramResult r = runProgram(kProgram, c.args, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "");
        // For h1.tif the first two characters give h1, the name in the progress line. The still's
        // path has no ./ because these runs have no -d.
        EXPECT_TRUE(
            endsWith(r.out, "current file : " + c.still.substr(0, 2) + "\n" + linearLight(c.still)))
            << r.out;
        // The first character is the prefix, so this looks for h_444.yuv or e_444.yuv. A file left
        // behind here would be an output without a single frame.
        EXPECT_FALSE(fileExists(dir.file(c.still.substr(0, 1) + "_444.yuv")));
    }
}

// A still that cannot be read ends the run with the reader's two lines,
// and the frames before it stay: an OpenEXR zero-filled after its headers
// (as a crash leaves a file) is refused, not packed as a black frame; a
// TIFF under a PNG name says what it is.
TEST(StillstackFormats, ADamagedOrMisnamedStillSaysWhatWasFound)
{
    // The options in more go to both runs. The OpenEXR case needs -transfer, or its good still
    // would already be refused as linear light and the damaged one would never be reached.
    const struct {
        const char* format;
        const char* ext;
        const char* good;
        const char* bad;
        std::vector<std::string> more;
        std::string said;
    } cases[] = {
        {"EXR",
         ".exr",
         "ffmpeg_gbrp_float_zip16_7x5.exr",
         "damaged_zeroed_after_header_7x5.exr",
         {"-transfer", "srgb"},
         "read image data error\nthe offset table puts block 0 (lines 0 to 4) at byte 0, outside "
         "the blocks (bytes 400 to 759)\n"},
        {"PNG",
         ".png",
         "ffmpeg_rgb24_7x5.png",
         "ffmpeg_rgb24_lzw_7x5.tif",
         {},
         "read png file header error\nthe file starts with a TIFF header: is it a TIFF? (-f "
         "TIFF)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad);
        if (!reads(c.format))
            continue;
        ScratchDir dir;
        const std::string ext = c.ext;
        writeFileBytes(dir.file("s1" + ext), readFileBytes(kFixtures + "/" + c.good));
        writeFileBytes(dir.file("s2" + ext), readFileBytes(kFixtures + "/" + c.bad));
        writeFileBytes(dir.file("s3" + ext), readFileBytes(kFixtures + "/" + c.good));
        // The frame of the good still comes from a run over that still alone and serves as the
        // expected output of the sequence, so no conversion has to be repeated in the test.
        std::vector<std::string> alone = {"-f", c.format, "-i", "s",  "-fidx",
                                          "1",  "-lidx",  "1",  "-o", "alone.yuv"};
        alone.insert(alone.end(), c.more.begin(), c.more.end());
        ASSERT_EQ(runProgram(kProgram, alone, dir.path()).exitStatus, 0);
        const std::vector<uint8_t> first = readFileBytes(dir.file("alone.yuv"));
        // One 4:4:4 frame of 7 x 5 at 8 bits is 105 bytes. Without this check an empty file could
        // be compared with another empty one and pass.
        ASSERT_EQ(first.size(), 7u * 5 * 3);
        for (const std::string count : {"1", ""}) {
            SCOPED_TRACE("-threads " + count);
            // The order is good, bad, good. The output must hold the first frame alone, so neither
            // a frame for the bad still nor the one after it may have been written.
            std::vector<std::string> args = {"-f", c.format, "-i", "s", "-fidx", "1", "-lidx", "3"};
            args.insert(args.end(), c.more.begin(), c.more.end());
            const ProgramResult r = runProgram(kProgram, withThreads(args, count), dir.path());
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.err, "");
            // The text ends with the reader's message, so still 3 must not have been announced
            // after it.
            EXPECT_TRUE(endsWith(r.out, "current file : s2\n" + c.said)) << r.out;
            EXPECT_EQ(readFileBytes(dir.file("s_444.yuv")), first);
        }
    }
}

// Every thread count packs the same frames and prints the same text over
// TIFF and PNG sequences as one thread, a bad still among them included.
TEST(StillstackFormats, EveryThreadCountPacksTiffAndPngAsOneThread)
{
    for (const std::string format : {"TIFF", "PNG"}) {
        if (!reads(format))
            continue;
        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(format + (damaged ? ", still 5 cut short" : ""));
            ScratchDir dir;
            for (uint32_t n = 1; n <= 9; ++n) {
                // Odd stills have 8 bits and even ones 16, all of one size, so threads pick up
                // stills of differing cost and may finish out of order. The seeds differ, so
                // swapped frames would show in the bytes.
                const Values v = randomValues(41, 23, n % 2 == 0 ? 16 : 8, 7 * n);
                std::vector<uint8_t> bytes = format == "TIFF" ? tiffOf(v) : pngOf(v);
                // Still 5 lies in the middle, with more stills behind it for other threads to have
                // begun when it fails.
                if (damaged && n == 5)
                    bytes.resize(bytes.size() / 2);
                writeFileBytes(
                    dir.file("s" + std::to_string(n) + (format == "TIFF" ? ".tif" : ".png")),
                    bytes);
            }
            ProgramResult one;
            std::vector<uint8_t> oneBytes;
            for (const std::string count : {"1", "2", "3", "8", ""}) {
                SCOPED_TRACE("-threads " + count);
                const ProgramResult r =
                    runProgram(kProgram,
                               withThreads({"-f", format, "-i", "s", "-fidx", "1", "-lidx", "9",
                                            "-depth", "10", "-matrix", "bt709"},
                                           count),
                               dir.path());
                const std::vector<uint8_t> bytes = readFileBytes(dir.file("s_444.yuv"));
                // The default output name is the same for every count. Removing the file after
                // reading it keeps one run's frames from being taken for those of the next.
                std::remove(dir.file("s_444.yuv").c_str());
                if (count == "1") {
                    one = r;
                    oneBytes = bytes;
                    EXPECT_EQ(r.exitStatus, damaged ? 1 : 0) << r.out << r.err;
                    // A frame is 3 planes of 41 x 23 samples at two bytes, 5658 bytes. Nine of
                    // them make 50922, and with still 5 cut short the four before it make 22632.
                    EXPECT_EQ(bytes.size(), (damaged ? 4u : 9u) * 3 * 2 * 41 * 23);
                    continue;
                }
                // The later counts are held to the first run, not to fixed numbers, so the same
                // checks serve the whole sequence and the damaged one.
                EXPECT_EQ(r.exitStatus, one.exitStatus);
                EXPECT_EQ(r.err, one.err);
                EXPECT_EQ(withoutThreadsLine(r.out), withoutThreadsLine(one.out));
                EXPECT_TRUE(sameBytes(bytes, oneBytes, layout444(41, 23, 2)));
            }
        }
    }
}

// The list behind -f: a record per format in the formats' order, each with
// its word and usual extension; a format read through a library names it
// and its package, and a build without it refuses -f with that format
// before any file is touched, where a build with it reads on.
TEST(StillstackFormats, EveryFormatHasItsRowAndAFormatWithoutItsLibraryIsRefused)
{
    // Stops the test if the table has another length, because the loop below uses the same index
    // for rows, which has five entries. A new format needs its row added here in the table's
    // order.
    ASSERT_EQ(kStillFormatCount, 5u);
    const struct {
        ImageFormat format;
        const char* word;
        const char* extension;
        const char* library;
        const char* package;
        // Asked of each format's own function, so the expectation follows the build, while for DPX
        // and SGI it is fixed at true.
        bool builtIn;
    } rows[] = {
        {ImageFormat::Dpx, "DPX", ".dpx", nullptr, nullptr, true},
        {ImageFormat::Sgi, "SGI", ".sgi", nullptr, nullptr, true},
        {ImageFormat::Tiff, "TIFF", ".tif", "libtiff", "libtiff-dev", tiffStillsBuiltIn()},
        {ImageFormat::Png, "PNG", ".png", "libpng", "libpng-dev", pngStillsBuiltIn()},
        {ImageFormat::Exr, "EXR", ".exr", "OpenEXR", "libopenexr-dev", exrStillsBuiltIn()},
    };
    for (size_t r = 0; r < kStillFormatCount; ++r) {
        const StillFormat& row = *kStillFormats[r];
        SCOPED_TRACE(row.word);
        EXPECT_EQ(row.format, rows[r].format);
        // Compares addresses: looking a format up must give the very record in the table and not
        // an equal copy.
        EXPECT_EQ(&stillFormatOf(row.format), &row);
        EXPECT_STREQ(row.word, rows[r].word);
        EXPECT_STREQ(row.extension, rows[r].extension);
        EXPECT_EQ(stillFormatBuiltIn(row), rows[r].builtIn);
        // EXPECT_STREQ is kept to the formats read through a library; for the others the library
        // must be null, and the package is not looked at.
        if (rows[r].library == nullptr) {
            EXPECT_EQ(row.library, nullptr);
        } else {
            EXPECT_STREQ(row.library, rows[r].library);
            EXPECT_STREQ(row.package, rows[r].package);
        }
        ScratchDir dir;
        // An output of known bytes is there beforehand. It has to survive both endings below, so
        // neither the refusal of -f nor a missing first still may empty it.
        writeFileBytes(dir.file("out.yuv"), {9, 9, 9});
        // No still is written, so a build with the library gets as far as opening take1 and fails
        // there, which proves that it accepted the format.
        const ProgramResult run = runProgram(
            kProgram, {"-f", row.word, "-i", "take", "-fidx", "1", "-lidx", "2", "-o", "out.yuv"},
            dir.path());
        EXPECT_EQ(run.exitStatus, 1);
        if (stillFormatBuiltIn(row)) {
            EXPECT_EQ(run.err, cannotOpen(std::string("take1") + row.extension));
        } else {
            EXPECT_EQ(run.err, std::string("option -f ") + row.word + " needs a build with " +
                                   row.library + " (apt-get install " + row.package +
                                   ", then rebuild)\n");
            // The refusal must come before the first still is announced.
            EXPECT_EQ(run.out.find("current file"), std::string::npos);
        }
        EXPECT_EQ(readFileBytes(dir.file("out.yuv")), (std::vector<uint8_t>{9, 9, 9}));
    }
    // The positions 0, 2, 3 and 4 are DPX, TIFF, PNG and OpenEXR, as the loop above has just
    // checked.
    EXPECT_STREQ(kStillFormats[2]->otherExtension, ".tiff");
    EXPECT_TRUE(kStillFormats[2]->mayHoldLinearLight && kStillFormats[4]->mayHoldLinearLight);
    EXPECT_FALSE(kStillFormats[0]->mayHoldLinearLight || kStillFormats[3]->mayHoldLinearLight);
}

// What docs/performance.md says of large stills at -memory 1024: the
// default threads (on its 15 CPUs) and the line that says the budget
// holds them back, from headers of those stills (their data left out:
// the peek reads the header alone); and the ranges of default counts the
// README and the manual page give, over every layout, matrix, depth and
// size, on as many CPUs as the rule wants.
TEST(StillstackFormats, TheDocumentedCountsAreWhatTheProgramComputes)
{
    const auto textOf = [](const std::string& path) {
        const std::vector<uint8_t> bytes = readFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string performance = textOf(kFixtures + "/../../docs/performance.md");
    std::string readme = textOf(kFixtures + "/../../README.md");
    std::string manual = textOf(kFixtures + "/../../docs/man/stillstack.1");
    // The sentences looked for in these two may be wrapped at any word, so their line breaks are
    // turned into spaces. The performance text keeps its lines, because its table rows are cut out
    // at the line break.
    for (std::string* text : {&readme, &manual})
        for (char& c : *text)
            c = c == '\n' ? ' ' : c;
    // Builds an OpenEXR of the stated size with a single block of data, so even an 8K still stays
    // small on disk. The windows include their last pixel, hence w - 1: a width of 3840 runs from
    // 0 to 3839.
    const auto exrHeader = [](int32_t w, int32_t h) {
        ExrRecipe r;
        r.channels = {{"B", 1}, {"G", 1}, {"R", 1}};
        const int32_t window[4] = {0, 0, w - 1, h - 1};
        std::copy(window, window + 4, r.dataWindow);
        std::copy(window, window + 4, r.displayWindow);
        r.compression = 3;    // ZIP, blocks of 16 lines, as ffmpeg writes it
        r.linesWritten = 1;   // the offset table whole, one block of data
        return buildExr(r);
    };
    // The tags state a strip of w * h * 6 bytes, three samples of two bytes a pixel, while 64
    // bytes follow. For 7680 x 4320 that is 199065600, which still fits in 32 bits.
    const auto tiffHeader = [](uint32_t w, uint32_t h) {
        return buildTiff(stripTiffTags(w, h, 16, 3, 2, 1, w * h * 6), std::vector<uint8_t>(64));
    };
    // The run of stills s0, s1, ... in dir.
    const auto optionsFor = [](ImageFormat format, const ScratchDir& dir) {
        PackerOptions options;
        options.format = format;
        options.hasDirectory = true;
        options.directory = dir.path();
        options.prefix = "s";
        return options;
    };
    const ColourSettings pqBt2020{10, ColourMatrix::Bt2020, false};
    const ColourSettings tiffBt709{10, ColourMatrix::Bt709, false};
    const struct {
        // Must equal the cell in the document letter for letter, since the row is found by
        // searching for it between its bars.
        const char* row;   // the table's first cell
        ImageFormat format;
        const char* name;
        std::vector<uint8_t> bytes;
        ColourSettings colour;
    } stills[] = {
        {"OpenEXR 3840 x 2160", ImageFormat::Exr, ".exr", exrHeader(3840, 2160), pqBt2020},
        {"OpenEXR 7680 x 4320", ImageFormat::Exr, ".exr", exrHeader(7680, 4320), pqBt2020},
        {"TIFF 3840 x 2160", ImageFormat::Tiff, ".tif", tiffHeader(3840, 2160), tiffBt709},
        {"TIFF 7680 x 4320", ImageFormat::Tiff, ".tif", tiffHeader(7680, 4320), tiffBt709},
    };
    for (const auto& still : stills) {
        SCOPED_TRACE(still.row);
        if (!stillFormatBuiltIn(stillFormatOf(still.format)))
            continue;
        ScratchDir dir;
        // Six stills of the same header match the range that lastIdx = 5 sets.
        for (int k = 0; k < 6; ++k)
            writeFileBytes(dir.file("s" + std::to_string(k) + still.name), still.bytes);
        PackerOptions options = optionsFor(still.format, dir);
        options.lastIdx = 5;
        options.colour = still.colour;
        // The OpenEXR stills hold linear light and are counted with a transfer, as they could not
        // be packed without one; the TIFF ones are counted without.
        options.transferGiven = still.format == ImageFormat::Exr;
        options.transfer = Transfer::Pq;
        options.memoryBytes = int64_t(1024) << 20;
        // The number of CPUs is passed in, so the result does not depend on the machine running
        // the test. The threads are stored in the options before the hint is asked for, because
        // the hint is worked out from the same options.
        options.threads = stillThreadsFor(stillWorkOf(options), 15);
        const std::string hint = memoryBudgetHint(options);
        const std::string line = hint.empty() ? "none" : "`" + hint + "`";
        const size_t at = performance.find("| " + std::string(still.row) + " |");
        ASSERT_NE(at, std::string::npos);
        const std::string row = performance.substr(at, performance.find('\n', at) - at);
        // Two forms of the row's end pass. It may close with the count and the hint in backquotes,
        // or with none; and where there is no hint, further words may follow none in the cell.
        EXPECT_TRUE(endsWith(row, "| " + std::to_string(options.threads) + " | " + line + " |") ||
                    (hint.empty() && row.find("| " + std::to_string(options.threads) + " | none") !=
                                         std::string::npos))
            << row << "\nthe program: " << options.threads << " threads, " << line;
    }

    // The README's ranges: integer stills without -transfer, OpenEXR with
    // one (without -primaries).
    struct Range {
        // The bounds start far outside the counts expected, so the first count computed replaces
        // them both.
        int least = 1 << 30;
        int most = 0;
    };
    // Tries 12 combinations for a layout: two matrices, three depths and two sizes, 25344 and
    // 33177600 pixels. The least and most threads over them make the range that the documents
    // state.
    const auto countsOf = [](std::vector<StillLayout> layouts, int32_t transferCost) {
        Range range;
        for (StillLayout layout : layouts)
            for (ColourMatrix matrix : {ColourMatrix::Yuv, ColourMatrix::Bt709})
                for (int32_t depth : {8, 10, 16})
                    for (uint64_t pixels : {uint64_t(176 * 144), uint64_t(7680) * 4320}) {
                        StillWork work =
                            stillWorkFor(layout, pixels, ColourSettings{depth, matrix, false});
                        // Adds the cost of the transfer by hand, since stillWorkFor is given the
                        // layout, size and colour settings but no transfer.
                        work.produceCost += transferCost;
                        // 256 CPUs are meant to be more than the rule asks for, so that the range
                        // shows the rule and not a limit of the machine.
                        const int threads = stillThreadsFor(work, 256);
                        range.least = std::min(range.least, threads);
                        range.most = std::max(range.most, threads);
                    }
        return range;
    };
    // What stillWorkOf adds for -transfer: the still of the table above.
    int32_t transferCost = 0;
    {
        ScratchDir dir;
        writeFileBytes(dir.file("s0.exr"), exrHeader(64, 64));
        PackerOptions options = optionsFor(ImageFormat::Exr, dir);
        options.transferGiven = true;
        // The extra cost is the difference between the work with a transfer and the plain work of
        // the same layout. One side is a still of 4096 pixels and the other is given 1, so this
        // holds as long as produceCost does not depend on the size. Without OpenEXR the fixed 400
        // is used; it has to equal that difference, or the claim below changes with the build.
        if (stillFormatBuiltIn(kExrFormat))
            transferCost = stillWorkOf(options).produceCost -
                           stillWorkFor(StillLayout::ExrBlocks, 1, options.colour).produceCost;
        else
            transferCost = 400;
    }
    const Range integers =
        countsOf({StillLayout::Dpx10Words, StillLayout::DpxRows, StillLayout::SgiVerbatim,
                  StillLayout::SgiRunLength, StillLayout::TiffStrips},
                 0);
    const Range png = countsOf({StillLayout::PngRows}, 0);
    const Range exr = countsOf({StillLayout::ExrBlocks}, transferCost);
    const auto span = [](const Range& r) {
        return std::to_string(r.least) + " to " + std::to_string(r.most);
    };
    // The sentence is put together from computed numbers and must be in both documents word for
    // word. A change to the costs or to the thread rule therefore fails here until the README and
    // the manual page are brought into line.
    const std::string claim = span(integers) + " for DPX, SGI and integer TIFF, " + span(png) +
                              " for PNG and " + span(exr) + " for OpenEXR";
    EXPECT_NE(readme.find("write: " + claim + ", at most the CPUs;"), std::string::npos) << claim;
    EXPECT_NE(manual.find("the CPUs: " + claim + ", whose"), std::string::npos) << claim;
}

// The memory budget and the default thread count take a still's size from
// its peek: the first still's pixels and the cost of its layout.
TEST(StillstackFormats, TheDefaultThreadsTakeTheFirstStillsSizeFromItsPeek)
{
    // The directory is shared by the cases, so each removes its still at the end. With s1.tif left
    // in place, the second case would find it ahead of its own s1.tiff.
    ScratchDir dir;
    const struct {
        ImageFormat format;
        std::string name;
        std::vector<uint8_t> bytes;
        // Width times height of the still built in the same row: 1000 x 600, 30 x 20 and 700 x
        // 800.
        uint64_t pixels;
        StillLayout layout;
    } cases[] = {
        {ImageFormat::Tiff, "s1.tif", tiffOf(randomValues(1000, 600, 16, 1)), 600000,
         StillLayout::TiffStrips},
        {ImageFormat::Tiff, "s1.tiff", tiffOf(randomValues(30, 20, 8, 1)), 600,
         StillLayout::TiffStrips},
        {ImageFormat::Png, "s1.png", pngOf(randomValues(700, 800, 8, 1)), 560000,
         StillLayout::PngRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!stillFormatBuiltIn(stillFormatOf(c.format)))
            continue;
        writeFileBytes(dir.file(c.name), c.bytes);
        PackerOptions options;
        options.format = c.format;
        options.hasDirectory = true;
        options.directory = dir.path();
        options.prefix = "s";
        options.firstIdx = options.lastIdx = 1;
        const StillWork work = stillWorkOf(options);
        EXPECT_EQ(work.pixels, c.pixels);
        EXPECT_EQ(work.produceCost, stillWorkFor(c.layout, c.pixels, options.colour).produceCost);
        // Rules out the cost of an unknown layout, which would mean that the peek had not
        // recognised the still.
        EXPECT_NE(work.produceCost,
                  stillWorkFor(StillLayout::Unknown, 1, options.colour).produceCost);
        uint32_t width = 0, height = 0;
        int64_t bytes = 0;
        // The path comes from stillPath, so the .tiff case also checks that the second extension
        // is tried when there is no .tif.
        ASSERT_TRUE(
            peekImageSize(stillPath(options, 1).c_str(), c.format, &width, &height, &bytes));
        // The least is six bytes a pixel, three samples of 16 bits, even for the 8-bit stills: 600
        // pixels must give 3600 or more, although the samples in the file take 1800.
        EXPECT_GE(bytes, int64_t(c.pixels) * 6);
        std::remove(dir.file(c.name).c_str());
    }
}

// storeSamples, which the TIFF, PNG and OpenEXR readers store every
// decoded row with, takes the common layouts apart for speed: it must
// store exactly the values of the sample-by-sample definition, for every
// sample type, layout and count, and nothing outside the pixels it is
// given (the guard values around them stay).
TEST(StillSamples, StoringGivesTheValuesOfTheDefinitionForEveryLayout)
{
    const SampleType types[] = {SampleType::U8, SampleType::U16, SampleType::U16Big,
                                SampleType::Half, SampleType::Float32};
    uint32_t seed = 1;
    for (SampleType type : types) {
        // Bytes of one sample: 1 for U8, 4 for Float32 and 2 for the other three, Half included.
        // It sizes the source, so a new sample type of another width has to be added here.
        const size_t sampleBytes = type == SampleType::U8 ? 1 : type == SampleType::Float32 ? 4 : 2;
        const bool linear = sampleTypeIsFloat(type);
        // step is the number of samples from one pixel to the next, so steps larger than channels
        // cover rows with samples that have to be skipped.
        for (size_t step = 1; step <= 5; ++step) {
            for (const bool grey : {false, true}) {
                // first and channels together stay within the three channels of the raster, which
                // leaves six pairs, from a single channel to all three at once.
                for (int first = 0; first < 3; ++first) {
                    for (int channels = 1; first + channels <= 3; ++channels) {
                        // A colour pixel must bring at least as many samples as there are channels
                        // to store, or the last pixel would be read past the end of the source.
                        // Grey is exempt from this limit.
                        if (!grey && size_t(channels) > step)
                            continue;
                        for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(16),
                                             size_t(33), size_t(100)}) {
                            for (size_t firstPixel : {size_t(0), size_t(3)}) {
                                SCOPED_TRACE("type " + std::to_string(int(type)) + ", step " +
                                             std::to_string(step) + (grey ? ", grey" : "") +
                                             ", first " + std::to_string(first) + ", channels " +
                                             std::to_string(channels) + ", count " +
                                             std::to_string(count) + " from pixel " +
                                             std::to_string(firstPixel));
                                // The extra byte keeps the source from being empty when count is
                                // 0, so data() still points at something. The seed moves on with
                                // each use, so every combination gets bytes of its own.
                                const std::vector<uint8_t> src =
                                    randomBytes(count * step * sampleBytes + 1, seed++);
                                // Leaves firstPixel untouched pixels before the stored ones and
                                // two after them. Starting at pixel 3 with a count of 7, the row
                                // is 12 pixels wide.
                                const uint32_t width = uint32_t(firstPixel + count + 2);
                                // Both rasters start from the same guard bytes.
                                const std::vector<uint8_t> guard =
                                    randomBytes(size_t(width) * 3 * 4, seed++);
                                // The buffers have four bytes a sample, enough for floats. With
                                // 16-bit pixels the second half is not part of the raster and acts
                                // as a further guard.
                                std::vector<uint8_t> fast = guard, plain = guard;
                                RgbRaster a{width, 1, 16, nullptr, nullptr};
                                RgbRaster b = a;
                                // Exactly one of the two pointers is set, by the sample type:
                                // floating-point samples go to the linear raster and integer ones
                                // to the 16-bit pixels.
                                if (linear) {
                                    a.linear = reinterpret_cast<float*>(fast.data());
                                    b.linear = reinterpret_cast<float*>(plain.data());
                                } else {
                                    a.pixels = reinterpret_cast<uint16_t*>(fast.data());
                                    b.pixels = reinterpret_cast<uint16_t*>(plain.data());
                                }
                                storeSamples(src.data(), type, step, count, grey, first, channels,
                                             &a, firstPixel);
                                storeSamplesReference(src.data(), type, step, count, grey, first,
                                                      channels, &b, firstPixel);
                                // Compares the whole buffers, so a wrong value and a write outside
                                // the given pixels or channels both show up as a difference.
                                ASSERT_TRUE(sameBytes(fast, plain));
                                // The definition writes what it is given: a store of
                                // any pixel changes the bytes, unless all are equal.
                                if (count > 0 && !grey && channels == 3) {
                                    // Two stores that did nothing would agree with each other, so
                                    // the plain one must be seen to change the guard bytes.
                                    ASSERT_NE(plain, guard);
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

}   // namespace
