// Frames in parallel. Workers read and filter; only the main thread
// writes, in frame order, so writers never meet on the output file's lock
// and the output is always the frames so far, in order, nothing after.
//
// Frames travel in batches (from a regular file one large frame, or as
// many small ones as make about kBatchBytes; through a pipe one frame, so
// that none waits for the next to come) through a ring of slots, each with the batch's 4:4:4
// bytes as read and its 4:2:0 bytes as written:
//
//   Empty --read--> Read --filter--> Done --write--> Empty
//
// From a regular file, a worker claims the next batch, reads it at its
// offset (reads run side by side) and filters it. From a pipe, a FIFO or
// a device, one reader thread fills the slots in order and workers take
// whatever batch is read next. Either way the main thread writes batch
// after batch and prints the count once per frame, as convertFrames does.
// The first frame that cannot be read in full ends the run there; a read
// error, a write error or an interrupt ends it with its message, the
// output holding exactly the frames before (a regular output is cut back
// to them after a failed write; a pipe keeps what was written).
#include "quartersieve.h"
#include "../common/interrupt.h"
#include "../common/output_file.h"
#include "../common/y4m.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kBatchBytes = int64_t(1) << 20;
constexpr int64_t kBatchesPerWorker = 4;
constexpr int64_t kWorkerMemory = int64_t(1) << 30;

enum class SlotState : uint8_t { Empty, Claimed, Read, Filtering, Done };

struct Slot {
    SlotState state = SlotState::Empty;
    int64_t whole = 0;           // frames of the batch read in full
    bool readFailed = false;     // the read after them failed
    int readError = 0;           // with this errno
    bool damaged = false;        // or a damaged frame line came after them
    int64_t partBytes = -1;      // or the input ended this far into a frame
    uint8_t* input = nullptr;    // batch x 4:4:4 frames, released with free
    uint8_t* output = nullptr;   // batch x 4:2:0 frames
};

struct Engine {
    FILE* stream = nullptr;   // the input, read in order by the reader thread
    int input = -1;           // the input, read at offsets by the workers
    int64_t inputStart = 0;   // from this offset on
    bool atOffsets = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t uv_ph_x = 0;
    int32_t uv_ph_y = 0;
    int32_t depth = 8;
    int64_t planeBytes = 0;
    int64_t inputFrameBytes = 0;
    int64_t outputFrameBytes = 0;
    int64_t batch = 1;
    int64_t frames = -1;   // known from the start for a regular file
    Framing framing;
    std::string damage;   // why the reader stopped at a damaged frame line

    std::mutex lock;
    std::condition_variable emptied;   // a slot was written (or stop): read into it
    std::condition_variable filled;    // the reader filled a slot: filter it
    std::condition_variable done;      // a batch is filtered: write it
    std::vector<Slot> slots;
    int64_t nextToClaim = 0;    // batches
    int64_t nextToFilter = 0;   // batches, when a reader fills them
    int64_t nextToWrite = 0;
    int64_t endBatch = -1;   // the first batch not read in full
    bool stop = false;
    pthread_t writer;   // the main thread
};

bool stopping(const Engine* e)
{
    return e->stop || interruptSignal() != 0;
}

// Reads up to count bytes at offset; the bytes read, failed set when a
// read failed before count bytes arrived (the end of the file is none),
// with its errno in error.
int64_t readAt(int fd, uint8_t* to, int64_t count, int64_t offset, bool* failed, int* error)
{
    int64_t done = 0;
    *failed = false;
    *error = 0;
    while (done < count) {
        const ssize_t got = pread(fd, to + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR && interruptSignal() == 0)
            continue;
        if (got <= 0) {
            *failed = got < 0;
            *error = got < 0 ? errno : 0;
            break;
        }
        done += got;
    }
    return done;
}

void blockInterrupts()
{
    // Interrupts go to the reader and the writer, the threads that may be
    // blocked on a pipe; a worker never waits on one.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&interrupts, s);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
}

