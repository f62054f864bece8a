// The sharding scripts of docs/scaling/ run for real: GNU parallel on this
// machine (and over ssh to localhost where that works), the Slurm array
// through a stand-in sbatch. Their concatenated output is byte for byte
// the output of one run; a failing shard fails the script, leaves its
// messages in its log and writes no result; the concatenation checks
// every part; bad arguments print the usage.
#include "image_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;
const std::string kQuartersieve = QUARTERSIEVE_PATH;
const std::string kScripts = SCALING_DIR;

// Single-quoted for a shell (the test's paths hold no quote).
std::string q(const std::string& word)
{
    return "'" + word + "'";
}

// A command line run by bash in dir.
ProgramResult shell(const std::string& dir, const std::string& line)
{
    return runProgram("/bin/bash", {"-c", line}, dir);
}

bool haveGnuParallel()
{
    return shell("", "parallel --version 2>/dev/null | grep -q '^GNU parallel'").exitStatus == 0;
}

#define REQUIRE_GNU_PARALLEL()                                                                     \
    if (!haveGnuParallel())                                                                        \
    GTEST_SKIP() << "GNU parallel is not installed (apt-get install parallel)"

// The scripts with the built programs.
std::string stillstackShards(const std::string& args)
{
    return "STILLSTACK=" + q(kStillstack) + " bash " + q(kScripts + "/stillstack-shards.sh") + " " +
           args;
}

std::string quartersieveShards(const std::string& args)
{
    return "QUARTERSIEVE=" + q(kQuartersieve) + " bash " + q(kScripts + "/quartersieve-shards.sh") +
           " " + args;
}

// A 10-bit DPX still of 7 x 3 pixels whose colours depend on the index, so
// that frames out of order would show.
std::vector<uint8_t> still(int index)
{
    DpxRecipe recipe;
    recipe.width = 7;
    recipe.height = 3;
    const uint32_t i = uint32_t(index + 100);
    for (uint32_t n = 0; n < 7 * 3; ++n)
        recipe.words.push_back(
            dpxWord((i * 97 + n * 13) % 1024, (i * 31 + n) % 1024, (n * 7 + i) % 1024));
    return buildDpx(recipe);
}

// Stills s-2.dpx .. s8.dpx: eleven, from a negative index on.
void writeStills(const ScratchDir& dir)
{
    for (int n = -2; n <= 8; ++n)
        writeFileBytes(dir.file("s" + std::to_string(n) + ".dpx"), still(n));
}

// What one stillstack run over the whole range writes to out.
std::vector<uint8_t> packedOnce(const ScratchDir& dir, const std::string& out,
                                const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"-d", ".", "-i", "s", "-fidx", "-2", "-lidx", "8", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult r = runProgram(kStillstack, args, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    return readFileBytes(dir.file(out));
}

std::string textOf(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words)
        text += " " + w;
    return text;
}

// Raw 4:4:4 frames of 22 x 6 (at 16-bit samples, the values kept to
// 10 bits), eleven of them.
std::vector<uint8_t> frames444(bool deep)
{
    std::vector<uint8_t> bytes = randomBytes(11 * 3 * 22 * 6 * (deep ? 2 : 1), 21);
    if (deep)
        for (size_t i = 1; i < bytes.size(); i += 2)
            bytes[i] &= 3;
    return bytes;
}

std::vector<uint8_t> convertedOnce(const ScratchDir& dir, const std::string& out,
                                   const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"22", "6", "in.yuv", out};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult r = runProgram(kQuartersieve, args, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return readFileBytes(dir.file(out));
}

struct ShardCase {
    std::string out;                  // the result's name
    std::vector<std::string> extra;   // the program's options
};

