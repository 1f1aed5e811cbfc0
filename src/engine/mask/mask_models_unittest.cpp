// The runtime set-up and the two models on real photographs, through ONNX Runtime.
#include "mask/mask_models.h"

#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "mask/face_detection.h"
#include "mask/face_landmarks.h"
#include "mask/face_mesh_topology.h"
#include "mask/mask_build.h"
#include "mask/mask_worker.h"
#include "mask/testing/face_regions.h"
#include "mask/testing/fake_texture.h"
#include "mask/testing/test_pictures.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::FaceRegion;
using testing::Picture;

const std::string MODELS = LUMORA_MODELS_DIR;
const std::string SEG_MODEL = MODELS + "/selfie_multiclass_256x256.onnx";
const std::string FACE_MODEL = MODELS + "/face_detection_yunet_2023mar.onnx";
const std::string LANDMARK_MODEL = MODELS + "/face_landmark.onnx";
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
    EXPECT_EQ(models.landmark_session, nullptr);
    EXPECT_EQ(models.session_options, nullptr);
    EXPECT_TRUE(models.landmark_input.empty());
    EXPECT_TRUE(models.segmentation_input.empty());
    EXPECT_TRUE(models.face_input.empty());
    EXPECT_TRUE(models.class_mask.empty());
    EXPECT_TRUE(models.previous_mask.empty());
    EXPECT_EQ(models.detection_counter, 0);
    EXPECT_EQ(models.sample_count, 0);
}

// Adapter 3 differs from the default 0, so the checks on the struct and on the log line show that
// the argument really got there.
TEST(MaskModels, OpensBothSessionsOnTheCpuProviderWithItsLogLines) {
    MaskModels models;
    testing::StderrCapture capture;
    const bool opened = mask_models_open(&models, SEG_MODEL.c_str(), FACE_MODEL.c_str(), 3);
    // Taken before the assertion, so that a failed opening prints the runtime's own reason.
    const std::string text = capture.text();
    ASSERT_TRUE(opened) << text;
    EXPECT_TRUE(models.ready);
    EXPECT_EQ(models.adapter_index, 3);
    EXPECT_EQ(models.segmentation_input.size(), 196608u);
    EXPECT_EQ(models.face_input.size(), 1228800u);
    // The runtime's own reason: not in this build (Linux), or no DirectX device (Windows without a display).
    const size_t warning = text.find("[lumora warning] brisela ort: DML EP unavailable (");
    ASSERT_NE(warning, std::string::npos) << text;
    // The reason in the brackets varies with the platform, so only the end of the line is fixed.
    // "), CPU" has 6 characters; starting 6 before the line break and comparing 7 covers them and
    // the break itself.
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

// In each case one path is wrong and the other is good, so the logged step shows which session
// failed. The state and the capture are made anew for each case, which keeps the line counts
// apart.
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
        // The environment is created before either session, so it survives both failures and gives
        // the close below something to release.
        EXPECT_NE(models.environment, nullptr) << "half-opened: " << c.name;
        mask_models_close(&models);
        expect_new(models);
    }
    // Closing a state that was never opened has to be harmless too, because callers close without
    // knowing how far the opening got.
    MaskModels never_opened;
    mask_models_close(&never_opened);
    expect_new(never_opened);
}

// Model files that are there but broken: empty, cut short, random bytes, or a valid ONNX file of another
// model (the other one of the two, so another input and other outputs). Each is refused when the models
// are opened, with one error line naming its session; a model that opened and then failed every run
// would log a line for every frame.
TEST(MaskModels, ABrokenModelFileIsRefusedWhenOpenedWithOneLine) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumora-model-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto file = [&](const std::string& name, const std::string& bytes) {
        return testing::write_file_bytes(folder / name, bytes);
    };
    const std::string noise = testing::noise_bytes(4096, 2027);
    const std::string seg = testing::file_bytes(SEG_MODEL), face = testing::file_bytes(FACE_MODEL);
    ASSERT_FALSE(seg.empty() || face.empty()) << "run scripts/setup";

    const std::string seg_line = "[lumora error] brisela ort: seg session: ";
    const std::string face_line = "[lumora error] brisela ort: yunet session: ";
    const struct {
        const char* name;
        std::string seg, face, line;
        const char* reason;  // in the line; "" for the runtime's own message
    } cases[] = {
        {"segmentation model empty", file("seg-empty.onnx", ""), FACE_MODEL, seg_line, ""},
        {"segmentation model truncated", file("seg-half.onnx", seg.substr(0, seg.size() / 2)), FACE_MODEL, seg_line, ""},
        {"segmentation model random bytes", file("seg-noise.onnx", noise), FACE_MODEL, seg_line, ""},
        {"segmentation model is the face model", FACE_MODEL, FACE_MODEL, seg_line, "not the expected model"},
        {"face model empty", SEG_MODEL, file("face-empty.onnx", ""), face_line, ""},
        {"face model truncated", SEG_MODEL, file("face-half.onnx", face.substr(0, face.size() / 2)), face_line, ""},
        {"face model random bytes", SEG_MODEL, file("face-noise.onnx", noise), face_line, ""},
        {"face model is the segmentation model", SEG_MODEL, SEG_MODEL, face_line, "not the expected model"},
    };
    for (const auto& c : cases) {
        MaskModels models;
        testing::StderrCapture capture;
        EXPECT_FALSE(mask_models_open(&models, c.seg.c_str(), c.face.c_str(), 0)) << c.name;
        EXPECT_FALSE(models.ready) << c.name;
        // Not ready: building a mask fails at once and logs nothing.
        std::vector<uint8_t> rgba256(256 * 256 * 4, 100), rgba640(640 * 640 * 4, 100), mask(MASK_PIXELS);
        for (int i = 0; i < 6; ++i)
            EXPECT_FALSE(build_mask(&models, rgba256.data(), rgba640.data(), 0.5f, 1280, 720, mask.data())) << c.name;
        mask_models_close(&models);
        expect_new(models);
        const std::string text = capture.text();
        EXPECT_EQ(testing::count_of(text, c.line + c.reason), 1u) << c.name << "\n" << text;
        EXPECT_EQ(testing::count_of(text, "[lumora error]"), 1u) << c.name << "\n" << text;
        EXPECT_EQ(text.find("sessions ok"), std::string::npos) << c.name << "\n" << text;
    }
    // The good files open afterwards.
    MaskModels good;
    EXPECT_TRUE(mask_models_open(&good, SEG_MODEL.c_str(), FACE_MODEL.c_str(), 0));
    mask_models_close(&good);
    std::filesystem::remove_all(folder);
}

