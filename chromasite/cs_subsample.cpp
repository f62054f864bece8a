// 4:4:4 to 4:2:0, 4:2:2 and 4:4:0 and back, and the range clip, over the
// caller's planes: quartersieve's kernels as its frame loop runs them.
//
// Threads share a picture (a frame, or each of its fields) by bands of
// output rows. The kernels filter a whole picture, its edges repeated; a
// band's rows are filtered as a picture of their own that holds every row
// their taps reach (an even number of rows from the picture's top where
// the rows are halved, so the phases stay), with the picture's own edges
// where they are reached: every band gives the samples the whole picture
// gives there, and every thread count the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../quartersieve/quartersieve.h"
#include "cs_internal.h"

namespace {

// The rows the downsampler's 12 taps reach either side of 2j (2j - 5 ..
// 2j + 6), and the upsampler's 8 around an output's input row (b - 3 ..
// b + 4, b within a row of y / 2), each rounded up to keep the phases.
constexpr int32_t kDownsampleReach = 6;
constexpr int32_t kUpsampleReach = 6;
// A band holds at least this many output rows, so that a small picture
// is not cut into more bands than its filtering is worth.
constexpr int32_t kBandRows = 16;

bool halvesRows(int32_t subsample)
{
    return subsample == kChroma420 || subsample == kChroma440;
}

template <class Sample> Sample* samplesAt(void* data, ptrdiff_t strideBytes, int64_t row)
{
    return reinterpret_cast<Sample*>(static_cast<uint8_t*>(data) + strideBytes * row);
}

// The params and images of a call held to quartersieve's rules; the
// program's words where it has them. full: the 4:4:4 image, sub: the
// subsampled one.
cs_status checkCall(const cs_image* full, const char* fullName, const cs_image* sub,
                    const char* subName, const cs_subsample_params* params, bool upsample,
                    FrameFormat* format)
{
    cs_status status = csCheckVersion(params, params != nullptr ? params->version : 0, "params");
    if (status != CS_OK)
        return status;
    const int chroma = csRawValue(params->chroma);
    if (chroma != CS_CHROMA_420 && chroma != CS_CHROMA_422 && chroma != CS_CHROMA_440)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "params chroma must be 420, 422 or 440, not " + std::to_string(chroma));
    const int phases[4] = {params->phase_x, params->phase_y, params->field_phase_top,
                           params->field_phase_bottom};
    for (int phase : phases)
        if (phase < 0 || phase > 3)
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "chroma phase must be 0, 1, 2 or 3, not " + std::to_string(phase));
    if (params->chroma == CS_CHROMA_422 && params->phase_y != 0)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "-subsample 422 halves the rows only: its vertical phase must be 0, not " +
                          std::to_string(params->phase_y));
    if (params->chroma == CS_CHROMA_440 && params->phase_x != 0)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "-subsample 440 halves the columns only: its horizontal phase must be 0, "
                      "not " +
                          std::to_string(params->phase_x));
    status = csCheckThreads(params->threads);
    if (status != CS_OK)
        return status;
    status = csCheckImage(full, fullName, CS_CHROMA_444, 0);
    if (status != CS_OK)
        return status;
    status = csCheckImage(sub, subName, params->chroma, 0);
    if (status != CS_OK)
        return status;
    if (full->sample_type != CS_SAMPLE_INTEGER || sub->sample_type != CS_SAMPLE_INTEGER)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "the chroma filters take integer samples");
    if (full->width != sub->width || full->height != sub->height || full->depth != sub->depth)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      std::string(fullName) + " and " + subName +
                          " differ in size or depth: " + std::to_string(full->width) + "x" +
                          std::to_string(full->height) + " at " + std::to_string(full->depth) +
                          " bits, " + std::to_string(sub->width) + "x" +
                          std::to_string(sub->height) + " at " + std::to_string(sub->depth));
    if (!upsample && sub->chroma_rounds_up)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "the downsampler gives floor(size / 2) chroma samples: dst "
                      "chroma_rounds_up must be 0");
    FrameFormat f;
    f.width = int32_t(full->width);
    f.height = int32_t(full->height);
    f.depth = int32_t(full->depth);
    f.uv_ph_x = params->phase_x;
    f.uv_ph_y = params->phase_y;
    f.limitedRange = params->range_clip != 0;
    f.subsample = int32_t(params->chroma);
    f.upsample = upsample;
    f.chromaRoundsUp = sub->chroma_rounds_up != 0;
    f.fields = params->fields != 0;
    f.fieldPhaseTop = params->field_phase_top;
    f.fieldPhaseBottom = params->field_phase_bottom;
    if (f.fields) {
        if (f.height % 2 != 0)
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "a frame of fields needs an even height: the frame is " +
                              std::to_string(f.width) + " x " + std::to_string(f.height));
        if (filtersFields(f) && f.uv_ph_y != 0)
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "with fields each field's rows take -fieldphase's phases (default 1 "
                          "3): -phase's vertical phase must be 0, not " +
                              std::to_string(f.uv_ph_y));
        if (chromaHeightOf(f) < 1)
            return csFail(CS_ERROR_INVALID_ARGUMENT,
                          "a " + std::to_string(f.width) + " x " + std::to_string(f.height) +
                              " frame's fields hold no chroma: a field needs 2 rows or more");
    }
    *format = f;
    return CS_OK;
}

