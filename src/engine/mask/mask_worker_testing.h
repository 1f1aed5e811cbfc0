// mask_worker_testing - hooks that let tests drive the mask worker without models. Test-only: the
// engine never sets them.
//
// Threads: set before mask_worker_start, cleared after mask_worker_stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace lumora {

struct MaskWorkerTestHooks {
    // Replaces opening the models and build_mask: the mask thread calls it for every frame it takes from
    // the queue (sequence, the slot's pictures, frame size) and publishes `mask` when it returns true.
    std::function<bool(uint64_t sequence, const uint8_t* rgba256, const uint8_t* rgba640, uint32_t frame_width,
                       uint32_t frame_height, uint8_t* mask)>
        build;
    // Replaces the models' answer to which inputs the build of frame `sequence` reads (both when unset).
    std::function<void(uint64_t sequence, bool* segmentation, bool* face)> needs;
    // The mask thread's wait for the next frame (50 ms in the product).
    std::chrono::milliseconds frame_wait{50};
};

// Null restores the product's behaviour.
void mask_worker_set_test_hooks(const MaskWorkerTestHooks* hooks);

}  // namespace lumora
