// Frames in parallel. Workers read and convert; only the main thread
// writes, in frame order, so writers never meet on the output file's lock
// and the output is always the frames so far, in order, nothing after.
//
// Frames travel in batches (from a regular file one large frame, or as
// many small ones as make about kBatchBytes; through a pipe one frame, so
// that none waits for the next to come) through a ring of slots, each a
// batch of 4:4:4 frames as read, which the worker converts in place into
// 4:2:0 frames and the writer writes from there (-up: a batch of
// subsampled frames as read and a block for their 4:4:4 chroma, which the
// worker fills and the writer writes with the Y planes where they were
// read):
//
//   Empty --read--> Read --convert--> Done --write--> Empty
//
// From a regular file, a worker claims the next batch, reads it at its
// offset (reads run side by side) and converts it. From a pipe, a FIFO or
// a device, one reader thread fills the slots in order and workers take
// whatever batch is read next. Either way the main thread writes batch
// after batch (writeInOrder) and prints the count once per frame, as
// convertFrames does, through the same output (frame_loop.cpp). The first
// frame that cannot be read in full ends the run there; a read error, a
// write error or an interrupt ends it with its message, the output holding
// exactly the frames before (a regular output is cut back to them after a
// failed write; a pipe keeps what was written).
#include "quartersieve.h"
#include "../common/interrupt.h"
#include "../common/y4m.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
// What the workers may take together: every slot and every worker's
// intermediate buffer.
constexpr int64_t kWorkersMemoryBudget = int64_t(1) << 30;
// The frames of a batch go out in one write, within the parts one call
// takes.
int64_t framesPerWrite(const FrameFormat& format)
{
    return IOV_MAX / partsPerFrame(format);
}

enum class SlotState : uint8_t { Empty, Claimed, Read, Converting, Done };

struct Slot {
    SlotState state = SlotState::Empty;
    int64_t whole = 0;           // frames of the batch read in full
    bool readFailed = false;     // the read after them failed
    int readError = 0;           // with this errno
    bool damaged = false;        // or a damaged frame line came after them
    std::string damage;          // from the workers' reads: a sample above its depth
    int64_t partBytes = -1;      // or the input ended this far into a frame
    uint8_t* frames = nullptr;   // batch x 4:4:4 frames as read, converted
                                 // in place; released with free
    uint8_t* chroma = nullptr;   // -up: batch x their 4:4:4 chroma, in the
                                 // same block (chromaInBlock)
    std::vector<iovec> parts;    // what the writer writes of them
    int partCount = 0;
};

struct FramePipeline {
    FILE* stream = nullptr;   // the input, read in order by the reader thread
    int input = -1;           // the input, read at offsets by the workers
    int64_t inputStart = 0;   // from this offset on
    bool atOffsets = false;
    FrameFormat format;
    Framing framing;
    int64_t inputFrameBytes = 0;
    int64_t batch = 1;
    int64_t frames = -1;   // known from the start for a regular file
    std::string damage;    // why the reader stopped at a damaged frame line

    std::atomic<bool> readerEnded{false};

    std::mutex lock;
    std::condition_variable emptied;   // a slot was written (or stop): read into it
    std::condition_variable filled;    // the reader filled a slot: convert it
    std::condition_variable done;      // a batch is converted: write it
    std::vector<Slot> slots;
    int64_t nextToClaim = 0;     // batches
    int64_t nextToConvert = 0;   // batches, when a reader fills them
    int64_t endBatch = -1;       // the first batch not read in full
    bool stop = false;
};

bool stopping(const FramePipeline* p)
{
    return p->stop || interruptSignal() != 0;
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

void readInOrder(FramePipeline* p)
{
    const int64_t size = int64_t(p->slots.size());
    for (int64_t k = 0;; ++k) {
        Slot* slot = &p->slots[size_t(k % size)];
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->emptied.wait(hold, [&] { return stopping(p) || slot->state == SlotState::Empty; });
            if (stopping(p))
                return;
        }
        const size_t want = size_t(p->batch * p->inputFrameBytes);
        size_t got = 0;
        bool damaged = false;
        // A Y4M frame line before each frame (batches are one frame here).
        std::string damage;
        errno = 0;
        const Y4mFrameStart start =
            p->framing.y4mInput ? readY4mFrameLine(p->stream, &damage) : Y4mFrameStart::Frame;
        if (start == Y4mFrameStart::Frame)
            got = std::fread(slot->frames, 1, want, p->stream);
        else if (start == Y4mFrameStart::Error)
            damaged = !std::ferror(p->stream) && interruptSignal() == 0;
        // A frame with a sample above its depth is damage, as a damaged
        // frame line is: the run ends before it.
        if (got == want && !frameWithinDepth(slot->frames, p->format, k + 1, &damage)) {
            got = 0;
            damaged = true;
        }
        const int error = errno;
        // The bytes of a frame the input ended in (a frame line promises
        // one, even of none).
        const int64_t part = int64_t(got) % p->inputFrameBytes;
        const bool inFrame =
            got != want && (part > 0 || (p->framing.y4mInput && start == Y4mFrameStart::Frame));
        {
            std::lock_guard<std::mutex> hold(p->lock);
            slot->whole = int64_t(got) / p->inputFrameBytes;
            slot->readFailed = got != want && std::ferror(p->stream);
            slot->readError = error;
            slot->damaged = damaged;
            slot->partBytes = inFrame ? part : -1;
            if (damaged)
                p->damage = damage;
            slot->state = SlotState::Read;
            p->nextToClaim = k + 1;
            if (got != want)
                p->endBatch = k + 1;   // this batch is the last, maybe empty
        }
        if (got != want) {
            p->filled.notify_all();   // and the workers with nothing left end
            p->done.notify_one();
            return;
        }
        p->filled.notify_one();
    }
}