// The landmark network is optional: a missing or broken file is one error line, the other two models
// stay ready and the mask is still built (from the detector's geometry); the good file opens after it.
TEST(MaskModels, ABrokenLandmarkFileIsOneLineAndLeavesTheOtherModelsWorking) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumora-landmark-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto file = [&](const std::string& name, const std::string& bytes) {
        return testing::write_file_bytes(folder / name, bytes);
    };
    const std::string landmark = testing::file_bytes(LANDMARK_MODEL);
    ASSERT_FALSE(landmark.empty()) << "run scripts/setup";
    const struct {
        const char* name;
        std::string path;
        const char* reason;  // in the line; "" for the runtime's own message
    } cases[] = {
        {"missing", MISSING_MODEL, ""},
        {"empty", file("landmark-empty.onnx", ""), ""},
        {"truncated", file("landmark-half.onnx", landmark.substr(0, landmark.size() / 2)), ""},
        {"random bytes", file("landmark-noise.onnx", testing::noise_bytes(4096, 468)), ""},
        {"the face detector", FACE_MODEL, "not the expected model"},
        {"the segmentation", SEG_MODEL, "not the expected model"},
    };
    for (const auto& c : cases) {
        MaskModels models;
        ASSERT_TRUE(mask_models_open(&models, SEG_MODEL.c_str(), FACE_MODEL.c_str(), 0));
        testing::StderrCapture capture;
        EXPECT_FALSE(mask_models_open_landmarks(&models, c.path.c_str())) << c.name;
        EXPECT_TRUE(models.ready) << c.name;
        EXPECT_EQ(models.landmark_session, nullptr) << c.name;
        std::vector<uint8_t> rgba256(256 * 256 * 4, 100), rgba640(640 * 640 * 4, 100), mask(MASK_PIXELS);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(build_mask(&models, rgba256.data(), rgba640.data(), 0.5f, 1280, 720, mask.data())) << c.name;
        const std::string text = capture.text();
        EXPECT_EQ(testing::count_of(text, std::string("[lumora error] brisela ort: landmark session: ") + c.reason), 1u)
            << c.name << "\n" << text;
        EXPECT_EQ(testing::count_of(text, "[lumora error]"), 1u) << c.name << "\n" << text;
        mask_models_close(&models);
        expect_new(models);
    }
    MaskModels good;
    ASSERT_TRUE(mask_models_open(&good, SEG_MODEL.c_str(), FACE_MODEL.c_str(), 0));
    testing::StderrCapture capture;
    EXPECT_TRUE(mask_models_open_landmarks(&good, LANDMARK_MODEL.c_str())) << capture.text();
    EXPECT_NE(good.landmark_session, nullptr);
    EXPECT_EQ(good.landmark_input.size(), 110592u);
    EXPECT_NE(capture.text().find("[lumora info] brisela ort: landmark session ok\n"), std::string::npos);
    mask_models_close(&good);
    expect_new(good);
    // Not before the other models are open.
    MaskModels closed;
    EXPECT_FALSE(mask_models_open_landmarks(&closed, LANDMARK_MODEL.c_str()));
    expect_new(closed);
    std::filesystem::remove_all(folder);
}

TEST(MaskModels, DirectMlVersionsOlderThan1_15_4AreReportedAsWarnings) {
    // The rows sit on both sides of the limit: 1.15.3 and 1.15.4 differ only in the build. 1.9.0
    // would pass for newer if versions were compared as text, and 0.0.0 is a version that could
    // not be read.
    const struct {
        uint32_t major, minor, build;
        bool old;
    } versions[] = {{1, 15, 3, true}, {1, 15, 4, false}, {1, 16, 0, false}, {2, 0, 0, false},
                    {0, 0, 0, true},  {1, 14, 9, true},  {1, 9, 0, true}};
    for (const auto& v : versions) {
        EXPECT_EQ(directml_is_old(v.major, v.minor, v.build), v.old) << v.major << "." << v.minor << "." << v.build;
    }
    // The revision is left at its default 0, which is why the line expected below reads 1.15.3.0.
    DirectMlModule old_module{.loaded = true, .path = "C:\\Lumora\\DirectML.dll", .major = 1, .minor = 15, .build = 3};
    DirectMlModule new_module{.loaded = true, .path = "C:\\Lumora\\DirectML.dll", .major = 1, .minor = 15, .build = 4,
                              .revision = 2};
    testing::StderrCapture capture;
    log_directml_module(old_module);
    log_directml_module(new_module);
    // Loaded, but with no version numbers: all four stay 0, which has to give the warning and not
    // the info line.
    log_directml_module(DirectMlModule{.loaded = true, .path = "D:\\DirectML.dll"});
    const std::string text = capture.text();
    const std::string suffix = "  <-- older than the 1.15.4 ONNX Runtime pins; expect the CPU provider and a much slower mask";
    EXPECT_NE(text.find("[lumora warning] brisela ort: DirectML 1.15.3.0 from C:\\Lumora\\DirectML.dll" + suffix + "\n"),
              std::string::npos)
        << text;
    // The line break right after the path matters: it shows that a new enough version gets no
    // suffix.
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
    // Each test gets its own fixture and so its own freshly opened models; no counter, face or
    // earlier mask passes from one test to the next. A failure here skips the test body, but
    // TearDown still runs and releases what was opened.
    void SetUp() override { ASSERT_TRUE(mask_models_open(&models_, SEG_MODEL.c_str(), FACE_MODEL.c_str(), 0)); }
    void TearDown() override { mask_models_close(&models_); }

    // Takes a photograph through the same steps as a frame: letterboxed picture, planar float
    // input, detector. The inverse of the letterbox scale brings the boxes back from the
    // detector's input to pixels of the photograph.
    std::vector<FaceDetection> faces_in(const Picture& photo) {
        const Picture input = testing::face_input_of(photo);
        // The list of zero rows describes this very buffer, so the two always have to be passed
        // together.
        prepare_face_input_again(input.rgba.data(), models_.face_input.data(), &models_.face_input_zero_rows);
        std::vector<FaceDetection> faces;
        // An expectation, because a fatal assertion cannot be used in a function that returns a
        // value. If the detector fails, the test is marked as failed and the list is still
        // returned.
        EXPECT_TRUE(detect_faces(&models_, models_.face_input.data(), &faces, 1 / testing::letterbox_scale_of(photo)));
        return faces;
    }

    MaskModels models_;
};

