// Two readings beside the whole-picture fit:
//
// Band fits. The error of five points a quarter sample apart around each
// plane's centre, in each direction, is also summed per vertical strip of
// the chroma columns and per horizontal band of its rows (one pass with the
// fit's). Each band's position is the vertex of the parabola through its
// best point and their neighbours. A chroma plane made on the luma grid sits
// at one position everywhere; a plane scaled by other than two (ffmpeg's
// odd sizes, a non-integer factor) moves steadily from one side to the
// other, and its whole-picture fit is a mean that no named siting describes.
//
// Point sampling. A plane made by picking the reference's samples (no
// filter) matches the picked samples exactly, or within the test's coding
// noise, while the filter model misses it by more: the fit then tells the
// picked offset, whole luma samples, instead of the model's position.
#include "sitingprobe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// dB from a to b, infinity when only a is 0, 0 when both are.
double dbFromTo(double a, double b)
{
    if (a <= 0)
        return b <= 0 ? 0 : std::numeric_limits<double>::infinity();
    return 10 * std::log10(b / a);
}

double roundToStep(double position)
{
    return std::round(position * kPositionSteps) / kPositionSteps;
}

// The centre of the band points, kept so that all of them lie within the
// planes' margins.
int32_t bandCentre(int32_t at)
{
    const int32_t reach = (kBandGrid / 2) * kBandSpacing;
    return std::clamp(at, -kOffsetLimit + reach, kOffsetLimit - reach);
}

BandPosition fitBand(const double* sse, int32_t centre)
{
    BandPosition band;
    int best = 0;
    for (int g = 1; g < kBandGrid; ++g)
        if (sse[g] < sse[best])
            best = g;
    double drop = std::numeric_limits<double>::infinity();
    if (best > 0)
        drop = std::min(drop, dbFromTo(sse[best], sse[best - 1]));
    if (best + 1 < kBandGrid)
        drop = std::min(drop, dbFromTo(sse[best], sse[best + 1]));
    band.known = drop >= kBluntDrop;
    band.beyond = best == 0 || best + 1 == kBandGrid;
    const double step = double(kBandSpacing) / kPositionSteps;
    double position = double(centre) / kPositionSteps + (best - kBandGrid / 2) * step;
    if (!band.beyond) {
        const double l = sse[best - 1];
        const double m = sse[best];
        const double r = sse[best + 1];
        const double curve = l - 2 * m + r;
        if (curve > 0)
            position += std::clamp(step * (l - r) / (2 * curve), -step / 2, step / 2);
    }
    band.position = roundToStep(position);
    return band;
}

}   // namespace

std::vector<Offset> bandPoints(const Offset& centre, bool horizontal)
{
    std::vector<Offset> points;
    const Offset c{bandCentre(centre.x), bandCentre(centre.y)};
    for (int g = 0; g < kBandGrid; ++g) {
        const int32_t d = (g - kBandGrid / 2) * kBandSpacing;
        points.push_back(horizontal ? Offset{c.x + d, c.y} : Offset{c.x, c.y + d});
    }
    return points;
}

void fitDirectionBands(const double sse[2][kBandGrid][kFitBands], const Offset centre[2],
                       bool horizontal, DirectionBands* bands)
{
    bands->measured = true;
    for (int plane = 0; plane < 2; ++plane) {
        const int32_t c = bandCentre(horizontal ? centre[plane].x : centre[plane].y);
        for (int b = 0; b < kFitBands; ++b) {
            double values[kBandGrid];
            for (int g = 0; g < kBandGrid; ++g)
                values[g] = sse[plane][g][b];
            (plane == 0 ? bands->cb : bands->cr)[b] = fitBand(values, c);
        }
    }
}

// The line through the known bands (the planes' mean where both are known)
// by least squares; the limit is kDriftT times the standard error of its
// change over the span, at least kDriftFloor.
void judgeDrift(DirectionBands* bands)
{
    constexpr double kDriftT = 2.5;
    bands->drifts = false;
    std::vector<double> xs;
    std::vector<double> ys;
    for (int b = 0; b < kFitBands; ++b) {
        const BandPosition& cb = bands->cb[b];
        const BandPosition& cr = bands->cr[b];
        if (cb.known || cr.known) {
            xs.push_back(b);
            ys.push_back(cb.known && cr.known ? (cb.position + cr.position) / 2
                         : cb.known           ? cb.position
                                              : cr.position);
        }
    }
    if (!bands->measured || int(xs.size()) < kDriftBands)
        return;
    const double n = double(xs.size());
    double mx = 0;
    double my = 0;
    for (size_t k = 0; k < xs.size(); ++k) {
        mx += xs[k] / n;
        my += ys[k] / n;
    }
    double sxx = 0;
    double sxy = 0;
    for (size_t k = 0; k < xs.size(); ++k) {
        sxx += (xs[k] - mx) * (xs[k] - mx);
        sxy += (xs[k] - mx) * (ys[k] - my);
    }
    const double slope = sxy / sxx;
    double residuals = 0;
    for (size_t k = 0; k < xs.size(); ++k) {
        const double r = ys[k] - (my + slope * (xs[k] - mx));
        residuals += r * r;
    }
    const double span = xs.back() - xs.front();
    const double scatter = std::sqrt(residuals / (n - 2));
    bands->driftLimit = std::max(kDriftFloor, kDriftT * scatter / std::sqrt(sxx) * span);
    bands->from = roundToStep(my + slope * (xs.front() - mx));
    bands->to = roundToStep(my + slope * (xs.back() - mx));
    bands->drifts = std::fabs(slope * span) > bands->driftLimit;
}