// The planes of both images: present, aligned, with strides that hold
// their rows (sizes from the format, which knows fields), and apart from
// each other; the chroma of the subsampled image may be that of the 4:4:4
// one itself (sharedChroma), and the destination's Y may be NULL or the
// source's (then left alone).
cs_status checkPlanes(const cs_image& src, const cs_image& dst, const FrameFormat& f,
                      bool* sharedChroma)
{
    const size_t bytes = csSampleBytes(src);
    const int32_t cw = chromaWidthOf(f);
    const int32_t ch = chromaHeightOf(f);
    struct Plane {
        const char* name;
        const void* data;
        ptrdiff_t stride;
        int64_t width;
        int64_t height;
    };
    const int64_t fullW = f.width;
    const int64_t fullH = f.height;
    const bool dstLuma = dst.data[0] != nullptr && dst.data[0] != src.data[0];
    const Plane planes[6] = {
        {"src plane 0", src.data[0], src.stride[0], fullW, fullH},
        {"src plane 1", src.data[1], src.stride[1], f.upsample ? cw : fullW,
         f.upsample ? ch : fullH},
        {"src plane 2", src.data[2], src.stride[2], f.upsample ? cw : fullW,
         f.upsample ? ch : fullH},
        {"dst plane 0", dstLuma ? dst.data[0] : nullptr, dst.stride[0], fullW, fullH},
        {"dst plane 1", dst.data[1], dst.stride[1], f.upsample ? fullW : cw,
         f.upsample ? fullH : ch},
        {"dst plane 2", dst.data[2], dst.stride[2], f.upsample ? fullW : cw,
         f.upsample ? fullH : ch},
    };
    for (int p = 0; p < 6; ++p) {
        const Plane& plane = planes[p];
        // The luma left alone: neither Y plane is read.
        if (plane.data == nullptr && (p == 3 || (p == 0 && !dstLuma)))
            continue;
        const cs_status status =
            csCheckPlane(plane.name, plane.data, plane.stride, uint64_t(plane.width), bytes);
        if (status != CS_OK)
            return status;
    }
    const auto span = [bytes](const Plane& plane) {
        return plane.height < 1
                   ? size_t(0)
                   : size_t(plane.stride) * size_t(plane.height - 1) + size_t(plane.width) * bytes;
    };
    if (f.upsample && src.stride[1] != src.stride[2])
        return csFail(CS_ERROR_INVALID_ARGUMENT, "src planes 1 and 2 have strides " +
                                                     std::to_string(src.stride[1]) + " and " +
                                                     std::to_string(src.stride[2]) +
                                                     ": the upsampler reads both at one stride");
    *sharedChroma = !f.upsample && dst.data[1] == src.data[1] && dst.data[2] == src.data[2] &&
                    dst.stride[1] == src.stride[1] && dst.stride[2] == src.stride[2];
    // The chroma written over the source's own is written and read.
    CsPlaneRange ranges[6];
    for (int p = 0; p < 6; ++p)
        ranges[p] = {planes[p].name, planes[p].data, span(planes[p]),
                     p >= 3 || (*sharedChroma && p > 0)};
    const auto sameChroma = [](int a, int b) { return (a == 1 && b == 4) || (a == 2 && b == 5); };
    return csCheckApart(ranges, 6, *sharedChroma ? +sameChroma : nullptr);
}

