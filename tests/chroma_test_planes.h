// What the tests of the one-direction chroma filters and of the upsampler
// share: planes inside guard values (poisoned under AddressSanitizer while
// a kernel runs, so that a read past a picture is reported too), the
// samples they are filled with, and the taps written out for the tests
// independently of the program's tables.
#ifndef TESTS_CHROMA_TEST_PLANES_H
#define TESTS_CHROMA_TEST_PLANES_H

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace chromatest {

// The upsampler's taps, fraction f/8 in row f: tap k lies over input
// b - 3 + k for an output at b + f/8.
constexpr int kUpsampleTaps[8][8] = {
    {0, 0, 0, 128, 0, 0, 0, 0},       {-1, 4, -12, 125, 16, -6, 2, 0},
    {-2, 7, -19, 114, 36, -12, 4, 0}, {-2, 8, -22, 99, 58, -18, 6, -1},
    {-2, 8, -21, 79, 79, -21, 8, -2}, {-1, 6, -18, 58, 99, -22, 8, -2},
    {0, 4, -12, 36, 114, -19, 7, -2}, {0, 2, -6, 16, 125, -12, 4, -1},
};

// floor(n / d) for d > 0, as the kernels' arithmetic shifts.
inline int64_t floorDiv(int64_t n, int64_t d)
{
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

inline int32_t clampTo(int32_t n, int32_t size)
{
    return n < 0 ? 0 : n > size - 1 ? size - 1 : n;
}

// count values of T between guards of kGuard values each.
template <class T> class Guarded {
public:
    static constexpr size_t kGuard = 64;

    Guarded(size_t count, T guard)
        : guard_(guard)
        , values_(count + 2 * kGuard, guard)
    {
    }

    T* data() { return values_.data() + kGuard; }
    const T* data() const { return values_.data() + kGuard; }
    size_t size() const { return values_.size() - 2 * kGuard; }
    T& operator[](size_t n) { return data()[n]; }
    const T& operator[](size_t n) const { return data()[n]; }
    // The guards and the values, as sameValues takes them.
    const std::vector<T>& all() const { return values_; }

    bool guardsIntact() const
    {
        for (size_t g = 0; g < kGuard; ++g)
            if (values_[g] != guard_ || values_[values_.size() - 1 - g] != guard_)
                return false;
        return true;
    }

    void poison(bool poisoned)
    {
        const size_t bytes = kGuard * sizeof(T);
        if (poisoned) {
            ASAN_POISON_MEMORY_REGION(values_.data(), bytes);
            ASAN_POISON_MEMORY_REGION(values_.data() + values_.size() - kGuard, bytes);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(values_.data(), bytes);
            ASAN_UNPOISON_MEMORY_REGION(values_.data() + values_.size() - kGuard, bytes);
        }
    }

private:
    T guard_;
    std::vector<T> values_;
};

// The samples of a test picture: random up to clip (the largest output,
// 2^depth - 1), with 0, clip and top (the largest a sample holds) sprinkled
// in above 8 bits; or only those three; or a checkerboard of 0 and top.
enum class Fill { Random, Extremes, Checkerboard };

inline uint32_t fillSample(Fill fill, uint32_t top, uint32_t clip, int32_t r, int32_t c,
                           std::mt19937& rng)
{
    const uint32_t extremes[3] = {0, clip, top};
    switch (fill) {
    case Fill::Random:
        if (top > 255 && rng() % 8 == 0)
            return extremes[rng() % 3];
        return rng() % (clip + 1);
    case Fill::Extremes:
        return extremes[rng() % 3];
    case Fill::Checkerboard:
        return ((r + c) & 1) ? top : 0;
    }
    return 0;
}

// A plane of stride x rows samples in guards: the width x height picture
// from fill, the padding around it noise unlike any picture sample, so a
// kernel that read it would differ from the reference.
template <class Sample> struct GuardedPlane {
    int32_t width, height, stride, rows;
    Guarded<Sample> samples;

    GuardedPlane(int32_t w, int32_t h, int32_t stride_, int32_t rows_, Fill fill, int32_t depth,
                 std::mt19937& rng)
        : width(w)
        , height(h)
        , stride(stride_)
        , rows(rows_)
        , samples(size_t(stride_) * size_t(rows_), Sample(0xA5A5))
    {
        const uint32_t top = sizeof(Sample) == 1 ? 255u : 65535u;
        const uint32_t clip = (1u << depth) - 1;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < stride; ++c)
                samples[size_t(r) * stride + c] =
                    Sample((r < h && c < w) ? fillSample(fill, top, clip, r, c, rng) : rng());
    }

    Sample* data() { return samples.data(); }
    int at(int32_t r, int32_t c) const { return samples[size_t(r) * stride + c]; }
};

// A plane as the frame buffers hold it: stride and rows rounded up to 16,
// the picture (sample(row, column)) in the top-left corner, a marker
// outside it.
template <class Sample> struct Plane {
    int32_t width, height, stride, rows;
    std::vector<Sample> samples;
    int at(int32_t r, int32_t c) const { return samples[size_t(r) * stride + c]; }
    Sample* data() { return samples.data(); }
};

template <class Sample>
Plane<Sample> makePlane(int32_t width, int32_t height,
                        const std::function<int(int32_t, int32_t)>& sample)
{
    Plane<Sample> p{width, height, (width + 15) / 16 * 16, (height + 15) / 16 * 16, {}};
    p.samples.assign(size_t(p.stride) * p.rows, Sample(0xA5A5));
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c)
            p.samples[size_t(r) * p.stride + c] = Sample(sample(r, c));
    return p;
}

// A kernel under test at both sample widths, the reference and the one the
// program dispatches to: UnderTest<Sample, true> is the reference.
template <template <class, bool> class UnderTest>
using BothWidthsBothKinds = ::testing::Types<UnderTest<uint8_t, true>, UnderTest<uint8_t, false>,
                                             UnderTest<uint16_t, true>, UnderTest<uint16_t, false>>;

// Test names: the sample type (as the frame buffer tests name it), then
// the kernel: "8bit_reference", "16bit_dispatched".
template <template <class, bool> class UnderTest> struct FilterName {
    template <class Filter> static std::string GetName(int)
    {
        using Sample = typename Filter::Sample;
        const bool reference = std::is_same<Filter, UnderTest<Sample, true>>::value;
        return std::string(sizeof(Sample) == 1 ? "8bit_" : "16bit_") +
               (reference ? "reference" : "dispatched");
    }
};

}   // namespace chromatest

#endif
