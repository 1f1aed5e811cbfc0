// The pipeline's operations on the CPU device: sizes, targets, upload and crop, model inputs, the mask,
// read-back and timing.
#include "gpu/gpu_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "gpu/fake_mask_worker.h"
#include "gpu/gpu_pipeline_state.h"
#include "gpu/gpu_test_support.h"
#include "gpu/gpu_texture.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using testing::blank;
using testing::make_pipeline;
using testing::Picture;

// Drives the pipeline on the CPU device through its public calls and checks the results both in
// the returned bytes and in the GpuPipeline record itself. The usual path is size, upload, model
// inputs, mask, render, read-back; several tests leave out or repeat a step to pin down what then
// fails. The fixture gives a test a fresh pipeline and resets the fake mask worker, whose queued
// masks, slot state and submission count are shared by the whole process. Timer tests at the end
// feed readings to a GpuTimer directly and need no pipeline.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake worker's state lives outside the pipeline, so a mask or a busy flag left by an
        // earlier test would reach this one. Tests that compare absolute submission counts rely on
        // starting from zero.
        testing::fake_mask_reset();
        pipeline_ = make_pipeline();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // pointer without checking it again.
        ASSERT_NE(pipeline_, nullptr);
    }
    // Hands out a borrowed pointer; the fixture's smart pointer keeps ownership, so a test must
    // not destroy what it gets here.
    GpuPipeline* pipeline() { return pipeline_.get(); }

    testing::PipelinePtr pipeline_;
};

// The size 2x2 and the 16-byte buffer match each other and are acceptable otherwise, which leaves
// the null pipeline as the reason for each refusal. gpu_destroy has no result to check; it merely
// has to return.
TEST(PipelineNull, EveryOperationRefusesANullPipeline) {
    uint8_t pixels[16] = {};
    gpu_destroy(nullptr);
    EXPECT_EQ(gpu_device(nullptr), nullptr);
    EXPECT_FALSE(gpu_set_output_size(nullptr, 2, 2));
    EXPECT_FALSE(gpu_upload_frame(nullptr, pixels, 2, 2));
    EXPECT_FALSE(gpu_submit_mask_inputs(nullptr));
    EXPECT_FALSE(gpu_fetch_mask(nullptr));
    EXPECT_FALSE(gpu_has_mask(nullptr));
    EXPECT_FALSE(gpu_render(nullptr, RenderParams{}));
    EXPECT_FALSE(gpu_read_processed(nullptr, pixels, 2, 2));
    EXPECT_FALSE(gpu_read_unprocessed(nullptr, pixels, 2, 2));
    EXPECT_FALSE(gpu_read_mask_view(nullptr, pixels, 2, 2));
    EXPECT_EQ(gpu_frame_ms(nullptr), 0.0);
}

// The refused cases take one dimension at a time: 1x720 and 1280x1 fall below the minimum,
// 1281x720 and 1280x721 are odd. 2x2 is the smallest size that passes.
TEST_F(Pipeline, OutputSizeRefusesOddAndTinySizesAndKeepsTheOldOne) {
    const struct {
        uint32_t width, height;
        bool accepted;
    } cases[] = {{1, 720, false},   {1280, 1, false}, {1281, 720, false}, {1280, 721, false},
                 {0, 0, false},     {2, 2, true},     {1920, 1080, true}, {640, 360, true}};
    for (const auto& c : cases) {
        // Starting each case from 1280x720 gives a refused size a known value to fall back on.
        // Without it, a case that follows an accepted one would have to expect that case's size.
        ASSERT_TRUE(gpu_set_output_size(pipeline(), 1280, 720));
        EXPECT_EQ(gpu_set_output_size(pipeline(), c.width, c.height), c.accepted) << c.width << "x" << c.height;
        EXPECT_EQ(pipeline()->output_width, c.accepted ? c.width : 1280u);
        EXPECT_EQ(pipeline()->output_height, c.accepted ? c.height : 720u);
    }
}

