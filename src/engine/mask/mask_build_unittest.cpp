// The mask build with scripted model runs: cadences, the combine rules, face geometry, blur, the
// temporal blend and decay, rounding and the timing line.
#include "mask/mask_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/engine_test_support.h"

namespace lumora {
namespace {

// A face of w x h at (x, y) with its landmarks where a frontal face has them.
FaceDetection make_face(float x, float y, float w, float h, float score) {
    FaceDetection face;
    face.x = x;
    face.y = y;
    face.w = w;
    face.h = h;
    // Pairs of x and y as fractions of the box, so the landmarks move and scale with it. For
    // make_face(400, 300, 400, 400) the third pair lands at (600, 540), the point the tests below
    // probe as the nose, and the midpoint of the last two pairs at (600, 620), the mouth.
    const float points[10] = {0.3f, 0.4f, 0.7f, 0.4f, 0.5f, 0.6f, 0.35f, 0.8f, 0.65f, 0.8f};
    for (int j = 0; j < 5; ++j) {
        face.landmarks[2 * j] = x + points[2 * j] * w;
        face.landmarks[2 * j + 1] = y + points[2 * j + 1] * h;
    }
    face.score = score;
    return face;
}

// Scripted model runs: every pixel's six class scores come from `scores`, the faces from `faces` (one
// entry per detection, the last one repeated).
struct ScriptedRuns {
    std::vector<float> scores = {0, 0, 0, 1, 0, 0};  // face skin everywhere
    std::vector<std::vector<FaceDetection>> faces = {{}};
    bool segment_fails = false;
    bool detect_fails = false;
    // The landmark network's answer for every face: a presence logit (the points all at the crop's
    // top-left corner), or a failing run.
    float presence_logit = -4.0f;
    bool landmarks_fail = false;
    std::vector<int> segment_builds, detect_builds, landmark_builds;
    int build = 0;
    float last_scale = 0;

