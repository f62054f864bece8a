// The three programs' command lines as users slip on them: an option word
// where a file name belongs, a Y4M input given without its size, and every
// fix a refusal suggests, run as suggested.
#include "image_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The paths arrive as string literals from macros, so the tests start the built programs as
// separate processes and judge them by exit status, output and files. The shell lines below put
// each path in single quotes, which keeps a path with spaces as one word.
const std::string kStillstack = STILLSTACK_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;
const std::string kSitingprobe = SITINGPROBE_PATH;

// Runs a shell command line in dir; its status, standard output and error.
ProgramResult shell(const std::string& dir, const std::string& line)
{
    // runShell takes the line first and the directory second, the reverse of this wrapper. Both
    // are strings, so a swap would still compile.
    return runShell(line, dir);
}

// The names in dir as one string, for comparing before and after a run. With -A, ls shows dot
// files too but leaves out . and .., so a stray hidden file also changes the result. Only names
// are compared: new contents under an old name do not show here.
std::string listing(const std::string& dir)
{
    return runProgram("/bin/ls", {"-A", dir}).out;
}

// In dir: three 64 x 32 DPX stills s1 .. s3, packed 8-bit raw (raw8.yuv)
// and 8- and 10-bit Y4M (p8.y4m, p10.y4m).
void writeMaterial(const ScratchDir& dir)
{
    // The names s1.dpx to s3.dpx are what -i s with -fidx 1 -lidx 3 picks up, so the loop bounds
    // and those options must change together. n also goes to the picture builder.
    for (uint32_t n = 1; n <= 3; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), indexColouredDpx(64, 32, n));
    // The command stops short of -o, and the loop below adds the rest, starting with a space.
    const std::string pack = "'" + kStillstack + "' -f DPX -d . -i s -fidx 1 -lidx 3";
    // No -format is given, so the output name decides between raw and Y4M. ASSERT_EQ needs a
    // function that returns void, and a failure here leaves this function only, not the test that
    // called it.
    for (const char* made : {" -o raw8.yuv", " -o p8.y4m", " -o p10.y4m -depth 10"})
        ASSERT_EQ(shell(dir.path(), pack + made).exitStatus, 0) << made;
}

// A file name that is one of the program's option words is a name left
// out: refused, the message saying which name is missing, and nothing is
// made or touched; "-" stays a standard stream.
TEST(CommandLines, AnOptionWordIsNoFileName)
{
    // One command line, run without a shell, with the start of the line it must print. The tail
    // with the suggested spelling is the same for all programs and is built in the loop.
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string message;   // a line of standard error
    };
    const std::string pack = "-f DPX -d . -i s -fidx 1 -lidx 3";
    // The option word stands in turn where each kind of name is due: input, output, directory,
    // prefix and the -svg file, with and without a size in front. In "-d -i -fidx 1", for example,
    // -i is read as the missing directory, not as the start of the next option.
    const Case cases[] = {
        {kQuartersieve,
         {"64", "32", "raw8.yuv", "-up"},
         "no output file name: \"-up\" is an option"},
        {kQuartersieve,
         {"64", "32", "raw8.yuv", "-phase", "0", "2"},
         "no output file name: \"-phase\" is an option"},
        {kQuartersieve,
         {"64", "32", "-depth", "out.yuv"},
         "no input file name: \"-depth\" is an option"},
        {kQuartersieve,
         {"p8.y4m", "-format", "y4m"},
         "no output file name: \"-format\" is an option"},
        {kQuartersieve, {"p8.y4m", "-threads"}, "no output file name: \"-threads\" is an option"},
        {kQuartersieve, {"-up", "p8.y4m", "out.y4m"}, "no input file name: \"-up\" is an option"},
        {kQuartersieve, {"p8.y4m", "--version"}, "no output file name: \"--version\" is an option"},
        {kStillstack,
         {"-f", "DPX", "-d", ".", "-i", "s", "-fidx", "1", "-lidx", "3", "-o", "-format"},
         "no output file name: \"-format\" is an option"},
        {kStillstack,
         {"-f", "DPX", "-d", ".", "-i", "s", "-fidx", "1", "-lidx", "3", "-o", "-h"},
         "no output file name: \"-h\" is an option"},
        {kStillstack,
         {"-f", "DPX", "-d", "-i", "-fidx", "1", "-lidx", "3"},
         "no input directory name: \"-i\" is an option"},
        {kStillstack,
         {"-f", "DPX", "-d", ".", "-i", "-fidx", "1", "-lidx", "3", "-o", "x.yuv"},
         "no input file prefix: \"-fidx\" is an option"},
        {kSitingprobe,
         {"-cost", "64", "32", "raw8.yuv", "-svg", "-json"},
         "no -svg file name: \"-json\" is an option"},
        {kSitingprobe,
         {"-cost", "64", "32", "raw8.yuv", "-svg", "-cost"},
         "no -svg file name: \"-cost\" is an option"},
    };
    ScratchDir dir;
    writeMaterial(dir);
    // Taken after the material is made and before the first refusal, so each run is held against
    // the same list.
    const std::string before = listing(dir.path());
    for (const Case& c : cases) {
        // Only the program's own name goes into the trace, not its whole path.
        std::string trace = c.program.substr(c.program.rfind('/') + 1);
        for (const std::string& a : c.args)
            trace += " " + a;
        SCOPED_TRACE(trace);
        const ProgramResult r = runProgram(c.program, c.args, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        // The word between the first and the last quotation mark is lifted out of the message:
        // "-up" in quotes gives -up, and the line ends in (write ./-up for one of that name). A
        // message in the table must therefore hold exactly one quoted word. The newline at the end
        // makes sure nothing follows on that line.
        const std::string line = c.message + " (write ./" +
                                 c.message.substr(c.message.find('"') + 1,
                                                  c.message.rfind('"') - c.message.find('"') - 1) +
                                 " for one of that name)\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_EQ(listing(dir.path()), before);
    }
    // The name spelt as the message tells is a file name.
    ASSERT_EQ(runProgram(kQuartersieve, {"64", "32", "raw8.yuv", "./-up"}, dir.path()).exitStatus,
              0);
    // Three frames of 8-bit 4:2:0: 64 x 32 = 2048 luma bytes and two chroma planes of 32 x 16 =
    // 512 each make 3072 a frame, 9216 in all. The file is really named -up, as ./ is only part of
    // the path.
    EXPECT_EQ(readFileBytes(dir.file("-up")).size(), 3u * (64 * 32 + 2 * 32 * 16));
}

