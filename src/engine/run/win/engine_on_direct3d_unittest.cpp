// An engine run on the Windows product's pipeline and mask stages under a display (Wine + Xvfb), the
// camera and the output stood in for: where the Direct3D 12 bridge cannot open (Wine 8, see
// mask/win/mask_win_unittest.cpp) the run ends with the sentence that tells the user why, after the one
// error line; where it opens, the mask worker's start is logged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gpu/d3d11/d3d11_testing.h"
#include "run/engine_core.h"
#include "run/testing/camera_only_stages.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

TEST(EngineOnDirect3D, ARunWhoseBridgeCannotOpenEndsWithTheSentence) {
    d3d11_set_shader_file_for_testing(LUMORA_PLUMBING_SHADERS);
    testing::StderrCapture capture;
    bool started = false;
    std::string error;
    {
        EngineCore engine(std::make_unique<testing::CameraOnlyStages>());
        started = engine.start(L"camera", &error);
        if (!started) {
            EXPECT_EQ(engine.status_snapshot().message, SENTENCE_GPU_FAILED);
            EXPECT_FALSE(engine.is_running());
        }
    }
    d3d11_set_shader_file_for_testing(nullptr);
    const std::string text = capture.text();
    // The pipeline itself came up on the device.
    EXPECT_EQ(testing::count_of(text, "lumora gpu: 11 pixel shaders compiled from"), 1u) << text;
    if (!started) {
        EXPECT_EQ(error, SENTENCE_GPU_FAILED);
        EXPECT_EQ(testing::count_of(text, "[lumora error] brisela bridge: "), 1u) << text;
        EXPECT_EQ(testing::count_of(text, "[lumora error]"), 1u) << text;
    } else {
        EXPECT_EQ(testing::count_of(text, "brisela bridge: async init"), 1u) << text;
    }
}

}  // namespace
}  // namespace lumora
