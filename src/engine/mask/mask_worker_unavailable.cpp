// The mask stage of a build without a model runtime: the worker cannot be set up.
#include "core/engine_log.h"
#include "mask/mask_worker.h"

namespace lumora {

bool mask_worker_start(GpuDevice*, const char*, const char*) {
    engine_log(LOG_ERROR, "brisela bridge: this build has no model runtime");
    return false;
}
void mask_worker_stop() {}
bool mask_worker_submit(GpuTexture*, GpuTexture*, uint32_t, uint32_t) { return false; }
bool mask_worker_take_mask(uint8_t*, uint32_t, uint32_t) { return false; }

}  // namespace lumora