// -S for GNU parallel: "" runs on this machine, "localhost" over ssh.
void expectStillstackShardsEqualOneRun(const std::string& hosts)
{
    const ShardCase cases[] = {
        {"all.yuv", {}},
        {"all.y4m", {"-fps", "30000:1001"}},
        {"all.yuv", {"-depth", "10", "-matrix", "bt709", "-threads", "2"}},
    };
    for (const ShardCase& c : cases) {
        SCOPED_TRACE(c.out + joined(c.extra));
        ScratchDir dir;
        writeStills(dir);
        const std::vector<uint8_t> once = packedOnce(dir, "once" + c.out, c.extra);
        ASSERT_FALSE(once.empty());
        // 11 stills in shards of 3: 4 shards, the last of 2, 3 at a time.
        const ProgramResult r =
            shell(dir.path(),
                  stillstackShards("-d . -i s -n 3 -j 3" + (hosts.empty() ? "" : " -S " + hosts) +
                                   " -- -2 8 " + c.out + " --" + joined(c.extra)));
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(readFileBytes(dir.file(c.out)), once);
        EXPECT_NE(r.out.find("11 stills in 4 shards, concatenated into " + dir.file(c.out)),
                  std::string::npos)
            << r.out;
        // The parts are gone, each shard's log stays with what it printed.
        const std::vector<std::string> work = directoryEntries(dir.file(c.out + ".parts"));
        EXPECT_EQ(work, (std::vector<std::string>{"commands", "joblog", "part0.log", "part1.log",
                                                  "part2.log", "part3.log", "probe.log"}));
        const std::string log = textOf(dir.file(c.out + ".parts/part3.log"));
        EXPECT_NE(log.find("current file : s8"), std::string::npos) << log;
    }
}

void expectQuartersieveShardsEqualOneRun(const std::string& hosts)
{
    const ShardCase cases[] = {
        {"q.yuv", {"-phase", "0", "2"}},
        {"q.y4m", {"-phase", "2", "2", "-threads", "3"}},
        {"q.yuv", {"-depth", "10", "-phase", "1", "3", "-threads", "1"}},
        {"q.y4m", {"-subsample", "422", "-phase", "0", "0"}},
        {"q.yuv", {"-subsample", "422", "-phase", "1", "0"}},
        {"q.yuv", {"-subsample", "440", "-phase", "0", "3", "-threads", "2"}},
    };
    for (const ShardCase& c : cases) {
        SCOPED_TRACE(c.out + joined(c.extra));
        ScratchDir dir;
        const bool deep = c.extra[0] == "-depth";
        writeFileBytes(dir.file("in.yuv"), frames444(deep));
        const std::vector<uint8_t> once = convertedOnce(dir, "once" + c.out, c.extra);
        ASSERT_FALSE(once.empty());
        // 11 frames in shards of 4: 3 shards, the last of 3.
        const ProgramResult r = shell(
            dir.path(), quartersieveShards("-n 4 -j 3" + (hosts.empty() ? "" : " -S " + hosts) +
                                           " 22 6 in.yuv " + c.out + " --" + joined(c.extra)));
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(readFileBytes(dir.file(c.out)), once);
        EXPECT_NE(r.out.find("11 frames in 3 shards"), std::string::npos) << r.out;
        EXPECT_EQ(directoryEntries(dir.file(c.out + ".parts")),
                  (std::vector<std::string>{"commands", "joblog", "part0.log", "part1.log",
                                            "part2.log"}));
    }
}

TEST(ScalingScripts, StillstackShardsEqualOneRun)
{
    REQUIRE_GNU_PARALLEL();
    expectStillstackShardsEqualOneRun("");
}

TEST(ScalingScripts, QuartersieveShardsEqualOneRun)
{
    REQUIRE_GNU_PARALLEL();
    expectQuartersieveShardsEqualOneRun("");
}

TEST(ScalingScripts, OverSshToLocalhost)
{
    REQUIRE_GNU_PARALLEL();
    if (shell("", "ssh -o BatchMode=yes -o ConnectTimeout=5 localhost true").exitStatus != 0)
        GTEST_SKIP() << "ssh -o BatchMode=yes localhost true fails here: the shards over ssh are "
                        "not run";
    expectStillstackShardsEqualOneRun("localhost");
    expectQuartersieveShardsEqualOneRun("localhost");
}

