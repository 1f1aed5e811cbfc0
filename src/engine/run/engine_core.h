// EngineCore - the one engine object behind an engine handle: parameters, status, the newest preview
// picture and the worker thread that does all the work of a run.
//
// A run: start() stores the camera link, sets `running` and creates the worker thread, which opens the
// camera, brings up the Lumora camera, the smoothing pipeline, the mask worker and the publisher, then
// loops frame by frame (capture, smooth, publish, preview, measure) until stop() clears `running` or the
// camera fails, and finally tears everything down in a fixed order and leaves the status "Stopped.".
//
// Threads: every public operation on the caller's thread (the C interface); the worker thread calls the
// stages, set_status and store_preview. Parameters, status and preview each have a lock of their own,
// never held together, never while calling a stage, only for copies. `running` and `ready` are atomic.
// Owns: the worker thread, the stages object and the buffers of the run.
// Fails: start returns false with the worker's failure sentence; nothing throws out of any operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumora_api.h"
#include "run/worker_stages.h"

namespace lumora {

// Preview views; any other value behaves as VIEW_SPLIT.
inline constexpr int32_t VIEW_PROCESSED = 0;
inline constexpr int32_t VIEW_ORIGINAL = 1;
inline constexpr int32_t VIEW_SPLIT = 2;
inline constexpr int32_t VIEW_MASK = 3;

inline constexpr const char* SENTENCE_GPU_FAILED =
    "The GPU engine could not start; this PC may lack DirectX 11 or DirectML.";
inline constexpr const char* SENTENCE_CAMERA_STOPPED = "The camera stopped delivering frames.";
inline constexpr const char* SENTENCE_STOPPED = "Stopped.";
inline constexpr const char* SENTENCE_LIVE = "Live in a video app. Everyone sees the processed picture.";
inline constexpr const char* SENTENCE_NO_THREAD = "The engine could not start its worker thread.";

struct StatusSnapshot {
    bool running = false;
    std::string message;
    double fps = 0.0;
    double engine_ms = 0.0;
    bool publishing = false;
    uint32_t width = 0;
    uint32_t height = 0;
};

class EngineCore {
public:
    explicit EngineCore(std::unique_ptr<WorkerStages> stages);
    ~EngineCore();  // stops a run, joining the worker
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    // Starts a run and waits up to about 2 s (100 polls of 20 ms) for it to come up. True when it came
    // up, is still starting, or a run already existed; false with the failure sentence otherwise.
    bool start(const std::wstring& link, std::string* error_text);
    // Clears running and joins a worker that has not been joined yet.
    void stop();
    bool is_running() const { return running_.load(); }

    void set_params(const LumoParams& params);
    LumoParams get_params() const;
    StatusSnapshot status_snapshot() const;
    // Hands a fresh preview (blue, green, red per pixel) over in `destination`, once per stored picture;
    // the vector's old memory is kept for a later picture.
    bool take_preview(std::vector<uint8_t>& destination, uint32_t* width, uint32_t* height);

    // Worker side, public for the worker's helpers and tests.
    void set_status(const std::string& message, bool running, bool publishing, double fps, double engine_ms,
                    uint32_t width, uint32_t height);
    // The reduced BGR preview of an RGBA picture given as a table of its height rows, flipped left to
    // right when `mirrored`.
    void store_preview(const uint8_t* const* rows, uint32_t width, uint32_t height, bool mirrored = false);

private:
    struct Snapshot;
    // The preview being made, band by band: store_preview is begin_preview, preview_rows over all rows,
    // then finish_preview (worker thread).
    struct PreviewInMaking {
        uint32_t source_width = 0;
        uint32_t step = 1;       // source pixels and rows per preview pixel and row
        uint32_t width = 0;      // of the preview
        uint32_t height = 0;
        bool mirrored = false;
        uint32_t rows_done = 0;  // the source rows [0, rows_done) are in the preview
    };
    void begin_preview(uint32_t width, uint32_t height, bool mirrored);
    // The preview rows of source rows [begin, end).
    void preview_rows(const uint8_t* const* rows, uint32_t begin, uint32_t end);
    void finish_preview();
    void worker_main();
    void run_frames(uint32_t camera_width, uint32_t camera_height);
    Snapshot take_snapshot() const;

    std::thread worker_;                  // caller thread: created by start, joined by stop/start
    std::atomic<bool> running_{false};
    std::atomic<bool> ready_{false};
    // Set with ready_ and left set when the run ends, so that start still reports success for a run that
    // came up and ended on its own between two of its polls.
    std::atomic<bool> came_up_{false};
    std::unique_ptr<WorkerStages> stages_;  // worker thread only, while a run exists

    mutable std::mutex params_lock_;
    LumoParams params_;                    // guarded by params_lock_, stored clamped
    std::wstring link_;                    // written by start before the worker exists

    mutable std::mutex status_lock_;
    StatusSnapshot status_;                // guarded by status_lock_

    std::mutex preview_lock_;
    std::vector<uint8_t> preview_pixels_;  // guarded by preview_lock_
    uint32_t preview_width_ = 0;
    uint32_t preview_height_ = 0;
    bool preview_fresh_ = false;
    std::vector<uint8_t> preview_spare_;   // worker thread: the next picture, made before it is swapped in
    PreviewInMaking making_;               // worker thread
};

// The defaults of a new engine.
LumoParams default_params();
// The clamps applied when parameters are stored.
LumoParams clamp_params(const LumoParams& params);

}  // namespace lumora
