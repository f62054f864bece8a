// Brings raw 4:2:0 frames back to 4:4:4 with quartersieve's upsampler
// kernel, for measuring round trips beside other tools' up-conversions
// (docs/measure_round_trips.sh): the luma is copied, the chroma upsampled
// at the phase pair it was downsampled with. Never linked into the
// programs.
//
//   upsample_raw <width> <height> <in> <out> <uv_ph_x> <uv_ph_y> [depth]
//
// The input's chroma planes are floor(W/2) x floor(H/2), as quartersieve
// writes them (the same as ffmpeg's for even sizes); 9 to 16 bits are
// 16-bit little-endian words.
#include "quartersieve.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <class Sample>
int convert(std::FILE* in, std::FILE* out, int w, int h, int phx, int phy, int depth)
{
    const size_t plane = size_t(w) * size_t(h);
    const int cw = w / 2, ch = h / 2;
    const size_t chroma = size_t(cw) * size_t(ch);
    std::vector<Sample> frame(plane + 2 * chroma);
    std::vector<Sample> result(3 * plane);
    std::vector<int32_t> intermediate(size_t(upsampleIntermediateValueCount(w, ch)));
    const ChromaKernels<Sample>& kernels = chromaKernels<Sample>();
    long frames = 0;
    while (std::fread(frame.data(), sizeof(Sample), frame.size(), in) == frame.size()) {
        std::memcpy(result.data(), frame.data(), plane * sizeof(Sample));
        kernels.upsample(frame.data() + plane, frame.data() + plane + chroma, cw, cw, ch,
                         result.data() + plane, result.data() + 2 * plane, w, w, h, kChroma420,
                         phx, phy, depth, intermediate.data());
        if (std::fwrite(result.data(), sizeof(Sample), result.size(), out) != result.size()) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        ++frames;
    }
    if (std::ferror(in) || frames == 0) {
        std::fprintf(stderr, "no whole frame read\n");
        return 1;
    }
    return 0;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr,
                     "usage: %s <width> <height> <in> <out> <uv_ph_x> <uv_ph_y> [depth]\n",
                     argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[1]);
    const int h = std::atoi(argv[2]);
    const int phx = std::atoi(argv[5]);
    const int phy = std::atoi(argv[6]);
    const int depth = argc == 8 ? std::atoi(argv[7]) : 8;
    if (w < 2 || h < 2 || phx < 0 || phx > 3 || phy < 0 || phy > 3 || depth < 8 || depth > 16) {
        std::fprintf(stderr, "bad size, phase or depth\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[3], "rb");
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!in || !out) {
        std::perror("open");
        return 1;
    }
    const int status = depth > 8 ? convert<uint16_t>(in, out, w, h, phx, phy, depth)
                                 : convert<uint8_t>(in, out, w, h, phx, phy, depth);
    std::fclose(in);
    if (std::fclose(out) != 0)
        return 1;
    return status;
}
