// The CPU device's one-sweep paths against the passes they stand for, which are what every other device
// draws: the whole smoothing of a frame, and the detail blur with the final mix (two PSBox passes into
// full-size float targets, then PSFinal); and its scaling of a picture (PSDownscale, PSLetterbox) against
// the shader's taps evaluated one by one; and a picture read where its caller keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "gpu/cpu/fixed_mix.h"
#include "gpu/cpu/footprint_row.h"
#include "gpu/cpu/guided_sweep.h"
#include "gpu/fake_mask_worker.h"
#include "gpu/gpu_device.h"
#include "gpu/gpu_pipeline_state.h"
#include "gpu/gpu_test_support.h"

namespace lumora {
namespace {

using testing::Picture;

TEST(CpuDevice, TheOneSweepSmoothingGivesWhatThePassesGive) {
    std::vector<testing::PhotoCase> cases = testing::photo_cases();
    ASSERT_FALSE(cases.empty()) << "run scripts/setup to fetch the test photographs";
    const Picture astronaut = cases[0].picture;
    RenderParams wide;
    wide.radius = 25;
    cases.push_back({"2x2", testing::crop(astronaut, 200, 120, 2, 2), RenderParams{}, cases[1].mask});
    cases.push_back({"10x6, boxes wider than the picture", testing::crop(astronaut, 180, 100, 10, 6), wide, nullptr});
    for (const auto& c : cases) {
        testing::fake_mask_reset();
        testing::PipelinePtr one_sweep = testing::make_pipeline();
        const Picture fused = testing::render_once(one_sweep.get(), c.picture, c.params, c.mask);
        // The one sweep needs none of the passes' half-size targets.
        EXPECT_EQ(one_sweep->half_b.texture, nullptr) << c.name;
        testing::fake_mask_reset();
        testing::PipelinePtr passes_only = testing::make_passes_only_pipeline();
        const Picture passes = testing::render_once(passes_only.get(), c.picture, c.params, c.mask);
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

// Rows that the mask leaves alone are neither filtered nor mixed: they keep the frame's bytes exactly, and
// the rows the mask reaches, where the guided filter starts afresh after the skipped ones, agree with the
// passes as before.
TEST(CpuDevice, RowsTheMaskLeavesAloneKeepTheFrameAndTheOthersStillMatchThePasses) {
    const Picture astronaut = testing::load_photo("astronaut.png");
    ASSERT_FALSE(astronaut.empty()) << "run scripts/setup to fetch the test photographs";
    static const std::vector<uint8_t> band = [] {
        std::vector<uint8_t> mask(MASK_SIZE * MASK_SIZE, 0);
        for (uint32_t y = 96; y < 160; ++y) {
            for (uint32_t x = 64; x < 192; ++x) mask[y * MASK_SIZE + x] = static_cast<uint8_t>(128 + (x + y) % 128);
        }
        return mask;
    }();
    RenderParams look;
    look.brighten = 0.3f;
    for (const RenderParams& params : {RenderParams{}, look}) {
        testing::fake_mask_reset();
        testing::PipelinePtr one_sweep = testing::make_pipeline();
        const Picture fused = testing::render_once(one_sweep.get(), astronaut, params, &band);
        testing::fake_mask_reset();
        testing::PipelinePtr passes_only = testing::make_passes_only_pipeline();
        const Picture passes = testing::render_once(passes_only.get(), astronaut, params, &band);
        ASSERT_FALSE(fused.empty());
        ASSERT_EQ(fused.rgba.size(), passes.rgba.size());
        const size_t row_bytes = static_cast<size_t>(astronaut.width) * 4;
        int largest = 0, changed_rows = 0, kept_rows = 0;
        for (uint32_t y = 0; y < astronaut.height; ++y) {
            const uint8_t* out = &fused.rgba[y * row_bytes];
            const uint8_t* in = &astronaut.rgba[y * row_bytes];
            // Mask rows 96..159 of 256 cover picture rows 192..319 of 512; one more on each side blends.
            if (y < 188 || y >= 324) {
                EXPECT_TRUE(std::equal(out, out + row_bytes, in)) << "row " << y;
                ++kept_rows;
            } else if (!std::equal(out, out + row_bytes, in)) {
                ++changed_rows;
            }
            for (size_t i = 0; i < row_bytes; ++i) {
                largest = std::max(largest, std::abs(static_cast<int>(out[i]) - static_cast<int>(passes.rgba[y * row_bytes + i])));
            }
        }
        EXPECT_GT(kept_rows, 300);
        EXPECT_GT(changed_rows, 100) << "the band is smoothed";
        EXPECT_LE(largest, 1);
    }
}

// The sweep over a strip of the picture (the columns a mask reaches, with room for the boxes) gives the
// whole picture's values away from the strip's cut edges, also when it starts afresh after rows skipped.
TEST(GuidedSweep, AStripMatchesTheWholePictureAwayFromItsCutEdges) {
    const uint32_t half_width = 48, half_height = 24;
    const size_t row_bytes = half_width * 8;
    std::vector<uint8_t> frame(row_bytes * half_height * 2);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(0, 255);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i / 40) % 2 ? noise(random) : 90);
    for (const auto& [r1, r2] : {std::pair{1, 1}, {3, 5}, {6, 10}}) {
        SCOPED_TRACE(::testing::Message() << "r1 " << r1 << ", r2 " << r2);
        const int reach = 2 * r1 + r2;  // columns from a cut edge that differ
        std::vector<float> whole(half_width * 4 * half_height);
        GuidedSweep sweep;
        sweep.start({frame.data(), row_bytes, half_width, half_height, r1, r2, 0.03f, 0.7f});
        for (uint32_t y = 0; y < half_height; ++y) sweep.row(static_cast<int>(y), &whole[y * half_width * 4]);

        for (const auto& [g0, g1] : {std::pair{0, 40}, {5, 48}, {6, 45}}) {
            SCOPED_TRACE(::testing::Message() << "strip " << g0 << ".." << g1);
            const int strip = g1 - g0;
            std::vector<float> row(static_cast<size_t>(strip) * 4);
            float near_cut = 0;  // the largest difference within reach of a cut edge
            const GuidedSweepParams params{frame.data() + g0 * 8, row_bytes, static_cast<uint32_t>(strip),
                                           half_height, r1, r2, 0.03f, 0.7f};
            sweep.start(params);
            for (int y : {0, 1, 2, 3, 9, 10, 11, 20, 21, 22, 23}) {
                if (y == 9 || y == 20) sweep.start(params);  // as after rows a mask leaves alone
                sweep.row(y, row.data());
                for (int x = 0; x < strip; ++x) {
                    const int column = g0 + x;
                    const bool cut_near = (g0 > 0 && x < reach) || (g1 < 48 && strip - 1 - x < reach);
                    for (int c = 0; c < 4; ++c) {
                        const float difference = std::abs(row[x * 4 + c] - whole[(y * half_width + column) * 4 + c]);
                        if (cut_near) {
                            near_cut = std::max(near_cut, difference);
                        } else {
                            ASSERT_LE(difference, 2e-5f) << "row " << y << ", column " << column << ", lane " << c;
                        }
                    }
                }
            }
            if (g0 > 0 || g1 < 48) {
                EXPECT_GT(near_cut, 1e-3f) << "the cut edges repeat, so near them it differs";
            }
        }
    }
}

// The row steps' two forms (two pixels at a time where the processor has AVX2, else one) give the same
// rows up to the rounding of a fused multiply-add, at even and odd widths (the pairs' last pixel goes
// alone) and from a fresh start within the picture.
TEST(GuidedSweep, OnePixelAndTwoPixelsAtATimeGiveTheSameRows) {
    if (!guided_sweep_pairs_for_testing(true)) GTEST_SKIP() << "one pixel at a time only, in this build or here";
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(0, 255);
    for (const auto& [half_width, half_height, r1, r2] :
         {std::tuple{1u, 3u, 1, 1}, {2u, 5u, 1, 2}, {7u, 9u, 3, 5}, {48u, 24u, 3, 5}, {33u, 20u, 6, 10}}) {
        SCOPED_TRACE(::testing::Message() << half_width << " x " << half_height << ", r1 " << r1 << ", r2 " << r2);
        const size_t row_bytes = half_width * 8;
        std::vector<uint8_t> frame(row_bytes * half_height * 2);
        for (uint8_t& byte : frame) byte = static_cast<uint8_t>(noise(random) % 3 ? 80 + noise(random) / 4 : noise(random));
        const GuidedSweepParams params{frame.data(), row_bytes, half_width, half_height, r1, r2, 0.03f, 0.7f};
        std::vector<float> rows[2];
        for (const bool pairs : {false, true}) {
            guided_sweep_pairs_for_testing(pairs);
            std::vector<float>& out = rows[pairs];
            out.assign(size_t{half_width} * 4 * half_height, 0.0f);
            GuidedSweep sweep;
            sweep.start(params);
            for (uint32_t y = 0; y < half_height; ++y) {
                if (y == half_height / 2) sweep.start(params);
                sweep.row(static_cast<int>(y), &out[y * half_width * 4]);
            }
        }
        guided_sweep_pairs_for_testing(true);
        float largest = 0.0f;
        for (size_t i = 0; i < rows[0].size(); ++i) largest = std::max(largest, std::abs(rows[0][i] - rows[1][i]));
        EXPECT_LE(largest, 2e-5f);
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

// A picture with gradients, hard edges and noise in every channel, alpha included.
Picture busy_picture(uint32_t width, uint32_t height) {
    Picture p{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), width, height};
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(0, 40);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* px = p.at(x, y);
            px[0] = static_cast<uint8_t>((x * 200 / width + noise(random)) % 256);
            px[1] = static_cast<uint8_t>(((x / 7 + y / 5) % 2) * 180 + noise(random));
            px[2] = static_cast<uint8_t>((y * 210 / height + noise(random)) % 256);
            px[3] = static_cast<uint8_t>(215 + noise(random));
        }
    }
    return p;
}

// PSDownscale / PSLetterbox at one target pixel as the shader takes it, tap by tap, in double precision.
void footprint_reference(const Picture& source, bool letterbox, const PassConstants& c, uint32_t width,
                         uint32_t height, uint32_t x, uint32_t y, double out[4]) {
    const double px = x + 0.5, py = y + 0.5;
    if (letterbox && (px >= c.c2[2] || py >= c.c2[3])) {
        out[0] = out[1] = out[2] = 0.0;
        out[3] = 1.0;
        return;
    }
    const double u = letterbox ? px / c.c2[2] : px / width * c.c3[0] + c.c3[2];
    const double v = letterbox ? py / c.c2[3] : py / height * c.c3[1] + c.c3[3];
    const double step_u = letterbox ? 1.0 / c.c2[2] : c.c3[0] / static_cast<double>(width);
    const double step_v = letterbox ? 1.0 / c.c2[3] : c.c3[1] / static_cast<double>(height);
    const int taps_x = std::clamp(static_cast<int>(std::ceil(step_u * source.width * 0.5 - 0.01)), 1, 8);
    const int taps_y = std::clamp(static_cast<int>(std::ceil(step_v * source.height * 0.5 - 0.01)), 1, 8);
    auto axis = [](double coordinate, uint32_t size, int* i0, int* i1, double* f) {
        const double t = coordinate * size - 0.5;
        const int floor_t = static_cast<int>(std::floor(t));
        *i0 = std::clamp(floor_t, 0, static_cast<int>(size) - 1);
        *i1 = std::clamp(floor_t + 1, 0, static_cast<int>(size) - 1);
        *f = t - floor_t;
    };
    for (int ch = 0; ch < 4; ++ch) out[ch] = 0.0;
    for (int j = 0; j < taps_y; ++j) {
        for (int i = 0; i < taps_x; ++i) {
            int x0, x1, y0, y1;
            double fx, fy;
            axis(u + ((i + 0.5) / taps_x - 0.5) * step_u, source.width, &x0, &x1, &fx);
            axis(v + ((j + 0.5) / taps_y - 0.5) * step_v, source.height, &y0, &y1, &fy);
            for (int ch = 0; ch < 4; ++ch) {
                const double top = source.at(x0, y0)[ch] * (1 - fx) + source.at(x1, y0)[ch] * fx;
                const double bottom = source.at(x0, y1)[ch] * (1 - fx) + source.at(x1, y1)[ch] * fx;
                out[ch] += (top * (1 - fy) + bottom * fy) / 255.0 / (taps_x * taps_y);
            }
        }
    }
}

// The footprint sums of a scaled row, to bytes and to 128ths of a level: the AVX2 form gives exactly what
// the portable loop gives (the same products and sums in the same order, the same clamp and rounding),
// with a last block cut short and sums past both ends of [0, 1].
TEST(FootprintRows, TheAvx2FormGivesThePortableLoopsValues) {
    if (!row_form_available(RowForm::avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(11);
    const struct {
        int taps, pixels;
        float gain;  // weights summing to about this: over 1 the byte form clamps
    } cases[] = {{1, 640, 1.0f}, {2, 1280, 1.0f}, {3, 257, 1.0f}, {6, 255, 1.0f}, {2, 30, 1.7f}, {1, 3, 1.0f}};
    for (const auto& c : cases) {
        const int blocks = (c.pixels + 3) / 4;
        const int source_pixels = 1920;
        std::vector<float> across(static_cast<size_t>(source_pixels) * 4);
        std::uniform_real_distribution<float> level(-0.05f, 1.05f);
        for (float& value : across) value = level(random);
        std::vector<int32_t> offsets(static_cast<size_t>(blocks) * c.taps * 4);
        for (int32_t& offset : offsets) offset = 4 * static_cast<int32_t>(random() % (source_pixels - 1));
        std::vector<float> weights(static_cast<size_t>(blocks) * c.taps * 16);
        std::uniform_real_distribution<float> share(0.0f, 2.0f * c.gain / static_cast<float>(c.taps));
        for (float& weight : weights) weight = share(random);

        std::vector<uint8_t> portable(static_cast<size_t>(blocks) * 16 + 1, 0xa5), avx2 = portable;
        ASSERT_TRUE(footprint_row_as(RowForm::one_at_a_time, portable.data(), across.data(), offsets.data(),
                                     weights.data(), c.taps, blocks, c.pixels));
        ASSERT_TRUE(footprint_row_as(RowForm::avx2, avx2.data(), across.data(), offsets.data(), weights.data(), c.taps,
                                     blocks, c.pixels));
        EXPECT_EQ(avx2, portable) << c.taps << " taps, " << c.pixels << " pixels";

        // In 128ths of a level the sums must stay within 0 .. 32767: bytes times 128, weights summing to 1.
        std::vector<float> across_q7(across.size());
        for (size_t i = 0; i < across.size(); ++i) across_q7[i] = static_cast<float>(random() % 256) * 128.0f;
        std::vector<float> unit_weights(weights.size());
        for (size_t i = 0; i < weights.size(); ++i) unit_weights[i] = weights[i] / (2.0f * c.gain);
        std::vector<int16_t> portable_q7(static_cast<size_t>(blocks) * 16), avx2_q7(portable_q7.size());
        ASSERT_TRUE(footprint_row_q7_as(RowForm::one_at_a_time, portable_q7.data(), across_q7.data(), offsets.data(),
                                        unit_weights.data(), c.taps, blocks));
        ASSERT_TRUE(footprint_row_q7_as(RowForm::avx2, avx2_q7.data(), across_q7.data(), offsets.data(),
                                        unit_weights.data(), c.taps, blocks));
        EXPECT_EQ(avx2_q7, portable_q7) << c.taps << " taps, " << c.pixels << " pixels";
    }
    EXPECT_FALSE(footprint_row_as(RowForm::avx512, nullptr, nullptr, nullptr, nullptr, 1, 0, 0));
}

// The weighted sum of a footprint's source rows in one pass: exactly the scaling loops' products and fused
// multiply-adds in row order, for one row and many, over whole blocks, a tail and a row shorter than a
// block, and nothing written past the row.
TEST(FootprintRows, TheFusedRowSumGivesTheRowLoopsMultiplyAdds) {
    std::mt19937 random(5);
    const struct {
        int count;
        size_t values;
    } cases[] = {{1, 5120}, {2, 5120}, {3, 7680}, {4, 77}, {6, 31}, {24, 96}};
    for (const auto& c : cases) {
        std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(c.count), std::vector<uint8_t>(c.values));
        std::vector<const uint8_t*> row_pointers;
        std::vector<float> weights;
        std::uniform_real_distribution<float> share(0.0f, 1.0f / 255.0f);
        for (auto& row : rows) {
            for (uint8_t& value : row) value = static_cast<uint8_t>(random());
            row_pointers.push_back(row.data());
            weights.push_back(share(random));
        }
        std::vector<float> out(c.values + 1, -1.0f);
        if (!weighted_byte_rows_fused(out.data(), row_pointers.data(), weights.data(), c.count, c.values)) {
            GTEST_SKIP() << "the row loops have no fused multiply-adds here";
        }
        for (size_t i = 0; i < c.values; ++i) {
            float expected = static_cast<float>(rows[0][i]) * weights[0];
            for (int k = 1; k < c.count; ++k) {
                expected = std::fma(static_cast<float>(rows[static_cast<size_t>(k)][i]),
                                    weights[static_cast<size_t>(k)], expected);
            }
            ASSERT_EQ(out[i], expected) << c.count << " rows of " << c.values << ", value " << i;
        }
        EXPECT_EQ(out[c.values], -1.0f) << c.count << " rows of " << c.values << ": wrote past the end";
    }
}

// The fixed-point mix of an enlargement's rows: every vector form gives the bytes of the one-value form
// (lanes, halves and tails in their places, saturation where the sum overflows), and those are the
// rounded weighted sum.
TEST(FixedPointRows, EveryFormGivesTheSameRoundedWeightedSum) {
    std::mt19937 random(7);
    const struct {
        const char* name;
        int count;
        size_t values;
        bool overflowing;  // weights summing to well over 1: the 16-bit sum saturates
    } cases[] = {
        {"two rows, one block of 32", 2, 32, false},   {"two rows, a row of 1280 pixels", 2, 5120, false},
        {"three rows and a tail of 13", 3, 77, false}, {"one row shorter than a block", 1, 31, false},
        {"four rows", 4, 640, false},                  {"nothing", 2, 0, false},
        {"weights summing to 3", 3, 96, true},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<int16_t>> rows(static_cast<size_t>(c.count), std::vector<int16_t>(c.values));
        std::vector<const int16_t*> row_pointers;
        std::vector<float> float_weights;
        std::vector<int16_t> weights;
        std::uniform_real_distribution<float> share(0.0f, 1.0f);
        float total = 0;
        for (int k = 0; k < c.count; ++k) {
            float_weights.push_back(share(random));
            total += float_weights.back();
        }
        for (int k = 0; k < c.count; ++k) {
            if (!c.overflowing) float_weights[static_cast<size_t>(k)] /= total;  // a footprint's weights sum to 1
            if (c.overflowing) float_weights[static_cast<size_t>(k)] = 1.0f;
            weights.push_back(q15_weight(float_weights[static_cast<size_t>(k)]));
            for (auto& value : rows[static_cast<size_t>(k)]) value = static_cast<int16_t>(random() % 32641);
            row_pointers.push_back(rows[static_cast<size_t>(k)].data());
        }
        std::vector<uint8_t> one_at_a_time(c.values + 1, 0xa5);
        ASSERT_TRUE(weighted_q7_rows_to_bytes_as(RowForm::one_at_a_time, one_at_a_time.data(), row_pointers.data(),
                                                 weights.data(), c.count, c.values));
        EXPECT_EQ(one_at_a_time[c.values], 0xa5) << c.name << ": wrote past the end";
        for (size_t i = 0; i < c.values; ++i) {
            double expected = 0;
            for (int k = 0; k < c.count; ++k) {
                expected += rows[static_cast<size_t>(k)][i] / 128.0 * float_weights[static_cast<size_t>(k)];
            }
            expected = std::clamp(expected, 0.0, 255.0);
            ASSERT_LE(std::fabs(one_at_a_time[i] - expected), c.overflowing ? 0.5 : 0.53) << c.name << ", value " << i;
        }
        for (RowForm form : {RowForm::avx2, RowForm::avx512}) {
            std::vector<uint8_t> out(c.values + 1, 0xa5);
            if (!weighted_q7_rows_to_bytes_as(form, out.data(), row_pointers.data(), weights.data(), c.count,
                                              c.values)) {
                continue;  // this processor lacks the form
            }
            EXPECT_EQ(out, one_at_a_time) << c.name << ", form " << static_cast<int>(form);
        }
    }
    EXPECT_EQ(q15_weight(0.0f), 0);
    EXPECT_EQ(q15_weight(0.5f), 16384);
    EXPECT_EQ(q15_weight(1.0f), 32767);
}

// The fixed-point final mix: every form gives the same bytes, each within half a level (and the mix's own
// roundings) of the exact mix of the same inputs, the layer doubled 1 : 3 and 3 : 1 with its ends
// repeated; the alpha lane keeps the frame's byte, and pixels outside [x0, x1) are not touched.
TEST(FixedPointMix, EveryFormGivesTheSameBytesCloseToTheExactMix) {
    std::mt19937 random(11);
    const struct {
        const char* name;
        int width, x0, x1, taps;
        float detail;
        bool extremes;  // the smoothed layer at its ends (-1 and 2) with full weights
    } cases[] = {
        {"a row of 1280 pixels", 1280, 0, 1280, 9, 0.105f, false},
        {"a span from an odd pixel to an odd end", 640, 37, 603, 9, 0.105f, false},
        {"a span of one block", 64, 18, 26, 9, 0.5f, false},
        {"the row's last pixels, where the layer's end repeats", 48, 20, 48, 9, 0.105f, false},
        {"a row narrower than a block", 6, 0, 6, 9, 0.105f, false},
        {"two pixels", 2, 0, 2, 9, 0.105f, false},
        {"nothing", 64, 10, 10, 9, 0.105f, false},
        {"the widest blur, detail 1", 96, 0, 96, 15, 1.0f, false},
        {"no detail", 96, 3, 90, 11, 0.0f, false},
        {"the layer at its ends, full weight", 96, 0, 96, 9, 0.105f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t values = static_cast<size_t>(c.width) * 4;
        const int half_width = c.width / 2, taps2 = c.taps * c.taps;
        std::vector<uint8_t> frame(values);
        std::vector<uint16_t> blur(values);
        std::vector<int16_t> half(static_cast<size_t>(half_width) * 4), weights(static_cast<size_t>(c.width));
        for (auto& v : frame) v = static_cast<uint8_t>(random() % 256);
        for (auto& v : blur) v = static_cast<uint16_t>(random() % (taps2 * 255 + 1));
        for (size_t i = 0; i < half.size(); ++i) {
            const int near = frame[8 * (i / 4) + i % 4] * 64;  // near the frame, as a smoothed picture is
            half[i] = c.extremes ? static_cast<int16_t>(i % 2 ? 32640 : -16320)
                                 : static_cast<int16_t>(random() % 8 == 0 ? static_cast<int>(random() % 24481) - 4080
                                                                           : near + static_cast<int>(random() % 2561) - 1280);
        }
        for (auto& w : weights) w = c.extremes ? int16_t{32767} : static_cast<int16_t>(random() % 32768);
        const uint16_t factor = blur_q6_factor(c.taps);
        ASSERT_NE(factor, 0);
        const int16_t detail = q15_weight(c.detail);
        // The layer again with room around it (filled with numbers no pixel should read) and its end pixels
        // repeated, for the forms that take the row's ends too.
        const size_t slack = 4 * LAYER_SLACK;
        std::vector<int16_t> roomy(half.size() + 2 * slack);
        for (auto& v : roomy) v = static_cast<int16_t>(random() % 65536 - 32768);
        std::copy(half.begin(), half.end(), roomy.begin() + static_cast<std::ptrdiff_t>(slack));
        std::copy_n(half.begin(), 4, roomy.begin() + static_cast<std::ptrdiff_t>(slack - 4));
        std::copy_n(half.end() - 4, 4, roomy.begin() + static_cast<std::ptrdiff_t>(slack + half.size()));
        const auto row = [&](uint8_t* out, bool ends_repeated) {
            FixedMixRow r{out, frame.data(), half.data(), half_width, blur.data(), factor, weights.data(), detail,
                          c.x0, c.x1};
            if (ends_repeated) {
                r.half = roomy.data() + slack;
                r.ends_repeated = true;
            }
            return r;
        };

        std::vector<uint8_t> one_at_a_time(values, 0xa5);
        ASSERT_TRUE(mix_q6_row_as(RowForm::one_at_a_time, row(one_at_a_time.data(), false)));
        for (int x = 0; x < c.width; ++x) {
            for (int lane = 0; lane < 4; ++lane) {
                const size_t i = static_cast<size_t>(x) * 4 + static_cast<size_t>(lane);
                if (x < c.x0 || x >= c.x1) {
                    ASSERT_EQ(one_at_a_time[i], 0xa5) << "pixel " << x << " is outside the span";
                    continue;
                }
                const int j = x / 2, n = std::clamp(x % 2 ? j + 1 : j - 1, 0, half_width - 1);
                const double layer = (0.75 * half[4 * j + lane] + 0.25 * half[4 * n + lane]) / 64.0;
                const double f = frame[i], b = static_cast<double>(blur[i]) / taps2, k = detail / 32768.0;
                const double w = lane == 3 ? 0.0 : weights[static_cast<size_t>(x)] / 32768.0;
                const double exact = std::clamp(f + (layer - (f + (b - f) * k)) * w, 0.0, 255.0);
                ASSERT_LE(std::fabs(one_at_a_time[i] - exact), 0.56) << "pixel " << x << " lane " << lane;
                if (lane == 3) {
                    ASSERT_EQ(one_at_a_time[i], frame[i]) << "alpha of pixel " << x;
                }
            }
        }
        for (RowForm form : {RowForm::one_at_a_time, RowForm::avx2, RowForm::avx512}) {
            for (bool ends_repeated : {false, true}) {
                std::vector<uint8_t> out(values, 0xa5);
                if (!mix_q6_row_as(form, row(out.data(), ends_repeated))) continue;  // this processor lacks the form
                EXPECT_EQ(out, one_at_a_time) << "form " << static_cast<int>(form) << ", ends repeated " << ends_repeated;
            }
        }
    }
    // Blurs of fewer than 9 taps do not fit the factor, and more than 15 could overflow the sums.
    EXPECT_EQ(blur_q6_factor(7), 0);
    EXPECT_EQ(blur_q6_factor(17), 0);
}

// The smoothed layer's rows on their way into the fixed-point mix: taken into 64ths and mixed 3 : 1, they
// stay within a 64th of a level or so of the same steps in floats.
TEST(FixedPointMix, TheLayersRowsStayWithinASixtyFourthOfTheFloatSteps) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-0.6f, 1.6f);
    const size_t count = 4 * 641;
    std::vector<float> top(count), bottom(count);
    for (size_t i = 0; i < count; ++i) {
        top[i] = value(random);
        bottom[i] = value(random);
    }
    std::vector<int16_t> top_q6(count), bottom_q6(count), mixed(count), lerped(count);
    rows_q6(top_q6.data(), top.data(), count);
    rows_q6(bottom_q6.data(), bottom.data(), count);
    three_to_one_q6(mixed.data(), top_q6.data(), bottom_q6.data(), count);
    lerp_rows_q6(lerped.data(), top.data(), bottom.data(), 0.25f, count);
    const double unit = 1.0 / (255.0 * 64.0);
    for (size_t i = 0; i < count; ++i) {
        const double exact = 0.75 * top[i] + 0.25 * bottom[i];
        ASSERT_LE(std::fabs(top_q6[i] * unit - top[i]), 0.51 * unit) << i;  // (the float product rounds too)
        ASSERT_LE(std::fabs(mixed[i] * unit - exact), 1.26 * unit) << i;
        ASSERT_LE(std::fabs(lerped[i] * unit - exact), 0.51 * unit) << i;
    }
    // The clamp to -1 .. 2.
    const float outside[2] = {-3.0f, 5.0f};
    int16_t clamped[2];
    rows_q6(clamped, outside, 2);
    EXPECT_EQ(clamped[0], -16320);
    EXPECT_EQ(clamped[1], 32640);
}

// The fallback skin weight in fixed point against the likelihood in double precision (a soft box around
// the skin tones in YCbCr, fading out in deep shadow), over a grid of colours that crosses every ramp, for
// a row long enough for every form's blocks and a tail.
TEST(FixedPointMix, TheSkinWeightsFollowTheColourLikelihood) {
    const auto likelihood = [](double r, double g, double b) {
        r /= 255.0, g /= 255.0, b /= 255.0;
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        const double cb = 0.5 - 0.168736 * r - 0.331264 * g + 0.5 * b;
        const double cr = 0.5 + 0.5 * r - 0.418688 * g - 0.081312 * b;
        const auto band = [](double v, double low, double high) {
            return std::clamp(std::min((v - low) * 33.333333 + 1.0, (high - v) * 33.333333 + 1.0), 0.0, 1.0);
        };
        return band(cr, 0.55, 0.68) * band(cb, 0.30, 0.47) * std::clamp((y - 0.08) * 12.5, 0.0, 1.0);
    };
    std::vector<uint8_t> frame;
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 3) {
            for (int b = 0; b < 256; b += 3) frame.insert(frame.end(), {uint8_t(r), uint8_t(g), uint8_t(b), 255});
        }
    }
    frame.insert(frame.end(), {224, 172, 150, 0, 255, 255, 255, 255, 0, 0, 0, 255});  // a tail of three
    const int count = static_cast<int>(frame.size() / 4);
    for (const float gain : {1.0f, 0.45f}) {
        SCOPED_TRACE(gain);
        const int16_t gain_q15 = q15_weight(gain);
        std::vector<int16_t> one_at_a_time(static_cast<size_t>(count));
        ASSERT_TRUE(skin_weights_q15_as(RowForm::one_at_a_time, one_at_a_time.data(), frame.data(), count, gain_q15));
        double largest = 0.0;
        int skin = 0;
        for (int x = 0; x < count; ++x) {
            const uint8_t* p = &frame[4 * static_cast<size_t>(x)];
            const double exact = likelihood(p[0], p[1], p[2]) * gain * 32768.0;
            largest = std::max(largest, std::fabs(one_at_a_time[static_cast<size_t>(x)] - exact));
            skin += exact > 16000.0 * gain;
        }
        EXPECT_LE(largest, 0.003 * 32768.0);
        EXPECT_GT(skin, 1000);  // the grid reaches the plateau of skin tones, not only the ramps
        for (RowForm form : {RowForm::avx2, RowForm::avx512}) {
            std::vector<int16_t> out(static_cast<size_t>(count), -1);
            if (!skin_weights_q15_as(form, out.data(), frame.data(), count, gain_q15)) continue;  // not here
            EXPECT_EQ(out, one_at_a_time) << "form " << static_cast<int>(form);
        }
    }
}