    MaskModelRuns runs() {
        return {[this](MaskModels* models) {
                    segment_builds.push_back(build);
                    if (segment_fails) return false;
                    models->segmentation_output.resize(SEG_OUTPUT_FLOATS);
                    for (int p = 0; p < MASK_PIXELS; ++p) {
                        for (int c = 0; c < SEG_CLASSES; ++c) models->segmentation_output[p * SEG_CLASSES + c] = scores[c];
                    }
                    return true;
                },
                [this](MaskModels*, const float*, std::vector<FaceDetection>* out, float scale, FaceInputSize) {
                    detect_builds.push_back(build);
                    last_scale = scale;
                    if (detect_fails) return false;
                    const size_t n = std::min(detect_builds.size(), faces.size()) - 1;
                    *out = faces[n];
                    return true;
                },
                [this](MaskModels*, float* output, float* logit) {
                    landmark_builds.push_back(build);
                    if (landmarks_fail) return false;
                    std::fill(output, output + LANDMARK_OUTPUT_FLOATS, 0.0f);
                    *logit = presence_logit;
                    return true;
                }};
    }
};

// One run of builds with its own models, script, pictures and mask. Counters, class mask, faces
// and previous mask live in `models`, so a test that needs a new run makes a new Builder. The mask
// starts at 7, which is neither 0 nor 255, so a build that leaves it alone can be told from one
// that writes.
struct Builder {
    explicit Builder(uint32_t frame_width = 1280, uint32_t frame_height = 1280)
        : width(frame_width), height(frame_height), rgba256(256 * 256 * 4, 0), rgba640(640 * 640 * 4, 0),
          mask(MASK_PIXELS, 7) {
        // Lets the build past its readiness check without loading a session; the scripted runs
        // take the place of the sessions.
        models.ready = true;
    }
    bool build() {
        // Counted up before the runs are made, so the scripts record build numbers starting at 1,
        // as the header counts them.
        ++script.build;
        // The scale that fits the frame into the 640 x 640 picture: 0.5 for the default 1280 x
        // 1280 frame. The detector is handed the inverse, 2.
        const float s = std::min(640.0f / width, 640.0f / height);
        return build_mask_with(script.runs(), &models, rgba256.data(), rgba640.data(), s, width, height, mask.data());
    }
    // The mask byte at a frame point.
    uint8_t at(float frame_x, float frame_y) const {
        // Truncation picks the mask pixel that contains the point. In a 1280 x 1280 frame a mask
        // pixel covers 5 x 5 frame pixels, so (600, 540) reads column 120, row 108. The point must
        // lie inside the frame, as the index is not clamped.
        const int x = static_cast<int>(frame_x / width * 256);
        const int y = static_cast<int>(frame_y / height * 256);
        return mask[y * 256 + x];
    }
    uint32_t width, height;
    MaskModels models;
    ScriptedRuns script;
    std::vector<uint8_t> rgba256, rgba640, mask;
};

TEST(BuildMask, RunsSegmentationAndDetectionOnTheirCadences) {
    Builder builder;
    builder.script.faces = {{make_face(400, 400, 300, 300, 0.9f)}};
    // Fourteen builds reach the fifth segmentation and the fifth detection. Builds such as 4 and 5
    // run neither model and must still succeed from the kept class mask and faces.
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(builder.build());
    EXPECT_EQ(builder.script.segment_builds, (std::vector<int>{1, 2, 6, 10, 14}));
    EXPECT_EQ(builder.script.detect_builds, (std::vector<int>{1, 3, 6, 9, 12}));
    EXPECT_FLOAT_EQ(builder.script.last_scale, 2.0f);  // 1 / min(640 / 1280, 640 / 1280)
}

// Builds 4 and 5 run neither model and take the feathered plane of build 3; a frame of another size on
// such a build must be drawn again for that size, as a build that has no plane to take draws it.
TEST(BuildMask, ABuildWithoutAModelRunTakesTheLastFeatheringOnlyForItsFrameSize) {
    const std::vector<std::vector<FaceDetection>> faces = {{make_face(400, 300, 300, 300, 0.9f)}};
    Builder same, resized, drawn;
    for (Builder* builder : {&same, &resized, &drawn}) {
        builder->script.faces = faces;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(builder->build());
    }
    ASSERT_TRUE(same.build());
    resized.height = drawn.height = 720;
    ASSERT_TRUE(resized.build());
    drawn.models.feathered_ready = false;  // nothing to take
    ASSERT_TRUE(drawn.build());
    for (const Builder* builder : {&same, &resized, &drawn}) {
        EXPECT_EQ(builder->script.segment_builds, (std::vector<int>{1, 2}));
        EXPECT_EQ(builder->script.detect_builds, (std::vector<int>{1, 3}));
    }
    EXPECT_EQ(resized.mask, drawn.mask);
    EXPECT_NE(resized.mask, same.mask);  // the size changes the mask: the test can tell a stale plane

    // A build that takes the plane gives what drawing it again gives.
    ASSERT_TRUE(same.build());
    Builder fresh;
    fresh.script.faces = faces;
    for (int i = 0; i < 5; ++i) {
        if (i >= 3) fresh.models.feathered_ready = false;
        ASSERT_TRUE(fresh.build());
    }
    EXPECT_EQ(same.mask, fresh.mask);
}

TEST(BuildMask, FailedRunsBuildNothingAndTouchNothing) {
    Builder builder;
    builder.script.segment_fails = true;
    EXPECT_FALSE(builder.build());
    EXPECT_EQ(builder.mask, std::vector<uint8_t>(MASK_PIXELS, 7));
    // Segmentation is retried on the next build while no class mask exists.
    builder.script.segment_fails = false;
    // Now segmentation succeeds and detection fails, so the build stops halfway: the new class
    // mask stays in the models, while the output and the previous mask must remain as they were.
    builder.script.detect_fails = true;
    EXPECT_FALSE(builder.build());
    EXPECT_EQ(builder.script.segment_builds, (std::vector<int>{1, 2}));
    EXPECT_TRUE(builder.models.previous_mask.empty());
    EXPECT_EQ(builder.mask, std::vector<uint8_t>(MASK_PIXELS, 7));
    EXPECT_EQ(builder.models.class_mask.size(), static_cast<size_t>(MASK_PIXELS));  // kept

    // These two calls go through build_mask itself, with the product's runs. They can do so
    // without sessions because a null or unready MaskModels is turned away before a model runs.
    MaskModels not_ready;
    std::vector<uint8_t> mask(MASK_PIXELS, 7);
    EXPECT_FALSE(build_mask(&not_ready, builder.rgba256.data(), builder.rgba640.data(), 0.5f, 1280, 720, mask.data()));
    EXPECT_FALSE(build_mask(nullptr, builder.rgba256.data(), builder.rgba640.data(), 0.5f, 1280, 720, mask.data()));
}

// The graphics thread draws only the inputs of the models the next build runs, so the announcement must
// match the runs, through failed runs too (a failed segmentation leaves the detection counter alone).
TEST(BuildMask, AnnouncesWhichModelsTheNextBuildRuns) {
    Builder builder;
    builder.script.faces = {{make_face(400, 400, 300, 300, 0.9f)}};
    // Per build: whether segmentation, then detection, fails.
    const std::vector<std::pair<bool, bool>> failures = {
        {true, false}, {false, true}, {false, false}, {false, false}, {false, false}, {false, false},
        {false, false}, {true, false}, {false, false}, {false, true}, {false, false}, {false, false},
        {false, false}, {false, false}, {false, false}, {false, false}, {false, false}, {false, false}};
    for (size_t i = 0; i < failures.size(); ++i) {
        // Must be asked before the build, since the build moves the counters that the answer is
        // taken from.
        const MaskBuildNeeds needs = mask_build_needs(builder.models);
        // Growth of these lists shows whether a model was attempted. An attempt that fails still
        // counts, because the script records it before returning false.
        const size_t segmentations = builder.script.segment_builds.size();
        const size_t detections = builder.script.detect_builds.size();
        builder.script.segment_fails = failures[i].first;
        builder.script.detect_fails = failures[i].second;
        // The result is ignored on purpose: the scripted failures make some of these builds return
        // false, and what matters here is which models were attempted.
        builder.build();
        EXPECT_EQ(needs.segmentation, builder.script.segment_builds.size() > segmentations) << "build " << i + 1;
        // A failed segmentation ends the build before detection, whatever was announced.
        const bool detected = builder.script.detect_builds.size() > detections;
        // On build 1 both models are announced but segmentation fails, so the left side is false
        // and the detection list must not have grown.
        EXPECT_EQ(needs.detection && !(needs.segmentation && failures[i].first), detected) << "build " << i + 1;
    }
    // Guards against an empty success: announcements of nothing with no runs at all would match
    // each other in the loop above.
    EXPECT_GE(builder.script.segment_builds.size(), 5u);
    EXPECT_GE(builder.script.detect_builds.size(), 6u);
}

// The landmark network runs on every second detection build, once for each face taken (the five best
// of at least 16 pixels); the detections between follow the meshes with the boxes, and run the network
// again when a face cannot be followed.
TEST(BuildMask, RunsTheLandmarkNetworkOnEachTakenFaceEverySecondDetection) {
    Builder builder;
    builder.models.landmarks_ready = true;
    std::vector<FaceDetection> faces;
    for (int i = 0; i < 6; ++i) faces.push_back(make_face(20.0f + 200 * i, 100, 150, 150, 0.9f - 0.01f * i));
    faces.insert(faces.begin() + 2, make_face(600, 900, 15, 15, 0.95f));  // too small
    std::vector<FaceDetection> moved = faces;
    for (FaceDetection& face : moved) face.x += 20;  // followed
    std::vector<FaceDetection> jumped = moved;
    jumped[0].y += 400;                               // not followed: run again
    builder.script.faces = {faces, moved, faces, jumped, jumped, jumped};
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(builder.build());
        EXPECT_EQ(builder.models.last_meshes.size(), 5u) << "build " << i + 1;
    }
    // Detections on builds 1, 3, 6, 9, 12, 15.
    const std::vector<int> five_at = {1, 6, 9, 15};
    std::vector<int> expected;
    for (int build : five_at) expected.insert(expected.end(), 5, build);
    EXPECT_EQ(builder.script.landmark_builds, expected);
    // The followed mesh moved with its box (build 3's meshes, moved 20 pixels from build 1's).
    Builder still;
    still.models.landmarks_ready = true;
    still.script.faces = {faces};
    ASSERT_TRUE(still.build());
    Builder follows;
    follows.models.landmarks_ready = true;
    follows.script.faces = {faces, moved};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(follows.build());
    ASSERT_EQ(follows.script.landmark_builds.size(), 5u);
    EXPECT_FLOAT_EQ(follows.models.last_meshes[0].points[0][0], still.models.last_meshes[0].points[0][0] + 20);
    EXPECT_FLOAT_EQ(follows.models.last_meshes[0].points[0][1], still.models.last_meshes[0].points[0][1]);
}

// A face the network does not confirm, a failing landmark run (which ends the network's use for the
// run) and a run without the network all give the detector's geometry, byte for byte.
TEST(BuildMask, WithoutAConfirmedMeshTheFaceKeepsTheDetectorsGeometry) {
    const FaceDetection face = make_face(400, 300, 400, 400, 0.9f);
    Builder reference;
    reference.script.faces = {{face}};
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(reference.build());
    ASSERT_EQ(reference.at(600, 540), 255) << "nose";

    const struct {
        const char* name;
        float presence_logit;
        bool fails;
        std::vector<int> landmark_builds;
    } cases[] = {
        {"presence 0.02", -4.0f, false, {1, 6}},
        {"presence just under one half", -0.01f, false, {1, 6}},
        {"the run fails", 4.0f, true, {1}},
    };
    for (const auto& c : cases) {
        Builder builder;
        builder.models.landmarks_ready = true;
        builder.script.faces = {{face}};
        builder.script.presence_logit = c.presence_logit;
        builder.script.landmarks_fail = c.fails;
        for (int i = 0; i < 7; ++i) ASSERT_TRUE(builder.build()) << c.name;
        EXPECT_EQ(builder.mask, reference.mask) << c.name;
        EXPECT_EQ(builder.models.landmarks_ready, !c.fails) << c.name;
        EXPECT_EQ(builder.script.landmark_builds, c.landmark_builds) << c.name;
    }
}

TEST(BuildMask, SmoothsFaceSkinOnlyInsideTheFaceAndNeckMinusEyesAndMouth) {
    Builder builder;
    // The box spans x 400 to 800 and y 300 to 700. By the proportions in the neck test below, its
    // neck band covers y 700 to 900, so y 800 is inside and y 1200 is far beneath. The probes sit
    // away from region edges, where the feather (radius 2 mask pixels, or 10 frame pixels) would
    // give values between 0 and 255.
    const FaceDetection face = make_face(400, 300, 400, 400, 0.9f);
    builder.script.faces = {{face}};
    ASSERT_TRUE(builder.build());
    EXPECT_EQ(builder.at(600, 540), 255) << "nose";
    EXPECT_EQ(builder.at(400 + 0.3f * 400, 300 + 0.4f * 400), 0) << "right eye";
    EXPECT_EQ(builder.at(400 + 0.7f * 400, 300 + 0.4f * 400), 0) << "left eye";
    EXPECT_EQ(builder.at(600, 300 + 0.8f * 400), 0) << "mouth";
    EXPECT_EQ(builder.at(600, 800), 255) << "neck";
    EXPECT_EQ(builder.at(100, 100), 0) << "skin far from the face";
    EXPECT_EQ(builder.at(600, 1200), 0) << "below the neck band";
}

TEST(BuildMask, HairAndTiesWithHairAreNotSkin) {
    const struct {
        const char* name;
        std::vector<float> scores;
        uint8_t nose;
    } cases[] = {
        {"face skin", {0, 0, 0, 1, 0, 0}, 255},
        {"body skin", {0, 0, 1, 0, 0, 0}, 255},
        {"hair", {0, 1, 0, 0.5f, 0, 0}, 0},
        {"face skin tied with hair", {0, 0.7f, 0, 0.7f, 0, 0}, 0},
        {"face skin tied with body skin", {0, 0, 0.7f, 0.7f, 0, 0}, 255},
        {"background", {0.9f, 0, 0, 0.2f, 0, 0}, 0},
        {"other", {0, 0, 0, 0.2f, 0, 0.3f}, 0},
    };
    for (const auto& c : cases) {
        // A new Builder per case, because a class mask or previous mask left from the case before
        // would leak into the result.
        Builder builder;
        builder.script.scores = c.scores;
        builder.script.faces = {{make_face(400, 300, 400, 400, 0.9f)}};
        ASSERT_TRUE(builder.build()) << c.name;
        EXPECT_EQ(builder.at(600, 540), c.nose) << c.name;
    }
}

TEST(BuildMask, WithoutFacesTheMaskIsZeroAndAnOldMaskFades) {
    Builder never;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(never.build());
        // The mask held 7 before the first build, so zeros prove that a build without faces or an
        // earlier mask writes its output instead of skipping it.
        EXPECT_EQ(never.mask, std::vector<uint8_t>(MASK_PIXELS, 0));
    }

