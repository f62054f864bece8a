// The walk over the index range: one still after the other, or workers
// that read and convert stills ahead of the one thread that appends them.
//
// In parallel, worker threads claim indices in increasing order, each
// loading and converting its still into a slot of a ring; the main thread
// takes the slots in index order, prints the still's "current file" line,
// and appends its frame or, for a still that failed, prints its error and
// stops. A worker claims index n only while n is fewer than threads +
// kSpareSlots ahead of the next frame to append, so that no slot is reused
// before it has been taken.
//
// Memory is bounded by bytes, not by the thread count: before it reads a
// still's pixels a worker reserves what the still will need (its file, its
// raster and its planes, from the header's width and height) against the
// run's budget, and waits while the stills in flight leave too little.
// Reservations are made in index order, so a still never waits for one
// after it; a still larger than the whole budget waits until it is alone.
// The raster's part is given back once the still is converted, the planes'
// part once its frame is appended.
//
// The default thread count (stillThreadsFor, below the walk) weighs what a
// still costs to read and convert against what its frame costs to write.
#include "stillstack.h"
#include "still_format.h"
#include "../common/interrupt.h"
#include "../common/threads.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

#ifdef _WIN32
const char kDirectorySeparator = '\\';
#else
const char kDirectorySeparator = '/';
#endif

// Slots beyond one per worker: room for the frames that wait to be
// appended while every worker reads on.
constexpr int64_t kSpareSlots = 2;

// One still, loaded and converted: its planes, or why there are none.
struct PackedStill {
    bool ready = false;
    uint8_t* planes = nullptr;   // 3 x count bytes, released with freeLarge
    size_t count = 0;            // bytes of each plane
    uint32_t width = 0;          // of the still
    uint32_t height = 0;
    ReaderError error;      // when planes is nullptr
    int64_t reserved = 0;   // of the budget, still held for its planes
    int64_t clipped = 0;    // samples the transfer clipped (float stills)
    std::string colour;     // what it states of its colour (colourStatement)
    std::string warnings;   // where that contradicts the run (colourWarnings)
};

// What a still will take at most while it is read and converted: what
// its loader takes (its peek's bytes: the raster of 16-bit components or
// of floats, and what the reader holds besides, such as an SGI file read
// whole or a library's buffers) and the planes, from its header; 0 when
// the header cannot be read (the loader then says why).
struct StillNeed {
    int64_t total = 0;
    int64_t planes = 0;
};

StillNeed stillNeed(const PackerOptions& options, const std::string& path)
{
    uint32_t width = 0, height = 0;
    int64_t stillBytes = 0;
    StillNeed need;
    if (!peekImageSize(path.c_str(), options.format, &width, &height, &stillBytes))
        return need;
    // A damaged header may claim up to 2^64 pixels: past 2^40 (more than
    // any budget) the still is taken as needing 2^40 x 12 bytes, so that
    // it runs alone and its loader refuses it.
    const uint64_t pixels = std::min<uint64_t>(uint64_t(width) * height, uint64_t(1) << 40);
    need.planes = int64_t(pixels) * int64_t(yuv444BytesPerPixel(options.colour));
    need.total = stillBytes + need.planes;
    return need;
}

// A still of linear light has no code values for the matrices until a
// transfer makes them: it is refused, not read as if it had.
void refuseLinearLight(const std::string& path, ReaderError* error)
{
    error->message = path + " holds linear light: it needs -transfer linear|srgb|bt709|pq|hlg\n";
    error->toStandardError = false;
}

// A transfer makes a signal of linear light: a still of code values (an
// integer TIFF in a run of -f TIFF) has none to give it, and its values
// are not taken as linear light either.
void refuseCodeValues(const std::string& path, ReaderError* error)
{
    error->message = path + " holds integer code values, not linear light: -transfer goes with "
                            "float stills only\n";
    error->toStandardError = false;
}

