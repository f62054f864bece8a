// The squared error of trial positions. For chroma sample (i, j) at trial
// position (x, y) the model is
//
//   sum over k, l of taps[y][l] taps[x][k] ref(2i + x0 + k - 5, 2j + y0 + l - 5)
//
// (x0, y0 the whole parts of the position, taps the model filter's phase
// of its fraction), a direction the layout does not halve left as it is.
// The filter is separable, so the points of one row of trial positions
// (the same y) share their vertical pass, and the points of one column
// (the same x) their horizontal pass: each plane's points are grouped by
// the row or column that holds most of them.
//
// The work is split into units, a band of chroma rows of one frame or a
// band of luma rows, each read from the files and summed by one thread in
// a fixed order; the units' sums are added up in unit order, so every
// thread count gives the same sums.
#include "sitingprobe.h"
#include "sample_check.h"
#include "probe_kernels.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Luma rows per unit, units added up at a time.
constexpr int32_t kLumaBandRows = 64;
constexpr int64_t kChunkUnits = 512;

int32_t floorDiv16(int32_t v)
{
    return v >= 0 ? v / kPositionSteps : -((-v + kPositionSteps - 1) / kPositionSteps);
}

// Points that share one filter pass: a row (byRow, the same y: vertical
// pass first) or a column (the same x: horizontal pass first).
struct Group {
    bool byRow = true;
    std::vector<int> points;
};

std::vector<Group> groupPoints(const std::vector<Offset>& points)
{
    std::vector<Group> groups;
    std::vector<bool> taken(points.size(), false);
    size_t left = points.size();
    while (left > 0) {
        // The row or column that holds the most points not yet grouped;
        // rows first on a tie, then the first point's.
        int bestCount = 0;
        Group best;
        for (int byRow = 1; byRow >= 0; --byRow) {
            for (size_t p = 0; p < points.size(); ++p) {
                if (taken[p])
                    continue;
                const int32_t line = byRow ? points[p].y : points[p].x;
                int count = 0;
                for (size_t q = 0; q < points.size(); ++q)
                    count += !taken[q] && (byRow ? points[q].y : points[q].x) == line;
                if (count > bestCount) {
                    bestCount = count;
                    best.byRow = byRow == 1;
                    best.points.clear();
                    for (size_t q = 0; q < points.size(); ++q)
                        if (!taken[q] && (byRow ? points[q].y : points[q].x) == line)
                            best.points.push_back(int(q));
                }
            }
        }
        for (int p : best.points)
            taken[size_t(p)] = true;
        left -= best.points.size();
        groups.push_back(best);
    }
    return groups;
}

struct Plan {
    const ProbeSource* source = nullptr;
    bool across = true;              // the test's chroma is halved across
    bool down = true;                // and down
    int32_t firstColumn = kBorder;   // chroma columns in the error: [firstColumn, lastColumn)
    int32_t lastColumn = 0;
    std::vector<Offset> points[2];
    std::vector<Group> groups[2];
    bool luma = false;
    int64_t chromaUnitsPerFrame = 0;
    int64_t lumaUnitsPerFrame = 0;
    int64_t unitStride = 1;
    int32_t bandRows = kBandRows;
    int64_t units = 0;
    // Cb's points, Cr's points, the luma, then per plane the sum and the sum
    // of squares of the test's chroma samples in the error; with bands then
    // per plane its points' strip errors, then their row bands' errors.
    size_t resultsPerUnit = 0;
    bool bands = false;
    int32_t stripStart[kFitBands + 1] = {};   // strip s: columns [stripStart[s], stripStart[s + 1])
};

struct Workspace {
    std::vector<uint8_t> bytes;
    std::string aboveDepth;         // why the last unit failed, when a sample was above its depth
    std::vector<float> reference;   // a band of reference rows
    std::vector<float> test;        // a band of test rows
    std::vector<float> pass;        // a vertical pass's row, or the horizontal passes' rows
    std::vector<float> model;       // one row of the model
};

// The row band of chroma row j.
int rowBandOf(const ProbeSource& s, int32_t j)
{
    return int(int64_t(j - kBorder) * kFitBands / (s.chromaHeight - 2 * kBorder));
}

