// The runtime set-up and the two models on real photographs, through ONNX Runtime.
#include "mask/mask_models.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mask/face_detection.h"
#include "mask/mask_build.h"
#include "mask/mask_worker.h"
#include "mask/testing/fake_texture.h"
#include "mask/testing/test_pictures.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::Picture;

const std::string MODELS = LUMORA_MODELS_DIR;
const std::string SEG_MODEL = MODELS + "/selfie_multiclass_256x256.onnx";
const std::string FACE_MODEL = MODELS + "/face_detection_yunet_2023mar.onnx";
const std::string MISSING_MODEL = MODELS + "/no_such_model.onnx";

// True when `models` equals a new MaskModels.
void expect_new(const MaskModels& models) {
    EXPECT_FALSE(models.ready);
    EXPECT_EQ(models.adapter_index, 0);
    EXPECT_EQ(models.environment, nullptr);
    EXPECT_EQ(models.memory_info, nullptr);
    EXPECT_EQ(models.run_options, nullptr);
    EXPECT_EQ(models.segmentation_session, nullptr);
    EXPECT_EQ(models.face_session, nullptr);
    EXPECT_TRUE(models.segmentation_input.empty());
    EXPECT_TRUE(models.face_input.empty());
    EXPECT_TRUE(models.class_mask.empty());
    EXPECT_TRUE(models.previous_mask.empty());
    EXPECT_EQ(models.detection_counter, 0);
    EXPECT_EQ(models.sample_count, 0);
}

TEST(MaskModels, OpensBothSessionsOnTheCpuProviderWithItsLogLines) {
    MaskModels models;
    testing::StderrCapture capture;
    const bool opened = mask_models_open(&models, SEG_MODEL.c_str(), FACE_MODEL.c_str(), 3);
    const std::string text = capture.text();
    ASSERT_TRUE(opened) << text;
    EXPECT_TRUE(models.ready);
    EXPECT_EQ(models.adapter_index, 3);
    EXPECT_EQ(models.segmentation_input.size(), 196608u);
    EXPECT_EQ(models.face_input.size(), 1228800u);
    // The runtime's own reason: not in this build (Linux), or no DirectX device (Windows without a display).
    const size_t warning = text.find("[lumora warning] brisela ort: DML EP unavailable (");
    ASSERT_NE(warning, std::string::npos) << text;
    EXPECT_EQ(text.compare(text.find('\n', warning) - 6, 7, "), CPU\n"), 0) << text;
    // The DirectML line follows the sessions line at once; on Linux it says the CPU provider runs.
    EXPECT_NE(text.find("[lumora info] brisela ort: sessions ok (DML device_id=3)\n"
                        "[lumora warning] brisela ort: DirectML.dll NOT loaded \xe2\x80\x94 running on the CPU "
                        "provider (mask will be several times slower)\n"),
              std::string::npos)
        << text;
    mask_models_close(&models);
    expect_new(models);
}

TEST(MaskModels, AMissingModelNamesItsSessionAndLeavesTheModelsClosed) {
    const struct {
        const char* name;
        std::string seg, face;
        const char* line;
    } cases[] = {
        {"face model missing", SEG_MODEL, MISSING_MODEL, "[lumora error] brisela ort: yunet session: "},
        {"segmentation model missing", MISSING_MODEL, FACE_MODEL, "[lumora error] brisela ort: seg session: "},
    };
    for (const auto& c : cases) {
        MaskModels models;
        testing::StderrCapture capture;
        EXPECT_FALSE(mask_models_open(&models, c.seg.c_str(), c.face.c_str(), 0)) << c.name;
        const std::string text = capture.text();
        EXPECT_EQ(testing::count_of(text, c.line), 1u) << text;
        EXPECT_EQ(text.find("sessions ok"), std::string::npos) << text;
        EXPECT_FALSE(models.ready) << c.name;
        EXPECT_NE(models.environment, nullptr) << "half-opened: " << c.name;
        mask_models_close(&models);
        expect_new(models);
    }
    MaskModels never_opened;
    mask_models_close(&never_opened);
    expect_new(never_opened);
}

