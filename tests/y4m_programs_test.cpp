// Y4M and the standard streams through both programs, as users run them:
// what ffprobe reads from every kind of Y4M output, quartersieve reading
// Y4M, the refusals before any file is made, frames on standard output
// with the console text on standard error, FIFOs kept open, a reader that
// goes away, and the real encoders at the end of a pipe.
#include "image_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;

bool have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command line in dir; its status, standard output and error.
ProgramResult shell(const std::string& dir, const std::string& line)
{
    return runProgram("/bin/sh", {"-c", line}, dir);
}

std::string q(const std::string& word)
{
    return "'" + word + "'";
}

// Three 64 x 32 stills whose colours change with the index.
void writeStills(const ScratchDir& dir, uint32_t w = 64, uint32_t h = 32)
{
    for (uint32_t n = 1; n <= 3; ++n) {
        DpxRecipe recipe;
        recipe.width = w;
        recipe.height = h;
        for (uint32_t i = 0; i < w * h; ++i)
            recipe.words.push_back(
                dpxWord((n * 211 + i * 7) % 1024, (i * 13 + n) % 1024, (i * 3 + 500 * n) % 1024));
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), buildDpx(recipe));
    }
}

std::string pack(const std::vector<std::string>& extra)
{
    std::string line = q(kStillstack) + " -d . -i s -fidx 1 -lidx 3";
    for (const std::string& e : extra)
        line += " " + e;
    return line;
}

std::string ffprobe(const std::string& dir, const std::string& file)
{
    return shell(dir, "ffprobe -v error -show_entries "
                      "stream=width,height,pix_fmt,chroma_location,color_range -of compact " +
                          file)
        .out;
}

TEST(Y4mPrograms, FfprobeReadsEveryKindOfOutput)
{
    if (!have("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed (apt-get install ffmpeg)";
    ScratchDir dir;
    writeStills(dir);
    struct Case {
        std::string command;
        std::string probed;
    };
    const std::string qs = q(kQuartersieve) + " 64 32 ";
    const Case cases[] = {
        {pack({"-o", "a.y4m"}),
         "stream|width=64|height=32|pix_fmt=yuv444p|color_range=pc|chroma_location=unspecified"},
        {pack({"-o", "b.y4m", "-depth", "10", "-matrix", "bt709"}),
         "stream|width=64|height=32|pix_fmt=yuv444p10le|color_range=tv|chroma_location="
         "unspecified"},
        {pack({"-o", "c", "-format", "y4m", "-depth", "16", "-matrix", "bt2020", "-range", "full"}),
         "stream|width=64|height=32|pix_fmt=yuv444p16le|color_range=pc|chroma_location="
         "unspecified"},
        {qs + "a.y4m d.y4m -phase 0 0",
         "stream|width=64|height=32|pix_fmt=yuv420p|color_range=pc|chroma_location=topleft"},
        {qs + "a.y4m e.y4m -phase 0 2",
         "stream|width=64|height=32|pix_fmt=yuv420p|color_range=pc|chroma_location=left"},
        {qs + "a.y4m f.y4m -phase 2 2",
         "stream|width=64|height=32|pix_fmt=yuv420p|color_range=pc|chroma_location=center"},
        {qs + "b.y4m g.y4m -phase 1 3 -depth 10", "stream|width=64|height=32|pix_fmt=yuv420p10le|"
                                                  "color_range=tv|chroma_location=unspecified"},
    };
    const char* names[] = {"a.y4m", "b.y4m", "c", "d.y4m", "e.y4m", "f.y4m", "g.y4m"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].command);
        const ProgramResult r = shell(dir.path(), cases[i].command);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(ffprobe(dir.path(), names[i]), cases[i].probed + "\n");
    }
    // The header: the tags, and the phase pair of our own.
    const std::vector<uint8_t> g = readFileBytes(dir.file("g.y4m"));
    const std::string line(g.begin(), std::find(g.begin(), g.end(), uint8_t('\n')));
    EXPECT_EQ(line, "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED XQSPHASE=1,3");
}