// Each picture has its expected number of faces, and the box and eyes are compared within 2
// pixels: a left edge of 178.9 accepts 176.9 to 180.9. The right eye has the smaller x because it
// is the subject's right, seen on the left of the picture. The negative y of face.jpg shows that a
// box may begin above the frame.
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
        // An empty picture means the file could not be loaded; stopping here keeps that apart from
        // a detector that finds nothing.
        ASSERT_FALSE(photo.rgba.empty()) << c.photo << " (run scripts/setup)";
        const auto faces = faces_in(photo);
        // Fatal, because faces[0] is read below and must exist.
        ASSERT_EQ(faces.size(), c.faces) << c.photo;
        // The landscape has no face, so there is no box to compare.
        if (c.faces == 0) continue;
        EXPECT_NEAR(faces[0].x, c.x, 2.0f) << c.photo;
        EXPECT_NEAR(faces[0].y, c.y, 2.0f) << c.photo;
        EXPECT_NEAR(faces[0].w, c.w, 2.0f) << c.photo;
        EXPECT_NEAR(faces[0].h, c.h, 2.0f) << c.photo;
        // Landmarks are stored as x, y pairs: index 0 is the x of the first eye and index 2 that
        // of the second.
        EXPECT_NEAR(faces[0].landmarks[0], c.right_eye_x, 2.0f) << c.photo;
        EXPECT_NEAR(faces[0].landmarks[2], c.left_eye_x, 2.0f) << c.photo;
        EXPECT_GT(faces[0].score, FACE_SCORE_THRESHOLD);
    }
}

// A band of the photograph with the output's aspect, as the pipeline crops a camera picture for a 16:9
// output: the whole width, 9/16 of it high, its top `from_top` of the way down the free height (or, for
// a photograph wider than 16:9, its whole height and the middle columns).
Picture band_16_9(const Picture& photo, float from_top) {
    uint32_t width = photo.width, height = photo.width * 9 / 16;
    uint32_t left = 0, top = 0;
    if (height > photo.height) {
        height = photo.height;
        width = std::min(photo.width, height * 16 / 9);
        left = (photo.width - width) / 2;
    } else {
        top = static_cast<uint32_t>(std::lround(from_top * static_cast<float>(photo.height - height)));
    }
    width &= ~1u;
    height &= ~1u;
    Picture band{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), width, height};
    for (uint32_t y = 0; y < height; ++y) {
        std::copy_n(&photo.rgba[((static_cast<size_t>(top) + y) * photo.width + left) * 4], static_cast<size_t>(width) * 4,
                    &band.rgba[static_cast<size_t>(y) * width * 4]);
    }
    return band;
}

// The largest difference between two faces' boxes and landmarks, in frame pixels.
float largest_offset(const FaceDetection& a, const FaceDetection& b) {
    float most = std::max({std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.w - b.w), std::abs(a.h - b.h)});
    for (int k = 0; k < 10; ++k) most = std::max(most, std::abs(a.landmarks[k] - b.landmarks[k]));
    return most;
}