    // A face on detection 1 (builds 1, 2), gone from detection 2 (build 3) on.
    Builder leaving;
    leaving.script.faces = {{make_face(400, 300, 400, 400, 0.9f)}, {}};
    ASSERT_TRUE(leaving.build());
    const std::vector<float> first = leaving.models.previous_mask;
    ASSERT_TRUE(leaving.build());
    // Build 2 blends the same combination into the first: 0.55 a + 0.45 a.
    for (int p = 0; p < MASK_PIXELS; ++p) {
        // The expected value repeats the blend in float instead of using first[p], as the two
        // weighted parts need not add up to exactly the same number.
        ASSERT_FLOAT_EQ(leaving.models.previous_mask[p], 0.55f * first[p] + 0.45f * first[p]) << p;
    }
    std::vector<float> before = leaving.models.previous_mask;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(leaving.build());
        // Multiplied once per build, in the same float steps as the fade, so the comparison below
        // can ask for exact equality. A single factor of 0.85 to the tenth could round
        // differently.
        for (int p = 0; p < MASK_PIXELS; ++p) before[p] *= 0.85f;
    }
    EXPECT_EQ(leaving.models.previous_mask, before);
    const int nose = static_cast<int>(540.0f / 1280 * 256) * 256 + static_cast<int>(600.0f / 1280 * 256);
    EXPECT_EQ(leaving.mask[nose], mask_byte(before[nose]));
    // 0.85 to the tenth is about 0.197, so a nose that started at 255 ends near 50.
    EXPECT_NEAR(leaving.mask[nose], 0.197 * 255, 1.0);  // 0.85^10
}

