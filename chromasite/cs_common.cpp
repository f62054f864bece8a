// The status, the last error, the version and the planes' sizes.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cs_internal.h"

namespace {

// One message per thread: a csFail on a thread that csRunItems started stays invisible to its
// caller, so runItem copies the text out. The pointer cs_last_error returns is into this string,
// so the next csFail or csSucceed on the same thread may invalidate it.
thread_local std::string lastError;

// Takes the raw int, so a value outside the enum can be tested too. Mono and 4:1:1 are refused
// here although cs_plane_size can size them.
bool isSubsampling(int chroma)
{
    return chroma == CS_CHROMA_444 || chroma == CS_CHROMA_420 || chroma == CS_CHROMA_422 ||
           chroma == CS_CHROMA_440;
}

}   // namespace

cs_status csFail(cs_status status, const std::string& message)
{
    lastError = message;
    return status;
}

cs_status csSucceed()
{
    lastError.clear();
    return CS_OK;
}

cs_status csCheckVersion(const void* record, unsigned version, const char* what)
{
    if (record == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, std::string(what) + " is NULL");
    if (version != CS_API_VERSION)
        return csFail(CS_ERROR_VERSION,
                      std::string(what) + " has version " + std::to_string(version) + ", not " +
                          std::to_string(CS_API_VERSION) + " (set it with its _default function)");
    return CS_OK;
}

size_t csSampleBytes(const cs_image& image)
{
    // The depth plays no part for floats, and csCheckImage does not check it for them.
    if (image.sample_type == CS_SAMPLE_FLOAT)
        return sizeof(float);
    return image.depth > 8 ? 2 : 1;
}

bool csOverlap(const void* a, size_t aBytes, const void* b, size_t bBytes)
{
    // Compared as integers, because C++ leaves the order of pointers into different arrays
    // unspecified.
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    // Ranges that only touch do not overlap: 16 bytes at 0 and 16 at 16 fail 16 < 16. The size
    // tests keep an empty range inside another from counting.
    return aBytes > 0 && bBytes > 0 && x < y + bBytes && y < x + aBytes;
}

cs_status csCheckApart(const CsPlaneRange* planes, int count, bool (*same)(int a, int b))
{
    // Each pair is visited once with the lower index first, so same needs to know only that order.
    for (int a = 0; a < count; ++a)
        for (int b = a + 1; b < count; ++b) {
            const CsPlaneRange& x = planes[a];
            const CsPlaneRange& y = planes[b];
            if (x.data == nullptr || y.data == nullptr || (!x.written && !y.written) ||
                (same != nullptr && same(a, b)))
                continue;
            if (csOverlap(x.data, x.bytes, y.data, y.bytes))
                return csFail(CS_ERROR_INVALID_ARGUMENT, x.name + " and " + y.name + " overlap");
        }
    return CS_OK;
}

size_t csPlaneSpan(const cs_image& image, int plane)
{
    unsigned width = 0;
    unsigned height = 0;
    // A plane the layout lacks spans nothing, which csOverlap treats as overlapping nothing. A
    // chroma plane can have no rows (one luma row, halved rounding down), and then height - 1
    // would wrap.
    if (cs_plane_size(&image, unsigned(plane), &width, &height) != CS_OK || height == 0)
        return 0;
    // The last row counts its samples only, not its padding: 10 rows of 50 one-byte samples at
    // stride 64 span 64 * 9 + 50 = 626 bytes.
    return size_t(image.stride[plane]) * (height - 1) + width * csSampleBytes(image);
}