namespace {

// The picking's candidates: whole offsets 0 and 1 in each halved direction.
std::vector<Offset> pickOffsets(Subsampling s)
{
    std::vector<Offset> offsets;
    for (int32_t y = 0; y <= (halvesDown(s) ? 1 : 0); ++y)
        for (int32_t x = 0; x <= (halvesAcross(s) ? 1 : 0); ++x)
            offsets.push_back({x, y});
    return offsets;
}

struct PickPlan {
    const ProbeSource* source = nullptr;
    std::vector<Offset> offsets;
    int64_t bandsPerFrame = 0;
    int64_t unitStride = 1;
    int64_t units = 0;
    size_t resultsPerUnit = 0;   // per plane: each offset's error, the sum, the sum of squares
};

struct PickWorkspace {
    std::vector<uint8_t> bytes;
    std::vector<float> reference;
    std::vector<float> test;
};

// One band of chroma rows of one frame, both planes.
bool pickUnit(const PickPlan& plan, int64_t unit, PickWorkspace* ws, double* results)
{
    const ProbeSource& s = *plan.source;
    const int64_t at = unit * plan.unitStride;
    const int64_t frame = at / plan.bandsPerFrame;
    const int32_t j0 = kBorder + int32_t(at % plan.bandsPerFrame) * kBandRows;
    const int32_t j1 = std::min(j0 + kBandRows, s.chromaHeight - kBorder);
    const bool down = halvesDown(s.subsampling);
    const bool across = halvesAcross(s.subsampling);
    const int32_t r0 = down ? 2 * j0 : j0;
    const int32_t r1 = down ? std::min(s.height, 2 * j1) : j1;
    const int32_t i0 = kBorder;
    const int32_t i1 = s.chromaWidth - kBorder;
    ws->reference.resize(size_t(r1 - r0) * size_t(s.width));
    ws->test.resize(size_t(j1 - j0) * size_t(s.chromaWidth));
    for (int plane = 0; plane < 2; ++plane) {
        if (!readPlaneRows(s.reference, referencePlaneStart(s, frame, plane + 1), s.width, s.depth,
                           r0, r1, false, ws->reference.data(), &ws->bytes) ||
            !readPlaneRows(s.test, testPlaneStart(s, frame, plane + 1), s.chromaWidth, s.depth, j0,
                           j1, false, ws->test.data(), &ws->bytes))
            return false;
        double* out = results + size_t(plane) * (plan.offsets.size() + 2);
        for (int32_t j = j0; j < j1; ++j) {
            const float* test = ws->test.data() + int64_t(j - j0) * s.chromaWidth;
            for (size_t o = 0; o < plan.offsets.size(); ++o) {
                const Offset& d = plan.offsets[o];
                const int32_t row = down ? 2 * j + d.y : j;
                if (row >= r1)
                    continue;   // not within the margins kBorder keeps
                const float* ref = ws->reference.data() + int64_t(row - r0) * s.width;
                double sum = 0;
                for (int32_t i = i0; i < i1; ++i) {
                    const double e = double(test[i]) - ref[across ? 2 * i + d.x : i];
                    sum += e * e;
                }
                out[o] += sum;
            }
            double sum = 0;
            double squares = 0;
            for (int32_t i = i0; i < i1; ++i) {
                sum += test[i];
                squares += double(test[i]) * test[i];
            }
            out[plan.offsets.size()] += sum;
            out[plan.offsets.size() + 1] += squares;
        }
    }
    return true;
}

// Every unitStride-th unit's sums, added up in unit order.
bool pickErrors(const PickPlan& plan, int threads, std::vector<double>* sums, std::string* error)
{
    std::vector<double> results(size_t(plan.units) * plan.resultsPerUnit, 0.0);
    std::vector<char> failed(size_t(plan.units), 0);
    std::atomic<int64_t> next{0};
    auto work = [&]() {
        PickWorkspace ws;
        for (;;) {
            const int64_t u = next.fetch_add(1);
            if (u >= plan.units)
                return;
            if (!pickUnit(plan, u, &ws, results.data() + size_t(u) * plan.resultsPerUnit))
                failed[size_t(u)] = 1;
        }
    };
    runWorkers(threads, plan.units, work);
    sums->assign(plan.resultsPerUnit, 0.0);
    for (int64_t u = 0; u < plan.units; ++u) {
        if (failed[size_t(u)]) {
            const int64_t frame = u * plan.unitStride / plan.bandsPerFrame;
            *error = "can't read frame " + std::to_string(frame + 1) + " of \"" +
                     plan.source->reference.path + "\" or \"" + plan.source->test.path + "\"";
            return false;
        }
        for (size_t k = 0; k < plan.resultsPerUnit; ++k)
            (*sums)[k] += results[size_t(u) * plan.resultsPerUnit + k];
    }
    return true;
}

// The offset the plane's errors pick, -1 when none stands out: the best
// within noise (mean squared error), every other one outside it and
// kDecimatedMargin times the best.
int pickedOffset(const double* sse, size_t count, double samples, double noise)
{
    size_t best = 0;
    for (size_t o = 1; o < count; ++o)
        if (sse[o] < sse[best])
            best = o;
    if (sse[best] / samples > noise)
        return -1;
    for (size_t o = 0; o < count; ++o)
        if (o != best && (sse[o] / samples <= noise || sse[o] < kDecimatedMargin * sse[best]))
            return -1;
    return int(best);
}

}   // namespace