// Adds one row's error of the plane's point p to its band sums (the
// plane's points' strips, then their row bands): the row's error
// (rowError) to its row band, each strip's to the strip. test and model
// start at the first column in the error.
void addBandErrors(const Plan& plan, int plane, int32_t j, int p, const float* test,
                   const float* model, double rowError, double* bandSums)
{
    const size_t count = plan.points[plane].size();
    double* strips = bandSums + size_t(p) * kFitBands;
    for (int s = 0; s < kFitBands; ++s) {
        const int32_t a = plan.stripStart[s] - plan.firstColumn;
        const int32_t b = plan.stripStart[s + 1] - plan.firstColumn;
        strips[s] += probeKernels().squaredError(test + a, model + a, b - a);
    }
    bandSums[(count + size_t(p)) * kFitBands + size_t(rowBandOf(*plan.source, j))] += rowError;
}

// The model's columns [firstColumn, lastColumn) from one row of reference
// samples (deinterleaved when halved across) at horizontal position x.
void passAcross(const Plan& plan, const float* row, int32_t x, float* out)
{
    const int32_t n = plan.lastColumn - plan.firstColumn;
    if (!plan.across) {
        std::copy(row + plan.firstColumn, row + plan.lastColumn, out);
        return;
    }
    const int32_t whole = floorDiv16(x);
    const int32_t fraction = x - whole * kPositionSteps;
    const int32_t evens = (plan.source->width + 1) / 2;
    const float* src[kModelTaps];
    for (int k = 0; k < kModelTaps; ++k) {
        // Sample 2i + s is even sample i + s/2 or odd sample i + (s-1)/2.
        const int32_t s = whole + kModelFirstTap + k;
        const int32_t odd = s & 1;
        src[k] = row + (odd ? evens : 0) + (s - odd) / 2 + plan.firstColumn;
    }
    probeKernels().combine(src, modelFilter().taps[fraction], n, out);
}

// Rows of the vertical pass: output row j at vertical position y from the
// rows of a band that starts at row firstRow, stride samples apart.
void passDown(const float* band, int32_t stride, int32_t firstRow, int32_t j, int32_t y, int32_t n,
              float* out)
{
    const int32_t whole = floorDiv16(y);
    const int32_t fraction = y - whole * kPositionSteps;
    const float* src[kModelTaps];
    for (int k = 0; k < kModelTaps; ++k)
        src[k] = band + int64_t(2 * j + whole + kModelFirstTap + k - firstRow) * stride;
    probeKernels().combine(src, modelFilter().taps[fraction], n, out);
}

// readPlaneRows with the depth check of the rows read: a sample above
// 2^d - 1 fails the unit with the message naming the file, the frame, the
// plane and the value in ws->aboveDepth.
bool readChecked(const ProbeSource& s, const ProbeFile& file, int64_t planeStart, int32_t width,
                 int32_t row0, int32_t row1, bool deinterleave, int64_t frame, const char* plane,
                 float* dst, Workspace* ws)
{
    uint32_t above = 0;
    if (readPlaneRows(file, planeStart, width, s.depth, row0, row1, deinterleave, dst, &ws->bytes,
                      &above))
        return true;
    if (above != 0)
        ws->aboveDepth = std::string("the ") + (&file == &s.reference ? "reference" : "test") +
                         " \"" + file.path +
                         "\": " + sampleAboveDepthText(frame + 1, plane, above, s.depth);
    return false;
}