// <in> <out> with no <win> <hin>: the size and the depth are the Y4M
// header's, from a file or standard input, the frames as the four-argument
// form converts them; a -depth given must agree, and a raw input is
// refused before any file is made.
TEST(CommandLines, AY4mInputNeedsNoSize)
{
    ScratchDir dir;
    writeMaterial(dir);
    const std::string qs = "'" + kQuartersieve + "' ";
    // The reference for the loop below. With the size written out, the depth must be too: the same
    // form without -depth 10 is refused for a 10-bit Y4M, as the table of fixes further down
    // shows.
    ASSERT_EQ(shell(dir.path(), qs + "64 32 p10.y4m sized.y4m -depth 10 -phase 0 2").exitStatus, 0);
    const std::vector<uint8_t> sized = readFileBytes(dir.file("sized.y4m"));
    // An empty reference would let an empty result pass as equal, so the test stops here.
    ASSERT_FALSE(sized.empty());
    // These go through the shell because some use redirection. The line that writes to standard
    // output has no file name to tell the format, so it carries -format y4m. The -threads lines
    // also hold that the number of threads does not change a byte.
    for (const char* line :
         {"p10.y4m named.y4m -phase 0 2", "p10.y4m named.y4m -phase 0 2 -depth 10",
          "- named.y4m -phase 0 2 <p10.y4m", "- - -phase 0 2 -format y4m <p10.y4m >named.y4m",
          "- named.y4m -phase 0 2 -threads 3 <p10.y4m",
          "- named.y4m -threads 1 -phase 0 2 <p10.y4m"}) {
        SCOPED_TRACE(line);
        // Without this, the file from the round before could pass for the result of a run that
        // wrote nothing.
        std::remove(dir.file("named.y4m").c_str());
        const ProgramResult r = shell(dir.path(), qs + line);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        EXPECT_EQ(readFileBytes(dir.file("named.y4m")), sized);
    }
    // 8 bits from the header too, and -up sized by the header.
    ASSERT_EQ(shell(dir.path(), qs + "64 32 p8.y4m sized8.yuv -phase 2 2").exitStatus, 0);
    ASSERT_EQ(shell(dir.path(), qs + "p8.y4m named8.yuv -phase 2 2").exitStatus, 0);
    EXPECT_EQ(readFileBytes(dir.file("named8.yuv")), readFileBytes(dir.file("sized8.yuv")));
    // sized.y4m was written with -phase 0 2, and -up takes the siting from its header, so neither
    // line gives -phase. A header that leaves the siting open is refused, as the paldv case in the
    // next test shows.
    ASSERT_EQ(shell(dir.path(), qs + "64 32 sized.y4m up.yuv -depth 10 -up").exitStatus, 0);
    ASSERT_EQ(shell(dir.path(), qs + "sized.y4m up2.yuv -up").exitStatus, 0);
    EXPECT_EQ(readFileBytes(dir.file("up2.yuv")), readFileBytes(dir.file("up.yuv")));

    struct Refusal {
        std::string line;
        std::string message;
    };
    const std::string raw = "a raw input needs its width and height";
    // Six groups of three words make 18, and each starts with a space so that the string can be
    // added to any line. Repeated -phase groups are allowed, unlike a repeated -depth or -up.
    const std::string groups = " -phase 1 1 -phase 2 2 -phase 0 1 -phase 1 0 -phase 2 3 -phase 3 1";
    // The word counts work out as follows: two names, 18 words of groups and x make 21, which is
    // read and refused for x itself; with y it is 22, one over. The pair -threads 2 raises both
    // the count and the limit by two, hence 24 against 23. Empty standard input holds no Y4M
    // header and so gets the raw message.
    const Refusal refusals[] = {
        {"raw8.yuv out.yuv", raw},
        {"- out.yuv <raw8.yuv", raw},
        {"- out.yuv </dev/null", raw},
        {"raw8.yuv out.yuv -depth 8 -phase 0 2", raw},
        {"p10.y4m out.yuv -depth 8",
         "the Y4M input has 10-bit samples: give -depth 10 instead of -depth 8, or leave -depth "
         "out"},
        {"p10.y4m", quartersieveCountRefusal(1, 21)},
        // Two names and six -phase groups: 20 after the name; 21 are
        // read, 22 too many.
        {"p10.y4m out.yuv" + groups + " x",
         "error in command line parameters\nunknown option \"x\""},
        {"p10.y4m out.yuv" + groups + " x y", quartersieveCountRefusal(22, 21)},
        {"p10.y4m out.yuv -threads 2" + groups + " x y", quartersieveCountRefusal(24, 23)},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.line);
        // Each line runs once with no out.yuv and once with a two-byte one already there. The
        // first shows that a refusal makes no file, the second that it does not empty or overwrite
        // an old one.
        for (const bool exists : {false, true}) {
            if (exists)
                writeFileBytes(dir.file("out.yuv"), {7, 7});
            else
                std::remove(dir.file("out.yuv").c_str());
            const ProgramResult r = shell(dir.path(), qs + c.line);
            EXPECT_EQ(r.exitStatus, 1);
            // The whole of standard error is compared, so extra text before or after the message
            // fails too.
            EXPECT_EQ(r.err, quartersieveError(c.message));
            if (exists)
                EXPECT_EQ(readFileBytes(dir.file("out.yuv")), (std::vector<uint8_t>{7, 7}));
            else
                EXPECT_FALSE(fileExists(dir.file("out.yuv")));
        }
    }
    // The same six groups without the extra words run, which shows that the refusals above came
    // from x and y and not from the groups.
    ASSERT_EQ(shell(dir.path(), qs + "p10.y4m out.yuv" + groups).exitStatus, 0);
}