// A repeated size has to be free of side effects, because a real size change drops the current
// frame. The first half proves that the uploaded frame survives, the second that 640x360 logs a
// line and discards it.
TEST_F(Pipeline, SettingTheCurrentSizeAgainChangesAndLogsNothing) {
    const Picture frame = blank(1280, 720, 10, 20, 30);
    ASSERT_TRUE(gpu_upload_frame(pipeline(), frame.rgba.data(), 1280, 720));
    testing::StderrCapture log;
    EXPECT_TRUE(gpu_set_output_size(pipeline(), 1280, 720));
    EXPECT_EQ(log.text(), "");
    EXPECT_NE(pipeline()->frame, nullptr);

    testing::StderrCapture change_log;
    EXPECT_TRUE(gpu_set_output_size(pipeline(), 640, 360));
    EXPECT_NE(change_log.text().find("lumora gpu: output now 640x360"), std::string::npos);
    // After a size change there is no frame until the next upload, so a render in between has
    // nothing to work on.
    EXPECT_EQ(pipeline()->frame, nullptr);
}

// The cached target is compared by texture address: the same address means it was kept, another
// one that it was remade. Size and format are checked on the RenderTarget record and on the
// texture, since the two have to agree.
TEST_F(Pipeline, EnsureTargetKeepsAMatchingTargetAndRemakesOnAFormatChange) {
    GpuDevice& device = *pipeline()->device;
    RenderTarget target;
    ASSERT_TRUE(ensure_target(target, device, 64, 32, FORMAT_RGBA16_FLOAT));
    const GpuTexture* first = target.texture.get();
    ASSERT_TRUE(ensure_target(target, device, 64, 32, FORMAT_RGBA16_FLOAT));
    EXPECT_EQ(target.texture.get(), first);

    // Same size, other format: a new texture of that format.
    const std::shared_ptr<GpuTexture> keep_alive = target.texture;
    // The extra reference in keep_alive holds the first texture in memory. If it were freed, the
    // allocator could give the new texture the same address and the comparison with `first` would
    // fail although the target was remade.
    ASSERT_TRUE(ensure_target(target, device, 64, 32, FORMAT_RGBA8_UNORM));
    EXPECT_NE(target.texture.get(), first);
    EXPECT_EQ(target.format, FORMAT_RGBA8_UNORM);
    EXPECT_EQ(target.texture->format, FORMAT_RGBA8_UNORM);

    // Swapping 64x32 to 32x64 keeps the number of texels the same, so a check by area alone would
    // wrongly keep the old texture.
    ASSERT_TRUE(ensure_target(target, device, 32, 64, FORMAT_RGBA8_UNORM));
    EXPECT_EQ(target.width, 32u);
    EXPECT_EQ(target.texture->height, 64u);
}

// Reads ask for the default output size of 1280x720, so they fail for want of a frame or a
// rendered picture and not because of a size mismatch.
TEST_F(Pipeline, RenderNeedsAFrame) {
    EXPECT_FALSE(gpu_render(pipeline(), RenderParams{}));
    EXPECT_FALSE(gpu_submit_mask_inputs(pipeline()));
    std::vector<uint8_t> out(1280 * 720 * 4);
    EXPECT_FALSE(gpu_read_processed(pipeline(), out.data(), 1280, 720));
    EXPECT_FALSE(gpu_read_unprocessed(pipeline(), out.data(), 1280, 720));
    EXPECT_FALSE(gpu_read_mask_view(pipeline(), out.data(), 1280, 720));
    // Null pixels and a zero width are refused by the upload itself.
    EXPECT_FALSE(gpu_upload_frame(pipeline(), nullptr, 1280, 720));
    EXPECT_FALSE(gpu_upload_frame(pipeline(), out.data(), 0, 720));
}

