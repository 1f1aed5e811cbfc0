/*
 * Measures frames with a ring of query sets and keeps their durations in a circular history. Each
 * frame calls timer_begin, then timer_end, which alone advances the ring; timer_create must have
 * filled the sets first.
 */
#include "gpu/gpu_timer.h"

#include <algorithm>

namespace lumora {

bool timer_create(GpuTimer& timer, GpuDevice& device) {
    for (auto& set : timer.sets) {
        set = device.create_query_set();
        if (!set) return false;
    }
    return true;
}

void timer_begin(GpuTimer& timer, GpuDevice& device) {
    if (timer.frames >= TIMER_SETS) {
        // The slot after the current one is the oldest. On the fourth frame ring_index is 0, so
        // set 1, used by the second frame, is read; the next frame reuses it, so a failed read is
        // not retried.
        GpuQuerySet* oldest = timer.sets[(timer.ring_index + 1) % TIMER_SETS].get();
        TimestampReading reading;
        if (device.timestamp_read(oldest, &reading)) timer_record(timer, reading);
    }
    device.timestamp_begin(timer.sets[timer.ring_index].get());
}

void timer_end(GpuTimer& timer, GpuDevice& device) {
    device.timestamp_end(timer.sets[timer.ring_index].get());
    timer.ring_index = (timer.ring_index + 1) % TIMER_SETS;
    ++timer.frames;
}

void timer_record(GpuTimer& timer, const TimestampReading& reading) {
    if (reading.disjoint || reading.frequency == 0 || reading.end <= reading.start) return;
    // Ticks over ticks per second, in milliseconds: 24000 ticks at 12000000 give 2.0.
    const double ms = static_cast<double>(reading.end - reading.start) * 1000.0 / static_cast<double>(reading.frequency);
    timer.history[timer.history_index] = ms;
    timer.history_index = (timer.history_index + 1) % TIMER_HISTORY;
    timer.history_count = std::min(timer.history_count + 1, TIMER_HISTORY);
}

double timer_median_ms(const GpuTimer& timer) {
    if (timer.history_count < TIMER_MIN_SAMPLES) return 0.0;
    // Sorts a copy, since the history's order decides which sample is overwritten next.
    std::array<double, TIMER_HISTORY> sorted = timer.history;
    std::sort(sorted.begin(), sorted.begin() + timer.history_count);
    return sorted[timer.history_count / 2];
}

}  // namespace lumora
