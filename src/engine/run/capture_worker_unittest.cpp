// The capture layer under the real worker loop and the C interface, with fake V4L2 devices: the
// product's capture stage, trivial stand-ins for everything after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/v4l2/fake_frames.h"
#include "capture/v4l2/fake_v4l2.h"
#include "capture/v4l2/v4l2_interface.h"
#include "run/engine_core.h"
#include "run/engine_handle.h"
#include "run/product_stages.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// The product's capture stage; every later stage does nothing and succeeds. It notes what reached
// the pipeline and the engine's status at the moment the camera is closed.
class CaptureOnlyStages : public ProductStages {
public:
    // The bring-up stages have to report success, or worker_main ends the run before the first
    // frame is read.
    bool virtual_camera_start(std::string*) override { return true; }
    void virtual_camera_stop() override {}
    bool gpu_create() override { return true; }
    void gpu_destroy() override {}
    bool gpu_set_output_size(uint32_t, uint32_t) override { return true; }
    // Runs on the worker thread while the test reads the results, hence the lock. The pixels are
    // copied because they are valid just until the next capture read.
    bool gpu_upload_frame(const uint8_t* rgba, uint32_t width, uint32_t height) override {
        std::lock_guard<std::mutex> guard(lock_);
        uploaded_.assign(rgba, rgba + static_cast<size_t>(width) * height * 4);
        ++uploads_;
        return true;
    }
    bool gpu_submit_mask_inputs() override { return true; }
    bool gpu_fetch_mask() override { return false; }
    bool gpu_has_mask() override { return false; }
    bool gpu_render(const RenderParams&) override { return true; }
    // Success here lets run_frames use its own buffer as the picture when the device lends no
    // rows.
    bool gpu_read_processed(uint8_t*, uint32_t, uint32_t) override { return true; }
    bool gpu_read_unprocessed(uint8_t*, uint32_t, uint32_t) override { return true; }
    bool gpu_read_mask_view(uint8_t*, uint32_t, uint32_t) override { return true; }
    double gpu_frame_ms() override { return 1.0; }
    bool mask_worker_start(const std::string&, const std::string&) override { return true; }
    void mask_worker_stop() override {}
    void publisher_create(uint32_t, uint32_t) override {}
    // With no consumer size the worker keeps its default output size.
    bool publisher_consumer_size(uint32_t*, uint32_t*) override { return false; }
    // Nothing is published and the row callback is not called, so the worker makes the whole
    // preview after this returns and shows publisher_status_text() as its message.
    bool publisher_publish(const uint8_t* const*, uint32_t, uint32_t, uint64_t, const RowsConverted&) override {
        return false;
    }
    std::string publisher_status_text() override { return "waiting"; }
    void publisher_destroy() override {}

    // With hold_frames set, frames wait until release_frames(): a run whose camera fails after a few
    // fast frames would otherwise end before start() has seen it come up.
    bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) override {
        if (hold_frames) wait_released();
        return ProductStages::capture_read(frame, timestamp);
    }
    // The flag changes under the lock, so a waiter cannot check it, miss the notification and then
    // sleep on.
    void release_frames() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            released_ = true;
        }
        released_changed_.notify_all();
    }

    // The worker replaces the camera sentence with "Stopped." soon after closing the camera, so
    // this is the point where a test can reliably catch it. The engine holds no status lock while
    // it calls a stage, so asking for a snapshot here cannot deadlock.
    void capture_close() override {
        if (engine != nullptr) {
            std::lock_guard<std::mutex> guard(lock_);
            status_at_close_ = engine->status_snapshot().message;
        }
        ProductStages::capture_close();
    }

    // Not owned: the engine owns these stages and joins its worker before they go, so the pointer
    // is good for each call from the worker.
    EngineCore* engine = nullptr;  // set before the run starts
    bool hold_frames = false;      // set before the run starts

    int uploads() const {
        std::lock_guard<std::mutex> guard(lock_);
        return uploads_;
    }
    std::vector<uint8_t> uploaded() const {
        std::lock_guard<std::mutex> guard(lock_);
        return uploaded_;
    }
    std::string status_at_close() const {
        std::lock_guard<std::mutex> guard(lock_);
        return status_at_close_;
    }

private:
    // The predicate covers a release that came before the wait as well as spurious wake-ups. After
    // 10 seconds the frames flow anyway, so a test that failed before releasing does not hang.
    void wait_released() {
        std::unique_lock<std::mutex> guard(lock_);
        released_changed_.wait_for(guard, 10s, [&] { return released_; });
    }

    mutable std::mutex lock_;
    std::condition_variable released_changed_;
    bool released_ = false;          // guarded by lock_
    std::vector<uint8_t> uploaded_;  // guarded by lock_
    int uploads_ = 0;                // guarded by lock_
    std::string status_at_close_;    // guarded by lock_
};

// Polls every 2 ms and returns false once the timeout has passed. The condition runs on the
// calling thread, so it has to do its own locking.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Puts a fake device layer under the capture code for one test. TearDown takes it out again before
// fake_ is destroyed, so no pointer to a dead object stays installed.
class CaptureInTheWorker : public ::testing::Test {
protected:
    void SetUp() override { v4l2_use_for_testing(&fake_); }
    void TearDown() override { v4l2_use_for_testing(nullptr); }
    testing::FakeV4l2 fake_;
};

