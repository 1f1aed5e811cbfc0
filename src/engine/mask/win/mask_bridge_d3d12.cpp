// The Direct3D 12 bridge between the Direct3D 11 smoothing device and the mask thread.
#include "mask/win/mask_bridge_d3d12.h"

#include <d3d11_4.h>
#include <d3d12.h>
#include <dxgi1_6.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstring>
#include <vector>

#include "core/engine_log.h"
#include "gpu/d3d11/d3d11_texture.h"
#include "mask/mask_models.h"

namespace lumora {
namespace {

using Microsoft::WRL::ComPtr;

// Upper limit, in milliseconds, on how long D3D12Readback::read waits for its GPU copy.
constexpr DWORD COPY_WAIT_MS = 500;
constexpr DWORD SHARED_READ_WRITE = DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE;  // 0x80000001

// Lets the set-up steps be chained with || and stop at the first failure, with the step's name in
// the log.
bool check(HRESULT hr, const char* step) {
    if (SUCCEEDED(hr)) return true;
    engine_log(LOG_ERROR, "brisela bridge: %s failed (hr=0x%08lx)", step, static_cast<unsigned long>(hr));
    return false;
}

// A kernel handle closed when it goes out of scope.
struct UniqueHandle {
    // Open to callers so that its address can be passed to calls that create a handle. Null means
    // none, which is also what CreateEventW returns on failure.
    HANDLE handle = nullptr;
    UniqueHandle() = default;
    // Not copyable, since two owners would close the same handle twice.
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() {
        if (handle) CloseHandle(handle);
    }
};

// Filled by make_shared_texture. Neither side locks the memory; the shared fence tells the reader
// when a copy has finished.
struct SharedPair {
    ComPtr<ID3D11Texture2D> texture;  // on the capture device
    ComPtr<ID3D12Resource> resource;  // the same memory on the bridge device
};

// Carries the model inputs from the D3D11 device to CPU memory through shared textures, a pair for
// each slot. The D3D11 side calls copy_in and then signal_frame; the mask thread watches
// completed_frame, sleeps in wait_frame and fetches the pixels with read_slot. The order between
// the two devices rests on one fence that both have open. open must have succeeded before anything
// else is called.
class D3D12MaskBridge final : public MaskBridge {
public:
    ~D3D12MaskBridge() override = default;

    bool open(ID3D11Device* device);

    int32_t adapter_index() const override { return adapter_index_; }

    // Either input may be null and is then skipped, which leaves that texture of the slot as it
    // was. slot must lie between 0 and MASK_SLOTS - 1; it is not checked.
    bool copy_in(int slot, GpuTexture* segmentation_input, GpuTexture* face_input) override {
        // Both sizes are checked before the first copy, so a refusal leaves the slot untouched.
        // CopyResource needs source and destination of the same size.
        if ((segmentation_input &&
             (segmentation_input->width != SEG_SIZE || segmentation_input->height != SEG_SIZE)) ||
            (face_input && (face_input->width != FACE_SIZE || face_input->height != FACE_SIZE))) {
            return false;
        }
        if (segmentation_input) {
            context_->CopyResource(slots_[slot].seg.texture.Get(), d3d11_texture(segmentation_input)->texture.Get());
        }
        if (face_input) {
            context_->CopyResource(slots_[slot].face.texture.Get(), d3d11_texture(face_input)->texture.Get());
        }
        return true;
    }

    // Queued on the same context as the copies, so the GPU reaches the signal only after them.
    // Call it after copy_in, with rising numbers; the fence starts at 0, so sequence 0 would count
    // as complete from the start.
    void signal_frame(uint64_t sequence) override { context4_->Signal(fence11_.Get(), sequence); }

    // Reads the D3D12 side of the fence that signal_frame raises, without blocking.
    uint64_t completed_frame() override { return fence12_->GetCompletedValue(); }

    // Returns on completion, on wake() or on timeout without saying which, so the caller has to
    // look at completed_frame afterwards. A frame that is already complete sets the event at once.
    void wait_frame(uint64_t sequence, std::chrono::milliseconds timeout) override {
        if (SUCCEEDED(fence12_->SetEventOnCompletion(sequence, wake_event_.handle))) {
            WaitForSingleObject(wake_event_.handle, static_cast<DWORD>(timeout.count()));
        }
    }

