// The processed picture on real photographs: against the double-precision reference of the whole filter,
// and the look it gives a face (texture smoothed, edges kept, the controls doing what they say).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpu/fake_mask_worker.h"
#include "gpu/gpu_pipeline.h"
#include "gpu/gpu_test_support.h"
#include "gpu/smoothing_reference.h"

namespace lumora {
namespace {

using testing::Picture;

// Half-open, so widths are plain differences: {183, 112, 200, 128} is 17 x 16 pixels.
struct Rect {
    uint32_t x0, y0, x1, y1;  // x1, y1 exclusive
};

// In the astronaut photograph (512 x 512): plain skin below both eyes and on the forehead, and the face
// with its eyes, mouth and outline.
constexpr Rect SKIN_PATCHES[] = {{183, 112, 200, 128}, {247, 112, 264, 128}, {205, 78, 240, 90}};
// 110 x 120 pixels, 13200 in all, and far enough from the picture's border for sobel to read its
// neighbours.
constexpr Rect FACE = {175, 70, 285, 190};

// On the 0..255 scale. The weights sum to 1, so a grey pixel gives its own level; alpha is
// ignored.
double luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// Energy of the luma's fine texture: squared differences from the 3 x 3 mean, inside the rectangle.
double fine_texture_energy(const Picture& picture, const Rect& r) {
    // The loops stay one pixel inside the rectangle so that each 3 x 3 window lies within it: a 17
    // x 16 patch contributes 15 x 14 = 210 pixels. The bound is written as y + 1 < y1 so that
    // nothing is subtracted from an unsigned value.
    double energy = 0;
    for (uint32_t y = r.y0 + 1; y + 1 < r.y1; ++y) {
        for (uint32_t x = r.x0 + 1; x + 1 < r.x1; ++x) {
            double mean = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) mean += luma(picture.at(x + dx, y + dy));
            }
            // `mean` holds the sum of nine values until this division.
            const double d = luma(picture.at(x, y)) - mean / 9;
            energy += d * d;
        }
    }
    return energy;
}

// Gradient strength of the luma. Reads all eight neighbours without clamping, so (x, y) must not
// lie on the picture's border. A clean vertical step of 10 levels gives 4 * 10 = 40.
double sobel(const Picture& p, uint32_t x, uint32_t y) {
    auto l = [&](int dx, int dy) { return luma(p.at(x + dx, y + dy)); };
    const double gx = (l(1, -1) + 2 * l(1, 0) + l(1, 1)) - (l(-1, -1) + 2 * l(-1, 0) + l(-1, 1));
    const double gy = (l(-1, 1) + 2 * l(0, 1) + l(1, 1)) - (l(-1, -1) + 2 * l(0, -1) + l(1, -1));
    return std::sqrt(gx * gx + gy * gy);
}

// Gives each test the photograph and a pipeline of its own. The tests go through render(), except
// the reference comparison, which builds a pipeline for each case.
class Look : public ::testing::Test {
protected:
    void SetUp() override {
        testing::fake_mask_reset();
        astronaut_ = testing::load_photo("astronaut.png");
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests need not
        // check the photograph or the pipeline again.
        ASSERT_FALSE(astronaut_.empty()) << "run scripts/setup to fetch the test photographs";
        pipeline_ = testing::make_pipeline();
        ASSERT_NE(pipeline_, nullptr);
    }
    // One value covers the whole mask: 255 applies the effects fully and 0 not at all. The mask is
    // a local passed by address and lives until render_once has returned.
    Picture render(const Picture& frame, const RenderParams& params, uint8_t mask_value) {
        const std::vector<uint8_t> mask = testing::flat_mask(mask_value);
        return testing::render_once(pipeline_.get(), frame, params, &mask);
    }

    Picture astronaut_;
    testing::PipelinePtr pipeline_;
};