TEST_F(CaptureInTheWorker, ACameraThatDisappearsEndsTheRunWithTheCameraSentenceThenStopped) {
    const std::vector<uint8_t> picture = testing::reference_picture(320, 240);
    testing::FakeCamera camera;
    camera.formats = {{V4L2_PIX_FMT_YUYV, {{320, 240, {{1, 30}}}}}};
    camera.frames = {testing::encode_frame(V4L2_PIX_FMT_YUYV, picture, 320, 240)};
    camera.unplug_after_frames = 5;
    fake_.add_camera(camera);

    // The raw pointer is kept because ownership moves into the engine; it stays usable as long as
    // the engine lives.
    auto owned = std::make_unique<CaptureOnlyStages>();
    CaptureOnlyStages* stages = owned.get();
    EngineCore engine(std::move(owned));
    stages->engine = &engine;
    stages->hold_frames = true;
    std::string error;
    ASSERT_TRUE(engine.start(L"/dev/video0", &error)) << error;
    stages->release_frames();
    // is_running() turns false after the teardown, so the checks below see released devices and
    // the final status.
    ASSERT_TRUE(wait_until([&] { return !engine.is_running(); }, 60s));
    engine.stop();

    // Five frames were delivered before the unplugging, and each was uploaded once.
    EXPECT_EQ(stages->uploads(), 5);
    // The trip through YUYV and back to RGB loses a little, so a small difference is allowed.
    EXPECT_LE(testing::max_rgb_difference(picture, stages->uploaded()), 3);
    EXPECT_EQ(stages->status_at_close(), "The camera stopped delivering frames.");
    const StatusSnapshot status = engine.status_snapshot();
    EXPECT_EQ(status.message, "Stopped.");
    EXPECT_FALSE(status.running);
    // The closing status carries the camera's size, not the 1280 of the output.
    EXPECT_EQ(status.width, 320u);
    EXPECT_EQ(fake_.open_descriptors(), 0);
    EXPECT_EQ(fake_.live_mappings(), 0u);
}

// A stop from the caller while the camera is silent comes back within the camera's frame wait.
TEST_F(CaptureInTheWorker, AStopIsNotHeldUpByASilentCamera) {
    testing::FakeCamera camera;
    camera.formats = {{V4L2_PIX_FMT_NV12, {{64, 48, {{1, 30}}}}}};
    fake_.add_camera(camera);  // no frames ever
    EngineCore engine(std::make_unique<CaptureOnlyStages>());
    ASSERT_TRUE(engine.start(L"/dev/video0", nullptr));
    // Gives the worker time to enter its wait for a frame, so that stop() meets it there.
    std::this_thread::sleep_for(50ms);
    const auto began = std::chrono::steady_clock::now();
    engine.stop();
    // stop() joins the worker, which looks at the running flag after a read has returned, so the
    // time measured includes the rest of the frame wait and the teardown.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_EQ(engine.status_snapshot().message, "Stopped.");
    EXPECT_EQ(fake_.open_descriptors(), 0);
}

// The C interface lists what the capture layer finds and starts a run on the picture it lists first.
TEST_F(CaptureInTheWorker, TheCInterfaceListsTheCamerasAndRunsOnTheTestPicture) {
    testing::FakeCamera webcam;
    webcam.card = "HD Webcam";
    webcam.stable_name = "/dev/v4l/by-id/usb-Acme-video-index0";
    fake_.add_camera(webcam);
    const std::string picture = std::string(LUMORA_TEST_DATA_DIR) + "/astronaut.png";
    setenv("LUMORA_TEST_IMAGE", picture.c_str(), 1);
    // One test picture plus one webcam. The variable matters while this call builds the list; the
    // names and links read below still include the picture after it is unset.
    ASSERT_EQ(lumo_camera_count(), 2);
    unsetenv("LUMORA_TEST_IMAGE");
    wchar_t text[256];
    ASSERT_GT(lumo_camera_name(0, text, 256), 0);
    EXPECT_EQ(std::wstring(text), L"Test image: astronaut.png");
    ASSERT_GT(lumo_camera_name(1, text, 256), 0);
    EXPECT_EQ(std::wstring(text), L"HD Webcam");
    ASSERT_GT(lumo_camera_symlink(1, text, 256), 0);
    EXPECT_EQ(std::wstring(text), L"/dev/v4l/by-id/usb-Acme-video-index0");
    // Read last on purpose: text still holds the picture's link when it is copied for lumo_start.
    ASSERT_GT(lumo_camera_symlink(0, text, 256), 0);
    const std::wstring link = text;

    auto owned = std::make_unique<CaptureOnlyStages>();
    CaptureOnlyStages* stages = owned.get();
    EngineHandle* handle = engine_handle_create(std::move(owned));
    char error[256] = "";
    ASSERT_EQ(lumo_start(handle, link.c_str(), error, sizeof error), 1) << error;
    // More than one upload from a single picture shows that it is delivered again and again like a
    // camera's frames.
    EXPECT_TRUE(wait_until([&] { return stages->uploads() >= 3; }, 60s));
    lumo_stop(handle);
    LumoStatus status{};
    lumo_status(handle, &status);
    EXPECT_STREQ(status.message, "Stopped.");
    // The size comes from the picture, as capture size. The uploaded bytes are read before
    // lumo_destroy because the stages belong to the handle.
    EXPECT_EQ(status.width, 512u);
    EXPECT_EQ(stages->uploaded().size(), 512u * 512 * 4);
    lumo_destroy(handle);
}

}  // namespace
}  // namespace lumora