    // The event stays set until a wait consumes it, so a wake that comes just before wait_frame is
    // not lost.
    void wake() override { SetEvent(wake_event_.handle); }

    // Does not wait for the frame's fence: the caller must first have seen completed_frame reach
    // the slot's sequence. The pointers lead into readback_'s own pictures, which the next read
    // overwrites, whichever slot it is for.
    bool read_slot(int slot, const uint8_t** rgba256, const uint8_t** rgba640) override {
        return readback_.read(queue_.Get(), slots_[slot].seg.resource.Get(), slots_[slot].face.resource.Get(), rgba256,
                              rgba640);
    }

private:
    bool make_shared_texture(uint32_t size, SharedPair* pair);

    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<ID3D11DeviceContext4> context4_;
    // fence11_ and fence12_ are one fence opened on two devices: the first is signalled, the
    // second is polled and waited on.
    ComPtr<ID3D11Fence> fence11_;
    ComPtr<ID3D12Device> bridge_;
    ComPtr<ID3D12CommandQueue> queue_;
    ComPtr<ID3D12Fence> fence12_;
    // Shared by frame completion and wake(), so that one wait covers both.
    UniqueHandle wake_event_;
    D3D12Readback readback_;  // mask thread
    struct Slot {
        SharedPair seg;
        SharedPair face;
    } slots_[MASK_SLOTS];
    // Stays -1 until open has found the adapter.
    int32_t adapter_index_ = -1;
    LUID luid_{};
};

bool D3D12MaskBridge::open(ID3D11Device* device) {
    device_ = device;
    device_->GetImmediateContext(&context_);
    // Signalling a fence from D3D11 needs the ID3D11DeviceContext4 interface.
    if (!check(context_.As(&context4_), "ctx4")) return false;

    ComPtr<IDXGIDevice> dxgi_device;
    ComPtr<IDXGIAdapter> device_adapter;
    DXGI_ADAPTER_DESC description{};
    if (!check(device_.As(&dxgi_device), "IDXGIDevice") || !check(dxgi_device->GetAdapter(&device_adapter), "GetAdapter") ||
        !check(device_adapter->GetDesc(&description), "GetDesc")) {
        return false;
    }
    // The LUID identifies the adapter across both APIs. The D3D12 device has to be made on the
    // same adapter for the two to share textures and the fence.
    luid_ = description.AdapterLuid;

    ComPtr<IDXGIFactory6> factory;
    ComPtr<IDXGIAdapter> adapter;
    if (!check(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)), "factory") ||
        !check(factory->EnumAdapterByLuid(luid_, IID_PPV_ARGS(&adapter)), "EnumAdapterByLuid")) {
        return false;
    }
    // The position in EnumAdapters order, which adapter_index() reports. Without a match open
    // fails, as another index could name a different GPU.
    adapter_index_ = find_adapter_index(factory.Get(), luid_);
    if (adapter_index_ < 0) {
        engine_log(LOG_ERROR, "brisela bridge: no DXGI adapter LUID match \xe2\x80\x94 refusing to guess device 0");
        return false;
    }

    if (!check(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&bridge_)), "D3D12CreateDevice")) {
        return false;
    }
    D3D12_COMMAND_QUEUE_DESC queue{};
    queue.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    queue.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    if (!check(bridge_->CreateCommandQueue(&queue, IID_PPV_ARGS(&queue_)), "queue")) return false;

    // Created on the D3D12 side with the shared flag, then opened on the D3D11 side through a
    // handle. The handle is needed only for that opening; UniqueHandle closes it when open
    // returns, and the fence lives on through its two references.
    if (!check(bridge_->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence12_)), "fence12")) return false;
    UniqueHandle fence_handle;
    if (!check(bridge_->CreateSharedHandle(fence12_.Get(), nullptr, GENERIC_ALL, nullptr, &fence_handle.handle),
               "shared fence handle")) {
        return false;
    }
    ComPtr<ID3D11Device5> device5;
    if (!check(device_.As(&device5), "Device5") ||
        !check(device5->OpenSharedFence(fence_handle.handle, IID_PPV_ARGS(&fence11_)), "OpenSharedFence")) {
        return false;
    }

    // Auto-reset: each wait that succeeds clears the event, so no call to ResetEvent is needed.
    wake_event_.handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake_event_.handle) return check(HRESULT_FROM_WIN32(GetLastError()), "event");
    // Has to come before make_buffers, which uses the device stored here.
    if (!readback_.make_copy_objects(bridge_.Get())) return false;

    for (Slot& slot : slots_) {
        if (!make_shared_texture(SEG_SIZE, &slot.seg) || !make_shared_texture(FACE_SIZE, &slot.face)) return false;
    }
    // Slot 0 serves as the model for all slots, because every slot's textures have the same two
    // sizes. The textures must therefore exist by now.
    return readback_.make_buffers(slots_[0].seg.resource.Get(), slots_[0].face.resource.Get());
}

