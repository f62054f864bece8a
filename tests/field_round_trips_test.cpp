// Interlaced 4:2:0 made by quartersieve -fields, through tools no one here
// wrote: x264 coding it as interlaced frames without loss, x265 coding its
// fields as pictures of half the height at twice the rate, and ffmpeg's
// yadif and bwdif deinterlacing it by the order the Y4M header states.
// Each test is skipped when a tool it needs is missing.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kQuartersieve = QUARTERSIEVE_PATH;

// Small frames: a field's luma is 48 rows, its chroma 24.
constexpr int kWidth = 128;
constexpr int kHeight = 96;
constexpr size_t kLuma = size_t(kWidth) * kHeight;
constexpr size_t kFrame420 = kLuma * 3 / 2;

// A shell line run in dir; a tool that hangs is stopped after a minute.
ProgramResult shell(const ScratchDir& dir, const std::string& line)
{
    return runShell("timeout 60 " + line, dir.path());
}

// frames pictures of ffmpeg's testsrc2 at 50 pictures a second, scrolled
// sideways, as 8-bit 4:4:4: every picture moves against the one before.
std::vector<uint8_t> movingPictures(const ScratchDir& dir, int frames)
{
    const ProgramResult r =
        shell(dir, "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                       std::to_string(kHeight) + ":rate=50 -vf scroll=h=0.04 -frames:v " +
                       std::to_string(frames) + " -pix_fmt yuv444p -f rawvideo pictures.yuv");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return readFileBytes(dir.file("pictures.yuv"));
}

// Interlaced 4:4:4 frames of pictures taken two by two: the first in time
// gives the top field (even rows) when topFirst, else the bottom field.
std::vector<uint8_t> weavePictures(const std::vector<uint8_t>& pictures, bool topFirst)
{
    const size_t picture = 3 * kLuma;
    std::vector<uint8_t> frames;
    for (size_t first = 0; first + 2 * picture <= pictures.size(); first += 2 * picture) {
        for (size_t row = 0; row < 3 * size_t(kHeight); ++row) {
            const bool top = row % 2 == 0;   // kHeight is even: plane rows keep their parity
            const size_t from = first + (top == topFirst ? 0 : picture) + row * kWidth;
            frames.insert(frames.end(), pictures.begin() + from, pictures.begin() + from + kWidth);
        }
    }
    return frames;
}

// quartersieve -fields order on raw 4:4:4 frames: the Y4M it writes (the
// header checked) and its frames' planes back to back.
std::vector<uint8_t> interlaced420(const ScratchDir& dir, const std::vector<uint8_t>& frames444,
                                   const std::string& order, const std::string& name)
{
    writeFileBytes(dir.file("in444.yuv"), frames444);
    const ProgramResult r = runProgram(
        kQuartersieve,
        {std::to_string(kWidth), std::to_string(kHeight), "in444.yuv", name, "-fields", order},
        dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const Y4mParts parts = splitY4m(readFileBytes(dir.file(name)), kFrame420);
    EXPECT_EQ(parts.problem, "");
    EXPECT_EQ(parts.header, "YUV4MPEG2 W128 H96 F25:1 I" + std::string(order == "tff" ? "t" : "b") +
                                " A1:1 C420mpeg2 XQSPHASE=0,2 XQSFIELDPHASE=1,3\n");
    EXPECT_EQ(parts.frameCount, frames444.size() / (3 * kLuma));
    return parts.frames;
}

// One field of 4:2:0 frames, or the fields woven back: field f's rows of
// every plane are the frame's rows f, f + 2, ... (the top field's chroma
// in the even chroma rows).
struct Plane {
    size_t offset;
    int width;
    int height;
};
const Plane kPlanes[] = {{0, kWidth, kHeight},
                         {kLuma, kWidth / 2, kHeight / 2},
                         {kLuma + kLuma / 4, kWidth / 2, kHeight / 2}};

// The fields of each frame as pictures of half the height, top then
// bottom; and (split false) the way back.
void moveFields(std::vector<uint8_t>* fields, std::vector<uint8_t>* frames, bool split)
{
    const size_t count = split ? frames->size() / kFrame420 : fields->size() / kFrame420;
    if (split)
        fields->assign(frames->size(), 0);
    else
        frames->assign(fields->size(), 0);
    size_t at = 0;
    for (size_t frame = 0; frame < count; ++frame) {
        for (int f = 0; f < 2; ++f) {
            for (const Plane& p : kPlanes) {
                for (int row = f; row < p.height; row += 2) {
                    uint8_t* inFrame =
                        frames->data() + frame * kFrame420 + p.offset + size_t(row) * p.width;
                    uint8_t* inField = fields->data() + at;
                    if (split)
                        std::copy(inFrame, inFrame + p.width, inField);
                    else
                        std::copy(inField, inField + p.width, inFrame);
                    at += p.width;
                }
            }
        }
    }
}

// PSNR of the luma of 4:2:0 pictures against 4:4:4 pictures of the same
// size, picture by picture.
double lumaPsnr(const std::vector<uint8_t>& test, const std::vector<uint8_t>& pictures444)
{
    const size_t count = test.size() / kFrame420;
    if (count == 0 || count * 3 * kLuma != pictures444.size())
        return -1;
    double sse = 0;
    for (size_t n = 0; n < count; ++n) {
        for (size_t i = 0; i < kLuma; ++i) {
            const double d =
                double(test[n * kFrame420 + i]) - double(pictures444[n * 3 * kLuma + i]);
            sse += d * d;
        }
    }
    return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count * kLuma) / sse);
}