TEST(BuildMask, UsesTheFiveBestFacesOfSixteenPixelsOrMore) {
    Builder builder;
    // Were this face dropped after the best five are chosen, it would take a slot and the face
    // with score 0.5 would be lost. The loop below expects that face, so the size filter has to
    // come first.
    std::vector<FaceDetection> faces = {make_face(20, 20, 15, 200, 0.99f)};  // too narrow, best score
    for (int i = 0; i < 6; ++i) faces.push_back(make_face(40 + 200.0f * i, 500, 100, 100, 0.9f - 0.1f * i));
    builder.script.faces = {faces};
    ASSERT_TRUE(builder.build());
    for (int i = 0; i < 6; ++i) {
        const uint8_t nose = builder.at(40 + 200.0f * i + 50, 560);
        if (i < 5) {
            // Not an exact 255: these faces are only 20 mask pixels wide, with the eye and mouth
            // centres 4 rows from the nose, so the feather may bring some of the holes' zeros into
            // this pixel.
            EXPECT_GT(nose, 100) << "face " << i;
        } else {
            EXPECT_EQ(nose, 0) << "the sixth face";
        }
    }
    EXPECT_EQ(builder.at(27, 120), 0) << "the 15-pixel face";
}

TEST(BuildMask, LogsTheMedianBuildTimeOnceAfterSixteenBuilds) {
    Builder builder;
    builder.script.faces = {{make_face(400, 300, 400, 400, 0.9f)}};
    testing::StderrCapture capture;
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(builder.build());
    // Read between the two loops to show that 15 samples are not enough. The 20 builds after it
    // cross 16 and go on to 35, which checks that the line is not repeated while the samples keep
    // counting.
    const int logged_after_15 = builder.models.median_logged;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(builder.build());
    const std::string text = capture.text();
    EXPECT_EQ(logged_after_15, 0);
    EXPECT_EQ(testing::count_of(text, "brisela gpu: mask median "), 1u) << text;
    EXPECT_NE(text.find(" ms n=16 (worker QPC around ORT+build, not a graphics-thread wait)\n"), std::string::npos);
    EXPECT_EQ(builder.models.sample_count, 35);
    EXPECT_GT(builder.models.last_build_ms, 0.0);
}

