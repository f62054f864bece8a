// Fuzz harness: one file through the SGI reader and the conversion, as
// stillstack handles one index of its sequence. A bad file ends the
// process with a message and status 1, as in the program; AFL++ takes that
// as a normal end, and only crashes, sanitizer reports and hangs count.
//
// Built in every build, so it also replays inputs: sgi_reader_fuzz FILE.
#include "stillstack.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    appendYuv444Frame(readSgiImage(argv[1]), "/dev/null");
    return 0;
}