// A worker's read of batch k at its offset, into its slot. A batch that
// comes short (the file cut short, or failing, after its size was taken)
// is the last: no batch after it is claimed.
void readBatchAt(FramePipeline* p, int64_t k, Slot* slot)
{
    const int64_t first = k * p->batch;
    const int64_t count = std::min(p->batch, p->frames - first);
    bool failed = false;
    int error = 0;
    const int64_t got = readAt(p->input, slot->frames, count * p->inputFrameBytes,
                               p->inputStart + first * p->inputFrameBytes, &failed, &error);
    slot->whole = got / p->inputFrameBytes;
    slot->readFailed = failed;
    slot->readError = error;
    const int64_t part = got - slot->whole * p->inputFrameBytes;
    slot->partBytes = part > 0 ? part : -1;
    // A frame with a sample above its depth is damage: the batch ends
    // before it, and the run with it.
    for (int64_t n = 0; n < slot->whole; ++n)
        if (!frameWithinDepth(slot->frames + n * p->inputFrameBytes, p->format, first + n + 1,
                              &slot->damage)) {
            slot->whole = n;
            slot->readFailed = false;
            slot->damaged = true;
            slot->partBytes = -1;
            break;
        }
    if (slot->whole < count) {
        std::lock_guard<std::mutex> hold(p->lock);
        if (p->endBatch < 0 || k + 1 < p->endBatch)
            p->endBatch = k + 1;
        p->emptied.notify_all();   // the workers with nothing left end
    }
}

// Every whole frame of the slot converted where it lies, its parts noted
// for the writer.
void convertBatch(const FramePipeline* p, int32_t* intermediate, Slot* slot)
{
    slot->partCount = 0;
    const int64_t chromaBytes = upsampledChromaBytes(p->format);
    for (int64_t n = 0; n < slot->whole; ++n)
        slot->partCount += convertFrame(
            slot->frames + n * p->inputFrameBytes,
            slot->chroma != nullptr ? slot->chroma + n * chromaBytes : nullptr, p->format,
            p->framing.frameLines, intermediate, &slot->parts[size_t(slot->partCount)]);
}

// A worker, converting with its own intermediate buffer.
void work(FramePipeline* p, int32_t* intermediate)
{
    const int64_t size = int64_t(p->slots.size());
    for (;;) {
        Slot* slot = nullptr;
        int64_t k = 0;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            if (p->atOffsets) {
                // The next batch, once its slot has been written.
                p->emptied.wait(hold, [&] {
                    return stopping(p) || (p->endBatch >= 0 && p->nextToClaim >= p->endBatch) ||
                           p->slots[size_t(p->nextToClaim % size)].state == SlotState::Empty;
                });
                if (stopping(p) || (p->endBatch >= 0 && p->nextToClaim >= p->endBatch))
                    break;
                k = p->nextToClaim++;
                slot = &p->slots[size_t(k % size)];
                slot->state = SlotState::Claimed;
            } else {
                // The next batch the reader has filled.
                p->filled.wait(hold, [&] {
                    return stopping(p) || p->nextToConvert < p->nextToClaim ||
                           (p->endBatch >= 0 && p->nextToConvert >= p->endBatch);
                });
                if (stopping(p) || p->nextToConvert >= p->nextToClaim)
                    break;
                k = p->nextToConvert++;
                slot = &p->slots[size_t(k % size)];
                slot->state = SlotState::Converting;
            }
        }
        if (p->atOffsets)
            readBatchAt(p, k, slot);
        convertBatch(p, intermediate, slot);
        {
            std::lock_guard<std::mutex> hold(p->lock);
            slot->state = SlotState::Done;
        }
        p->done.notify_one();
    }
}

