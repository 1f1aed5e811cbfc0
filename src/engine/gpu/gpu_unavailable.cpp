// The GPU stage of a build without a device: no pipeline can be created.
#include "core/engine_log.h"
#include "gpu/gpu_pipeline.h"
#include "gpu/gpu_texture.h"

namespace lumora {

// Logs the reason once per attempt and returns null, which callers must handle as a failed
// creation.
GpuPipeline* gpu_create() {
    engine_log(LOG_ERROR, "lumora gpu: this build has no smoothing device");
    return nullptr;
}
// Nothing to release, as gpu_create never hands out a pipeline.
void gpu_destroy(GpuPipeline*) {}
GpuDevice* gpu_device(const GpuPipeline*) { return nullptr; }
bool gpu_set_output_size(GpuPipeline*, uint32_t, uint32_t) { return false; }
bool gpu_upload_frame(GpuPipeline*, const uint8_t*, uint32_t, uint32_t) { return false; }
bool gpu_submit_mask_inputs(GpuPipeline*) { return false; }
bool gpu_fetch_mask(GpuPipeline*) { return false; }
bool gpu_has_mask(const GpuPipeline*) { return false; }
bool gpu_render(GpuPipeline*, const RenderParams&) { return false; }
bool gpu_read_processed(GpuPipeline*, uint8_t*, uint32_t, uint32_t) { return false; }
bool gpu_read_unprocessed(GpuPipeline*, uint8_t*, uint32_t, uint32_t) { return false; }
bool gpu_read_mask_view(GpuPipeline*, uint8_t*, uint32_t, uint32_t) { return false; }
// Zero is also what the timer's median gives while it has too few samples.
double gpu_frame_ms(const GpuPipeline*) { return 0.0; }
// Leaves the output struct untouched, so its fields mean nothing after this false.
bool gpu_texture_pixels(const GpuTexture*, TexturePixels*) { return false; }

}  // namespace lumora
