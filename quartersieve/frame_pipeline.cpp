// Frames in parallel through pipes, FIFOs and devices: nothing can be read
// or written at an offset there, so one thread reads the frames in order
// into a ring of slots, workers filter whatever frame is read next, and the
// main thread writes the frames in order and prints the count.
//
//   reader:  slot k % size  Empty -> Read       (or the end of the input)
//   workers: slot           Read  -> Filtering -> Done
//   main:    slot           Done  -> written    -> Empty
//
// What reaches the output, the count, the messages and the status are
// those of convertFrames: a partial last frame is dropped, a read error
// ends the run after the frames before it, a write error or an interrupt
// stops everything at once.
#include "quartersieve.h"
#include "../common/interrupt.h"
#include "../common/output_file.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// All slots and the workers' buffers together stay within this, however
// large the frames (two slots and one worker at least).
constexpr int64_t kPipelineMemory = int64_t(1) << 30;

enum class SlotState : uint8_t { Empty, Read, Filtering, Done };

struct PipeSlot {
    SlotState state = SlotState::Empty;
    uint8_t* input = nullptr;    // one 4:4:4 frame, released with free
    uint8_t* output = nullptr;   // one 4:2:0 frame
};

struct Pipeline {
    FILE* input = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t uv_ph_x = 0;
    int32_t uv_ph_y = 0;
    int64_t planeBytes = 0;
    int64_t inputFrameBytes = 0;

    std::mutex lock;
    std::condition_variable changed;   // any slot changed state, or stop
    std::vector<PipeSlot> slots;
    int64_t nextToRead = 0;
    int64_t nextToFilter = 0;
    int64_t frames = -1;   // frames read whole, once the input ended
    RunEnding readEnding = RunEnding::InputEnded;
    bool stop = false;
    pthread_t writer;   // the main thread
};

bool stopping(const Pipeline* p)
{
    return p->stop || interruptSignal() != 0;
}

void readFrames(Pipeline* p)
{
    const int64_t size = int64_t(p->slots.size());
    for (int64_t k = 0;; ++k) {
        PipeSlot* slot = &p->slots[size_t(k % size)];
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->changed.wait(hold, [&] { return stopping(p) || slot->state == SlotState::Empty; });
            if (stopping(p))
                return;
        }
        const size_t want = size_t(p->inputFrameBytes);
        const size_t got = std::fread(slot->input, 1, want, p->input);
        std::lock_guard<std::mutex> hold(p->lock);
        if (got != want) {
            // The writer may be blocked on a pipe that nobody reads now:
            // the interrupt that ended this read ends its write too.
            if (interruptSignal() != 0)
                pthread_kill(p->writer, interruptSignal());
            p->frames = k;
            p->readEnding = interruptSignal() != 0  ? RunEnding::Interrupted
                            : std::ferror(p->input) ? RunEnding::ReadFailed
                                                    : RunEnding::InputEnded;
            p->changed.notify_all();
            return;
        }
        slot->state = SlotState::Read;
        p->nextToRead = k + 1;
        p->changed.notify_all();
    }
}

void filterFrames(Pipeline* p)
{
    // A worker leaves interrupts to the reader and the writer, the two
    // threads that may be blocked on a pipe.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&interrupts, s);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);

    FrameBuffers frame = allocFrameBuffers(p->width, p->height);
    int32_t* intermediate = allocIntermediate(p->width, p->height);
    const int64_t size = int64_t(p->slots.size());
    const int32_t chromaWidth = p->width / 2;
    const int32_t chromaHeight = p->height / 2;
    for (;;) {
        PipeSlot* slot;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->changed.wait(hold, [&] {
                return stopping(p) || p->nextToFilter < p->nextToRead ||
                       (p->frames >= 0 && p->nextToFilter >= p->frames);
            });
            if (stopping(p) || p->nextToFilter >= p->nextToRead)
                break;
            slot = &p->slots[size_t(p->nextToFilter % size)];
            slot->state = SlotState::Filtering;
            ++p->nextToFilter;
        }
        const uint8_t* in = slot->input;
        for (PlaneBuffer* plane : {&frame.y, &frame.u, &frame.v}) {
            storePlaneRows(plane, in, p->width, p->height);
            in += p->planeBytes;
        }
        downsampleChroma(frame.u.data, frame.v.data, frame.u.stride, p->width, p->height,
                         p->uv_ph_x, p->uv_ph_y, intermediate);
        uint8_t* out = gatherRows(&frame.y, p->height, p->width, slot->output);
        out = gatherRows(&frame.u, chromaHeight, chromaWidth, out);
        gatherRows(&frame.v, chromaHeight, chromaWidth, out);
        {
            std::lock_guard<std::mutex> hold(p->lock);
            slot->state = SlotState::Done;
        }
        p->changed.notify_all();
    }
    std::free(intermediate);
    freeFrameBuffers(&frame);
}

}   // namespace