TEST_F(Look, TheDeviceMatchesTheDoublePrecisionReference) {
    const std::vector<testing::PhotoCase> cases = testing::photo_cases();
    ASSERT_FALSE(cases.empty()) << "run scripts/setup to fetch the test photographs";
    for (const auto& c : cases) {
        testing::fake_mask_reset();
        testing::PipelinePtr pipeline = testing::make_pipeline();
        const Picture out = testing::render_once(pipeline.get(), c.picture, c.params, c.mask);
        ASSERT_FALSE(out.empty()) << c.name;
        const std::vector<double> reference = testing::reference_processed(c.picture, c.params, c.mask);
        double largest = 0, total = 0;
        for (size_t i = 0; i < out.rgba.size(); ++i) {
            // The reference runs from 0 to 1 and is not rounded, so it is scaled to byte levels
            // here. The index runs over all four channels, alpha included.
            const double d = std::fabs(out.rgba[i] - reference[i] * 255.0);
            largest = std::max(largest, d);
            total += d;
        }
        // Rounding to bytes alone is worth half a level; single-precision sums may add a little more.
        EXPECT_LE(largest, 1.0) << c.name;
        // Rounding errors spread evenly between 0 and half a level average 0.25, so 0.3 leaves
        // little room for a systematic offset that the limit on the largest error would let
        // through.
        EXPECT_LE(total / out.rgba.size(), 0.3) << c.name;
    }
}

TEST_F(Look, StandardSmoothsFineSkinTextureAndKeepsStrongEdges) {
    const Picture out = render(astronaut_, RenderParams{}, 255);
    ASSERT_FALSE(out.empty());

    for (const Rect& patch : SKIN_PATCHES) {
        const double before = fine_texture_energy(astronaut_, patch);
        const double after = fine_texture_energy(out, patch);
        // Guards the division: a perfectly flat patch would have no texture to compare.
        ASSERT_GT(before, 0.0);
        // The energy is a sum of squares, so half of it means fine detail at about 0.71 of its
        // former amplitude.
        EXPECT_LE(after / before, 0.5) << "skin patch at " << patch.x0 << "," << patch.y0;
    }

    // The strongest 3 % of the face's gradients: eyes, brows, mouth and the outline.
    std::vector<std::pair<double, std::pair<uint32_t, uint32_t>>> gradients;
    for (uint32_t y = FACE.y0; y < FACE.y1; ++y) {
        for (uint32_t x = FACE.x0; x < FACE.x1; ++x) gradients.push_back({sobel(astronaut_, x, y), {x, y}});
    }
    std::sort(gradients.begin(), gradients.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Sorted strongest first, so cutting the list keeps the strong end. Multiplying before
    // dividing matters for integers: 13200 * 3 / 100 = 396 pixels.
    gradients.resize(gradients.size() * 3 / 100);
    double before = 0, after = 0;
    for (const auto& [strength, at] : gradients) {
        before += strength;
        // Measured at the places chosen in the input. Choosing the output's own strongest pixels
        // could hide an edge that was lost.
        after += sobel(out, at.first, at.second);
    }
    EXPECT_GE(after / before, 0.7);
}

TEST_F(Look, AZeroMaskLeavesEveryPixelAsItWas) {
    RenderParams everything;
    everything.strength = 1.0f;
    everything.brighten = 1.0f;
    everything.redness = 1.0f;
    everything.detail = 1.0f;
    const Picture out = render(astronaut_, everything, 0);
    ASSERT_FALSE(out.empty());
    // Byte for byte, alpha included: with a mask of 0 no control may shift a pixel even by one
    // level.
    EXPECT_EQ(out.rgba, astronaut_.rgba);
}

TEST_F(Look, AmountZeroGivesTheCameraPictureBack) {
    RenderParams none;
    none.strength = 1.0f;
    none.brighten = 1.0f;
    none.redness = 1.0f;
    // The mask is full and three effects are at their maximum, so only the final mix with the
    // camera picture can undo them.
    none.amount = 0.0f;
    const Picture out = render(astronaut_, none, 255);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.rgba, astronaut_.rgba);
}