TEST(MaskModels, DirectMlVersionsOlderThan1_15_4AreReportedAsWarnings) {
    const struct {
        uint32_t major, minor, build;
        bool old;
    } versions[] = {{1, 15, 3, true}, {1, 15, 4, false}, {1, 16, 0, false}, {2, 0, 0, false},
                    {0, 0, 0, true},  {1, 14, 9, true},  {1, 9, 0, true}};
    for (const auto& v : versions) {
        EXPECT_EQ(directml_is_old(v.major, v.minor, v.build), v.old) << v.major << "." << v.minor << "." << v.build;
    }
    DirectMlModule old_module{.loaded = true, .path = "C:\\Lumora\\DirectML.dll", .major = 1, .minor = 15, .build = 3};
    DirectMlModule new_module{.loaded = true, .path = "C:\\Lumora\\DirectML.dll", .major = 1, .minor = 15, .build = 4,
                              .revision = 2};
    testing::StderrCapture capture;
    log_directml_module(old_module);
    log_directml_module(new_module);
    log_directml_module(DirectMlModule{.loaded = true, .path = "D:\\DirectML.dll"});
    const std::string text = capture.text();
    const std::string suffix = "  <-- older than the 1.15.4 ONNX Runtime pins; expect the CPU provider and a much slower mask";
    EXPECT_NE(text.find("[lumora warning] brisela ort: DirectML 1.15.3.0 from C:\\Lumora\\DirectML.dll" + suffix + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[lumora info] brisela ort: DirectML 1.15.4.2 from C:\\Lumora\\DirectML.dll\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[lumora warning] brisela ort: DirectML 0.0.0.0 from D:\\DirectML.dll" + suffix + "\n"),
              std::string::npos)
        << text;
}

// Opened models shared by the photograph tests.
class MaskModelsOnPhotos : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mask_models_open(&models_, SEG_MODEL.c_str(), FACE_MODEL.c_str(), 0)); }
    void TearDown() override { mask_models_close(&models_); }

    std::vector<FaceDetection> faces_in(const Picture& photo) {
        const Picture input = testing::face_input_of(photo);
        prepare_face_input(input.rgba.data(), models_.face_input.data());
        std::vector<FaceDetection> faces;
        EXPECT_TRUE(detect_faces(&models_, models_.face_input.data(), &faces, 1 / testing::letterbox_scale_of(photo)));
        return faces;
    }

    MaskModels models_;
};

TEST_F(MaskModelsOnPhotos, YuNetFindsTheOneFaceOfEachPortraitAndNoneInTheLandscape) {
    // Boxes measured once with this model and these inputs (frame pixels).
    const struct {
        const char* photo;
        size_t faces;
        float x, y, w, h, right_eye_x, left_eye_x;
    } cases[] = {
        {"astronaut.png", 1, 178.9f, 63.3f, 90.7f, 110.8f, 201.5f, 245.2f},
        {"face.jpg", 1, 52.4f, -0.9f, 69.6f, 85.1f, 70.7f, 102.1f},
        {"640px-IceBlockNearJoekullsarlon.jpg", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Picture photo = testing::load_test_picture(c.photo);
        ASSERT_FALSE(photo.rgba.empty()) << c.photo << " (run scripts/setup)";
        const auto faces = faces_in(photo);
        ASSERT_EQ(faces.size(), c.faces) << c.photo;
        if (c.faces == 0) continue;
        EXPECT_NEAR(faces[0].x, c.x, 2.0f) << c.photo;
        EXPECT_NEAR(faces[0].y, c.y, 2.0f) << c.photo;
        EXPECT_NEAR(faces[0].w, c.w, 2.0f) << c.photo;
        EXPECT_NEAR(faces[0].h, c.h, 2.0f) << c.photo;
        EXPECT_NEAR(faces[0].landmarks[0], c.right_eye_x, 2.0f) << c.photo;
        EXPECT_NEAR(faces[0].landmarks[2], c.left_eye_x, 2.0f) << c.photo;
        EXPECT_GT(faces[0].score, FACE_SCORE_THRESHOLD);
    }
}

TEST_F(MaskModelsOnPhotos, StandInSegmentationScoresSkinColoursAsFaceSkin) {
    // Rows of colours: skin tones, then non-skin (sky blue, grass green, white, black, red cloth).
    const uint8_t skin[][3] = {{224, 172, 140}, {198, 134, 100}, {141, 85, 60}, {240, 200, 170}};
    const uint8_t other[][3] = {{90, 150, 230}, {60, 160, 60}, {255, 255, 255}, {5, 5, 5}, {220, 20, 30}};
    std::vector<uint8_t> rgba(256 * 256 * 4, 0);
    for (int p = 0; p < 256 * 256; ++p) {
        const int band = p / 256 / 28;  // nine bands of 28 rows
        const uint8_t* colour = band < 4 ? skin[band] : other[std::min(band - 4, 4)];
        for (int c = 0; c < 3; ++c) rgba[p * 4 + c] = colour[c];
    }
    prepare_segmentation_input(rgba.data(), models_.segmentation_input.data());
    ASSERT_TRUE(run_segmentation(&models_));
    ASSERT_EQ(models_.segmentation_output.size(), 393216u);
    std::vector<uint8_t> classes(256 * 256);
    skin_classes(models_.segmentation_output.data(), classes.data());
    for (int row = 0; row < 256; ++row) {
        const int band = row / 28;
        const float* scores = &models_.segmentation_output[row * 256 * 6];
        float sum = 0;
        for (int c = 0; c < 6; ++c) sum += scores[c];
        ASSERT_NEAR(sum, 1.0f, 1e-4f) << "row " << row;
        const bool want_skin = band < 4;
        ASSERT_EQ(classes[row * 256 + 100], want_skin ? 255 : 0) << "row " << row;
        // Skin scores highest in face skin (3), everything else in background (0).
        const int want = want_skin ? 3 : 0;
        for (int c = 0; c < 6; ++c) {
            if (c == want) continue;
            ASSERT_GT(scores[want], scores[c]) << "row " << row << " class " << c;
        }
    }
}

TEST_F(MaskModelsOnPhotos, BuiltMaskCoversTheAstronautsFaceAndLittleElse) {
    const Picture photo = testing::load_test_picture("astronaut.png");
    ASSERT_FALSE(photo.rgba.empty());
    const Picture seg = testing::segmentation_input_of(photo);
    const Picture face = testing::face_input_of(photo);
    std::vector<uint8_t> mask(MASK_PIXELS);
    ASSERT_TRUE(build_mask(&models_, seg.rgba.data(), face.rgba.data(), testing::letterbox_scale_of(photo),
                           photo.width, photo.height, mask.data()));
    ASSERT_EQ(models_.last_faces.size(), 1u);
    const FaceDetection& box = models_.last_faces[0];
    int inside = 0, inside_set = 0, outside = 0, outside_set = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const float fx = (x + 0.5f) * photo.width / 256, fy = (y + 0.5f) * photo.height / 256;
            const bool in_box = fx >= box.x && fx < box.x + box.w && fy >= box.y && fy < box.y + box.h;
            const bool set = mask[y * 256 + x] > 127;
            (in_box ? inside : outside) += 1;
            (in_box ? inside_set : outside_set) += set;
        }
    }
    EXPECT_GT(inside_set, inside / 2) << inside_set << " of " << inside << " inside the face box";
    EXPECT_LT(outside_set, outside / 50) << outside_set << " of " << outside << " outside it";
}

