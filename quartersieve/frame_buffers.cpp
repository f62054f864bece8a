// One frame in memory: its blocks, its read, and its conversion: in place
// from the 4:4:4 frame as read to the 4:2:0, 4:2:2 or 4:4:0 frame as
// written, or (-up) from the subsampled frame as read to 4:4:4 chroma in a
// block beside it, for samples of 8 bits and of 9 to 16 alike.
#include "quartersieve.h"
#include "sample_check.h"
#include "../common/y4m.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

[[noreturn]] void allocationFailed()
{
    std::fputs("\nERROR: memory allocation failed!\n\n", stderr);
    std::exit(1);
}

// Samples of more than a byte are little-endian words outside memory. On a
// little-endian host that is their own layout; elsewhere count words at
// bytes (any alignment) swap their two bytes, in place, both ways.
template <class Sample> void swapToOrFromLittleEndian(uint8_t* bytes, int64_t count)
{
    if constexpr (sizeof(Sample) == 2 && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
        for (int64_t n = 0; n < count; ++n)
            std::swap(bytes[2 * n], bytes[2 * n + 1]);
    } else {
        (void)bytes;
        (void)count;
    }
}

// The conversion for one sample type (uint8_t, or uint16_t from 9 bits
// on). The planes lie back to back with the width as their stride, which
// the kernels take as it is (they read only the picture); U's subsampled
// rows move to the start of its plane, right after Y, and V's right after
// them.
template <class Sample>
void convertChromaInPlace(uint8_t* frame, const FrameFormat& f, int32_t* intermediate)
{
    const int64_t planeSamples = int64_t(f.width) * f.height;
    const int64_t planeBytes = planeSamples * int64_t(sizeof(Sample));
    const int32_t chromaWidth = chromaWidthOf(f);
    const int32_t chromaHeight = chromaHeightOf(f);
    const int64_t chromaSamples = int64_t(chromaWidth) * chromaHeight;
    uint8_t* u = frame + planeBytes;
    uint8_t* v = u + planeBytes;
    Sample* uPlane = reinterpret_cast<Sample*>(u);
    Sample* vPlane = reinterpret_cast<Sample*>(v);
    swapToOrFromLittleEndian<Sample>(u, 2 * planeSamples);
    downsampleChromaPlanes(uPlane, vPlane, f.width, f, intermediate);
    const int64_t strideBytes = int64_t(f.width) * int64_t(sizeof(Sample));
    const int64_t rowBytes = int64_t(chromaWidth) * int64_t(sizeof(Sample));
    uint8_t* end = gatherRows(u, strideBytes, chromaHeight, rowBytes, u);
    gatherRows(v, strideBytes, chromaHeight, rowBytes, end);
    if (f.limitedRange)
        clipToVideoRange(reinterpret_cast<Sample*>(u), 2 * chromaSamples, f.depth);
    swapToOrFromLittleEndian<Sample>(u, 2 * chromaSamples);
}

// The upsampling for one sample type: the input's chroma planes (after Y,
// each chromaWidth x chromaHeight, back to back) brought to the full size
// into chroma, U's plane then V's, each width x height, clipped to the
// video range for limited-range material.
template <class Sample>
void upsampleChromaOf(uint8_t* frame, const FrameFormat& f, uint8_t* chroma, int32_t* intermediate)
{
    const int32_t chromaWidth = chromaWidthOf(f);
    const int32_t chromaHeight = chromaHeightOf(f);
    const int64_t planeSamples = int64_t(f.width) * f.height;
    const int64_t chromaSamples = int64_t(chromaWidth) * chromaHeight;
    uint8_t* u = frame + planeSamples * int64_t(sizeof(Sample));
    uint8_t* v = u + chromaSamples * int64_t(sizeof(Sample));
    swapToOrFromLittleEndian<Sample>(u, 2 * chromaSamples);
    Sample* outU = reinterpret_cast<Sample*>(chroma);
    Sample* outV = outU + planeSamples;
    const Sample* inU = reinterpret_cast<const Sample*>(u);
    const Sample* inV = reinterpret_cast<const Sample*>(v);
    upsampleChromaPlanes(inU, inV, chromaWidth, outU, outV, f.width, f, intermediate);
    if (f.limitedRange)
        clipToVideoRange(outU, 2 * planeSamples, f.depth);
    swapToOrFromLittleEndian<Sample>(chroma, 2 * planeSamples);
}

}   // namespace

