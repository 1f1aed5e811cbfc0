// The pure size and constant rules of the pass graph.
#include "gpu/pass_constants.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// Gives every copied control a different value, so two swapped lanes would fail. Exact comparison
// works because the expected values repeat the same float arithmetic, including the 0.7 factor on
// detail.
TEST(PassConstants, RowsComeFromTheParamsAndTheSize) {
    RenderParams params;
    params.strength = 0.6f;
    params.repair = 0.25f;
    params.detail = 0.5f;
    params.mask_flags = 2;
    params.amount = 0.75f;
    params.brighten = 0.2f;
    params.redness = 0.4f;
    const PassConstants c = make_pass_constants(params, 1280, 720);
    const float expected[5][4] = {
        {0.0f, 0.0f, 0.0f, 0.03f},
        {0.25f, 0.6f, 0.5f * 0.7f, 2.0f},
        {1.0f / 1280.0f, 1.0f / 720.0f, 0.0f, 0.0f},
        {1.0f, 1.0f, 0.0f, 0.0f},
        {0.75f, 0.2f, 0.4f, 0.0f},
    };
    const float* rows[5] = {c.c0, c.c1, c.c2, c.c3, c.c4};
    for (int row = 0; row < 5; ++row) {
        for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(rows[row][lane], expected[row][lane]) << "c" << row << "[" << lane << "]";
    }
}

// Each odd radius shares its result with the even one after it, because (radius + 1) / 2
// truncates: 5 and 6 both halve to 3. At 25 the half is 13, so r1 is 6, and 143 / 7 = 20 makes r2
// 10.
TEST(PassConstants, BoxRadiiFollowTheRadius) {
    // radius: r1, r2 over the whole slider range.
    const struct {
        int radius, r1, r2;
    } cases[] = {{3, 1, 1},  {4, 1, 1},  {5, 1, 2},  {6, 1, 2},  {7, 2, 3},  {8, 2, 3},  {9, 2, 3},  {10, 2, 3},
                 {11, 3, 4}, {12, 3, 4}, {13, 3, 5}, {14, 3, 5}, {15, 4, 6}, {16, 4, 6}, {17, 4, 7}, {18, 4, 7},
                 {19, 5, 7}, {20, 5, 7}, {21, 5, 8}, {22, 5, 8}, {23, 6, 9}, {24, 6, 9}, {25, 6, 10}};
    for (const auto& c : cases) {
        const BoxRadii radii = box_radii(c.radius);
        EXPECT_EQ(radii.r1, c.r1) << "radius " << c.radius;
        EXPECT_EQ(radii.r2, c.r2) << "radius " << c.radius;
    }
}

// Extent 1 is the edge case: 1 / 2 truncates to 0 and is raised to 1.
TEST(PassConstants, HalfSizeRoundsDownAndStaysAtLeastOne) {
    EXPECT_EQ(half_extent(2), 1u);
    EXPECT_EQ(half_extent(1280), 640u);
    EXPECT_EQ(half_extent(1), 1u);
}

TEST(PassConstants, CropKeepsTheCentreAtTheOutputAspect) {
    const struct {
        uint32_t camera_width, camera_height;
        float c3[4];
    } cases[] = {
        {1920, 1080, {1.0f, 1.0f, 0.0f, 0.0f}},                 // same aspect: the whole picture
        {640, 480, {1.0f, 0.75f, 0.0f, 0.125f}},                // middle three quarters of the height
        {1080, 1920, {1.0f, 0.31640625f, 0.0f, 0.341796875f}},  // portrait: a horizontal band
        {2560, 720, {0.5f, 1.0f, 0.25f, 0.0f}},                   // wider: the middle of the width
    };
    for (const auto& c : cases) {
        // Built anew for each case, since set_crop leaves the uncropped axis alone and would
        // otherwise keep values from the case before.
        PassConstants constants = make_pass_constants(RenderParams{}, 1280, 720);
        set_crop(constants, c.camera_width, c.camera_height, 1280, 720);
        for (int lane = 0; lane < 4; ++lane) {
            // Compared with a small tolerance because the aspect ratios are rounded quotients;
            // 16:9, for example, has no exact float.
            EXPECT_FLOAT_EQ(constants.c3[lane], c.c3[lane]) << c.camera_width << "x" << c.camera_height << " lane " << lane;
        }
    }
}

// Covers landscape, portrait and a frame already as wide as the square. The content sizes can be
// compared exactly because set_letterbox rounds to whole pixels, even where the scale is inexact,
// as for 1920 wide at one third.
TEST(PassConstants, LetterboxKeepsTheAspectInTheSquare) {
    const struct {
        uint32_t width, height;
        float content_width, content_height;
    } cases[] = {{1280, 720, 640.0f, 360.0f}, {720, 1280, 360.0f, 640.0f}, {1920, 1080, 640.0f, 360.0f},
                 {640, 480, 640.0f, 480.0f}};
    for (const auto& c : cases) {
        PassConstants constants = make_pass_constants(RenderParams{}, c.width, c.height);
        set_letterbox(constants, c.width, c.height, 640);
        EXPECT_EQ(constants.c2[2], c.content_width) << c.width << "x" << c.height;
        EXPECT_EQ(constants.c2[3], c.content_height) << c.width << "x" << c.height;
        // The letterbox shares its row with the reciprocal frame size, which must survive the
        // call.
        EXPECT_EQ(constants.c2[0], 1.0f / static_cast<float>(c.width));
    }
}

}  // namespace
}  // namespace lumora
