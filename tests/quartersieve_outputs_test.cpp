// quartersieve's output as a user's files see it: made only once a frame
// is ready to be written, never over a file that looks like the run's
// input (its names swapped) unless -y is given.
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kProgram = QUARTERSIEVE_PATH;
const std::string kBanner =
    "\n444 YUV to 420 YUV converter with chroma phase - KELMORA - Orlivan - 2011.12.19\n\n";

// Runs a shell command line in dir (its file names need no quoting).
ProgramResult shell(const ScratchDir& dir, const std::string& command)
{
    return runShell(command, dir.path());
}

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string noFrame(const std::string& subject, const std::string& found)
{
    return "\nERROR: " + subject + " holds no frame\n" + found + "\n\n";
}

// 16 x 8 frames: 384 bytes at 4:4:4, 192 at 4:2:0.
constexpr size_t k444 = 16 * 8 * 3;
constexpr size_t k420 = 16 * 8 + 2 * 8 * 4;
const std::string kY4m444 = "YUV4MPEG2 W16 H8 F25:1 C444\n";
const std::string kY4m422 = "YUV4MPEG2 W16 H8 F25:1 C422\n";

// An input without a whole frame, from a file or a pipe, at one thread or
// with workers, downsampling or -up, raw or Y4M out: refused with what the
// input held, status 1, an existing output keeps its bytes and an absent
// one is not made.
TEST(QuartersieveOutputs, AnInputOfNoWholeFrameIsRefusedAndTheOutputLeftAsItWas)
{
    struct Case {
        std::string what;
        std::vector<uint8_t> input;   // in.yuv
        std::string command;          // IN and OUT stand for the files
        std::string err;
    };
    const std::vector<uint8_t> part = randomBytes(100, 1);
    const std::vector<uint8_t> header = bytesOf(kY4m444);
    const std::vector<uint8_t> framed = joined(joined(header, bytesOf("FRAME\n")), part);
    const std::string part444 = "it ends after 100 bytes, inside its first frame of 384 bytes";
    const Case cases[] = {
        {"an empty file", {}, "16 8 IN OUT -phase 0 2", noFrame("the input in.yuv", "it is empty")},
        {"an empty file as standard input",
         {},
         "16 8 - OUT -phase 0 2 < IN",
         noFrame("the standard input", "it is empty")},
        {"an empty device",
         {},
         "16 8 - OUT -phase 0 2 < /dev/null",
         noFrame("the standard input", "it is empty")},
        {"an empty pipe from cat",
         {},
         "16 8 - OUT -phase 0 2",
         noFrame("the standard input", "it is empty")},
        {"a pipe that ends inside its first frame", part, "16 8 - OUT -phase 0 2",
         noFrame("the standard input", part444)},
        {"-up, a pipe that ends inside its first frame", part, "16 8 - OUT -up -phase 0 2",
         noFrame("the standard input", "it ends after 100 bytes, inside its first frame of " +
                                           std::to_string(k420) + " bytes")},
        {"-up, an empty file",
         {},
         "16 8 IN OUT -up -phase 0 0",
         noFrame("the input in.yuv", "it is empty")},
        {"a Y4M header alone", header, "16 8 IN OUT -phase 0 2",
         noFrame("the input in.yuv", "it holds a Y4M header and nothing after it")},
        {"a Y4M header alone through a pipe", header, "16 8 - OUT -phase 0 2",
         noFrame("the standard input", "it holds a Y4M header and nothing after it")},
        {"a Y4M pipe that ends inside its first frame", framed, "16 8 - OUT -phase 0 2",
         noFrame("the standard input",
                 "it ends after its Y4M header, 100 bytes into its first frame of 384 bytes")},
    };
    for (const Case& c : cases)
        for (const char* out : {"out.yuv", "out.y4m", "new.yuv", "new.y4m"})
            for (const std::string threads : {"1", "4"}) {
                SCOPED_TRACE(c.what + ", " + std::string(out) + ", -threads " + threads);
                ScratchDir dir;
                writeFileBytes(dir.file("in.yuv"), c.input);
                // Of no layout these runs read: not looked at as swapped.
                const std::vector<uint8_t> old = randomBytes(57, 9);
                writeFileBytes(dir.file("out.yuv"), old);
                writeFileBytes(dir.file("out.y4m"), joined(bytesOf(kY4m422), old));
                std::string command = kProgram + " " + c.command + " -threads " + threads;
                command.replace(command.find("OUT"), 3, out);
                if (command.find("IN") != std::string::npos)
                    command.replace(command.find("IN"), 2, "in.yuv");
                if (c.what.find("pipe") != std::string::npos &&
                    c.command.find("<") == std::string::npos)
                    command = "cat in.yuv | " + command;
                const ProgramResult r = shell(dir, command);
                EXPECT_EQ(r.exitStatus, 1);
                EXPECT_EQ(r.out, kBanner);
                EXPECT_EQ(r.err, c.err);
                EXPECT_EQ(readFileBytes(dir.file("out.yuv")), old);
                EXPECT_EQ(readFileBytes(dir.file("out.y4m")), joined(bytesOf(kY4m422), old));
                EXPECT_FALSE(fileExists(dir.file("new.yuv")));
                EXPECT_FALSE(fileExists(dir.file("new.y4m")));
            }
}

