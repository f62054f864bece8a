// Fuzz harness: one file through the DPX reader, its ====Colour line and
// warnings (see still_library_fuzz.h), and the conversion, as stillstack
// handles one index of its sequence. A bad file ends the process with a
// message and status 1, as in the program; AFL++ takes that as a normal
// end, and only crashes, sanitizer reports and hangs count.
//
// Built in every build, so it also replays inputs: dpx_reader_fuzz FILE.
#include "still_library_fuzz.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    RgbRaster* raster = readDpxImage(argv[1]);
    fuzzColour(*raster, ImageFormat::Dpx);
    appendYuv444Frame(raster, "/dev/null");
    return 0;
}