TEST(CpuDevice, ScalingAPictureGivesTheShadersFootprintAverage) {
    const struct {
        const char* name;
        uint32_t source_width, source_height, width, height;
        bool letterbox;
    } cases[] = {
        {"1920x1080 to the 256x256 segmentation input", 1920, 1080, 256, 256, false},
        {"1280x720 letterboxed into the 640x640 face input", 1280, 720, 640, 640, true},
        {"720x1280 portrait letterboxed into 640x640", 720, 1280, 640, 640, true},
        {"640x480 camera cropped and enlarged to 1280x720", 640, 480, 1280, 720, false},
        {"the 512x512 test picture cropped and enlarged to 1920x1080", 512, 512, 1920, 1080, false},
        {"320x240 letterboxed into 640x640, enlarged", 320, 240, 640, 640, true},
        {"1080x1920 portrait camera cropped to 1280x720", 1080, 1920, 1280, 720, false},
        {"a footprint of 128 texels (wider than the separable path takes)", 2048, 2048, 16, 16, false},
    };
    std::unique_ptr<GpuDevice> device = make_gpu_device();
    for (const auto& c : cases) {
        const Picture source = busy_picture(c.source_width, c.source_height);
        auto picture = device->create_texture(c.source_width, c.source_height, FORMAT_RGBA8_UNORM, TextureUse::picture,
                                              "frame");
        auto target =
            device->create_texture(c.width, c.height, FORMAT_RGBA8_UNORM, TextureUse::render_target, "scaled");
        device->upload(picture.get(), source.rgba.data(), c.source_width * 4);
        PassConstants constants = make_pass_constants(RenderParams{}, c.width, c.height);
        if (c.letterbox) {
            set_letterbox(constants, c.source_width, c.source_height, c.width);
        } else {
            set_crop(constants, c.source_width, c.source_height, c.width, c.height);
        }
        const GpuTexture* inputs[4] = {picture.get(), nullptr, nullptr, nullptr};
        device->draw(target.get(), c.letterbox ? PS_LETTERBOX : PS_DOWNSCALE, inputs, constants);
        std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height * 4);
        device->read_back(target.get(), nullptr, out.data());

        double largest = 0;
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                double expected[4];
                footprint_reference(source, c.letterbox, constants, c.width, c.height, x, y, expected);
                for (int ch = 0; ch < 4; ++ch) {
                    const double got = out[(static_cast<size_t>(y) * c.width + x) * 4 + ch];
                    largest = std::max(largest, std::fabs(got - expected[ch] * 255.0));
                }
            }
        }
        // Rounding to a byte is worth half a level; single-precision sums a little more.
        EXPECT_LE(largest, 0.6) << c.name;
    }
}

