// FakeStages - worker stages for tests: a scripted camera, pipeline, mask worker and publisher, so the
// real worker loop runs without devices. Test-only; never linked into the engine library.
//
// The camera delivers `frames_to_deliver` frames of camera_width x camera_height (then fails), each one
// after `frame_interval`; `hold_before_frame` makes it wait before delivering that frame (1-based) until
// release() is called, so a test can look at the engine between two frames. The pipeline's processed
// picture is a pattern with blue 100, its unprocessed picture the same pattern with blue 200 and its
// mask view grey 77, so every view of the preview can be told apart.
//
// Threads: configure before start; the worker calls the stages; calls() and the counters may be read
// from the test thread at any time (they are locked).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "run/worker_stages.h"

namespace lumora::testing {

struct FakeConfig {
    bool camera_opens = true;
    std::string camera_error = "open camera (hr=0x80070002)";
    uint32_t camera_width = 640;
    uint32_t camera_height = 480;
    int frames_to_deliver = 1000000;
    std::chrono::milliseconds frame_interval{2};
    int hold_before_frame = 0;  // 0: never hold

    bool virtual_camera_starts = true;
    std::string virtual_camera_error = "The Lumora camera driver is not registered. Reinstall Lumora.";
    bool gpu_starts = true;
    bool mask_starts = true;
    bool has_mask = false;
    std::set<int> failing_read_backs;  // 1-based frame numbers whose processed read-back fails
    bool lends_processed = false;      // the processed picture's rows are read in place, as on the CPU device

    bool consumer_connected = false;
    uint32_t consumer_width = 1280;
    uint32_t consumer_height = 720;
    bool publish_succeeds = false;
    std::string publisher_status = "Camera ready. Choose \"Lumora\" as the camera in your video app.";
};

// The processed and unprocessed pictures of the fake pipeline.
uint8_t fake_processed_blue();
uint8_t fake_unprocessed_blue();
uint8_t fake_mask_grey();
void fill_fake_picture(uint8_t* rgba, uint32_t width, uint32_t height, uint8_t blue);

class FakeStages : public WorkerStages {
public:
    explicit FakeStages(FakeConfig config) : config_(std::move(config)) {}

    // Lets a camera held before a frame deliver it (and go on).
    void release();
    // Ends the camera: the next read fails (also one that is held).
    void unplug();
    // Every stage call so far, in order, by name.
    std::vector<std::string> calls() const;
    int frames_read() const { return frames_read_.load(); }
    // Publish calls, successful or not.
    int frames_published() const { return frames_published_.load(); }
    // The blue byte of the last published picture's first pixel (0 before the first).
    uint8_t published_blue() const { return published_blue_.load(); }
    std::wstring opened_link() const;
    uint32_t wanted_width() const { return wanted_width_.load(); }
    uint32_t wanted_height() const { return wanted_height_.load(); }
    // Waits until the camera is held (or the timeout passes); true when held.
    bool wait_until_held(std::chrono::milliseconds timeout);
    // Waits until `frames` frames were read.
    bool wait_for_frames(int frames, std::chrono::milliseconds timeout);

    bool capture_open(const std::wstring& link, uint32_t wanted_width, uint32_t wanted_height,
                      std::string* error_text) override;
    uint32_t capture_width() override;
    uint32_t capture_height() override;
    bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) override;
    void capture_close() override;
    bool virtual_camera_start(std::string* error_text) override;
    void virtual_camera_stop() override;
    bool gpu_create() override;
    void gpu_destroy() override;
    bool gpu_set_output_size(uint32_t width, uint32_t height) override;
    bool gpu_upload_frame(const uint8_t* rgba, uint32_t width, uint32_t height) override;
    bool gpu_submit_mask_inputs() override;
    bool gpu_fetch_mask() override;
    bool gpu_has_mask() override;
    bool gpu_render(const RenderParams& params) override;
    bool gpu_read_processed(uint8_t* rgba, uint32_t width, uint32_t height) override;
    const uint8_t* const* gpu_processed_rows(uint32_t width, uint32_t height) override;
    bool gpu_read_unprocessed(uint8_t* rgba, uint32_t width, uint32_t height) override;
    bool gpu_read_mask_view(uint8_t* rgba, uint32_t width, uint32_t height) override;
    double gpu_frame_ms() override { return 4.5; }
    bool mask_worker_start(const std::string& segmentation_model_path,
                           const std::string& face_model_path) override;
    void mask_worker_stop() override;
    void publisher_create(uint32_t width, uint32_t height) override;
    bool publisher_consumer_size(uint32_t* width, uint32_t* height) override;
    // A publish that succeeds hands its rows on in bands of 100 as it goes.
    bool publisher_publish(const uint8_t* const* rows, uint32_t width, uint32_t height, uint64_t capture_time,
                           const RowsConverted& converted) override;
    std::string publisher_status_text() override;
    void publisher_destroy() override;

private:
    void record(const std::string& call);

    const FakeConfig config_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;  // guarded by lock_
    std::wstring link_;               // guarded by lock_
    bool released_ = false;           // guarded by lock_
    bool held_ = false;               // guarded by lock_
    bool unplugged_ = false;          // guarded by lock_
    std::atomic<int> frames_read_{0};
    std::atomic<int> frames_published_{0};
    std::atomic<uint8_t> published_blue_{0};
    // The picture gpu_processed_rows lends, its rows stored bottom-up so that they are not one packed
    // picture, and their table (worker thread).
    std::vector<uint8_t> lent_;
    std::vector<const uint8_t*> lent_rows_;
    std::atomic<uint32_t> wanted_width_{0};
    std::atomic<uint32_t> wanted_height_{0};
    // Worker thread only.
    uint32_t output_width_ = 1280;
    uint32_t output_height_ = 720;
};

}  // namespace lumora::testing