// Every refusal that tells a fix: the command refused with the fix in its
// message, then the command with the fix made as told, which runs.
TEST(CommandLines, EverySuggestedFixWorks)
{
    ScratchDir dir;
    writeMaterial(dir);
    const std::string qs = "'" + kQuartersieve + "' ";
    // Unlike the pack line of the other tests, this one has neither -i nor -o, because one case
    // below is refused for just that. The others add their own.
    const std::string pack = "'" + kStillstack + "' -f DPX -d . -fidx 1 -lidx 3";
    const std::string y4m8 = "YUV4MPEG2 W8 H4 F25:1 ";
    // Builds a Y4M stream of one frame: header line, FRAME line, then bytes copies of fill. The
    // caller must give the exact frame size for the colour tag it puts in the header.
    auto y4m = [](const std::string& header, size_t bytes, char fill = '\x40') {
        std::string text = header + "\nFRAME\n" + std::string(bytes, fill);
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    writeFileBytes(dir.file("paldv.y4m"), y4m(y4m8 + "C420paldv", 8 * 4 + 2 * 4 * 2));
    // 4:2:2 at two bytes a sample: 2 x (32 + 2 x 16) = 128 bytes. The fill is 1 because two such
    // bytes read as 0x0101 = 257, inside the 10-bit range up to 1023; the default 0x40 would give
    // 0x4040 = 16448, far above it.
    writeFileBytes(dir.file("c422.y4m"), y4m(y4m8 + "C422p10", 2 * (8 * 4 + 2 * 4 * 4), '\x01'));
    // One 8-bit 4:4:4 frame of 15 x 7, 315 bytes. Both sides are odd, which the Y4M case below
    // needs for its refusal.
    writeFileBytes(dir.file("odd.yuv"), randomBytes(15 * 7 * 3, 2));
    // One 8-bit 4:2:0 frame of 8 x 4, 48 bytes, used as raw input for -up.
    writeFileBytes(dir.file("420.yuv"), randomBytes(8 * 4 + 2 * 4 * 2, 3));
    // The copy is named e1.exr so that -i e with index 1 finds it.
    writeFileBytes(dir.file("e1.exr"),
                   readFileBytes(std::string(FIXTURES_DIR) + "/ffmpeg_gbrap_float_zip1_7x5.exr"));
    const std::string exr = "'" + kStillstack + "' -f EXR -d . -i e -fidx 1 -lidx 1";

    struct Fix {
        std::string refused;
        std::string advice;   // a part of the refusal's message
        std::string fixed;
    };
    // Where a fix needs new material, the line first makes m10.y4m and joins the two commands with
    // &&, so it passes only if both succeed. Some pieces of advice end in a newline to pin the end
    // of the message: "give -depth 10" must stop there when no -depth was given, but goes on with
    // "instead of -depth 12" when a wrong one was.
    const Fix fixes[] = {
        // 8-bit Y4M tells two sitings: raw, or 10-bit material as Y4M.
        {qs + "p8.y4m x.y4m -phase 0 0", "write -phase 0 0 as a raw file (-format raw)",
         qs + "p8.y4m x.y4m -phase 0 0 -format raw"},
        {qs + "64 32 raw8.yuv x.y4m -phase 1 3",
         "or as Y4M from 10-bit material (made with stillstack -depth 10)",
         pack + " -i s -o m10.y4m -depth 10 && " + qs + "m10.y4m x.y4m -phase 1 3"},
        {qs + "64 32 raw8.yuv x.y4m -subsample 422 -phase 2 0",
         "write -phase 2 0 as a raw file (-format raw)",
         qs + "64 32 raw8.yuv x.y4m -subsample 422 -phase 2 0 -format raw"},
        {qs + "64 32 raw8.yuv x.y4m -subsample 422 -phase 1 0",
         "or as Y4M from 10-bit material (made with stillstack -depth 10)",
         pack + " -i s -o m10.y4m -depth 10 && " + qs + "m10.y4m x.y4m -subsample 422 -phase 1 0"},
        {pack + " -i s -o f.yuv -fields tff", "option -fields goes with Y4M output (-format y4m",
         pack + " -i s -o f.yuv -fields tff -format y4m"},
        {qs + "64 32 p10.y4m x.yuv", "give -depth 10\n", qs + "64 32 p10.y4m x.yuv -depth 10"},
        {qs + "64 32 p10.y4m x.yuv -depth 12", "give -depth 10 instead of -depth 12\n",
         qs + "64 32 p10.y4m x.yuv -depth 10"},
        {qs + "p10.y4m x.yuv -depth 9", "give -depth 10 instead of -depth 9, or leave",
         qs + "p10.y4m x.yuv -depth 10 && " + qs + "p10.y4m y.yuv"},
        {qs + "15 7 odd.yuv x.y4m -phase 0 2", "write 15 x 7 as a raw file (-format raw)",
         qs + "15 7 odd.yuv x.y4m -phase 0 2 -format raw"},
        {qs + "64 32 raw8.yuv x.y4m -subsample 440", "as a raw file (-format raw)",
         qs + "64 32 raw8.yuv x.y4m -subsample 440 -format raw"},
        {qs + "64 32 raw8.yuv x -format y4m -subsample 440", "as a raw file (-format raw)",
         qs + "64 32 raw8.yuv x -format raw -subsample 440"},
        {qs + "paldv.y4m x.yuv -up", ": give -phase\n", qs + "paldv.y4m x.yuv -up -phase 0 0"},
        {qs + "c422.y4m x.yuv -up", ": give -phase\n", qs + "c422.y4m x.yuv -up -phase 1 0"},
        {qs + "8 4 420.yuv x.yuv -up", "-up needs -phase for a raw input",
         qs + "8 4 420.yuv x.yuv -up -phase 0 2"},
        {qs + "64 32 raw8.yuv -up", "(write ./-up for one of that name)",
         qs + "64 32 raw8.yuv ./-up"},
        {pack, "give -o <name> or -i <prefix>", pack + " -i s"},
        {pack + " -i s -o r.yuv -range limited",
         "option -range goes with -matrix bt601, bt709 or bt2020",
         pack + " -i s -o r.yuv -range limited -matrix bt709"},
        {pack + " -i s -o n.yuv -nits 100",
         "option -nits goes with -transfer pq, and -transfer with -f TIFF or EXR",
         exr + " -o n.yuv -nits 100 -transfer pq"},
        {exr + " -o l.yuv", "it needs -transfer linear|srgb|bt709|pq|hlg",
         exr + " -o l.yuv -transfer linear"},
        {exr + " -o p.yuv -transfer srgb -primaries aces-ap0",
         "option -primaries goes with -matrix bt601, bt709 or bt2020",
         exr + " -o p.yuv -transfer srgb -primaries aces-ap0 -matrix bt709"},
        {exr + " -o p.yuv -matrix bt2020 -primaries auto", "option -primaries goes with -transfer",
         exr + " -o p.yuv -matrix bt2020 -primaries auto -transfer pq"},
        {pack + " -i s -o p.yuv -matrix bt709 -primaries xyz",
         "option -primaries goes with -f TIFF or EXR",
         exr + " -o p.yuv -matrix bt709 -primaries xyz -transfer srgb"},
    };
    for (const Fix& c : fixes) {
        SCOPED_TRACE(c.refused);
        const ProgramResult refused = shell(dir.path(), c.refused);
        EXPECT_EQ(refused.exitStatus, 1);
        // Standard output is searched along with standard error, so the advice counts on either
        // stream.
        EXPECT_NE((refused.err + refused.out).find(c.advice), std::string::npos)
            << refused.err << refused.out;
        // Run in the same directory straight after the refusal, so the fix works on the same files
        // the user would still have.
        const ProgramResult fixed = shell(dir.path(), c.fixed);
        EXPECT_EQ(fixed.exitStatus, 0) << c.fixed << "\n" << fixed.err << fixed.out;
    }
}

// quartersieve names the word it refuses and what it expected, on a line
// after the message scripts know.
TEST(CommandLines, QuartersieveSaysWhichWord)
{
    ScratchDir dir;
    writeMaterial(dir);
    struct Case {
        std::vector<std::string> options;   // after 64 32 raw8.yuv out.yuv
        std::string message;
    };
    const std::string e = "error in command line parameters\n";
    // Errors in the form of the line start with the general message in e, while a bad value has a
    // first line of its own that names what was expected. In "-phase 1 5" the 1 is accepted, so
    // the message names the second value, uv_ph_y. A second -depth is refused even when it repeats
    // the same number.
    const Case cases[] = {
        {{"-deptth", "10"}, e + "unknown option \"-deptth\""},
        {{"--depth", "8"}, e + "unknown option \"--depth\""},
        {{"-depth", "8", "-depth", "8"}, e + "option -depth is given twice"},
        {{"-up", "-phase", "0", "2", "-up"}, e + "option -up is given twice"},
        {{"-phase", "0"}, e + "option -phase needs two values, 0 to 3, after it"},
        {{"-phase", "0", "2", "-threads"},
         e + "option -threads needs a number from 1 to 256 after it"},
        {{"-fps"}, e + "option -fps needs n, n:d or n/d, whole numbers from 1 up after it"},
        {{"-format", "mkv"},
         "the output format must be raw or y4m\noption -format needs raw or y4m, not \"mkv\""},
        {{"-fps", "29.97"},
         "the frame rate must be n, n:d or n/d, whole numbers from 1 up\noption -fps needs n, n:d "
         "or n/d, whole numbers from 1 up, not \"29.97\""},
        {{"-range", "tv"},
         "the range must be full or limited\noption -range needs full or limited, not \"tv\""},
        {{"-threads", "x"},
         "the number of threads must be a whole number from 1 to 256\noption -threads needs a "
         "number from 1 to 256, not \"x\""},
        {{"-phase", "1", "5"},
         "chroma phase must be 0, 1, 2 or 3\noption -phase needs 0, 1, 2 or 3 for uv_ph_y, not "
         "\"5\""},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, with a size and files that are in order, so that only the
        // added options can cause the refusal.
        std::vector<std::string> args = {"64", "32", "raw8.yuv", "out.yuv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.message);
        const ProgramResult r = runProgram(kQuartersieve, args, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, quartersieveError(c.message));
        // No case here may make out.yuv, so nothing has to be removed between rounds; a file left
        // by one case would fail the later ones too.
        EXPECT_FALSE(fileExists(dir.file("out.yuv")));
    }
}

}   // namespace
