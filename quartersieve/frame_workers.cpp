// Frames in parallel, for regular files: every frame has the same size in
// the input (3 x width x height bytes) and in the output (width x height +
// 2 x floor(width/2) x floor(height/2)), so frame k lies at k times that
// size in each, and workers can read, filter and write whole frames at
// their offsets, in any order, with their own buffers.
//
// Workers claim batches of frames in increasing order (one frame, or as
// many small ones as make about kBatchBytes), at most kWindowPerThread
// batches per worker ahead of the frame the main thread reports next. The
// main thread prints the count in frame order; at the first frame that did
// not complete (the input ended early, or a read or write failed) it stops
// the workers and cuts the output back to the frames before it, whatever a
// worker wrote past it.
#include "quartersieve.h"
#include "../common/interrupt.h"
#include "../common/output_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kWindowPerThread = 4;   // in batches
constexpr int64_t kBatchBytes = int64_t(1) << 20;
constexpr int64_t kBatchesPerWorker = 4;
constexpr int64_t kWorkerMemory = int64_t(1) << 30;

enum class FrameStatus : uint8_t { Pending, Done, InputEnded, ReadFailed, WriteFailed };

// What one worker owns: the padded planes, the filter's intermediate
// buffer, and for batches the bytes of the batch as read and as written
// (for single frames whose stride is not their width, one plane of rows).
struct WorkerBuffers {
    FrameBuffers frame;
    int32_t* intermediate = nullptr;
    uint8_t* input = nullptr;   // released with free
    uint8_t* output = nullptr;
};

struct FrameJob {
    int input = -1;
    int output = -1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t uv_ph_x = 0;
    int32_t uv_ph_y = 0;
    int64_t frames = 0;
    int64_t batch = 1;   // frames a worker claims, reads and writes at once
    int64_t planeBytes = 0;
    int64_t inputFrameBytes = 0;
    int64_t outputFrameBytes = 0;

    std::mutex lock;
    std::condition_variable claimable;   // the window moved, or stop
    std::condition_variable finished;    // frames' statuses are known
    std::vector<FrameStatus> window;     // frame k at k % size
    int64_t nextToClaim = 0;
    int64_t nextToReport = 0;
    int waiting = 0;   // workers waiting to claim
    bool stop = false;
};

// Reads up to count bytes at offset into to; the bytes read, and ReadFailed
// when a read failed before count bytes arrived (the end of the file is no
// failure).
int64_t readAt(int fd, uint8_t* to, int64_t count, int64_t offset, bool* failed)
{
    int64_t done = 0;
    *failed = false;
    while (done < count) {
        const ssize_t got = pread(fd, to + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR && interruptSignal() == 0)
            continue;
        if (got <= 0) {
            *failed = got < 0;
            break;
        }
        done += got;
    }
    return done;
}

// One large frame, read straight into the planes (through one plane of
// contiguous rows when the stride is not the width) and written from them.
FrameStatus convertFrame(FrameJob* job, WorkerBuffers* buffers, int64_t k)
{
    FrameBuffers& f = buffers->frame;
    int64_t offset = k * job->inputFrameBytes;
    for (PlaneBuffer* plane : {&f.y, &f.u, &f.v}) {
        uint8_t* rows = plane->stride == job->width ? plane->data : buffers->input;
        bool failed = false;
        if (readAt(job->input, rows, job->planeBytes, offset, &failed) != job->planeBytes)
            return failed ? FrameStatus::ReadFailed : FrameStatus::InputEnded;
        storePlaneRows(plane, rows, job->width, job->height);
        offset += job->planeBytes;
    }
    downsampleChroma(f.u.data, f.v.data, f.u.stride, job->width, job->height, job->uv_ph_x,
                     job->uv_ph_y, buffers->intermediate);

    const int32_t chromaWidth = job->width / 2;
    const int32_t chromaHeight = job->height / 2;
    gatherRows(&f.y, job->height, job->width, f.y.data);
    gatherRows(&f.u, chromaHeight, chromaWidth, f.u.data);
    gatherRows(&f.v, chromaHeight, chromaWidth, f.v.data);
    const size_t chromaBytes = size_t(chromaWidth) * size_t(chromaHeight);
    iovec parts[3] = {
        {f.y.data, size_t(job->planeBytes)}, {f.u.data, chromaBytes}, {f.v.data, chromaBytes}};
    if (writeParts(job->output, parts, 3, k * job->outputFrameBytes) != job->outputFrameBytes)
        return FrameStatus::WriteFailed;
    return FrameStatus::Done;
}