// The product's worker with the real models on the astronaut photograph.
class RealMaskWorker : public ::testing::Test {
protected:
    void TearDown() override { mask_worker_stop(); }

    // Submits the photograph's inputs (at most `frames` times, one every 33 ms) until a mask comes back.
    int frames_until_mask(const Picture& photo, int frames, std::vector<uint8_t>* mask) {
        GpuTexture seg = testing::texture_of(testing::segmentation_input_of(photo).rgba, 256, 256);
        GpuTexture face = testing::texture_of(testing::face_input_of(photo).rgba, 640, 640);
        for (int frame = 1; frame <= frames; ++frame) {
            mask_worker_submit(&seg, &face, photo.width, photo.height);
            std::this_thread::sleep_for(33ms);
            if (mask_worker_take_mask(mask->data(), 256, 256)) return frame;
        }
        return 0;
    }
};

TEST_F(RealMaskWorker, AMaskOfTheAstronautArrivesWithinAFewFrames) {
    const Picture photo = testing::load_test_picture("astronaut.png");
    ASSERT_TRUE(mask_worker_start(nullptr, SEG_MODEL.c_str(), FACE_MODEL.c_str()));
    std::vector<uint8_t> mask(MASK_PIXELS, 0);
    // The sessions open on the mask thread first; under sanitizers everything is slower.
    const int frame = frames_until_mask(photo, 150, &mask);
    ASSERT_GT(frame, 0) << "no mask";
    // Face centre from the landmarks measured above: about (222, 125) in a 512 x 512 frame.
    EXPECT_GT(mask[(125 * 256 / 512) * 256 + 222 * 256 / 512], 127);
    EXPECT_EQ(mask[10 * 256 + 10], 0);
}

TEST_F(RealMaskWorker, AMissingFaceModelLogsWhyAndNeverProducesAMask) {
    const Picture photo = testing::load_test_picture("astronaut.png");
    testing::StderrCapture capture;
    ASSERT_TRUE(mask_worker_start(nullptr, SEG_MODEL.c_str(), MISSING_MODEL.c_str()));
    std::vector<uint8_t> mask(MASK_PIXELS, 0);
    EXPECT_EQ(frames_until_mask(photo, 20, &mask), 0);
    mask_worker_stop();
    const std::string text = capture.text();
    EXPECT_EQ(testing::count_of(text, "[lumora error] brisela ort: yunet session: "), 1u) << text;
    EXPECT_EQ(testing::count_of(text, "[lumora error] brisela ort: init failed\n"), 1u) << text;
}

}  // namespace
}  // namespace lumora
