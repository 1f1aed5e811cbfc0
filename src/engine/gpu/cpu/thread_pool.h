// thread_pool - a small pool of persistent threads that runs one data-parallel job at a time: the rows of
// a pass are split into chunks, which the calling thread and the pool's threads take in turn.
//
// How many threads take part is decided per job, from the work: the pool remembers, for each kind of
// job (each place that calls run(), for a given row count), how much work it was the last time, and
// hands it to one more thread only for every SHARE_WORTH of it (thread_pool.cpp says how that was
// measured). A job worth less than that is done by the caller alone; only the threads that take part
// are woken.
//
// A frame is several jobs in quick succession (upload, the model inputs, the smoothing), so a pool
// thread that has finished a job watches for the next one for a short while before it sleeps, and the
// caller watches for the end of a job before it sleeps. Waking a sleeping thread costs tens of
// microseconds of processor time; a late pool thread leaves its chunks to the others.
//
// Threads: run() from one thread at a time (the engine's worker thread); it returns when every chunk is
// done, so a job may use data on the caller's stack.
// Owns: its threads, from construction to destruction. No allocation per job.
// Fails: never; with one thread (or one chunk) the caller does all the work itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace lumora {

class ThreadPool {
public:
    // `threads` counts the caller: 2 makes one extra thread.
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The most threads a job can take, the caller included (per-thread scratch is sized by it).
    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls body(begin, end, thread_index) for consecutive ranges covering [0, count); thread_index is
    // below size() and unique among the ranges that run at the same time. `chunks` is how many ranges
    // the job is cut into when all size() threads take part; with fewer threads it is cut into
    // proportionally fewer (at least one per thread), so that a thread's share stays as long.
    template <typename Body>
    void run(int count, int chunks, Body&& body) {
        using Plain = std::remove_reference_t<Body>;
        run_erased(count, chunks,
                   [](void* context, int begin, int end, unsigned thread) {
                       (*static_cast<Plain*>(context))(begin, end, thread);
                   },
                   const_cast<void*>(static_cast<const void*>(&body)));
    }

    // How many threads the last job took, the caller included (for tests and the benchmark).
    unsigned last_job_threads() const { return last_job_threads_; }

private:
    using Call = void (*)(void* context, int begin, int end, unsigned thread);
    struct Job {
        Call call = nullptr;
        void* context = nullptr;
        int count = 0;
        int chunks = 0;
        int stage = -1;  // the caller's Stage, to which the job's processor time is charged; -1: clocks off
    };
    // What a kind of job was worth the last time it ran: the wall time of its chunks added up, which is
    // the time one thread would take for it.
    struct JobKind {
        Call call = nullptr;
        int count = 0;
        uint64_t work_ns = 0;
    };
    static constexpr int JOB_KINDS = 16;
    // A pool thread's own call: the job generation it was last called for, and its wake-up.
    struct alignas(64) Seat {
        std::atomic<uint64_t> called{0};
        std::condition_variable wake;
    };

    void run_erased(int count, int chunks, Call call, void* context);
    unsigned threads_for(Call call, int count) const;
    void remember(Call call, int count, uint64_t work_ns);
    uint64_t work(const Job& job, unsigned thread);
    void worker_main(unsigned thread);

    std::vector<std::thread> workers_;
    std::unique_ptr<Seat[]> seats_;         // seats_[i] belongs to workers_[i] (thread index i + 1)
    std::mutex lock_;
    std::condition_variable work_done_;
    Job job_;                               // guarded by lock_
    uint64_t generation_ = 0;               // guarded by lock_
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> busy_{0};         // pool threads still on the current job
    std::atomic<int> next_chunk_{0};
    std::atomic<uint64_t> job_work_ns_{0};  // the current job's chunks, added up by the threads
    // The caller's thread only.
    JobKind kinds_[JOB_KINDS];
    int next_kind_ = 0;
    unsigned last_job_threads_ = 1;
};

}  // namespace lumora