void readInOrder(Engine* e)
{
    const int64_t size = int64_t(e->slots.size());
    for (int64_t k = 0;; ++k) {
        Slot* slot = &e->slots[size_t(k % size)];
        {
            std::unique_lock<std::mutex> hold(e->lock);
            e->emptied.wait(hold, [&] { return stopping(e) || slot->state == SlotState::Empty; });
            if (stopping(e))
                return;
        }
        const size_t want = size_t(e->batch * e->inputFrameBytes);
        size_t got = 0;
        bool damaged = false;
        // A Y4M frame line before each frame (batches are one frame here).
        std::string damage;
        errno = 0;
        const Y4mFrameStart start =
            e->framing.y4mInput ? readY4mFrameLine(e->stream, &damage) : Y4mFrameStart::Frame;
        if (start == Y4mFrameStart::Frame)
            got = std::fread(slot->input, 1, want, e->stream);
        else if (start == Y4mFrameStart::Error)
            damaged = !std::ferror(e->stream) && interruptSignal() == 0;
        const int error = errno;
        // The bytes of a frame the input ended in (a frame line promises
        // one, even of none).
        const int64_t part = int64_t(got) % e->inputFrameBytes;
        const bool inFrame =
            got != want && (part > 0 || (e->framing.y4mInput && start == Y4mFrameStart::Frame));
        // The writer may be blocked on a pipe that nobody reads now: the
        // interrupt that ended this read ends its write too.
        if (got != want && interruptSignal() != 0)
            pthread_kill(e->writer, interruptSignal());
        {
            std::lock_guard<std::mutex> hold(e->lock);
            slot->whole = int64_t(got) / e->inputFrameBytes;
            slot->readFailed = got != want && std::ferror(e->stream);
            slot->readError = error;
            slot->damaged = damaged;
            slot->partBytes = inFrame ? part : -1;
            if (damaged)
                e->damage = damage;
            slot->state = SlotState::Read;
            e->nextToClaim = k + 1;
            if (got != want)
                e->endBatch = k + 1;   // this batch is the last, maybe empty
        }
        if (got != want) {
            e->filled.notify_all();   // and the workers with nothing left end
            e->done.notify_one();
            return;
        }
        e->filled.notify_one();
    }
}

template <class Frame> struct WorkerBuffers {
    Frame frame;
    int32_t* intermediate;
};

template <class Frame> void filterBatch(Engine* e, WorkerBuffers<Frame>* b, Slot* slot)
{
    Frame& f = b->frame;
    const int32_t chromaWidth = e->width / 2;
    const int32_t chromaHeight = e->height / 2;
    uint8_t* out = slot->output;
    for (int64_t n = 0; n < slot->whole; ++n) {
        const uint8_t* in = slot->input + n * e->inputFrameBytes;
        for (auto* plane : {&f.y, &f.u, &f.v}) {
            storePlaneRows(plane, in, e->width, e->height);
            in += e->planeBytes;
        }
        downsampleFrame(&f, e->width, e->height, e->uv_ph_x, e->uv_ph_y, e->depth, b->intermediate);
        clipVideoChroma(&f, e->width, e->height, e->depth, e->framing.limitedRange);
        if (e->framing.frameLines) {
            std::memcpy(out, kY4mFrameLine, sizeof kY4mFrameLine - 1);
            out += sizeof kY4mFrameLine - 1;
        }
        out = gatherRows(&f.y, e->height, e->width, out);
        out = gatherRows(&f.u, chromaHeight, chromaWidth, out);
        out = gatherRows(&f.v, chromaHeight, chromaWidth, out);
    }
}

