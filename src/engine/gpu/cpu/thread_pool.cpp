#include "gpu/cpu/thread_pool.h"

#include <algorithm>
#include <chrono>

#include "core/stage_clock.h"

namespace lumora {
namespace {

// Numbers measured with engine_bench on a 15-core machine, the webcam picture, all processors, the pool
// at 3 threads (medians of two runs; per frame at 1280 x 720):
//
// How long a thread watches for what it waits for before it sleeps: longer than the gaps between the
// jobs that follow each other in a frame (a few microseconds: the two model inputs, then the smoothing),
// far shorter than the gaps the worker fills with other work (publishing, the preview, the wait for the
// camera), where every microsecond of watching is processor time taken from the video call. Watching
// 100 us cost 0.47 ms of processor time ("pool: watching"), 50 us 0.27 ms, 20 us 0.13 ms and not at all
// 0.08 ms, with the frame's work as long at 20 us as at 100 us (3.0-3.3 ms), longer without watching.
constexpr auto WATCH = std::chrono::microseconds(20);

// A job takes one thread for each SHARE_WORTH of its work (up to the pool's size): waking a thread, its
// watch after the job and its start on a band of rows cost it tens of microseconds, and the caller waits
// for the last one. The frame's jobs were worth 1.6 ms (the smoothing at 1280 x 720) to 9 ms (the
// enlargement of a 1280 x 720 picture to 1920 x 1080) when this was measured (now, with the AVX2 form of
// the footprint rows, the model inputs are worth under 1 ms). A share of 0.5 ms (every job on all 3 threads)
// made a 1280 x 720 frame's work 3.2 ms long for 12.1-13.5 ms of processor time, 1 ms (the smoothing on
// the caller alone) 3.6-3.8 ms for 11.4-12.0 ms, 2 ms (nearly everything on the caller) 5.3 ms for
// 11.0-11.6 ms: 1 ms keeps the frame's work within a ninth of the frame interval for little more
// processor time than doing it on one thread.
constexpr uint64_t SHARE_WORTH_NS = 1000000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() or WATCH has passed; true when done() came true.
template <typename Done>
bool watch(Done done) {
    const auto until = std::chrono::steady_clock::now() + WATCH;
    for (int round = 0;; ++round) {
        if (done()) return true;
        for (int i = 0; i < 32; ++i) relax();
        if (round % 16 == 15 && std::chrono::steady_clock::now() > until) return done();
    }
}

}  // namespace

ThreadPool::ThreadPool(unsigned threads) : seats_(std::make_unique<Seat[]>(threads > 1 ? threads - 1 : 1)) {
    for (unsigned index = 1; index < threads; ++index) workers_.emplace_back([this, index] { worker_main(index); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_.store(true, std::memory_order_release);
    }
    for (size_t i = 0; i < workers_.size(); ++i) seats_[i].wake.notify_one();
    for (std::thread& worker : workers_) worker.join();
}

uint64_t ThreadPool::work(const Job& job, unsigned thread) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int chunk = next_chunk_.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= job.chunks) break;
        const int begin = static_cast<int>(static_cast<int64_t>(job.count) * chunk / job.chunks);
        const int end = static_cast<int>(static_cast<int64_t>(job.count) * (chunk + 1) / job.chunks);
        if (begin < end) job.call(job.context, begin, end, thread);
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

unsigned ThreadPool::threads_for(Call call, int count) const {
    for (const JobKind& kind : kinds_) {
        if (kind.call == call && kind.count == count) {
            const uint64_t shares = kind.work_ns / SHARE_WORTH_NS;
            return static_cast<unsigned>(std::clamp<uint64_t>(shares, 1, size()));
        }
    }
    return size();  // never seen: measure it on every thread
}

void ThreadPool::remember(Call call, int count, uint64_t work_ns) {
    for (JobKind& kind : kinds_) {
        if (kind.call == call && kind.count == count) {
            kind.work_ns = work_ns;
            return;
        }
    }
    kinds_[next_kind_] = JobKind{call, count, work_ns};
    next_kind_ = (next_kind_ + 1) % JOB_KINDS;
}

void ThreadPool::run_erased(int count, int chunks, Call call, void* context) {
    if (count <= 0) return;
    if (chunks < 1) chunks = 1;
    const unsigned threads = threads_for(call, count);
    // The cut the caller asked for with all threads, scaled to the threads that take part.
    chunks = std::max(static_cast<int>(static_cast<int64_t>(chunks) * threads / size()), static_cast<int>(threads));
    if (chunks > count) chunks = count;
    last_job_threads_ = std::min(threads, static_cast<unsigned>(chunks));
    const bool clocks = stage_clocks_enabled();
    const Job job{call, context, count, chunks, clocks ? static_cast<int>(current_stage()) : -1};
    if (last_job_threads_ <= 1) {
        next_chunk_.store(0, std::memory_order_relaxed);
        remember(call, count, work(job, 0));
        return;
    }
    const unsigned helpers = last_job_threads_ - 1;
    {
        std::lock_guard<std::mutex> hold(lock_);
        job_ = job;
        next_chunk_.store(0, std::memory_order_relaxed);
        job_work_ns_.store(0, std::memory_order_relaxed);
        busy_.store(helpers, std::memory_order_relaxed);
        ++generation_;
        for (unsigned i = 0; i < helpers; ++i) seats_[i].called.store(generation_, std::memory_order_release);
    }
    for (unsigned i = 0; i < helpers; ++i) seats_[i].wake.notify_one();
    const uint64_t own_work = work(job, 0);
    const auto finished = [this] { return busy_.load(std::memory_order_acquire) == 0; };
    const uint64_t cpu_start = clocks ? thread_cpu_ns() : 0;
    const uint64_t wall_start = clocks ? wall_ns() : 0;
    if (!watch(finished)) {
        std::unique_lock<std::mutex> hold(lock_);
        work_done_.wait(hold, finished);
    }
    if (clocks) stage_charge_here(Stage::pool_watching, thread_cpu_ns() - cpu_start, wall_ns() - wall_start);
    remember(call, count, own_work + job_work_ns_.load(std::memory_order_relaxed));
}

void ThreadPool::worker_main(unsigned thread) {
    Seat& seat = seats_[thread - 1];
    uint64_t seen = 0;
    const auto called = [&] {
        return stopping_.load(std::memory_order_acquire) || seat.called.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
        // Whether the clocks are on is read again for the job: they may have been turned on while this
        // thread slept.
        const bool idle_clocks = stage_clocks_enabled();
        const uint64_t idle_cpu = idle_clocks ? thread_cpu_ns() : 0;
        const uint64_t idle_wall = idle_clocks ? wall_ns() : 0;
        const bool seen_while_watching = watch(called);
        const uint64_t watched_cpu = idle_clocks ? thread_cpu_ns() : 0;
        const uint64_t watched_wall = idle_clocks ? wall_ns() : 0;
        std::unique_lock<std::mutex> hold(lock_);
        seat.wake.wait(hold, called);
        if (stopping_.load(std::memory_order_relaxed)) return;
        seen = seat.called.load(std::memory_order_relaxed);
        const Job job = job_;
        hold.unlock();
        const bool job_clocks = job.stage >= 0;  // the stage of the caller, when the clocks were on for the job
        const uint64_t job_cpu = job_clocks || idle_clocks ? thread_cpu_ns() : 0;
        job_work_ns_.fetch_add(work(job, thread), std::memory_order_relaxed);
        if (idle_clocks) {
            stage_charge(Stage::pool_watching, watched_cpu - idle_cpu, watched_wall - idle_wall);
            if (!seen_while_watching) stage_charge(Stage::pool_waiting, job_cpu - watched_cpu, 0);
        }
        if (job_clocks) stage_charge(static_cast<Stage>(job.stage), thread_cpu_ns() - job_cpu, 0);
        // The last one out tells the caller, under the lock so that a caller about to sleep hears it.
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> told(lock_);
            work_done_.notify_one();
        }
    }
}

}  // namespace lumora
