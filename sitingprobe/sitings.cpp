// The sitings that have names, in luma samples from luma sample 2i, 2j.
//
// 4:2:0: the six of H.273's chroma_sample_loc_type, which x264 and x265
// take as --chromaloc and ffmpeg as -chroma_sample_location. Two of them
// have a Y4M tag: C420mpeg2 (left) and C420jpeg (centre, also the bare
// C420). C420paldv is left out: mjpegtools defines it as PAL DV's siting,
// Cb and Cr on alternate rows, while ffmpeg (and this project's Y4M
// writer) take it as top-left for both planes.
//
// 4:2:2 and 4:4:0: H.273 defines its types for 4:2:0 only; ffmpeg's
// names still tell the position in the direction that is halved. 4:2:2's
// left (co-sited) is C422, as yuv4mpeg(5) defines it.
#include "sitingprobe.h"

#include <cmath>

namespace {

const NamedSiting k420[] = {
    {"left", 0.0, 0.5, 0, "C420mpeg2", "left"},
    {"centre", 0.5, 0.5, 1, "C420jpeg", "center"},
    {"top-left", 0.0, 0.0, 2, nullptr, "topleft"},
    {"top", 0.5, 0.0, 3, nullptr, "top"},
    {"bottom-left", 0.0, 1.0, 4, nullptr, "bottomleft"},
    {"bottom", 0.5, 1.0, 5, nullptr, "bottom"},
};

const NamedSiting k422[] = {
    {"left", 0.0, 0.0, -1, "C422", "left"},
    {"centre", 0.5, 0.0, -1, nullptr, "center"},
};

const NamedSiting k440[] = {
    {"top", 0.0, 0.0, -1, nullptr, "topleft"},
    {"centre", 0.0, 0.5, -1, nullptr, "left"},
    {"bottom", 0.0, 1.0, -1, nullptr, "bottomleft"},
};

}   // namespace

const NamedSiting& nearestSiting(Subsampling subsampling, double across, double down,
                                 double* distance)
{
    const NamedSiting* table = k420;
    size_t count = sizeof k420 / sizeof k420[0];
    if (subsampling == Subsampling::S422) {
        table = k422;
        count = sizeof k422 / sizeof k422[0];
    } else if (subsampling == Subsampling::S440) {
        table = k440;
        count = sizeof k440 / sizeof k440[0];
    }
    const double x = halvesAcross(subsampling) ? across : 0;
    const double y = halvesDown(subsampling) ? down : 0;
    size_t best = 0;
    double bestDistance = 0;
    for (size_t n = 0; n < count; ++n) {
        const double d = std::hypot(x - table[n].across, y - table[n].down);
        if (n == 0 || d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    }
    *distance = bestDistance;
    return table[best];
}

const NamedSiting* sitingOfLocType(int locType)
{
    return locType >= 0 && locType < int(sizeof k420 / sizeof k420[0]) ? &k420[locType] : nullptr;
}