// The model run on the letterbox's content only (640 x 384 at 16:9) finds the faces of the whole
// square, on bands of our photographs cut as the pipeline cuts a camera picture for a 16:9 output: every
// face of the full run whose box ends at least two cells of the coarsest stride (64 input rows) above the
// content's bottom edge is found again within a pixel and 0.01 in score, and nothing else is found.
// Nearer the edge the two runs can differ, since the model's view there ends at the input's edge instead
// of in black rows. Measured: the faces clear of it agree within 0.7 frame pixels and 0.0005 in score; a
// face 33 input rows above it within 1.6 pixels; faces cut by the frame's bottom edge, whose boxes reach
// below the picture, by up to 13 pixels in the box's height (below the picture, mostly) and 0.09 in score
// (0.83 -> 0.74). Those are listed and only asked to be found again, overlapping themselves by more than
// a half and still above the score threshold.
TEST_F(MaskModelsOnPhotos, FacesOnTheLetterboxContentAgreeWithTheWholeSquare) {
    std::vector<std::string> photos = {"astronaut.png", "face.jpg", "640px-IceBlockNearJoekullsarlon.jpg"};
    for (const char* name : {"grace_hopper_512x512.jpg", "bar55.jpg", "bar55_2.jpg", "jesper.jpg", "jesper_2.jpg",
                             "new_wave_2.jpg", "pool.jpg", "face_swapped.jpg", "image1.png", "image2.png", "faces.jpg"}) {
        photos.push_back(std::string("portraits/") + name);
    }
    int compared = 0, near_edge = 0;
    float most_offset = 0.0f, most_score = 0.0f;
    for (const std::string& name : photos) {
        const Picture photo = testing::load_test_picture(name);
        if (photo.rgba.empty()) {
            ADD_FAILURE() << name << " is missing (run scripts/setup)";
            continue;
        }
        for (const float from_top : {0.0f, 0.5f, 1.0f}) {
            const Picture band = band_16_9(photo, from_top);
            const Picture input = testing::face_input_of(band);
            const float s = testing::letterbox_scale_of(band);
            const FaceInputSize content = face_input_size(band.width, band.height);
            const float content_bottom = std::round(s * static_cast<float>(band.height));
            std::vector<FaceDetection> whole, part;
            models_.face_input_zero_rows.clear();
            prepare_face_input_again(input.rgba.data(), models_.face_input.data(), &models_.face_input_zero_rows);
            ASSERT_TRUE(detect_faces(&models_, models_.face_input.data(), &whole, 1 / s));
            models_.face_input_zero_rows.clear();
            prepare_face_input_again(input.rgba.data(), models_.face_input.data(), &models_.face_input_zero_rows,
                                     content);
            ASSERT_TRUE(detect_faces(&models_, models_.face_input.data(), &part, 1 / s, content));
            const std::string where = name + " band at " + std::to_string(from_top) + " (" +
                                      std::to_string(band.width) + "x" + std::to_string(band.height) + ", input " +
                                      std::to_string(content.width) + "x" + std::to_string(content.height) + ")";
            std::vector<bool> matched(part.size(), false);
            for (const FaceDetection& face : whole) {
                // The same face in the other run: the one that overlaps it most.
                int best = -1;
                float best_overlap = 0.0f;
                for (size_t i = 0; i < part.size(); ++i) {
                    const float overlap = face_overlap(face, part[i]);
                    if (overlap > best_overlap) best_overlap = overlap, best = static_cast<int>(i);
                }
                const bool by_edge = (face.y + face.h) * s > content_bottom - 64.0f;
                const float score_off = best >= 0 ? std::abs(face.score - part[best].score) : 1.0f;
                const float offset = best >= 0 ? largest_offset(face, part[best]) : 1e9f;
                if (by_edge) {
                    ++near_edge;
                    std::printf("  near the bottom edge: %s: face at y %.0f..%.0f of %u rows: offset %.2f px, overlap "
                                "%.2f, score %.3f -> %.3f\n",
                                where.c_str(), face.y, face.y + face.h, band.height, offset, best_overlap, face.score,
                                best >= 0 ? part[best].score : 0.0f);
                    EXPECT_GT(best_overlap, 0.5f) << where;
                    if (best >= 0) {
                        EXPECT_GT(part[best].score, FACE_SCORE_THRESHOLD) << where;
                    }
                } else {
                    ++compared;
                    most_offset = std::max(most_offset, offset);
                    most_score = std::max(most_score, score_off);
                    EXPECT_LE(score_off, 0.01f) << where << ": face at " << face.x << ", " << face.y;
                    EXPECT_LE(offset, 1.0f) << where << ": face at " << face.x << ", " << face.y;
                }
                if (best >= 0) matched[static_cast<size_t>(best)] = true;
            }
            for (size_t i = 0; i < part.size(); ++i) {
                const bool by_edge = (part[i].y + part[i].h) * s > content_bottom - 64.0f;
                if (!matched[i]) {
                    std::printf("  only in the content run: %s: face at y %.0f..%.0f, score %.3f\n", where.c_str(),
                                part[i].y, part[i].y + part[i].h, part[i].score);
                    if (!by_edge) ADD_FAILURE() << where << ": a face only the content run finds, at " << part[i].y;
                }
            }
        }
    }
    std::printf("  %d faces clear of the bottom edge: largest offset %.3f px, largest score difference %.4f; %d near "
                "the edge\n",
                compared, most_offset, most_score, near_edge);
    EXPECT_GT(compared, 10) << "too few faces to compare";
}

// Pins the names, element type and shapes that the segmentation code relies on, so that a model
// file with another layout fails here and not as a strange mask. The runtime reports success as a
// null status, hence the comparisons with nullptr.
TEST_F(MaskModelsOnPhotos, SegmentationModelHasThePublishedInterface) {
    const OrtApi* ort = ort_api();
    // The default allocator belongs to the runtime and is not released here; it is needed to give
    // back the name strings.
    OrtAllocator* allocator = nullptr;
    ASSERT_EQ(ort->GetAllocatorWithDefaultOptions(&allocator), nullptr);
    const struct {
        bool input;
        const char* name;
        std::vector<int64_t> shape;
    } ends[] = {{true, "input_29", {1, 256, 256, 3}}, {false, "Identity", {1, 256, 256, 6}}};
    // The same checks serve both ends of the model; `end.input` only chooses between the input and
    // the output call of each pair.
    for (const auto& end : ends) {
        OrtSession* session = models_.segmentation_session;
        size_t count = 0;
        ASSERT_EQ(end.input ? ort->SessionGetInputCount(session, &count) : ort->SessionGetOutputCount(session, &count),
                  nullptr);
        ASSERT_EQ(count, 1u) << end.name;
        char* name = nullptr;
        ASSERT_EQ(end.input ? ort->SessionGetInputName(session, 0, allocator, &name)
                            : ort->SessionGetOutputName(session, 0, allocator, &name),
                  nullptr);
        EXPECT_STREQ(name, end.name);
        // The runtime allocated the name with this allocator, so it has to be freed with it and
        // only after the comparison.
        allocator->Free(allocator, name);
        OrtTypeInfo* type = nullptr;
        ASSERT_EQ(end.input ? ort->SessionGetInputTypeInfo(session, 0, &type)
                            : ort->SessionGetOutputTypeInfo(session, 0, &type),
                  nullptr);
        // A view into `type`, not an object of its own: it is not released separately and must not
        // be used once `type` has been.
        const OrtTensorTypeAndShapeInfo* tensor = nullptr;
        ASSERT_EQ(ort->CastTypeInfoToTensorInfo(type, &tensor), nullptr);
        ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        ASSERT_EQ(ort->GetTensorElementType(tensor, &element), nullptr);
        EXPECT_EQ(element, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) << end.name;
        // The number of dimensions has to be asked first, because the vector must have its full
        // size before GetDimensions writes into it.
        size_t dims = 0;
        ASSERT_EQ(ort->GetDimensionsCount(tensor, &dims), nullptr);
        std::vector<int64_t> shape(dims);
        ASSERT_EQ(ort->GetDimensions(tensor, shape.data(), dims), nullptr);
        EXPECT_EQ(shape, end.shape) << end.name;
        ort->ReleaseTypeInfo(type);
    }
}