// No frame to standard output: nothing is written there, not even a Y4M
// header; one whole frame and a part still give the frame and the part
// frame's warning.
TEST(QuartersieveOutputs, StandardOutputGetsNothingWithoutAFrame)
{
    ScratchDir dir;
    for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE("-threads " + threads);
        ProgramResult r = shell(dir, kProgram + " 16 8 - - -format y4m -phase 0 2 -threads " +
                                         threads + " < /dev/null > got.y4m");
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, kBanner + noFrame("the standard input", "it is empty"));
        EXPECT_TRUE(readFileBytes(dir.file("got.y4m")).empty());

        writeFileBytes(dir.file("in.yuv"), randomBytes(k444 + 100, 2));
        r = shell(dir, "cat in.yuv | " + kProgram + " 16 8 - out.yuv -threads " + threads);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, quartersieveCount(1) +
                             "\nWARNING: the input ended 100 bytes into a frame of 384 bytes; "
                             "that part frame is dropped\n");
        EXPECT_EQ(readFileBytes(dir.file("out.yuv")).size(), k420);
    }
}

// A first frame that cannot be written whole (a file-size limit inside it;
// the limit holds for the captured messages too)
// takes its header back with it: the Y4M output is left empty, not a
// header that promises frames.
TEST(QuartersieveOutputs, AFirstFrameThatFailsLeavesNoLoneHeader)
{
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), randomBytes(4 * k444, 5));
    for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE("-threads " + threads);
        const ProgramResult r = runProgramWithFileSizeLimit(
            kProgram, {"16", "8", "in.yuv", "out.y4m", "-phase", "0", "2", "-threads", threads},
            dir.path(), 160);   // the header, 54 bytes, and part of the first frame
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_TRUE(endsWith(r.err,
                             "\nERROR: while writing to output file!\ncannot write out.y4m: File "
                             "too large\n\n"))
            << r.err;
        EXPECT_TRUE(readFileBytes(dir.file("out.y4m")).empty());
    }
}

// The files of one take: a 4:4:4 master of four frames, and the 4:2:0 file
// made from it; a Y4M master and a Y4M 4:2:0 file; three-frame ones.
struct Take {
    std::vector<uint8_t> master, file420, master3, file420odd, y4mMaster, y4m420;
};

Take makeTake(const ScratchDir& dir)
{
    Take t;
    t.master = randomBytes(4 * k444, 4);
    writeFileBytes(dir.file("take_444.yuv"), t.master);
    EXPECT_EQ(shell(dir, kProgram + " 16 8 take_444.yuv take_420.yuv -phase 0 2").exitStatus, 0);
    t.file420 = readFileBytes(dir.file("take_420.yuv"));
    EXPECT_EQ(t.file420.size(), 4 * k420);
    t.master3 = std::vector<uint8_t>(t.master.begin(), t.master.begin() + 3 * k444);
    writeFileBytes(dir.file("three_444.yuv"), t.master3);
    t.file420odd = std::vector<uint8_t>(t.file420.begin(), t.file420.begin() + 3 * k420);
    writeFileBytes(dir.file("three_420.yuv"), t.file420odd);
    writeFileBytes(dir.file("two_420.yuv"),
                   std::vector<uint8_t>(t.file420.begin(), t.file420.begin() + 2 * k420));
    t.y4mMaster = bytesOf(kY4m444);
    for (size_t f = 0; f < 4; ++f)
        t.y4mMaster = joined(
            joined(t.y4mMaster, bytesOf("FRAME\n")),
            std::vector<uint8_t>(t.master.begin() + f * k444, t.master.begin() + (f + 1) * k444));
    writeFileBytes(dir.file("take_444.y4m"), t.y4mMaster);
    EXPECT_EQ(shell(dir, kProgram + " 16 8 take_444.y4m take_420.y4m -phase 0 2").exitStatus, 0);
    t.y4m420 = readFileBytes(dir.file("take_420.y4m"));
    return t;
}