template <class Frame> void work(Engine* e)
{
    blockInterrupts();
    WorkerBuffers<Frame> b;
    allocFrames(&b.frame, e->width, e->height);
    b.intermediate = allocIntermediate(e->width, e->height);
    const int64_t size = int64_t(e->slots.size());
    for (;;) {
        Slot* slot = nullptr;
        int64_t k = 0;
        {
            std::unique_lock<std::mutex> hold(e->lock);
            if (e->atOffsets) {
                // The next batch, once its slot has been written.
                e->emptied.wait(hold, [&] {
                    return stopping(e) || (e->endBatch >= 0 && e->nextToClaim >= e->endBatch) ||
                           e->slots[size_t(e->nextToClaim % size)].state == SlotState::Empty;
                });
                if (stopping(e) || (e->endBatch >= 0 && e->nextToClaim >= e->endBatch))
                    break;
                k = e->nextToClaim++;
                slot = &e->slots[size_t(k % size)];
                slot->state = SlotState::Claimed;
            } else {
                // The next batch the reader has filled.
                e->filled.wait(hold, [&] {
                    return stopping(e) || e->nextToFilter < e->nextToClaim ||
                           (e->endBatch >= 0 && e->nextToFilter >= e->endBatch);
                });
                if (stopping(e) || e->nextToFilter >= e->nextToClaim)
                    break;
                k = e->nextToFilter++;
                slot = &e->slots[size_t(k % size)];
                slot->state = SlotState::Filtering;
            }
        }
        if (e->atOffsets) {
            const int64_t first = k * e->batch;
            const int64_t count = std::min(e->batch, e->frames - first);
            bool failed = false;
            int error = 0;
            const int64_t got =
                readAt(e->input, slot->input, count * e->inputFrameBytes,
                       e->inputStart + first * e->inputFrameBytes, &failed, &error);
            slot->whole = got / e->inputFrameBytes;
            slot->readFailed = failed;
            slot->readError = error;
            const int64_t part = got - slot->whole * e->inputFrameBytes;
            slot->partBytes = part > 0 ? part : -1;
            if (slot->whole < count) {
                // The file was cut short (or failed) after its size was
                // taken: no batch after this one is claimed.
                std::lock_guard<std::mutex> hold(e->lock);
                if (e->endBatch < 0 || k + 1 < e->endBatch)
                    e->endBatch = k + 1;
                e->emptied.notify_all();   // the workers with nothing left end
            }
        }
        filterBatch(e, &b, slot);
        {
            std::lock_guard<std::mutex> hold(e->lock);
            slot->state = SlotState::Done;
        }
        e->done.notify_one();
    }
    std::free(b.intermediate);
    freeFrameBuffers(&b.frame);
}

