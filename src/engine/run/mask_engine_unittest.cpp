// A whole engine run with the product's mask worker: the camera, the Lumora camera, the smoothing
// pipeline and the publisher are trivial fakes, the mask stage is the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mask/mask_worker.h"
#include "run/engine_core.h"
#include "run/product_stages.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

const std::string MODELS = LUMORA_MODELS_DIR;

// ProductStages with every stage but the mask worker's replaced; the face model path can be swapped.
class MaskOnlyStages : public ProductStages {
public:
    explicit MaskOnlyStages(std::string face_model_override) : face_override_(std::move(face_model_override)) {}
    ~MaskOnlyStages() override = default;

    std::atomic<int> frames{0};
    std::atomic<int> frames_with_mask{0};
    std::atomic<bool> mask_started{false};

    bool capture_open(const std::wstring&, uint32_t, uint32_t, std::string*) override { return true; }
    uint32_t capture_width() override { return 640; }
    uint32_t capture_height() override { return 480; }
    bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) override {
        std::this_thread::sleep_for(5ms);
        frame.assign(640 * 480 * 4, 128);
        *timestamp = static_cast<uint64_t>(frames.fetch_add(1)) * 333333;
        return true;
    }
    void capture_close() override {}
    bool virtual_camera_start(std::string*) override { return true; }
    void virtual_camera_stop() override {}
    bool gpu_create() override { return true; }
    void gpu_destroy() override {}
    bool gpu_set_output_size(uint32_t, uint32_t) override { return true; }
    bool gpu_upload_frame(const uint8_t*, uint32_t, uint32_t) override { return true; }
    bool gpu_submit_mask_inputs() override { return true; }
    // The newest mask of the real worker, as the pipeline fetches it.
    bool gpu_fetch_mask() override {
        if (lumora::mask_worker_take_mask(mask_.data(), 256, 256)) has_mask_ = true;
        return true;
    }
    bool gpu_has_mask() override { return has_mask_; }
    bool gpu_render(const RenderParams& params) override {
        if (params.mask_flags != 0) frames_with_mask.fetch_add(1);
        return true;
    }
    bool gpu_read_processed(uint8_t* rgba, uint32_t width, uint32_t height) override {
        std::memset(rgba, 0, static_cast<size_t>(width) * height * 4);
        return true;
    }
    bool gpu_read_unprocessed(uint8_t*, uint32_t, uint32_t) override { return false; }
    bool gpu_read_mask_view(uint8_t*, uint32_t, uint32_t) override { return false; }
    double gpu_frame_ms() override { return 1.0; }
    bool mask_worker_start(const std::string& segmentation_model_path, const std::string&) override {
        const bool started = ProductStages::mask_worker_start(segmentation_model_path, face_override_);
        mask_started.store(started);
        return started;
    }
    void publisher_create(uint32_t, uint32_t) override {}
    bool publisher_consumer_size(uint32_t*, uint32_t*) override { return false; }
    bool publisher_publish(const uint8_t*, uint32_t, uint32_t, uint64_t) override { return false; }
    std::string publisher_status_text() override { return "waiting"; }
    void publisher_destroy() override {}

private:
    const std::string face_override_;
    std::vector<uint8_t> mask_ = std::vector<uint8_t>(256 * 256);  // worker thread
    bool has_mask_ = false;                                         // worker thread
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(EngineWithMaskWorker, AMissingFaceModelStillLetsTheRunComeUpWithoutAMask) {
    auto owned = std::make_unique<MaskOnlyStages>(MODELS + "/no_such_face_model.onnx");
    MaskOnlyStages* stages = owned.get();  // valid while the engine lives
    testing::StderrCapture capture;
    {
        EngineCore engine(std::move(owned));
        std::string error;
        ASSERT_TRUE(engine.start(L"/dev/video0", &error)) << error;
        EXPECT_TRUE(stages->mask_started.load());
        // The first status comes with the 15th frame; under the thread sanitizer a frame takes ~0.4 s.
        ASSERT_TRUE(wait_until([&] { return engine.status_snapshot().running && stages->frames.load() >= 15; }, 90s))
            << "frames " << stages->frames.load() << ", status \"" << engine.status_snapshot().message << "\"";
        EXPECT_TRUE(engine.is_running());
        EXPECT_NE(engine.status_snapshot().message, SENTENCE_GPU_FAILED);
        engine.stop();
        EXPECT_EQ(engine.status_snapshot().message, SENTENCE_STOPPED);
        EXPECT_EQ(stages->frames_with_mask.load(), 0);
    }
    const std::string text = capture.text();
    EXPECT_EQ(testing::count_of(text, "[lumora error] brisela ort: yunet session: "), 1u) << text;
    EXPECT_EQ(testing::count_of(text, "[lumora error] brisela ort: init failed\n"), 1u) << text;
    EXPECT_EQ(testing::count_of(text, "brisela bridge: async init (DML adapter 0, LUID match)"), 1u) << text;
}

}  // namespace
}  // namespace lumora