// The writer: batch after batch in order, each once it is converted, until
// the input's last batch, a failure or an interrupt.
void writeInOrder(FramePipeline* p, FrameOutput* out)
{
    RunEnd& end = out->end;
    const int64_t size = int64_t(p->slots.size());
    for (int64_t k = 0;; ++k) {
        Slot* slot = &p->slots[size_t(k % size)];
        int64_t endBatch;   // as it stood once this batch was done
        {
            std::unique_lock<std::mutex> hold(p->lock);
            // A signal does not wake a waiting thread: look for an
            // interrupt now and then.
            while (slot->state != SlotState::Done && !(p->endBatch >= 0 && k >= p->endBatch) &&
                   interruptSignal() == 0)
                p->done.wait_for(hold, std::chrono::milliseconds(20));
            if (interruptSignal() != 0) {
                end.ending = RunEnding::Interrupted;
                return;
            }
            if (slot->state != SlotState::Done)
                return;   // the input ended after the last whole batch
            endBatch = p->endBatch;
        }
        if (!writeFrames(out, slot->parts.data(), slot->partCount, int32_t(slot->whole)))
            return;
        const bool cameShort = slot->whole < p->batch;
        if (cameShort && slot->readFailed) {
            end.ending = RunEnding::ReadFailed;
            end.reason = readFailure(p->framing.inputName, slot->readError);
        }
        if (cameShort)
            end.partBytes = slot->partBytes;
        if (cameShort && slot->damaged) {
            end.ending = RunEnding::DamagedInput;
            end.detail = slot->damage;
        }
        {
            std::lock_guard<std::mutex> hold(p->lock);
            slot->state = SlotState::Empty;
        }
        p->emptied.notify_one();
        if (cameShort || (p->atOffsets && k + 1 >= endBatch))
            return;
    }
}

// The first batch from a regular file, read and converted by the writer
// itself while the workers start: the output's first write waits for no
// thread's start, and nothing else is ready to be written meanwhile.
void convertFirstBatch(FramePipeline* p, int32_t* intermediate)
{
    Slot* slot = &p->slots[0];
    readBatchAt(p, 0, slot);
    convertBatch(p, intermediate, slot);
    std::lock_guard<std::mutex> hold(p->lock);
    slot->state = SlotState::Done;
}

// Runs the pipeline with workers workers and slots slots: the slots and
// the intermediate buffers (one a worker, and from a regular file one for
// the writer's first batch) allocated once for the run, before any thread
// starts; the threads started, the frames written, the threads stopped,
// the run ended.
int32_t runPipeline(FramePipeline* p, int output, int64_t workers, int64_t slots)
{
    p->slots.resize(size_t(slots));
    for (Slot& slot : p->slots) {
        slot.frames = allocFrameMemory(framesBlockBytes(p->format, p->batch));
        slot.chroma = chromaInBlock(slot.frames, p->format, p->batch);
        slot.parts.resize(size_t(p->batch * partsPerFrame(p->format)));
    }
    std::vector<int32_t*> intermediates(size_t(workers + (p->atOffsets ? 1 : 0)));
    for (int32_t*& buffer : intermediates)
        buffer = allocFrameIntermediate(p->format);
    if (p->atOffsets) {
        p->endBatch = (p->frames + p->batch - 1) / p->batch;
        // The first batch is this thread's own (convertFirstBatch).
        p->slots[0].state = SlotState::Claimed;
        p->nextToClaim = 1;
    }
    // Interrupts go to this thread alone, the writer: the reader and the
    // workers start with them blocked.
    const sigset_t mask = blockInterrupts();
    std::thread reader;
    if (!p->atOffsets)
        reader = std::thread([p] {
            readInOrder(p);
            p->readerEnded = true;
        });
    std::vector<std::thread> threads;
    for (int64_t w = 0; w < workers; ++w)
        threads.emplace_back(work, p, intermediates[size_t(w)]);
    restoreSignalMask(mask);

    FrameOutput out;
    startOutput(&out, output, p->format, p->framing);
    if (p->atOffsets)
        convertFirstBatch(p, intermediates[size_t(workers)]);
    writeInOrder(p, &out);
    if (out.end.ending == RunEnding::InputEnded && interruptSignal() != 0)
        out.end.ending = RunEnding::Interrupted;   // after the last frame, before the end

    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->stop = true;
    }
    p->emptied.notify_all();
    p->filled.notify_all();
    if (reader.joinable()) {
        // A reader blocked on a pipe returns only when a signal interrupts
        // its read: after an interrupt it is woken until it has ended (a
        // wake-up that comes just before its read sleeps ends nothing).
        for (int n = 0; interruptSignal() != 0 && !p->readerEnded; ++n) {
            if (n % 20 == 0)
                wakeThread(reader.native_handle());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reader.join();
    }
    for (std::thread& t : threads)
        t.join();
    for (Slot& slot : p->slots)
        std::free(slot.frames);
    for (int32_t* buffer : intermediates)
        std::free(buffer);
    {
        std::lock_guard<std::mutex> hold(p->lock);
        if (!p->damage.empty())
            out.end.detail = p->damage;   // the reader's
    }
    return endRun(&out);
}