// quartersieve reads Y4M as it reads raw frames: the same 4:2:0 samples,
// frame lines with parameters too; its refusals, and a damaged frame line
// that ends the run with the frames before it kept.
TEST(Y4mPrograms, QuartersieveReadsY4mInput)
{
    ScratchDir dir;
    writeStills(dir);
    ASSERT_EQ(shell(dir.path(), pack({"-o", "raw.yuv", "-depth", "10"})).exitStatus, 0);
    ASSERT_EQ(
        shell(dir.path(), pack({"-o", "in.y4m", "-depth", "10", "-fps", "24000:1001"})).exitStatus,
        0);
    const std::string qs = q(kQuartersieve) + " 64 32 ";
    ASSERT_EQ(shell(dir.path(), qs + "raw.yuv raw420.yuv -depth 10 -phase 1 3").exitStatus, 0);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const ProgramResult r = shell(dir.path(), qs +
                                                      "in.y4m out.yuv -depth 10 -phase 1 3 "
                                                      "-threads " +
                                                      threads);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(readFileBytes(dir.file("out.yuv")), readFileBytes(dir.file("raw420.yuv")));
        // Through a pipe, with the frame rate carried over to the output.
        const ProgramResult piped =
            shell(dir.path(), "cat in.y4m | " + qs + "- piped.y4m -depth 10 -threads " + threads);
        EXPECT_EQ(piped.exitStatus, 0) << piped.err;
        const std::vector<uint8_t> out = readFileBytes(dir.file("piped.y4m"));
        const std::string line = "YUV4MPEG2 W64 H32 F24000:1001 Ip A1:1 C420p10 XCOLORRANGE=FULL "
                                 "XQSPHASE=0,0\n";
        ASSERT_GE(out.size(), line.size());
        EXPECT_EQ(std::string(out.begin(), out.begin() + ptrdiff_t(line.size())), line);
    }

    // Frame lines with parameters are frame lines; a damaged one ends the
    // run after the frames before it.
    std::vector<uint8_t> y4m = readFileBytes(dir.file("in.y4m"));
    const std::string header(y4m.begin(), std::find(y4m.begin(), y4m.end(), uint8_t('\n')) + 1);
    const size_t frame = 3 * 64 * 32 * 2;
    auto frameAt = [&](int k) {
        const auto start = y4m.begin() + ptrdiff_t(header.size() + k * (6 + frame) + 6);
        return std::vector<uint8_t>(start, start + ptrdiff_t(frame));
    };
    std::vector<uint8_t> edited(header.begin(), header.end());
    for (const char* line : {"FRAME Ixyz\n", "FRAME\n", "FRAMEX\n"}) {
        edited.insert(edited.end(), line, line + std::strlen(line));
        const std::vector<uint8_t> f = frameAt(int(edited.size() % 3));
        edited.insert(edited.end(), f.begin(), f.end());
    }
    writeFileBytes(dir.file("edited.y4m"), edited);
    for (const char* threads : {"1", "4"}) {
        const ProgramResult r =
            shell(dir.path(), qs + "edited.y4m e.yuv -depth 10 -threads " + threads);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("\r     2 frames converted\nERROR: Y4M frame line"), std::string::npos)
            << r.err;
        EXPECT_EQ(readFileBytes(dir.file("e.yuv")).size(), 2u * 64 * 32 * 3);
    }

    struct Refusal {
        std::string args;
        std::string message;
    };
    const Refusal refusals[] = {
        {"in.y4m o.yuv", "the Y4M input has 10-bit samples: give -depth 10"},
        {"in.y4m o.yuv -depth 12", "the Y4M input has 10-bit samples: give -depth 10"},
        {"wrong.y4m o.yuv -depth 10", "the Y4M input is 64 x 32, not 64 x 32"},
        {"e.y4m o.yuv", "the Y4M input must be 4:4:4 (colour tag C444, or C444p9 to C444p16)"},
        {"long.y4m o.yuv", "Y4M header: the line is longer than 4096 bytes"},
    };
    ASSERT_EQ(shell(dir.path(), pack({"-o", "p8.y4m"})).exitStatus, 0);
    ASSERT_EQ(shell(dir.path(), qs + "p8.y4m e.y4m -phase 0 2").exitStatus, 0);
    // A header of another size, and one without an end.
    std::string wrong = "YUV4MPEG2 W32 H32 F25:1 C444p10\n";
    writeFileBytes(dir.file("wrong.y4m"), std::vector<uint8_t>(wrong.begin(), wrong.end()));
    std::string hostile = "YUV4MPEG2 W64 H32 X" + std::string(8 << 20, 'x');
    writeFileBytes(dir.file("long.y4m"), std::vector<uint8_t>(hostile.begin(), hostile.end()));
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.args);
        const ProgramResult r = shell(dir.path(), qs + c.args);
        EXPECT_EQ(r.exitStatus, 1);
        const std::string message =
            c.args.rfind("wrong", 0) == 0 ? "the Y4M input is 32 x 32, not 64 x 32" : c.message;
        EXPECT_EQ(r.err.rfind("\nERROR: " + message + "\n", 0), 0u) << r.err;
        EXPECT_FALSE(fileExists(dir.file("o.yuv")));
        if (!kSanitizerBuild) {
            EXPECT_LT(r.peakMemoryKiB, 64 * 1024);
        }
    }
}

