// On Windows the pipeline's device is the Direct3D 11 device, whose model inputs reach the mask thread
// through Direct3D 12. Without a device (the mask worker's own tests hand it memory textures) the
// in-memory bridge serves.
#include "gpu/d3d11/d3d11_device.h"
#include "mask/mask_bridge.h"
#include "mask/win/mask_bridge_d3d12.h"

namespace lumora {

std::unique_ptr<MaskBridge> make_mask_bridge(GpuDevice* device) {
    if (!device) return make_memory_mask_bridge();
    return open_d3d12_bridge(d3d11_device_of(device));
}

}  // namespace lumora
