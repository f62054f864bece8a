// The model of a halving filter: a Lanczos-windowed sinc whose pass band
// ends at the halved plane's Nyquist frequency (a quarter cycle per luma
// sample), centred at any 1/16 of a luma sample. It stands for what a good
// downsampler does; a test made with a softer or sharper filter matches it
// less closely, but at the same place, because every usual filter is
// symmetric about the position it samples.
#include "sitingprobe.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The window's half width in luma samples: four lobes of the halved
// plane's sinc. (Three, in 12 taps, read soft filters on hard edges that
// line up with the luma grid, as in ffmpeg's testsrc2, 1/16 off.)
constexpr double kHalfWidth = 8.0;

double sinc(double x)
{
    if (x == 0)
        return 1;
    return std::sin(kPi * x) / (kPi * x);
}

ModelFilter buildModelFilter()
{
    ModelFilter filter{};
    for (int r = 0; r < kPositionSteps; ++r) {
        double weights[kModelTaps];
        double sum = 0;
        for (int k = 0; k < kModelTaps; ++k) {
            // Tap k takes the sample at kModelFirstTap + k from the
            // position's whole part; the position is r/16 past it.
            const double t = double(kModelFirstTap + k) - double(r) / kPositionSteps;
            weights[k] = std::fabs(t) < kHalfWidth ? sinc(t / 2) * sinc(t / kHalfWidth) : 0;
            sum += weights[k];
        }
        for (int k = 0; k < kModelTaps; ++k)
            filter.taps[r][k] = float(weights[k] / sum);
    }
    return filter;
}

}   // namespace

const ModelFilter& modelFilter()
{
    static const ModelFilter filter = buildModelFilter();
    return filter;
}