// Flat patches of black, mid grey, white and a skin tone: only brighten acts on their middles.
TEST_F(Look, BrightenLiftsMidTonesWithBlackAndWhitePinned) {
    const uint8_t colours[4][3] = {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {200, 150, 130}};
    // Four patches side by side, each 32 pixels wide, so x / 32 is the index of the colour.
    Picture patches = testing::blank(128, 32, 0, 0, 0);
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 128; ++x) std::copy(colours[x / 32], colours[x / 32] + 3, patches.at(x, y));
    }
    RenderParams params;
    params.brighten = 1.0f;
    const Picture out = render(patches, params, 255);
    ASSERT_FALSE(out.empty());
    // Each sample is taken 16 pixels from the nearest change of colour, where a neighbouring patch
    // has the least influence.
    const uint8_t* black = out.at(16, 16);
    const uint8_t* grey = out.at(48, 16);
    const uint8_t* white = out.at(80, 16);
    const uint8_t* skin = out.at(112, 16);
    // Channels are unsigned bytes, so a sum of 0 means that all three are 0, and likewise 3 * 255
    // means that all are 255.
    EXPECT_EQ(black[0] + black[1] + black[2], 0);
    EXPECT_EQ(white[0] + white[1] + white[2], 3 * 255);
    // A loose lower bound: by the reference formula with full mask, 128 rises to about 160.
    EXPECT_GE(grey[0], 128 + 10);
    EXPECT_EQ(grey[0], grey[1]);  // still grey
    EXPECT_GT(luma(skin), luma(colours[3]) + 5);
    // Hue and saturation kept: the channels keep their ratios.
    EXPECT_NEAR(static_cast<double>(skin[1]) / skin[0], 150.0 / 200.0, 0.01);
    // The tolerance leaves room for the rounding of both channels to bytes.
    EXPECT_NEAR(static_cast<double>(skin[2]) / skin[0], 130.0 / 200.0, 0.01);

    // On the photograph the face's mid-tones rise.
    const Picture lifted = render(astronaut_, params, 255);
    // The comparison is with a default render and not with the photograph, so smoothing is in both
    // pictures and the difference is due to brighten alone.
    const Picture plain = render(astronaut_, RenderParams{}, 255);
    double rise = 0;
    int counted = 0;
    for (uint32_t y = FACE.y0; y < FACE.y1; ++y) {
        for (uint32_t x = FACE.x0; x < FACE.x1; ++x) {
            const double l = luma(plain.at(x, y));
            // The curve lifts little near black and white; such pixels would dilute the average.
            if (l < 64 || l > 192) continue;
            rise += luma(lifted.at(x, y)) - l;
            ++counted;
        }
    }
    // Makes sure the average rests on a real sample, and rules out a division by zero.
    ASSERT_GT(counted, 1000);
    EXPECT_GE(rise / counted, 8.0);
}

TEST_F(Look, ReduceRednessLowersTheRedExcessOfReddishSkinKeepingItsLuminance) {
    RenderParams params;
    // Rendered before `redness` is changed, so the two pictures differ in that one control.
    const Picture plain = render(astronaut_, params, 255);
    params.redness = 1.0f;
    const Picture calmer = render(astronaut_, params, 255);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(calmer.empty());

    // How far red stands above the mean of green and blue: 0 for grey, and 200 - 140 = 60 for
    // (200, 150, 130).
    auto excess = [](const uint8_t* p) { return p[0] - 0.5 * (p[1] + p[2]); };
    // The reddest quarter of the face's skin-coloured pixels.
    std::vector<std::pair<double, std::pair<uint32_t, uint32_t>>> skin;
    for (uint32_t y = FACE.y0; y < FACE.y1; ++y) {
        for (uint32_t x = FACE.x0; x < FACE.x1; ++x) {
            const uint8_t* p = plain.at(x, y);
            // A rough test for skin colour: red over green over blue, and not dark.
            if (p[0] > p[1] && p[1] > p[2] && luma(p) > 80) skin.push_back({excess(p), {x, y}});
        }
    }
    ASSERT_GT(skin.size(), 2000u);
    std::sort(skin.begin(), skin.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The check above guarantees more than 2000 candidates, so at least 500 remain after this cut.
    skin.resize(skin.size() / 4);
    double before = 0, after = 0, luma_change = 0;
    for (const auto& [red, at] : skin) {
        before += red;
        after += excess(calmer.at(at.first, at.second));
        luma_change += luma(calmer.at(at.first, at.second)) - luma(plain.at(at.first, at.second));
    }
    EXPECT_LE(after / before, 0.8);
    // The changes are summed with their sign, so this bounds the average shift and not that of
    // single pixels.
    EXPECT_LE(std::fabs(luma_change / skin.size()), 1.0);
}

}  // namespace
}  // namespace lumora