TEST(MaskGeometry, BlurRadiiFollowTheFrameSize) {
    const struct {
        uint32_t w, h;
        int32_t rx, ry;
    } cases[] = {{1280, 720, 2, 4}, {1920, 1080, 1, 3}, {640, 480, 5, 6}, {3840, 2160, 1, 1}, {256, 256, 12, 12}};
    for (const auto& c : cases) {
        EXPECT_EQ(mask_blur_radius(c.w), c.rx) << c.w;
        EXPECT_EQ(mask_blur_radius(c.h), c.ry) << c.h;
    }
}

TEST(MaskGeometry, MaskBytesRoundHalfAwayFromZeroAndClamp) {
    const struct {
        float value;
        uint8_t byte;
    } cases[] = {{0.5f, 128}, {0.0f, 0}, {1.0f, 255}, {1.7f, 255}, {-0.3f, 0}, {0.2f, 51}, {0.501f / 255, 1}};
    for (const auto& c : cases) EXPECT_EQ(mask_byte(c.value), c.byte) << c.value;
}

// The build converts its plane with mask_bytes: every value near each rounding boundary, the ends of
// the range and the values outside it must give value * 255 rounded half away from zero and clamped, in
// any position of the plane (the loop is vectorised, its tail is not). The rounding is worked out in
// double, where x + 0.5 is exact for every float x: mingw-w64's lroundf adds 0.5 in float and rounds
// 0.49999997 up.
TEST(MaskGeometry, MaskBytesOfAPlaneRoundHalfAwayFromZeroAtEveryBoundary) {
    std::vector<float> values = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1.0f, 1.0f, 2.0f,
                                 std::nextafter(1.0f, 2.0f), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    for (int k = 0; k <= 256; ++k) {
        // Values whose scaled form lies within a few hundred ulps of k + 0.5, and of k itself.
        for (const float centre : {(static_cast<float>(k) + 0.5f) / 255.0f, static_cast<float>(k) / 255.0f}) {
            float below = centre, above = centre;
            for (int step = 0; step < 300; ++step) {
                values.push_back(below);
                values.push_back(above);
                below = std::nextafter(below, -1.0f);
                above = std::nextafter(above, 2.0f);
            }
        }
    }
    auto expected = [](float value) {
        const float scaled = value * 255.0f;
        if (!(scaled > 0.0f)) return uint8_t{0};
        if (scaled >= 255.0f) return uint8_t{255};
        return static_cast<uint8_t>(std::min(std::floor(static_cast<double>(scaled) + 0.5), 255.0));
    };
    std::vector<uint8_t> bytes(values.size(), 7);
    mask_bytes(values.data(), bytes.data(), static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(bytes[i], expected(values[i])) << "value " << values[i] << " at " << i;
        ASSERT_EQ(mask_byte(values[i]), expected(values[i])) << "value " << values[i];
    }
    const float not_a_number = std::numeric_limits<float>::quiet_NaN();
    uint8_t byte = 7;
    mask_bytes(&not_a_number, &byte, 1);
    EXPECT_EQ(byte, 0);
}