// Y4M refusals come before any file is made: a depth without a tag, a
// phase pair 8-bit Y4M cannot tell, an odd 4:2:0 size; and a still of
// another size ends stillstack's run like a bad still.
TEST(Y4mPrograms, RefusalsComeBeforeAnyFile)
{
    ScratchDir dir;
    writeStills(dir);
    writeFileBytes(dir.file("in.yuv"), randomBytes(3 * 15 * 7 * 2, 4));
    struct Case {
        std::string command;
        std::string err;
        std::string output;
    };
    const std::string qs = q(kQuartersieve) + " ";
    const Case cases[] = {
        {pack({"-o", "x.y4m", "-depth", "11"}),
         "Y4M output: no colour tag for 4:4:4 at 11 bits (there are tags for 8, 9, 10, 12, 14 "
         "and 16)\n",
         "x.y4m"},
        {pack({"-o", "x.yuv", "-format", "yuv"}), "option -format needs raw or y4m, not \"yuv\"\n",
         "x.yuv"},
        {pack({"-o", "x.y4m", "-fps", "29.97"}),
         "option -fps needs n, n:d or n/d, whole numbers from 1 up, not \"29.97\"\n", "x.y4m"},
        {qs + "16 7 in.yuv x.y4m -phase 1 2",
         "\nERROR: Y4M at 8 bits can tell only the chroma sitings of -phase 0 0 (top-left), 0 2 "
         "(left) and 2 2 (centre); write -phase 1 2 as a raw file\n",
         "x.y4m"},
        {qs + "15 7 in.yuv x.y4m -phase 0 2", "\nERROR: Y4M 4:2:0 needs an even width and height",
         "x.y4m"},
        {qs + "16 7 in.yuv x -format mkv", "\nERROR: the output format must be raw or y4m\n", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ProgramResult r = shell(dir.path(), c.command);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_FALSE(fileExists(dir.file(c.output)));
    }

    // A still of another size: the frames before it, and its message.
    DpxRecipe other;
    other.width = 32;
    other.height = 32;
    other.words.assign(32 * 32, dpxWord(1, 2, 3));
    writeFileBytes(dir.file("s2.dpx"), buildDpx(other));
    const ProgramResult r = shell(dir.path(), pack({"-o", "sized.y4m", "-threads", "1"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find("current file : s2\nY4M output: this still is 32 x 32, the first was 64 "
                         "x 32 (a Y4M stream has one frame size)\n"),
              std::string::npos)
        << r.out;
    const std::vector<uint8_t> sized = readFileBytes(dir.file("sized.y4m"));
    const std::string header = "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C444 XCOLORRANGE=FULL\n";
    EXPECT_EQ(sized.size(), header.size() + 6 + 3 * 64 * 32);
    EXPECT_EQ(std::string(sized.begin(), sized.begin() + ptrdiff_t(header.size())), header);
}

// Frames on standard output ("-" or /dev/stdout): standard output holds the
// frames alone, everything else goes to standard error, the same text.
TEST(Y4mPrograms, FramesOnStandardOutputAndTextOnStandardError)
{
    ScratchDir dir;
    writeStills(dir);
    const ProgramResult file = shell(dir.path(), pack({"-o", "f.yuv"}));
    ASSERT_EQ(file.exitStatus, 0);
    for (const char* name : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        const ProgramResult r = shell(dir.path(), pack({"-o", name}) + " > s.yuv");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "");
        const std::string summaryName = std::string("====Output File \t: ") + name + " \n";
        std::string expected = file.out;
        expected.replace(expected.find("====Output File \t: f.yuv \n"),
                         std::string("====Output File \t: f.yuv \n").size(), summaryName);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(readFileBytes(dir.file("s.yuv")), readFileBytes(dir.file("f.yuv")));
    }
    const ProgramResult qsFile = shell(dir.path(), q(kQuartersieve) + " 64 32 f.yuv q.yuv");
    ASSERT_EQ(qsFile.exitStatus, 0);
    for (const std::string threads : {"1", "4"}) {
        const ProgramResult r =
            shell(dir.path(), "cat f.yuv | " + q(kQuartersieve) + " 64 32 - - -threads " + threads +
                                  " > p.yuv");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, qsFile.out + qsFile.err);
        EXPECT_EQ(readFileBytes(dir.file("p.yuv")), readFileBytes(dir.file("q.yuv")));
    }
    // The same file as input and as output, through the standard streams.
    const ProgramResult same = shell(dir.path(), q(kQuartersieve) + " 64 32 - - < f.yuv >> f.yuv");
    EXPECT_EQ(same.exitStatus, 1);
    EXPECT_NE(same.err.find("ERROR: input and output are the same file"), std::string::npos);

    // A reader that goes away ends the run at once, never with status 0:
    // the programs end by SIGPIPE, as the shell's tools do.
    // (more than a pipe holds, so that the writes meet the closed pipe)
    writeFileBytes(dir.file("big.yuv"), randomBytes(200 * 3 * 64 * 32, 6));
    writeStills(dir, 512, 256);
    for (const std::string& command : {pack({"-o", "-"}), q(kQuartersieve) + " 64 32 big.yuv -",
                                       q(kQuartersieve) + " 64 32 big.yuv - -threads 1"}) {
        const ProgramResult r = runProgram(
            "/bin/bash",
            {"-c", command + " 2>/dev/null | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}"},
            dir.path());
        EXPECT_EQ(r.out, std::to_string(128 + SIGPIPE) + "\n") << command;
    }
}

// A FIFO as stillstack's output is opened once: its reader sees one stream
// of every frame, not the end after the first.
TEST(Y4mPrograms, AFifoOutputIsOneStream)
{
    ScratchDir dir;
    // Stills large enough that the reader has drained each frame before
    // the next is ready: a writer that closed after a frame would show.
    writeStills(dir, 2000, 1000);
    ASSERT_EQ(shell(dir.path(), pack({"-o", "f.y4m", "-threads", "1"})).exitStatus, 0);
    ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    ProgramResult r;
    std::atomic<bool> done{false};
    std::thread run([&] {
        r = shell(dir.path(), pack({"-o", "out.fifo", "-format", "y4m", "-threads", "1"}));
        done = true;
    });
    const std::vector<uint8_t> received = readFileBytes(dir.file("out.fifo"));
    // A writer that reopens the FIFO for its next frame waits for a reader:
    // give it readers that take nothing, until it ends.
    while (!done) {
        const int fd = open(dir.file("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        usleep(1000);
        if (fd >= 0)
            close(fd);
    }
    run.join();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(received.size(), readFileBytes(dir.file("f.y4m")).size());
    EXPECT_TRUE(received == readFileBytes(dir.file("f.y4m")));
}

// The pipeline users build: stillstack | quartersieve | x265 --lossless,
// through pipes, at 8 and 10 bits; ffmpeg decodes the stream back to
// exactly the 4:2:0 frames quartersieve wrote. x264 reads the 8-bit stream.
TEST(Y4mPrograms, EncodersTakeThePipelineLosslessly)
{
    if (!have("x265") || !have("ffmpeg"))
        GTEST_SKIP() << "x265 or ffmpeg is not installed (apt-get install x265 ffmpeg)";
    // The bundled 128 x 72 sample (x265 takes no 64 x 32 picture, and at 64
    // x 64 its lossless mode is not: a third frame of a test pattern came
    // back changed).
    ScratchDir dir;
    for (int n = 1; n <= 3; ++n)
        writeFileBytes(
            dir.file("s" + std::to_string(n) + ".dpx"),
            readFileBytes(std::string(SAMPLES_DIR) + "/dpx/take" + std::to_string(n) + ".dpx"));
    for (const int depth : {8, 10}) {
        SCOPED_TRACE(depth);
        const std::string d = std::to_string(depth);
        const std::string colour = depth == 8 ? "" : " -depth 10 -matrix bt709";
        ASSERT_EQ(shell(dir.path(), pack({"-o", "raw444.yuv" + colour})).exitStatus, 0);
        ASSERT_EQ(shell(dir.path(),
                        q(kQuartersieve) + " 128 72 raw444.yuv raw420.yuv -phase 0 2 -depth " + d)
                      .exitStatus,
                  0);
        const std::string pipeline =
            pack({"-o", "-", "-format", "y4m" + colour}) + " 2>/dev/null | " + q(kQuartersieve) +
            " 128 72 - - -format y4m -phase 0 2 -depth " + d +
            " 2>/dev/null | x265 --log-level error --input - --y4m --lossless --output-depth " + d +
            " --output out.hevc";
        const ProgramResult encoded = shell(dir.path(), pipeline);
        ASSERT_EQ(encoded.exitStatus, 0) << pipeline << "\n" << encoded.err;
        const ProgramResult decoded = shell(
            dir.path(), "ffmpeg -hide_banner -loglevel error -nostdin -y -i out.hevc -f "
                        "rawvideo -pix_fmt " +
                            std::string(depth == 8 ? "yuv420p" : "yuv420p10le") + " back.yuv");
        ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
        const std::vector<uint8_t> back = readFileBytes(dir.file("back.yuv"));
        EXPECT_EQ(back.size(), 3u * 128 * 72 * 3 / 2 * (depth == 8 ? 1 : 2));
        EXPECT_TRUE(back == readFileBytes(dir.file("raw420.yuv")));
    }
    if (!have("x264"))
        GTEST_SKIP() << "x264 is not installed (apt-get install x264)";
    const ProgramResult x264 =
        shell(dir.path(),
              pack({"-o", "-", "-format", "y4m"}) + " 2>/dev/null | " + q(kQuartersieve) +
                  " 128 72 - - -format y4m -phase 0 2 2>/dev/null | x264 --quiet --demuxer y4m "
                  "--qp 0 -o out.264 - && ffprobe -v error -count_frames -show_entries "
                  "stream=nb_read_frames,width,height -of compact out.264");
    EXPECT_EQ(x264.exitStatus, 0) << x264.err;
    EXPECT_EQ(x264.out, "stream|width=128|height=72|nb_read_frames=3\n");
}

}   // namespace