TEST_F(Pipeline, ATwoByTwoOutputRendersThroughOneByOneHalfTargets) {
    // The targets are those of the passes (the CPU device's one sweep needs none).
    testing::PipelinePtr passes = testing::make_passes_only_pipeline();
    ASSERT_NE(passes, nullptr);
    const Picture frame = blank(2, 2, 200, 150, 120);
    // At 2x2 the half-size targets come out as 2 / 2 = 1 texel each way, the smallest they can be.
    // The passes must sample and blur a single texel without failing.
    const Picture out = testing::render_once(passes.get(), frame, RenderParams{});
    ASSERT_FALSE(out.empty());
    for (RenderTarget* half : {&passes->half_a, &passes->half_b, &passes->half_c, &passes->half_d, &passes->half_e}) {
        EXPECT_EQ(half->width, 1u);
        EXPECT_EQ(half->height, 1u);
    }
    EXPECT_EQ(passes->processed.width, 2u);
    // A flat picture stays flat: the filter has nothing to smooth.
    for (uint32_t i = 0; i < 4; ++i) {
        // Colours may be off by one from rounding between passes, but alpha has to come out as
        // exactly 255.
        EXPECT_NEAR(out.rgba[i * 4 + 0], 200, 1);
        EXPECT_NEAR(out.rgba[i * 4 + 1], 150, 1);
        EXPECT_NEAR(out.rgba[i * 4 + 2], 120, 1);
        EXPECT_EQ(out.rgba[i * 4 + 3], 255);
    }
}

// Walks through the states after a size change: at first nothing can be read, after an upload the
// processed picture is still missing, and a render at the new size makes all reads work.
TEST_F(Pipeline, AReadBackAtANewSizeFailsUntilThatSizeWasRendered) {
    const Picture big = blank(64, 36, 90, 90, 90);
    ASSERT_FALSE(testing::render_once(pipeline(), big, RenderParams{}).empty());

    ASSERT_TRUE(gpu_set_output_size(pipeline(), 32, 18));
    std::vector<uint8_t> out(32 * 18 * 4);
    EXPECT_FALSE(gpu_read_processed(pipeline(), out.data(), 32, 18));
    EXPECT_EQ(gpu_processed_rows(pipeline(), 32, 18), nullptr);
    EXPECT_FALSE(gpu_read_unprocessed(pipeline(), out.data(), 32, 18));
    EXPECT_FALSE(gpu_read_mask_view(pipeline(), out.data(), 32, 18));
    EXPECT_FALSE(gpu_render(pipeline(), RenderParams{}));  // the frame went with the old size

    // 64x36 and 32x18 share the 16:9 aspect, so this upload is scaled down without cropping.
    ASSERT_TRUE(gpu_upload_frame(pipeline(), big.rgba.data(), 64, 36));  // scaled to the new size
    EXPECT_FALSE(gpu_read_processed(pipeline(), out.data(), 32, 18));
    ASSERT_TRUE(gpu_render(pipeline(), RenderParams{}));
    EXPECT_TRUE(gpu_read_processed(pipeline(), out.data(), 32, 18));
    // The CPU device's picture is read where it is, the very bytes a read-back copies.
    const uint8_t* const* in_place = gpu_processed_rows(pipeline(), 32, 18);
    ASSERT_NE(in_place, nullptr);
    for (uint32_t y = 0; y < 18; ++y) {
        EXPECT_TRUE(std::equal(in_place[y], in_place[y] + 32 * 4, out.begin() + y * 32 * 4)) << "row " << y;
    }
    // The old size is refused too: the row table is given out only for the size that was rendered.
    EXPECT_EQ(gpu_processed_rows(pipeline(), 64, 36), nullptr);
    EXPECT_TRUE(gpu_read_unprocessed(pipeline(), out.data(), 32, 18));
    EXPECT_TRUE(gpu_read_mask_view(pipeline(), out.data(), 32, 18));
    // 90 * 0.3 = 27, so values from 25 to 29 pass.
    EXPECT_NEAR(out[0], 90 * 0.3 * 1.0, 2);  // the mask view of grey without skin: dimmed grey
}

