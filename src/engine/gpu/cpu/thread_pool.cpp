#include "gpu/cpu/thread_pool.h"

namespace lumora {

ThreadPool::ThreadPool(unsigned threads) {
    for (unsigned index = 1; index < threads; ++index) workers_.emplace_back([this, index] { worker_main(index); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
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
    const Job job{call, context, count, chunks};
    {
        std::lock_guard<std::mutex> hold(lock_);
        job_ = job;
        next_chunk_.store(0, std::memory_order_relaxed);
        busy_ = static_cast<unsigned>(workers_.size());
        ++generation_;
    }
    work_ready_.notify_all();
    work(job, 0);
    std::unique_lock<std::mutex> hold(lock_);
    work_done_.wait(hold, [this] { return busy_ == 0; });
}

void ThreadPool::worker_main(unsigned thread) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        work_ready_.wait(hold, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        const Job job = job_;
        hold.unlock();
        work(job, thread);
        hold.lock();
        if (--busy_ == 0) work_done_.notify_one();
    }
}

}  // namespace lumora
