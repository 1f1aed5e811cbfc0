// The bridge of the CPU device: the model inputs are plain memory, so a submit takes their pixels into the
// slot and the mask thread reads them in place; the frame fence is a counter the mask thread waits on.
// A texture whose memory can be exchanged (a render target of the CPU device) hands its memory to the
// slot and takes the slot's old buffer to draw the next input into, instead of a copy of its pixels.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "gpu/cpu/row_loop.h"
#include "gpu/gpu_texture.h"
#include "mask/mask_bridge.h"
#include "mask/mask_models.h"

namespace lumora {
namespace {

constexpr size_t SEG_BYTES = static_cast<size_t>(SEG_SIZE) * SEG_SIZE * 4;
constexpr size_t FACE_BYTES = static_cast<size_t>(FACE_SIZE) * FACE_SIZE * 4;

// Takes a texture of exactly size x size RGBA into `packed` (size * size * 4 bytes): its memory in
// exchange for `packed`'s where it can, else a copy of its pixels into packed rows.
bool take_texture(GpuTexture* texture, uint32_t size, RowVector<uint8_t>& packed) {
    TexturePixels pixels;
    if (!gpu_texture_pixels(texture, &pixels) || !pixels.rgba) return false;
    if (pixels.width != size || pixels.height != size || pixels.row_bytes < size * 4) return false;
    const size_t row = static_cast<size_t>(size) * 4;
    if (pixels.storage && pixels.row_bytes == row && pixels.storage->size() == packed.size()) {
        pixels.storage->swap(packed);
        return true;
    }
    if (pixels.row_bytes == row) {
        std::memcpy(packed.data(), pixels.rgba, row * size);
        return true;
    }
    for (uint32_t y = 0; y < size; ++y) {
        std::memcpy(packed.data() + y * row, pixels.rgba + y * size_t{pixels.row_bytes}, row);
    }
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
        return (!segmentation_input || take_texture(segmentation_input, SEG_SIZE, target.seg)) &&
               (!face_input || take_texture(face_input, FACE_SIZE, target.face));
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
        RowVector<uint8_t> seg;   // 256 x 256 RGBA; the graphics thread writes it while the slot is free
        RowVector<uint8_t> face;  // 640 x 640 RGBA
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
