// The smoothing pipeline over the device seam: frame upload and scaling, the model inputs, the mask, the
// guided-filter passes, read-back and timing. Every device runs this same pass graph.
#include "gpu/gpu_pipeline.h"

#include <algorithm>
#include <cstring>

#include "core/engine_log.h"
#include "gpu/gpu_pipeline_state.h"
#include "mask/mask_worker.h"

namespace lumora {

// The order must follow the PixelShader enum, because passes pick a shader by index: PS_BOX is 2,
// and entry 2 is PSBox. Two swapped names would still compile, but each would draw in the other's
// place.
const char* const PIXEL_SHADER_ENTRY_POINTS[PIXEL_SHADER_COUNT] = {
    "PSPackLinear", "PSPackProducts", "PSBox",       "PSACoeff",   "PSBBias",    "PSQ",
    "PSRepair",     "PSDownscale",    "PSLetterbox", "PSFinal",    "PSMaskView",
};

// Callers run this before every draw into a target. A target whose size and format already match
// keeps its texture, so allocation happens only on first use and after a change.
bool ensure_target(RenderTarget& target, GpuDevice& device, uint32_t width, uint32_t height, uint32_t format) {
    if (target.texture && target.width == width && target.height == height && target.format == format) return true;
    // The old texture is let go before the new one is made. If creation fails, the target is left
    // without a texture and the next call tries again.
    target = RenderTarget{};
    std::shared_ptr<GpuTexture> texture =
        device.create_texture(width, height, format, TextureUse::render_target, "rt texture");
    if (!texture) return false;
    target = RenderTarget{std::move(texture), width, height, format};
    return true;
}

// The target's texture is passed on unchecked, so ensure_target must have succeeded for it first.
// Slots a shader does not use are passed as null, which the device reads as zero.
void draw_pass(GpuPipeline& pipeline, RenderTarget& target, int shader, const GpuTexture* t0, const GpuTexture* t1,
               const GpuTexture* t2, const GpuTexture* t3, const PassConstants& constants) {
    const GpuTexture* const inputs[4] = {t0, t1, t2, t3};
    pipeline.device->draw(target.texture.get(), shader, inputs, constants);
}

// A square blur done as two one-dimensional ones: rows into scratch, then columns into
// destination. Scratch must differ from both source and destination, since each pass reads one
// texture while it writes another; whatever scratch held before is lost.
void box_blur(GpuPipeline& pipeline, const GpuTexture* source, RenderTarget& scratch, RenderTarget& destination,
              int radius, const PassConstants& base) {
    PassConstants horizontal = base;
    // c0[0] and c0[1] hold the step between samples as a fraction of the texture, zero on the axis
    // not blurred, and c0[2] holds the radius. For a scratch 640 wide the horizontal step is 1/640
    // = 0.0015625.
    horizontal.c0[0] = 1.0f / static_cast<float>(scratch.width);
    horizontal.c0[1] = 0.0f;
    horizontal.c0[2] = static_cast<float>(radius);
    draw_pass(pipeline, scratch, PS_BOX, source, nullptr, nullptr, nullptr, horizontal);

    PassConstants vertical = base;
    vertical.c0[0] = 0.0f;
    vertical.c0[1] = 1.0f / static_cast<float>(destination.height);
    vertical.c0[2] = static_cast<float>(radius);
    draw_pass(pipeline, destination, PS_BOX, scratch.texture.get(), nullptr, nullptr, nullptr, vertical);
}

// The caller owns the returned pointer and gives it back to gpu_destroy. Until release() the
// unique_ptr holds the pipeline, so both early returns free what was made so far.
GpuPipeline* gpu_create() {
    auto pipeline = std::make_unique<GpuPipeline>();
    pipeline->device = make_gpu_device();
    if (!pipeline->device) return nullptr;
    if (!timer_create(pipeline->timer, *pipeline->device)) return nullptr;
    return pipeline.release();
}

void gpu_destroy(GpuPipeline* pipeline) {
    if (!pipeline) return;
    // Everything made on the device goes before the device itself.
    std::unique_ptr<GpuDevice> device = std::move(pipeline->device);
    // The device now lives in the local above, which is destroyed at the closing brace, after this
    // delete has released the textures and queries the pipeline held.
    delete pipeline;
}

GpuDevice* gpu_device(const GpuPipeline* pipeline) { return pipeline ? pipeline->device.get() : nullptr; }

// --- Output size and frame upload -------------------------------------------------------------------

bool gpu_set_output_size(GpuPipeline* pipeline, uint32_t width, uint32_t height) {
    // Refused sizes leave the current one in force: 1281 x 720 fails on the odd width, and
    // anything below 2 fails too. Repeating the current size succeeds on the next line without
    // dropping the frame.
    if (!pipeline || width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return false;
    if (width == pipeline->output_width && height == pipeline->output_height) return true;
    pipeline->output_width = width;
    pipeline->output_height = height;
    // The frame has the old output size, so it goes, and gpu_render and gpu_submit_mask_inputs
    // return false until the next upload. The source and scaled_frame stay, because
    // gpu_upload_frame compares their sizes itself.
    pipeline->frame.reset();
    pipeline->frame_width = 0;
    pipeline->frame_height = 0;
    pipeline->frame_is_scaled = false;
    // Nothing is allocated here; read_back makes a staging texture of the new size when one is
    // first needed.
    pipeline->staging.reset();
    pipeline->staging_width = 0;
    pipeline->staging_height = 0;
    engine_log(LOG_INFO, "lumora gpu: output now %ux%u", width, height);
    return true;
}

bool gpu_upload_frame(GpuPipeline* pipeline, const uint8_t* rgba, uint32_t width, uint32_t height) {
    if (!pipeline || !rgba || width == 0 || height == 0) return false;
    GpuDevice& device = *pipeline->device;
    // A processed picture with rows of the frame that is replaced now cannot be read any more.
    if (pipeline->processed_in_frame) pipeline->processed_gone = true;
    // After either path below succeeds, the frame has exactly the output size, and later steps
    // rely on frame_width and frame_height rather than on the size the caller passed.
    const uint32_t output_width = pipeline->output_width;
    const uint32_t output_height = pipeline->output_height;

    if (width == output_width && height == output_height) {
        // A scaled frame shares scaled_frame's texture, which was made as a render target. It
        // cannot take upload() or lend() even when its size fits, so a picture texture replaces
        // it.
        if (!pipeline->frame || pipeline->frame_width != width || pipeline->frame_height != height ||
            pipeline->frame_is_scaled) {
            pipeline->frame.reset();
            pipeline->frame_width = 0;
            pipeline->frame_height = 0;
            pipeline->frame = device.create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame texture");
            if (!pipeline->frame) return false;
            pipeline->frame_width = width;
            pipeline->frame_height = height;
            pipeline->frame_is_scaled = false;
        }
        // A device that can read the caller's pixels where they are spares the frame's copy.
        if (!device.lend(pipeline->frame.get(), rgba)) device.upload(pipeline->frame.get(), rgba, width * 4);
        return true;
    }

    // The caller's picture gets its own texture, apart from the frame. With a steady 640 x 480
    // input and a 1280 x 720 output, both the source and the scaled target are reused from frame
    // to frame.
    if (!pipeline->source || pipeline->source_width != width || pipeline->source_height != height) {
        pipeline->source.reset();
        pipeline->source_width = 0;
        pipeline->source_height = 0;
        pipeline->source = device.create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame texture");
        if (!pipeline->source) return false;
        pipeline->source_width = width;
        pipeline->source_height = height;
    }
    // This path copies with upload() and does not lend, so the duty to keep the caller's bytes
    // valid and unchanged after the call applies only when no scaling is needed.
    device.upload(pipeline->source.get(), rgba, width * 4);
    if (!ensure_target(pipeline->scaled_frame, device, output_width, output_height, FORMAT_RGBA8_UNORM)) return false;

    // Default parameters are enough here, as scaling depends on the two sizes given to set_crop
    // and not on the smoothing settings of gpu_render.
    PassConstants constants = make_pass_constants(RenderParams{}, output_width, output_height);
    set_crop(constants, width, height, output_width, output_height);
    draw_pass(*pipeline, pipeline->scaled_frame, PS_DOWNSCALE, pipeline->source.get(), nullptr, nullptr, nullptr,
              constants);
    // Both members now refer to one texture, so the next scaled upload draws straight into the
    // current frame. frame_is_scaled records this sharing for the same-size path above.
    pipeline->frame = pipeline->scaled_frame.texture;
    pipeline->frame_width = output_width;
    pipeline->frame_height = output_height;
    pipeline->frame_is_scaled = true;
    return true;
}

// --- Model inputs and the mask ---------------------------------------------------------------------

bool gpu_submit_mask_inputs(GpuPipeline* pipeline) {
    if (!pipeline || !pipeline->frame) return false;
    GpuDevice& device = *pipeline->device;
    // Both inputs have fixed sizes that do not follow the output size, so once made these targets
    // are kept when the output changes.
    if (!ensure_target(pipeline->seg_input, device, SEGMENTATION_INPUT_SIZE, SEGMENTATION_INPUT_SIZE,
                       FORMAT_RGBA8_UNORM) ||
        !ensure_target(pipeline->face_input, device, FACE_INPUT_SIZE, FACE_INPUT_SIZE, FORMAT_RGBA8_UNORM)) {
        return false;
    }
    // gpu_fetch_mask returns false while this texture is missing, so a mask can be taken only
    // after a submission has got this far.
    if (!pipeline->mask) {
        pipeline->mask = device.create_texture(MASK_SIZE, MASK_SIZE, FORMAT_R8_UNORM, TextureUse::mask, "mask texture");
        if (!pipeline->mask) return false;
        pipeline->mask_bytes.fill(0);
    }

    // A frame the mask worker has no room for is not analysed: its inputs would be drawn for nothing.
    if (!mask_worker_slot_free()) return false;

    const uint32_t width = pipeline->frame_width;
    const uint32_t height = pipeline->frame_height;
    const PassConstants constants = make_pass_constants(RenderParams{}, width, height);
    // The face input starts from the same constants and then gets its own letterbox placement; the
    // segmentation pass keeps the plain ones. The copy keeps one from disturbing the other.
    PassConstants letterbox = constants;
    set_letterbox(letterbox, width, height, FACE_INPUT_SIZE);
    // The models run on some frames only; an input the frame's build will not read is not drawn. A device
    // may draw both in one sweep of the frame.
    const MaskInputsNeeded needed = mask_worker_inputs_needed();
    // The joint sweep is tried only when both inputs are needed, since it would draw both. If only
    // the face is needed, the first test is true, the sweep is skipped and PSLetterbox alone runs.
    // If the sweep is refused, both passes run.
    if (!needed.segmentation || !needed.face ||
        !device.draw_model_inputs(pipeline->seg_input.texture.get(), pipeline->face_input.texture.get(),
                                  pipeline->frame.get(), constants, letterbox)) {
        if (needed.segmentation) {
            draw_pass(*pipeline, pipeline->seg_input, PS_DOWNSCALE, pipeline->frame.get(), nullptr, nullptr, nullptr,
                      constants);
        }
        if (needed.face) {
            draw_pass(*pipeline, pipeline->face_input, PS_LETTERBOX, pipeline->frame.get(), nullptr, nullptr, nullptr,
                      letterbox);
        }
    }
    // Both textures are passed even when one was not drawn; that one still holds older pixels. The
    // size sent along is the frame's, not the inputs', and the result says whether the worker took
    // the submission.
    return mask_worker_submit(pipeline->seg_input.texture.get(), pipeline->face_input.texture.get(), width, height);
}

bool gpu_fetch_mask(GpuPipeline* pipeline) {
    if (!pipeline || !pipeline->mask) return false;
    // When there is no new mask the texture is not touched, so rendering goes on with the previous
    // one. has_mask is set only after the bytes have reached the texture.
    if (!mask_worker_take_mask(pipeline->mask_bytes.data(), MASK_SIZE, MASK_SIZE)) return false;
    if (!pipeline->device->write_mask(pipeline->mask.get(), pipeline->mask_bytes.data())) return false;
    pipeline->has_mask = true;
    return true;
}

bool gpu_has_mask(const GpuPipeline* pipeline) { return pipeline && pipeline->has_mask; }

// --- The smoothing passes --------------------------------------------------------------------------

bool gpu_render(GpuPipeline* pipeline, const RenderParams& params) {
    if (!pipeline) return false;
    // Stored before the frame check, so gpu_read_mask_view uses the latest settings even if this
    // call then renders nothing.
    pipeline->last_params = params;
    if (!pipeline->frame) return false;
    GpuPipeline& p = *pipeline;
    GpuDevice& device = *p.device;

    const uint32_t width = p.frame_width;
    const uint32_t height = p.frame_height;
    const uint32_t half_width = half_extent(width);
    const uint32_t half_height = half_extent(height);
    const BoxRadii radii = box_radii(params.radius);

    // Both flags describe the previous picture. processed_in_frame is set again only if the single
    // sweep below succeeds, and processed_gone only by a later upload.
    p.processed_in_frame = false;
    p.processed_gone = false;
    if (!ensure_target(p.processed, device, width, height, FORMAT_RGBA8_UNORM)) return false;

    // Timing starts after the processed target is ready, so the returns above leave no timing
    // open. Each return below must call timer_end first to close the pair.
    timer_begin(p.timer, device);
    const PassConstants base = make_pass_constants(params, width, height);
    const GpuTexture* frame = p.frame.get();
    auto tex = [](const RenderTarget& target) -> const GpuTexture* { return target.texture.get(); };

    // A device may do every pass below in one sweep, and leave the rows the mask leaves alone in the frame.
    p.processed_rows.resize(height);
    // The device fills one pointer per picture row, so the table needs exactly height entries
    // beforehand. The mask may still be null here, which the device takes as no mask.
    if (device.draw_smoothing(p.processed.texture.get(), frame, p.mask.get(), radii, DETAIL_RADIUS, base,
                              p.processed_rows.data())) {
        p.processed_in_frame = true;
        timer_end(p.timer, device);
        return true;
    }

    // The passes, through five half-size targets.
    for (RenderTarget* half : {&p.half_a, &p.half_b, &p.half_c, &p.half_d, &p.half_e}) {
        if (!ensure_target(*half, device, half_width, half_height, FORMAT_RGBA16_FLOAT)) {
            timer_end(p.timer, device);
            return false;
        }
    }
    // Guided filter of the frame by itself at half size: means of I and I*I, then a and b, their means,
    // and the filtered result q.
    draw_pass(p, p.half_b, PS_PACK_LINEAR, frame, nullptr, nullptr, nullptr, base);
    // half_c takes the products while half_b holds the packed frame; the two blurs that follow
    // turn these into the two means.
    draw_pass(p, p.half_c, PS_PACK_PRODUCTS, frame, nullptr, nullptr, nullptr, base);
    box_blur(p, tex(p.half_b), p.half_a, p.half_d, radii.r1, base);
    box_blur(p, tex(p.half_c), p.half_a, p.half_b, radii.r1, base);
    // a and b are both computed from the means in half_d and half_b, so both passes must run
    // before the next two blurs overwrite those targets.
    draw_pass(p, p.half_c, PS_A_COEFF, tex(p.half_d), tex(p.half_b), nullptr, nullptr, base);
    draw_pass(p, p.half_e, PS_B_BIAS, tex(p.half_d), tex(p.half_b), nullptr, nullptr, base);
    // The mean of a goes to half_b and the mean of b to half_d. PSQ then reads them with the
    // full-size frame and writes q over a in half_c, which is no longer needed.
    box_blur(p, tex(p.half_c), p.half_a, p.half_b, radii.r1, base);
    box_blur(p, tex(p.half_e), p.half_a, p.half_d, radii.r1, base);
    draw_pass(p, p.half_c, PS_Q, frame, tex(p.half_b), tex(p.half_d), nullptr, base);
    // Repair: q against its wider blur.
    box_blur(p, tex(p.half_c), p.half_a, p.half_e, radii.r2, base);
    // half_b held the mean of a, last read by PSQ, so it can take the repaired layer. From here on
    // it must stay untouched, as the final mix reads it.
    draw_pass(p, p.half_b, PS_REPAIR, tex(p.half_c), tex(p.half_e), nullptr, nullptr, base);
    // Detail: the frame blurred with radius 4 at full size, then the final mix. A device may do both in one
    // sweep; otherwise they are three passes through two full-size targets.
    const GpuTexture* const final_inputs[4] = {frame, tex(p.half_b), nullptr, p.mask.get()};
    // The full-size float targets are made only when the device refuses this sweep, so a device
    // that has it never pays for them. Slot t2 is null here because the sweep makes the blur
    // itself; the fallback passes full_b there.
    if (!device.draw_final_with_detail(p.processed.texture.get(), final_inputs, DETAIL_RADIUS, base)) {
        if (!ensure_target(p.full_a, device, width, height, FORMAT_RGBA16_FLOAT) ||
            !ensure_target(p.full_b, device, width, height, FORMAT_RGBA16_FLOAT)) {
            timer_end(p.timer, device);
            return false;
        }
        box_blur(p, frame, p.full_a, p.full_b, DETAIL_RADIUS, base);
        draw_pass(p, p.processed, PS_FINAL, frame, tex(p.half_b), tex(p.full_b), p.mask.get(), base);
    }

    timer_end(p.timer, device);
    return true;
}

// --- Read-back and timing --------------------------------------------------------------------------

namespace {

// The read functions share one staging texture, remade when the size changes. The caller's buffer
// must hold width * height * 4 bytes, for example 1,228,800 for 640 x 480.
bool read_back(GpuPipeline& pipeline, const GpuTexture* texture, uint8_t* rgba, uint32_t width, uint32_t height) {
    if (!pipeline.staging || pipeline.staging_width != width || pipeline.staging_height != height) {
        pipeline.staging.reset();
        pipeline.staging_width = 0;
        pipeline.staging_height = 0;
        pipeline.staging =
            pipeline.device->create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::staging, "staging");
        if (!pipeline.staging) return false;
        pipeline.staging_width = width;
        pipeline.staging_height = height;
    }
    return pipeline.device->read_back(texture, pipeline.staging.get(), rgba);
}

}  // namespace

namespace {

// The asked size must equal the picture's, as nothing is scaled on reading. A picture that
// borrowed rows from the frame stops being readable at the next upload.
bool processed_readable(const GpuPipeline* pipeline, uint32_t width, uint32_t height) {
    return pipeline && pipeline->processed.texture && pipeline->processed.width == width &&
           pipeline->processed.height == height && !pipeline->processed_gone;
}

}  // namespace

bool gpu_read_processed(GpuPipeline* pipeline, uint8_t* rgba, uint32_t width, uint32_t height) {
    if (!rgba || !processed_readable(pipeline, width, height)) return false;
    // Some rows may exist only in the frame, so reading the processed texture alone would give
    // stale lines. Following the row table gathers both kinds into packed rows.
    if (pipeline->processed_in_frame) {
        const size_t row_bytes = static_cast<size_t>(width) * 4;
        for (uint32_t y = 0; y < height; ++y) std::memcpy(rgba + y * row_bytes, pipeline->processed_rows[y], row_bytes);
        return true;
    }
    return read_back(*pipeline, pipeline->processed.texture.get(), rgba, width, height);
}

// The table belongs to the pipeline and is rewritten by later renders, so callers must not free or
// keep it. Null also comes back when the texture's pixels cannot be reached directly;
// gpu_read_processed goes through staging instead.
const uint8_t* const* gpu_processed_rows(GpuPipeline* pipeline, uint32_t width, uint32_t height) {
    if (!processed_readable(pipeline, width, height)) return nullptr;
    if (pipeline->processed_in_frame) return pipeline->processed_rows.data();
    TexturePixels pixels;
    if (!gpu_texture_pixels(pipeline->processed.texture.get(), &pixels) || pixels.width != width ||
        pixels.height != height) {
        return nullptr;
    }
    pipeline->processed_rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are stepped by the texture's own row_bytes, which may be more than width * 4. The
        // widening to size_t comes before the multiplication, so large offsets do not wrap at 32
        // bits.
        pipeline->processed_rows[y] = pixels.rgba + static_cast<size_t>(y) * pixels.row_bytes;
    }
    return pipeline->processed_rows.data();
}

