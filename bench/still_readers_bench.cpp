// The still readers' newer layouts against the ones they sit beside, at
// 1080p, each file read from the page cache: packed DPX (packing 0)
// against filled DPX of the same picture (also at 176 x 144), and an OpenEXR whose data window
// is a quarter of its display window against the same picture whole.
#include "stillstack.h"

#include <benchmark/benchmark.h>

#if QS_BENCH_OPENEXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#endif

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times whole-file loads of stills that the benchmark generates for itself. A benchmark first has
// writeDpx or writeExr build a file under scratchPath, then hands its path and a loader to
// readStill, which loads and frees the raster in the timed loop and deletes the file afterwards.
// The writing happens while the arguments of readStill are evaluated, so it stays outside the
// measurement. Throughput is reported as pixels per second.
const uint32_t kWidth = 1920, kHeight = 1080;

// The process id keeps two simultaneous runs apart. The name carries no size or depth, so
// successive cases of one layout reuse the same path, each writing its file anew.
std::string scratchPath(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/qs_bench_" + std::to_string(getpid()) +
           "_" + name;
}

// Most significant byte first, whatever the host's byte order. The vector must already reach at +
// 4, as nothing here grows it.
void put32be(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// An SDPX still of width x height RGB at bits (10 or 12), filled (packing
// 1) or packed (packing 0), rows on 32-bit boundaries.
std::string writeDpx(int bits, bool packed, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> b(2048, 0);
    std::copy_n("SDPX", 4, b.begin());
    put32be(b, 4, 2048);
    put32be(b, 772, width);
    put32be(b, 776, height);
    b[800] = 50;
    b[803] = uint8_t(bits);
    b[805] = packed ? 0 : 1;
    for (uint32_t y = 0; y < height; ++y) {
        // Words are gathered per row, so the bit accumulator starts empty on each one and no
        // sample runs across a row boundary.
        std::vector<uint32_t> words;
        uint64_t acc = 0;
        int held = 0;
        for (uint32_t i = 0; i < 3 * width; ++i) {
            // The value depends on position and depth alone, so the packed and filled files hold
            // the same picture.
            const uint32_t v = (y * 7 + i * 13) & ((1u << bits) - 1);
            if (!packed && bits == 10) {
                if (i % 3 == 0)
                    words.push_back(0);
                // One pixel per word: shifts 22, 12 and 2 for the three components, leaving the
                // two lowest bits zero.
                words.back() |= v << (22 - 10 * (i % 3));
            } else if (!packed) {
                if (i % 2 == 0)
                    words.push_back(0);
                // Two samples per word, the even one in the upper half, each left-aligned in its
                // 16 bits.
                words.back() |= (v << 4) << (i % 2 ? 0 : 16);
            } else {
                // The oldest bits stay on top. At 10 bits the fourth sample brings held to 40: the
                // upper 32 go out and the low 8 remain for the next word.
                acc = acc << bits | v;
                held += bits;
                if (held >= 32) {
                    held -= 32;
                    words.push_back(uint32_t(acc >> held));
                    acc &= (uint64_t(1) << held) - 1;
                }
            }
        }
        // Pads a row's last partial word with zeros on the right. 1920 samples-by-three at 10 bits
        // make 57600 bits, exactly 1800 words, so nothing is left over there.
        if (packed && held > 0)
            words.push_back(uint32_t(acc << (32 - held)));
        const size_t at = b.size();
        b.resize(at + 4 * words.size());
        for (size_t w = 0; w < words.size(); ++w)
            put32be(b, at + 4 * w, words[w]);
    }
    const std::string path = scratchPath(packed ? "packed.dpx" : "filled.dpx");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

void readStill(benchmark::State& state, const std::string& path,
               RgbRaster* (*load)(const char*, ReaderError*),
               int64_t pixels = int64_t(kWidth) * kHeight)
{
    for (auto _ : state) {
        ReaderError error;
        RgbRaster* raster = load(path.c_str(), &error);
        if (raster == nullptr) {
            // Leaving by break rather than return still reaches the removal of the file below.
            state.SkipWithError(error.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(raster->pixels);
        freeRgbRaster(raster);
    }
    state.SetItemsProcessed(state.iterations() * pixels);
    std::remove(path.c_str());
}

// Arguments: bits, width, height.
void readDpx(benchmark::State& state, bool packed)
{
    const uint32_t width = uint32_t(state.range(1)), height = uint32_t(state.range(2));
    readStill(state, writeDpx(int(state.range(0)), packed, width, height), loadDpxImage,
              int64_t(width) * height);
}

void BM_DpxFilled(benchmark::State& state)
{
    readDpx(state, false);
}

void BM_DpxPacked(benchmark::State& state)
{
    readDpx(state, true);
}

void dpxSizes(benchmark::internal::Benchmark* b)
{
    for (int64_t bits : {10, 12})
        for (int64_t size : {0, 1})
            b->Args({bits, size ? 176 : int64_t(kWidth), size ? 144 : int64_t(kHeight)});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DpxFilled)->Apply(dpxSizes);
BENCHMARK(BM_DpxPacked)->Apply(dpxSizes);

#if QS_BENCH_OPENEXR
// A ZIP-compressed half RGB OpenEXR of the display window kWidth x kHeight
// whose data window is all of it, or its middle quarter (half the width
// and half the height).
std::string writeExr(bool quarter)
{
    const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(int(kWidth) - 1, int(kHeight) - 1));
    // Box2i bounds are inclusive, hence the - 1: the quarter spans x 480 to 1439 and y 270 to 809,
    // which is 960 x 540.
    const Imath::Box2i data =
        quarter ? Imath::Box2i(Imath::V2i(int(kWidth) / 4, int(kHeight) / 4),
                               Imath::V2i(int(kWidth) * 3 / 4 - 1, int(kHeight) * 3 / 4 - 1))
                : display;
    Imf::Header header(display, data);
    header.compression() = Imf::ZIP_COMPRESSION;
    const char* names[3] = {"R", "G", "B"};
    for (const char* c : names)
        header.channels().insert(c, Imf::Channel(Imf::HALF));
    const int w = data.max.x - data.min.x + 1, h = data.max.y - data.min.y + 1;
    std::vector<half> pixels(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = half(float(i % 997) / 997.0f);
    Imf::FrameBuffer frame;
    // The channels are interleaved, one half apart. Slice::Make is given the data window so that
    // the buffer's first pixel stands for the window's corner, not for (0, 0).
    for (int k = 0; k < 3; ++k)
        frame.insert(names[k], Imf::Slice::Make(Imf::HALF, pixels.data() + k, data,
                                                3 * sizeof(half), 3 * sizeof(half) * size_t(w)));
    const std::string path = scratchPath(quarter ? "quarter.exr" : "full.exr");
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(h);
    // The file is completed when the OutputFile is destroyed on return, before the caller opens
    // the path.
    return path;
}

void BM_ExrFullWindow(benchmark::State& state)
{
    readStill(state, writeExr(false), loadExrImage);
}

// Counts the full 1920 x 1080 pixels though only 960 x 540 are stored, so its rate compares
// directly with the whole picture's.
void BM_ExrQuarterDataWindow(benchmark::State& state)
{
    readStill(state, writeExr(true), loadExrImage);
}

BENCHMARK(BM_ExrFullWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExrQuarterDataWindow)->Unit(benchmark::kMillisecond);
#endif

}   // namespace

BENCHMARK_MAIN();