// The generated stand-in's classes on painted colours (inside a person and behind one) are tested with
// its generator: tools/segmentation/test_standin.py.

// Every measurable face of the portraits that set-up fetches (tools/mask_eval prints the same figures).
TEST_F(MaskModelsOnPhotos, SkinOfThePortraitsIsClassedAsSkinAndTheirHairLinesBrowsAndLipsLessOften) {
    // Runs the full mask build on each portrait and averages the share classed as skin per region
    // over all measurable faces. Skin regions have lower limits; hair line, brows and lips have
    // upper ones.
    const std::string folder = std::string(testing::test_data_dir()) + "/portraits/";
    const char* photos[] = {"bar55.jpg",  "bar55_2.jpg",   "face_swapped.jpg", "grace_hopper_512x512.jpg",
                            "image1.png", "image2.png",    "jesper.jpg",       "jesper_2.jpg",
                            "new_wave_2.jpg"};
    int faces = 0;
    float skin_sum = 0, hair_sum = 0, brow_sum = 0, lip_sum = 0;
    for (const char* name : photos) {
        const Picture photo = testing::load_picture_file(folder + name);
        ASSERT_FALSE(photo.rgba.empty()) << name << " (run scripts/setup)";
        const Picture seg = testing::segmentation_input_of(photo);
        const Picture face = testing::face_input_of(photo);
        std::vector<uint8_t> mask(MASK_PIXELS);
        // build_mask keeps counters, faces and the previous mask from frame to frame. Without a
        // new state the faces or the mask of one portrait could carry over into the next.
        mask_models_close(&models_);
        ASSERT_TRUE(mask_models_open(&models_, SEG_MODEL.c_str(), FACE_MODEL.c_str(), 0));
        ASSERT_TRUE(build_mask(&models_, seg.rgba.data(), face.rgba.data(), testing::letterbox_scale_of(photo),
                               photo.width, photo.height, mask.data()));
        for (const auto& detection : models_.last_faces) {
            // Skipped faces enter neither the sums nor the count, so they do not shift the
            // averages.
            if (!testing::face_is_measurable(detection, 100)) continue;
            const auto regions = testing::measure_face(detection, models_.class_mask.data(), mask.data(), photo.width,
                                                       photo.height);
            faces += 1;
            using testing::FaceRegion;
            // Cheeks are what the smoothing is for: each holds at least 70 % skin on every face, in
            // shadow and in warm light alike.
            for (const auto cheek : {FaceRegion::RightCheek, FaceRegion::LeftCheek}) {
                // Checked for each cheek of each face, so one poor cheek fails the test even when
                // the averages below are good.
                EXPECT_GE(regions[static_cast<int>(cheek)].classed, 0.7f)
                    << name << " " << testing::face_region_name(cheek);
            }
            // Regions the frame cuts off (jesper.jpg's forehead) are not measured.
            float skin = 0;
            int skin_regions = 0;
            // The first four region numbers are the skin regions. An unmeasured one is left out of
            // the divisor too: 0.9, 0.8 and 1.0 with one missing give 2.7 / 3 = 0.9, where
            // dividing by four would give 0.675.
            for (int r = 0; r < 4; ++r) {
                if (!regions[r].measured) continue;
                skin += regions[r].classed;
                skin_regions += 1;
            }
            // Guards the division below: a face with none of its skin regions measured would
            // otherwise give 0 / 0.
            ASSERT_GT(skin_regions, 0) << name;
            EXPECT_GE(skin / skin_regions, 0.8f) << name << " face " << faces;
            // The mean of the face is added, not its regions one by one, so a face with a region
            // cut off weighs as much as a complete one.
            skin_sum += skin / skin_regions;
            hair_sum += regions[static_cast<int>(FaceRegion::HairLine)].classed;
            // The two brows are averaged first, so that they count as one region per face like the
            // hair line and the lips.
            brow_sum += (regions[static_cast<int>(FaceRegion::RightBrow)].classed +
                         regions[static_cast<int>(FaceRegion::LeftBrow)].classed) / 2;
            lip_sum += regions[static_cast<int>(FaceRegion::Lips)].classed;
        }
    }
    // Nine photographs give at least eleven faces, so some hold several. The count is fatal
    // because it is the divisor below, and because averages over fewer faces would not be
    // comparable with the limits.
    ASSERT_GE(faces, 11);
    // Stricter than the 0.8 asked of a single face: one difficult portrait may fall short, the
    // group may not.
    EXPECT_GE(skin_sum / faces, 0.9f);
    // Ceilings on what is taken for skin: a colour rule alone takes most of it (hair line 77 %, eyebrows
    // 99 %, lips 82 %); brightness against the skin nearby helps the hair line, redness against it the
    // lips, and texture all three.
    EXPECT_LE(hair_sum / faces, 0.42f);
    EXPECT_LE(brow_sum / faces, 0.78f);
    EXPECT_LE(lip_sum / faces, 0.65f);
}

