/*
 * Loads, cuts and synthesises RGBA pictures for tests and pushes them through a smoothing pipeline
 * in one call. Pictures are tightly packed, four bytes per pixel, and a failed load or render is
 * reported as a picture with no pixels rather than by an error. Whole-render comparisons take
 * their inputs from photo_cases and pass each picture, its controls and its mask to render_once.
 * The pipeline under test comes either straight from gpu_create or with its device wrapped so that
 * the one-sweep paths are refused.
 */
#include "gpu/gpu_test_support.h"

#include <cstring>

#include <stb/stb_image.h>

#include "gpu/fake_mask_worker.h"
#include "gpu/gpu_pipeline_state.h"

namespace lumora::testing {

Picture load_photo(const std::string& name) {
    const std::string path = std::string(LUMORA_TEST_DATA_DIR) + "/" + name;
    int width = 0, height = 0, channels = 0;
    // The final 4 makes stb_image deliver four channels whatever the file holds; the channels
    // variable only receives the file's own count and is not used.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    Picture picture;
    if (!pixels) return picture;
    picture.width = static_cast<uint32_t>(width);
    picture.height = static_cast<uint32_t>(height);
    // The cast comes first so that the whole product is computed in size_t rather than int.
    picture.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return picture;
}

// Nothing is clamped: x + width and y + height must stay within the source picture. Cutting 200 x
// 150 at (130, 50) allocates 120000 bytes and copies 800 bytes per row, starting at source pixel
// (130, 50).
Picture crop(const Picture& picture, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    Picture out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (uint32_t row = 0; row < height; ++row) std::memcpy(out.at(0, row), picture.at(x, y + row), width * 4);
    return out;
}

Picture blank(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    Picture out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        out.rgba[i] = r;
        out.rgba[i + 1] = g;
        out.rgba[i + 2] = b;
        out.rgba[i + 3] = 255;
    }
    return out;
}

PipelinePtr make_pipeline() { return PipelinePtr(gpu_create()); }

namespace {

// Forwards every operation but the one-sweep paths, which it leaves to the seam's defaults (refused).
class PassesOnlyDevice final : public GpuDevice {
public:
    // Takes sole ownership of the wrapped device, which therefore lives exactly as long as this
    // wrapper.
    explicit PassesOnlyDevice(std::unique_ptr<GpuDevice> device) : device_(std::move(device)) {}

    std::shared_ptr<GpuTexture> create_texture(uint32_t width, uint32_t height, uint32_t format, TextureUse use,
                                               const char* step) override {
        return device_->create_texture(width, height, format, use, step);
    }
    void upload(GpuTexture* texture, const uint8_t* rgba, uint32_t row_bytes) override {
        device_->upload(texture, rgba, row_bytes);
    }
    bool write_mask(GpuTexture* texture, const uint8_t* bytes) override { return device_->write_mask(texture, bytes); }
    void draw(GpuTexture* target, int shader, const GpuTexture* const inputs[4],
              const PassConstants& constants) override {
        device_->draw(target, shader, inputs, constants);
    }
    bool read_back(const GpuTexture* source, GpuTexture* staging, uint8_t* rgba) override {
        return device_->read_back(source, staging, rgba);
    }
    std::unique_ptr<GpuQuerySet> create_query_set() override { return device_->create_query_set(); }
    void timestamp_begin(GpuQuerySet* set) override { device_->timestamp_begin(set); }
    void timestamp_end(GpuQuerySet* set) override { device_->timestamp_end(set); }
    bool timestamp_read(GpuQuerySet* set, TimestampReading* reading) override {
        return device_->timestamp_read(set, reading);
    }

private:
    std::unique_ptr<GpuDevice> device_;
};

}  // namespace

PipelinePtr make_passes_only_pipeline() {
    PipelinePtr pipeline(gpu_create());
    // A failed gpu_create is passed on as null before the device is touched.
    if (!pipeline) return pipeline;
    pipeline->device = std::make_unique<PassesOnlyDevice>(std::move(pipeline->device));
    // The timer's queries were made on the device that is now wrapped; make them anew.
    if (!timer_create(pipeline->timer, *pipeline->device)) return nullptr;
    return pipeline;
}

std::vector<uint8_t> flat_mask(uint8_t value) { return std::vector<uint8_t>(256 * 256, value); }

std::vector<PhotoCase> photo_cases() {
    // The cases carry plain pointers to these two masks, so they are static: locals would dangle
    // as soon as the function returned.
    static const std::vector<uint8_t> full_mask = flat_mask(255);
    static const std::vector<uint8_t> gradient_mask = [] {
        std::vector<uint8_t> mask(256 * 256);
        // With 256 bytes per row the remainder equals the column, so each row ramps from 0 to 255;
        // index 300 is row 1, column 44, and gets 44.
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i % 256);
        return mask;
    }();
    const Picture astronaut = load_photo("astronaut.png");
    const Picture face = load_photo("face.jpg");
    const Picture ice = load_photo("640px-IceBlockNearJoekullsarlon.jpg");
    // This check must precede the crops below, which would index into an empty vector. A loop over
    // an empty result runs no cases, so a test has to check for that itself.
    if (astronaut.empty() || face.empty() || ice.empty()) return {};

    RenderParams standard;
    RenderParams skin = standard;
    skin.radius = 3;
    skin.brighten = 0.6f;
    skin.redness = 0.8f;
    RenderParams wide = standard;
    wide.radius = 25;
    wide.amount = 0.7f;
    RenderParams strong = standard;
    strong.radius = 9;
    strong.strength = 1.0f;
    strong.repair = 1.0f;
    strong.detail = 1.0f;
    return {
        {"astronaut, Standard, full mask", astronaut, standard, &full_mask},
        {"astronaut face 200x150, radius 3, skin controls, graded mask", crop(astronaut, 130, 50, 200, 150), skin,
         &gradient_mask},
        {"face.jpg, radius 25, no mask yet", face, wide, nullptr},
        {"ice block 640x426, radius 9, everything up", crop(ice, 0, 0, 640, 426), strong, &full_mask},
    };
}

// The controls are taken by value because mask_flags is overwritten here; whatever the caller put
// in that field has no effect.
Picture render_once(GpuPipeline* pipeline, const Picture& frame, RenderParams params,
                    const std::vector<uint8_t>* mask) {
    Picture out;
    if (!gpu_set_output_size(pipeline, frame.width, frame.height) ||
        !gpu_upload_frame(pipeline, frame.rgba.data(), frame.width, frame.height)) {
        return out;
    }
    if (mask) {
        gpu_submit_mask_inputs(pipeline);
        fake_mask_queue(*mask);
        gpu_fetch_mask(pipeline);
    }
    // The flag follows the pipeline's state, not the mask argument: a pipeline that still holds a
    // mask from an earlier call renders with 2 even when null is passed.
    params.mask_flags = gpu_has_mask(pipeline) ? 2 : 0;
    if (!gpu_render(pipeline, params)) return out;
    out.width = frame.width;
    out.height = frame.height;
    out.rgba.resize(frame.rgba.size());
    // Only the pixels are dropped on a failed read, while width and height stay set, so test the
    // result with empty().
    if (!gpu_read_processed(pipeline, out.rgba.data(), out.width, out.height)) out.rgba.clear();
    return out;
}

}  // namespace lumora::testing