int32_t fieldPhaseOf(const FrameFormat& f, int32_t field)
{
    return field == 0 ? f.fieldPhaseTop : f.fieldPhaseBottom;
}

template <class Sample>
void downsamplePicture(Sample* uPlane, Sample* vPlane, int32_t stride, int32_t height,
                       const FrameFormat& f, int32_t phaseY, int32_t* intermediate)
{
    const ChromaKernels<Sample>& kernels = chromaKernels<Sample>();
    if (f.subsample == kChroma422)
        kernels.downsample422(uPlane, vPlane, stride, f.width, height, f.uv_ph_x, f.depth,
                              intermediate);
    else if (f.subsample == kChroma440)
        kernels.downsample440(uPlane, vPlane, stride, f.width, height, phaseY, f.depth,
                              intermediate);
    else
        kernels.downsample(uPlane, vPlane, stride, f.width, height, f.uv_ph_x, phaseY, f.depth,
                           intermediate);
}

template <class Sample>
void downsampleChromaPlanes(Sample* uPlane, Sample* vPlane, int32_t stride, const FrameFormat& f,
                            int32_t* intermediate)
{
    if (filtersFields(f)) {
        // A field is every other row: the plane from its first row with
        // twice the stride and half the height. Its chroma rows land in
        // its own rows, the top field's in the frame's even ones.
        // The bottom field takes V first: it follows V's top field, whose
        // pass brought much of V's rows into the cache.
        downsamplePicture(uPlane, vPlane, 2 * stride, f.height / 2, f, f.fieldPhaseTop,
                          intermediate);
        downsamplePicture(vPlane + stride, uPlane + stride, 2 * stride, f.height / 2, f,
                          f.fieldPhaseBottom, intermediate);
    } else {
        downsamplePicture(uPlane, vPlane, stride, f.height, f, f.uv_ph_y, intermediate);
    }
}

template <class Sample>
void upsampleChromaPlanes(const Sample* inU, const Sample* inV, int32_t inStride, Sample* outU,
                          Sample* outV, int32_t outStride, const FrameFormat& f,
                          int32_t* intermediate)
{
    const int32_t chromaWidth = chromaWidthOf(f);
    const int32_t chromaHeight = chromaHeightOf(f);
    const ChromaKernels<Sample>& kernels = chromaKernels<Sample>();
    if (filtersFields(f)) {
        // Each field's chroma rows (every other one, the top field's from
        // row 0) to its own luma rows, at its own phase.
        for (int32_t field = 0; field < 2; ++field)
            kernels.upsample(inU + int64_t(field) * inStride, inV + int64_t(field) * inStride,
                             2 * inStride, chromaWidth, chromaHeight / 2,
                             outU + int64_t(field) * outStride, outV + int64_t(field) * outStride,
                             2 * outStride, f.width, f.height / 2, f.subsample, f.uv_ph_x,
                             fieldPhaseOf(f, field), f.depth, intermediate);
    } else {
        kernels.upsample(inU, inV, inStride, chromaWidth, chromaHeight, outU, outV, outStride,
                         f.width, f.height, f.subsample, f.uv_ph_x, f.uv_ph_y, f.depth,
                         intermediate);
    }
}

template void downsamplePicture(uint8_t*, uint8_t*, int32_t, int32_t, const FrameFormat&, int32_t,
                                int32_t*);
template void downsamplePicture(uint16_t*, uint16_t*, int32_t, int32_t, const FrameFormat&, int32_t,
                                int32_t*);
template void downsampleChromaPlanes(uint8_t*, uint8_t*, int32_t, const FrameFormat&, int32_t*);
template void downsampleChromaPlanes(uint16_t*, uint16_t*, int32_t, const FrameFormat&, int32_t*);
template void upsampleChromaPlanes(const uint8_t*, const uint8_t*, int32_t, uint8_t*, uint8_t*,
                                   int32_t, const FrameFormat&, int32_t*);