void setUp(FramePipeline* p, const FrameFormat& format, const Framing& framing)
{
    p->format = format;
    p->framing = framing;
    p->inputFrameBytes = inputFrameBytes(format);
}

// The memory a worker takes beside its slot: its intermediate buffer.
int64_t intermediateBytes(const FrameFormat& format)
{
    return frameIntermediateValueCount(format) * int64_t(sizeof(int32_t));
}

// The most workers whose slots, and one slot more for every extra, fit
// the budget with their intermediate buffers; one at least.
int64_t workersWithin(int64_t wanted, int64_t extraSlots, int64_t slotBytes, int64_t perWorker)
{
    const int64_t room = kWorkersMemoryBudget - extraSlots * slotBytes;
    return std::max<int64_t>(1, std::min(wanted, room / (slotBytes + perWorker)));
}

}   // namespace

WorkerPlan planFrameWorkers(int64_t frames, int32_t width, int32_t height, int threads,
                            int32_t depth)
{
    FrameFormat format;
    format.width = width;
    format.height = height;
    format.depth = depth;
    return planFrameWorkers(frames, format, threads);
}

WorkerPlan planFrameWorkers(int64_t frames, const FrameFormat& format, int threads)
{
    // Small frames go in batches of about kBatchBytes (as read), so that
    // each read, write and hand-over carries enough bytes to be worth its
    // cost; but a short run is cut into enough batches for two workers at
    // least.
    WorkerPlan plan;
    plan.batch =
        std::max<int64_t>(1, std::min({kBatchBytes / inputFrameBytes(format),
                                       frames / (2 * kBatchesPerWorker), framesPerWrite(format)}));
    const int64_t batches = (frames + plan.batch - 1) / plan.batch;
    // A worker's start (its thread, its slot's pages faulted in fresh) pays
    // off only over several batches, kBatchesPerWorker or so: a run of no
    // more is read, converted and written by the calling thread alone (one
    // batch has nothing to overlap with at all).
    if (batches <= kBatchesPerWorker || threads < 2) {
        plan.workers = 0;
        plan.slots = 0;
        return plan;
    }
    // Each worker gets kBatchesPerWorker batches or so.
    plan.workers =
        std::min<int64_t>((batches + kBatchesPerWorker - 1) / kBatchesPerWorker, threads);
    // A slot a worker and one for the writer, within the budget however
    // large the frames (one worker at least).
    const int64_t slotBytes = framesBlockBytes(format, plan.batch);
    plan.workers = workersWithin(plan.workers, 1, slotBytes, intermediateBytes(format));
    plan.slots = std::min(plan.workers + 1, batches);
    return plan;
}

int32_t convertFramesParallel(FILE* input, int64_t inputStart, int output,
                              const FrameFormat& format, int threads, const Framing& framing)
{
    FramePipeline p;
    setUp(&p, format, framing);
    p.input = fileno(input);
    p.inputStart = inputStart;
    p.atOffsets = true;
    struct stat in;
    p.frames = fstat(p.input, &in) == 0 && int64_t(in.st_size) > inputStart
                   ? (int64_t(in.st_size) - inputStart) / p.inputFrameBytes
                   : 0;
    const WorkerPlan plan = planFrameWorkers(p.frames, format, threads);
    if (plan.workers == 0)
        return convertFrames(input, output, format, framing);
    p.batch = plan.batch;
    return runPipeline(&p, output, plan.workers, plan.slots);
}

int32_t convertFramesPipelined(FILE* input, int output, const FrameFormat& format, int threads,
                               const Framing& framing)
{
    FramePipeline p;
    setUp(&p, format, framing);
    p.stream = input;
    // A frame at a time, so that each goes on as soon as it has come (a
    // pipe between a decoder and an encoder); the reader is one of the
    // threads. A slot for the reader, one a worker, one for the writer.
    p.batch = 1;
    const int64_t workers = workersWithin(std::max(1, threads - 1), 2, framesBlockBytes(format, 1),
                                          intermediateBytes(format));
    return runPipeline(&p, output, workers, workers + 2);
}