// One band of chroma rows [j0, j1) of one plane of one frame: the squared
// error of each of the plane's points, into sse, and with the luma the test
// samples' sum and sum of squares, into moments.
bool evaluateChromaBand(const Plan& plan, int64_t frame, int plane, int32_t j0, int32_t j1,
                        Workspace* ws, double* sse, double* moments, double* bandSums)
{
    const ProbeSource& s = *plan.source;
    const int32_t width = s.width;
    // Reference rows: enough for every vertical position either side.
    int32_t r0 = j0;
    int32_t r1 = j1;
    if (plan.down) {
        r0 = std::max(0, 2 * j0 + floorDiv16(-kOffsetLimit) + kModelFirstTap);
        r1 = std::min(s.height,
                      2 * (j1 - 1) + floorDiv16(kOffsetLimit) + kModelFirstTap + kModelTaps);
    }
    const std::vector<Offset>& points = plan.points[plane];
    ws->reference.resize(size_t(r1 - r0) * size_t(width));
    ws->test.resize(size_t(j1 - j0) * size_t(s.chromaWidth));
    const char* name = plane == 0 ? "U" : "V";
    if ((!points.empty() &&
         !readChecked(s, s.reference, referencePlaneStart(s, frame, plane + 1), width, r0, r1,
                      plan.across, frame, name, ws->reference.data(), ws)) ||
        !readChecked(s, s.test, testPlaneStart(s, frame, plane + 1), s.chromaWidth, j0, j1, false,
                     frame, name, ws->test.data(), ws))
        return false;

    const int32_t n = plan.lastColumn - plan.firstColumn;
    if (plan.luma) {
        for (int32_t j = j0; j < j1; ++j) {
            const float* test = ws->test.data() + int64_t(j - j0) * s.chromaWidth;
            double sum = 0;
            double squares = 0;
            for (int32_t i = plan.firstColumn; i < plan.lastColumn; ++i) {
                sum += test[i];
                squares += double(test[i]) * test[i];
            }
            moments[0] += sum;
            moments[1] += squares;
        }
    }
    ws->model.resize(size_t(n));
    float* model = ws->model.data();
    const float* reference = ws->reference.data();
    for (const Group& group : plan.groups[plane]) {
        const Offset& first = points[size_t(group.points[0])];
        if (group.byRow) {
            // Vertical pass once per row, then each horizontal position.
            ws->pass.resize(size_t(width));
            for (int32_t j = j0; j < j1; ++j) {
                const float* rows = reference + int64_t(j - r0) * width;
                if (plan.down) {
                    passDown(reference, width, r0, j, first.y, width, ws->pass.data());
                    rows = ws->pass.data();
                }
                const float* test = ws->test.data() + int64_t(j - j0) * s.chromaWidth;
                for (int p : group.points) {
                    passAcross(plan, rows, points[size_t(p)].x, model);
                    const double e = probeKernels().squaredError(test + plan.firstColumn, model, n);
                    sse[p] += e;
                    if (plan.bands)
                        addBandErrors(plan, plane, j, p, test + plan.firstColumn, model, e,
                                      bandSums);
                }
            }
        } else {
            // Horizontal pass once per reference row, then each vertical
            // position.
            ws->pass.resize(size_t(r1 - r0) * size_t(n));
            float* across = ws->pass.data();
            for (int32_t r = r0; r < r1; ++r)
                passAcross(plan, reference + int64_t(r - r0) * width, first.x,
                           across + int64_t(r - r0) * n);
            for (int32_t j = j0; j < j1; ++j) {
                const float* test = ws->test.data() + int64_t(j - j0) * s.chromaWidth;
                for (int p : group.points) {
                    const float* row = across + int64_t(j - r0) * n;
                    if (plan.down) {
                        passDown(across, n, r0, j, points[size_t(p)].y, n, model);
                        row = model;
                    }
                    const double e = probeKernels().squaredError(test + plan.firstColumn, row, n);
                    sse[p] += e;
                    if (plan.bands)
                        addBandErrors(plan, plane, j, p, test + plan.firstColumn, row, e, bandSums);
                }
            }
        }
    }
    return true;
}

// Rows [r0, r1) of the luma planes of one frame: the squared error into
// sse, and the sums of the reference's and the test's samples and of their
// squares into moments (in that order).
bool evaluateLumaBand(const Plan& plan, int64_t frame, int32_t r0, int32_t r1, Workspace* ws,
                      double* sse, double* moments)
{
    const ProbeSource& s = *plan.source;
    const size_t count = size_t(r1 - r0) * size_t(s.width);
    ws->reference.resize(count);
    ws->test.resize(count);
    if (!readChecked(s, s.reference, referencePlaneStart(s, frame, 0), s.width, r0, r1, false,
                     frame, "Y", ws->reference.data(), ws) ||
        !readChecked(s, s.test, testPlaneStart(s, frame, 0), s.width, r0, r1, false, frame, "Y",
                     ws->test.data(), ws))
        return false;
    for (int32_t r = 0; r < r1 - r0; ++r)
        *sse += probeKernels().squaredError(ws->reference.data() + int64_t(r) * s.width,
                                            ws->test.data() + int64_t(r) * s.width, s.width);
    for (size_t i = 0; i < count; i += size_t(s.width)) {
        double row[4] = {0, 0, 0, 0};
        for (size_t k = i; k < i + size_t(s.width); ++k) {
            const double a = ws->reference[k];
            const double b = ws->test[k];
            row[0] += a;
            row[1] += b;
            row[2] += a * a;
            row[3] += b * b;
        }
        for (int m = 0; m < 4; ++m)
            moments[m] += row[m];
    }
    return true;
}