// The mean of |2 row(y) - row(y - 1) - row(y + 1)| over the luma of 4:2:0
// pictures: combing, one field's rows against the other's.
double combing(const std::vector<uint8_t>& pictures)
{
    double sum = 0;
    size_t count = 0;
    for (size_t n = 0; n + kFrame420 <= pictures.size(); n += kFrame420) {
        for (int y = 1; y + 1 < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = pictures.data() + n + size_t(y) * kWidth + x;
                sum += std::abs(2 * int(p[0]) - int(p[-kWidth]) - int(p[kWidth]));
                ++count;
            }
        }
    }
    return count == 0 ? -1 : sum / double(count);
}

struct Order {
    std::string quartersieve;   // -fields
    std::string x264;           // x264's option
    std::string ffprobe;        // ffprobe's field_order
    bool topFirst;
};
const Order kOrders[] = {{"tff", "--tff", "tt", true}, {"bff", "--bff", "bb", false}};

// x264 at --qp 0 codes 4:2:0 8-bit without loss (High 4:4:4 Predictive,
// kept 4:2:0): ffmpeg decodes the bytes quartersieve wrote, and ffprobe
// reads the field order the Y4M header gave x264.
TEST(FieldRoundTrips, X264CodesInterlacedFramesWithoutLossInTheirFieldOrder)
{
    if (!haveTool("x264") || !haveTool("ffmpeg") || !haveTool("ffprobe"))
        GTEST_SKIP() << "x264, ffmpeg and ffprobe are needed (apt-get install x264 ffmpeg)";
    ScratchDir dir;
    const std::vector<uint8_t> pictures = movingPictures(dir, 8);
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.quartersieve);
        const std::vector<uint8_t> frames =
            interlaced420(dir, weavePictures(pictures, o.topFirst), o.quartersieve, "in.y4m");
        ProgramResult r = shell(dir, "x264 --quiet " + o.x264 +
                                         " --qp 0 --input-csp i420 --output-csp i420 -o "
                                         "coded.264 in.y4m");
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        r = shell(dir, "ffprobe -v error -show_entries stream=pix_fmt,field_order -of "
                       "default=nw=1 coded.264");
        EXPECT_EQ(r.out, "pix_fmt=yuv420p\nfield_order=" + o.ffprobe + "\n");
        r = shell(dir, "ffmpeg -v error -y -i coded.264 -f rawvideo -pix_fmt yuv420p back.yuv");
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(
            sameBytes(readFileBytes(dir.file("back.yuv")), frames, layout420(kWidth, kHeight)));
    }
}

