// Padded frame buffers and raw plane input and output, for planes of 8-bit
// and of 16-bit samples alike.
#include "quartersieve.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

int64_t roundUp16(int64_t n)
{
    return (n + 15) / 16 * 16;
}

[[noreturn]] void allocationFailed()
{
    std::fputs("\nERROR: memory allocation failed!\n\n", stderr);
    std::exit(1);
}

template <class Sample> SamplePlane<Sample> allocPlane(int32_t width, int32_t height)
{
    SamplePlane<Sample> plane;
    plane.stride = int32_t(roundUp16(width));
    plane.rows = int32_t(roundUp16(height));
    plane.data = static_cast<Sample*>(
        std::malloc(size_t(plane.stride) * size_t(plane.rows) * sizeof(Sample)));
    if (plane.data == nullptr)
        allocationFailed();
    return plane;
}

template <class Sample> SampleFrame<Sample> allocFrame(int32_t width, int32_t height)
{
    SampleFrame<Sample> frame;
    frame.y = allocPlane<Sample>(width, height);
    frame.u = allocPlane<Sample>(width, height);
    frame.v = allocPlane<Sample>(width, height);
    return frame;
}

template <class Sample> void freeFrame(SampleFrame<Sample>* frame)
{
    std::free(frame->y.data);
    std::free(frame->u.data);
    std::free(frame->v.data);
    frame->y.data = frame->u.data = frame->v.data = nullptr;
}

// Samples of more than a byte are little-endian words outside memory. On a
// little-endian host that is their own layout; elsewhere count words at
// bytes (any alignment) swap their two bytes, in place, both ways.
template <class Sample> void swapToOrFromLittleEndian(uint8_t* bytes, size_t count)
{
    if constexpr (sizeof(Sample) == 2 && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
        for (size_t n = 0; n < count; ++n)
            std::swap(bytes[2 * n], bytes[2 * n + 1]);
    } else {
        (void)bytes;
        (void)count;
    }
}

// The padding invariant for a plane whose rows 0 .. height - 1 hold their
// width samples: columns width .. stride - 1 repeat each row's last sample,
// rows height .. rows - 1 repeat the last row.
template <class Sample> void padPlane(SamplePlane<Sample>* plane, int32_t width, int32_t height)
{
    const size_t stride = size_t(plane->stride);
    Sample* data = plane->data;
    if (stride != size_t(width))
        for (int32_t r = 0; r < height; ++r) {
            Sample* row = data + size_t(r) * stride;
            std::fill(row + width, row + stride, row[width - 1]);
        }
    const Sample* last = data + size_t(height - 1) * stride;
    for (int32_t r = height; r < plane->rows; ++r)
        std::memcpy(data + size_t(r) * stride, last, stride * sizeof(Sample));
}

template <class Sample>
int readPlaneOf(SamplePlane<Sample>* plane, FILE* file, int32_t width, int32_t height,
                size_t* bytesRead)
{
    const size_t stride = size_t(plane->stride);
    Sample* data = plane->data;
    size_t got = 0;
    if (stride == size_t(width)) {
        // Rows without padding: one read of the whole plane, straight into
        // it. A short read leaves the same bytes as row-by-row reads would.
        const size_t samples = size_t(width) * size_t(height);
        got = std::fread(data, 1, samples * sizeof(Sample), file);
        if (bytesRead != nullptr)
            *bytesRead = got;
        if (got != samples * sizeof(Sample))
            return 1;
        swapToOrFromLittleEndian<Sample>(reinterpret_cast<uint8_t*>(data), samples);
    } else {
        const size_t rowBytes = size_t(width) * sizeof(Sample);
        for (int32_t r = 0; r < height; ++r) {
            Sample* row = data + size_t(r) * stride;
            const size_t rowGot = std::fread(row, 1, rowBytes, file);
            got += rowGot;
            if (bytesRead != nullptr)
                *bytesRead = got;
            if (rowGot != rowBytes)
                return 1;
            swapToOrFromLittleEndian<Sample>(reinterpret_cast<uint8_t*>(row), size_t(width));
        }
    }
    padPlane(plane, width, height);
    return 0;
}

