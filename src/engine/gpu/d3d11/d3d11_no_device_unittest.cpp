// Without a usable Direct3D 11 device (here: Wine without a display, where D3D11CreateDevice answers
// DXGI_ERROR_UNSUPPORTED) the pipeline is not made, with its one log line, and a run ends at once with
// the sentence that tells the user why.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_core.h"
#include "core/product_stages.h"
#include "gpu/gpu_device.h"
#include "gpu/gpu_pipeline.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

TEST(D3D11WithoutADevice, CreationFailsWithItsLineAndNoPipeline) {
    testing::StderrCapture capture;
    EXPECT_FALSE(make_gpu_device());
    EXPECT_EQ(gpu_create(), nullptr);
    const std::string text = capture.text();
    EXPECT_EQ(testing::count_of(text, "[lumora error] lumora gpu: D3D11CreateDevice 0x887a0004\n"), 2u) << text;
    EXPECT_EQ(testing::count_of(text, "[lumora error]"), 2u) << text;
    EXPECT_EQ(testing::count_of(text, "smooth.hlsl"), 0u) << "nothing is compiled without a device\n" << text;
}

// The real pipeline and mask stages; the camera, the virtual camera and the publisher are stand-ins.
class CameraOnlyStages : public ProductStages {
public:
    bool capture_open(const std::wstring&, uint32_t, uint32_t, std::string*) override { return true; }
    uint32_t capture_width() override { return 640; }
    uint32_t capture_height() override { return 480; }
    bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) override {
        frame.assign(640 * 480 * 4, 128);
        if (timestamp) *timestamp = 0;
        return true;
    }
    void capture_close() override {}
    bool virtual_camera_start(std::string*) override { return true; }
    void virtual_camera_stop() override {}
    void publisher_create(uint32_t, uint32_t) override {}
    bool publisher_consumer_size(uint32_t*, uint32_t*) override { return false; }
    bool publisher_publish(const uint8_t*, uint32_t, uint32_t, uint64_t) override { return false; }
    std::string publisher_status_text() override { return "waiting"; }
    void publisher_destroy() override {}
};

TEST(D3D11WithoutADevice, ARunEndsAtOnceWithTheSentence) {
    testing::StderrCapture capture;
    {
        EngineCore engine(std::make_unique<CameraOnlyStages>());
        std::string error;
        EXPECT_FALSE(engine.start(L"camera", &error));
        EXPECT_EQ(error, SENTENCE_GPU_FAILED);
        EXPECT_EQ(engine.status_snapshot().message, SENTENCE_GPU_FAILED);
        EXPECT_FALSE(engine.is_running());
    }
    const std::string text = capture.text();
    EXPECT_EQ(testing::count_of(text, "[lumora error] lumora gpu: D3D11CreateDevice 0x887a0004\n"), 1u) << text;
    EXPECT_EQ(testing::count_of(text, "brisela"), 0u) << "the mask worker is not started\n" << text;
}

}  // namespace
}  // namespace lumora
