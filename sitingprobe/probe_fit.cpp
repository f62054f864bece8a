// The search for each plane's position:
//
//   1. coarse: every quarter luma sample from -2 to 2 across (the vertical
//      position held at 1/2) and down (the horizontal one held at 1/2);
//   2. joint: the 3 x 3 positions an eighth of a sample apart around the
//      best so far, moved to the best of them until it is the middle one;
//   3. the same a sixteenth apart;
//   4. the error at the fit and a quarter sample away on each side, and
//      the luma's;
//   5. the error of each band of chroma rows at the fit and a sixteenth
//      either side of it in each direction, for the fit's 95 % interval;
//   6. the band fits (probe_bands.cpp), from points around the centre of
//      step 2, measured on the units of steps 1 and 2;
//   7. the test for point-sampled chroma (probe_bands.cpp).
//
// Steps 1 and 2 only need to come within a sixteenth of the minimum, and
// take every few bands of chroma rows (at least kCoarseUnits of them, spread
// over the run); steps 3 and 4 take every frame probed, and the first pass
// of step 3 also measures the points of step 4 around its middle, which
// are the ones wanted when the middle stays. Steps 2 and 3 move both
// coordinates together, so an error in one of them (which shifts the
// error's valley for content with diagonal detail) cannot hold the other
// one off its minimum. A direction the layout does not halve stays 0.
#include "sitingprobe.h"
#include "probe_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