template <class Sample>
void copyRows(const cs_image& src, const cs_image& dst, int plane, int64_t width, int64_t height)
{
    for (int64_t row = 0; row < height; ++row)
        std::memcpy(samplesAt<Sample>(dst.data[plane], dst.stride[plane], row),
                    samplesAt<Sample>(src.data[plane], src.stride[plane], row),
                    size_t(width) * sizeof(Sample));
}

template <class Sample>
void clipRows(void* data, ptrdiff_t stride, int64_t first, int64_t rows, int64_t width,
              int32_t depth)
{
    for (int64_t row = first; row < first + rows; ++row)
        clipToVideoRange(samplesAt<Sample>(data, stride, row), width, depth);
}

// One picture of a frame: its rows in the 4:4:4 planes and in the
// subsampled ones (a frame: from row 0 one apart; a field: from row
// field two apart), its height in luma rows and in chroma rows, and its
// vertical phase.
struct Picture {
    int32_t firstRow;
    int32_t rowStep;
    int32_t height;
    int32_t chromaRows;
    int32_t phaseY;
};

std::vector<Picture> picturesOf(const FrameFormat& f)
{
    if (filtersFields(f))
        return {{0, 2, f.height / 2, chromaHeightOf(f) / 2, f.fieldPhaseTop},
                {1, 2, f.height / 2, chromaHeightOf(f) / 2, f.fieldPhaseBottom}};
    return {{0, 1, f.height, chromaHeightOf(f), f.uv_ph_y}};
}

// A band: output rows [first, end) of picture (chroma rows for the
// downsampler, luma rows for the upsampler), one a thread.
struct Band {
    int32_t picture;
    int32_t first;
    int32_t end;
};

std::vector<Band> bandsOf(const std::vector<Picture>& pictures, bool up, unsigned threads)
{
    std::vector<Band> bands;
    for (int32_t p = 0; p < int32_t(pictures.size()); ++p) {
        const int32_t rows = up ? pictures[size_t(p)].height : pictures[size_t(p)].chromaRows;
        int32_t count = int32_t(std::max(1u, threads));
        count = std::max(1, std::min(count, rows / kBandRows));
        for (int32_t b = 0; b < count; ++b) {
            // Even boundaries: the upsampler's outputs pair up over its rows.
            int32_t first = int32_t(int64_t(rows) * b / count) & ~1;
            int32_t end = b + 1 == count ? rows : int32_t(int64_t(rows) * (b + 1) / count) & ~1;
            if (end > first)
                bands.push_back({p, first, end});
        }
    }
    return bands;
}

// Samples a band works in, left uninitialised (every sample read is
// written first).
template <class Sample> std::unique_ptr<Sample[]> scratch(int64_t count)
{
    return std::unique_ptr<Sample[]>(new Sample[size_t(std::max<int64_t>(1, count))]);
}

// A band is filtered a chunk of output rows at a time, so that what a
// chunk reads and writes stays in the caches.
constexpr int32_t kChunkRows = 32;

// The downsampler's chunk: output rows [first, end) of picture from a copy
// of the input rows they reach (filtered as a picture of their own, with
// the picture's edges where it has them), into out (cw samples a row, row
// first at out's start) for U and V.
template <class Sample> struct DownsampleChunk {
    std::unique_ptr<Sample[]> u, v;
    std::unique_ptr<int32_t[]> intermediate;
};

