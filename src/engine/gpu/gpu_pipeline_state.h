// gpu_pipeline_state - the GpuPipeline record and the building blocks every pass uses: the render-target
// cache (ensure_target), the full-screen pass (draw_pass) and the separable box filter (box_blur).
// Portable: everything here speaks to the device through gpu_device.h only.
//
// Threads: the engine's worker thread.
// Owns: a GpuPipeline owns its device and every texture and query set made on it.
// Fails: ensure_target returns false (the device logged the step) and records nothing, so the next call
// tries again from scratch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/gpu_device.h"
#include "gpu/gpu_pipeline.h"
#include "gpu/gpu_timer.h"

namespace lumora {

inline constexpr uint32_t DEFAULT_OUTPUT_WIDTH = 1280;
inline constexpr uint32_t DEFAULT_OUTPUT_HEIGHT = 720;
inline constexpr uint32_t SEGMENTATION_INPUT_SIZE = 256;
inline constexpr uint32_t FACE_INPUT_SIZE = 640;
inline constexpr uint32_t MASK_SIZE = 256;
inline constexpr int DETAIL_RADIUS = 4;

struct RenderTarget {
    std::shared_ptr<GpuTexture> texture;
    uint32_t width = 0;   // 0 while there is no texture
    uint32_t height = 0;
    uint32_t format = 0;
};

struct GpuPipeline {
    std::unique_ptr<GpuDevice> device;

    // The current frame at the output size (shared with scaled_frame when the camera size differs).
    std::shared_ptr<GpuTexture> frame;
    uint32_t frame_width = 0;
    uint32_t frame_height = 0;
    // The camera frame at camera size, used only when it differs from the output size.
    std::shared_ptr<GpuTexture> source;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    RenderTarget scaled_frame;
    bool frame_is_scaled = false;

    uint32_t output_width = DEFAULT_OUTPUT_WIDTH;
    uint32_t output_height = DEFAULT_OUTPUT_HEIGHT;

    RenderTarget half_a, half_b, half_c, half_d, half_e;
    RenderTarget full_a, full_b;
    RenderTarget processed;
    // The processed picture's rows, when the device's one sweep took the rows the mask leaves alone
    // straight from the frame (processed_in_frame): those rows are gone with the next upload, and so is
    // the picture (processed_gone).
    std::vector<const uint8_t*> processed_rows;
    bool processed_in_frame = false;
    bool processed_gone = false;
    RenderTarget mask_view;

    RenderParams last_params;

    RenderTarget seg_input;
    RenderTarget face_input;

    std::shared_ptr<GpuTexture> mask;
    std::array<uint8_t, MASK_SIZE * MASK_SIZE> mask_bytes{};
    bool has_mask = false;

    std::shared_ptr<GpuTexture> staging;
    uint32_t staging_width = 0;
    uint32_t staging_height = 0;

    GpuTimer timer;
};

// Makes sure `target` is a width x height texture of `format`, keeping it when it already is.
bool ensure_target(RenderTarget& target, GpuDevice& device, uint32_t width, uint32_t height, uint32_t format);

// One full-screen pass of `shader` into `target` with inputs t0..t3 (any may be null).
void draw_pass(GpuPipeline& pipeline, RenderTarget& target, int shader, const GpuTexture* t0, const GpuTexture* t1,
               const GpuTexture* t2, const GpuTexture* t3, const PassConstants& constants);

// A box filter of `radius` texels on each side as two PSBox passes: source -> scratch (horizontal),
// scratch -> destination (vertical). Rows c1..c4 and c0.w come from `base`.
void box_blur(GpuPipeline& pipeline, const GpuTexture* source, RenderTarget& scratch, RenderTarget& destination,
              int radius, const PassConstants& base);

}  // namespace lumora
