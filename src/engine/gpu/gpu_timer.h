// gpu_timer - the timing of the smoothing passes: three query sets used in turn and read two frames late
// (so measuring never waits for the device), and a running median over the last 128 samples.
//
// Threads: the engine's worker thread.
// Fails: a sample that is not ready, disjoint or inconsistent is dropped silently.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "gpu/gpu_device.h"

namespace lumora {

inline constexpr int TIMER_SETS = 3;
inline constexpr int TIMER_HISTORY = 128;
inline constexpr int TIMER_MIN_SAMPLES = 8;

struct GpuTimer {
    std::array<std::unique_ptr<GpuQuerySet>, TIMER_SETS> sets;
    int32_t ring_index = 0;  // the set the next frame uses
    int32_t frames = 0;      // frames measured so far
    std::array<double, TIMER_HISTORY> history{};
    int32_t history_count = 0;
    int32_t history_index = 0;  // where the next sample goes
};

// Makes the three query sets; false when one cannot be made (the device logged it).
bool timer_create(GpuTimer& timer, GpuDevice& device);
// Before the first pass: collects the frame of two frames ago, then opens this frame's set.
void timer_begin(GpuTimer& timer, GpuDevice& device);
// After the last pass: closes this frame's set and moves on.
void timer_end(GpuTimer& timer, GpuDevice& device);

// Adds one reading to the history when it counts (not disjoint, a frequency, end after start).
void timer_record(GpuTimer& timer, const TimestampReading& reading);
// The median of the history (the upper middle for an even count); 0 below eight samples.
double timer_median_ms(const GpuTimer& timer);

}  // namespace lumora