// Names swapped, downsampling and -up, raw and Y4M, from a file or a pipe:
// refused before anything is written, with what the output holds and the
// way to replace it; with -y the run goes on.
TEST(QuartersieveOutputs, SwappedNamesAreRefusedAndTheFileKept)
{
    struct Case {
        std::string command;   // run in the take's folder
        std::string output;    // the file that must keep its bytes
        std::string subject;   // what the output is said to look like
        std::string sign;      // the second line
        size_t replaced;       // its size after the run with -y
    };
    const std::string four444 = "it holds 1536 bytes, 4 whole 16 x 8 8-bit 4:4:4 frames";
    const std::string four420 = "it holds 768 bytes, 4 whole 16 x 8 8-bit 4:2:0 frames";
    const Case cases[] = {
        {"16 8 take_420.yuv take_444.yuv -phase 0 2", "take_444.yuv",
         "the 4:4:4 master of the input take_420.yuv",
         four444 + ", the first two with the luma of the input's first two read as 4:2:0 frames",
         2 * k420},
        // A 4:2:0 file of fewer frames than its master.
        {"16 8 two_420.yuv take_444.yuv -phase 0 2", "take_444.yuv",
         "the 4:4:4 master of the input two_420.yuv",
         four444 + ", the first two with the luma of the input's first two read as 4:2:0 frames",
         k420},
        {"16 8 take_444.yuv take_420.yuv -up -phase 0 2", "take_420.yuv",
         "the 4:2:0 file made from the input take_444.yuv",
         four420 + ", the first two with the luma of the input's first two read as 4:4:4 frames",
         8 * k444},
        {"16 8 - take_420.yuv -up -phase 0 2 < take_444.yuv", "take_420.yuv",
         "the 4:2:0 file made from the standard input",
         four420 + ", the first two with the luma of the input's first two read as 4:4:4 frames",
         8 * k444},
        // Through a pipe the size of the run's output is not known: a file
        // that cannot be whole 4:4:4 frames of this size tells.
        {"cat three_444.yuv | " + kProgram + " 16 8 - three_420.yuv -up -phase 0 2",
         "three_420.yuv", "the 4:2:0 file made from the standard input",
         "it holds 576 bytes, 3 whole 16 x 8 8-bit 4:2:0 frames, not a whole number of 4:4:4 "
         "frames at any depth",
         6 * k444},
        {"16 8 take_420.yuv take_444.y4m -phase 0 2", "take_444.y4m",
         "the 4:4:4 master of the input take_420.yuv",
         "it is a Y4M stream of 4:4:4 frames (colour tag C444), and this run writes 4:2:0", 0},
        {"cat take_420.yuv | " + kProgram + " 16 8 - take_444.y4m -format raw", "take_444.y4m",
         "the 4:4:4 master of the standard input",
         "it is a Y4M stream of 4:4:4 frames (colour tag C444), and this run writes 4:2:0",
         2 * k420},
        {"16 8 take_444.yuv take_420.y4m -up -phase 0 2", "take_420.y4m",
         "the 4:2:0 file made from the input take_444.yuv",
         "it is a Y4M stream of 4:2:0 frames (colour tag C420mpeg2), and this run writes 4:4:4", 0},
    };
    for (const Case& c : cases)
        for (const std::string threads : {"1", "4"}) {
            SCOPED_TRACE(c.command + " -threads " + threads);
            ScratchDir dir;
            makeTake(dir);
            const std::vector<uint8_t> kept = readFileBytes(dir.file(c.output));
            std::string command = c.command;
            if (command.find(kProgram) == std::string::npos)
                command = kProgram + " " + command;
            const ProgramResult r = shell(dir, command + " -threads " + threads);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.err,
                      quartersieveError("the names look swapped: the output " + c.output +
                                        " looks like " + c.subject + "\n" + c.sign +
                                        "\nto replace " + c.output + " on purpose, give -y"));
            EXPECT_TRUE(sameBytes(readFileBytes(dir.file(c.output)), kept));

            // -y, a word alone anywhere among the options.
            const ProgramResult y = shell(dir, command + " -y -threads " + threads);
            EXPECT_EQ(y.exitStatus, 0) << y.err;
            const std::vector<uint8_t> now = readFileBytes(dir.file(c.output));
            EXPECT_NE(now, kept);
            if (c.replaced > 0) {
                EXPECT_EQ(now.size(), c.replaced);
            }
        }
}

