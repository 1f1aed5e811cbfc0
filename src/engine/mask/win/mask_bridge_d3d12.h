// mask_bridge_d3d12 - the Windows bridge: the two model inputs of a frame travel from the Direct3D 11
// device of the smoothing pipeline to the mask thread through a Direct3D 12 device on the same adapter.
//
// Opening, in this order (each failing call logs "brisela bridge: <step> failed (hr=0x...)" once and
// the open returns null, releasing what was made): the capture device's context and its
// ID3D11DeviceContext4 ("ctx4"); its adapter ("IDXGIDevice", "GetAdapter", "GetDesc") and LUID; a DXGI
// factory ("factory") and the adapter by LUID ("EnumAdapterByLuid"); the adapter's enumeration index
// (the DirectML device number; no match logs "brisela bridge: no DXGI adapter LUID match — refusing to
// guess device 0"); the Direct3D 12 device ("D3D12CreateDevice") and direct queue ("queue"); the shared
// frame fence ("fence12", "shared fence handle") opened on the capture device ("Device5",
// "OpenSharedFence"); the wake and copy events; the copy fence ("fence_copy"); allocator and command
// list ("alloc", "list"); per slot a shared 256 x 256 and 640 x 640 texture opened on the bridge device
// ("shared tex", "QI IDXGIResource1", "CreateSharedHandle", "OpenSharedHandle"); the two read-back
// buffers ("readback").
//
// Per frame: copy_in records two CopyResource calls into the slot's shared textures and signal_frame a
// fence signal on the capture device's immediate context (both reach the GPU at its next flush, the
// frame read-back); read_slot, on the mask thread, copies the slot's textures into the read-back buffers,
// waits for the copy fence at most 500 ms ("brisela bridge: copy fence wait timeout" after that, and the
// pictures are read anyway) and unpacks them to packed RGBA.
//
// Threads, owns, fails: as mask_bridge.h.
#pragma once

#include <d3d11.h>
#include <d3d12.h>
#include <dxgi.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "mask/mask_bridge.h"

namespace lumora {

// The bridge on the adapter of `device`; null (logged) when any step fails or `device` is null.
std::unique_ptr<MaskBridge> open_d3d12_bridge(ID3D11Device* device);

// The DXGI enumeration index of the adapter whose LUID is `luid` (both halves); -1 when none has it.
int32_t find_adapter_index(IDXGIFactory1* factory, const LUID& luid);

// The mask thread's half of the bridge, on the bridge device alone: copies a 256 x 256 and a 640 x 640
// RGBA texture into read-back buffers, waits for the copy fence (at most 500 ms) and unpacks both into
// packed pictures. Made in two steps so that the bridge keeps its order of creation.
class D3D12Readback {
public:
    D3D12Readback() = default;
    D3D12Readback(const D3D12Readback&) = delete;
    D3D12Readback& operator=(const D3D12Readback&) = delete;
    ~D3D12Readback();

    // The copy event, the copy fence ("fence_copy"), the allocator ("alloc") and the command list ("list").
    bool make_copy_objects(ID3D12Device* device);
    // The read-back buffers, laid out for textures like these two ("readback").
    bool make_buffers(ID3D12Resource* like256, ID3D12Resource* like640);
    // Copies both textures (in the common state) on `queue` and unpacks them; the pictures stay valid
    // until the next read. False when a buffer cannot be mapped.
    bool read(ID3D12CommandQueue* queue, ID3D12Resource* texture256, ID3D12Resource* texture640,
              const uint8_t** rgba256, const uint8_t** rgba640);

private:
    struct Buffer {
        Microsoft::WRL::ComPtr<ID3D12Resource> buffer;
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
        UINT64 size = 0;
    };
    bool make_buffer(ID3D12Resource* like, Buffer* readback);
    void record_copy(ID3D12Resource* texture, const Buffer& readback);
    static bool unpack(const Buffer& readback, uint32_t size, std::vector<uint8_t>* picture);

    Microsoft::WRL::ComPtr<ID3D12Device> device_;
    Microsoft::WRL::ComPtr<ID3D12Fence> copy_fence_;
    uint64_t copy_fence_value_ = 0;
    HANDLE copy_event_ = nullptr;
    Microsoft::WRL::ComPtr<ID3D12CommandAllocator> allocator_;
    Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList> list_;
    Buffer buffer256_;
    Buffer buffer640_;
    std::vector<uint8_t> picture256_;
    std::vector<uint8_t> picture640_;
};

}  // namespace lumora
