// What the library's files share: the last error, and the checks of the
// records and planes callers give.
#ifndef CHROMASITE_CS_INTERNAL_H
#define CHROMASITE_CS_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <string>

#include "include/chromasite.h"

// The value a caller stored in an enum field, as an int: a C caller may
// store any, and C++ may not read one outside the enum's range as it.
template <class Enum> int csRawValue(const Enum& field)
{
    static_assert(sizeof(Enum) == sizeof(int), "the API's enums are ints");
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// Sets the calling thread's last error and returns status.
cs_status csFail(cs_status status, const std::string& message);
// Clears the calling thread's last error and returns CS_OK.
cs_status csSucceed();

// CS_OK when record is not NULL and its version is one this library knows;
// otherwise the failure, naming what (as "params").
cs_status csCheckVersion(const void* record, unsigned version, const char* what);

// The bytes of one sample of image's planes: 4 for floats, 1 at 8 bits, 2
// above.
size_t csSampleBytes(const cs_image& image);

// CS_OK when image (named what) has a depth of 8 .. 16 (integer samples),
// a size of at least 1 x 1 within the kernels' limits, its layout among the
// allowed one (0: any of 444, 420, 422, 440), and planes planes that are not
// NULL, aligned to their samples and whose strides hold a row.
cs_status csCheckImage(const cs_image* image, const char* what, cs_chroma allowed, int planes);

// CS_OK when a plane (named name) is not NULL, aligned to its samples of
// bytes bytes, and its stride holds a row of width samples.
cs_status csCheckPlane(const std::string& name, const void* data, ptrdiff_t stride, uint64_t width,
                       size_t bytes);

// Whether two byte ranges [a, a + aBytes) and [b, b + bBytes) share a byte.
bool csOverlap(const void* a, size_t aBytes, const void* b, size_t bBytes);

// A plane as the overlap check sees it: its name in messages, its bytes
// (data: NULL for a plane the call leaves alone), and whether the call
// writes it.
struct CsPlaneRange {
    std::string name;
    const void* data;
    size_t bytes;
    bool written;
};

// CS_OK when no plane the call writes shares a byte with another plane
// (planes only read may share theirs), but for the pairs (a, b), a < b,
// that same(a, b) allows.
cs_status csCheckApart(const CsPlaneRange* planes, int count, bool (*same)(int a, int b));

// The bytes a plane of image spans, first row to the end of the last.
size_t csPlaneSpan(const cs_image& image, int plane);

// Between planes packed back to back as the programs' files store them
// (rows of samples side by side, 16-bit samples little-endian) at bytes
// and image's planes 0 .. planes - 1 (plane 3, alpha, of the luma's size),
// either way.
void csMovePlanes(const cs_image& image, int planes, uint8_t* bytes, bool toPlanes);

// The bytes csMovePlanes takes or gives.
size_t csPackedBytes(const cs_image& image, int planes);

// The most threads a call takes (the programs' -threads limit).
constexpr unsigned kCsMaxThreads = 256;

// CS_OK when threads is 0 .. kCsMaxThreads; otherwise the failure.
cs_status csCheckThreads(unsigned threads);

// Runs work(0) .. work(items - 1): on the calling thread when threads is 0
// or 1, else on min(threads, items) threads started and joined here, item
// i on thread i % count. work returns CS_OK or a failure it has set with
// csFail; the first failure (in item order) is the call's, its message
// passed to the calling thread. A work that runs out of memory fails with
// CS_ERROR_OUT_OF_MEMORY; threads that cannot be started with
// CS_ERROR_THREADS.
cs_status csRunItems(unsigned threads, size_t items, const std::function<cs_status(size_t)>& work);

#endif