// The processed picture's rows that the mask leaves alone (here at the top, in the middle and at the
// bottom) are the frame's own rows, uncopied, whether the frame is the camera's picture read where it is
// or one scaled from another size; the table gives, row by row, what a smoothing that writes every row
// gives; and the picture goes with the next upload, which replaces those rows.
TEST_F(Pipeline, RowsTheMaskLeavesAloneAreTheFramesOwnUntilTheNextUpload) {
    const Picture astronaut = testing::load_photo("astronaut.png");
    ASSERT_FALSE(astronaut.empty()) << "run scripts/setup to fetch the test photographs";
    std::vector<uint8_t> bands(MASK_SIZE * MASK_SIZE, 0);
    for (uint32_t y = 0; y < MASK_SIZE; ++y) {
        // Scaled from 256 mask rows to 108 output rows, the bands cover roughly rows 17 to 42 and
        // 67 to 90. Output row 25 samples near mask row 60 and row 75 near 179, both well inside a
        // band, while row 54 samples near 129, in the gap. The rows checked below stay away from
        // the band edges, where blending between mask rows could decide the result.
        const bool reached = (y >= 40 && y < 100) || (y >= 160 && y < 215);
        for (uint32_t x = 32; x < 224 && reached; ++x) {
            // Values run from 60 to 249, so no texel within a band is zero, and they change along
            // both axes, which would expose a row or column read from the wrong place.
            bands[y * MASK_SIZE + x] = static_cast<uint8_t>(60 + (x + 3 * y) % 190);
        }
    }
    const uint32_t width = 192, height = 108;
    const struct {
        const char* name;
        Picture camera;
    } cases[] = {
        {"a frame of the output size", testing::crop(astronaut, 150, 60, width, height)},
        {"a frame of another size", testing::crop(astronaut, 100, 40, 300, 225)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run inside one test, so SetUp does not separate them; the worker is reset and
        // a new pipeline made here instead.
        testing::fake_mask_reset();
        testing::PipelinePtr fresh = make_pipeline();
        GpuPipeline* p = fresh.get();
        ASSERT_TRUE(gpu_set_output_size(p, width, height));
        ASSERT_TRUE(gpu_upload_frame(p, c.camera.rgba.data(), c.camera.width, c.camera.height));
        // The first submission creates the mask texture, and gpu_fetch_mask fails without it. The
        // submitted inputs themselves do not matter, because the mask is queued by hand.
        gpu_submit_mask_inputs(p);
        testing::fake_mask_queue(bands);
        ASSERT_TRUE(gpu_fetch_mask(p));
        RenderParams params;
        params.mask_flags = 2;
        ASSERT_TRUE(gpu_render(p, params));
        const uint8_t* const* rows = gpu_processed_rows(p, width, height);
        ASSERT_NE(rows, nullptr);

        // The same smoothing with every row written into a target of its own.
        TexturePixels frame;
        ASSERT_TRUE(gpu_texture_pixels(p->frame.get(), &frame));
        std::shared_ptr<GpuTexture> whole =
            p->device->create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::render_target, "test target");
        // Uses the same frame, mask, radii and constants as gpu_render did, so a differing row can
        // come only from how the row table was put together.
        ASSERT_TRUE(p->device->draw_smoothing(whole.get(), p->frame.get(), p->mask.get(), box_radii(params.radius),
                                              DETAIL_RADIUS, make_pass_constants(params, width, height), nullptr));
        TexturePixels expected;
        ASSERT_TRUE(gpu_texture_pixels(whole.get(), &expected));

        const size_t row_bytes = static_cast<size_t>(width) * 4;
        std::vector<bool> from_frame(height);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* want = expected.rgba + y * expected.row_bytes;
            ASSERT_TRUE(std::equal(rows[y], rows[y] + row_bytes, want)) << "row " << y;
            // Compares addresses, not contents: a copy of the frame's row would hold equal bytes
            // but would not show that the row was left in place.
            from_frame[y] = rows[y] == frame.rgba + y * frame.row_bytes;
        }
        // True for the 192-wide crop only. The 300x225 picture is scaled first, so its frame rows
        // lie in the pipeline's own texture.
        if (c.camera.width == width) {
            EXPECT_EQ(frame.rgba, c.camera.rgba.data()) << "the camera's picture is read in place";
        }
        for (uint32_t y : {0u, 1u, 54u, 106u, 107u}) EXPECT_TRUE(from_frame[y]) << "row " << y << " is left alone";
        for (uint32_t y : {25u, 75u}) {
            EXPECT_FALSE(from_frame[y]) << "row " << y << " is smoothed";
            // A different address alone could be a plain copy, so the bytes must differ from the
            // frame's as well.
            EXPECT_FALSE(std::equal(rows[y], rows[y] + row_bytes, frame.rgba + y * frame.row_bytes)) << "row " << y;
        }
        std::vector<uint8_t> copy(row_bytes * height);
        ASSERT_TRUE(gpu_read_processed(p, copy.data(), width, height));
        for (uint32_t y = 0; y < height; ++y) {
            EXPECT_TRUE(std::equal(rows[y], rows[y] + row_bytes, copy.begin() + y * row_bytes)) << "row " << y;
        }

        // Uploading the very same picture still invalidates the result, since validity follows the
        // upload and not the contents. The next render brings it back with the mask already held,
        // without another submission or fetch.
        ASSERT_TRUE(gpu_upload_frame(p, c.camera.rgba.data(), c.camera.width, c.camera.height));
        EXPECT_EQ(gpu_processed_rows(p, width, height), nullptr);
        EXPECT_FALSE(gpu_read_processed(p, copy.data(), width, height));
        ASSERT_TRUE(gpu_render(p, params));
        EXPECT_NE(gpu_processed_rows(p, width, height), nullptr);
        EXPECT_TRUE(gpu_read_processed(p, copy.data(), width, height));
    }
}

