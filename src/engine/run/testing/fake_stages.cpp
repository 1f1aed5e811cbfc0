/*
 * Plays the camera, pipeline, mask worker and publisher from a fixed script. The worker thread
 * drives the stages, and capture_read sets the pace: it counts frames, waits at the scripted hold
 * and fails once unplugged or out of frames. A test thread steers it through release and unplug,
 * which share lock_ and changed_ with that wait. The frame counter also decides which processed
 * read-backs fail, and the output size last accepted decides which picture sizes can be read.
 */
#include "run/testing/fake_stages.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace lumora::testing {

uint8_t fake_processed_blue() { return 100; }
uint8_t fake_unprocessed_blue() { return 200; }
uint8_t fake_mask_grey() { return 77; }

// Red and green carry the low eight bits of x and y, so a shifted or mirrored picture shows up in
// the bytes: pixel (300, 2) becomes 44, 2, blue, 255. The buffer must hold width * height * 4
// bytes.
void fill_fake_picture(uint8_t* rgba, uint32_t width, uint32_t height, uint8_t blue) {
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = rgba + (static_cast<size_t>(y) * width + x) * 4;
            pixel[0] = static_cast<uint8_t>(x & 0xff);
            pixel[1] = static_cast<uint8_t>(y & 0xff);
            pixel[2] = blue;
            pixel[3] = 255;
        }
    }
}

// Called by the stages that open, start, create, stop or destroy something; the per-frame stages
// leave no entry. It takes lock_ itself, so a caller must not hold it.
void FakeStages::record(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(call);
}

// The flag stays set, so a release that comes before the hold is reached also lets the camera
// pass.
void FakeStages::release() {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    changed_.notify_all();
}

void FakeStages::unplug() {
    std::lock_guard<std::mutex> guard(lock_);
    unplugged_ = true;
    changed_.notify_all();
}

std::vector<std::string> FakeStages::calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::wstring FakeStages::opened_link() const {
    std::lock_guard<std::mutex> guard(lock_);
    return link_;
}

// The predicate is tested before waiting, so a hold reached earlier counts too. held_ drops again
// when the read goes on, so call this before release().
bool FakeStages::wait_until_held(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return held_; });
}

// Polls, because capture_read does not signal changed_ for a delivered frame. The count is checked
// before the deadline, so a number already reached returns true even with a zero timeout.
bool FakeStages::wait_for_frames(int frames, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (frames_read_.load() < frames) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool FakeStages::capture_open(const std::wstring& link, uint32_t wanted_width, uint32_t wanted_height,
                              std::string* error_text) {
    // Recorded before the block below, since record() locks the same non-recursive mutex.
    record("capture_open");
    {
        std::lock_guard<std::mutex> guard(lock_);
        link_ = link;
        unplugged_ = false;  // a new run finds the camera plugged in again
    }
    wanted_width_ = wanted_width;
    wanted_height_ = wanted_height;
    if (!config_.camera_opens && error_text != nullptr) *error_text = config_.camera_error;
    return config_.camera_opens;
}

uint32_t FakeStages::capture_width() { return config_.camera_width; }
uint32_t FakeStages::capture_height() { return config_.camera_height; }

bool FakeStages::capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) {
    // The 1-based number of the frame about to be delivered. capture_open does not reset the
    // counter, so frame numbers and the delivery limit run on across several runs of one object.
    const int next = frames_read_.load() + 1;
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (next == config_.hold_before_frame) {
            held_ = true;
            changed_.notify_all();
            // Waiting gives up lock_, which lets release() and unplug() get in to change the
            // flags.
            changed_.wait(guard, [&] { return released_ || unplugged_; });
            held_ = false;
        }
        // Checked after the wait, so unplugging wins even if the camera was released as well.
        if (unplugged_) return false;
    }
    // With frames_to_deliver at 3, reads 1 to 3 succeed; the fourth fails and leaves the counter
    // at 3.
    if (next > config_.frames_to_deliver) return false;
    std::this_thread::sleep_for(config_.frame_interval);
    frame.assign(static_cast<size_t>(config_.camera_width) * config_.camera_height * 4, 128);
    // Timestamps rise evenly with the frame number: frame 3 gets 999999.
    if (timestamp != nullptr) *timestamp = static_cast<uint64_t>(next) * 333333u;
    // Stored last, so a test that sees the new count knows the frame has been filled in.
    frames_read_.store(next);
    return true;
}

void FakeStages::capture_close() { record("capture_close"); }