namespace {

constexpr int32_t kCoarseStep = 4;
constexpr int32_t kStartingPosition = 8;   // 1/2 luma sample
constexpr int32_t kQuarter = kPositionSteps / 4;
constexpr int kMostMoves = 4 * kSearchLimit;
// The coarse steps take at least this many bands of chroma rows.
constexpr int64_t kCoarseUnits = 64;

// The points tried over one set of units.
struct Search {
    int64_t unitStride = 1;
    std::map<std::pair<int32_t, int32_t>, double> known[2];   // the error of each point tried
    double lumaSse = 0;
    double lumaMoments[4] = {0, 0, 0, 0};
    double testSum[2] = {0, 0};
    double testSquares[2] = {0, 0};
    int64_t chromaSamples = 0;
    int64_t lumaSamples = 0;
    // Points evaluated with their band errors in the next pass (even when
    // known), and the band errors got: strips then row bands.
    std::vector<Offset> bandWant[2];
    std::map<std::pair<int32_t, int32_t>, std::vector<double>> bandSse[2];
};

double knownSse(const Search& search, int plane, const Offset& at)
{
    return search.known[plane].at({at.x, at.y});
}

// Computes, in one pass over the files, the error of every point of want
// not yet known (and the luma's, when asked).
bool evaluate(const ProbeSource& source, int threads, const std::vector<Offset> want[2], bool luma,
              Search* search, std::string* error)
{
    EvalRequest request;
    request.luma = luma;
    request.unitStride = search->unitStride;
    for (int plane = 0; plane < 2; ++plane)
        for (const Offset& at : want[plane]) {
            bool listed = false;
            for (const Offset& other : request.points[plane])
                listed = listed || other == at;
            if (!listed && search->known[plane].count({at.x, at.y}) == 0)
                request.points[plane].push_back(at);
        }
    for (int plane = 0; plane < 2; ++plane) {
        for (const Offset& at : search->bandWant[plane])
            if (std::find(request.points[plane].begin(), request.points[plane].end(), at) ==
                request.points[plane].end())
                request.points[plane].push_back(at);
        request.bands = request.bands || !search->bandWant[plane].empty();
        search->bandWant[plane].clear();
    }
    if (!luma && request.points[0].empty() && request.points[1].empty())
        return true;
    EvalResult result;
    if (!evaluateOffsets(source, request, threads, &result, error))
        return false;
    for (int plane = 0; plane < 2; ++plane)
        for (size_t p = 0; p < request.points[plane].size(); ++p) {
            const std::pair<int32_t, int32_t> at{request.points[plane][p].x,
                                                 request.points[plane][p].y};
            // A point known already keeps its error.
            search->known[plane].emplace(at, result.sse[plane][p]);
            if (!request.bands)
                continue;
            std::vector<double>& bands = search->bandSse[plane][at];
            bands.assign(result.stripSse[plane].begin() + long(p * kFitBands),
                         result.stripSse[plane].begin() + long((p + 1) * kFitBands));
            bands.insert(bands.end(), result.rowBandSse[plane].begin() + long(p * kFitBands),
                         result.rowBandSse[plane].begin() + long((p + 1) * kFitBands));
        }
    search->chromaSamples = result.chromaSamples;
    if (luma) {
        search->lumaSse = result.lumaSse;
        std::copy(result.lumaMoments, result.lumaMoments + 4, search->lumaMoments);
        search->lumaSamples = result.lumaSamples;
        for (int plane = 0; plane < 2; ++plane) {
            search->testSum[plane] = result.testSum[plane];
            search->testSquares[plane] = result.testSquares[plane];
        }
    }
    return true;
}

// The point of candidates with the least error; on a tie (flat chroma) the
// one nearest to prefer, then the first.
Offset bestOf(const Search& search, int plane, const std::vector<Offset>& candidates,
              const Offset& prefer)
{
    auto distance = [&](const Offset& at) {
        return std::abs(at.x - prefer.x) + std::abs(at.y - prefer.y);
    };
    Offset best = candidates[0];
    double bestSse = knownSse(search, plane, best);
    for (const Offset& at : candidates) {
        const double sse = knownSse(search, plane, at);
        if (sse < bestSse || (sse == bestSse && distance(at) < distance(best))) {
            bestSse = sse;
            best = at;
        }
    }
    return best;
}

// dB lost from the fit to a point: 10 log10 of the errors' ratio.
// Infinity when only the fit matches exactly, 0 when both do.
double dropTo(double fitSse, double otherSse)
{
    if (fitSse <= 0)
        return otherSse <= 0 ? 0 : std::numeric_limits<double>::infinity();
    return 10 * std::log10(otherSse / fitSse);
}

// The 3 x 3 points step apart around centre (fewer for a direction not
// halved), the middle first, within the search.
std::vector<Offset> around(const Offset& centre, int32_t step, bool across, bool down)
{
    std::vector<Offset> points{centre};
    for (int32_t b = down ? -1 : 0; b <= (down ? 1 : 0); ++b)
        for (int32_t a = across ? -1 : 0; a <= (across ? 1 : 0); ++a) {
            const Offset at{centre.x + a * step, centre.y + b * step};
            if ((a != 0 || b != 0) && std::abs(at.x) <= kSearchLimit &&
                std::abs(at.y) <= kSearchLimit)
                points.push_back(at);
        }
    return points;
}

// The fit's neighbours a quarter sample away.
std::vector<Offset> quarterAway(const Offset& c, bool across, bool down)
{
    std::vector<Offset> points;
    if (across) {
        points.push_back({c.x - kQuarter, c.y});
        points.push_back({c.x + kQuarter, c.y});
    }
    if (down) {
        points.push_back({c.x, c.y - kQuarter});
        points.push_back({c.x, c.y + kQuarter});
    }
    return points;
}

// Moves each plane's centre over the 3 x 3 points step apart until it is
// the best of them. The first pass also evaluates extra[plane].
bool settle(const ProbeSource& source, int threads, int32_t step, Offset centre[2],
            const std::vector<Offset> extra[2], Search* search, std::string* error)
{
    const bool across = halvesAcross(source.subsampling);
    const bool down = halvesDown(source.subsampling);
    bool settled[2] = {false, false};
    for (int move = 0; move < kMostMoves && !(settled[0] && settled[1]); ++move) {
        std::vector<Offset> want[2];
        std::vector<Offset> candidates[2];
        for (int plane = 0; plane < 2; ++plane) {
            if (settled[plane])
                continue;
            candidates[plane] = around(centre[plane], step, across, down);
            want[plane] = candidates[plane];
            if (move == 0 && extra != nullptr)
                want[plane].insert(want[plane].end(), extra[plane].begin(), extra[plane].end());
        }
        if (!evaluate(source, threads, want, move == 0 && extra != nullptr, search, error))
            return false;
        for (int plane = 0; plane < 2; ++plane) {
            if (settled[plane])
                continue;
            const Offset best = bestOf(*search, plane, candidates[plane], centre[plane]);
            settled[plane] = best == centre[plane];
            centre[plane] = best;
        }
    }
    return true;
}

// "0.3125" for a half-width in the reasons.
std::string widthText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// Why a plane cannot be placed, or "" when it can: its test samples are
// all one value, the error does not rise either side of the fit, or the
// fit's interval is wider than kPlaceableHalfWidth either side.
std::string placementReason(const PlaneFit& p, bool flat, double value, bool across, bool down,
                            const bool rises[2])
{
    if (flat)
        return "the plane is flat (one value, " + std::to_string(std::lround(value)) + ")";
    const char* const names[2] = {"horizontally", "vertically"};
    const bool halved[2] = {across, down};
    for (int d = 0; d < 2; ++d)
        if (halved[d] && !rises[d])
            return std::string("the error does not rise either side of the fit ") + names[d];
    for (int d = 0; d < 2; ++d)
        if (halved[d] && p.halfWidth[d] > kPlaceableHalfWidth)
            return std::string("the data do not place it: the 95 % interval is +/-") +
                   widthText(p.halfWidth[d]) + " luma samples " + names[d] + ", wider than +/-1/8";
    return "";
}

}   // namespace

