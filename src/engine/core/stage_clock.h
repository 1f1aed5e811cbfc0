// stage_clock - where the engine's processor time goes: per-stage totals of thread processor time and
// wall time, collected by the threads that do the work, for the whole-engine benchmark.
//
// A thread marks the stage it works on with a StageScope; the processor time its own clock counts
// between the scope's start and end (less what inner scopes or stage_charge_here took) goes to that
// stage. The pixel pool charges a job's share on its threads to the stage of the thread that called it,
// and the time its threads spend watching for or waiting to be woken for the next job to the two idle
// stages. Collection is off unless stage_clocks_enable(true) was called; off, a scope costs one relaxed
// load.
//
// Threads: any; the totals are atomic counters.
// Owns: one process-wide table.
// Fails: never.
#pragma once

#include <cstdint>

namespace lumora {

enum class Stage : int {
    other = 0,         // not inside any scope
    capture,           // capture_read: waiting for the camera and its conversion to RGBA
    upload,            // gpu_upload_frame: the frame into the pipeline, cropped and scaled
    model_inputs,      // gpu_submit_mask_inputs: the two model inputs and their hand-over
    mask_fetch,        // gpu_fetch_mask
    smoothing,         // gpu_render
    read_back,         // gpu_read_processed (and the preview's second read-back)
    publish,           // publisher_publish: NV12 conversion into the frame section (and, in the processed
                       // view, the preview rows made from each band of rows on the way)
    preview,           // the preview views, mirroring and the reduced BGR copy; taking it
    status,            // the status every 15th frame
    mask_segmentation, // mask thread: segmentation input, model run and classes
    mask_detection,    // mask thread: face input, model run and decoding
    mask_build,        // mask thread: the rest of the mask build and publishing it
    mask_waiting,      // mask thread: waiting for the next frame
    pool_watching,     // pixel pool: spinning for the next job or for the end of one
    pool_waiting,      // pixel pool: going to sleep and being woken
    count
};
inline constexpr int STAGE_COUNT = static_cast<int>(Stage::count);

// A short name of each stage, for tables.
const char* stage_name(Stage stage);

struct StageFigures {
    uint64_t cpu_ns = 0;   // processor time of the threads, in that stage
    uint64_t wall_ns = 0;  // wall time of the scopes (a pool job's wall time is its caller's)
    uint64_t calls = 0;    // scopes and waits of the calling threads
};

void stage_clocks_enable(bool on);
bool stage_clocks_enabled();
// Copies the totals since the process started (collection on).
void stage_clocks_read(StageFigures figures[STAGE_COUNT]);

// Frames that reached the frame channel (the worker counts each successful publish while collection is
// on).
void stage_count_published();
uint64_t stage_published_frames();

// This thread's processor time, and the monotonic clock, in nanoseconds.
uint64_t thread_cpu_ns();
uint64_t wall_ns();

// The stage this thread's innermost scope marks (Stage::other outside every scope).
Stage current_stage();
// Adds processor and wall time to a stage on behalf of another thread's work (the pool's threads); not
// counted as a call.
void stage_charge(Stage stage, uint64_t cpu_ns, uint64_t wall_ns);
// Adds time this thread spent to `stage` and takes it out of the enclosing scope's share.
void stage_charge_here(Stage stage, uint64_t cpu_ns, uint64_t wall_ns);

class StageScope {
public:
    explicit StageScope(Stage stage);
    ~StageScope();
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;

private:
    bool on_;
    Stage stage_;
    Stage outer_ = Stage::other;
    uint64_t cpu_start_ = 0;
    uint64_t wall_start_ = 0;
    uint64_t cpu_claimed_ = 0;
    uint64_t wall_claimed_ = 0;
};

}  // namespace lumora
