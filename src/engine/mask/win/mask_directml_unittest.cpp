// The models on the DirectML provider under a display (Wine + Xvfb, Direct3D 12 through vkd3d on Mesa's
// lavapipe): the provider appends, but DirectML fails there with 80070057 (an invalid parameter): at the
// face detector's Run (an Add node) once both sessions are open, or, for a segmentation graph it cannot
// take, when that session is made. Either way no mask is built: the failure's error lines, nothing
// published, and the slots are handed back so that later frames are still taken. (Without a display the
// provider cannot be appended and the CPU provider runs the models: mask_tests.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mask/mask_models.h"
#include "mask/mask_worker.h"
#include "mask/testing/fake_texture.h"
#include "mask/testing/test_pictures.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

const std::string MODELS = LUMORA_MODELS_DIR;
const std::string SEG_MODEL = MODELS + "/selfie_multiclass_256x256.onnx";
const std::string FACE_MODEL = MODELS + "/face_detection_yunet_2023mar.onnx";

TEST(DirectMlModels, ARunThatFailsPublishesNoMaskAndKeepsTheQueueMoving) {
    const testing::Picture photo = testing::load_test_picture("astronaut.png");
    ASSERT_FALSE(photo.rgba.empty());
    GpuTexture seg = testing::texture_of(testing::segmentation_input_of(photo).rgba, 256, 256);
    GpuTexture face = testing::texture_of(testing::face_input_of(photo).rgba, 640, 640);

    testing::StderrCapture capture;
    // No device: the worker takes the inputs in memory (the Direct3D bridge cannot open under Wine).
    ASSERT_TRUE(mask_worker_start(nullptr, SEG_MODEL.c_str(), FACE_MODEL.c_str()));
    std::vector<uint8_t> mask(MASK_PIXELS, 0);
    int accepted = 0;
    bool got_mask = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // More frames than slots must be accepted: each failed build hands its slot back.
    constexpr int FRAMES = 6;
    while (accepted < FRAMES && std::chrono::steady_clock::now() < deadline) {
        if (mask_worker_submit(&seg, &face, photo.width, photo.height)) ++accepted;
        got_mask = got_mask || mask_worker_take_mask(mask.data(), 256, 256);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);
    got_mask = got_mask || mask_worker_take_mask(mask.data(), 256, 256);
    mask_worker_stop();
    const std::string text = capture.text();

    EXPECT_EQ(accepted, FRAMES) << text;
    EXPECT_FALSE(got_mask);
    EXPECT_EQ(testing::count_of(text, "DML EP unavailable"), 0u) << text;
    const size_t errors = testing::count_of(text, "[lumora error]");
    EXPECT_GE(errors, 1u) << text;
    if (testing::count_of(text, "init failed") == 0) {
        // The sessions open on DirectML and every build fails at the face detector's run (each build runs
        // it until one succeeds): every error line is such a failed run.
        EXPECT_EQ(testing::count_of(text, "[lumora info] brisela ort: sessions ok (DML device_id=0)\n"), 1u) << text;
        // The DirectML library beside the program is the one in the process.
        EXPECT_EQ(testing::count_of(text, "brisela ort: DirectML.dll NOT loaded"), 0u) << text;
        EXPECT_EQ(testing::count_of(text, "brisela ort: DirectML "), 1u) << text;
        EXPECT_EQ(testing::count_of(text, "\\DirectML.dll"), 1u) << text;
        EXPECT_EQ(testing::count_of(text, "[lumora error] brisela ort: yunet Run: "), errors) << text;
        EXPECT_EQ(testing::count_of(text, "80070057"), errors) << text;
    } else {
        // Which graphs DirectML refuses under Wine depends on the model: a segmentation model whose graph
        // it cannot take fails already when its session is made. The worker then never opens, says so
        // once, and still hands every slot back.
        EXPECT_EQ(testing::count_of(text, "[lumora error] brisela ort: init failed"), 1u) << text;
        EXPECT_EQ(testing::count_of(text, "sessions ok"), 0u) << text;
        EXPECT_EQ(testing::count_of(text, " session: "), 1u) << text;
        EXPECT_EQ(testing::count_of(text, "80070057"), 1u) << text;
        EXPECT_EQ(errors, 2u) << text;
    }
}

}  // namespace
}  // namespace lumora