template <class Sample>
void downsampleRows(const cs_image& src, const FrameFormat& f, const Picture& picture,
                    int32_t first, int32_t end, DownsampleChunk<Sample>* work, Sample* outU,
                    Sample* outV, ptrdiff_t outStrideU, ptrdiff_t outStrideV)
{
    const bool halved = halvesRows(f.subsample);
    const int32_t start = halved ? std::max(0, 2 * first - 2 * kDownsampleReach) : first;
    const int32_t stop = halved ? std::min(picture.height, 2 * end + kDownsampleReach) : end;
    const int32_t rows = stop - start;
    const size_t rowSamples = size_t(f.width);
    for (int32_t r = 0; r < rows; ++r) {
        const int64_t row = picture.firstRow + int64_t(start + r) * picture.rowStep;
        std::memcpy(work->u.get() + rowSamples * size_t(r),
                    samplesAt<Sample>(src.data[1], src.stride[1], row),
                    rowSamples * sizeof(Sample));
        std::memcpy(work->v.get() + rowSamples * size_t(r),
                    samplesAt<Sample>(src.data[2], src.stride[2], row),
                    rowSamples * sizeof(Sample));
    }
    downsamplePicture(work->u.get(), work->v.get(), f.width, rows, f, picture.phaseY,
                      work->intermediate.get());
    const int32_t skip = halved ? start / 2 : start;
    const size_t cw = size_t(chromaWidthOf(f));
    for (int32_t j = first; j < end; ++j) {
        const size_t at = rowSamples * size_t(j - skip);
        Sample* u = outU + outStrideU * (j - first);
        Sample* v = outV + outStrideV * (j - first);
        std::memcpy(u, work->u.get() + at, cw * sizeof(Sample));
        std::memcpy(v, work->v.get() + at, cw * sizeof(Sample));
        if (f.limitedRange) {
            clipToVideoRange(u, int64_t(cw), f.depth);
            clipToVideoRange(v, int64_t(cw), f.depth);
        }
    }
}

// A band's output rows of U and V, kept until every band has read the
// planes they go to (the source's own).
template <class Sample> struct BandOutput {
    std::unique_ptr<Sample[]> u, v;
};

template <class Sample>
void writeBandOutput(const cs_image& dst, const FrameFormat& f, const Picture& picture,
                     const Band& band, const BandOutput<Sample>& out)
{
    const size_t cw = size_t(chromaWidthOf(f));
    for (int32_t j = band.first; j < band.end; ++j) {
        const int64_t row = picture.firstRow + int64_t(j) * picture.rowStep;
        const size_t at = cw * size_t(j - band.first);
        std::memcpy(samplesAt<Sample>(dst.data[1], dst.stride[1], row), out.u.get() + at,
                    cw * sizeof(Sample));
        std::memcpy(samplesAt<Sample>(dst.data[2], dst.stride[2], row), out.v.get() + at,
                    cw * sizeof(Sample));
    }
}

template <class Sample>
cs_status downsample(const cs_image& src, const cs_image& dst, const FrameFormat& f,
                     unsigned threads, bool sharedChroma)
{
    if (dst.data[0] != nullptr && dst.data[0] != src.data[0])
        copyRows<Sample>(src, dst, 0, f.width, f.height);
    const int32_t cw = chromaWidthOf(f);
    const int32_t ch = chromaHeightOf(f);
    if (sharedChroma && threads <= 1 && src.stride[1] == src.stride[2]) {
        // The frame loop's own way: the planes filtered where they lie.
        std::vector<int32_t> intermediate(size_t(intermediateValueCount(f.width, f.height)) + 1);
        downsampleChromaPlanes(static_cast<Sample*>(src.data[1]), static_cast<Sample*>(src.data[2]),
                               int32_t(src.stride[1] / ptrdiff_t(sizeof(Sample))), f,
                               intermediate.data());
        if (f.limitedRange) {
            clipRows<Sample>(dst.data[1], dst.stride[1], 0, ch, cw, f.depth);
            clipRows<Sample>(dst.data[2], dst.stride[2], 0, ch, cw, f.depth);
        }
        return csSucceed();
    }
    const bool halved = halvesRows(f.subsample);
    const int32_t chunkInRows = halved ? 2 * kChunkRows + 3 * kDownsampleReach : kChunkRows;
    const std::vector<Picture> pictures = picturesOf(f);
    const std::vector<Band> bands = bandsOf(pictures, false, threads);
    std::vector<BandOutput<Sample>> outputs(bands.size());
    const cs_status status = csRunItems(threads, bands.size(), [&](size_t b) {
        const Band& band = bands[b];
        const Picture& picture = pictures[size_t(band.picture)];
        DownsampleChunk<Sample> work;
        work.u = scratch<Sample>(int64_t(chunkInRows) * f.width);
        work.v = scratch<Sample>(int64_t(chunkInRows) * f.width);
        work.intermediate = scratch<int32_t>(intermediateValueCount(f.width, chunkInRows));
        BandOutput<Sample>& out = outputs[b];
        if (sharedChroma) {
            out.u = scratch<Sample>(int64_t(cw) * (band.end - band.first));
            out.v = scratch<Sample>(int64_t(cw) * (band.end - band.first));
        }
        for (int32_t first = band.first; first < band.end; first += kChunkRows) {
            const int32_t end = std::min(band.end, first + kChunkRows);
            if (sharedChroma) {
                const size_t at = size_t(cw) * size_t(first - band.first);
                downsampleRows(src, f, picture, first, end, &work, out.u.get() + at,
                               out.v.get() + at, cw, cw);
            } else {
                const int64_t row = picture.firstRow + int64_t(first) * picture.rowStep;
                downsampleRows(src, f, picture, first, end, &work,
                               samplesAt<Sample>(dst.data[1], dst.stride[1], row),
                               samplesAt<Sample>(dst.data[2], dst.stride[2], row),
                               dst.stride[1] / ptrdiff_t(sizeof(Sample)) * picture.rowStep,
                               dst.stride[2] / ptrdiff_t(sizeof(Sample)) * picture.rowStep);
            }
        }
        return CS_OK;
    });
    if (status != CS_OK || !sharedChroma)
        return status;
    // Written once every band has read its rows, which the output covers.
    return csRunItems(threads, bands.size(), [&](size_t b) {
        writeBandOutput(dst, f, pictures[size_t(bands[b].picture)], bands[b], outputs[b]);
        return CS_OK;
    });
}

