// thread_pool - a small pool of persistent threads that runs one data-parallel job at a time: the rows of
// a pass are split into chunks, which the calling thread and the pool's threads take in turn.
//
// A frame is several jobs in quick succession (upload, the smoothing, read-backs), so a pool thread that
// has finished a job watches for the next one for a short while before it sleeps, and the caller watches
// for the end of a job before it sleeps. Waking a sleeping thread costs tens to hundreds of microseconds
// on a virtual machine, and a late pool thread leaves its chunk to the caller, which then does the whole
// job alone.
//
// Threads: run() from one thread at a time (the engine's worker thread); it returns when every chunk is
// done, so a job may use data on the caller's stack.
// Owns: its threads, from construction to destruction. No allocation per job.
// Fails: never; with one thread (or one chunk) the caller does all the work itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls body(begin, end, thread_index) for `chunks` consecutive ranges covering [0, count);
    // thread_index is below size() and unique among the ranges that run at the same time.
    template <typename Body>
    void run(int count, int chunks, Body&& body) {
        using Plain = std::remove_reference_t<Body>;
        run_erased(count, chunks,
                   [](void* context, int begin, int end, unsigned thread) {
                       (*static_cast<Plain*>(context))(begin, end, thread);
                   },
                   const_cast<void*>(static_cast<const void*>(&body)));
    }

private:
    using Call = void (*)(void* context, int begin, int end, unsigned thread);
    struct Job {
        Call call = nullptr;
        void* context = nullptr;
        int count = 0;
        int chunks = 0;
        int stage = -1;  // the caller's Stage, to which the job's processor time is charged; -1: clocks off
    };

    void run_erased(int count, int chunks, Call call, void* context);
    void work(const Job& job, unsigned thread);
    void worker_main(unsigned thread);

    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    Job job_;                               // guarded by lock_
    // Written under lock_; read without it only to decide whether to stop watching and take the lock.
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> busy_{0};         // pool threads still on the current job
    std::atomic<int> next_chunk_{0};
};

}  // namespace lumora