bool FakeStages::virtual_camera_start(std::string* error_text) {
    record("virtual_camera_start");
    if (!config_.virtual_camera_starts && error_text != nullptr) *error_text = config_.virtual_camera_error;
    return config_.virtual_camera_starts;
}

void FakeStages::virtual_camera_stop() { record("virtual_camera_stop"); }

bool FakeStages::gpu_create() {
    record("gpu_create");
    // Back to the starting size, so a size set in an earlier run does not carry over.
    output_width_ = 1280;
    output_height_ = 720;
    return config_.gpu_starts;
}

void FakeStages::gpu_destroy() { record("gpu_destroy"); }

bool FakeStages::gpu_set_output_size(uint32_t width, uint32_t height) {
    // A refused size, such as 1281 x 720, leaves the previous one in force for the read-backs.
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return false;
    output_width_ = width;
    output_height_ = height;
    return true;
}

bool FakeStages::gpu_upload_frame(const uint8_t*, uint32_t, uint32_t) { return true; }
bool FakeStages::gpu_submit_mask_inputs() { return true; }
bool FakeStages::gpu_fetch_mask() { return config_.has_mask; }
bool FakeStages::gpu_has_mask() { return config_.has_mask; }
bool FakeStages::gpu_render(const RenderParams&) { return true; }

bool FakeStages::gpu_read_processed(uint8_t* rgba, uint32_t width, uint32_t height) {
    // Compares with the last delivered frame: an entry of 2 fails each processed read-back made
    // after frame 2 and before frame 3 is delivered.
    if (config_.failing_read_backs.count(frames_read_.load()) != 0) return false;
    if (width != output_width_ || height != output_height_) return false;
    fill_fake_picture(rgba, width, height, fake_processed_blue());
    return true;
}

const uint8_t* const* FakeStages::gpu_processed_rows(uint32_t width, uint32_t height) {
    if (!config_.lends_processed) return nullptr;
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> picture(row_bytes * height);
    // Going through gpu_read_processed applies the same size check and scripted failures to lent
    // rows.
    if (!gpu_read_processed(picture.data(), width, height)) return nullptr;
    // The buffers are reused, so the lent rows hold good only until the next successful call.
    lent_.resize(picture.size());
    lent_rows_.resize(height);
    for (uint32_t y = 0; y < height; ++y) {
        // With height 4, row 0 is stored in slot 3 and row 3 in slot 0, so code that steps on from
        // the first row's pointer reads the wrong pixels.
        uint8_t* row = &lent_[(height - 1 - y) * row_bytes];
        std::memcpy(row, &picture[y * row_bytes], row_bytes);
        lent_rows_[y] = row;
    }
    return lent_rows_.data();
}

bool FakeStages::gpu_read_unprocessed(uint8_t* rgba, uint32_t width, uint32_t height) {
    if (width != output_width_ || height != output_height_) return false;
    fill_fake_picture(rgba, width, height, fake_unprocessed_blue());
    return true;
}

bool FakeStages::gpu_read_mask_view(uint8_t* rgba, uint32_t width, uint32_t height) {
    if (width != output_width_ || height != output_height_) return false;
    for (size_t i = 0; i < static_cast<size_t>(width) * height * 4; ++i) rgba[i] = fake_mask_grey();
    return true;
}

bool FakeStages::mask_worker_start(const std::string&, const std::string&) {
    record("mask_worker_start");
    return config_.mask_starts;
}

void FakeStages::mask_worker_stop() { record("mask_worker_stop"); }
void FakeStages::publisher_create(uint32_t, uint32_t) { record("publisher_create"); }

bool FakeStages::publisher_consumer_size(uint32_t* width, uint32_t* height) {
    // Without a consumer, width and height are left untouched.
    if (!config_.consumer_connected) return false;
    *width = config_.consumer_width;
    *height = config_.consumer_height;
    return true;
}

bool FakeStages::publisher_publish(const uint8_t* const* rows, uint32_t, uint32_t height, uint64_t,
                                   const RowsConverted& converted) {
    // Noted before the scripted failure is looked at, so refused publishes count too. There must
    // be at least one row.
    published_blue_.store(rows[0][2]);
    frames_published_.fetch_add(1);
    if (!config_.publish_succeeds) return false;
    // The end is exclusive and clipped to the height: 720 rows give 0-100, 100-200 and so on up to
    // 700-720. An empty callback skips the loop.
    for (uint32_t begin = 0; begin < height && converted; begin += 100) converted(begin, std::min(height, begin + 100));
    return true;
}

std::string FakeStages::publisher_status_text() { return config_.publisher_status; }
void FakeStages::publisher_destroy() { record("publisher_destroy"); }

}  // namespace lumora::testing