bool D3D12MaskBridge::make_shared_texture(uint32_t size, SharedPair* pair) {
    D3D11_TEXTURE2D_DESC description{};
    description.Width = size;
    description.Height = size;
    description.MipLevels = 1;
    description.ArraySize = 1;
    description.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    description.SampleDesc.Count = 1;
    description.Usage = D3D11_USAGE_DEFAULT;
    description.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    // D3D12 opens shared resources through NT handles, and the NT handle flag has to be combined
    // with a sharing flag.
    description.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
    if (!check(device_->CreateTexture2D(&description, nullptr, &pair->texture), "shared tex")) return false;
    ComPtr<IDXGIResource1> resource;
    if (!check(pair->texture.As(&resource), "QI IDXGIResource1")) return false;
    // Closed on return; the opened resource keeps the memory alive without it.
    UniqueHandle handle;
    if (!check(resource->CreateSharedHandle(nullptr, SHARED_READ_WRITE, nullptr, &handle.handle), "CreateSharedHandle")) {
        return false;
    }
    return check(bridge_->OpenSharedHandle(handle.handle, IID_PPV_ARGS(&pair->resource)), "OpenSharedHandle");
}

}  // namespace

// Walks the adapters until EnumAdapters fails, which is how the end of the list shows, and then
// returns -1. An adapter whose description cannot be read is passed over but still takes up its
// index.
int32_t find_adapter_index(IDXGIFactory1* factory, const LUID& luid) {
    for (UINT index = 0;; ++index) {
        ComPtr<IDXGIAdapter> adapter;
        if (FAILED(factory->EnumAdapters(index, &adapter))) return -1;
        DXGI_ADAPTER_DESC description{};
        // A LUID is one value in two halves, so both have to match.
        if (SUCCEEDED(adapter->GetDesc(&description)) && description.AdapterLuid.LowPart == luid.LowPart &&
            description.AdapterLuid.HighPart == luid.HighPart) {
            return static_cast<int32_t>(index);
        }
    }
}

D3D12Readback::~D3D12Readback() {
    if (copy_event_) CloseHandle(copy_event_);
}

bool D3D12Readback::make_copy_objects(ID3D12Device* device) {
    device_ = device;
    copy_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!copy_event_) return check(HRESULT_FROM_WIN32(GetLastError()), "event");
    if (!check(device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&copy_fence_)), "fence_copy") ||
        !check(device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator_)), "alloc") ||
        !check(device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator_.Get(), nullptr,
                                          IID_PPV_ARGS(&list_)),
               "list")) {
        return false;
    }
    // A new command list is open for recording, while read begins with Reset, which needs a closed
    // one.
    list_->Close();
    return true;
}

// Takes only layout and size from the two textures. One buffer per size is enough, since read
// handles one slot at a time.
bool D3D12Readback::make_buffers(ID3D12Resource* like256, ID3D12Resource* like640) {
    return make_buffer(like256, &buffer256_) && make_buffer(like640, &buffer640_);
}

bool D3D12Readback::make_buffer(ID3D12Resource* like, Buffer* readback) {
    const D3D12_RESOURCE_DESC texture = like->GetDesc();
    // Asks the device how the texture lies in a buffer, where rows are aligned to 256 bytes. For
    // RGBA at 256 pixels a row takes 1024 bytes and the whole 262144; at 640 pixels, 2560 and
    // 1638400. The copy and unpack both use this footprint.
    device_->GetCopyableFootprints(&texture, 0, 1, 0, &readback->footprint, nullptr, nullptr, &readback->size);

    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_READBACK;
    D3D12_RESOURCE_DESC buffer{};
    buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    buffer.Width = readback->size;
    buffer.Height = 1;
    buffer.DepthOrArraySize = 1;
    buffer.MipLevels = 1;
    buffer.Format = DXGI_FORMAT_UNKNOWN;
    buffer.SampleDesc.Count = 1;
    buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // A buffer on a readback heap has to be created as a copy destination and stay one, which is
    // why record_copy has no barrier for it.
    return check(device_->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &buffer, D3D12_RESOURCE_STATE_COPY_DEST,
                                                  nullptr, IID_PPV_ARGS(&readback->buffer)),
                 "readback");
}