template <class Sample>
cs_status upsample(const cs_image& src, const cs_image& dst, const FrameFormat& f, unsigned threads)
{
    if (dst.data[0] != nullptr && dst.data[0] != src.data[0])
        copyRows<Sample>(src, dst, 0, f.width, f.height);
    const int32_t cw = chromaWidthOf(f);
    const ChromaKernels<Sample>& kernels = chromaKernels<Sample>();
    const ptrdiff_t inStride = src.stride[1] / ptrdiff_t(sizeof(Sample));
    const ptrdiff_t outStride = dst.stride[1] / ptrdiff_t(sizeof(Sample));
    if (threads <= 1 && dst.stride[1] == dst.stride[2]) {
        // The frame loop's own way: the whole frame at once.
        std::vector<int32_t> intermediate(size_t(frameIntermediateValueCount(f)) + 1);
        upsampleChromaPlanes(static_cast<const Sample*>(src.data[1]),
                             static_cast<const Sample*>(src.data[2]), int32_t(inStride),
                             static_cast<Sample*>(dst.data[1]), static_cast<Sample*>(dst.data[2]),
                             int32_t(outStride), f, intermediate.data());
        if (f.limitedRange) {
            clipRows<Sample>(dst.data[1], dst.stride[1], 0, f.height, f.width, f.depth);
            clipRows<Sample>(dst.data[2], dst.stride[2], 0, f.height, f.width, f.depth);
        }
        return csSucceed();
    }
    const std::vector<Picture> pictures = picturesOf(f);
    const std::vector<Band> bands = bandsOf(pictures, true, threads);
    const bool halved = halvesRows(f.subsample);
    // A chunk's outputs, from twice its first input row where the rows
    // are halved (else row for row), and the input rows they take.
    const int32_t chunkOutRows = halved ? kChunkRows + 2 * kUpsampleReach : kChunkRows;
    const int32_t chunkInRows = kChunkRows / 2 + 2 * kUpsampleReach + 1;
    return csRunItems(threads, bands.size(), [&](size_t b) {
        const Band& band = bands[b];
        const Picture& picture = pictures[size_t(band.picture)];
        const size_t rowSamples = size_t(f.width);
        std::unique_ptr<Sample[]> u = scratch<Sample>(int64_t(rowSamples) * chunkOutRows);
        std::unique_ptr<Sample[]> v = scratch<Sample>(int64_t(rowSamples) * chunkOutRows);
        std::unique_ptr<int32_t[]> intermediate =
            scratch<int32_t>(upsampleIntermediateValueCount(f.width, chunkInRows));
        const int64_t inRowStep = inStride * picture.rowStep;
        for (int32_t first = band.first; first < band.end; first += kChunkRows) {
            const int32_t end = std::min(band.end, first + kChunkRows);
            const int32_t start = halved ? std::max(0, first / 2 - kUpsampleReach) : first;
            const int32_t stop =
                halved ? std::min(picture.chromaRows, end / 2 + kUpsampleReach) : end;
            const int32_t outFirst = halved ? 2 * start : first;
            const int64_t firstIn = picture.firstRow + int64_t(start) * picture.rowStep;
            kernels.upsample(static_cast<const Sample*>(src.data[1]) + firstIn * inStride,
                             static_cast<const Sample*>(src.data[2]) + firstIn * inStride,
                             int32_t(inRowStep), cw, stop - start, u.get(), v.get(), f.width,
                             f.width, end - outFirst, f.subsample, f.uv_ph_x,
                             halved ? picture.phaseY : 0, f.depth, intermediate.get());
            for (int32_t y = first; y < end; ++y) {
                const size_t at = rowSamples * size_t(y - outFirst);
                const int64_t row = picture.firstRow + int64_t(y) * picture.rowStep;
                Sample* outU = samplesAt<Sample>(dst.data[1], dst.stride[1], row);
                Sample* outV = samplesAt<Sample>(dst.data[2], dst.stride[2], row);
                std::memcpy(outU, u.get() + at, rowSamples * sizeof(Sample));
                std::memcpy(outV, v.get() + at, rowSamples * sizeof(Sample));
                if (f.limitedRange) {
                    clipToVideoRange(outU, int64_t(rowSamples), f.depth);
                    clipToVideoRange(outV, int64_t(rowSamples), f.depth);
                }
            }
        }
        return CS_OK;
    });
}