bool testDecimation(const ProbeSource& source, int threads, double lumaMse, ProbeFit* fit,
                    std::string* error)
{
    PickPlan plan;
    plan.source = &source;
    plan.offsets = pickOffsets(source.subsampling);
    const int32_t interiorRows = source.chromaHeight - 2 * kBorder;
    const int32_t interiorColumns = source.chromaWidth - 2 * kBorder;
    if (interiorRows <= 0 || interiorColumns <= 0)
        return true;
    plan.bandsPerFrame = (interiorRows + kBandRows - 1) / kBandRows;
    plan.resultsPerUnit = 2 * (plan.offsets.size() + 2);
    const double noise = std::max(kDecimatedFloor, kDecimatedNoise * lumaMse);
    const size_t count = plan.offsets.size();

    // A look at a few bands first: a plane the filter model fits within the
    // noise, or that no offset matches there, is not picked.
    bool maybe[2] = {false, false};
    for (int plane = 0; plane < 2; ++plane)
        maybe[plane] = fit->plane[plane].sse / double(fit->samplesPerPlane) > noise;
    if (!maybe[0] && !maybe[1])
        return true;
    const int64_t allUnits = source.frames * plan.bandsPerFrame;
    plan.unitStride = std::max<int64_t>(1, allUnits / 16);
    plan.units = (allUnits + plan.unitStride - 1) / plan.unitStride;
    std::vector<double> sums;
    if (plan.unitStride > 1) {
        if (!pickErrors(plan, threads, &sums, error))
            return false;
        // The samples of the bands looked at, near enough for a first look.
        const double samples = double(plan.units) * kBandRows * interiorColumns;
        for (int plane = 0; plane < 2; ++plane) {
            const double* sse = sums.data() + size_t(plane) * (count + 2);
            maybe[plane] =
                maybe[plane] && *std::min_element(sse, sse + count) / samples <= 4 * noise;
        }
        if (!maybe[0] && !maybe[1])
            return true;
    }
    plan.unitStride = 1;
    plan.units = allUnits;
    if (!pickErrors(plan, threads, &sums, error))
        return false;
    const double samples = double(fit->samplesPerPlane);
    for (int plane = 0; plane < 2; ++plane) {
        PlaneFit& p = fit->plane[plane];
        const double* sse = sums.data() + size_t(plane) * (count + 2);
        const int picked = maybe[plane] ? pickedOffset(sse, count, samples, noise) : -1;
        if (picked < 0 || p.sse < kDecimatedFilterMargin * sse[picked])
            continue;
        const double deviations = sse[count + 1] - sse[count] * sse[count] / samples;
        p.decimated = true;
        p.offset = {plan.offsets[size_t(picked)].x * kPositionSteps,
                    plan.offsets[size_t(picked)].y * kPositionSteps};
        p.sse = sse[picked];
        p.psnr = psnrFromSse(p.sse, fit->samplesPerPlane, source.depth);
        p.unexplained = deviations > 0 ? p.sse / deviations : 0;
        p.dropAcross = 0;
        p.dropDown = 0;
        p.atLimitAcross = false;
        p.atLimitDown = false;
    }
    return true;
}
