/*
 * Splits each thread's time among the stages so that nested scopes are not counted twice. A scope
 * saves the clocks and the thread's claimed counters when it opens; on closing it charges its
 * stage with the elapsed time less what was claimed meanwhile, then claims its own share so that
 * an enclosing scope can subtract it. The claimed counters and the current stage are thread-local,
 * so scopes must close on the thread that opened them, innermost first. The totals are shared
 * between threads as relaxed atomics.
 */
#include "core/stage_clock.h"

#include <atomic>
#include <ctime>

namespace lumora {
namespace {

struct Totals {
    std::atomic<uint64_t> cpu_ns{0};
    std::atomic<uint64_t> wall_ns{0};
    std::atomic<uint64_t> calls{0};
};

std::atomic<bool> g_enabled{false};
Totals g_totals[STAGE_COUNT];
std::atomic<uint64_t> g_published{0};

// What this thread's scopes and direct charges have already put into some stage; an enclosing scope
// subtracts the growth during its own span.
thread_local uint64_t t_cpu_claimed = 0;
thread_local uint64_t t_wall_claimed = 0;
thread_local Stage t_stage = Stage::other;

uint64_t read_clock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void add(Stage stage, uint64_t cpu, uint64_t wall, uint64_t calls) {
    Totals& totals = g_totals[static_cast<int>(stage)];
    totals.cpu_ns.fetch_add(cpu, std::memory_order_relaxed);
    totals.wall_ns.fetch_add(wall, std::memory_order_relaxed);
    totals.calls.fetch_add(calls, std::memory_order_relaxed);
}

}  // namespace

const char* stage_name(Stage stage) {
    static const char* const NAMES[STAGE_COUNT] = {
        "other (worker, outside the stages)", "capture", "upload and scaling", "model inputs", "mask fetch",
        "smoothing", "read-back", "publishing (NV12)", "preview", "status", "mask: segmentation",
        "mask: face detection", "mask: build", "mask: waiting", "pool: watching", "pool: sleeping and waking",
    };
    const int index = static_cast<int>(stage);
    return index >= 0 && index < STAGE_COUNT ? NAMES[index] : "?";
}

void stage_clocks_enable(bool on) { g_enabled.store(on, std::memory_order_relaxed); }
bool stage_clocks_enabled() { return g_enabled.load(std::memory_order_relaxed); }

// Each counter is loaded on its own, so figures read while threads are charging may hold a
// charge's processor time without its wall time or its call.
void stage_clocks_read(StageFigures figures[STAGE_COUNT]) {
    for (int i = 0; i < STAGE_COUNT; ++i) {
        figures[i].cpu_ns = g_totals[i].cpu_ns.load(std::memory_order_relaxed);
        figures[i].wall_ns = g_totals[i].wall_ns.load(std::memory_order_relaxed);
        figures[i].calls = g_totals[i].calls.load(std::memory_order_relaxed);
    }
}

void stage_count_published() {
    if (stage_clocks_enabled()) g_published.fetch_add(1, std::memory_order_relaxed);
}
uint64_t stage_published_frames() { return g_published.load(std::memory_order_relaxed); }

uint64_t thread_cpu_ns() { return read_clock(CLOCK_THREAD_CPUTIME_ID); }
uint64_t wall_ns() { return read_clock(CLOCK_MONOTONIC); }

Stage current_stage() { return t_stage; }

// Leaves the claimed counters alone: the time belongs to another thread, so this thread's open
// scope must not subtract it.
void stage_charge(Stage stage, uint64_t cpu_ns, uint64_t wall) { add(stage, cpu_ns, wall, 0); }

void stage_charge_here(Stage stage, uint64_t cpu_ns, uint64_t wall) {
    add(stage, cpu_ns, wall, 1);
    t_cpu_claimed += cpu_ns;
    t_wall_claimed += wall;
}

// on_ is fixed here for the scope's whole life, so switching collection on midway cannot make the
// destructor use start values that were never taken.
StageScope::StageScope(Stage stage) : on_(stage_clocks_enabled()), stage_(stage) {
    if (!on_) return;
    outer_ = t_stage;
    t_stage = stage;
    cpu_claimed_ = t_cpu_claimed;
    wall_claimed_ = t_wall_claimed;
    cpu_start_ = thread_cpu_ns();
    wall_start_ = wall_ns();
}

StageScope::~StageScope() {
    if (!on_) return;
    const uint64_t cpu = thread_cpu_ns() - cpu_start_;
    const uint64_t wall = wall_ns() - wall_start_;
    // A 10 ms scope around a 4 ms one: the inner claims 4, the outer charges 10 - 4 = 6 and claims
    // 6, so a scope around both sees the full 10.
    const uint64_t cpu_inner = t_cpu_claimed - cpu_claimed_;
    const uint64_t wall_inner = t_wall_claimed - wall_claimed_;
    // The figures are unsigned: without the test, more time claimed inside than measured here
    // would wrap to a huge total.
    const uint64_t cpu_own = cpu > cpu_inner ? cpu - cpu_inner : 0;
    const uint64_t wall_own = wall > wall_inner ? wall - wall_inner : 0;
    add(stage_, cpu_own, wall_own, 1);
    t_cpu_claimed += cpu_own;
    t_wall_claimed += wall_own;
    t_stage = outer_;
}

}  // namespace lumora
