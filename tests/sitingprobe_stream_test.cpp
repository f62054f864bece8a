// sitingprobe on encoded streams, as users run it: quartersieve's files
// through x264, x265 and aomenc with true and false claims of their
// siting, in raw bitstreams, MKV and MP4; a 10-bit HEVC; a ProRes 4:2:2
// from ffmpeg; a reference that is a stream; what the report says the
// streams claim; and the refusals. The streams are made here by the
// encoders (each test is skipped, saying why, where one is missing).
#include "probe_stream.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kProbe = SITINGPROBE_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;

ProgramResult shell(const ScratchDir& dir, const std::string& line)
{
    return runShell(line, dir.path());
}

// Why a test cannot run here, "" when it can.
std::string missingTools(const std::vector<const char*>& tools)
{
    if (!streamsBuiltIn())
        return "built without libavformat: no stream is read";
    std::string missing;
    for (const char* tool : tools)
        if (!haveTool(tool))
            missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing.empty() ? "" : missing + " not installed";
}

ProgramResult probe(const ScratchDir& dir, const std::vector<std::string>& args)
{
    return runProgram(kProbe, args, dir.path());
}

// x265, lossless and without B-frames, on 320 x 180 frames: --input and -o
// follow.
const std::string kX265 =
    "x265 --log-level error --no-progress --input-res 320x180 --fps 25 --lossless --bframes 0";
// ref.yuv as FFV1 4:4:4 in MKV, lossless.
const std::string kFfv1Reference =
    "ffmpeg -v error -y -f rawvideo -pix_fmt yuv444p -s 320x180 -i ref.yuv -c:v ffv1 ref.mkv";

// 320 x 180, 3 frames of ffmpeg's testsrc2 as raw 4:4:4 (ref.yuv, or
// ref10.yuv at 10 bits), and quartersieve's 4:2:0 of it at -phase 0 2
// (left: (0, 0.5)) as left.yuv / left10.yuv.
void makeMaterial(const ScratchDir& dir, int depth)
{
    const std::string d = depth == 8 ? "" : "10";
    const ProgramResult made = shell(
        dir, "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 3 -pix_fmt " +
                 std::string(depth == 8 ? "yuv444p" : "yuv444p10le") + " -f rawvideo ref" + d +
                 ".yuv");
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const ProgramResult left = runProgram(kQuartersieve,
                                          {"320", "180", "ref" + d + ".yuv", "left" + d + ".yuv",
                                           "-phase", "0", "2", "-depth", std::to_string(depth)},
                                          dir.path());
    ASSERT_EQ(left.exitStatus, 0) << left.err;
}

// The two positions and the warnings of a JSON report.
void expectAt(const std::string& json, const std::string& across, const std::string& down,
              const std::string& what)
{
    EXPECT_EQ(jsonText(json, "", "horizontal"), across) << what << ": " << json;
    EXPECT_EQ(jsonText(json, "", "vertical"), down) << what << ": " << json;
}

// The 8-bit material in a scratch folder, where ffmpeg and the libraries
// are there to make and read streams.
class SitingProbeStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = missingTools({"ffmpeg"});
        if (!missing.empty())
            GTEST_SKIP() << missing;
        makeMaterial(dir, 8);
    }
    // Runs the shell line in the folder: it must succeed.
    void make(const std::string& line)
    {
        const ProgramResult made = shell(dir, line);
        ASSERT_EQ(made.exitStatus, 0) << line << ": " << made.out << made.err;
    }
    ScratchDir dir;
};

