// Without a usable Direct3D 11 device (here: Wine without a display, where D3D11CreateDevice answers
// DXGI_ERROR_UNSUPPORTED) the pipeline is not made, with its one log line, and a run ends at once with
// the sentence that tells the user why.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu_device.h"
#include "gpu/gpu_pipeline.h"
#include "run/engine_core.h"
#include "run/testing/camera_only_stages.h"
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

TEST(D3D11WithoutADevice, ARunEndsAtOnceWithTheSentence) {
    testing::StderrCapture capture;
    {
        EngineCore engine(std::make_unique<testing::CameraOnlyStages>());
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