int32_t convertFramesPipelined(FILE* input, int output, int32_t width, int32_t height,
                               int32_t uv_ph_x, int32_t uv_ph_y, int threads)
{
    Pipeline p;
    p.input = input;
    p.width = width;
    p.height = height;
    p.uv_ph_x = uv_ph_x;
    p.uv_ph_y = uv_ph_y;
    p.planeBytes = int64_t(width) * height;
    p.inputFrameBytes = 3 * p.planeBytes;
    p.writer = pthread_self();
    const int64_t outputFrameBytes = p.planeBytes + 2 * int64_t(width / 2) * (height / 2);

    // Two slots a worker keep every worker busy while one frame is read
    // and one written; memory decides how many there can be.
    const int64_t slotBytes = p.inputFrameBytes + outputFrameBytes;
    const int64_t workerBytes =
        3 * ((int64_t(width) + 15) / 16 * 16) * ((int64_t(height) + 15) / 16 * 16) +
        4 * intermediateValueCount(width, height);
    int64_t workers = std::max<int64_t>(1, threads - 1);
    while (workers > 1 && workers * workerBytes + (2 * workers + 2) * slotBytes > kPipelineMemory)
        --workers;
    const int64_t slots = std::max<int64_t>(
        2,
        std::min<int64_t>(2 * workers + 2, (kPipelineMemory - workers * workerBytes) / slotBytes));
    p.slots.resize(size_t(slots));
    for (PipeSlot& slot : p.slots) {
        slot.input = allocBytes(p.inputFrameBytes);
        slot.output = allocBytes(outputFrameBytes);
    }

    std::thread reader(readFrames, &p);
    std::vector<std::thread> filters;
    for (int64_t w = 0; w < workers; ++w)
        filters.emplace_back(filterFrames, &p);

    RunEnding ending = RunEnding::InputEnded;
    int32_t framesConverted = 0;
    for (int64_t k = 0;; ++k) {
        PipeSlot* slot = &p.slots[size_t(k % slots)];
        {
            std::unique_lock<std::mutex> hold(p.lock);
            // A signal does not wake a waiting thread: look for an
            // interrupt now and then.
            while (slot->state != SlotState::Done && !(p.frames >= 0 && k >= p.frames) &&
                   interruptSignal() == 0)
                p.changed.wait_for(hold, std::chrono::milliseconds(20));
            if (interruptSignal() != 0) {
                ending = RunEnding::Interrupted;
                break;
            }
            if (slot->state != SlotState::Done) {
                ending = p.readEnding;
                break;
            }
        }
        iovec frame = {slot->output, size_t(outputFrameBytes)};
        if (writeParts(output, &frame, 1) != outputFrameBytes) {
            ending = interruptSignal() != 0 ? RunEnding::Interrupted : RunEnding::WriteFailed;
            break;
        }
        {
            std::lock_guard<std::mutex> hold(p.lock);
            slot->state = SlotState::Empty;
        }
        p.changed.notify_all();
        ++framesConverted;
        std::fprintf(stderr, "\r%6d frames converted", framesConverted);
    }

    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.stop = true;
    }
    p.changed.notify_all();
    // A reader blocked on a pipe returns only when a signal interrupts its
    // read: hand it the interrupt that stopped the run.
    if (interruptSignal() != 0)
        pthread_kill(reader.native_handle(), interruptSignal());
    reader.join();
    for (std::thread& f : filters)
        f.join();
    for (PipeSlot& slot : p.slots) {
        std::free(slot.input);
        std::free(slot.output);
    }
    // A regular output (a pipe for input only) keeps whole frames.
    if (ending != RunEnding::InputEnded &&
        !cutBack(output, int64_t(framesConverted) * outputFrameBytes) &&
        ending != RunEnding::Interrupted)
        ending = RunEnding::WriteFailed;
    finishRun(ending);
    return framesConverted;
}