// Small frames, a batch at a time: one read and one write for the batch.
// Converts the frames first .. first + count - 1 and records their
// statuses: the frames before the first that could not be read in full or
// written are Done.
void convertBatch(FrameJob* job, WorkerBuffers* buffers, int64_t first, int64_t count,
                  FrameStatus* status)
{
    bool readFailed = false;
    const int64_t got = readAt(job->input, buffers->input, count * job->inputFrameBytes,
                               first * job->inputFrameBytes, &readFailed);
    const int64_t whole = got / job->inputFrameBytes;

    FrameBuffers& f = buffers->frame;
    const int32_t chromaWidth = job->width / 2;
    const int32_t chromaHeight = job->height / 2;
    uint8_t* out = buffers->output;
    for (int64_t n = 0; n < whole; ++n) {
        const uint8_t* in = buffers->input + n * job->inputFrameBytes;
        for (PlaneBuffer* plane : {&f.y, &f.u, &f.v}) {
            storePlaneRows(plane, in, job->width, job->height);
            in += job->planeBytes;
        }
        downsampleChroma(f.u.data, f.v.data, f.u.stride, job->width, job->height, job->uv_ph_x,
                         job->uv_ph_y, buffers->intermediate);
        out = gatherRows(&f.y, job->height, job->width, out);
        out = gatherRows(&f.u, chromaHeight, chromaWidth, out);
        out = gatherRows(&f.v, chromaHeight, chromaWidth, out);
    }
    iovec batch = {buffers->output, size_t(whole * job->outputFrameBytes)};
    const int64_t written = writeParts(job->output, &batch, 1, first * job->outputFrameBytes);
    const int64_t done = written / job->outputFrameBytes;
    for (int64_t n = 0; n < count; ++n)
        status[n] = n < done     ? FrameStatus::Done
                    : n < whole  ? FrameStatus::WriteFailed
                    : readFailed ? FrameStatus::ReadFailed
                                 : FrameStatus::InputEnded;
}

void worker(FrameJob* job, WorkerBuffers* buffers)
{
    const int64_t size = int64_t(job->window.size());
    std::vector<FrameStatus> status(size_t(job->batch));
    for (;;) {
        int64_t first;
        int64_t count;
        {
            std::unique_lock<std::mutex> hold(job->lock);
            ++job->waiting;
            job->claimable.wait(hold, [&] {
                return job->stop || interruptSignal() != 0 || job->nextToClaim >= job->frames ||
                       job->nextToClaim + job->batch <= job->nextToReport + size;
            });
            --job->waiting;
            if (job->stop || interruptSignal() != 0 || job->nextToClaim >= job->frames)
                return;
            first = job->nextToClaim;
            count = std::min(job->batch, job->frames - first);
            job->nextToClaim += count;
        }
        if (job->batch == 1)
            status[0] = convertFrame(job, buffers, first);
        else
            convertBatch(job, buffers, first, count, status.data());
        {
            std::lock_guard<std::mutex> hold(job->lock);
            for (int64_t n = 0; n < count; ++n)
                job->window[size_t((first + n) % size)] = status[size_t(n)];
        }
        job->finished.notify_one();
    }
}

}   // namespace

WorkerPlan planFrameWorkers(int64_t frames, int32_t width, int32_t height, int threads)
{
    const int64_t inputFrameBytes = 3 * int64_t(width) * height;
    const int64_t outputFrameBytes =
        int64_t(width) * height + 2 * int64_t(width / 2) * (height / 2);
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
    // And the workers' buffers together stay within kWorkerMemory, however
    // large the frames (one worker at least: what one thread would take).
    const int64_t planeBytes = (int64_t(width) + 15) / 16 * 16 * ((int64_t(height) + 15) / 16 * 16);
    const int64_t perWorker = 3 * planeBytes + intermediateValueCount(width, height) * 4 +
                              plan.batch * (inputFrameBytes + outputFrameBytes);
    plan.workers = std::max<int64_t>(1, std::min(plan.workers, kWorkerMemory / perWorker));
    return plan;
}