// The primaries matrix of -primaries for a still: from the set given, or
// with auto from the still's own chromaticities (as the named set they
// are, else as they stand; an OpenEXR without them BT.709's), to the
// primaries of -matrix. None when they are the same set. False, with the
// message, for auto on a still that states none, or chromaticities that
// make no matrix.
bool primariesFor(const PackerOptions& options, const RgbRaster& raster, const std::string& path,
                  LinearLight* light, ReaderError* error)
{
    const NamedPrimaries* target = primariesOfMatrix(options.colour.matrix);
    const NamedPrimaries* from = options.primaries;
    NamedPrimaries own = {"auto", "the still's", {}, {0, 0}};
    if (options.primariesAuto) {
        if (raster.hasChromaticities) {
            for (int k = 0; k < 8; ++k)
                own.chromaticities.xy[k] = raster.chromaticities[k];
            own.adaptedWhite[0] = own.chromaticities.xy[6];
            own.adaptedWhite[1] = own.chromaticities.xy[7];
            from = primariesMatching(own.chromaticities);
            if (from == nullptr)
                from = &own;
        } else if (options.format == ImageFormat::Exr) {
            from = &exrDefaultPrimaries();
        } else {
            error->message = path + " states no primaries: -primaries auto needs a still that "
                                    "does; name its primaries instead (bt709, bt2020, p3d65, "
                                    "aces-ap0, aces-ap1, xyz or bt601-625)\n";
            error->toStandardError = false;
            return false;
        }
    }
    light->convertPrimaries = from != target;
    if (light->convertPrimaries && !primariesConversion(*from, *target, light->primaries)) {
        error->message = path + " states chromaticities that make no RGB primaries\n";
        error->toStandardError = false;
        return false;
    }
    return true;
}

void packOne(const PackerOptions& options, const std::string& path, PackedStill* still)
{
    const StillFormat& reader = stillFormatOf(options.format);
    RgbRaster* raster = reader.load(path.c_str(), &still->error);
    if (raster == nullptr)
        return;
    // Float stills hold linear light, and with -light linear integer ones.
    const bool linearLight = raster->linear != nullptr || options.integersAreLinear;
    if (linearLight && !options.transferGiven) {
        freeRgbRaster(raster);
        refuseLinearLight(path, &still->error);
        return;
    }
    if (!linearLight && options.transferGiven) {
        freeRgbRaster(raster);
        refuseCodeValues(path, &still->error);
        return;
    }
    still->colour = colourStatement(*raster, options.format);
    still->warnings = colourWarnings(
        *raster, path, ColourRun{options.colour.matrix, options.primariesGiven, linearLight});
    still->width = raster->width;
    still->height = raster->height;
    still->count =
        size_t(raster->width) * raster->height * size_t(bytesPerSample(options.colour.depth));
    if (linearLight) {
        LinearLight light;
        light.transfer = options.transfer;
        light.nits = options.nits;
        light.halfTable = options.halfTable;
        if (options.primariesGiven &&
            !primariesFor(options, *raster, path, &light, &still->error)) {
            freeRgbRaster(raster);
            return;
        }
        still->planes =
            convertLinearRasterToYuv444(*raster, options.colour, light, &still->clipped);
    } else {
        still->planes = convertRasterToYuv444(*raster, options.colour);
    }
    freeRgbRaster(raster);
    if (still->planes == nullptr) {
        still->error.message = "memory allocation failed\n";
        still->error.toStandardError = false;
    }
}

// Prints the still's "current file" line, then appends its frame (and
// releases its planes) or prints why there is none; false after an error
// or an interrupt. The same for one thread and many, so both print and
// write the same.
bool appendStill(const PackerOptions& options, int32_t index, PackedStill* still,
                 FrameOutput* output, std::string* colour)
{
    std::printf("current file : %s%s\n", options.prefix.c_str(),
                stillIndexText(options, index).c_str());
    if (still->planes == nullptr) {
        printReaderError(still->error);
        return false;
    }
    // What the still states of its colour: for the first, then for each
    // that states something else, with the warnings that go with it.
    if (still->colour != *colour) {
        std::printf("====Colour \t\t: %s \n", still->colour.c_str());
        std::fputs(still->warnings.c_str(), stdout);
        *colour = still->colour;
    }
    std::string message;
    if (!frameFitsOutput(output, still->width, still->height, &message)) {
        freeLarge(still->planes);
        still->planes = nullptr;
        printReaderError(ReaderError{message, false});
        return false;
    }
    const bool appended = appendFrame(output, still->planes, still->count, &message);
    freeLarge(still->planes);
    still->planes = nullptr;
    if (!appended && !message.empty()) {
        std::fflush(stdout);
        std::fputs(message.c_str(), stderr);
    }
    return appended;
}

