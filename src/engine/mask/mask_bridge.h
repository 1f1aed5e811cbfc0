// mask_bridge - how the two model inputs of a frame travel from the smoothing device to the mask thread.
//
// The portable mask worker (mask_worker.cpp) keeps the queue: four slots with busy flags and sequence
// numbers, the mask thread's loop and the finished mask. The bridge is the device-specific part under
// it: per-slot storage for the inputs, the frame fence that tells the mask thread which sequence numbers
// have arrived, and the read of a slot's pictures on the mask thread.
//
//   CPU device (cpu/mask_bridge_cpu.cpp): textures are plain memory; copy_in takes their pixels into the
//     slot (a render target of the CPU device by exchanging its memory with the slot's, anything else by a
//     copy), the frame fence is a counter with a condition variable, read_slot hands out the slot's memory.
//   Direct3D (win/mask_bridge_d3d12.cpp): shared textures opened on a Direct3D 12 device on the capture
//     device's adapter, a shared fence signalled by the Direct3D 11 context, read-back copies on the mask
//     thread.
//
// Threads: copy_in and signal_frame on the graphics thread; completed_frame, wait_frame and read_slot on
// the mask thread; wake from the thread that stops the worker. A slot is touched by one side at a time:
// the worker's busy flag hands it over.
// Owns: all device objects and slot storage of the bridge.
// Fails: make_mask_bridge returns null after logging the failing step ("brisela bridge: ..."); copy_in
// returns false for textures that are not the slot's size; read_slot returns false when the pictures
// cannot be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace lumora {

struct GpuDevice;
struct GpuTexture;

inline constexpr int MASK_SLOTS = 4;

class MaskBridge {
public:
    virtual ~MaskBridge() = default;

    // The adapter index handed to the DirectML provider (0 where there is no adapter to choose).
    virtual int32_t adapter_index() const = 0;

    // Graphics thread: copies the 256 x 256 segmentation input and the 640 x 640 face input into `slot`;
    // a null input is one the frame's build will not read, and the slot keeps what it held.
    virtual bool copy_in(int slot, GpuTexture* segmentation_input, GpuTexture* face_input) = 0;
    // Graphics thread: the copies of frame `sequence` are queued; the fence reaches it once they are done.
    virtual void signal_frame(uint64_t sequence) = 0;

    // Mask thread: the last sequence whose copies are complete.
    virtual uint64_t completed_frame() = 0;
    // Mask thread: returns when the fence reaches `sequence`, wake() is called, or `timeout` passes.
    virtual void wait_frame(uint64_t sequence, std::chrono::milliseconds timeout) = 0;
    // Cuts a wait_frame short (also one that starts later: the wake is kept until a wait consumes it).
    virtual void wake() = 0;
    // Mask thread: the slot's pictures as packed RGBA (rows of 1024 and 2560 bytes), valid until the
    // slot is handed back.
    virtual bool read_slot(int slot, const uint8_t** rgba256, const uint8_t** rgba640) = 0;
};

// The bridge for the smoothing device the pipeline runs on; null when it cannot be opened (logged). The
// platform's factory file chooses: linux/ always the in-memory bridge; win/ the Direct3D 12 bridge for
// the Direct3D 11 device, the in-memory one when there is no device (the worker's own tests).
std::unique_ptr<MaskBridge> make_mask_bridge(GpuDevice* device);

// The in-memory bridge (cpu/mask_bridge_cpu.cpp): for textures the CPU can read (gpu_texture_pixels).
std::unique_ptr<MaskBridge> make_memory_mask_bridge();

}  // namespace lumora