// Each encoder, lossless, tells a siting of its own: the true one (left)
// and a false one. In its own bitstream, in MKV and in MP4 (remuxed by
// ffmpeg), the probe finds the chroma at left, shows the claim, and adds
// the line only for the false one.
TEST_F(SitingProbeStreams, EncodersTellingTrueAndFalseSitingsInEachContainer)
{
    const struct {
        const char* tool;
        std::string encode;   // left.yuv to the output
        const char* extension;
        int locType;
        const char* claimed;
    } cases[] = {
        {"x264",
         "x264 --quiet --no-progress --qp 0 --bframes 0 --input-res 320x180 --fps 25 --chromaloc 0",
         "264", 0, "left"},
        {"x264",
         "x264 --quiet --no-progress --qp 0 --bframes 0 --input-res 320x180 --fps 25 --chromaloc 1",
         "264", 1, "centre"},
        {"x265", kX265 + " --chromaloc 0", "hevc", 0, "left"},
        {"x265", kX265 + " --chromaloc 2", "hevc", 2, "top-left"},
        {"aomenc",
         "aomenc --quiet --lossless=1 --cpu-used=6 --i420 --width=320 --height=180 --fps=25/1 "
         "--ivf --chroma-sample-position=vertical",
         "ivf", 0, "left"},
        {"aomenc",
         "aomenc --quiet --lossless=1 --cpu-used=6 --i420 --width=320 --height=180 --fps=25/1 "
         "--ivf --chroma-sample-position=colocated",
         "ivf", 2, "top-left"},
    };
    // A raw bitstream has no times, which the containers need: the frame
    // numbers, the encoders making no B-frames.
    const std::string kTimes = "-bsf:v setts=ts=N";
    int ran = 0;
    for (const auto& c : cases) {
        if (!haveTool(c.tool))
            continue;
        ++ran;
        const std::string coded = std::string("t.") + c.extension;
        const std::string input = std::string(c.tool) == "x265" ? " --input left.yuv -o " : " -o ";
        const std::string tail = std::string(c.tool) == "x265" ? "" : " left.yuv";
        ASSERT_NO_FATAL_FAILURE(make(c.encode + input + coded + tail +
                                     " 2>&1 && ffmpeg -v error -y -i " + coded + " -c copy " +
                                     kTimes + " t.mkv && ffmpeg -v error -y -i " + coded +
                                     " -c copy " + kTimes + " t.mp4"));
        const std::string line = std::string("the stream says ") + c.claimed +
                                 " (chroma_sample_loc_type " + std::to_string(c.locType) +
                                 "); its chroma sits at left (0, 0.5)";
        for (const std::string& file : {coded, std::string("t.mkv"), std::string("t.mp4")}) {
            const std::string what = c.encode + " in " + file;
            const ProgramResult r = probe(dir, {"320", "180", "ref.yuv", file, "-json"});
            ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err, "") << what;
            expectAt(r.out, "0", "0.5", what);
            EXPECT_EQ(jsonText(r.out, "", "luma_psnr"), "null") << what << ": lossless";
            EXPECT_EQ(jsonText(r.out, "claims", "chroma_sample_loc_type"),
                      std::to_string(c.locType))
                << what << ": " << r.out;
            EXPECT_EQ(jsonText(r.out, "claims", "chroma_location"),
                      std::string("\"") + c.claimed + "\"")
                << what;
            EXPECT_EQ(jsonText(r.out, "claims", "pix_fmt"), "\"yuv420p\"") << what;
            const std::string warnings =
                c.locType == 0 ? "\"warnings\": []}" : "\"warnings\": [\"" + line + "\"]}";
            EXPECT_NE(r.out.find(warnings), std::string::npos) << what << ": " << r.out;
            const ProgramResult text = probe(dir, {"320", "180", "ref.yuv", file});
            ASSERT_EQ(text.exitStatus, 0) << what << ": " << text.err;
            EXPECT_NE(text.out.find(std::string("  chroma_location:   ") + c.claimed +
                                    " (chroma_sample_loc_type " + std::to_string(c.locType) +
                                    ")\n"),
                      std::string::npos)
                << what << ": " << text.out;
            EXPECT_EQ(text.out.find("warning: " + line + "\n") != std::string::npos, c.locType != 0)
                << what << ": " << text.out;
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "none of x264, x265, aomenc is installed";
}

// A 10-bit HEVC: the depth comes from the stream (a raw reference takes it
// too), -depth must agree; the report is the same bytes at every thread
// count (libavcodec's threads included).
TEST_F(SitingProbeStreams, A10BitHevcTellsItsDepthAndEveryThreadCountAgrees)
{
    if (!haveTool("x265"))
        GTEST_SKIP() << "x265 not installed";
    makeMaterial(dir, 10);
    ASSERT_NO_FATAL_FAILURE(make(kX265 + " --input left10.yuv --input-depth 10 --output-depth 10 "
                                         "--chromaloc 0 -o t10.hevc"));
    std::string first;
    for (const char* threads : {"1", "3", "16"}) {
        for (const bool depthGiven : {false, true}) {
            std::vector<std::string> args{"320",   "180",      "ref10.yuv", "t10.hevc",
                                          "-json", "-threads", threads};
            if (depthGiven)
                args.insert(args.end(), {"-depth", "10"});
            const ProgramResult r = probe(dir, args);
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            expectAt(r.out, "0", "0.5", "10-bit HEVC");
            EXPECT_EQ(jsonText(r.out, "", "depth"), "10");
            EXPECT_EQ(jsonText(r.out, "claims", "pix_fmt"), "\"yuv420p10le\"");
            EXPECT_EQ(jsonText(r.out, "", "luma_psnr"), "null");
            if (first.empty())
                first = r.out;
            EXPECT_EQ(r.out, first) << "-threads " << threads;
        }
    }
}

// An MKV whose ChromaSiting tells another siting than its HEVC bitstream's
// VUI (rewritten by ffmpeg's hevc_metadata, the container keeping what the
// bitstream said before): both are shown, and each that is false gets its
// line.
TEST_F(SitingProbeStreams, AContainerThatTellsAnotherSitingThanItsBitstream)
{
    if (!haveTool("x265"))
        GTEST_SKIP() << "x265 not installed";
    const struct {
        int encoded;     // --chromaloc: what the container keeps
        int rewritten;   // the VUI's
    } cases[] = {{0, 1}, {1, 0}};
    const char* const names[] = {"left", "centre"};
    for (const auto& c : cases) {
        const std::string what = "--chromaloc " + std::to_string(c.encoded) + " rewritten to " +
                                 std::to_string(c.rewritten);
        ASSERT_NO_FATAL_FAILURE(make(kX265 + " --input left.yuv --chromaloc " +
                                     std::to_string(c.encoded) +
                                     " -o t.hevc && ffmpeg -v error -y -i t.hevc -c copy -bsf:v "
                                     "hevc_metadata=chroma_sample_loc_type=" +
                                     std::to_string(c.rewritten) + ",setts=ts=N t.mkv"));
        const ProgramResult r = probe(dir, {"320", "180", "ref.yuv", "t.mkv"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const auto said = [&](int type) {
            return std::string(names[type]) + " (chroma_sample_loc_type " + std::to_string(type) +
                   ")";
        };
        EXPECT_NE(r.out.find("  chroma_location:   " + said(c.rewritten) + "; the container says " +
                             said(c.encoded) + "\n"),
                  std::string::npos)
            << what << ": " << r.out;
        const std::string who = c.rewritten == 0 ? "the container" : "the stream";
        const std::string warning =
            "\nwarning: " + who + " says " + said(1) + "; its chroma sits at left (0, 0.5)\n";
        EXPECT_TRUE(endsWith(r.out, warning)) << what << ": " << r.out;
    }
}

// ProRes 4:2:2 (prores_ks, lossy) of quartersieve's 4:2:2 at phase 0, in
// a MOV: read at left within a sixteenth, the claims as the file has them.
TEST_F(SitingProbeStreams, AProRes422FromFfmpeg)
{
    makeMaterial(dir, 10);
    const ProgramResult sub = runProgram(kQuartersieve,
                                         {"320", "180", "ref10.yuv", "t422.yuv", "-subsample",
                                          "422", "-phase", "0", "0", "-depth", "10"},
                                         dir.path());
    ASSERT_EQ(sub.exitStatus, 0) << sub.err;
    ASSERT_NO_FATAL_FAILURE(make("ffmpeg -v error -y -f rawvideo -pix_fmt yuv422p10le -s 320x180 "
                                 "-i t422.yuv -c:v prores_ks -profile:v 3 p.mov"));
    const ProgramResult r = probe(dir, {"320", "180", "ref10.yuv", "p.mov", "-json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(jsonText(r.out, "", "subsampling"), "\"4:2:2\"");
    expectAt(r.out, "0", "null", "ProRes 4:2:2");
    EXPECT_NE(
        r.out.find("\"claims\": {\"container\": \"mov,mp4,m4a,3gp,3g2,mj2\", \"codec\": "
                   "\"prores\", \"pix_fmt\": \"yuv422p10le\", \"chroma_location\": null, "
                   "\"chroma_sample_loc_type\": null, \"container_chroma_location\": null, "
                   "\"container_chroma_sample_loc_type\": null, \"color_range\": \"limited\", "
                   "\"video_full_range_flag\": 0, \"matrix\": \"unspecified\", "
                   "\"matrix_coefficients\": 2, \"transfer\": \"unspecified\", "
                   "\"transfer_characteristics\": 2, \"primaries\": \"unspecified\", "
                   "\"colour_primaries\": 2, \"field_order\": \"progressive\"}"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"warnings\": []"), std::string::npos) << r.out;
    const ProgramResult text = probe(dir, {"320", "180", "ref10.yuv", "p.mov"});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_NE(text.out.find("\nThe test stream claims (mov,mp4,m4a,3gp,3g2,mj2, prores, "
                            "yuv422p10le):\n"
                            "  chroma_location:   unspecified\n"
                            "  color_range:       limited (video_full_range_flag 0)\n"
                            "  matrix:            unspecified (matrix_coefficients 2)\n"
                            "  transfer:          unspecified (transfer_characteristics 2)\n"
                            "  primaries:         unspecified (colour_primaries 2)\n"
                            "  field order:       progressive\n"),
              std::string::npos)
        << text.out;
}

// A reference that is a stream (FFV1 4:4:4 in MKV, lossless) measures as
// the raw one does; a raw file is never read as a stream, whatever its name
// and first bytes; a raw or Y4M test has claims null.
TEST_F(SitingProbeStreams, AStreamReferenceAndRawFilesUnderStreamNames)
{
    if (!haveTool("x265"))
        GTEST_SKIP() << "x265 not installed";
    ASSERT_NO_FATAL_FAILURE(make(kFfv1Reference + " && " + kX265 +
                                 " --input left.yuv -o t.hevc && cp left.yuv raw.hevc"));
    const ProgramResult raw = probe(dir, {"320", "180", "ref.yuv", "left.yuv", "-json"});
    ASSERT_EQ(raw.exitStatus, 0) << raw.err;
    EXPECT_NE(raw.out.find("\"claims\": null"), std::string::npos) << raw.out;
    const ProgramResult fromStream = probe(dir, {"320", "180", "ref.mkv", "left.yuv", "-json"});
    ASSERT_EQ(fromStream.exitStatus, 0) << fromStream.err;
    const std::string after = "\"width\"";
    EXPECT_EQ(fromStream.out.substr(fromStream.out.find(after)),
              raw.out.substr(raw.out.find(after)));
    // -frames 2 of a stream reference: its frames are still all counted.
    const ProgramResult two = probe(dir, {"320", "180", "ref.mkv", "t.hevc", "-frames", "2"});
    ASSERT_EQ(two.exitStatus, 0) << two.err;
    EXPECT_NE(two.out.find("320 x 180, 4:2:0, 8 bits, 2 of 3 frames\n"), std::string::npos)
        << two.out;
    // A test stream longer than the reference: the reference's frames are
    // probed, and the stream's are all counted.
    std::vector<uint8_t> shorter = readFileBytes(dir.file("ref.yuv"));
    shorter.resize(2 * 3 * 320 * 180);
    writeFileBytes(dir.file("ref2.yuv"), shorter);
    const ProgramResult longer = probe(dir, {"320", "180", "ref2.yuv", "t.hevc", "-json"});
    ASSERT_EQ(longer.exitStatus, 0) << longer.err;
    EXPECT_EQ(jsonText(longer.out, "", "frames"), "2");
    EXPECT_EQ(jsonText(longer.out, "", "test_frames"), "3");
    EXPECT_EQ(jsonText(longer.out, "", "luma_psnr"), "null") << longer.out;

    // Raw frames under a stream's name, and a stream's bytes padded to
    // whole raw frames: raw, both (the padded one's bytes are no picture,
    // so its planes may not be placed: status 3, with the report).
    std::vector<uint8_t> padded = readFileBytes(dir.file("t.hevc"));
    padded.resize(3 * 320 * 180 * 3 / 2, 0);
    writeFileBytes(dir.file("padded.hevc"), padded);
    for (const char* file : {"raw.hevc", "padded.hevc"}) {
        const ProgramResult r = probe(dir, {"320", "180", "ref.yuv", file, "-json"});
        EXPECT_TRUE(r.exitStatus == 0 || (r.exitStatus == 3 && std::string(file) == "padded.hevc"))
            << file << ": " << r.exitStatus << " " << r.err;
        EXPECT_NE(r.out.find("\"claims\": null"), std::string::npos) << file << ": " << r.out;
    }
}

// What the probe refuses of a stream: status 1, the message alone on
// standard error, nothing on standard output, and no file left behind in
// the temporary folder.
TEST_F(SitingProbeStreams, Refusals)
{
    if (!haveTool("x265"))
        GTEST_SKIP() << "x265 not installed";
    ASSERT_NO_FATAL_FAILURE(
        make(kX265 + " --input left.yuv -o t.hevc && " + kX265 +
             " --input left.yuv --frames 2 -o two.hevc && ffmpeg -v error -y -f rawvideo -pix_fmt "
             "yuv420p -s 320x180 -i left.yuv -pix_fmt nv12 -c:v rawvideo nv12.nut && " +
             kFfv1Reference +
             " && ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 320x180 -i left.yuv -c:v ffv1 "
             "left.mkv && ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 320x180 -i left.yuv "
             "-c:v ffv1 -field_order tt fields.mkv && mkdir tmp"));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"320", "176", "ref.mkv", "t.hevc"},
         "the reference \"ref.mkv\" is 320 x 180 (its stream), not 320 x 176"},
        {{"320", "180", "ref.yuv", "nv12.nut"},
         "the test \"nv12.nut\" decodes to nv12: the probe reads planar YUV (yuv420p, yuv422p, "
         "yuv440p, yuv444p at 8 to 16 bits, little-endian)"},
        {{"320", "180", "ref.yuv", "t.hevc", "-subsample", "422"},
         "the test \"t.hevc\" is 4:2:0 (its stream, yuv420p), not -subsample 422"},
        {{"320", "180", "ref.yuv", "t.hevc", "-depth", "10"},
         "the test \"t.hevc\" has 8-bit samples (its stream), not -depth 10"},
        {{"320", "180", "ref.yuv", "two.hevc"},
         "the test \"two.hevc\" holds 2 frames, fewer than the reference's 3 frames"},
        {{"320", "180", "ref.mkv", "ref.mkv"},
         "the test \"ref.mkv\" is 4:4:4 (its stream, yuv444p): the test must be 4:2:0, 4:2:2 or "
         "4:4:0"},
        {{"320", "180", "left.mkv", "t.hevc"},
         "the reference \"left.mkv\" must be 4:4:4, not 4:2:0 (its stream, yuv420p)"},
    };
    for (const auto& c : cases) {
        std::string line = "TMPDIR=tmp " + kProbe;
        for (const std::string& a : c.args)
            line += " " + a;
        const ProgramResult r = shell(dir, line);
        EXPECT_EQ(r.exitStatus, 1) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err, "ERROR: " + c.message + "\n") << line;
    }
    // The decoded frames' temporary file is gone, after a refusal and after
    // a report; a folder that cannot hold it is named.
    // A stream coded as fields is probed field by field, in the order its
    // header tells.
    const ProgramResult fields = shell(dir, "TMPDIR=tmp " + kProbe + " 320 180 ref.yuv fields.mkv");
    EXPECT_NE(fields.out.find("320 x 180, 4:2:0, 8 bits, 3 of 3 frames, interlaced, top field "
                              "first\n"),
              std::string::npos)
        << fields.out << fields.err;
    EXPECT_NE(fields.out.find("\n== Bottom field (frame rows 1, 3, 5 ..) ==\n"), std::string::npos);
    const ProgramResult ok = shell(dir, "TMPDIR=tmp " + kProbe + " 320 180 ref.mkv t.hevc");
    EXPECT_EQ(ok.exitStatus, 0) << ok.err;
    EXPECT_TRUE(directoryEntries(dir.file("tmp")).empty());
    const ProgramResult noFolder = shell(dir, "TMPDIR=none " + kProbe + " 320 180 ref.yuv t.hevc");
    EXPECT_EQ(noFolder.exitStatus, 1);
    EXPECT_EQ(noFolder.err, "ERROR: can't make a temporary file in \"none\" for the decoded "
                            "frames: No such file or directory (TMPDIR chooses the folder)\n");
}