// A camera of 4:3 on a 16:9 output shows the middle three quarters of its height, scaled.
TEST_F(Pipeline, AnOtherCameraSizeIsCentreCroppedAndScaled) {
    const uint32_t cw = 64, ch = 48, ow = 64, oh = 36;
    Picture camera = blank(cw, ch, 0, 0, 0);
    for (uint32_t y = 0; y < ch; ++y) {
        for (uint32_t x = 0; x < cw; ++x) {
            // The ramps stay within a byte: 47 * 5 = 235 down the rows and 63 * 3 = 189 along the
            // columns. Red therefore tells which camera row was sampled and green which column.
            camera.at(x, y)[0] = static_cast<uint8_t>(y * 5);
            camera.at(x, y)[1] = static_cast<uint8_t>(x * 3);
        }
    }
    ASSERT_TRUE(gpu_set_output_size(pipeline(), ow, oh));
    ASSERT_TRUE(gpu_upload_frame(pipeline(), camera.rgba.data(), cw, ch));
    EXPECT_TRUE(pipeline()->frame_is_scaled);
    std::vector<uint8_t> out(ow * oh * 4);
    ASSERT_TRUE(gpu_read_unprocessed(pipeline(), out.data(), ow, oh));
    for (uint32_t y = 0; y < oh; ++y) {
        // Maps the centre of an output row into the crop: 36 of 48 camera rows remain, a factor of
        // 0.75, with 0.125 cut off at the top. For y = 0, v is about 0.1354, which gives camera
        // row 6 and red 30; for y = 35 it gives row 41 and red 205.
        const double v = (y + 0.5) / oh * 0.75 + 0.125;
        const double camera_row = std::clamp(v * ch - 0.5, 0.0, ch - 1.0);
        for (uint32_t x = 0; x < ow; x += 7) {
            EXPECT_NEAR(out[(y * ow + x) * 4 + 0], camera_row * 5, 1.0) << "row " << y;
            EXPECT_NEAR(out[(y * ow + x) * 4 + 1], x * 3, 1.0) << "column " << x;
        }
    }

    // Back to the camera at the output size: the frame is the upload itself again.
    const Picture direct = blank(ow, oh, 7, 8, 9);
    ASSERT_TRUE(gpu_upload_frame(pipeline(), direct.rgba.data(), ow, oh));
    EXPECT_FALSE(pipeline()->frame_is_scaled);
    ASSERT_TRUE(gpu_read_unprocessed(pipeline(), out.data(), ow, oh));
    // Compared byte for byte, unlike the scaled picture above, because nothing is resampled when
    // the sizes match.
    EXPECT_EQ(out, direct.rgba);
}

