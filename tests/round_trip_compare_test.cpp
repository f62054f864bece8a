// quartersieve's round trip, 4:4:4 to 4:2:0 and back with -up, against
// ffmpeg's up-conversions of the same 4:2:0 file told the same siting: at
// each named siting, Cb and Cr come back closer to the source through -up
// than through zscale's or swscale's default filter or their Lanczos (three
// lobes, the best of their usual filters). docs/chroma-siting.md measures
// the margins and the other filters; here they are 0.5 dB or more, and an
// -up a quarter sample off the siting falls below their Lanczos.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kQuartersieve = QUARTERSIEVE_PATH;

constexpr int kWidth = 256;
constexpr int kHeight = 192;
constexpr double kPi = 3.14159265358979323846;

// A zone plate whose chroma detail grows to 0.2 cycles per sample at the
// edges, in every direction: all of it below the halved plane's Nyquist
// frequency, so what a round trip loses is the filters' doing. One frame
// of 8-bit Y, Cb, Cr planes.
std::vector<uint8_t> bandLimitedZonePlate()
{
    std::vector<uint8_t> bytes;
    const double a = kPi * 0.2 / (kWidth / 2.0);
    const double b = kPi * 0.2 / (kHeight / 2.0);
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
                const double phase = plane == 2 ? a * dx * dx - b * dy * dy + 0.5
                                                : a * dx * dx + b * dy * dy + (plane == 1 ? 1 : 0);
                bytes.push_back(uint8_t(std::floor(128 + 96 * std::cos(phase) + 0.5)));
            }
        }
    }
    return bytes;
}

// PSNR of plane p (1 Cb, 2 Cr) of a 4:4:4 frame against the source's.
double planePsnr(const std::vector<uint8_t>& test, const std::vector<uint8_t>& source, int p)
{
    const size_t size = size_t(kWidth) * kHeight;
    if (test.size() != 3 * size || source.size() != 3 * size)
        return -1;
    double sse = 0;
    for (size_t i = p * size; i < (p + 1) * size; ++i) {
        const double d = double(test[i]) - double(source[i]);
        sse += d * d;
    }
    return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(size) / sse);
}

struct Siting {
    std::string name;     // zscale's chromalin
    std::string phaseX;   // quartersieve's -phase
    std::string phaseY;
    std::string chrPos;   // swscale's in_h_chr_pos:in_v_chr_pos, 1/256 of a luma sample
};

TEST(RoundTripCompare, UpIsCloserToTheSourceThanFfmpegsDefaultAndLanczosUpConversions)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    const bool zscale =
        runShell("ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' zscale '").exitStatus == 0;
    ScratchDir dir;
    const std::vector<uint8_t> source = bandLimitedZonePlate();
    writeFileBytes(dir.file("src.yuv"), source);
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::vector<Siting> sitings = {
        {"left", "0", "2", "in_h_chr_pos=0:in_v_chr_pos=128"},
        {"center", "2", "2", "in_h_chr_pos=128:in_v_chr_pos=128"},
        {"topleft", "0", "0", "in_h_chr_pos=0:in_v_chr_pos=0"},
    };
    for (const Siting& s : sitings) {
        SCOPED_TRACE(s.name);
        const std::string w = std::to_string(kWidth), h = std::to_string(kHeight);
        ProgramResult r = runProgram(
            kQuartersieve, {w, h, "src.yuv", "down.yuv", "-phase", s.phaseX, s.phaseY}, dir.path());
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        r = runProgram(kQuartersieve,
                       {w, h, "down.yuv", "ours.yuv", "-up", "-phase", s.phaseX, s.phaseY},
                       dir.path());
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        std::vector<std::string> theirs = {"scale=" + s.chrPos,
                                           "scale=" + s.chrPos + ":flags=lanczos"};
        if (zscale) {
            theirs.push_back("zscale=chromalin=" + s.name);
            theirs.push_back("zscale=chromalin=" + s.name + ":filter=lanczos");
        }
        for (const std::string& filter : theirs) {
            r = runShell("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + size +
                             " -i down.yuv -vf '" + filter +
                             ",format=yuv444p' -f rawvideo theirs.yuv",
                         dir.path());
            ASSERT_EQ(r.exitStatus, 0) << filter << ": " << r.err;
            const std::vector<uint8_t> ours = readFileBytes(dir.file("ours.yuv"));
            const std::vector<uint8_t> other = readFileBytes(dir.file("theirs.yuv"));
            for (int p : {1, 2}) {
                const double ourPsnr = planePsnr(ours, source, p);
                const double theirPsnr = planePsnr(other, source, p);
                EXPECT_GT(ourPsnr, theirPsnr) << filter << (p == 1 ? " Cb" : " Cr");
            }
        }
    }
}

}   // namespace
