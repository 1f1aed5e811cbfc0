// The bridge of the CPU device: the model inputs are plain memory, so a submit copies their pixels into
// the slot and the mask thread reads them in place; the frame fence is a counter the mask thread waits on.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "gpu/gpu_texture.h"
#include "mask/mask_bridge.h"
#include "mask/mask_models.h"

namespace lumora {
namespace {

constexpr size_t SEG_BYTES = static_cast<size_t>(SEG_SIZE) * SEG_SIZE * 4;
constexpr size_t FACE_BYTES = static_cast<size_t>(FACE_SIZE) * FACE_SIZE * 4;

// Copies a texture of exactly size x size RGBA into packed rows.
bool copy_texture(const GpuTexture* texture, uint32_t size, uint8_t* packed) {
    TexturePixels pixels;
    if (!gpu_texture_pixels(texture, &pixels) || !pixels.rgba) return false;
    if (pixels.width != size || pixels.height != size || pixels.row_bytes < size * 4) return false;
    const size_t row = static_cast<size_t>(size) * 4;
    if (pixels.row_bytes == row) {
        std::memcpy(packed, pixels.rgba, row * size);
        return true;
    }
    for (uint32_t y = 0; y < size; ++y) std::memcpy(packed + y * row, pixels.rgba + y * size_t{pixels.row_bytes}, row);
    return true;
}

class CpuMaskBridge final : public MaskBridge {
public:
    CpuMaskBridge() {
        for (Slot& slot : slots_) {
            slot.seg.resize(SEG_BYTES);
            slot.face.resize(FACE_BYTES);
        }
    }

    int32_t adapter_index() const override { return 0; }

    bool copy_in(int slot, GpuTexture* segmentation_input, GpuTexture* face_input) override {
        Slot& target = slots_[slot];
        return (!segmentation_input || copy_texture(segmentation_input, SEG_SIZE, target.seg.data())) &&
               (!face_input || copy_texture(face_input, FACE_SIZE, target.face.data()));
    }

    void signal_frame(uint64_t sequence) override {
        {
            std::lock_guard<std::mutex> hold(fence_lock_);
            completed_ = sequence;
        }
        fence_changed_.notify_all();
    }

    uint64_t completed_frame() override {
        std::lock_guard<std::mutex> hold(fence_lock_);
        return completed_;
    }

    void wait_frame(uint64_t sequence, std::chrono::milliseconds timeout) override {
        std::unique_lock<std::mutex> hold(fence_lock_);
        fence_changed_.wait_for(hold, timeout, [&] { return completed_ >= sequence || wake_pending_; });
        wake_pending_ = false;  // an auto-reset event
    }

    void wake() override {
        {
            std::lock_guard<std::mutex> hold(fence_lock_);
            wake_pending_ = true;
        }
        fence_changed_.notify_all();
    }

    bool read_slot(int slot, const uint8_t** rgba256, const uint8_t** rgba640) override {
        *rgba256 = slots_[slot].seg.data();
        *rgba640 = slots_[slot].face.data();
        return true;
    }

private:
    struct Slot {
        std::vector<uint8_t> seg;   // 256 x 256 RGBA; the graphics thread writes it while the slot is free
        std::vector<uint8_t> face;  // 640 x 640 RGBA
    };
    Slot slots_[MASK_SLOTS];

    std::mutex fence_lock_;
    std::condition_variable fence_changed_;
    uint64_t completed_ = 0;     // guarded by fence_lock_
    bool wake_pending_ = false;  // guarded by fence_lock_
};

}  // namespace

std::unique_ptr<MaskBridge> make_memory_mask_bridge() { return std::make_unique<CpuMaskBridge>(); }

}  // namespace lumora