template void upsampleChromaPlanes(const uint16_t*, const uint16_t*, int32_t, uint16_t*, uint16_t*,
                                   int32_t, const FrameFormat&, int32_t*);

int64_t inputFrameBytes(const FrameFormat& format)
{
    return format.upsample ? subsampledFrameBytes(format) : frame444Bytes(format);
}

int64_t outputFrameBytes(const FrameFormat& format)
{
    return format.upsample ? frame444Bytes(format) : subsampledFrameBytes(format);
}

int64_t upsampledChromaBytes(const FrameFormat& format)
{
    return format.upsample ? 2 * int64_t(format.width) * format.height * sampleBytesAt(format.depth)
                           : 0;
}

namespace {

// Where the chroma of count frames starts in their block.
int64_t chromaOffset(const FrameFormat& format, int64_t count)
{
    return (count * inputFrameBytes(format) + 63) / 64 * 64;
}

}   // namespace

int64_t framesBlockBytes(const FrameFormat& format, int64_t count)
{
    return format.upsample ? chromaOffset(format, count) + count * upsampledChromaBytes(format)
                           : count * inputFrameBytes(format);
}

uint8_t* chromaInBlock(uint8_t* block, const FrameFormat& format, int64_t count)
{
    return format.upsample ? block + chromaOffset(format, count) : nullptr;
}

int64_t frameIntermediateValueCount(const FrameFormat& format)
{
    if (!format.upsample)
        return intermediateValueCount(format.width, format.height);
    if (format.subsample != kChroma420)
        return 0;
    return upsampleIntermediateValueCount(format.width, chromaHeightOf(format));
}

int64_t frame444Bytes(const FrameFormat& format)
{
    return 3 * int64_t(format.width) * format.height * sampleBytesAt(format.depth);
}

int32_t chromaWidthOf(const FrameFormat& format)
{
    const int32_t up = format.chromaRoundsUp ? 1 : 0;
    return format.subsample == kChroma440 ? format.width
                                          : int32_t((int64_t(format.width) + up) / 2);
}

bool filtersFields(const FrameFormat& format)
{
    return format.fields && format.subsample != kChroma422;
}

int32_t chromaHeightOf(const FrameFormat& format)
{
    if (filtersFields(format))
        return 2 * (format.height / 2 / 2);
    const int32_t up = format.chromaRoundsUp ? 1 : 0;
    return format.subsample == kChroma422 ? format.height
                                          : int32_t((int64_t(format.height) + up) / 2);
}

int64_t subsampledFrameBytes(const FrameFormat& format)
{
    return (int64_t(format.width) * format.height +
            2 * int64_t(chromaWidthOf(format)) * chromaHeightOf(format)) *
           sampleBytesAt(format.depth);
}

bool frameSizeIsValid(int32_t width, int32_t height, int32_t bytesPerSample)
{
    if (width <= 0 || height <= 0)
        return false;
    const int64_t planeBytes = int64_t(width) * height * bytesPerSample;
    const int64_t intermediateBytes =
        intermediateValueCount(width, height) * int64_t(sizeof(int32_t));
    return planeBytes <= INT32_MAX && intermediateBytes <= INT32_MAX;
}

uint8_t* allocFrameMemory(int64_t bytes)
{
    void* block = nullptr;
#if defined(__linux__)
    constexpr int64_t kHugePage = int64_t(2) << 20;
    if (bytes >= 2 * kHugePage) {
        // Whole huge pages: a last one that the block only partly covered
        // would be faulted in 4 KiB at a time.
        const int64_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (posix_memalign(&block, size_t(kHugePage), size_t(whole)) != 0)
            allocationFailed();
        madvise(block, size_t(whole), MADV_HUGEPAGE);   // a hint; failure changes nothing
        return static_cast<uint8_t*>(block);
    }
#endif
    block = std::malloc(size_t(bytes > 0 ? bytes : 1));
    if (block == nullptr)
        allocationFailed();
    return static_cast<uint8_t*>(block);
}