// What the guard must let through: the same command again over its own
// output (from a file or a pipe, raw or Y4M, downsampling or -up), a new
// file, standard output, a device, and -y given twice is a command-line
// error.
TEST(QuartersieveOutputs, ReRunsNewFilesPipesAndDevicesAreNotRefused)
{
    const std::vector<std::string> commands = {
        "16 8 take_444.yuv again_420.yuv -phase 0 2",
        "16 8 - again_420.yuv -phase 0 2 < take_444.yuv",
        "16 8 - again_420.y4m -phase 2 2 < take_444.y4m",
        "16 8 take_444.y4m again_420.y4m -depth 8 -phase 0 2",
        "16 8 take_420.yuv again_444.yuv -up -phase 0 2",
        "16 8 - again_444.yuv -up -phase 0 2 < take_420.yuv",
        "16 8 take_420.y4m again_444.y4m -up",
        "16 8 three_420.yuv again_444.yuv -up -phase 0 2",
        "16 8 - again_444.yuv -up -phase 0 2 < three_420.yuv",
        // a shorter input over a longer earlier output
        "16 8 three_444.yuv take_420.yuv -phase 0 2",
    };
    for (const std::string& command : commands)
        for (const std::string threads : {"1", "4"}) {
            SCOPED_TRACE(command + " -threads " + threads);
            ScratchDir dir;
            makeTake(dir);
            for (int run = 0; run < 2; ++run) {
                const ProgramResult r =
                    shell(dir, kProgram + " " + command + " -threads " + threads);
                EXPECT_EQ(r.exitStatus, 0) << r.err;
            }
        }
    ScratchDir dir;
    makeTake(dir);
    // Counts that are the master's, luma that is not: an -up output that
    // an interrupt cut at a quarter of its frames, run again; a one-frame
    // input over an earlier 4:2:0 output of four.
    const std::string up = kProgram + " 16 8 take_420.yuv up_444.yuv -up -phase 0 2";
    ASSERT_EQ(shell(dir, up).exitStatus, 0);
    const std::vector<uint8_t> up444 = readFileBytes(dir.file("up_444.yuv"));
    ASSERT_EQ(up444.size(), 4 * k444);
    writeFileBytes(dir.file("up_444.yuv"),
                   std::vector<uint8_t>(up444.begin(), up444.begin() + k444));
    ProgramResult r = shell(dir, up);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(readFileBytes(dir.file("up_444.yuv")), up444);
    const std::vector<uint8_t> master = readFileBytes(dir.file("take_444.yuv"));
    writeFileBytes(dir.file("one_444.yuv"),
                   std::vector<uint8_t>(master.begin(), master.begin() + k444));
    r = shell(dir, kProgram + " 16 8 one_444.yuv take_420.yuv -phase 0 2");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(readFileBytes(dir.file("take_420.yuv")).size(), k420);

    for (const char* out : {"- > /dev/null", "/dev/null", "- | cat > piped.yuv"}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(shell(dir, kProgram + " 16 8 one_444.yuv " + out).exitStatus, 0);
    }
    EXPECT_EQ(readFileBytes(dir.file("piped.yuv")).size(), k420);
    const ProgramResult twice = shell(dir, kProgram + " 16 8 take_420.yuv take_444.yuv -y -y");
    EXPECT_EQ(twice.exitStatus, 1);
    EXPECT_EQ(twice.err,
              quartersieveError("error in command line parameters\noption -y is given twice"));
    EXPECT_EQ(readFileBytes(dir.file("take_444.yuv")).size(), 4 * k444);
}

}   // namespace
