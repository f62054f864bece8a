// Fuzz harness: one file through the OpenEXR reader and its header peek,
// then the conversion (integer stills) or a transfer (linear light), as
// stillstack handles one index of its sequence (see still_library_fuzz.h).
// The file's length, modulo 8, chooses the layer and part read (-layer,
// -part; the first the default), so that the fuzzer reaches the selection
// by adding or dropping a byte and every file keeps its format.
//
// Built in every build, so it also replays inputs: exr_reader_fuzz FILE.
#include "still_library_fuzz.h"

#include <sys/stat.h>

int main(int argc, char** argv)
{
    static const ExrSelection kSelections[8] = {
        {"", ""},       {"diffuse", ""}, {"", "1"},        {"specular", ""},
        {"", "beauty"}, {"", "0"},       {"diffuse", "1"}, {"left", "2"},
    };
    struct stat status;
    if (argc == 2 && stat(argv[1], &status) == 0)
        setExrSelection(kSelections[status.st_size % 8]);
    return fuzzStill(argc, argv, ImageFormat::Exr, loadExrImage, peekExrSize);
}