bool gpu_read_unprocessed(GpuPipeline* pipeline, uint8_t* rgba, uint32_t width, uint32_t height) {
    if (!pipeline || !rgba || !pipeline->frame || pipeline->frame_width != width || pipeline->frame_height != height) {
        return false;
    }
    // This is the frame as the passes see it, so after scaling it has the output size and not that
    // of the uploaded picture.
    return read_back(*pipeline, pipeline->frame.get(), rgba, width, height);
}

bool gpu_read_mask_view(GpuPipeline* pipeline, uint8_t* rgba, uint32_t width, uint32_t height) {
    // ensure_target comes last in the chain, so the view's target is made only once the pipeline,
    // the buffer and the sizes have passed.
    if (!pipeline || !rgba || !pipeline->frame || pipeline->frame_width != width || pipeline->frame_height != height ||
        !ensure_target(pipeline->mask_view, *pipeline->device, width, height, FORMAT_RGBA8_UNORM)) {
        return false;
    }
    const PassConstants constants = make_pass_constants(pipeline->last_params, width, height);
    // Before the first submission the mask is null and its slot reads as zero, so the view can
    // still be drawn.
    draw_pass(*pipeline, pipeline->mask_view, PS_MASK_VIEW, pipeline->frame.get(), nullptr, nullptr,
              pipeline->mask.get(), constants);
    return read_back(*pipeline, pipeline->mask_view.texture.get(), rgba, width, height);
}

double gpu_frame_ms(const GpuPipeline* pipeline) { return pipeline ? timer_median_ms(pipeline->timer) : 0.0; }

}  // namespace lumora