// The end of a walk: the output closed and, with -transfer, the samples
// the transfer clipped in all its frames; or the message and the signal's
// own end after an interrupt (the output holds the frames appended before
// it, whole).
int finishWalk(const PackerOptions& options, int status, FrameOutput* output, int64_t frames,
               int64_t clipped)
{
    if (interruptSignal() != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "interrupted, %lld frames kept in %s\n", (long long)frames,
                     output->name.c_str());
        endByInterrupt();
    }
    if (status != 0)
        return status;
    std::string message;
    if (!finishOutput(output, &message)) {
        std::fflush(stdout);
        std::fputs(message.c_str(), stderr);
        return 1;
    }
    if (options.transferGiven)
        std::printf("%lld %s clipped to the range of -transfer %s\n", (long long)clipped,
                    clipped == 1 ? "sample was" : "samples were", transferName(options.transfer));
    return 0;
}

int packSequentially(const PackerOptions& options, FrameOutput* output)
{
    int64_t frames = 0;
    std::string colour = kNothingStated;   // as the last ====Colour line gave it
    int64_t clipped = 0;
    int status = 0;
    // Counted in 64 bits, so a last index of 2147483647 ends the walk.
    for (int64_t n = options.firstIdx; n <= options.lastIdx && interruptSignal() == 0; ++n) {
        PackedStill still;
        packOne(options, stillPath(options, int32_t(n)), &still);
        if (interruptSignal() != 0) {
            freeLarge(still.planes);
            break;
        }
        if (!appendStill(options, int32_t(n), &still, output, &colour)) {
            status = 1;
            break;
        }
        ++frames;
        clipped += still.clipped;
    }
    return finishWalk(options, status, output, frames, clipped);
}

struct Ring {
    std::mutex lock;
    std::condition_variable claimable;    // the window moved, or stop
    std::condition_variable reservable;   // the budget grew, or the turn moved
    std::condition_variable filled;       // a slot became ready
    std::vector<PackedStill> slots;
    int64_t nextToClaim = 0;
    int64_t nextToReserve = 0;
    int64_t nextToAppend = 0;
    int64_t budget = 0;     // bytes
    int64_t reserved = 0;   // by the stills in flight
    bool stop = false;
};

bool stopping(const Ring* ring)
{
    return ring->stop || interruptSignal() != 0;
}

void worker(const PackerOptions& options, Ring* ring)
{
    const int64_t size = int64_t(ring->slots.size());
    for (;;) {
        int64_t n;
        {
            std::unique_lock<std::mutex> hold(ring->lock);
            ring->claimable.wait(hold, [&] {
                return stopping(ring) || ring->nextToClaim > options.lastIdx ||
                       ring->nextToClaim < ring->nextToAppend + size;
            });
            if (stopping(ring) || ring->nextToClaim > options.lastIdx)
                return;
            n = ring->nextToClaim++;
        }
        // One name for the peek and the read (a TIFF still's may be found
        // under either extension).
        const std::string path = stillPath(options, int32_t(n));
        const StillNeed need = stillNeed(options, path);
        {
            // In index order, and only while the budget holds the still
            // (or nothing else is in flight).
            std::unique_lock<std::mutex> hold(ring->lock);
            ring->reservable.wait(hold, [&] {
                return stopping(ring) ||
                       (ring->nextToReserve == n &&
                        (ring->reserved == 0 || ring->reserved + need.total <= ring->budget));
            });
            if (stopping(ring))
                return;
            ring->reserved += need.total;
            ring->nextToReserve = n + 1;
        }
        ring->reservable.notify_all();
        PackedStill still;
        packOne(options, path, &still);
        still.reserved = need.planes;
        {
            std::lock_guard<std::mutex> hold(ring->lock);
            ring->reserved -= need.total - need.planes;   // the raster is gone
            PackedStill& slot = ring->slots[size_t((n - options.firstIdx) % size)];
            slot = std::move(still);
            slot.ready = true;
        }
        ring->reservable.notify_all();
        ring->filled.notify_one();
    }
}