// Unit u: with every unit, a frame's chroma bands (Cb and Cr of a band
// together), then its luma bands; with a stride, every stride-th chroma band
// of the whole run.
bool evaluateUnit(const Plan& plan, int64_t unit, Workspace* ws, double* results)
{
    const ProbeSource& s = *plan.source;
    const int64_t perFrame = plan.chromaUnitsPerFrame + plan.lumaUnitsPerFrame;
    const int64_t at = unit * plan.unitStride;
    const int64_t frame = at / perFrame;
    const int64_t band = at % perFrame;
    if (band < plan.chromaUnitsPerFrame) {
        const int32_t j0 = kBorder + int32_t(band) * plan.bandRows;
        const int32_t j1 = std::min(j0 + plan.bandRows, s.chromaHeight - kBorder);
        double* sums = results;
        double* moments = results + plan.points[0].size() + plan.points[1].size() + 1;
        double* bandSums = moments + 8;   // past the luma's moments
        for (int plane = 0; plane < 2; ++plane) {
            if ((!plan.points[plane].empty() || plan.luma) &&
                !evaluateChromaBand(plan, frame, plane, j0, j1, ws, sums, moments + 2 * plane,
                                    bandSums))
                return false;
            sums += plan.points[plane].size();
            bandSums += 2 * kFitBands * plan.points[plane].size();
        }
        return true;
    }
    const int32_t r0 = int32_t(band - plan.chromaUnitsPerFrame) * kLumaBandRows;
    const int32_t r1 = std::min(r0 + kLumaBandRows, s.height);
    const size_t points = plan.points[0].size() + plan.points[1].size();
    return evaluateLumaBand(plan, frame, r0, r1, ws, results + points, results + points + 5);
}

// The frame a unit reads.
int64_t unitFrame(const Plan& plan, int64_t unit)
{
    return unit * plan.unitStride / (plan.chromaUnitsPerFrame + plan.lumaUnitsPerFrame);
}

}   // namespace

int64_t referencePlaneStart(const ProbeSource& s, int64_t frame, int plane)
{
    const int32_t height = s.test.field >= 0 ? s.frameHeight : s.height;
    return s.reference.frameStarts[size_t(frame)] +
           int64_t(plane) * s.width * height * sampleBytes(s.depth);
}

int64_t testPlaneStart(const ProbeSource& s, int64_t frame, int plane)
{
    // A field's view places the frame's planes.
    const bool field = s.test.field >= 0;
    const int32_t height = field ? s.frameHeight : s.height;
    const int32_t chromaHeight = field ? s.frameChromaHeight : s.chromaHeight;
    int64_t at = s.test.frameStarts[size_t(frame)];
    if (plane >= 1)
        at += int64_t(s.width) * height * sampleBytes(s.depth);
    if (plane == 2)
        at += int64_t(s.chromaWidth) * chromaHeight * sampleBytes(s.depth);
    return at;
}