// The build blurs its plane of 0s and 1s with blur_binary_rows: the floats must be blur_rows' own, bit
// for bit, for radii from 1 to beyond the row and rows of one pixel.
TEST(MaskGeometry, BinaryRowBlurGivesBlurRowsFloatsBitForBit) {
    const struct {
        int w, h, r;
    } cases[] = {{256, 8, 2}, {256, 8, 4}, {37, 5, 6}, {5, 3, 40}, {1, 4, 3}, {9, 2, 4}};
    std::mt19937 random(11);
    for (const auto& c : cases) {
        for (const int density : {2, 10, 90}) {  // per cent of ones
            std::vector<uint8_t> ones(static_cast<size_t>(c.w) * c.h);
            std::vector<float> plane(ones.size());
            for (size_t i = 0; i < ones.size(); ++i) {
                ones[i] = static_cast<int>(random() % 100) < density ? 1 : 0;
                plane[i] = ones[i];
            }
            std::vector<float> reference(ones.size()), binary(ones.size(), -1.0f);
            blur_rows(reference.data(), plane.data(), c.w, c.h, c.r);
            blur_binary_rows(binary.data(), ones.data(), c.w, c.h, c.r);
            EXPECT_EQ(std::memcmp(reference.data(), binary.data(), sizeof(float) * reference.size()), 0)
                << c.w << " x " << c.h << " r " << c.r << " density " << density;
        }
    }
}