// The face input holds the frame with its aspect in the top-left corner and black padding; the
// segmentation input the whole frame stretched.
TEST_F(Pipeline, ModelInputsAreStretchedAndLetterboxed) {
    // The longer side is scaled to 640: 1280x720 is halved to 640x360, leaving padding below, and
    // 720x1280 becomes 360x640, leaving padding on the right.
    const struct {
        uint32_t width, height, content_width, content_height;
    } cases[] = {{1280, 720, 640, 360}, {720, 1280, 360, 640}};
    for (const auto& c : cases) {
        Picture frame = blank(c.width, c.height, 200, 40, 40);  // left half red, right half blue
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = c.width / 2; x < c.width; ++x) {
                frame.at(x, y)[0] = 40;
                frame.at(x, y)[2] = 200;
            }
        }
        ASSERT_TRUE(gpu_set_output_size(pipeline(), c.width, c.height));
        ASSERT_TRUE(gpu_upload_frame(pipeline(), frame.rgba.data(), c.width, c.height));
        ASSERT_TRUE(gpu_submit_mask_inputs(pipeline()));
        const testing::SubmittedInputs inputs = testing::fake_mask_last_inputs();
        EXPECT_EQ(inputs.frame_width, c.width);
        EXPECT_EQ(inputs.frame_height, c.height);

        const auto seg = [&](uint32_t x, uint32_t y) { return &inputs.segmentation[(y * 256 + x) * 4]; };
        EXPECT_EQ(seg(0, 0)[0], 200);
        // Columns 100 and 156 lie on either side of the colour edge at 128, far enough away that
        // filtering across the edge does not tint them.
        EXPECT_EQ(seg(100, 255)[0], 200);
        EXPECT_EQ(seg(156, 0)[2], 200);
        EXPECT_EQ(seg(255, 255)[2], 200);

        const auto face = [&](uint32_t x, uint32_t y) { return &inputs.face[(y * 640 + x) * 4]; };
        const uint32_t cw = c.content_width, ch = c.content_height;
        EXPECT_EQ(face(0, 0)[0], 200) << c.width;
        EXPECT_EQ(face(cw / 4, ch - 1)[0], 200) << c.width;
        EXPECT_EQ(face(cw - 1, ch - 1)[2], 200) << c.width;
        for (const auto& [x, y] : {std::pair{cw, 0u}, {0u, ch}, {639u, 639u}, {cw, ch}}) {
            // One side of the content fills the full 640, so some of the listed points fall
            // outside the input. Landscape keeps (0,360) and (639,639), portrait keeps (360,0) and
            // (639,639).
            if (x >= 640 || y >= 640) continue;
            const uint8_t* padding = face(x, y);
            EXPECT_EQ(padding[0] + padding[1] + padding[2], 0) << c.width << " at " << x << "," << y;
            EXPECT_EQ(padding[3], 255);
        }
    }
}

// A frame the mask worker has no slot for is not analysed, so its inputs are not drawn either: the input
// targets keep the last analysed frame's, and the next frame with a free slot is drawn and handed over.
TEST_F(Pipeline, ModelInputsAreDrawnOnlyWhenTheMaskWorkerHasRoom) {
    ASSERT_TRUE(gpu_set_output_size(pipeline(), 64, 36));
    const Picture red = blank(64, 36, 200, 0, 0);
    const Picture green = blank(64, 36, 0, 200, 0);
    // Reads the first red byte of the segmentation target itself, which shows whether the pipeline
    // drew into it, independently of what the worker received.
    const auto seg_red = [&] {
        TexturePixels pixels;
        EXPECT_TRUE(gpu_texture_pixels(pipeline()->seg_input.texture.get(), &pixels));
        return pixels.rgba[0];
    };
    ASSERT_TRUE(gpu_upload_frame(pipeline(), red.rgba.data(), 64, 36));
    ASSERT_TRUE(gpu_submit_mask_inputs(pipeline()));
    EXPECT_EQ(seg_red(), 200);

    testing::fake_mask_set_slots_busy(true);
    ASSERT_TRUE(gpu_upload_frame(pipeline(), green.rgba.data(), 64, 36));
    // False here means that the frame was passed over for lack of a slot; the upload stands and
    // can be submitted later.
    EXPECT_FALSE(gpu_submit_mask_inputs(pipeline()));
    EXPECT_EQ(seg_red(), 200);  // not drawn
    EXPECT_EQ(testing::fake_mask_submissions(), 1);

    testing::fake_mask_set_slots_busy(false);
    // No new upload is needed, as green is still the current frame. Its red of 0 replaces the 200
    // left from the first frame.
    ASSERT_TRUE(gpu_submit_mask_inputs(pipeline()));
    EXPECT_EQ(seg_red(), 0);
    EXPECT_EQ(testing::fake_mask_last_inputs().segmentation[1], 200);
    EXPECT_EQ(testing::fake_mask_submissions(), 2);
}

