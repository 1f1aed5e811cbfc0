// The CPU device's one-sweep paths against the passes they stand for, which are what every other device
// draws: the whole smoothing of a frame, and the detail blur with the final mix (two PSBox passes into
// full-size float targets, then PSFinal).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gpu/fake_mask_worker.h"
#include "gpu/gpu_device.h"
#include "gpu/gpu_pipeline_state.h"
#include "gpu/gpu_test_support.h"

namespace lumora {
namespace {

using testing::Picture;

TEST(CpuDevice, TheOneSweepSmoothingGivesWhatThePassesGive) {
    const Picture astronaut = testing::load_photo("astronaut.png");
    const Picture ice = testing::load_photo("640px-IceBlockNearJoekullsarlon.jpg");
    ASSERT_FALSE(astronaut.empty()) << "run scripts/setup to fetch the test photographs";
    ASSERT_FALSE(ice.empty());
    std::vector<uint8_t> graded(MASK_SIZE * MASK_SIZE);
    for (size_t i = 0; i < graded.size(); ++i) graded[i] = static_cast<uint8_t>((i * 7) % 256);
    const std::vector<uint8_t> full = testing::flat_mask(255);

    RenderParams standard;
    RenderParams fine = standard;
    fine.radius = 3;
    fine.brighten = 0.6f;
    fine.redness = 0.8f;
    RenderParams wide = standard;
    wide.radius = 25;
    wide.amount = 0.7f;
    RenderParams strong = standard;
    strong.radius = 9;
    strong.strength = 1.0f;
    strong.repair = 1.0f;
    strong.detail = 1.0f;

    const struct {
        const char* name;
        Picture frame;
        RenderParams params;
        const std::vector<uint8_t>* mask;
    } cases[] = {
        {"astronaut, Standard, full mask", astronaut, standard, &full},
        {"face 200x150, radius 3, brighten and redness, graded mask", testing::crop(astronaut, 130, 50, 200, 150), fine,
         &graded},
        {"astronaut, radius 25, no mask yet", astronaut, wide, nullptr},
        {"ice block 640x426, radius 9, everything up", testing::crop(ice, 0, 0, 640, 426), strong, &full},
        {"2x2", testing::crop(astronaut, 200, 120, 2, 2), standard, &graded},
        {"10x6, boxes wider than the picture", testing::crop(astronaut, 180, 100, 10, 6), wide, &full},
    };
    for (const auto& c : cases) {
        testing::fake_mask_reset();
        testing::PipelinePtr one_sweep = testing::make_pipeline();
        const Picture fused = testing::render_once(one_sweep.get(), c.frame, c.params, c.mask);
        // The one sweep needs none of the passes' half-size targets.
        EXPECT_EQ(one_sweep->half_b.texture, nullptr) << c.name;
        testing::fake_mask_reset();
        testing::PipelinePtr passes_only = testing::make_passes_only_pipeline();
        const Picture passes = testing::render_once(passes_only.get(), c.frame, c.params, c.mask);
        ASSERT_FALSE(fused.empty()) << c.name;
        ASSERT_EQ(fused.rgba.size(), passes.rgba.size()) << c.name;
        int largest = 0;
        for (size_t i = 0; i < fused.rgba.size(); ++i) {
            largest = std::max(largest, std::abs(static_cast<int>(fused.rgba[i]) - static_cast<int>(passes.rgba[i])));
        }
        // The same arithmetic in another order: only a rounding at a half level may differ.
        EXPECT_LE(largest, 1) << c.name;
    }
}

struct Rendered {
    std::vector<uint8_t> fused, passes;
};

// Renders `frame` both ways on one device. The smoothed layer is the frame scaled to `half_width` x
// `half_height` into a float target; `mask` (256 x 256) is used when mask_flags is 2.
Rendered render_both_ways(const Picture& frame, uint32_t half_width, uint32_t half_height,
                          const RenderParams& params, const std::vector<uint8_t>* mask) {
    std::unique_ptr<GpuDevice> device = make_gpu_device();
    const uint32_t width = frame.width, height = frame.height;
    auto picture = device->create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame");
    auto smooth = device->create_texture(half_width, half_height, FORMAT_RGBA16_FLOAT, TextureUse::render_target, "half");
    auto across = device->create_texture(width, height, FORMAT_RGBA16_FLOAT, TextureUse::render_target, "across");
    auto blur = device->create_texture(width, height, FORMAT_RGBA16_FLOAT, TextureUse::render_target, "blur");
    auto fused = device->create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::render_target, "fused");
    auto passes = device->create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::render_target, "passes");
    auto mask_texture = device->create_texture(MASK_SIZE, MASK_SIZE, FORMAT_R8_UNORM, TextureUse::mask, "mask");
    device->upload(picture.get(), frame.rgba.data(), width * 4);
    if (mask) device->write_mask(mask_texture.get(), mask->data());
    const GpuTexture* mask_input = mask ? mask_texture.get() : nullptr;

