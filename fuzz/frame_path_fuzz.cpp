// Fuzz harness: quartersieve's frame path. The first six bytes of the input
// choose the size, the phases and the layout, the rest is the 4:4:4 input:
//
//   bytes 0-1  width - 1, little-endian, modulo 640
//   byte  2    height - 1, modulo 64
//   byte  3    horizontal phase, modulo 4 (bits 0-1); bits 2-3: the layout,
//              0 or 3 4:2:0, 1 4:2:2 (the vertical phase then 0), 2 4:4:0
//              (the horizontal phase then 0)
//   byte  4    vertical phase, modulo 4
//   byte  5    bit 0 clear: one thread; set: threads too, (bits 1-2) + 2
//   6 ..       frames, read until they run out
//
// The size passes the program's own check, then the program's frame loop
// reads, converts in place and writes every whole frame (to /dev/null).
// With threads, the frames are copied to a file of their own (the parallel
// path reads regular files at frame offsets), converted by the one-thread
// loop and by the parallel one, and the two outputs must be the same bytes:
// a difference aborts, which the fuzzer counts as a crash. Five frames or
// more (a few KiB of small ones) are shared among two workers at least;
// up to four frames go through the one-thread loop either way.
//
// Built in every build, so it also replays inputs: frame_path_fuzz FILE.
#include "quartersieve.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE* input = std::fopen(argv[1], "rb");
    if (input == nullptr)
        return 2;
    unsigned char head[6];
    if (std::fread(head, 1, sizeof head, input) != sizeof head) {
        std::fclose(input);
        return 0;
    }
    const int32_t width = 1 + (head[0] | head[1] << 8) % 640;
    const int32_t height = 1 + head[2] % 64;
    const int32_t layout = (head[3] >> 2) % 4;
    const int32_t subsample = layout == 1 ? kChroma422 : layout == 2 ? kChroma440 : kChroma420;
    const int32_t phx = subsample == kChroma440 ? 0 : head[3] % 4;
    const int32_t phy = subsample == kChroma422 ? 0 : head[4] % 4;
    if (!frameSizeIsValid(width, height))
        return 1;
    FrameFormat format;
    format.width = width;
    format.height = height;
    format.uv_ph_x = phx;
    format.uv_ph_y = phy;
    format.subsample = subsample;
    if ((head[5] & 1) == 0) {
        FILE* output = std::fopen("/dev/null", "wb");
        convertFrames(input, fileno(output), format);
        std::fclose(input);
        return std::fclose(output) == 0 ? 0 : 1;
    }

    FILE* frames = std::tmpfile();
    FILE* one = std::tmpfile();
    FILE* many = std::tmpfile();
    if (frames == nullptr || one == nullptr || many == nullptr)
        return 2;
    std::vector<unsigned char> bytes(1 << 16);
    for (size_t got; (got = std::fread(bytes.data(), 1, bytes.size(), input)) > 0;)
        std::fwrite(bytes.data(), 1, got, frames);
    std::fclose(input);
    std::fflush(frames);
    std::rewind(frames);
    convertFrames(frames, fileno(one), format);
    std::rewind(frames);
    convertFramesParallel(frames, 0, fileno(many), format, 2 + (head[5] >> 1) % 4);
    auto contents = [](FILE* file) {
        std::fflush(file);
        std::rewind(file);
        std::vector<unsigned char> all;
        unsigned char block[4096];
        for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
            all.insert(all.end(), block, block + got);
        return all;
    };
    if (contents(one) != contents(many))
        std::abort();
    std::fclose(frames);
    std::fclose(one);
    std::fclose(many);
    return 0;
}
