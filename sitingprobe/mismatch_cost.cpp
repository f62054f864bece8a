// What a siting mismatch costs: the reference's chroma through
// quartersieve's downsampler at one phase and back through its matched
// upsampler at another, against the reference's chroma, for every pair of
// phases of the layout.
//
// The work is split into units, one frame's chroma at one phase used: the
// unit downsamples the frame's Cb and Cr once, then upsamples them at every
// phase assumed and sums the squared error of each, in whole numbers. A
// batch of frames is read at a time, its units shared by the threads, and
// the units' sums are added up in unit order, so every thread count gives
// the same table.
#include "sitingprobe.h"
#include "probe_kernels.h"
#include "quartersieve.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>

namespace {

// The frames of a batch take at most this many bytes of chroma, and a
// batch has about this many units for each thread.
constexpr int64_t kBatchBytes = int64_t(256) << 20;
constexpr int64_t kUnitsPerThread = 4;

// The squared differences of count samples, exact, by the probe's kernels.
uint64_t squaredError(const uint8_t* a, const uint8_t* b, int64_t count)
{
    return probeKernels().sampleSquaredError8(a, b, count);
}

uint64_t squaredError(const uint16_t* a, const uint16_t* b, int64_t count)
{
    return probeKernels().sampleSquaredError16(a, b, count);
}

// Reads plane plane (1 Cb, 2 Cr) of a frame of the reference into samples.
template <class Sample>
bool readChromaPlane(const ProbeSource& s, int64_t frame, int plane, Sample* samples,
                     std::vector<uint8_t>* bytes)
{
    const int sampleSize = sampleBytes(s.depth);
    const int64_t count = int64_t(s.width) * s.height;
    const size_t total = size_t(count) * size_t(sampleSize);
    const int64_t at = s.reference.frameStarts[size_t(frame)] + plane * int64_t(total);
    bytes->resize(total);
    size_t done = 0;
    while (done < total) {
        const ssize_t got =
            pread(s.reference.fd, bytes->data() + done, total - done, at + int64_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    const uint8_t* in = bytes->data();
    if (sampleSize == 1) {
        for (int64_t i = 0; i < count; ++i)
            samples[i] = Sample(in[i]);
    } else {
        for (int64_t i = 0; i < count; ++i)
            samples[i] = Sample(in[2 * i] | in[2 * i + 1] << 8);
    }
    return true;
}

// One thread's planes: the downsampled pair, the upsampled pair and the
// filters' intermediate values.
template <class Sample> struct CostWorkspace {
    std::vector<Sample> down[2];
    std::vector<Sample> up[2];
    std::vector<int32_t> intermediate;
};

// Unit (frame of the batch, phase used): its sums, Cb's cells then Cr's,
// one per phase assumed, into sums (which start at 0).
//
// The planes are downsampled whole, then upsampled band by band, so that
// what one band reads and writes stays in the cache. Upsampling across
// takes each row on its own; upsampling down, output row n reads input
// rows floor((4n - phase) / 8) - 3 .. + 4, so the output rows of input
// rows [kStart, kEnd) need only kMargin more input rows either side (the
// edges repeated only where the plane ends): the band's rows are those of
// the whole plane. 4:2:0 upsampling keeps its rows' sums for the pass
// down and rounds once, so each phase pair assumed takes both passes.
template <class Sample>
void costUnit(const ProbeSource& s, const std::vector<CostPhase>& phases,
              const std::vector<Sample>* reference, size_t used, CostWorkspace<Sample>* ws,
              uint64_t* sums)
{
    constexpr int32_t kBandRows = 32;
    constexpr int32_t kMargin = 4;
    const int32_t width = s.width;
    const int32_t height = s.height;
    const ChromaKernels<Sample>& kernels = chromaKernels<Sample>();
    const int32_t depth = s.depth;
    const bool across = halvesAcross(s.subsampling);
    const bool down = halvesDown(s.subsampling);
    const int32_t layout = across && down ? kChroma420 : across ? kChroma422 : kChroma440;
    const size_t n = phases.size();
    const size_t rowsIn = size_t(kBandRows + 2 * kMargin);
    for (int p = 0; p < 2; ++p) {
        ws->down[p].assign(reference[p].begin(), reference[p].end());
        ws->up[p].resize(size_t(width) * (2 * rowsIn + 1));
    }
    ws->intermediate.resize(
        size_t(std::max<int64_t>({intermediateValueCount(width, height),
                                  upsampleIntermediateValueCount(width, int32_t(rowsIn)), 1})));
    Sample* u = ws->down[0].data();
    Sample* v = ws->down[1].data();
    const CostPhase& at = phases[used];
    if (across && down)
        kernels.downsample(u, v, width, width, height, at.x, at.y, depth, ws->intermediate.data());
    else if (across)
        kernels.downsample422(u, v, width, width, height, at.x, depth, ws->intermediate.data());
    else
        kernels.downsample440(u, v, width, width, height, at.y, depth, ws->intermediate.data());

    // Bands of the subsampled planes' rows.
    const int32_t inRows = s.chromaHeight;
    for (int32_t kStart = 0; kStart < inRows; kStart += kBandRows) {
        const int32_t kEnd = std::min(inRows, kStart + kBandRows);
        // Input rows [k0, k1), output rows [r0, r1) of the picture, the
        // band's output starting at picture row outFirst.
        int32_t k0 = kStart;
        int32_t k1 = kEnd;
        int32_t r0 = kStart;
        int32_t r1 = kEnd;
        int32_t outFirst = kStart;
        int32_t outRows = kEnd - kStart;
        if (down) {
            k0 = std::max(0, kStart - kMargin);
            k1 = std::min(inRows, kEnd + kMargin);
            r0 = 2 * kStart;
            r1 = kEnd == inRows ? height : 2 * kEnd;
            outFirst = 2 * k0;
            outRows = (k1 == inRows ? height : 2 * k1) - outFirst;
        }
        const int32_t bandRows = k1 - k0;
        for (size_t assumed = 0; assumed < n; ++assumed) {
            const CostPhase& back = phases[assumed];
            kernels.upsample(u + int64_t(k0) * width, v + int64_t(k0) * width, width,
                             across ? s.chromaWidth : width, bandRows, ws->up[0].data(),
                             ws->up[1].data(), width, width, down ? outRows : bandRows, layout,
                             back.x, back.y, depth, ws->intermediate.data());
            const Sample* bandU = ws->up[0].data();
            const Sample* bandV = ws->up[1].data();
            const int64_t skip = int64_t(r0 - outFirst) * width;
            const int64_t count = int64_t(r1 - r0) * width;
            sums[assumed] +=
                squaredError(bandU + skip, reference[0].data() + int64_t(r0) * width, count);
            sums[n + assumed] +=
                squaredError(bandV + skip, reference[1].data() + int64_t(r0) * width, count);
        }
    }
}

template <class Sample>
bool measureWith(const ProbeSource& s, int threads, CostTable* table, std::string* error)
{
    const std::vector<CostPhase>& phases = table->phases;
    const size_t count = phases.size();
    const size_t planeSize = size_t(s.width) * size_t(s.height);
    const int64_t frameBytes = 2 * int64_t(planeSize) * int64_t(sizeof(Sample));
    const int64_t wanted =
        (kUnitsPerThread * int64_t(threads) + int64_t(count) - 1) / int64_t(count);
    const int64_t batch =
        std::max<int64_t>(1, std::min({wanted, kBatchBytes / frameBytes, s.frames}));

    // The batch's frames, Cb and Cr of each.
    std::vector<std::vector<Sample>> frames(size_t(batch) * 2);
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> sums;
    // Each thread's planes, kept from batch to batch.
    std::vector<CostWorkspace<Sample>> spaces(
        size_t(std::max<int64_t>(1, std::min<int64_t>(threads, batch * int64_t(count)))));
    for (int64_t first = 0; first < s.frames; first += batch) {
        const int64_t inBatch = std::min(batch, s.frames - first);
        for (int64_t f = 0; f < inBatch; ++f) {
            for (int p = 0; p < 2; ++p) {
                std::vector<Sample>& plane = frames[size_t(f) * 2 + size_t(p)];
                plane.resize(planeSize);
                if (!readChromaPlane(s, first + f, p + 1, plane.data(), &bytes)) {
                    *error = "can't read frame " + std::to_string(first + f + 1) + " of \"" +
                             s.reference.path + "\"";
                    return false;
                }
            }
        }
        const int64_t units = inBatch * int64_t(count);
        const size_t perUnit = 2 * count;
        sums.assign(size_t(units) * perUnit, 0);
        std::atomic<int64_t> next{0};
        auto work = [&](CostWorkspace<Sample>* ws) {
            for (;;) {
                const int64_t unit = next.fetch_add(1);
                if (unit >= units)
                    return;
                const int64_t f = unit / int64_t(count);
                const size_t used = size_t(unit % int64_t(count));
                costUnit(s, phases, &frames[size_t(f) * 2], used, ws,
                         sums.data() + size_t(unit) * perUnit);
            }
        };
        const int64_t workers = std::max<int64_t>(1, std::min<int64_t>(threads, units));
        std::vector<std::thread> pool;
        for (int64_t t = 1; t < workers; ++t)
            pool.emplace_back(work, &spaces[size_t(t)]);
        work(&spaces[0]);
        for (std::thread& t : pool)
            t.join();

        for (int64_t unit = 0; unit < units; ++unit) {
            const size_t used = size_t(unit % int64_t(count));
            const uint64_t* unitSums = sums.data() + size_t(unit) * perUnit;
            for (int p = 0; p < 2; ++p)
                for (size_t assumed = 0; assumed < count; ++assumed)
                    table->sse[p][used * count + assumed] += double(unitSums[p * count + assumed]);
        }
    }
    return true;
}

}   // namespace

std::vector<CostPhase> costPhases(Subsampling subsampling)
{
    std::vector<CostPhase> phases;
    for (int32_t a = 0; a < 4; ++a) {
        if (subsampling == Subsampling::S420) {
            for (int32_t b = 0; b < 4; ++b)
                phases.push_back({a, b});
        } else if (subsampling == Subsampling::S422) {
            phases.push_back({a, 0});
        } else {
            phases.push_back({0, a});
        }
    }
    return phases;
}

const char* costPhaseName(Subsampling subsampling, const CostPhase& phase)
{
    if (subsampling == Subsampling::S420) {
        if (phase.x == 0 && phase.y == 0)
            return "top-left";
        if (phase.x == 0 && phase.y == 2)
            return "left/mpeg2";
        if (phase.x == 2 && phase.y == 0)
            return "top";
        if (phase.x == 2 && phase.y == 2)
            return "centre/jpeg";
        return nullptr;
    }
    const int32_t at = subsampling == Subsampling::S422 ? phase.x : phase.y;
    if (at == 0)
        return subsampling == Subsampling::S422 ? "left" : "top";
    if (at == 2)
        return "centre";
    return nullptr;
}

bool measureMismatchCost(const ProbeSource& source, int threads, CostTable* table,
                         std::string* error)
{
    table->subsampling = source.subsampling;
    table->phases = costPhases(source.subsampling);
    table->depth = source.depth;
    table->samplesPerPlane = source.frames * int64_t(source.width) * source.height;
    const size_t cells = table->phases.size() * table->phases.size();
    for (int p = 0; p < 2; ++p)
        table->sse[p].assign(cells, 0.0);
    if (source.depth > 8)
        return measureWith<uint16_t>(source, threads, table, error);
    return measureWith<uint8_t>(source, threads, table, error);
}

double costPsnr(const CostTable& table, int plane, size_t used, size_t assumed)
{
    const double sse = table.sse[plane][used * table.phases.size() + assumed];
    return psnrFromSse(sse, table.samplesPerPlane, table.depth);
}
