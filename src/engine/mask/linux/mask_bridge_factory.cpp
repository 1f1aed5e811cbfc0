// The CPU device's textures are memory: the bridge copies them in memory and needs nothing of the device.
#include "mask/mask_bridge.h"

namespace lumora {

std::unique_ptr<MaskBridge> make_mask_bridge(GpuDevice*) { return make_memory_mask_bridge(); }

}  // namespace lumora
