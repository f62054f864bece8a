// Fuzz harness: quartersieve's frame path. The first six bytes of the input
// choose the size and the phases, the rest is the 4:4:4 input:
//
//   bytes 0-1  width - 1, little-endian, modulo 640
//   byte  2    height - 1, modulo 64
//   byte  3    horizontal phase, modulo 4
//   byte  4    vertical phase, modulo 4
//   byte  5    unused
//   6 ..       frames, read until they run out
//
// The size passes the program's own check, then the program's frame loop
// reads, filters and writes every whole frame (to /dev/null).
//
// Built in every build, so it also replays inputs: frame_path_fuzz FILE.
#include "quartersieve.h"

#include <cstdio>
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
    const int32_t phx = head[3] % 4;
    const int32_t phy = head[4] % 4;
    if (!frameSizeIsValid(width, height))
        return 1;
    FILE* output = std::fopen("/dev/null", "wb");
    convertFrames(input, output, width, height, phx, phy);
    std::fclose(input);
    return std::fclose(output) == 0 ? 0 : 1;
}