double studentT95(int64_t dof)
{
    static const double kTable[30] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306,
                                      2.262,  2.228, 2.201, 2.179, 2.160, 2.145, 2.131, 2.120,
                                      2.110,  2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064,
                                      2.060,  2.056, 2.052, 2.048, 2.045, 2.042};
    if (dof < 1)
        return std::numeric_limits<double>::infinity();
    if (dof <= 30)
        return kTable[dof - 1];
    if (dof >= 1000)
        return 1.96;
    // The Cornish-Fisher expansion about the normal quantile.
    const double z = 1.959964;
    const double v = double(dof);
    return z + (z * z * z + z) / (4 * v) +
           (5 * std::pow(z, 5) + 16 * z * z * z + 3 * z) / (96 * v * v);
}

int32_t intervalBandRows(int32_t interiorRows)
{
    if (interiorRows >= kIntervalBands * kIntervalBandRows)
        return kIntervalBandRows;
    return std::max(kIntervalBandRowsLeast, interiorRows / kIntervalBands);
}

bool fitInterval(const std::vector<double>& at, const std::vector<double>& before,
                 const std::vector<double>& after, double step, double position, int64_t samples,
                 double interval[2])
{
    const size_t units = at.size();
    double slope = 0;
    double curvature = 0;
    double error = 0;
    std::vector<double> slopes(units);
    for (size_t u = 0; u < units; ++u) {
        slopes[u] = (after[u] - before[u]) / (2 * step);
        slope += slopes[u];
        curvature += (after[u] + before[u] - 2 * at[u]) / (step * step);
        error += at[u];
    }
    interval[0] = interval[1] = position;
    if (!(curvature > 0))
        return false;
    // The residual as independent noise of variance error / samples: the
    // slope's variance is 2 variance x curvature.
    double half = 1.959964 * std::sqrt(2 * error / double(samples) / curvature);
    if (units >= 2) {
        const double mean = slope / double(units);
        double spread = 0;
        for (double g : slopes)
            spread += (g - mean) * (g - mean);
        spread *= double(units) / double(units - 1);
        half = std::max(half, studentT95(int64_t(units) - 1) * std::sqrt(spread) / curvature);
    }
    const double vertex = position - slope / curvature;
    interval[0] = vertex - half;
    interval[1] = vertex + half;
    return true;
}