void runWorkers(int threads, int64_t units, const std::function<void()>& work)
{
    const int64_t workers = std::max<int64_t>(1, std::min<int64_t>(threads, units));
    std::vector<std::thread> pool;
    for (int64_t t = 1; t < workers; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
}

bool evaluateOffsets(const ProbeSource& source, const EvalRequest& request, int threads,
                     EvalResult* result, std::string* error)
{
    for (int plane = 0; plane < 2; ++plane)
        for (const Offset& point : request.points[plane])
            if (point.x < -kOffsetLimit || point.x > kOffsetLimit || point.y < -kOffsetLimit ||
                point.y > kOffsetLimit) {
                *error = "a trial position lies beyond the planes' margins";
                return false;
            }
    Plan plan;
    plan.source = &source;
    plan.across = halvesAcross(source.subsampling);
    plan.down = halvesDown(source.subsampling);
    plan.firstColumn = kBorder;
    plan.lastColumn = source.chromaWidth - kBorder;
    plan.luma = request.luma;
    bool anyChroma = false;
    for (int plane = 0; plane < 2; ++plane) {
        plan.points[plane] = request.points[plane];
        plan.groups[plane] = groupPoints(plan.points[plane]);
        anyChroma = anyChroma || !plan.points[plane].empty();
    }
    const int32_t interiorRows = source.chromaHeight - 2 * kBorder;
    const int32_t interiorColumns = plan.lastColumn - plan.firstColumn;
    plan.bandRows = request.bandRows;
    const int64_t bands = (interiorRows + plan.bandRows - 1) / plan.bandRows;
    plan.chromaUnitsPerFrame = anyChroma || plan.luma ? bands : 0;
    plan.lumaUnitsPerFrame = plan.luma ? (source.height + kLumaBandRows - 1) / kLumaBandRows : 0;
    plan.unitStride = plan.luma ? 1 : std::max<int64_t>(1, request.unitStride);
    const int64_t allUnits = source.frames * (plan.chromaUnitsPerFrame + plan.lumaUnitsPerFrame);
    plan.units = (allUnits + plan.unitStride - 1) / plan.unitStride;
    // A unit's results: each point's error, the luma's error, the test's
    // chroma moments (4), the luma's moments (4), then with bands each
    // point's error in each strip and row band.
    plan.resultsPerUnit = plan.points[0].size() + plan.points[1].size() + 9;
    plan.bands = request.bands;
    if (plan.bands) {
        plan.resultsPerUnit += 2 * kFitBands * (plan.points[0].size() + plan.points[1].size());
        for (int s = 0; s <= kFitBands; ++s)
            plan.stripStart[s] =
                plan.firstColumn + int32_t(int64_t(interiorColumns) * s / kFitBands);
    }

    for (int plane = 0; plane < 2; ++plane) {
        result->sse[plane].assign(plan.points[plane].size(), 0.0);
        const size_t bandCount = plan.bands ? plan.points[plane].size() * kFitBands : 0;
        result->stripSse[plane].assign(bandCount, 0.0);
        result->rowBandSse[plane].assign(bandCount, 0.0);
    }
    result->lumaSse = 0;
    for (double& m : result->lumaMoments)
        m = 0;
    for (int plane = 0; plane < 2; ++plane)
        result->unitSse[plane].clear();
    for (int plane = 0; plane < 2; ++plane)
        result->testSum[plane] = result->testSquares[plane] = 0;
    // The chroma samples of the units taken: whole bands but the last of a
    // frame.
    result->chromaSamples = 0;
    for (int64_t u = 0; u < plan.units && plan.chromaUnitsPerFrame > 0; ++u) {
        const int64_t band =
            u * plan.unitStride % (plan.chromaUnitsPerFrame + plan.lumaUnitsPerFrame);
        if (band < plan.chromaUnitsPerFrame)
            result->chromaSamples +=
                int64_t(std::min<int64_t>(plan.bandRows, interiorRows - band * plan.bandRows)) *
                interiorColumns;
    }
    result->lumaSamples = plan.luma ? source.frames * int64_t(source.width) * source.height : 0;

    std::vector<double> unitResults;
    std::vector<char> unitFailed;
    std::vector<std::string> unitAboveDepth;
    for (int64_t chunk = 0; chunk < plan.units; chunk += kChunkUnits) {
        const int64_t count = std::min(kChunkUnits, plan.units - chunk);
        unitResults.assign(size_t(count) * plan.resultsPerUnit, 0.0);
        unitFailed.assign(size_t(count), 0);
        unitAboveDepth.assign(size_t(count), std::string());
        std::atomic<int64_t> next{0};
        auto work = [&]() {
            Workspace ws;
            for (;;) {
                const int64_t u = next.fetch_add(1);
                if (u >= count)
                    return;
                double* slot = unitResults.data() + size_t(u) * plan.resultsPerUnit;
                ws.aboveDepth.clear();
                if (!evaluateUnit(plan, chunk + u, &ws, slot)) {
                    unitFailed[size_t(u)] = 1;
                    unitAboveDepth[size_t(u)] = ws.aboveDepth;
                }
            }
        };
        runWorkers(threads, count, work);

        for (int64_t u = 0; u < count; ++u) {
            if (unitFailed[size_t(u)] && !unitAboveDepth[size_t(u)].empty()) {
                *error = unitAboveDepth[size_t(u)];
                return false;
            }
            if (unitFailed[size_t(u)]) {
                const int64_t frame = unitFrame(plan, chunk + u);
                *error = "can't read frame " + std::to_string(frame + 1) + " of \"" +
                         source.reference.path + "\" or \"" + source.test.path + "\"";
                return false;
            }
            const double* slot = unitResults.data() + size_t(u) * plan.resultsPerUnit;
            const bool chromaUnit = (chunk + u) * plan.unitStride %
                                        (plan.chromaUnitsPerFrame + plan.lumaUnitsPerFrame) <
                                    plan.chromaUnitsPerFrame;
            for (int plane = 0; plane < 2; ++plane) {
                if (request.perUnit && chromaUnit)
                    result->unitSse[plane].insert(result->unitSse[plane].end(), slot,
                                                  slot + plan.points[plane].size());
                for (double& sum : result->sse[plane])
                    sum += *slot++;
            }
            result->lumaSse += *slot++;
            for (int plane = 0; plane < 2; ++plane) {
                result->testSum[plane] += *slot++;
                result->testSquares[plane] += *slot++;
            }
            for (double& m : result->lumaMoments)
                m += *slot++;
            for (int plane = 0; plane < 2 && plan.bands; ++plane) {
                for (double& sum : result->stripSse[plane])
                    sum += *slot++;
                for (double& sum : result->rowBandSse[plane])
                    sum += *slot++;
            }
        }
    }
    return true;
}
