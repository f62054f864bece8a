// Padded frame buffers and raw plane input and output.
#include "quartersieve.h"

#include <cstdlib>
#include <cstring>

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

PlaneBuffer allocPlane(int32_t width, int32_t height)
{
    PlaneBuffer plane;
    plane.stride = int32_t(roundUp16(width));
    plane.rows = int32_t(roundUp16(height));
    plane.data = static_cast<uint8_t*>(std::malloc(size_t(plane.stride) * size_t(plane.rows)));
    if (plane.data == nullptr)
        allocationFailed();
    return plane;
}

// The padding invariant for a plane whose rows 0 .. height - 1 hold their
// width samples: columns width .. stride - 1 repeat each row's last sample,
// rows height .. rows - 1 repeat the last row.
void padPlane(PlaneBuffer* plane, int32_t width, int32_t height)
{
    const size_t stride = size_t(plane->stride);
    uint8_t* data = plane->data;
    if (stride != size_t(width))
        for (int32_t r = 0; r < height; ++r) {
            uint8_t* row = data + size_t(r) * stride;
            std::memset(row + width, row[width - 1], stride - size_t(width));
        }
    const uint8_t* last = data + size_t(height - 1) * stride;
    for (int32_t r = height; r < plane->rows; ++r)
        std::memcpy(data + size_t(r) * stride, last, stride);
}

}   // namespace

int64_t intermediateValueCount(int32_t width, int32_t height)
{
    return int64_t(width) * int64_t(height) / 2;
}

bool frameSizeIsValid(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return false;
    const int64_t planeBytes = roundUp16(width) * roundUp16(height);
    const int64_t intermediateBytes =
        intermediateValueCount(width, height) * int64_t(sizeof(int32_t));
    return planeBytes <= INT32_MAX && intermediateBytes <= INT32_MAX;
}

FrameBuffers allocFrameBuffers(int32_t width, int32_t height)
{
    FrameBuffers frame;
    frame.y = allocPlane(width, height);
    frame.u = allocPlane(width, height);
    frame.v = allocPlane(width, height);
    return frame;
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
    std::free(frame->y.data);
    std::free(frame->u.data);
    std::free(frame->v.data);
    frame->y.data = frame->u.data = frame->v.data = nullptr;
}

int readPlane(PlaneBuffer* plane, FILE* file, int32_t width, int32_t height)
{
    const size_t stride = size_t(plane->stride);
    uint8_t* data = plane->data;
    if (stride == size_t(width)) {
        // Rows without padding: one read of the whole plane, straight into
        // it. A short read leaves the same bytes as row-by-row reads would.
        const size_t bytes = size_t(width) * size_t(height);
        if (std::fread(data, 1, bytes, file) != bytes)
            return 1;
    } else {
        for (int32_t r = 0; r < height; ++r)
            if (std::fread(data + size_t(r) * stride, 1, size_t(width), file) != size_t(width))
                return 1;
    }
    padPlane(plane, width, height);
    return 0;
}

void storePlaneRows(PlaneBuffer* plane, const uint8_t* rows, int32_t width, int32_t height)
{
    const size_t stride = size_t(plane->stride);
    if (rows != plane->data)
        for (int32_t r = 0; r < height; ++r)
            std::memcpy(plane->data + size_t(r) * stride, rows + size_t(r) * size_t(width),
                        size_t(width));
    padPlane(plane, width, height);
}

uint8_t* gatherRows(const PlaneBuffer* plane, int32_t rows, int32_t bytesPerRow, uint8_t* to)
{
    const size_t bytes = size_t(rows) * size_t(bytesPerRow);
    if (bytesPerRow == plane->stride) {
        if (to != plane->data)
            std::memcpy(to, plane->data, bytes);
        return to + bytes;
    }
    for (int32_t r = 0; r < rows; ++r)
        std::memmove(to + size_t(r) * size_t(bytesPerRow),
                     plane->data + size_t(r) * size_t(plane->stride), size_t(bytesPerRow));
    return to + bytes;
}