cs_status csCheckImage(const cs_image* image, const char* what, cs_chroma allowed, int planes)
{
    // The version is read only through a non-NULL pointer; the 0 passed otherwise is never looked
    // at, as csCheckVersion tests for NULL first.
    cs_status status = csCheckVersion(image, image != nullptr ? image->version : 0, what);
    if (status != CS_OK)
        return status;
    const std::string name = what;
    // Read raw until known to be one of the two values; the code below may then use the enum field
    // directly.
    const int sampleType = csRawValue(image->sample_type);
    if (sampleType != CS_SAMPLE_INTEGER && sampleType != CS_SAMPLE_FLOAT)
        return csFail(CS_ERROR_INVALID_ARGUMENT, name + " has an unknown sample type");
    if (image->sample_type == CS_SAMPLE_INTEGER && (image->depth < 8 || image->depth > 16))
        return csFail(CS_ERROR_INVALID_ARGUMENT, name + " has depth " +
                                                     std::to_string(image->depth) +
                                                     ": bits per sample must be 8 to 16");
    if (image->width < 1 || image->height < 1)
        return csFail(CS_ERROR_INVALID_ARGUMENT, name + " has a size of " +
                                                     std::to_string(image->width) + "x" +
                                                     std::to_string(image->height) +
                                                     ": the width and height must be at least 1");
    // The kernels count in 32 bits: a plane's bytes, and the filter's
    // intermediate values (half a plane's samples, 4 bytes each).
    const uint64_t samples = uint64_t(image->width) * image->height;
    // At one byte a sample the second test decides: 32768x32767 doubles to 2147418112 and passes,
    // 32768x32768 doubles to 2^31 and fails. Floats meet the first test sooner.
    if (samples * csSampleBytes(*image) > uint64_t(INT32_MAX) || samples * 2 > uint64_t(INT32_MAX))
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      name + " is too large: " + std::to_string(image->width) + "x" +
                          std::to_string(image->height));
    const int chroma = csRawValue(image->chroma);
    if (allowed != 0 ? chroma != allowed : !isSubsampling(chroma))
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      name + " has chroma " + std::to_string(chroma) +
                          (allowed != 0 ? ", not " + std::to_string(int(allowed))
                                        : ": it must be 444, 420, 422 or 440"));
    for (int p = 0; p < planes; ++p) {
        unsigned width = 0;
        unsigned height = 0;
        cs_plane_size(image, unsigned(p), &width, &height);
        status = csCheckPlane(name + " plane " + std::to_string(p), image->data[p],
                              image->stride[p], width, csSampleBytes(*image));
        if (status != CS_OK)
            return status;
    }
    return CS_OK;
}

// A negative stride is refused, as the row's bytes are compared signed before the stride is cast
// to unsigned: rows must run forward in memory. 50 samples of 2 bytes need an even stride of at
// least 100.
cs_status csCheckPlane(const std::string& name, const void* data, ptrdiff_t stride, uint64_t width,
                       size_t bytes)
{
    if (data == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, name + " is NULL");
    if (reinterpret_cast<uintptr_t>(data) % bytes != 0 || stride % ptrdiff_t(bytes) != 0)
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      name + " is not aligned to its " + std::to_string(bytes) + "-byte samples");
    // The kernels take strides in samples, doubled for fields, in 32 bits.
    if (stride < ptrdiff_t(width * bytes) || uint64_t(stride) / bytes > uint64_t(INT32_MAX / 2))
        return csFail(CS_ERROR_INVALID_ARGUMENT, name + " has stride " + std::to_string(stride) +
                                                     ": a row takes " +
                                                     std::to_string(width * bytes) + " bytes");
    return CS_OK;
}

cs_status csCheckThreads(unsigned threads)
{
    if (threads > kCsMaxThreads)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "threads must be 0 to " +
                                                     std::to_string(kCsMaxThreads) + ", not " +
                                                     std::to_string(threads));
    return CS_OK;
}

namespace {

// One item's work, its failure and message kept for the calling thread.
struct ItemResult {
    cs_status status = CS_OK;
    std::string message;
};

// work may throw nothing but std::bad_alloc: another exception leaving a started thread would
// terminate the program.
void runItem(const std::function<cs_status(size_t)>& work, size_t item, ItemResult* result)
{
    try {
        result->status = work(item);
    } catch (const std::bad_alloc&) {
        result->status = csFail(CS_ERROR_OUT_OF_MEMORY, "memory allocation failed");
    }
    // Must run on the thread that did the work, since lastError is that thread's own.
    if (result->status != CS_OK)
        result->message = lastError;
}

}   // namespace

