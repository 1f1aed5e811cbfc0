// The pool behind the CPU device's passes.
#include "gpu/cpu/thread_pool.h"

#include <gtest/gtest.h>

#include "core/stage_clock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace lumora {
namespace {

TEST(ThreadPool, EveryIndexIsCoveredOnceWhateverTheSplit) {
    const struct {
        unsigned threads;
        int count, chunks;
    } cases[] = {{2, 1000, 8}, {2, 7, 16}, {2, 1, 4}, {3, 100, 3}, {1, 50, 8}, {2, 0, 4}, {2, 10, 0}};
    for (const auto& c : cases) {
        ThreadPool pool(c.threads);
        EXPECT_EQ(pool.size(), c.threads);
        std::vector<std::atomic<int>> seen(static_cast<size_t>(std::max(c.count, 0)));
        std::atomic<int> bad_thread{0};
        pool.run(c.count, c.chunks, [&](int begin, int end, unsigned thread) {
            if (thread >= pool.size()) ++bad_thread;
            for (int i = begin; i < end; ++i) ++seen[i];
        });
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << c.threads << "/" << c.count << "/" << c.chunks << " at " << i;
        EXPECT_EQ(bad_thread.load(), 0);
    }
}

// Per-thread scratch is safe only if no two ranges that run at the same time share a thread index.
TEST(ThreadPool, ConcurrentRangesNeverShareAThreadIndexAndJobsRunBackToBack) {
    ThreadPool pool(3);
    std::vector<std::atomic<int>> in_use(pool.size());
    std::atomic<int> clashes{0};
    long long total = 0;
    for (int job = 0; job < 300; ++job) {
        std::vector<int> values(64, 0);  // on this stack: run() must not return before the job is done
        pool.run(64, 16, [&](int begin, int end, unsigned thread) {
            if (in_use[thread].fetch_add(1) != 0) ++clashes;
            for (int i = begin; i < end; ++i) values[i] = i;
            in_use[thread].fetch_sub(1);
        });
        for (int v : values) total += v;
    }
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(total, 300LL * (63 * 64 / 2));
}

// Each job's first chunk waits for the second to start, which only a pool thread can do. A job that comes
// while the pool thread still watches for one and a job that has to wake it must both be shared; a lost
// wake-up would leave the job to the caller, which is slower but gives the same result. (Each chunk then
// works for 2 ms, so that the job is always worth sharing.)
TEST(ThreadPool, APoolThreadTakesPartInJobsBackToBackAndAfterItSlept) {
    using namespace std::chrono_literals;
    ThreadPool pool(2);
    for (const auto pause : {0ms, 0ms, 20ms, 0ms, 50ms, 1ms}) {
        std::this_thread::sleep_for(pause);
        std::atomic<int> started{0};
        std::atomic<bool> helped{false};
        pool.run(2, 2, [&](int, int, unsigned thread) {
            if (thread != 0) helped = true;
            started.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            std::this_thread::sleep_for(2ms);
        });
        EXPECT_TRUE(helped.load()) << "after a pause of " << pause.count() << " ms";
        EXPECT_EQ(pool.last_job_threads(), 2u);
    }
}

// Runs a job of `count` rows whose every row takes `row_us` microseconds; returns which threads took part.
std::vector<bool> threads_of_job(ThreadPool& pool, int count, int row_us) {
    std::vector<std::atomic<bool>> used(pool.size());
    pool.run(count, static_cast<int>(pool.size()) * 4, [&](int begin, int end, unsigned thread) {
        used[thread] = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(row_us * (end - begin));
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    std::vector<bool> result;
    for (auto& flag : used) result.push_back(flag.load());
    return result;
}

// A job is measured the first time on every thread; from then on it takes one thread for each share of
// work worth handing over, so a small job stays on the caller alone (no thread is woken for it) while a
// large one of another kind keeps them all, and a job that grows gets its threads back.
TEST(ThreadPool, EachKindOfJobTakesAsManyThreadsAsItsWorkIsWorth) {
    ThreadPool pool(4);
    auto small_job = [&](int row_us) { return threads_of_job(pool, 8, row_us); };
    small_job(1);
    EXPECT_EQ(pool.last_job_threads(), 4u) << "first run: measured on every thread";
    // 8 us of work in all. (A run the scheduler interrupted measures long and is shared next time; the
    // one after that is measured again.)
    std::vector<bool> small;
    for (int attempt = 0; attempt < 5 && pool.last_job_threads() != 1; ++attempt) small = small_job(1);
    EXPECT_EQ(pool.last_job_threads(), 1u);
    EXPECT_EQ(small, (std::vector<bool>{true, false, false, false}));

    // Another place calling with its own body is another kind: 64 rows of 100 us, 6.4 ms in all.
    std::vector<std::atomic<int>> rows(64);
    for (int round = 0; round < 2; ++round) {
        pool.run(64, 16, [&](int begin, int end, unsigned) {
            for (int i = begin; i < end; ++i) {
                ++rows[i];
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
                while (std::chrono::steady_clock::now() < until) {
                }
            }
        });
        EXPECT_EQ(pool.last_job_threads(), 4u) << "round " << round;
    }
    for (auto& row : rows) EXPECT_EQ(row.load(), 2);

    // The small kind again, now with 1 ms a row: measured alone, then shared.
    small_job(1000);
    EXPECT_EQ(pool.last_job_threads(), 1u);
    small_job(1000);
    EXPECT_EQ(pool.last_job_threads(), 4u);
}

// Burns this thread's processor time for `ms` milliseconds of its own clock.
void burn(double ms) {
    const uint64_t until = thread_cpu_ns() + static_cast<uint64_t>(ms * 1e6);
    volatile uint64_t sink = 0;
    while (thread_cpu_ns() < until) sink = sink + 1;
}

double stage_cpu_ms(Stage stage) {
    StageFigures figures[STAGE_COUNT];
    stage_clocks_read(figures);
    return static_cast<double>(figures[static_cast<int>(stage)].cpu_ns) / 1e6;
}

// The figures of the whole-engine benchmark: a pool job's processor time on every thread goes to the
// stage its caller was in, and an inner scope's time is not counted again in the outer one. (Lower
// bounds only, with room: processor time can only be added by the scheduler, never lost.)
TEST(ThreadPool, JobsAreChargedToTheCallersStageAndInnerScopesOnlyOnce) {
    stage_clocks_enable(true);
    ThreadPool pool(2);
    const double smoothing = stage_cpu_ms(Stage::smoothing);
    const double upload = stage_cpu_ms(Stage::upload);
    const double publish = stage_cpu_ms(Stage::publish);
    {
        StageScope outer(Stage::upload);
        burn(20);
        {
            StageScope inner(Stage::publish);
            burn(30);
        }
        StageScope job_scope(Stage::smoothing);
        pool.run(2, 2, [](int, int, unsigned) { burn(25); });
    }
    stage_clocks_enable(false);
    const double smoothing_added = stage_cpu_ms(Stage::smoothing) - smoothing;
    const double upload_added = stage_cpu_ms(Stage::upload) - upload;
    const double publish_added = stage_cpu_ms(Stage::publish) - publish;
    EXPECT_GE(smoothing_added, 45.0) << "both halves of the job, on both threads";
    EXPECT_GE(publish_added, 28.0);
    EXPECT_GE(upload_added, 18.0);
    EXPECT_LT(upload_added, 45.0) << "the inner scope's 30 ms are not the outer one's";
}

}  // namespace
}  // namespace lumora