// Counts the set mask pixels inside and outside the detected face box, in percent of each area, so
// the test depends on no single pixel.
TEST_F(MaskModelsOnPhotos, BuiltMaskCoversTheAstronautsFaceAndLittleElse) {
    const Picture photo = testing::load_test_picture("astronaut.png");
    ASSERT_FALSE(photo.rgba.empty());
    const Picture seg = testing::segmentation_input_of(photo);
    const Picture face = testing::face_input_of(photo);
    std::vector<uint8_t> mask(MASK_PIXELS);
    ASSERT_TRUE(build_mask(&models_, seg.rgba.data(), face.rgba.data(), testing::letterbox_scale_of(photo),
                           photo.width, photo.height, mask.data()));
    // Exactly one face, or the box taken below would be missing or ambiguous.
    ASSERT_EQ(models_.last_faces.size(), 1u);
    const FaceDetection& box = models_.last_faces[0];
    // The face box from the eyes down (above them her fringe covers the forehead: hair, not skin).
    const float eyes_y = std::max(box.landmarks[1], box.landmarks[3]);
    int inside = 0, inside_set = 0, outside = 0, outside_set = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Maps the centre of a mask pixel to the photograph: at a width of 512, column 111
            // becomes 111.5 * 2 = 223. The half keeps the mapping from leaning towards the upper
            // left.
            const float fx = (x + 0.5f) * photo.width / 256, fy = (y + 0.5f) * photo.height / 256;
            const bool in_box = fx >= box.x && fx < box.x + box.w && fy >= box.y && fy < box.y + box.h;
            // Box pixels above the eyes count neither as inside nor as outside; the fringe there
            // would spoil both figures.
            if (in_box && fy < eyes_y) continue;
            // The mask has soft edges, so a pixel counts as set from the upper half of its range,
            // 128 and up.
            const bool set = mask[y * 256 + x] > 127;
            (in_box ? inside : outside) += 1;
            (in_box ? inside_set : outside_set) += set;
        }
    }
    // Eye and mouth holes take about a third of it.
    EXPECT_GT(inside_set, inside * 45 / 100) << inside_set << " of " << inside << " inside the face box below the eyes";
    // At most about 2 % of the area outside the box may be set, which leaves some room for the
    // neck and soft edges.
    EXPECT_LT(outside_set, outside / 50) << outside_set << " of " << outside << " outside it";
}

// The photograph turned by `angle` (radians, clockwise on the screen) about its centre, nearest pixel;
// corners from outside it are black.
Picture turned(const Picture& photo, float angle) {
    Picture out{std::vector<uint8_t>(photo.rgba.size(), 0), photo.width, photo.height};
    const float c = std::cos(angle), s = std::sin(angle);
    const float cx = photo.width / 2.0f, cy = photo.height / 2.0f;
    for (uint32_t y = 0; y < photo.height; ++y) {
        for (uint32_t x = 0; x < photo.width; ++x) {
            const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            const float sx = cx + c * dx + s * dy, sy = cy - s * dx + c * dy;
            if (sx < 0 || sy < 0 || sx >= photo.width || sy >= photo.height) continue;
            const size_t from = (static_cast<size_t>(sy) * photo.width + static_cast<size_t>(sx)) * 4;
            std::copy_n(&photo.rgba[from], 4, &out.rgba[(static_cast<size_t>(y) * photo.width + x) * 4]);
        }
    }
    return out;
}

void contour_centre(const FaceMesh& mesh, const uint16_t (&contour)[16], float* x, float* y) {
    *x = *y = 0;
    for (const uint16_t point : contour) {
        *x += mesh.points[point][0] / 16;
        *y += mesh.points[point][1] / 16;
    }
}

// The landmark network on faces of dark, brown and light skin, one of them turned by 25 degrees: each
// face the detector finds is confirmed, its mesh lies in the detector's box and the mesh's eyes on the
// detector's eyes, which checks the crop's placement, its turn and the way back to the frame; a crop of
// a landscape is not taken for a face. (On the turned face the detector's eyes are up to 0.27 eye
// distances off, turned only 17 degrees, while the mesh's are turned 25: there the eyes are compared with
// the detector's eyes of the upright photograph, turned with it.)
TEST_F(MaskModelsOnPhotos, LandmarksOfEachFaceLieInItsBoxWithTheEyesOnTheDetectorsEyes) {
    ASSERT_TRUE(mask_models_open_landmarks(&models_, LANDMARK_MODEL.c_str()));
    const struct {
        const char* photo;
        float angle;
    } cases[] = {{"portraits/image1.png", 0},           {"portraits/image2.png", 0},
                 {"portraits/grace_hopper_512x512.jpg", 0}, {"portraits/new_wave_2.jpg", 0},
                 {"astronaut.png", 0},                  {"astronaut.png", 0.436f},
                 {"portraits/bar55.jpg", 0}};
    std::vector<float> output(LANDMARK_OUTPUT_FLOATS);
    float logit = 0;
    int faces_checked = 0;
    for (const auto& c : cases) {
        const Picture original = testing::load_test_picture(c.photo);
        ASSERT_FALSE(original.rgba.empty()) << c.photo << " (run scripts/setup)";
        const Picture photo = c.angle != 0 ? turned(original, c.angle) : original;
        const Picture letterbox = testing::face_input_of(photo);
        const std::string name = std::string(c.photo) + (c.angle != 0 ? " turned" : "");
        std::vector<FaceDetection> upright;
        if (c.angle != 0) {
            upright = faces_in(original);
            ASSERT_EQ(upright.size(), 1u) << name;
        }
        for (const FaceDetection& face : faces_in(photo)) {
            float eyes[4] = {face.landmarks[0], face.landmarks[1], face.landmarks[2], face.landmarks[3]};
            for (size_t k = 0; k < 2 && !upright.empty(); ++k) {
                const float px = upright[0].landmarks[2 * k] - photo.width / 2.0f;
                const float py = upright[0].landmarks[2 * k + 1] - photo.height / 2.0f;
                eyes[2 * k] = photo.width / 2.0f + std::cos(c.angle) * px - std::sin(c.angle) * py;
                eyes[2 * k + 1] = photo.height / 2.0f + std::sin(c.angle) * px + std::cos(c.angle) * py;
            }
            if (face.w < 60) continue;
            const FaceCrop crop = face_crop_from_detection(face);
            prepare_landmark_input(letterbox.rgba.data(), testing::letterbox_scale_of(photo), photo.width, photo.height,
                                   crop, models_.landmark_input.data());
            ASSERT_TRUE(run_face_landmarks(&models_, output.data(), &logit)) << name;
            FaceMesh mesh;
            face_mesh_from_output(output.data(), logit, crop, &mesh);
            faces_checked += 1;
            EXPECT_GE(mesh.presence, FACE_PRESENCE_THRESHOLD) << name;
            const float d = std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
            float x, y;
            contour_centre(mesh, RIGHT_EYE_CONTOUR, &x, &y);
            EXPECT_LT(std::hypot(x - eyes[0], y - eyes[1]), 0.2f * d) << name << " right eye";
            contour_centre(mesh, LEFT_EYE_CONTOUR, &x, &y);
            EXPECT_LT(std::hypot(x - eyes[2], y - eyes[3]), 0.2f * d) << name << " left eye";
            int inside = 0;
            for (const auto& p : mesh.points) {
                inside += p[0] >= face.x - 0.15f * face.w && p[0] <= face.x + 1.15f * face.w &&
                          p[1] >= face.y - 0.15f * face.h && p[1] <= face.y + 1.15f * face.h;
            }
            EXPECT_GE(inside, LANDMARK_POINTS * 95 / 100) << name;
        }
    }
    EXPECT_GE(faces_checked, 8);

    const Picture landscape = testing::load_test_picture("640px-IceBlockNearJoekullsarlon.jpg");
    ASSERT_FALSE(landscape.rgba.empty());
    const Picture letterbox = testing::face_input_of(landscape);
    const FaceCrop crop{landscape.width / 2.0f, landscape.height / 2.0f, 150, 0};
    prepare_landmark_input(letterbox.rgba.data(), testing::letterbox_scale_of(landscape), landscape.width,
                           landscape.height, crop, models_.landmark_input.data());
    ASSERT_TRUE(run_face_landmarks(&models_, output.data(), &logit));
    FaceMesh mesh;
    face_mesh_from_output(output.data(), logit, crop, &mesh);
    EXPECT_LT(mesh.presence, FACE_PRESENCE_THRESHOLD);
}