cs_status csRunItems(unsigned threads, size_t items, const std::function<cs_status(size_t)>& work)
{
    std::vector<ItemResult> results;
    try {
        // Sized before any thread starts, so the elements never move and each is written by one
        // thread without a lock.
        results.resize(items);
    } catch (const std::bad_alloc&) {
        return csFail(CS_ERROR_OUT_OF_MEMORY, "memory allocation failed");
    }
    // With no items count may be 0; that takes the single-thread branch, whose loop ends before
    // adding the zero step.
    const size_t count = threads < 2 ? 1 : (threads < items ? threads : items);
    const auto runShare = [&](size_t first) {
        // With 4 threads and 10 items, the share starting at 1 does items 1, 5 and 9. A failure
        // does not stop the remaining items.
        for (size_t item = first; item < items; item += count)
            runItem(work, item, &results[item]);
    };
    if (count <= 1) {
        runShare(0);
    } else {
        std::vector<std::thread> started;
        bool startFailed = false;
        try {
            started.reserve(count);
            for (size_t t = 0; t < count; ++t)
                started.emplace_back(runShare, t);
        } catch (const std::exception&) {
            // Only noted here: the threads already started use this call's locals, and destroying
            // a joinable std::thread terminates the program, so they are joined first. Their items
            // have run by the time the call fails.
            startFailed = true;
        }
        for (std::thread& thread : started)
            thread.join();
        if (startFailed)
            return csFail(CS_ERROR_THREADS, "cannot start " + std::to_string(count) + " threads");
    }
    // Read after the joins and in item order, so the failure reported does not depend on which
    // thread finished first.
    for (const ItemResult& result : results)
        if (result.status != CS_OK)
            return csFail(result.status, result.message);
    return csSucceed();
}

extern "C" {

const char* cs_last_error(void)
{
    return lastError.c_str();
}

const char* cs_version(void)
{
    return CS_VERSION_TEXT;
}

void cs_image_default(cs_image* image)
{
    if (image == nullptr)
        return;
    // Width, height and the plane pointers become zero, so csCheckImage refuses the record until
    // the caller fills them in.
    std::memset(image, 0, sizeof *image);
    image->version = CS_API_VERSION;
    image->depth = 8;
    image->chroma = CS_CHROMA_444;
    image->sample_type = CS_SAMPLE_INTEGER;
}

cs_status cs_plane_size(const cs_image* image, unsigned plane, unsigned* width, unsigned* height)
{
    if (image == nullptr || width == nullptr || height == nullptr)
        return csFail(CS_ERROR_INVALID_ARGUMENT, "cs_plane_size: a pointer is NULL");
    const bool chromaPlane = plane == 1 || plane == 2;
    const int chroma = csRawValue(image->chroma);
    if (plane > 2 || (chromaPlane && chroma == CS_CHROMA_MONO))
        return csFail(CS_ERROR_INVALID_ARGUMENT,
                      "the layout has no plane " + std::to_string(plane));
    const unsigned up = image->chroma_rounds_up ? 1 : 0;
    // Widened to 64 bits so that adding 1 to the largest unsigned cannot wrap. A size of 5 gives
    // 2, or 3 when rounding up.
    const auto half = [up](unsigned size) { return unsigned((uint64_t(size) + up) / 2); };
    *width = image->width;
    *height = image->height;
    if (chromaPlane) {
        if (chroma == CS_CHROMA_420 || chroma == CS_CHROMA_422)
            *width = half(image->width);
        // A quarter of the width: 5 gives 1, or (5 + 3) / 4 = 2 when rounding up.
        if (chroma == CS_CHROMA_411)
            *width = unsigned((uint64_t(image->width) + 3 * up) / 4);
        if (chroma == CS_CHROMA_420 || chroma == CS_CHROMA_440)
            *height = half(image->height);
    }
    // Leaves the last error untouched, unlike csSucceed.
    return CS_OK;
}

}   // extern "C"