TEST(ScalingScripts, FailingShardFailsTheScriptAndWritesNoResult)
{
    REQUIRE_GNU_PARALLEL();
    const std::vector<uint8_t> older = {'o', 'l', 'd', '\n'};

    // stillstack: still 2 is missing, in the second shard (1 .. 3); its
    // message, on standard error, is in the shard's log.
    {
        ScratchDir dir;
        writeStills(dir);
        ASSERT_EQ(std::remove(dir.file("s2.dpx").c_str()), 0);
        writeFileBytes(dir.file("all.yuv"), older);
        const ProgramResult r =
            shell(dir.path(), stillstackShards("-d . -i s -n 3 -j 4 -- -2 8 all.yuv"));
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(readFileBytes(dir.file("all.yuv")), older);
        const std::string log = textOf(dir.file("all.yuv.parts/part1.log"));
        const std::string message = "Can't open " + dir.path() + "/s2.dpx for read";
        EXPECT_NE(log.find(message), std::string::npos) << log;
        EXPECT_NE(r.err.find("shard 1 failed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("    " + message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was concatenated"), std::string::npos) << r.err;
    }

    // quartersieve: a dd that sends every byte and then fails. quartersieve
    // converts them all and succeeds; only the pipe's status tells.
    {
        ScratchDir dir;
        writeFileBytes(dir.file("in.yuv"), frames444(false));
        writeFileBytes(dir.file("q.yuv"), older);
        std::string dd = shell("", "command -v dd").out;
        ASSERT_FALSE(dd.empty());
        dd.pop_back();   // the newline
        const std::string fake =
            "#!/bin/sh\n" + dd + " \"$@\" && echo 'dd: error reading' >&2 && exit 1\n";
        ASSERT_EQ(shell(dir.path(), "mkdir bin").exitStatus, 0);
        writeFileBytes(dir.file("bin/dd"), std::vector<uint8_t>(fake.begin(), fake.end()));
        ASSERT_EQ(shell(dir.path(), "chmod +x bin/dd").exitStatus, 0);
        const ProgramResult r =
            shell(dir.path(), "PATH=" + q(dir.file("bin")) + ":$PATH " +
                                  quartersieveShards("-n 4 -j 3 22 6 in.yuv q.yuv -- -phase 0 2"));
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(readFileBytes(dir.file("q.yuv")), older);
        // Every shard that ran (GNU parallel starts no more after the
        // first failure) has dd's message in its log.
        int logs = 0;
        for (const char* log : {"part0.log", "part1.log", "part2.log"}) {
            const std::string path = dir.file(std::string("q.yuv.parts/") + log);
            if (!fileExists(path))
                continue;
            ++logs;
            EXPECT_NE(textOf(path).find("dd: error reading"), std::string::npos) << log;
        }
        EXPECT_GE(logs, 1);
        EXPECT_NE(r.err.find("    dd: error reading"), std::string::npos) << r.err;
    }
}