// A file neither raw frames nor a stream libavformat knows keeps the raw
// message; a build without ffmpeg's libraries adds a line with the
// packages it needs.
TEST(SitingProbeStreamsBuild, AFileOfNoKnownKindAndABuildWithoutTheLibraries)
{
    ScratchDir dir;
    writeFileBytes(dir.file("ref.yuv"), std::vector<uint8_t>(3 * 64 * 64, 128));
    writeFileBytes(dir.file("t.mkv"), randomBytes(1000, 7));
    const ProgramResult r = probe(dir, {"64", "64", "ref.yuv", "t.mkv"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    const std::string raw =
        "ERROR: the test \"t.mkv\" holds 1000 bytes, not the 1 frame of 64 x 64 "
        "4:2:0 8-bit that the reference holds (6144 bytes)";
    EXPECT_EQ(r.err, raw +
                         (streamsBuiltIn()
                              ? ""
                              : "\n(if it is an encoded stream: " + streamsMissingText() + ")") +
                         "\n");
    EXPECT_EQ(streamsMissingText(), "built without libavformat (apt-get install libavformat-dev "
                                    "libavcodec-dev libavutil-dev, then rebuild)");
    EXPECT_EQ(streamLibrariesVersion().find("libavformat ") == 0, streamsBuiltIn())
        << streamLibrariesVersion();
#if defined(__linux__)
    // CI installs the libraries.
    if (std::getenv("CI") != nullptr) {
        EXPECT_TRUE(streamsBuiltIn());
    }
#endif
}

}   // namespace