// Only records the commands; they run when read submits the list.
void D3D12Readback::record_copy(ID3D12Resource* texture, const Buffer& readback) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = texture;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_COMMON;
    barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_SOURCE;
    list_->ResourceBarrier(1, &barrier);

    D3D12_TEXTURE_COPY_LOCATION destination{};
    destination.pResource = readback.buffer.Get();
    destination.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    destination.PlacedFootprint = readback.footprint;
    D3D12_TEXTURE_COPY_LOCATION source{};
    source.pResource = texture;
    source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    source.SubresourceIndex = 0;
    list_->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);

    // Back to the common state, which the next read of this texture names as its starting state.
    barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_COPY_SOURCE;
    barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_COMMON;
    list_->ResourceBarrier(1, &barrier);
}

// Copies row by row, because rows in the buffer start RowPitch bytes apart while the picture is
// packed. The picture keeps its size from the second read on, so resize then allocates nothing.
bool D3D12Readback::unpack(const Buffer& readback, uint32_t size, std::vector<uint8_t>* picture) {
    void* mapped = nullptr;
    const D3D12_RANGE whole{0, static_cast<SIZE_T>(readback.size)};
    if (FAILED(readback.buffer->Map(0, &whole, &mapped))) return false;
    const size_t row = static_cast<size_t>(size) * 4;
    picture->resize(row * size);
    const uint8_t* base = static_cast<const uint8_t*>(mapped) + readback.footprint.Offset;
    for (uint32_t y = 0; y < size; ++y) {
        std::memcpy(picture->data() + y * row, base + static_cast<size_t>(y) * readback.footprint.Footprint.RowPitch, row);
    }
    // The empty range tells the driver that the CPU changed nothing in the buffer.
    const D3D12_RANGE nothing_written{0, 0};
    readback.buffer->Unmap(0, &nothing_written);
    return true;
}

bool D3D12Readback::read(ID3D12CommandQueue* queue, ID3D12Resource* texture256, ID3D12Resource* texture640,
                         const uint8_t** rgba256, const uint8_t** rgba640) {
    // The allocator may be reset only once the GPU has finished the commands of the previous read.
    allocator_->Reset();
    list_->Reset(allocator_.Get(), nullptr);
    // Both textures are always copied, even when copy_in filled only one of them for this slot.
    record_copy(texture256, buffer256_);
    record_copy(texture640, buffer640_);
    list_->Close();
    ID3D12CommandList* lists[] = {list_.Get()};
    queue->ExecuteCommandLists(1, lists);

    // A new value for each read, so that the fence tells this copy from earlier ones.
    ++copy_fence_value_;
    queue->Signal(copy_fence_.Get(), copy_fence_value_);
    copy_fence_->SetEventOnCompletion(copy_fence_value_, copy_event_);
    if (WaitForSingleObject(copy_event_, COPY_WAIT_MS) != WAIT_OBJECT_0) {
        engine_log(LOG_WARNING, "brisela bridge: copy fence wait timeout");
    }
    // The output pointers are set only when both pictures have been unpacked, so they are
    // unchanged on failure.
    if (!unpack(buffer256_, SEG_SIZE, &picture256_) || !unpack(buffer640_, FACE_SIZE, &picture640_)) return false;
    *rgba256 = picture256_.data();
    *rgba640 = picture640_.data();
    return true;
}

// Returns null for a null device or when a step of open fails; whatever had been created by then
// is released with the bridge. On success the bridge holds its own reference to the device.
std::unique_ptr<MaskBridge> open_d3d12_bridge(ID3D11Device* device) {
    if (!device) return nullptr;
    auto bridge = std::make_unique<D3D12MaskBridge>();
    if (!bridge->open(device)) return nullptr;
    return bridge;
}

}  // namespace lumora