int32_t runEngine(Engine* e, int output, int64_t workers, int64_t slots)
{
    e->writer = pthread_self();
    e->slots.resize(size_t(slots));
    for (Slot& slot : e->slots) {
        slot.input = allocBytes(e->batch * e->inputFrameBytes);
        slot.output = allocBytes(e->batch * e->outputFrameBytes);
    }
    if (e->atOffsets)
        e->endBatch = (e->frames + e->batch - 1) / e->batch;
    std::thread reader;
    if (!e->atOffsets)
        reader = std::thread(readInOrder, e);
    std::vector<std::thread> threads;
    for (int64_t w = 0; w < workers; ++w)
        threads.emplace_back(e->depth > 8 ? work<FrameBuffers16> : work<FrameBuffers>, e);

    // The frames go after the header, after what the output held where it
    // stood, which stays.
    const int64_t headerBytes = int64_t(e->framing.header.size());
    const int64_t firstFrameAt = outputStart(output) + headerBytes;
    RunEnd end;
    end.frameBytes = e->inputFrameBytes;
    RunEnding& ending = end.ending;
    int32_t framesConverted = 0;
    iovec header = {const_cast<char*>(e->framing.header.data()), e->framing.header.size()};
    errno = 0;
    const int64_t headerPut = writeParts(output, &header, 1);
    if (headerPut != headerBytes) {
        ending = interruptSignal() != 0 ? RunEnding::Interrupted : RunEnding::WriteFailed;
        end.reason = writeFailure(e->framing.outputName, errno, headerPut, headerBytes);
    }
    for (int64_t k = 0; ending == RunEnding::InputEnded; ++k) {
        Slot* slot = &e->slots[size_t(k % slots)];
        int64_t endBatch;   // as it stood once this batch was done
        {
            std::unique_lock<std::mutex> hold(e->lock);
            // A signal does not wake a waiting thread: look for an
            // interrupt now and then.
            while (slot->state != SlotState::Done && !(e->endBatch >= 0 && k >= e->endBatch) &&
                   interruptSignal() == 0)
                e->done.wait_for(hold, std::chrono::milliseconds(20));
            if (interruptSignal() != 0) {
                ending = RunEnding::Interrupted;
                break;
            }
            if (slot->state != SlotState::Done)
                break;   // the input ended after the last whole batch
            endBatch = e->endBatch;
        }
        const int64_t bytes = slot->whole * e->outputFrameBytes;
        iovec part = {slot->output, size_t(bytes)};
        errno = 0;
        const int64_t put = writeParts(output, &part, 1);
        if (put != bytes) {
            ending = interruptSignal() != 0 ? RunEnding::Interrupted : RunEnding::WriteFailed;
            end.reason = writeFailure(e->framing.outputName, errno, put, bytes);
            break;
        }
        for (int64_t n = 0; n < slot->whole; ++n)
            std::fprintf(stderr, "\r%6d frames converted", ++framesConverted);
        const bool last = slot->whole < e->batch || (e->atOffsets && k + 1 >= endBatch);
        if (slot->whole < e->batch && slot->readFailed) {
            ending = RunEnding::ReadFailed;
            end.reason = readFailure(e->framing.inputName, slot->readError);
        }
        if (slot->whole < e->batch)
            end.partBytes = slot->partBytes;
        if (slot->whole < e->batch && slot->damaged)
            ending = RunEnding::DamagedInput;
        {
            std::lock_guard<std::mutex> hold(e->lock);
            slot->state = SlotState::Empty;
            e->nextToWrite = k + 1;
        }
        e->emptied.notify_one();
        if (last)
            break;
    }
    if (ending == RunEnding::InputEnded && interruptSignal() != 0)
        ending = RunEnding::Interrupted;   // after the last frame, before the end

    {
        std::lock_guard<std::mutex> hold(e->lock);
        e->stop = true;
    }
    e->emptied.notify_all();
    e->filled.notify_all();
    if (reader.joinable()) {
        // A reader blocked on a pipe returns only when a signal interrupts
        // its read: hand it the interrupt that stopped the run.
        if (interruptSignal() != 0)
            pthread_kill(reader.native_handle(), interruptSignal());
        reader.join();
    }
    for (std::thread& t : threads)
        t.join();
    for (Slot& slot : e->slots) {
        std::free(slot.input);
        std::free(slot.output);
    }
    // Whatever part of a frame a failed write left goes.
    const int64_t keep = firstFrameAt + int64_t(framesConverted) * e->outputFrameBytes;
    if (ending != RunEnding::InputEnded && !cutBack(output, keep) &&
        ending != RunEnding::Interrupted) {
        if (ending != RunEnding::WriteFailed)
            end.reason = cutFailure(e->framing.outputName, errno, keep);
        ending = RunEnding::WriteFailed;
    }
    {
        std::lock_guard<std::mutex> hold(e->lock);
        end.detail = e->damage;
    }
    end.frames = framesConverted;
    finishRun(end);
    return framesConverted;
}

void setUp(Engine* e, int32_t width, int32_t height, int32_t uv_ph_x, int32_t uv_ph_y,
           int32_t depth, const Framing& framing)
{
    e->framing = framing;
    e->width = width;
    e->height = height;
    e->uv_ph_x = uv_ph_x;
    e->uv_ph_y = uv_ph_y;
    e->depth = depth;
    e->planeBytes = int64_t(width) * height * sampleBytes(depth);
    e->inputFrameBytes = 3 * e->planeBytes;
    e->outputFrameBytes = e->planeBytes +
                          2 * int64_t(width / 2) * (height / 2) * sampleBytes(depth) +
                          (framing.frameLines ? int64_t(sizeof kY4mFrameLine - 1) : 0);
}

int64_t workerBytes(int32_t width, int32_t height, int32_t depth)
{
    return 3 * ((int64_t(width) + 15) / 16 * 16) * ((int64_t(height) + 15) / 16 * 16) *
               sampleBytes(depth) +
           4 * intermediateValueCount(width, height);
}