// Both model inputs drawn in one sweep of the frame are byte for byte the two passes' inputs, for
// landscape, portrait and square frames; a frame the face input enlarges is left to the two passes
// (nothing drawn).
TEST(CpuDevice, TheModelInputsInOneSweepAreTheTwoPasses) {
    const struct {
        uint32_t width, height;
        bool one_sweep;
    } cases[] = {{1280, 720, true}, {1920, 1080, true}, {640, 480, true}, {720, 1280, true},
                 {1366, 768, true}, {1000, 1000, true}, {320, 240, false}};
    std::unique_ptr<GpuDevice> device = make_gpu_device();
    for (const auto& c : cases) {
        const Picture source = busy_picture(c.width, c.height);
        auto frame = device->create_texture(c.width, c.height, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame");
        device->upload(frame.get(), source.rgba.data(), c.width * 4);
        const PassConstants stretched = make_pass_constants(RenderParams{}, c.width, c.height);
        PassConstants letterbox = stretched;
        set_letterbox(letterbox, c.width, c.height, 640);
        auto contents = [&](const GpuTexture* texture) {
            std::vector<uint8_t> out(static_cast<size_t>(texture->width) * texture->height * 4);
            EXPECT_TRUE(device->read_back(texture, nullptr, out.data()));
            return out;
        };
        auto target = [&](uint32_t side) {
            return device->create_texture(side, side, FORMAT_RGBA8_UNORM, TextureUse::render_target, "input");
        };
        auto seg_passes = target(256), face_passes = target(640), seg_sweep = target(256), face_sweep = target(640);
        const GpuTexture* inputs[4] = {frame.get(), nullptr, nullptr, nullptr};
        device->draw(seg_passes.get(), PS_DOWNSCALE, inputs, stretched);
        device->draw(face_passes.get(), PS_LETTERBOX, inputs, letterbox);
        const std::vector<uint8_t> untouched = contents(seg_sweep.get());

        ASSERT_EQ(device->draw_model_inputs(seg_sweep.get(), face_sweep.get(), frame.get(), stretched, letterbox),
                  c.one_sweep)
            << c.width << "x" << c.height;
        if (c.one_sweep) {
            EXPECT_EQ(contents(seg_sweep.get()), contents(seg_passes.get())) << c.width << "x" << c.height;
            EXPECT_EQ(contents(face_sweep.get()), contents(face_passes.get())) << c.width << "x" << c.height;
        } else {
            EXPECT_EQ(contents(seg_sweep.get()), untouched) << c.width << "x" << c.height;
        }
    }
}

// A picture lent to the device is read where its caller keeps it, by passes and read-backs alike; an
// upload after it gives the texture its own memory again (the caller's bytes are never written), and
// the texture then keeps its copy whatever becomes of the lent bytes.
TEST(CpuDevice, ALentPictureIsReadInPlaceUntilTheNextUpload) {
    std::unique_ptr<GpuDevice> device = make_gpu_device();
    const uint32_t width = 64, height = 36;
    auto picture = device->create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame");
    auto half = device->create_texture(width / 2, height / 2, FORMAT_RGBA8_UNORM, TextureUse::render_target, "half");
    const PassConstants constants = make_pass_constants(RenderParams{}, width / 2, height / 2);
    const GpuTexture* inputs[4] = {picture.get(), nullptr, nullptr, nullptr};
    auto contents = [&] {
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
        EXPECT_TRUE(device->read_back(picture.get(), nullptr, out.data()));
        return out;
    };
    auto downscaled = [&] {
        device->draw(half.get(), PS_DOWNSCALE, inputs, constants);
        std::vector<uint8_t> out(static_cast<size_t>(width / 2) * (height / 2) * 4);
        EXPECT_TRUE(device->read_back(half.get(), nullptr, out.data()));
        return out;
    };

    Picture lent = busy_picture(width, height);
    const Picture uploaded = testing::blank(width, height, 10, 20, 30);
    device->upload(picture.get(), uploaded.rgba.data(), width * 4);
    const std::vector<uint8_t> uploaded_half = downscaled();

    ASSERT_TRUE(device->lend(picture.get(), lent.rgba.data()));
    TexturePixels pixels;
    ASSERT_TRUE(gpu_texture_pixels(picture.get(), &pixels));
    EXPECT_EQ(pixels.rgba, lent.rgba.data());
    EXPECT_EQ(contents(), lent.rgba);
    const std::vector<uint8_t> lent_half = downscaled();
    EXPECT_NE(lent_half, uploaded_half);
    // The caller's bytes change: so does what the texture reads.
    lent.rgba[0] ^= 0xff;
    EXPECT_EQ(contents(), lent.rgba);

    const Picture before_upload = lent;
    device->upload(picture.get(), uploaded.rgba.data(), width * 4);
    EXPECT_EQ(lent.rgba, before_upload.rgba);  // untouched by the upload
    std::fill(lent.rgba.begin(), lent.rgba.end(), uint8_t{0});
    EXPECT_EQ(contents(), uploaded.rgba);
    EXPECT_EQ(downscaled(), uploaded_half);
    ASSERT_TRUE(gpu_texture_pixels(picture.get(), &pixels));
    EXPECT_NE(pixels.rgba, lent.rgba.data());
}

}  // namespace
}  // namespace lumora