// A call of either direction: the checks (the 4:4:4 image is dst when
// upsampling), then the conversion at the planes' sample type.
cs_status convertChroma(const cs_image* src, const cs_image* dst, const cs_subsample_params* params,
                        bool up)
{
    FrameFormat f;
    cs_status status = up ? checkCall(dst, "dst", src, "src", params, true, &f)
                          : checkCall(src, "src", dst, "dst", params, false, &f);
    if (status != CS_OK)
        return status;
    bool sharedChroma = false;
    status = checkPlanes(*src, *dst, f, &sharedChroma);
    if (status != CS_OK)
        return status;
    const unsigned threads = params->threads;
    try {
        if (up)
            return f.depth > 8 ? upsample<uint16_t>(*src, *dst, f, threads)
                               : upsample<uint8_t>(*src, *dst, f, threads);
        return f.depth > 8 ? downsample<uint16_t>(*src, *dst, f, threads, sharedChroma)
                           : downsample<uint8_t>(*src, *dst, f, threads, sharedChroma);
    } catch (const std::bad_alloc&) {
        return csFail(CS_ERROR_OUT_OF_MEMORY, "memory allocation failed");
    }
}

}   // namespace

extern "C" {

void cs_subsample_params_default(cs_subsample_params* params)
{
    if (params == nullptr)
        return;
    std::memset(params, 0, sizeof *params);
    params->version = CS_API_VERSION;
    params->chroma = CS_CHROMA_420;
    params->field_phase_top = 1;
    params->field_phase_bottom = 3;
    params->threads = 1;
}

cs_status cs_downsample(const cs_image* src, const cs_image* dst, const cs_subsample_params* params)
{
    return convertChroma(src, dst, params, false);
}

cs_status cs_upsample(const cs_image* src, const cs_image* dst, const cs_subsample_params* params)
{
    return convertChroma(src, dst, params, true);
}

cs_status cs_range_clip(void* data, ptrdiff_t stride, unsigned width, unsigned height,
                        unsigned depth)
{
    if (depth < 8 || depth > 16)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "bits per sample must be 8 to 16, not " + std::to_string(depth));
    if (width < 1 || height < 1)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "the plane's width and height must be at least 1");
    const size_t bytes = depth > 8 ? 2 : 1;
    const cs_status status = csCheckPlane("the plane", data, stride, width, bytes);
    if (status != CS_OK)
        return status;
    if (bytes == 2)
        clipRows<uint16_t>(data, stride, 0, height, width, int32_t(depth));
    else
        clipRows<uint8_t>(data, stride, 0, height, width, int32_t(depth));
    return csSucceed();
}

}   // extern "C"