// x265 3.5's --interlace takes each input picture as a field: fed the
// fields top then bottom, half the height at twice the rate, it codes them
// without loss and marks them top and bottom (ffmpeg decodes them as such),
// and woven back they are quartersieve's frames.
TEST(FieldRoundTrips, X265CodesSeparatedFieldsWithoutLossAndTheyWeaveBack)
{
    if (!haveTool("x265") || !haveTool("ffmpeg") || !haveTool("ffprobe"))
        GTEST_SKIP() << "x265, ffmpeg and ffprobe are needed (apt-get install x265 ffmpeg)";
    ScratchDir dir;
    std::vector<uint8_t> frames =
        interlaced420(dir, weavePictures(movingPictures(dir, 8), true), "tff", "in.y4m");
    std::vector<uint8_t> fields;
    moveFields(&fields, &frames, true);
    writeFileBytes(dir.file("fields.yuv"), fields);
    // A field of 48 rows is less than x265's default CTU of 64: 16 here.
    ProgramResult r = shell(dir, "x265 --log-level error --no-progress --input fields.yuv "
                                 "--input-res 128x48 --fps 50 --input-csp i420 --lossless "
                                 "--interlace tff --ctu 16 -o coded.hevc");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    r = shell(dir, "ffprobe -v error -show_entries frame=interlaced_frame,top_field_first -of "
                   "default=nw=1 coded.hevc | grep -E '^(interlaced_frame|top_field_first)='");
    std::string marks;
    for (size_t n = 0; n < frames.size() / kFrame420; ++n)   // 4 frames, 8 fields
        marks += "interlaced_frame=1\ntop_field_first=1\ninterlaced_frame=1\ntop_field_first=0\n";
    EXPECT_EQ(r.out, marks);
    r = shell(dir, "ffmpeg -v error -y -i coded.hevc -f rawvideo -pix_fmt yuv420p back.yuv");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<uint8_t> back = readFileBytes(dir.file("back.yuv"));
    ASSERT_EQ(back.size(), fields.size());
    std::vector<uint8_t> woven;
    moveFields(&back, &woven, false);
    EXPECT_TRUE(sameBytes(woven, frames, layout420(kWidth, kHeight)));
}

// yadif and bwdif, one picture a field (send_field), take the order from
// the Y4M header: what they make is what the stated order makes, each
// picture the moment of its field, close to the progressive picture of
// that moment; the other order swaps each pair of moments and falls far
// below. Neither order combs: both deinterlacers interpolate where they
// see motion, so the wrong order shows as pictures out of time, not as
// combing (measured on this material: 26.7 and 27.0 dB against 15.2, and
// combing 6.4 to 7.6 either way, against 48 for the frames as they are).
TEST(FieldRoundTrips, YadifAndBwdifReadTheStatedFieldOrder)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    ScratchDir dir;
    const std::vector<uint8_t> pictures = movingPictures(dir, 16);
    for (const Order& o : kOrders) {
        const std::vector<uint8_t> frames =
            interlaced420(dir, weavePictures(pictures, o.topFirst), o.quartersieve, "in.y4m");
        EXPECT_GT(combing(frames), 30.0);
        const std::string other = o.topFirst ? "bff" : "tff";
        for (const std::string filter : {"yadif", "bwdif"}) {
            SCOPED_TRACE(o.quartersieve + " " + filter);
            // yadif's parity is -1 (auto), 0 (tff) or 1 (bff); bwdif's
            // auto, tff or bff.
            const auto parity = [&](const std::string& order) {
                if (filter == "bwdif")
                    return order;
                return std::string(order == "auto" ? "-1" : order == "tff" ? "0" : "1");
            };
            std::vector<std::vector<uint8_t>> out;
            for (const std::string& order : {std::string("auto"), o.quartersieve, other}) {
                const ProgramResult r = shell(dir, "ffmpeg -v error -y -i in.y4m -vf " + filter +
                                                       "=mode=send_field:parity=" + parity(order) +
                                                       " -f rawvideo -pix_fmt yuv420p out.yuv");
                EXPECT_EQ(r.exitStatus, 0) << r.err;
                out.push_back(readFileBytes(dir.file("out.yuv")));
                EXPECT_EQ(out.back().size(), 16 * kFrame420);
            }
            EXPECT_TRUE(out[0] == out[1])
                << "the header's order is not what " << filter << " takes";
            const double stated = lumaPsnr(out[0], pictures);
            const double wrong = lumaPsnr(out[2], pictures);
            RecordProperty(o.quartersieve + "_" + filter,
                           std::to_string(stated) + " dB, combing " +
                               std::to_string(combing(out[0])) + "; other order " +
                               std::to_string(wrong) + " dB, combing " +
                               std::to_string(combing(out[2])) + "; frames combing " +
                               std::to_string(combing(frames)));
            EXPECT_GT(stated, 25.0);
            EXPECT_GT(stated, wrong + 8.0) << "stated " << stated << " dB, other " << wrong;
            EXPECT_LT(combing(out[0]), 10.0);
            EXPECT_LT(combing(out[2]), 10.0);
        }
    }
}

}   // namespace