int packInParallel(const PackerOptions& options, FrameOutput* output)
{
    const int64_t stills = int64_t(options.lastIdx) - options.firstIdx + 1;
    const int64_t threads = options.threads < stills ? options.threads : stills;
    Ring ring;
    ring.slots.resize(size_t(threads + kSpareSlots));
    ring.nextToClaim = options.firstIdx;
    ring.nextToReserve = options.firstIdx;
    ring.nextToAppend = options.firstIdx;
    ring.budget = options.memoryBytes;
    const int64_t size = int64_t(ring.slots.size());

    // Interrupts go to the main thread, the one that may be blocked on the
    // output (a full pipe): a worker that took one would leave that write
    // asleep. The workers start with them blocked, from their first
    // instruction on.
    const sigset_t mask = blockInterrupts();
    std::vector<std::thread> workers;
    for (int64_t t = 0; t < threads; ++t)
        workers.emplace_back(worker, std::cref(options), &ring);
    restoreSignalMask(mask);

    int64_t frames = 0;
    std::string colour = kNothingStated;   // as the last ====Colour line gave it
    int64_t clipped = 0;
    int status = 0;
    for (int64_t n = options.firstIdx; n <= options.lastIdx; ++n) {
        PackedStill still;
        {
            std::unique_lock<std::mutex> hold(ring.lock);
            PackedStill& slot = ring.slots[size_t((n - options.firstIdx) % size)];
            // A signal does not wake a waiting thread: look for an
            // interrupt now and then.
            while (!slot.ready && interruptSignal() == 0)
                ring.filled.wait_for(hold, std::chrono::milliseconds(20));
            if (!slot.ready)
                break;   // interrupted
            still = std::move(slot);
            slot = PackedStill();
            ring.nextToAppend = n + 1;
        }
        // One more index may be claimed.
        ring.claimable.notify_one();
        if (interruptSignal() != 0) {
            freeLarge(still.planes);
            break;
        }
        const int64_t reserved = still.reserved;
        const bool appended = appendStill(options, int32_t(n), &still, output, &colour);
        {
            std::lock_guard<std::mutex> hold(ring.lock);
            ring.reserved -= reserved;
        }
        ring.reservable.notify_all();
        if (!appended) {
            status = 1;
            break;
        }
        ++frames;
        clipped += still.clipped;
    }

    // An interrupt ends the process here, by its signal, with the frames
    // appended so far: a worker may sleep in a call no signal reaches (the
    // open of a FIFO still nobody writes), so the workers are not waited for.
    if (interruptSignal() != 0)
        finishWalk(options, status, output, frames, clipped);
    {
        std::lock_guard<std::mutex> hold(ring.lock);
        ring.stop = true;
    }
    ring.claimable.notify_all();
    ring.reservable.notify_all();
    for (std::thread& w : workers)
        w.join();
    for (PackedStill& slot : ring.slots)
        freeLarge(slot.planes);   // stills read past a bad one
    return finishWalk(options, status, output, frames, clipped);
}

}   // namespace

std::string stillPathHead(const PackerOptions& options)
{
    std::string head;
    if (options.hasDirectory) {
        head = options.directory;
        head += kDirectorySeparator;
    }
    head += options.prefix;
    return head;
}

std::string stillIndexText(const PackerOptions& options, int32_t index)
{
    if (options.digits <= 0)
        return std::to_string(index);
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", int(options.digits), int(index));
    return text;
}

std::vector<std::string> stillExtensions(const PackerOptions& options)
{
    if (options.hasExtension)
        return {options.extension};
    const StillFormat& reader = stillFormatOf(options.format);
    std::vector<std::string> extensions = {reader.extension};
    if (reader.otherExtension != nullptr)
        extensions.push_back(reader.otherExtension);
    return extensions;
}

std::string stillPath(const PackerOptions& options, int32_t index)
{
    const std::string stem = stillPathHead(options) + stillIndexText(options, index);
    if (options.hasExtension)
        return stem + options.extension;
    const StillFormat& reader = stillFormatOf(options.format);
    const std::string usual = stem + reader.extension;
    if (reader.otherExtension != nullptr && access(usual.c_str(), F_OK) != 0) {
        const std::string other = stem + reader.otherExtension;
        if (access(other.c_str(), F_OK) == 0)
            return other;
    }
    return usual;
}