// The models run on some frames only: an input the frame's build will not read is not drawn, and the
// slot is still handed over (the build of that frame needs the other one).
TEST_F(Pipeline, OnlyTheInputsTheNextBuildReadsAreDrawn) {
    ASSERT_TRUE(gpu_set_output_size(pipeline(), 64, 36));
    const auto first_red = [&](const RenderTarget& target) {
        TexturePixels pixels;
        EXPECT_TRUE(gpu_texture_pixels(target.texture.get(), &pixels));
        return pixels.rgba[0];
    };
    struct Case {
        bool segmentation, face;
    };
    uint8_t red = 10;
    const Picture first = blank(64, 36, red, 0, 0);
    ASSERT_TRUE(gpu_upload_frame(pipeline(), first.rgba.data(), 64, 36));
    ASSERT_TRUE(gpu_submit_mask_inputs(pipeline()));  // makes the input targets
    // Red rises by 40 per case, from 50 to 170, so an input that was not drawn keeps a
    // recognisably older value. The segmentation input goes 50, 50, 130, 130 and the face input
    // 50, 90, 90, 90.
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(::testing::Message() << "segmentation " << c.segmentation << ", face " << c.face);
        const uint8_t before_seg = first_red(pipeline()->seg_input);
        const uint8_t before_face = first_red(pipeline()->face_input);
        red = static_cast<uint8_t>(red + 40);
        const Picture frame = blank(64, 36, red, 0, 0);
        ASSERT_TRUE(gpu_upload_frame(pipeline(), frame.rgba.data(), 64, 36));
        testing::fake_mask_set_inputs_needed(c.segmentation, c.face);
        const int submissions = testing::fake_mask_submissions();
        ASSERT_TRUE(gpu_submit_mask_inputs(pipeline()));
        // The count goes up even when neither input is needed, so drawing and submitting are
        // separate decisions.
        EXPECT_EQ(testing::fake_mask_submissions(), submissions + 1);
        EXPECT_EQ(first_red(pipeline()->seg_input), c.segmentation ? red : before_seg);
        EXPECT_EQ(first_red(pipeline()->face_input), c.face ? red : before_face);
    }
}

TEST_F(Pipeline, AFinishedMaskIsTakenOnceAndStays) {
    const Picture frame = blank(64, 36, 200, 150, 130);
    ASSERT_TRUE(gpu_set_output_size(pipeline(), 64, 36));
    ASSERT_TRUE(gpu_upload_frame(pipeline(), frame.rgba.data(), 64, 36));
    testing::fake_mask_queue(testing::flat_mask(255));
    // The early fetch fails without using up the queued mask; the same mask is taken after the
    // submission below.
    EXPECT_FALSE(gpu_fetch_mask(pipeline()));  // no mask texture before the first submission
    ASSERT_TRUE(gpu_submit_mask_inputs(pipeline()));
    EXPECT_FALSE(gpu_has_mask(pipeline()));

    EXPECT_TRUE(gpu_fetch_mask(pipeline()));
    EXPECT_TRUE(gpu_has_mask(pipeline()));
    // False means that no newer mask arrived, not that the mask is gone; callers learn that from
    // gpu_has_mask.
    EXPECT_FALSE(gpu_fetch_mask(pipeline()));  // nothing newer
    EXPECT_TRUE(gpu_has_mask(pipeline()));
    EXPECT_EQ(pipeline()->mask_bytes[1000], 255);
}