template <class Sample>
void storePlaneRowsOf(SamplePlane<Sample>* plane, const uint8_t* rows, int32_t width,
                      int32_t height)
{
    const size_t stride = size_t(plane->stride);
    const size_t rowBytes = size_t(width) * sizeof(Sample);
    uint8_t* data = reinterpret_cast<uint8_t*>(plane->data);
    if (rows != data)
        for (int32_t r = 0; r < height; ++r)
            std::memcpy(data + size_t(r) * stride * sizeof(Sample), rows + size_t(r) * rowBytes,
                        rowBytes);
    for (int32_t r = 0; r < height; ++r)
        swapToOrFromLittleEndian<Sample>(data + size_t(r) * stride * sizeof(Sample), size_t(width));
    padPlane(plane, width, height);
}

template <class Sample>
uint8_t* gatherRowsOf(const SamplePlane<Sample>* plane, int32_t rows, int32_t samplesPerRow,
                      uint8_t* to)
{
    const size_t rowBytes = size_t(samplesPerRow) * sizeof(Sample);
    const size_t bytes = size_t(rows) * rowBytes;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(plane->data);
    if (samplesPerRow == plane->stride) {
        if (to != data)
            std::memcpy(to, data, bytes);
    } else {
        for (int32_t r = 0; r < rows; ++r)
            std::memmove(to + size_t(r) * rowBytes,
                         data + size_t(r) * size_t(plane->stride) * sizeof(Sample), rowBytes);
    }
    swapToOrFromLittleEndian<Sample>(to, size_t(rows) * size_t(samplesPerRow));
    return to + bytes;
}

}   // namespace

int64_t intermediateValueCount(int32_t width, int32_t height)
{
    return int64_t(width) * int64_t(height) / 2;
}

bool frameSizeIsValid(int32_t width, int32_t height, int32_t bytesPerSample)
{
    if (width <= 0 || height <= 0)
        return false;
    const int64_t planeBytes = roundUp16(width) * roundUp16(height) * bytesPerSample;
    const int64_t intermediateBytes =
        intermediateValueCount(width, height) * int64_t(sizeof(int32_t));
    return planeBytes <= INT32_MAX && intermediateBytes <= INT32_MAX;
}

FrameBuffers allocFrameBuffers(int32_t width, int32_t height)
{
    return allocFrame<uint8_t>(width, height);
}

FrameBuffers16 allocFrameBuffers16(int32_t width, int32_t height)
{
    return allocFrame<uint16_t>(width, height);
}

uint8_t* allocBytes(int64_t bytes)
{
    void* block = std::malloc(size_t(bytes > 0 ? bytes : 1));
    if (block == nullptr)
        allocationFailed();
    return static_cast<uint8_t*>(block);
}

int32_t* allocIntermediate(int32_t width, int32_t height)
{
    const int64_t count = intermediateValueCount(width, height);
    return reinterpret_cast<int32_t*>(
        allocBytes((count > 0 ? count : 1) * int64_t(sizeof(int32_t))));
}

void freeFrameBuffers(FrameBuffers* frame)
{
    freeFrame(frame);
}

void freeFrameBuffers(FrameBuffers16* frame)
{
    freeFrame(frame);
}

int readPlane(PlaneBuffer* plane, FILE* file, int32_t width, int32_t height, size_t* bytesRead)
{
    return readPlaneOf(plane, file, width, height, bytesRead);
}

int readPlane(PlaneBuffer16* plane, FILE* file, int32_t width, int32_t height, size_t* bytesRead)
{
    return readPlaneOf(plane, file, width, height, bytesRead);
}

void storePlaneRows(PlaneBuffer* plane, const uint8_t* rows, int32_t width, int32_t height)
{
    storePlaneRowsOf(plane, rows, width, height);
}

void storePlaneRows(PlaneBuffer16* plane, const uint8_t* rows, int32_t width, int32_t height)
{
    storePlaneRowsOf(plane, rows, width, height);
}

uint8_t* gatherRows(const PlaneBuffer* plane, int32_t rows, int32_t bytesPerRow, uint8_t* to)
{
    return gatherRowsOf(plane, rows, bytesPerRow, to);
}

uint8_t* gatherRows(const PlaneBuffer16* plane, int32_t rows, int32_t samplesPerRow, uint8_t* to)
{
    return gatherRowsOf(plane, rows, samplesPerRow, to);
}