// The shards run one by one with -s K (what the Slurm array's tasks run),
// then -c checks and concatenates the parts (what the job after them
// runs): each part must hold its count of frames.
TEST(ScalingScripts, ConcatenationChecksEveryPart)
{
    struct Case {
        std::string out;
        std::string damage;    // a shell command run on the parts, or ""
        std::string refusal;   // what -c then says, or "" when it succeeds
    };
    // 7 x 3 x 3 = 63 bytes a raw frame, 69 with its FRAME line; shards
    // of 3 stills, the last of 2.
    const Case cases[] = {
        {"all.yuv", "", ""},
        {"all.y4m", "", ""},
        {"all.yuv", "truncate -s -63 all.yuv.parts/part1.yuv",
         "all.yuv.parts/part1.yuv holds 126 bytes, not the 189 of 3 frames"},
        {"all.yuv", "truncate -s +1 all.yuv.parts/part3.yuv",
         "all.yuv.parts/part3.yuv holds 127 bytes, not the 126 of 2 frames"},
        {"all.y4m", "truncate -s -69 all.y4m.parts/part2.y4m", "all.y4m.parts/part2.y4m holds "},
        {"all.yuv", "rm all.yuv.parts/part3.yuv", "all.yuv.parts/part3.yuv is missing"},
        {"all.y4m", "printf 30 | dd of=all.y4m.parts/part1.y4m bs=1 seek=17 conv=notrunc",
         "all.y4m.parts/part1.y4m has another Y4M header than the first part"},
        // Shard 1 run again after its first still went: it fails, and the
        // part of its earlier run does not pass for its new one.
        {"all.yuv", "rm s1.dpx && ! " + stillstackShards("-d . -i s -n 3 -s 1 -- -2 8 all.yuv"),
         "all.yuv.parts/part1.yuv is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out + ": " + c.damage);
        ScratchDir dir;
        writeStills(dir);
        const std::vector<uint8_t> once = packedOnce(dir, "once" + c.out, {});
        for (int k = 0; k < 4; ++k) {
            const ProgramResult r =
                shell(dir.path(), stillstackShards("-d . -i s -n 3 -s " + std::to_string(k) +
                                                   " -- -2 8 " + c.out));
            ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        }
        if (!c.damage.empty()) {
            ASSERT_EQ(shell(dir.path(), c.damage).exitStatus, 0);
        }
        const ProgramResult r =
            shell(dir.path(), stillstackShards("-d . -i s -n 3 -c -- -2 8 " + c.out));
        if (c.refusal.empty()) {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(readFileBytes(dir.file(c.out)), once);
        } else {
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            EXPECT_FALSE(fileExists(dir.file(c.out)));
            // Nothing half-written is left beside it either.
            for (const std::string& name : directoryEntries(dir.path()))
                EXPECT_EQ(name.find("partial"), std::string::npos) << name;
        }
    }
}

// A stand-in for sbatch: it records its arguments, runs an array's tasks
// one after another with SLURM_ARRAY_TASK_ID set, and a job with
// --dependency=afterok:ID only when every task of ID succeeded; when one
// failed, the job is cancelled with --kill-on-invalid-dep=yes and would
// wait forever without it (reported as a failure here).
const char kFakeSbatch[] = R"(#!/bin/bash
here=$(dirname "$0")
printf '%s\n' "$*" >>"$here/calls"
array="" after="" kill=no wrap=""
while [ $# -gt 0 ]; do
  case $1 in
    --array=*) array=${1#--array=} ;;
    --dependency=afterok:*) after=${1#--dependency=afterok:} ;;
    --kill-on-invalid-dep=yes) kill=yes ;;
    --wrap) wrap=$2; shift ;;
    --*) ;;
    *) break ;;
  esac
  shift
done
id=$(($(cat "$here/last-id" 2>/dev/null || echo 1000) + 1))
echo "$id" >"$here/last-id"
if [ -n "$after" ] && [ -e "$here/failed-$after" ]; then
  if [ "$kill" = yes ]; then echo "$id;cluster"; exit 0; fi
  echo "job $id would wait forever for $after" >&2
  exit 1
fi
if [ -n "$wrap" ]; then
  bash -c "$wrap" >"$here/job$id.out" 2>&1 || touch "$here/failed-$id"
