// gpu_pipeline - the smoothing pipeline of one run: frame upload and scaling to the output size, the
// model inputs, the guided-filter passes within the skin mask, read-back and timing.
//
// Threads: every operation on the engine's worker thread of the run that created the pipeline.
// Owns: a GpuPipeline owns its device, targets and timers; gpu_destroy frees it.
// Fails: gpu_create returns null and logs the reason ("lumora gpu: ..."); the other operations return
// false (or 0) for a null pipeline or when a target cannot be made.
#pragma once

#include <cstdint>

namespace lumora {

// The per-frame smoothing values, built by the worker from its parameter snapshot.
struct RenderParams {
    float strength = 0.9f;
    int32_t radius = 13;
    float repair = 0.5f;
    float detail = 0.15f;
    int32_t mask_flags = 0;  // 2 when a skin mask exists, else 0
    float amount = 1.0f;
    float brighten = 0.0f;
    float redness = 0.0f;
};
static_assert(sizeof(RenderParams) == 32, "RenderParams is eight 4-byte fields");

struct GpuPipeline;
// The device the pipeline renders on, handed to the mask worker (the Direct3D 11 device on Windows,
// the CPU device on Linux).
struct GpuDevice;

GpuPipeline* gpu_create();
void gpu_destroy(GpuPipeline* pipeline);
GpuDevice* gpu_device(const GpuPipeline* pipeline);

// True when the pipeline now renders at width x height (false for odd sizes or sizes below 2).
bool gpu_set_output_size(GpuPipeline* pipeline, uint32_t width, uint32_t height);
// The camera frame (RGBA, rows packed), cropped to the output aspect and scaled to the output size. A
// frame of the output size may be read where it is (the CPU device): the caller keeps `rgba` valid and
// unchanged until the next upload or size change, while the model inputs, render and reads use the frame.
bool gpu_upload_frame(GpuPipeline* pipeline, const uint8_t* rgba, uint32_t width, uint32_t height);
bool gpu_submit_mask_inputs(GpuPipeline* pipeline);
bool gpu_fetch_mask(GpuPipeline* pipeline);
bool gpu_has_mask(const GpuPipeline* pipeline);
bool gpu_render(GpuPipeline* pipeline, const RenderParams& params);
// Each fills width x height x 4 bytes of RGBA at the output size. The processed picture may be read until
// the next render or size change; on the CPU device not after the next upload either.
bool gpu_read_processed(GpuPipeline* pipeline, uint8_t* rgba, uint32_t width, uint32_t height);
bool gpu_read_unprocessed(GpuPipeline* pipeline, uint8_t* rgba, uint32_t width, uint32_t height);
// The processed picture in place, when the device keeps it in memory the CPU reads (the CPU device): a
// table of its height rows of width RGBA pixels, each either the smoothing's own row or, where the mask
// leaves a row alone, the frame's row; valid until the next upload, render or size change. Null
// otherwise, or when gpu_read_processed would fail; then read it back.
const uint8_t* const* gpu_processed_rows(GpuPipeline* pipeline, uint32_t width, uint32_t height);
bool gpu_read_mask_view(GpuPipeline* pipeline, uint8_t* rgba, uint32_t width, uint32_t height);
// Milliseconds per frame of the smoothing passes; 0 until measured.
double gpu_frame_ms(const GpuPipeline* pipeline);

}  // namespace lumora