bool findStrayFrame(const ProbeSource& source, int64_t* stray, int64_t* nearest, std::string* error)
{
    *stray = *nearest = -1;
    const size_t size = size_t(source.width) * size_t(source.height);
    std::vector<float> test(size);
    // The reference frames n - 2 .. n + 2, each read once: frame m in slot
    // m mod 5.
    constexpr int64_t kWindow = 5;
    std::vector<float> window[kWindow];
    int64_t held[kWindow] = {-1, -1, -1, -1, -1};
    std::vector<uint8_t> bytes;
    for (int64_t n = 0; n < source.frames && *stray < 0; ++n) {
        if (!readPlaneRows(source.test, source.test.frameStarts[size_t(n)], source.width,
                           source.depth, 0, source.height, false, test.data(), &bytes)) {
            *error =
                "can't read frame " + std::to_string(n + 1) + " of \"" + source.test.path + "\"";
            return false;
        }
        double own = 0;
        for (int64_t m : {n, n - 1, n + 1, n - 2, n + 2}) {
            if (m < 0 || m >= source.frames)
                continue;
            std::vector<float>& reference = window[m % kWindow];
            if (held[m % kWindow] != m) {
                reference.resize(size);
                if (!readPlaneRows(source.reference, source.reference.frameStarts[size_t(m)],
                                   source.width, source.depth, 0, source.height, false,
                                   reference.data(), &bytes)) {
                    *error = "can't read frame " + std::to_string(m + 1) + " of \"" +
                             source.reference.path + "\"";
                    return false;
                }
                held[m % kWindow] = m;
            }
            double e = 0;
            for (size_t at = 0; at < size; at += size_t(source.width))
                e += probeKernels().squaredError(test.data() + at, reference.data() + at,
                                                 source.width);
            if (m == n) {
                own = e;
            } else if (e < kStrayShare * own) {
                *stray = n;
                *nearest = m;
                break;
            }
        }
    }
    return true;
}

double psnrFromSse(double sse, int64_t samples, int depth)
{
    if (sse <= 0 || samples <= 0)
        return std::numeric_limits<double>::infinity();
    const double peak = double((1 << depth) - 1);
    return 10 * std::log10(peak * peak * double(samples) / sse);
}