else
  range=${array%%\%*}
  for ((t = ${range%-*}; t <= ${range#*-}; ++t)); do
    SLURM_ARRAY_TASK_ID=$t bash "$@" >>"$here/job$id.out" 2>&1 || touch "$here/failed-$id"
  done
fi
echo "$id;cluster"
)";

TEST(ScalingScripts, SlurmArrayThenConcatenation)
{
    for (const char* script : {"slurm-shard.sbatch", "slurm-submit.sh", "measure-shards.sh"})
        EXPECT_EQ(shell("", "bash -n " + q(kScripts + "/" + script)).exitStatus, 0) << script;

    for (const bool missingStill : {false, true}) {
        SCOPED_TRACE(missingStill ? "a still missing" : "every still there");
        ScratchDir dir;
        writeStills(dir);
        if (missingStill) {
            ASSERT_EQ(std::remove(dir.file("s5.dpx").c_str()), 0);
        }
        ASSERT_EQ(shell(dir.path(), "mkdir bin").exitStatus, 0);
        writeFileBytes(dir.file("bin/sbatch"),
                       std::vector<uint8_t>(kFakeSbatch, kFakeSbatch + sizeof kFakeSbatch - 1));
        ASSERT_EQ(shell(dir.path(), "chmod +x bin/sbatch").exitStatus, 0);

        const ProgramResult r =
            shell(dir.path(), "PATH=" + q(dir.file("bin")) + ":$PATH STILLSTACK=" + q(kStillstack) +
                                  " bash " + q(kScripts + "/slurm-submit.sh") +
                                  " -C 2 -m 3 stillstack-shards.sh -d . -i s -n 3 -- -2 8 all.y4m");
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "array 1001: 4 shards; concatenation 1002 after it\n");
        const std::string calls = textOf(dir.file("bin/calls"));
        const std::string shards = kScripts + "/stillstack-shards.sh";
        EXPECT_EQ(calls, "--parsable --array=0-3%3 --cpus-per-task=2 " + kScripts +
                             "/slurm-shard.sbatch " + shards + " -d . -i s -n 3 -- -2 8 all.y4m\n" +
                             "--parsable --dependency=afterok:1001 --kill-on-invalid-dep=yes "
                             "--job-name=concat --cpus-per-task=1 --output=slurm-%j-concat.out "
                             "--wrap bash " +
                             shards + " -c -d . -i s -n 3 -- -2 8 all.y4m \n");
        if (missingStill) {
            EXPECT_FALSE(fileExists(dir.file("all.y4m")));
            EXPECT_FALSE(fileExists(dir.file("bin/job1002.out")));
            EXPECT_NE(textOf(dir.file("all.y4m.parts/part2.log"))
                          .find("Can't open " + dir.path() + "/s5.dpx for read"),
                      std::string::npos);
        } else {
            EXPECT_EQ(readFileBytes(dir.file("all.y4m")), packedOnce(dir, "once.y4m", {}));
        }
    }
}

TEST(ScalingScripts, BadArgumentsPrintTheUsage)
{
    struct Case {
        std::string command;
        std::string reason;
    };
    const Case cases[] = {
        {stillstackShards(""), "FIRST, LAST and OUT are needed"},
        {stillstackShards("-x 1 2 out.yuv"), "unknown option -x"},
        {stillstackShards("1 2 out.yuv -n"), "unexpected argument \"-n\""},
        {stillstackShards("-n"), "option -n needs a value"},
        {stillstackShards("-n 0 1 2 out.yuv"), "-n needs a count from 1 up, not \"0\""},
        {stillstackShards("-j x 1 2 out.yuv"), "-j needs a count from 1 up, not \"x\""},
        {stillstackShards("-f JPEG 1 2 out.yuv"),
         "-f must be DPX, SGI, TIFF, PNG or EXR, not \"JPEG\""},
        {stillstackShards("5 4 out.yuv"), "the range 5 .. 4 is empty"},
        {stillstackShards("1 0x9 out.yuv"), "LAST must be a 32-bit whole number, not \"0x9\""},
        {stillstackShards("1 2 -"), "OUT must name a file"},
        {stillstackShards("1 2 out.yuv -- -o x.yuv"), "-o is set by this script"},
        {stillstackShards("-s 2 1 2 out.yuv"), "-s 2: there are shards 0 to 0"},
        {quartersieveShards("22 6 in.yuv"), "W, H, IN and OUT are needed"},
        {quartersieveShards("22 0 in.yuv out.yuv"), "H must be a height from 1 up, not \"0\""},
        {quartersieveShards("22 6 in.yuv out.yuv -- -depth 7"), "-depth must be 8 to 16"},
        {quartersieveShards("22 6 in.yuv out.yuv -- -subsample 4:2:2"),
         "-subsample must be 420, 422 or 440"},
        {quartersieveShards("22 6 - out.yuv"), "IN must name a file"},
        {"bash " + q(kScripts + "/slurm-submit.sh"), "SHARDS_SCRIPT is needed"},
        {"bash " + q(kScripts + "/slurm-submit.sh") + " -C 0 x", "-C needs a count from 1 up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ScratchDir dir;
        const ProgramResult r = shell(dir.path(), c.command);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nUsage: "), std::string::npos) << r.err;
        EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{});
    }

    // -h asks for the usage: on standard output, status 0.
    for (const std::string& script : {stillstackShards("-h"), quartersieveShards("-h"),
                                      "bash " + q(kScripts + "/slurm-submit.sh") + " -h"}) {
        const ProgramResult r = shell("", script);
        EXPECT_EQ(r.exitStatus, 0) << script;
        EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }

    // An input that is not whole raw frames is refused before any shard.
    ScratchDir dir;
    writeFileBytes(dir.file("in.yuv"), std::vector<uint8_t>(3 * 22 * 6 * 2 + 5));
    const ProgramResult r = shell(dir.path(), quartersieveShards("22 6 in.yuv out.yuv"));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("in.yuv holds 797 bytes, not a whole number of 22 x 6 frames (396 "
                         "bytes each)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"in.yuv"});
}

}   // namespace