TEST_F(Pipeline, FrameTimeStartsWithTheFourthFrameAndNeedsEightSamples) {
    const Picture frame = blank(16, 8, 120, 100, 90);
    ASSERT_TRUE(gpu_set_output_size(pipeline(), 16, 8));
    ASSERT_TRUE(gpu_upload_frame(pipeline(), frame.rgba.data(), 16, 8));
    for (int rendered = 1; rendered <= 11; ++rendered) {
        // The count stays at 0 through frame 3, is 1 after frame 4 and reaches 8 after frame 11.
        ASSERT_TRUE(gpu_render(pipeline(), RenderParams{}));
        // Samples of frames 1, 2, ... are collected by frames 4, 5, ...: eight of them after frame 11.
        EXPECT_EQ(pipeline()->timer.history_count, std::max(rendered - 3, 0)) << rendered;
        if (rendered < 11) {
            EXPECT_EQ(gpu_frame_ms(pipeline()), 0.0) << rendered;
        }
    }
    // Only the sign is checked, as the measured time depends on the machine.
    EXPECT_GT(gpu_frame_ms(pipeline()), 0.0);
}

TEST(PipelineTimer, SamplesCountOnlyWhenConsistentAndTheMedianIsTheUpperMiddle) {
    GpuTimer timer;
    const struct {
        TimestampReading reading;
        bool counts;
    } readings[] = {
        {{1000, false, 100, 104}, true},   // 4 ms
        {{1000, true, 100, 150}, false},   // disjoint
        {{0, false, 100, 150}, false},     // no frequency
        {{1000, false, 150, 150}, false},  // end not after start
        {{1000, false, 150, 100}, false},
        {{1000000, false, 0, 2500}, true},  // 2.5 ms
    };
    int expected = 0;
    for (const auto& r : readings) {
        timer_record(timer, r.reading);
        expected += r.counts ? 1 : 0;
        EXPECT_EQ(timer.history_count, expected);
    }
    EXPECT_DOUBLE_EQ(timer.history[0], 4.0);
    // Rejected readings take no place in the history: the sixth reading lands at index 1, directly
    // behind the first.
    EXPECT_DOUBLE_EQ(timer.history[1], 2.5);

    GpuTimer median;
    // At 1000 ticks per second one tick is a millisecond, so the end value is the sample in ms.
    // The samples arrive out of order, so the median has to sort them rather than take the middle
    // of the history.
    for (int ms : {9, 1, 8, 2, 7, 3, 6}) timer_record(median, TimestampReading{1000, false, 0, uint64_t(ms)});
    EXPECT_EQ(timer_median_ms(median), 0.0);  // seven samples
    timer_record(median, TimestampReading{1000, false, 0, 4});
    EXPECT_EQ(timer_median_ms(median), 6.0);  // 1 2 3 4 | 6 7 8 9: the upper of the middle two
    timer_record(median, TimestampReading{1000, false, 0, 5});
    // With nine samples, 1 to 9, there is a single middle value, the fifth.
    EXPECT_EQ(timer_median_ms(median), 5.0);

    // The history is a ring of 128: old samples give way.
    GpuTimer ring;
    for (int i = 0; i < 128; ++i) timer_record(ring, TimestampReading{1000, false, 0, 100});
    // 65 is the smallest count that tips the median. It leaves 63 samples of 100, and in sorted
    // order the upper middle of 128 is index 64, the last of the ones; with 64 ones that index
    // would hold 100.
    for (int i = 0; i < 65; ++i) timer_record(ring, TimestampReading{1000, false, 0, 1});
    EXPECT_EQ(ring.history_count, 128);
    EXPECT_EQ(timer_median_ms(ring), 1.0);
}

}  // namespace
}  // namespace lumora