bool fitSiting(const ProbeSource& source, int threads, ProbeFit* fit, std::string* error)
{
    const bool across = halvesAcross(source.subsampling);
    const bool down = halvesDown(source.subsampling);
    Search all;
    Search coarse;
    const int32_t interiorRows = source.chromaHeight - 2 * kBorder;
    const int64_t units = source.frames * ((interiorRows + kBandRows - 1) / kBandRows);
    coarse.unitStride = std::max<int64_t>(1, units / kCoarseUnits);
    Search& first = coarse.unitStride > 1 ? coarse : all;

    // 1. Coarse, one direction at a time.
    const Offset start{across ? kStartingPosition : 0, down ? kStartingPosition : 0};
    std::vector<Offset> scanAcross;
    std::vector<Offset> scanDown;
    for (int32_t n = -kSearchLimit; n <= kSearchLimit; n += kCoarseStep) {
        if (across)
            scanAcross.push_back({n, start.y});
        if (down)
            scanDown.push_back({start.x, n});
    }
    std::vector<Offset> want[2];
    for (int plane = 0; plane < 2; ++plane) {
        want[plane] = scanAcross;
        want[plane].insert(want[plane].end(), scanDown.begin(), scanDown.end());
    }
    if (!evaluate(source, threads, want, false, &first, error))
        return false;
    Offset centre[2];
    for (int plane = 0; plane < 2; ++plane) {
        centre[plane] = start;
        if (across)
            centre[plane].x = bestOf(first, plane, scanAcross, start).x;
        if (down)
            centre[plane].y = bestOf(first, plane, scanDown, start).y;
    }

    // 2. Jointly an eighth apart, on the same units.
    if (!settle(source, threads, 2, centre, nullptr, &first, error))
        return false;

    // The band points around the centre so far: on a spread of the units
    // in a pass of their own when the coarse steps take one, else in the
    // first pass of step 3.
    Offset bandCentres[2] = {centre[0], centre[1]};
    Search& bandSearch = first;
    for (int plane = 0; plane < 2; ++plane)
        for (int horizontal = 1; horizontal >= 0; --horizontal)
            if (horizontal ? across : down) {
                const std::vector<Offset> band = bandPoints(centre[plane], horizontal == 1);
                bandSearch.bandWant[plane].insert(bandSearch.bandWant[plane].end(), band.begin(),
                                                  band.end());
            }
    if (&first != &all) {
        const std::vector<Offset> none[2];
        if (!evaluate(source, threads, none, false, &first, error))
            return false;
    }

    // 3. A sixteenth apart on every unit, with step 4's points and the
    // luma in the first pass.
    std::vector<Offset> measure[2];
    for (int plane = 0; plane < 2; ++plane)
        measure[plane] = quarterAway(centre[plane], across, down);
    if (!settle(source, threads, 1, centre, measure, &all, error))
        return false;

    // 4. What the middle's moves left to measure.
    for (int plane = 0; plane < 2; ++plane) {
        want[plane] = quarterAway(centre[plane], across, down);
        want[plane].push_back(centre[plane]);
    }
    if (!evaluate(source, threads, want, false, &all, error))
        return false;

    // 5. Each band's error at the fit and a sixteenth either side.
    EvalRequest bands;
    bands.perUnit = true;
    bands.bandRows = intervalBandRows(interiorRows);
    for (int plane = 0; plane < 2; ++plane) {
        const Offset& c = centre[plane];
        bands.points[plane] = {c, {c.x - 1, c.y}, {c.x + 1, c.y}, {c.x, c.y - 1}, {c.x, c.y + 1}};
    }
    EvalResult perBand;
    if (!evaluateOffsets(source, bands, threads, &perBand, error))
        return false;

    for (int plane = 0; plane < 2; ++plane) {
        const Offset& c = centre[plane];
        PlaneFit& out = fit->plane[plane];
        out.offset = c;
        out.sse = knownSse(all, plane, c);
        out.psnr = psnrFromSse(out.sse, all.chromaSamples, source.depth);
        out.dropAcross = 0;
        out.dropDown = 0;
        if (across)
            out.dropAcross = std::min(dropTo(out.sse, knownSse(all, plane, {c.x - kQuarter, c.y})),
                                      dropTo(out.sse, knownSse(all, plane, {c.x + kQuarter, c.y})));
        if (down)
            out.dropDown = std::min(dropTo(out.sse, knownSse(all, plane, {c.x, c.y - kQuarter})),
                                    dropTo(out.sse, knownSse(all, plane, {c.x, c.y + kQuarter})));
        // The squared deviations from the mean: sum of squares - sum^2 / n.
        const double n = double(all.chromaSamples);
        const double deviations =
            all.testSquares[plane] - all.testSum[plane] * all.testSum[plane] / n;
        // Whole samples that differ give deviations of 1 - 1/n or more;
        // the sums' rounding stays far below half of that but for the
        // largest 16-bit runs.
        const bool flat =
            deviations <= 0.5 + 4 * std::numeric_limits<double>::epsilon() * all.testSquares[plane];
        out.unexplained = flat ? std::numeric_limits<double>::quiet_NaN() : out.sse / deviations;
        out.atLimitAcross = across && std::abs(c.x) == kSearchLimit;
        out.atLimitDown = down && std::abs(c.y) == kSearchLimit;

        // The bands' errors at the five points (the fit, then a sixteenth
        // before and after it across, then down), band by band of each
        // frame, and each band summed over the frames: the frames of a
        // scene share their content, and with it much of their coding
        // error, so that the bands of one frame may be the only
        // independent ones.
        const size_t units = perBand.unitSse[plane].size() / 5;
        const size_t bandsPerFrame = size_t((interiorRows + bands.bandRows - 1) / bands.bandRows);
        std::vector<double> columns[2][5];
        for (int k = 0; k < 5; ++k)
            columns[1][k].assign(std::min(units, bandsPerFrame), 0.0);
        for (size_t u = 0; u < units; ++u)
            for (int k = 0; k < 5; ++k) {
                const double sse = perBand.unitSse[plane][5 * u + size_t(k)];
                columns[0][k].push_back(sse);
                columns[1][k][u % bandsPerFrame] += sse;
            }
        const bool halved[2] = {across, down};
        const int32_t positions[2] = {c.x, c.y};
        bool rises[2] = {true, true};
        bool neighboursExact = out.sse <= 0;
        for (int d = 0; d < 2; ++d) {
            out.interval[d][0] = out.interval[d][1] = 0;
            out.halfWidth[d] = out.noiseHalfWidth[d] = 0;
            if (!halved[d])
                continue;
            const double position = double(positions[d]) / kPositionSteps;
            for (int k = 1; k <= 2; ++k)
                neighboursExact =
                    neighboursExact && perBand.sse[plane][size_t(1 + 2 * d + k - 1)] <= 0;
            // The wider of the two groupings' intervals; both have the
            // same vertex.
            for (int g = 0; g < 2; ++g) {
                double interval[2];
                rises[d] = fitInterval(columns[g][0], columns[g][1 + 2 * d], columns[g][2 + 2 * d],
                                       1.0 / kPositionSteps, position, all.chromaSamples, interval);
                if (g == 0 || interval[1] - interval[0] > out.interval[d][1] - out.interval[d][0])
                    std::copy(interval, interval + 2, out.interval[d]);
            }
            // The noise's half-width and the model's allowance in
            // quadrature, about the vertex.
            const double noise = (out.interval[d][1] - out.interval[d][0]) / 2;
            const double vertex = (out.interval[d][1] + out.interval[d][0]) / 2;
            out.noiseHalfWidth[d] = noise;
            out.halfWidth[d] = std::hypot(noise, kModelAllowance);
            out.interval[d][0] = vertex - out.halfWidth[d];
            out.interval[d][1] = vertex + out.halfWidth[d];
        }
        out.exact = out.sse <= 0 && !neighboursExact && !flat;
        if (out.exact)
            for (int d = 0; d < 2; ++d) {
                const double position = halved[d] ? double(positions[d]) / kPositionSteps : 0;
                out.interval[d][0] = out.interval[d][1] = position;
                out.halfWidth[d] = out.noiseHalfWidth[d] = 0;
                rises[d] = true;
            }
        out.reason =
            placementReason(out, flat, n > 0 ? all.testSum[plane] / n : 0, across, down, rises);
        out.placed = out.reason.empty();
    }
    fit->lumaPsnr = psnrFromSse(all.lumaSse, all.lumaSamples, source.depth);
    // The correlation from the sums: the cross term from the error,
    // sum ab = (sum a^2 + sum b^2 - sse) / 2.
    const double ln = double(all.lumaSamples);
    const double* m = all.lumaMoments;
    const double covariance = (m[2] + m[3] - all.lumaSse) / 2 / ln - m[0] / ln * (m[1] / ln);
    const double varianceReference = m[2] / ln - (m[0] / ln) * (m[0] / ln);
    const double varianceTest = m[3] / ln - (m[1] / ln) * (m[1] / ln);
    fit->strayFrame = fit->strayNearest = -1;
    if (all.lumaSse > 0 && !findStrayFrame(source, &fit->strayFrame, &fit->strayNearest, error))
        return false;
    fit->lumaCorrelation = all.lumaSse <= 0 ? 1
                           : varianceReference > 0 && varianceTest > 0
                               ? covariance / std::sqrt(varianceReference * varianceTest)
                               : 0;
    fit->samplesPerPlane = all.chromaSamples;

    // 6. The bands.
    for (int horizontal = 1; horizontal >= 0; --horizontal) {
        if (!(horizontal ? across : down) || bandSearch.bandSse[0].empty())
            continue;
        double sse[2][kBandGrid][kFitBands];
        for (int plane = 0; plane < 2; ++plane) {
            const std::vector<Offset> points = bandPoints(bandCentres[plane], horizontal == 1);
            for (int g = 0; g < kBandGrid; ++g) {
                const std::vector<double>& bands =
                    bandSearch.bandSse[plane].at({points[size_t(g)].x, points[size_t(g)].y});
                for (int b = 0; b < kFitBands; ++b)
                    sse[plane][g][b] = bands[size_t(horizontal ? b : kFitBands + b)];
            }
        }
        DirectionBands& bands = horizontal ? fit->bands.across : fit->bands.down;
        fitDirectionBands(sse, bandCentres, horizontal == 1, &bands);
        judgeDrift(&bands);
    }

    // 7. Point sampling.
    const double lumaMse = all.lumaSamples > 0 ? all.lumaSse / double(all.lumaSamples) : 0;
    if (!testDecimation(source, threads, lumaMse, fit, error))
        return false;
    // A picking's offset is whole and exact: the plane is placed there,
    // with no interval about it.
    for (PlaneFit& p : fit->plane)
        if (p.decimated) {
            p.placed = true;
            p.reason.clear();
            p.exact = p.sse <= 0;
            const double at[2] = {double(p.offset.x) / kPositionSteps,
                                  double(p.offset.y) / kPositionSteps};
            for (int d = 0; d < 2; ++d) {
                p.interval[d][0] = p.interval[d][1] = (d == 0 ? across : down) ? at[d] : 0;
                p.halfWidth[d] = p.noiseHalfWidth[d] = 0;
            }
        }
    if (fit->plane[0].decimated || fit->plane[1].decimated)
        fit->bands.across.drifts = fit->bands.down.drifts = false;
    return true;
}