// The mask built with the landmark network on the test portraits (faces of dark, brown and light skin,
// in warm room light and daylight) against the one from the detector's geometry: the skin of cheeks,
// forehead and chin (regions placed from the detector's points) is covered on every face, the brows,
// lips and eyes are left out.
TEST_F(MaskModelsOnPhotos, WithLandmarksTheMaskTakesTheFacesSkinAndLeavesBrowsEyesAndLipsOut) {
    auto measure = [&](bool landmarks, float* skin_least, float* skin_mean, float* brows, float* lips, int* eyes_set) {
        int faces = 0;
        *skin_least = 1;
        *skin_mean = *brows = *lips = 0;
        *eyes_set = 0;
        for (const auto& entry : std::filesystem::directory_iterator(std::string(testing::test_data_dir()) + "/portraits")) {
            const Picture photo = testing::load_picture_file(entry.path().string());
            if (photo.rgba.empty()) continue;
            MaskModels& models = models_;
            models.segmentation_counter = models.detection_counter = models.landmark_counter = 0;
            models.class_mask.clear();
            models.previous_mask.clear();
            models.have_faces = false;
            models.landmarks_ready = landmarks;
            std::vector<uint8_t> mask(MASK_PIXELS);
            const Picture seg = testing::segmentation_input_of(photo), face_input = testing::face_input_of(photo);
            EXPECT_TRUE(build_mask(&models, seg.rgba.data(), face_input.rgba.data(), testing::letterbox_scale_of(photo),
                                   photo.width, photo.height, mask.data()));
            for (const FaceDetection& face : models.last_faces) {
                if (!testing::face_is_measurable(face, 100)) continue;
                const auto regions = testing::measure_face(face, models.class_mask.data(), mask.data(), photo.width,
                                                           photo.height);
                float skin = 0;
                int skin_regions = 0;
                for (int r = 0; r < 4; ++r) {
                    if (!regions[r].measured) continue;
                    skin += regions[r].masked;
                    skin_regions += 1;
                }
                if (skin_regions == 0) continue;
                faces += 1;
                *skin_least = std::min(*skin_least, skin / skin_regions);
                *skin_mean += skin / skin_regions;
                *brows += (regions[static_cast<int>(FaceRegion::RightBrow)].masked +
                           regions[static_cast<int>(FaceRegion::LeftBrow)].masked) / 2;
                *lips += regions[static_cast<int>(FaceRegion::Lips)].masked;
                for (int eye = 0; eye < 2; ++eye) {
                    const int x = static_cast<int>(face.landmarks[2 * eye] * 256 / photo.width);
                    const int y = static_cast<int>(face.landmarks[2 * eye + 1] * 256 / photo.height);
                    *eyes_set += mask[static_cast<size_t>(y) * 256 + x] >= 128;
                }
            }
        }
        *skin_mean /= faces;
        *brows /= faces;
        *lips /= faces;
        return faces;
    };
    float least, mean, brows, lips, ellipse_least, ellipse_mean, ellipse_brows, ellipse_lips;
    int eyes, ellipse_eyes;
    ASSERT_TRUE(mask_models_open_landmarks(&models_, LANDMARK_MODEL.c_str()));
    const int faces = measure(true, &least, &mean, &brows, &lips, &eyes);
    ASSERT_EQ(measure(false, &ellipse_least, &ellipse_mean, &ellipse_brows, &ellipse_lips, &ellipse_eyes), faces);
    ASSERT_GE(faces, 11);
    // Measured: 97 % on average, 78 % at the least (the ellipse: 83 % and 75 %); brows 7 %, lips 2 %.
    EXPECT_GE(mean, 0.92f);
    EXPECT_GE(least, 0.75f);
    EXPECT_GE(mean, ellipse_mean + 0.08f);
    EXPECT_LE(brows, 0.12f);
    EXPECT_LE(lips, 0.08f);
    EXPECT_EQ(eyes, 0);
}