// The planes of class scores, one of `cases` after another over the whole plane (so that each case stands
// at every place of the four-pixel groups), give each case's skin byte.
struct SkinCase {
    std::vector<float> scores;
    uint8_t skin;
};
void expect_skin_classes(const std::vector<SkinCase>& cases) {
    std::vector<float> scores(SEG_OUTPUT_FLOATS, 0.0f);
    std::vector<uint8_t> mask(MASK_PIXELS, 9);
    auto case_at = [&](int p) -> const SkinCase& { return cases[static_cast<size_t>(p) % cases.size()]; };
    for (int p = 0; p < MASK_PIXELS; ++p) {
        for (int k = 0; k < SEG_CLASSES; ++k) scores[p * SEG_CLASSES + k] = case_at(p).scores[k];
    }
    skin_classes(scores.data(), mask.data());
    for (int p = 0; p < MASK_PIXELS; ++p) ASSERT_EQ(mask[p], case_at(p).skin) << p;
}

TEST(MaskGeometry, SkinClassesTakeTheFirstHighestClass) {
    expect_skin_classes({
        {{0.1f, 0.1f, 0.7f, 0.1f, 0, 0}, 255}, {{0.1f, 0.1f, 0.1f, 0.7f, 0, 0}, 255},
        {{0.1f, 0.7f, 0.1f, 0.1f, 0, 0}, 0},   {{0.3f, 0.3f, 0.3f, 0.3f, 0, 0}, 0},
        {{0, 0, 0.5f, 0.5f, 0, 0}, 255},       {{0, 0, 0.5f, 0.5f, 0.5f, 0}, 255},
        {{0, 0, 0.5f, 0.5f, 0.6f, 0}, 0},      {{0, 0, 0, 0.1f, 0, 0.2f}, 0},
    });
}

// A NaN score (a broken model's output) never wins a comparison, in whichever pixel of a group of four
// it stands: class 0 as NaN leaves the first finite class that beats nothing, a NaN skin class lets the
// next class decide.
TEST(MaskGeometry, SkinClassesPassOverNaNScores) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    expect_skin_classes({
        {{nan, 0.1f, 0.9f, 0, 0, 0}, 0},   // NaN first: nothing beats it, class 0 wins
        {{0.1f, 0.2f, nan, 0.5f, 0, 0}, 255},
        {{0.1f, 0.2f, 0.6f, nan, 0.7f, 0}, 0},
        {{0.1f, 0.2f, 0.6f, 0.1f, nan, nan}, 255},
        {{0.1f, 0.9f, nan, nan, 0, 0}, 0},
    });
}

TEST(MaskGeometry, EllipsesSetPixelsWithAnInsideSamplePoint) {
    // 8 x 8 plane over an 8 x 8 frame: a unit circle at (4, 4) reaches the samples at 3.75 and 4.25 only.
    std::vector<uint8_t> plane(64, 0);
    // With a radius of 0.3 the sample at (3.75, 3.75), about 0.354 from the centre, would be
    // missed. Raising the radii to 1 keeps a tiny ellipse from vanishing between samples.
    fill_ellipse(plane.data(), 8, 8, 8, 8, 4, 4, 0.3f, 0.3f);  // radii raised to 1
    std::vector<uint8_t> expected(64, 0);
    for (int y : {3, 4}) {
        for (int x : {3, 4}) expected[y * 8 + x] = 255;
    }
    EXPECT_EQ(plane, expected);

    // Never clears; an ellipse mostly outside the plane is clipped, one wholly outside draws nothing.
    fill_ellipse(plane.data(), 8, 8, 8, 8, -100, -100, 5, 5);
    EXPECT_EQ(plane, expected);
    // Centred on the plane's corner, so just a quarter of it is visible. Pixel (3, 3) lies more
    // than 4 from that corner, beyond the radius of 2, so its 255 can only be left from the first
    // call.
    fill_ellipse(plane.data(), 8, 8, 8, 8, 0, 0, 2, 2);
    EXPECT_EQ(plane[0], 255);
    EXPECT_EQ(plane[3 * 8 + 3], 255);

    // A 16 x 16 frame on the 8 x 8 plane: plane pixel (x, y) samples the frame at ((x + a) * 2, (y + b) * 2).
    std::vector<uint8_t> wide(64, 0);
    // The centre (8, 8) is (4, 4) on the plane. Plane column 2 ends at frame x = 6, which is 2
    // from the centre and beyond the radius of 1.2, so just the four middle pixels are set.
    fill_ellipse(wide.data(), 8, 8, 16, 16, 8, 8, 1.2f, 1.2f);
    std::vector<uint8_t> wide_expected(64, 0);
    for (int y : {3, 4}) {
        for (int x : {3, 4}) wide_expected[y * 8 + x] = 255;
    }
    EXPECT_EQ(wide, wide_expected);
}

