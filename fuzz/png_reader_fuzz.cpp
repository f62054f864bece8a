// Fuzz harness: one file through the PNG reader and its header peek,
// then the conversion (integer stills) or a transfer (linear light), as
// stillstack handles one index of its sequence (see still_library_fuzz.h).
//
// Built in every build, so it also replays inputs: png_reader_fuzz FILE.
#include "still_library_fuzz.h"

int main(int argc, char** argv)
{
    return fuzzStill(argc, argv, ImageFormat::Png, loadPngImage, peekPngSize);
}