// The product's worker with the real models on the astronaut photograph.
class RealMaskWorker : public ::testing::Test {
protected:
    // Stops the worker even when an assertion ended the test early, so no mask thread lives on
    // into the next test. After a test that stops the worker itself, this is a second stop.
    void TearDown() override { mask_worker_stop(); }

    // Submits the photograph's inputs (at most `frames` times, one every 33 ms) until a mask comes back.
    int frames_until_mask(const Picture& photo, int frames, std::vector<uint8_t>* mask) {
        // The two textures outlive the loop and are submitted again for every frame, so a worker
        // that is still opening its sessions gets another chance with the next one.
        GpuTexture seg = testing::texture_of(testing::segmentation_input_of(photo).rgba, 256, 256);
        GpuTexture face = testing::texture_of(testing::face_input_of(photo).rgba, 640, 640);
        for (int frame = 1; frame <= frames; ++frame) {
            mask_worker_submit(&seg, &face, photo.width, photo.height);
            // With this pause, 150 frames wait for about 5 seconds and 20 frames for about 0.7,
            // plus the time the calls take.
            std::this_thread::sleep_for(33ms);
            // Frames are numbered from 1, which leaves 0 free to say that no mask came.
            if (mask_worker_take_mask(mask->data(), 256, 256)) return frame;
        }
        return 0;
    }
};

TEST_F(RealMaskWorker, AMaskOfTheAstronautArrivesWithinAFewFrames) {
    const Picture photo = testing::load_test_picture("astronaut.png");
    ASSERT_TRUE(mask_worker_start(nullptr, SEG_MODEL.c_str(), FACE_MODEL.c_str()));
    // Starts at zero, so a high value in the face can come only from the worker's mask.
    std::vector<uint8_t> mask(MASK_PIXELS, 0);
    // The sessions open on the mask thread first; under sanitizers everything is slower.
    const int frame = frames_until_mask(photo, 150, &mask);
    // Fatal, because without a mask the pixels read below would still be the zeros from above.
    ASSERT_GT(frame, 0) << "no mask";
    // Face centre from the landmarks measured above: about (222, 125) in a 512 x 512 frame.
    EXPECT_GT(mask[(125 * 256 / 512) * 256 + 222 * 256 / 512], 127);
    // Column 10, row 10 is background and has to be exactly 0: the softening at the edge of the
    // face must not reach this far.
    EXPECT_EQ(mask[10 * 256 + 10], 0);
}

// The worker opens the landmark network beside the face model; without a usable one there, masks still
// arrive (from the detector's geometry) after one error line.
TEST_F(RealMaskWorker, OpensTheLandmarkFileBesideTheFaceModelAndWorksWithoutIt) {
    const Picture photo = testing::load_test_picture("astronaut.png");
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumora-worker-models-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const std::string& model : {SEG_MODEL, FACE_MODEL}) {
        const std::filesystem::path copy = folder / std::filesystem::path(model).filename();
        std::filesystem::copy_file(model, copy, std::filesystem::copy_options::overwrite_existing);
        // Set-up leaves some models read-only, which Windows would not let the test remove.
        std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    const struct {
        const char* name;
        std::string face_model;
        const char* line;
    } cases[] = {
        {"beside the models", FACE_MODEL, "[lumora info] brisela ort: landmark session ok\n"},
        {"none beside", (folder / "face_detection_yunet_2023mar.onnx").string(),
         "[lumora error] brisela ort: landmark session: "},
    };
    for (const auto& c : cases) {
        testing::StderrCapture capture;
        ASSERT_TRUE(mask_worker_start(nullptr, SEG_MODEL.c_str(), c.face_model.c_str())) << c.name;
        std::vector<uint8_t> mask(MASK_PIXELS, 0);
        EXPECT_GT(frames_until_mask(photo, 150, &mask), 0) << c.name;
        EXPECT_GT(mask[(125 * 256 / 512) * 256 + 222 * 256 / 512], 127) << c.name;
        mask_worker_stop();
        const std::string text = capture.text();
        EXPECT_EQ(testing::count_of(text, c.line), 1u) << c.name << "\n" << text;
        EXPECT_EQ(testing::count_of(text, "[lumora error]"), std::string(c.line).find("error") != std::string::npos ? 1u : 0u)
            << c.name << "\n" << text;
    }
    std::filesystem::remove_all(folder);
}

TEST_F(RealMaskWorker, AMissingFaceModelLogsWhyAndNeverProducesAMask) {
    const Picture photo = testing::load_test_picture("astronaut.png");
    testing::StderrCapture capture;
    // Starting succeeds although the file is missing, because the sessions open afterwards on the
    // mask thread. The failure shows only in the log and in the mask that never comes.
    ASSERT_TRUE(mask_worker_start(nullptr, SEG_MODEL.c_str(), MISSING_MODEL.c_str()));
    std::vector<uint8_t> mask(MASK_PIXELS, 0);
    EXPECT_EQ(frames_until_mask(photo, 20, &mask), 0);
    // The mask thread has ended after the stop, so the text taken next holds everything it logged.
    mask_worker_stop();
    const std::string text = capture.text();
    // One line despite up to 20 submitted frames: the worker gives up after the first failed
    // opening and does not fill the log.
    EXPECT_EQ(testing::count_of(text, "[lumora error] brisela ort: yunet session: "), 1u) << text;
    EXPECT_EQ(testing::count_of(text, "[lumora error] brisela ort: init failed\n"), 1u) << text;
}

}  // namespace
}  // namespace lumora