int count_set(const std::vector<uint8_t>& plane) {
    int n = 0;
    for (uint8_t v : plane) n += v == 255;
    return n;
}

TEST(MaskGeometry, NeckBandHangsBelowTheClampedBoxTrimmedAtItsSides) {
    const struct {
        const char* name;
        FaceDetection face;
        int first_row, last_row, first_column, last_column;
    } cases[] = {
        // Frame = plane (256 x 256): rows with centres in [140, 190], columns in [54, 146].
        {"inside", make_face(50, 40, 100, 100, 0.9f), 140, 189, 54, 145},
        // Box clamped to x0 = 0, fw = 120: columns in [4.8, 115.2].
        {"left edge", make_face(-20, 40, 120, 100, 0.9f), 140, 189, 5, 114},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> area(MASK_PIXELS, 0), holes(MASK_PIXELS, 0), neck(MASK_PIXELS, 0);
        draw_face_regions(area.data(), holes.data(), neck.data(), 256, 256, 256, 256, &c.face);
        // The exact count (50 x 92 = 4600 for the first case), two opposite corners and their
        // outer neighbours together pin the rectangle's size and place.
        EXPECT_EQ(count_set(neck), (c.last_row - c.first_row + 1) * (c.last_column - c.first_column + 1)) << c.name;
        EXPECT_EQ(neck[c.first_row * 256 + c.first_column], 255) << c.name;
        EXPECT_EQ(neck[c.last_row * 256 + c.last_column], 255) << c.name;
        EXPECT_EQ(neck[(c.first_row - 1) * 256 + c.first_column], 0) << c.name;
        EXPECT_EQ(neck[(c.last_row + 1) * 256 + c.last_column], 0) << c.name;
        EXPECT_EQ(neck[c.first_row * 256 + c.first_column - 1], 0) << c.name;
        EXPECT_EQ(neck[c.first_row * 256 + c.last_column + 1], 0) << c.name;
        EXPECT_GT(count_set(area), 0) << c.name;
        EXPECT_GT(count_set(holes), 0) << c.name;
    }

    // A box that is less than 16 pixels wide once clamped draws nothing.
    std::vector<uint8_t> area(MASK_PIXELS, 0), holes(MASK_PIXELS, 0), neck(MASK_PIXELS, 0);
    // The detection itself is 100 wide, so it is the width left after clamping to the frame that
    // must be tested against 16.
    const FaceDetection edge = make_face(245, 40, 100, 100, 0.9f);  // fw = 256 - 245 = 11
    draw_face_regions(area.data(), holes.data(), neck.data(), 256, 256, 256, 256, &edge);
    EXPECT_EQ(count_set(area) + count_set(holes) + count_set(neck), 0);
}

// The box filter against a direct sum over the window.
TEST(MaskGeometry, BoxBlursMatchADirectSumWithClampedEdges) {
    // Unequal sides make a mix-up of width and height show. The fixed seed below makes a failure
    // repeatable.
    const int w = 37, h = 23;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> src(w * h);
    for (float& v : src) v = unit(random);
    // Radius 40 is larger than both sides, so each window runs past both edges and the clamping is
    // tested on both ends at once.
    for (int r : {1, 2, 6, 40}) {
        std::vector<float> rows(w * h), columns(w * h);
        blur_rows(rows.data(), src.data(), w, h, r);
        blur_columns(columns.data(), src.data(), w, h, r);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double along_row = 0, along_column = 0;
                for (int k = -r; k <= r; ++k) {
                    along_row += src[y * w + std::clamp(x + k, 0, w - 1)];
                    along_column += src[std::clamp(y + k, 0, h - 1) * w + x];
                }
                // A tolerance and not equality, since the filter's running sums add and subtract
                // in another order than this direct sum.
                ASSERT_NEAR(rows[y * w + x], along_row / (2 * r + 1), 1e-5) << r << " " << x << "," << y;
                ASSERT_NEAR(columns[y * w + x], along_column / (2 * r + 1), 1e-5) << r << " " << x << "," << y;
            }
        }
    }
    // A single spike of 3 under a window of 3 spreads to 1, 1, 1. The sums are small whole
    // numbers, so exact equality holds.
    const float row[5] = {0, 0, 3, 0, 0};
    float out[5];
    blur_rows(out, row, 5, 1, 1);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{0, 1, 1, 1, 0}));
}

}  // namespace
}  // namespace lumora