// Slots: two a worker and two more (one being written, one being read),
// within what the memory bound leaves after the workers' own buffers.
int64_t slotCount(const WorkerPlan& plan, int64_t slotBytes, int64_t perWorker)
{
    const int64_t room = kWorkerMemory - plan.workers * perWorker;
    return std::max<int64_t>(2, std::min<int64_t>(2 * plan.workers + 2, room / slotBytes));
}

}   // namespace

WorkerPlan planFrameWorkers(int64_t frames, int32_t width, int32_t height, int threads,
                            int32_t depth)
{
    const int64_t inputFrameBytes = 3 * int64_t(width) * height * sampleBytes(depth);
    const int64_t outputFrameBytes =
        (int64_t(width) * height + 2 * int64_t(width / 2) * (height / 2)) * sampleBytes(depth);
    // Small frames go in batches of about kBatchBytes, so that each read,
    // write and hand-over carries enough bytes to be worth its cost; but a
    // short run is cut into enough batches for two workers at least.
    WorkerPlan plan;
    plan.batch = std::max<int64_t>(
        1, std::min(kBatchBytes / inputFrameBytes, frames / (2 * kBatchesPerWorker)));
    // A worker's start (its thread, and planes faulted in fresh) pays off
    // only over several batches: each gets kBatchesPerWorker or so.
    const int64_t batches = (frames + plan.batch - 1) / plan.batch;
    plan.workers =
        std::min<int64_t>((batches + kBatchesPerWorker - 1) / kBatchesPerWorker, threads);
    // And the workers' buffers and at least two slots a worker stay within
    // kWorkerMemory, however large the frames (one worker at least).
    const int64_t perWorker =
        workerBytes(width, height, depth) + 2 * plan.batch * (inputFrameBytes + outputFrameBytes);
    plan.workers = std::max<int64_t>(1, std::min(plan.workers, kWorkerMemory / perWorker));
    return plan;
}

int32_t convertFramesParallel(int input, int output, int32_t width, int32_t height, int32_t uv_ph_x,
                              int32_t uv_ph_y, int threads, int32_t depth, const Framing& framing,
                              int64_t inputStart)
{
    Engine e;
    setUp(&e, width, height, uv_ph_x, uv_ph_y, depth, framing);
    e.input = input;
    e.inputStart = inputStart;
    e.atOffsets = true;
    struct stat in;
    e.frames = fstat(input, &in) == 0 && int64_t(in.st_size) > inputStart
                   ? (int64_t(in.st_size) - inputStart) / e.inputFrameBytes
                   : 0;
    const WorkerPlan plan = planFrameWorkers(e.frames, width, height, threads, depth);
    e.batch = plan.batch;
    const int64_t slotBytes = e.batch * (e.inputFrameBytes + e.outputFrameBytes);
    return runEngine(&e, output, plan.workers,
                     slotCount(plan, slotBytes, workerBytes(width, height, depth)));
}

int32_t convertFramesPipelined(FILE* input, int output, int32_t width, int32_t height,
                               int32_t uv_ph_x, int32_t uv_ph_y, int threads, int32_t depth,
                               const Framing& framing)
{
    Engine e;
    setUp(&e, width, height, uv_ph_x, uv_ph_y, depth, framing);
    e.stream = input;
    // A frame at a time, so that each goes on as soon as it has come (a
    // pipe between a decoder and an encoder); the reader is one of the
    // threads.
    WorkerPlan plan;
    plan.batch = 1;
    plan.workers = std::max(1, threads - 1);
    const int64_t slotBytes = plan.batch * (e.inputFrameBytes + e.outputFrameBytes);
    const int64_t perWorker = workerBytes(width, height, depth);
    plan.workers =
        std::max<int64_t>(1, std::min(plan.workers, kWorkerMemory / (perWorker + 2 * slotBytes)));
    e.batch = plan.batch;
    return runEngine(&e, output, plan.workers, slotCount(plan, slotBytes, perWorker));
}