int32_t convertFramesParallel(int input, int output, int32_t width, int32_t height, int32_t uv_ph_x,
                              int32_t uv_ph_y, int threads)
{
    FrameJob job;
    job.input = input;
    job.output = output;
    job.width = width;
    job.height = height;
    job.uv_ph_x = uv_ph_x;
    job.uv_ph_y = uv_ph_y;
    job.planeBytes = int64_t(width) * height;
    job.inputFrameBytes = 3 * job.planeBytes;
    job.outputFrameBytes = job.planeBytes + 2 * int64_t(width / 2) * (height / 2);
    struct stat in;
    job.frames = fstat(job.input, &in) == 0 ? int64_t(in.st_size) / job.inputFrameBytes : 0;

    const WorkerPlan plan = planFrameWorkers(job.frames, width, height, threads);
    job.batch = plan.batch;
    const int64_t workerCount = plan.workers;
    job.window.assign(size_t(kWindowPerThread * job.batch * (workerCount > 0 ? workerCount : 1)),
                      FrameStatus::Pending);
    const int64_t size = int64_t(job.window.size());

    // Everything is allocated before the first worker starts, so that a
    // failure ends the process from here.
    std::vector<WorkerBuffers> buffers(static_cast<size_t>(workerCount));
    for (WorkerBuffers& b : buffers) {
        b.frame = allocFrameBuffers(width, height);
        b.intermediate = allocIntermediate(width, height);
        if (job.batch > 1) {
            b.input = allocBytes(job.batch * job.inputFrameBytes);
            b.output = allocBytes(job.batch * job.outputFrameBytes);
        } else if (b.frame.y.stride != width) {
            b.input = allocBytes(job.planeBytes);
        }
    }
    std::vector<std::thread> workers;
    for (WorkerBuffers& b : buffers)
        workers.emplace_back(worker, &job, &b);

    RunEnding ending = RunEnding::InputEnded;
    int32_t framesConverted = 0;
    for (int64_t k = 0; k < job.frames; ++k) {
        FrameStatus status = FrameStatus::Pending;
        bool wake;
        {
            std::unique_lock<std::mutex> hold(job.lock);
            FrameStatus& slot = job.window[size_t(k % size)];
            // A signal does not wake a waiting thread: look for an
            // interrupt now and then.
            while (slot == FrameStatus::Pending && interruptSignal() == 0)
                job.finished.wait_for(hold, std::chrono::milliseconds(20));
            status = slot;
            slot = FrameStatus::Pending;
            job.nextToReport = k + 1;
            wake = job.waiting > 0;
        }
        if (wake)
            job.claimable.notify_all();
        if (interruptSignal() != 0) {
            ending = RunEnding::Interrupted;
            break;
        }
        if (status != FrameStatus::Done) {
            ending = status == FrameStatus::ReadFailed    ? RunEnding::ReadFailed
                     : status == FrameStatus::WriteFailed ? RunEnding::WriteFailed
                                                          : RunEnding::InputEnded;
            break;
        }
        ++framesConverted;
        std::fprintf(stderr, "\r%6d frames converted", framesConverted);
    }
    if (ending == RunEnding::InputEnded && interruptSignal() != 0)
        ending = RunEnding::Interrupted;   // after the last frame, before the end

    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.stop = true;
    }
    job.claimable.notify_all();
    for (std::thread& w : workers)
        w.join();
    for (WorkerBuffers& b : buffers) {
        freeFrameBuffers(&b.frame);
        std::free(b.intermediate);
        std::free(b.input);
        std::free(b.output);
    }

    // Frames after the one that ended the run may have been written, and
    // a partial last frame is not in the count either.
    const int64_t kept = framesConverted * job.outputFrameBytes;
    if (!cutBack(job.output, kept) && ending != RunEnding::Interrupted)
        ending = RunEnding::WriteFailed;
    finishRun(ending);
    return framesConverted;
}