StillWork stillWorkFor(StillLayout layout, uint64_t pixels, const ColourSettings& colour)
{
    StillWork work;
    work.pixels = pixels;
    // Matrix yuv at 8 bits: the vector yuv8 converter; the standard
    // matrices at any depth cost more, yuv above 8 bits a little more.
    const int32_t convert = colour.matrix != ColourMatrix::Yuv ? 260 : colour.depth > 8 ? 180 : 150;
    work.produceCost = stillReadCost(layout) + convert;
    // About 0.6 ns a byte into a new file's pages: 3 or 6 bytes a pixel.
    work.writeCost = 60 * int32_t(yuv444BytesPerPixel(colour));
    return work;
}

StillWork stillWorkOf(const PackerOptions& options)
{
    const std::string path = stillPath(options, options.firstIdx);
    uint32_t width = 0, height = 0;
    int64_t stillBytes = 0;
    if (!peekImageSize(path.c_str(), options.format, &width, &height, &stillBytes))
        return StillWork();
    StillWork work = stillWorkFor(peekStillLayout(path.c_str(), options.format),
                                  uint64_t(width) * height, options.colour);
    // Float stills through a transfer: the half lookups and the matrices on
    // E' (about 580 a pixel on one thread for 1080p halves, of which the
    // matrix's 260 is counted above) and the fresh pages of their float
    // raster.
    if (options.transferGiven)
        work.produceCost += 400;
    // With -primaries every sample goes through the formula instead of the
    // half table: pq's two powers about 58 ns a pixel more, the other
    // curves' one about 13 ns, linear next to nothing (1080p halves).
    if (options.primariesGiven)
        work.produceCost += options.transfer == Transfer::Pq       ? 5800
                            : options.transfer == Transfer::Linear ? 100
                                                                   : 1300;
    return work;
}

// A worker reads and converts a still in produce time while the writer
// appends one in write time, so produce / write workers keep the writer
// busy. Small stills (under half a million pixels) stay in the caches, and
// that many workers is enough; large stills slow each other down in the
// memory they share (page faults, bandwidth), and twice that many are
// needed. Two at least, while there are two CPUs: one reads the next still
// while the writer appends (also for a first still whose header cannot be
// read, which then fails as with one). 8-bit yuv from 10-bit DPX so takes 2 workers
// under half a million pixels and 4 above; a standard matrix at 10 bits, whose
// frames take twice the bytes to write, 2 and 3.
int stillThreadsFor(const StillWork& work, int cpus)
{
    const int64_t slack = work.pixels < 500000 ? 1 : 2;
    const int64_t wanted =
        work.writeCost > 0 ? (slack * work.produceCost + work.writeCost - 1) / work.writeCost : 0;
    return int(std::max<int64_t>(1, std::min<int64_t>(std::max<int64_t>(wanted, 2), cpus)));
}

int defaultStillThreads(const PackerOptions& options)
{
    return stillThreadsFor(stillWorkOf(options), availableCpuCount());
}

std::string memoryBudgetHint(const PackerOptions& options)
{
    const int64_t stills = int64_t(options.lastIdx) - options.firstIdx + 1;
    const int64_t threads = std::min<int64_t>(options.threads, stills);
    const StillNeed need = stillNeed(options, stillPath(options, options.firstIdx));
    if (threads < 2 || need.total <= 0)
        return std::string();
    const int64_t held = std::max<int64_t>(1, options.memoryBytes / need.total);
    if (held >= threads)
        return std::string();
    // Every worker reading while the frame before is appended.
    const int64_t mib = int64_t(1) << 20;
    const int64_t wanted = (threads * need.total + need.planes + mib - 1) / mib;
    return "-memory " + std::to_string(options.memoryBytes / mib) + " lets " +
           std::to_string(held) + " of the " + std::to_string(threads) +
           " threads read a still at a time (each takes " +
           std::to_string((need.total + mib - 1) / mib) + " MiB): -memory " +
           std::to_string(wanted) + " would let all " + std::to_string(threads);
}

int packStills(const PackerOptions& options, FrameOutput* output)
{
    // Rasters and planes freed by one still are taken again by the next,
    // their pages already faulted in, while what is mapped stays within the
    // memory budget: the stills in flight are held to it anyway.
    keepLargeBlocks(options.memoryBytes);
    if (options.threads <= 1 || options.firstIdx >= options.lastIdx)
        return packSequentially(options, output);
    return packInParallel(options, output);
}
