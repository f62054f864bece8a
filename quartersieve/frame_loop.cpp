// The frame loop: read a 4:4:4 frame, halve its chroma, write it as 4:2:0.
#include "quartersieve.h"

#include <cstdlib>

int32_t convertFrames(FILE* input, FILE* output, int32_t width, int32_t height,
                      int32_t uv_ph_x, int32_t uv_ph_y)
{
    // Everything is allocated once per run and reused for every frame.
    FrameBuffers frame = allocFrameBuffers(width, height);
    int32_t* intermediate = allocIntermediate(width, height);

    const int32_t chromaWidth = width / 2;
    const int32_t chromaHeight = height / 2;
    int32_t framesConverted = 0;
    // The first plane that cannot be read in full ends the run; an
    // incomplete last frame is dropped without a message.
    while (readPlane(&frame.y, input, width, height) == 0 &&
           readPlane(&frame.u, input, width, height) == 0 &&
           readPlane(&frame.v, input, width, height) == 0) {
        downsampleChroma(frame.u.data, frame.v.data, frame.u.stride, width,
                         height, uv_ph_x, uv_ph_y, intermediate);
        writePlane(output, &frame.y, height, width);
        writePlane(output, &frame.u, chromaHeight, chromaWidth);
        writePlane(output, &frame.v, chromaHeight, chromaWidth);
        ++framesConverted;
        std::fprintf(stderr, "\r%6d frames converted", framesConverted);
    }

    std::free(intermediate);
    freeFrameBuffers(&frame);

    // The end of the input is the normal end; a failing read is not.
    if (std::ferror(input)) {
        std::fputs("\nERROR: while reading input file!\n\n", stderr);
        std::exit(1);
    }
    return framesConverted;
}
