#include "gpu/cpu/thread_pool.h"

#include <chrono>

#include "core/stage_clock.h"

namespace lumora {
namespace {

// How long a thread watches for what it waits for before it sleeps: longer than the gaps between the
// jobs that follow each other in a frame (a few microseconds), far shorter than the gaps the worker
// fills with other work (publishing, the preview, the wait for the camera), where every microsecond of
// watching is processor time taken from the video call. 200 us cost about 1.4 ms of processor time per
// frame (engine_bench, "pool: watching"); 50 us keeps the jobs shared back to back.
constexpr auto WATCH = std::chrono::microseconds(50);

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

ThreadPool::ThreadPool(unsigned threads) {
    for (unsigned index = 1; index < threads; ++index) workers_.emplace_back([this, index] { worker_main(index); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_.store(true, std::memory_order_release);
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void ThreadPool::work(const Job& job, unsigned thread) {
    for (;;) {
        const int chunk = next_chunk_.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= job.chunks) return;
        const int begin = static_cast<int>(static_cast<int64_t>(job.count) * chunk / job.chunks);
        const int end = static_cast<int>(static_cast<int64_t>(job.count) * (chunk + 1) / job.chunks);
        if (begin < end) job.call(job.context, begin, end, thread);
    }
}

void ThreadPool::run_erased(int count, int chunks, Call call, void* context) {
    if (count <= 0) return;
    if (chunks > count) chunks = count;
    if (chunks < 1) chunks = 1;
    if (workers_.empty() || chunks == 1) {
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const int begin = static_cast<int>(static_cast<int64_t>(count) * chunk / chunks);
            const int end = static_cast<int>(static_cast<int64_t>(count) * (chunk + 1) / chunks);
            call(context, begin, end, 0);
        }
        return;
    }
    const bool clocks = stage_clocks_enabled();
    const Job job{call, context, count, chunks, clocks ? static_cast<int>(current_stage()) : -1};
    {
        std::lock_guard<std::mutex> hold(lock_);
        job_ = job;
        next_chunk_.store(0, std::memory_order_relaxed);
        busy_.store(static_cast<unsigned>(workers_.size()), std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    work_ready_.notify_all();
    work(job, 0);
    const auto finished = [this] { return busy_.load(std::memory_order_acquire) == 0; };
    const uint64_t cpu_start = clocks ? thread_cpu_ns() : 0;
    const uint64_t wall_start = clocks ? wall_ns() : 0;
    if (!watch(finished)) {
        std::unique_lock<std::mutex> hold(lock_);
        work_done_.wait(hold, finished);
    }
    if (clocks) stage_charge_here(Stage::pool_watching, thread_cpu_ns() - cpu_start, wall_ns() - wall_start);
}

void ThreadPool::worker_main(unsigned thread) {
    uint64_t seen = 0;
    const auto called = [&] {
        return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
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
        work_ready_.wait(hold, called);
        if (stopping_.load(std::memory_order_relaxed)) return;
        seen = generation_.load(std::memory_order_relaxed);
        const Job job = job_;
        hold.unlock();
        const bool job_clocks = job.stage >= 0;  // the stage of the caller, when the clocks were on for the job
        const uint64_t job_cpu = job_clocks || idle_clocks ? thread_cpu_ns() : 0;
        work(job, thread);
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