int32_t* allocIntermediate(int32_t width, int32_t height)
{
    return allocIntermediateValues(intermediateValueCount(width, height));
}

int32_t* allocFrameIntermediate(const FrameFormat& format)
{
    return allocIntermediateValues(frameIntermediateValueCount(format));
}

int32_t* allocIntermediateValues(int64_t count)
{
    // Only the kernels touch it, and the vector ones only a ring of rows:
    // the rest of a large block is never faulted in.
    void* block = std::malloc(size_t(count > 0 ? count : 1) * sizeof(int32_t));
    if (block == nullptr)
        allocationFailed();
    return static_cast<int32_t*>(block);
}

int readWholeFrame(FILE* file, uint8_t* to, int64_t bytes, int64_t* bytesRead)
{
    const size_t got = std::fread(to, 1, size_t(bytes), file);
    if (bytesRead != nullptr)
        *bytesRead = int64_t(got);
    return int64_t(got) == bytes ? 0 : 1;
}

bool frameWithinDepth(const uint8_t* frame, const FrameFormat& format, int64_t frame1,
                      std::string* message)
{
    if (!depthIsChecked(format.depth))
        return true;
    const int64_t luma = int64_t(format.width) * format.height;
    const int64_t chroma =
        format.upsample ? int64_t(chromaWidthOf(format)) * chromaHeightOf(format) : luma;
    const CheckedPlane planes[] = {{"Y", frame, luma},
                                   {"U", frame + 2 * luma, chroma},
                                   {"V", frame + 2 * (luma + chroma), chroma}};
    return planesWithinDepth(planes, 3, format.depth, frame1, message);
}

uint8_t* gatherRows(const uint8_t* from, int64_t strideBytes, int32_t rows, int64_t rowBytes,
                    uint8_t* to)
{
    if (strideBytes == rowBytes) {
        if (to != from)
            std::memmove(to, from, size_t(rows * rowBytes));
    } else {
        for (int32_t r = 0; r < rows; ++r)
            std::memmove(to + r * rowBytes, from + r * strideBytes, size_t(rowBytes));
    }
    return to + rows * rowBytes;
}

int convertFrameInPlace(uint8_t* frame, const FrameFormat& format, bool frameLine,
                        int32_t* intermediate, iovec* parts)
{
    if (format.depth > 8)
        convertChromaInPlace<uint16_t>(frame, format, intermediate);
    else
        convertChromaInPlace<uint8_t>(frame, format, intermediate);
    int count = 0;
    if (frameLine)
        parts[count++] = {const_cast<char*>(kY4mFrameLine), sizeof kY4mFrameLine - 1};
    parts[count++] = {frame, size_t(subsampledFrameBytes(format))};
    return count;
}

int upsampleFrame(uint8_t* frame, const FrameFormat& format, bool frameLine, uint8_t* chroma,
                  int32_t* intermediate, iovec* parts)
{
    if (format.depth > 8)
        upsampleChromaOf<uint16_t>(frame, format, chroma, intermediate);
    else
        upsampleChromaOf<uint8_t>(frame, format, chroma, intermediate);
    int count = 0;
    if (frameLine)
        parts[count++] = {const_cast<char*>(kY4mFrameLine), sizeof kY4mFrameLine - 1};
    const int64_t planeBytes = int64_t(format.width) * format.height * sampleBytesAt(format.depth);
    parts[count++] = {frame, size_t(planeBytes)};
    parts[count++] = {chroma, size_t(2 * planeBytes)};
    return count;
}

int convertFrame(uint8_t* frame, uint8_t* chroma, const FrameFormat& format, bool frameLine,
                 int32_t* intermediate, iovec* parts)
{
    return format.upsample ? upsampleFrame(frame, format, frameLine, chroma, intermediate, parts)
                           : convertFrameInPlace(frame, format, frameLine, intermediate, parts);
}

int partsPerFrame(const FrameFormat& format)
{
    return format.upsample ? kUpsampledPartsPerFrame : kPartsPerFrame;
}
