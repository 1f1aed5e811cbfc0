// A whole engine run with the product's mask worker: the camera, the Lumora camera, the smoothing
// pipeline and the publisher are trivial fakes, the mask stage is the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "mask/mask_worker.h"
#include "run/engine_core.h"
#include "run/product_stages.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

const std::string MODELS = LUMORA_MODELS_DIR;

// ProductStages with every stage but the mask worker's replaced; either model path can be swapped (an
// empty override keeps the product's path).
class MaskOnlyStages : public ProductStages {
public:
    explicit MaskOnlyStages(std::string face_model_override, std::string segmentation_model_override = {})
        : face_override_(std::move(face_model_override)), segmentation_override_(std::move(segmentation_model_override)) {}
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
    bool mask_worker_start(const std::string& segmentation_model_path, const std::string& face_model_path) override {
        const bool started = ProductStages::mask_worker_start(
            segmentation_override_.empty() ? segmentation_model_path : segmentation_override_,
            face_override_.empty() ? face_model_path : face_override_);
        mask_started.store(started);
        return started;
    }
    void publisher_create(uint32_t, uint32_t) override {}
    bool publisher_consumer_size(uint32_t*, uint32_t*) override { return false; }
    bool publisher_publish(const uint8_t* const*, uint32_t, uint32_t, uint64_t, const RowsConverted&) override {
        published.fetch_add(1);
        return false;
    }
    std::atomic<int> published{0};
    std::string publisher_status_text() override { return "waiting"; }
    void publisher_destroy() override {}

private:
    const std::string face_override_;
    const std::string segmentation_override_;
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

// A broken model file of either model, as a half-finished download or a wrong file placed by hand
// leaves it: the run still comes up and publishes its frames without a mask, the failure is one error
// line (and the worker's "init failed"), and the next run with the good files opens its models.
TEST(EngineWithMaskWorker, ABrokenModelFileLeavesTheRunWithoutAMaskAndTheNextRunOpensTheGoodFiles) {
    const std::string good_face = MODELS + "/face_detection_yunet_2023mar.onnx";
    const std::string good_segmentation = MODELS + "/selfie_multiclass_256x256.onnx";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumora-broken-models-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto write = [&](const std::string& name, const std::string& bytes) {
        return testing::write_file_bytes(folder / name, bytes);
    };
    const std::string random_bytes = testing::noise_bytes(4096, 12345);

    struct Model {
        const char* name;
        std::string good;
        std::string other;  // the other model: a valid ONNX file of the wrong shape
        const char* session;
    };
    const Model models[] = {{"face", good_face, good_segmentation, "yunet session"},
                            {"segmentation", good_segmentation, good_face, "seg session"}};
    for (const Model& model : models) {
        const std::string real = testing::file_bytes(model.good);
        ASSERT_GT(real.size(), 1000u) << model.good;
        const struct {
            const char* what;
            std::string path;
        } cases[] = {
            {"missing", (folder / "no_such_model.onnx").string()},
            {"empty", write(std::string(model.name) + "-empty.onnx", "")},
            {"truncated", write(std::string(model.name) + "-truncated.onnx", real.substr(0, real.size() / 2))},
            {"random bytes", write(std::string(model.name) + "-random.onnx", random_bytes)},
            {"the other model", model.other},
        };
        for (const auto& c : cases) {
            const std::string label = std::string(model.name) + " model " + c.what;
            testing::StderrCapture capture;
            {
                const bool face = std::string(model.name) == "face";
                auto owned = std::make_unique<MaskOnlyStages>(face ? c.path : "", face ? "" : c.path);
                MaskOnlyStages* stages = owned.get();
                EngineCore engine(std::move(owned));
                std::string error;
                ASSERT_TRUE(engine.start(L"/dev/video0", &error)) << label << ": " << error;
                ASSERT_TRUE(wait_until([&] { return stages->published.load() >= 60; }, 90s))
                    << label << ": published " << stages->published.load();
                EXPECT_TRUE(engine.is_running()) << label;
                engine.stop();
                EXPECT_EQ(stages->frames_with_mask.load(), 0) << label;
            }
            const std::string text = capture.text();
            const size_t errors = testing::count_of(text, "[lumora error]");
            EXPECT_EQ(testing::count_of(text, std::string("[lumora error] brisela ort: ") + model.session + ": "), 1u)
                << label << "\n" << text;
            EXPECT_EQ(testing::count_of(text, "[lumora error] brisela ort: init failed\n"), 1u) << label << "\n" << text;
            EXPECT_EQ(errors, 2u) << label << "\n" << text;

            // The next run, with the good files: its models open. (These stages hand the mask thread no
            // pictures, so no mask is built; the tests of the mask worker build masks.)
            // Stopping waits for the mask thread, which opens the models before anything else.
            testing::StderrCapture next;
            {
                auto good = std::make_unique<MaskOnlyStages>("");
                MaskOnlyStages* stages = good.get();
                EngineCore engine(std::move(good));
                std::string error;
                ASSERT_TRUE(engine.start(L"/dev/video0", &error)) << label << ", next run: " << error;
                EXPECT_TRUE(wait_until([&] { return stages->published.load() >= 30; }, 90s)) << label << ", next run";
                engine.stop();
            }
            const std::string next_text = next.text();
            EXPECT_EQ(testing::count_of(next_text, "[lumora info] brisela ort: sessions ok"), 1u)
                << label << ", next run:\n" << next_text;
            EXPECT_EQ(testing::count_of(next_text, "[lumora error]"), 0u) << label << ", next run:\n" << next_text;
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lumora