    const PassConstants base = make_pass_constants(params, width, height);
    const GpuTexture* one[4] = {picture.get(), nullptr, nullptr, nullptr};
    device->draw(smooth.get(), PS_DOWNSCALE, one, base);

    const GpuTexture* final_inputs[4] = {picture.get(), smooth.get(), nullptr, mask_input};
    EXPECT_TRUE(device->draw_final_with_detail(fused.get(), final_inputs, DETAIL_RADIUS, base));

    PassConstants horizontal = base;
    horizontal.c0[0] = 1.0f / static_cast<float>(width);
    horizontal.c0[1] = 0.0f;
    horizontal.c0[2] = static_cast<float>(DETAIL_RADIUS);
    device->draw(across.get(), PS_BOX, one, horizontal);
    PassConstants vertical = horizontal;
    vertical.c0[0] = 0.0f;
    vertical.c0[1] = 1.0f / static_cast<float>(height);
    const GpuTexture* across_input[4] = {across.get(), nullptr, nullptr, nullptr};
    device->draw(blur.get(), PS_BOX, across_input, vertical);
    const GpuTexture* pass_inputs[4] = {picture.get(), smooth.get(), blur.get(), mask_input};
    device->draw(passes.get(), PS_FINAL, pass_inputs, base);

    Rendered out{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), {}};
    out.passes = out.fused;
    device->read_back(fused.get(), nullptr, out.fused.data());
    device->read_back(passes.get(), nullptr, out.passes.data());
    return out;
}

TEST(CpuDevice, TheOneSweepFinalMixGivesWhatTheThreePassesGive) {
    const Picture astronaut = testing::load_photo("astronaut.png");
    ASSERT_FALSE(astronaut.empty()) << "run scripts/setup to fetch the test photographs";
    std::vector<uint8_t> graded(MASK_SIZE * MASK_SIZE);
    for (size_t i = 0; i < graded.size(); ++i) graded[i] = static_cast<uint8_t>((i * 7) % 256);

    RenderParams standard;
    RenderParams masked = standard;
    masked.mask_flags = 2;
    RenderParams adjusted = masked;
    adjusted.brighten = 0.7f;
    adjusted.redness = 0.9f;
    adjusted.amount = 0.6f;
    adjusted.detail = 1.0f;
    RenderParams missing_mask = masked;  // flagged, but the slot is empty: reads as zero

    const struct {
        const char* name;
        Picture frame;
        uint32_t half_width, half_height;
        RenderParams params;
        const std::vector<uint8_t>* mask;
    } cases[] = {
        {"face 256x192, skin fallback", testing::crop(astronaut, 130, 40, 256, 192), 128, 96, standard, nullptr},
        {"face 256x192, graded mask", testing::crop(astronaut, 130, 40, 256, 192), 128, 96, masked, &graded},
        {"odd 37x23, smoothed layer not half", testing::crop(astronaut, 180, 100, 37, 23), 11, 17, adjusted, &graded},
        {"2x2, blur wider than the picture", testing::crop(astronaut, 200, 120, 2, 2), 1, 1, adjusted, &graded},
        {"mask flagged but absent", testing::crop(astronaut, 150, 60, 64, 48), 32, 24, missing_mask, nullptr},
    };
    for (const auto& c : cases) {
        const Rendered out = render_both_ways(c.frame, c.half_width, c.half_height, c.params, c.mask);
        int largest = 0;
        for (size_t i = 0; i < out.fused.size(); ++i) {
            largest = std::max(largest, std::abs(static_cast<int>(out.fused[i]) - static_cast<int>(out.passes[i])));
        }
        // The same arithmetic in another order: only a rounding at a half level may differ.
        EXPECT_LE(largest, 1) << c.name;
    }
}

TEST(CpuDevice, TheOneSweepFinalMixRefusesInputsItCannotRead) {
    std::unique_ptr<GpuDevice> device = make_gpu_device();
    auto picture = device->create_texture(8, 8, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame");
    auto other_size = device->create_texture(16, 8, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame");
    auto smooth = device->create_texture(4, 4, FORMAT_RGBA16_FLOAT, TextureUse::render_target, "half");
    auto target = device->create_texture(8, 8, FORMAT_RGBA8_UNORM, TextureUse::render_target, "out");
    const PassConstants base = make_pass_constants(RenderParams{}, 8, 8);

    const GpuTexture* no_layer[4] = {picture.get(), nullptr, nullptr, nullptr};
    const GpuTexture* wrong_frame[4] = {other_size.get(), smooth.get(), nullptr, nullptr};
    const GpuTexture* byte_layer[4] = {picture.get(), picture.get(), nullptr, nullptr};
    EXPECT_FALSE(device->draw_final_with_detail(target.get(), no_layer, DETAIL_RADIUS, base));
    EXPECT_FALSE(device->draw_final_with_detail(target.get(), wrong_frame, DETAIL_RADIUS, base));
    EXPECT_FALSE(device->draw_final_with_detail(target.get(), byte_layer, DETAIL_RADIUS, base));
}

}  // namespace
}  // namespace lumora
