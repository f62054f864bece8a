// stillstack's standard matrices against another implementation: every
// fixture of every layout (files ffmpeg and ImageMagick wrote) converted
// with bt709 and bt2020 at 10 and 16 bits in both ranges, and the same file
// converted by ffmpeg's zimg (zscale, no dithering). The two must agree
// within one code value; how far they are apart is printed.
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kStillstack = STILLSTACK_PATH;
const std::string kFixtures = FIXTURES_DIR;

bool ffmpegHasZscale()
{
    return runShell("ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' zscale '").exitStatus ==
           0;
}

std::vector<std::string> stillFixtures()
{
    std::vector<std::string> names;
    DIR* dir = opendir(kFixtures.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        auto endsWith = [&](const std::string& end) {
            return name.size() > end.size() &&
                   name.compare(name.size() - end.size(), end.size(), end) == 0;
        };
        // ffmpeg reads no packed DPX (packing 0): those fixtures are not for it.
        if ((endsWith(".dpx") || endsWith(".sgi")) && name.rfind("packed_", 0) != 0)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// What ffmpeg reads and the filters before zimg: planar RGB at the bit size
// the file's own header gives (DPX byte 803; SGI bytes per channel at byte
// 3), each value kept or, for grey, repeated, alpha dropped. Left to
// itself ffmpeg scales 10 or 12 bits to 16 by a shift on the way (it
// decodes some 10-bit DPX as 16-bit), which is not the value's fraction of
// its full scale; back at the file's own depth the shift is undone. Its
// conversion of planar RGB with alpha at 10 or 12 bits moves values by one
// (3808 becomes 3809): there zimg reads ffmpeg's own decode beside the
// fixture (G, B, R, A planes) as planar RGB, the alpha plane left unread.
std::string zimgInput(const std::string& name)
{
    const std::vector<uint8_t> bytes = readFileBytes(kFixtures + "/" + name);
    const bool dpx = name.compare(name.size() - 4, 4, ".dpx") == 0;
    const int bits =
        dpx ? (bytes.size() > 803 ? bytes[803] : 0) : (bytes.size() > 3 ? bytes[3] * 8 : 0);
    const std::string rgb = bits == 8 ? "gbrp" : "gbrp" + std::to_string(bits) + "le";
    for (const char* alpha : {"gbrap10le", "gbrap12le"}) {
        const std::string decoded = kFixtures + "/" + name + "." + alpha;
        if (fileExists(decoded) && bytes.size() > 780) {
            const uint32_t w =
                uint32_t(bytes[772]) << 24 | bytes[773] << 16 | bytes[774] << 8 | bytes[775];
            const uint32_t h =
                uint32_t(bytes[776]) << 24 | bytes[777] << 16 | bytes[778] << 8 | bytes[779];
            return "-f rawvideo -pix_fmt " + rgb + " -s " + std::to_string(w) + "x" +
                   std::to_string(h) + " -i '" + decoded + "' -vf ";
        }
    }
    return std::string("-i ") + (dpx ? "f1.dpx" : "f1.sgi") + " -vf format=" + rgb + ",";
}

std::vector<uint16_t> words(const std::vector<uint8_t>& bytes)
{
    std::vector<uint16_t> w(bytes.size() / 2);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return w;
}

TEST(ZscaleCompare, StandardMatricesAgreeWithZimgWithinOneCodeValue)
{
    if (!ffmpegHasZscale())
        GTEST_SKIP() << "ffmpeg with zscale is not installed (apt-get install ffmpeg)";
    const std::vector<std::string> fixtures = stillFixtures();
    ASSERT_GE(fixtures.size(), 30u);
    struct Setting {
        const char* matrix;
        const char* zimgMatrix;
        int depth;
        const char* range;
    };
    const Setting settings[] = {
        {"bt709", "709", 10, "limited"},       {"bt709", "709", 10, "full"},
        {"bt709", "709", 16, "limited"},       {"bt709", "709", 16, "full"},
        {"bt2020", "2020_ncl", 10, "limited"}, {"bt2020", "2020_ncl", 10, "full"},
        {"bt2020", "2020_ncl", 16, "limited"}, {"bt2020", "2020_ncl", 16, "full"},
    };
    long compared = 0;
    for (const Setting& s : settings) {
        int largest = 0;
        long differing = 0;
        long samples = 0;
        for (const std::string& name : fixtures) {
            SCOPED_TRACE(name + " " + s.matrix + " " + std::to_string(s.depth) + " " + s.range);
            ScratchDir dir;
            const bool dpx = name.compare(name.size() - 4, 4, ".dpx") == 0;
            writeFileBytes(dir.file(dpx ? "f1.dpx" : "f1.sgi"),
                           readFileBytes(kFixtures + "/" + name));
            const ProgramResult r = runProgram(
                kStillstack,
                {"-f", dpx ? "DPX" : "SGI", "-i", "f", "-fidx", "1", "-lidx", "1", "-o", "ss.yuv",
                 "-depth", std::to_string(s.depth), "-matrix", s.matrix, "-range", s.range},
                dir.path());
            ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
            const std::string command =
                "cd '" + dir.path() + "' && ffmpeg -hide_banner -loglevel error -nostdin -y " +
                zimgInput(name) + "zscale=matrix=" + s.zimgMatrix + ":range=" + s.range +
                ":dither=none,format=yuv444p" + std::to_string(s.depth) +
                "le -frames:v 1 -f rawvideo zimg.yuv";
            const ProgramResult zimg = runShell(command);
            ASSERT_EQ(zimg.exitStatus, 0) << command << "\n" << zimg.err;
            const std::vector<uint16_t> ours = words(readFileBytes(dir.file("ss.yuv")));
            const std::vector<uint16_t> theirs = words(readFileBytes(dir.file("zimg.yuv")));
            ASSERT_FALSE(ours.empty());
            ASSERT_EQ(ours.size(), theirs.size());
            for (size_t i = 0; i < ours.size(); ++i) {
                const int d = std::abs(int(ours[i]) - int(theirs[i]));
                largest = std::max(largest, d);
                differing += d != 0;
                EXPECT_LE(d, 1) << "sample " << i << ": " << ours[i] << " against " << theirs[i];
            }
            samples += long(ours.size());
        }
        compared += samples;
        std::printf("%-6s %2d bits %-7s: %ld samples of %zu files, %ld differ, by %d at most\n",
                    s.matrix, s.depth, s.range, samples, fixtures.size(), differing, largest);
    }
    EXPECT_GT(compared, 0);
}

}   // namespace
