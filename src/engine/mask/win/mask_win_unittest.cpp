// The Windows mask side under a display (Wine + Xvfb): the adapter search by LUID and the Direct3D 12
// bridge on the pipeline's Direct3D 11 device (the DirectML provider: mask_directml_unittest.cpp; an
// engine run on that device: run/win/engine_on_direct3d_unittest.cpp).
//
// What Wine 8 offers here: DXGI enumerates one adapter; its Direct3D 11 has no ID3D11DeviceContext4, so
// the bridge stops at its first step (and Direct3D 11 and 12 could not share textures or fences there
// anyway). On a Windows machine the bridge opens; these tests check whichever of the two designed
// outcomes the platform gives, and under Wine that it is the first step that fails.
#include <gtest/gtest.h>

#include <d3d12.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/d3d11/d3d11_device.h"
#include "gpu/d3d11/d3d11_testing.h"
#include "gpu/gpu_pipeline.h"
#include "mask/mask_worker.h"
#include "mask/win/mask_bridge_d3d12.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using Microsoft::WRL::ComPtr;
using namespace std::chrono_literals;

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

const std::string MODELS = LUMORA_MODELS_DIR;
const std::string SEG_MODEL = MODELS + "/selfie_multiclass_256x256.onnx";
const std::string FACE_MODEL = MODELS + "/face_detection_yunet_2023mar.onnx";

// The Direct3D 11 pipeline on the small test shaders (Wine cannot compile smooth.hlsl).
class WithPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        d3d11_set_shader_file_for_testing(LUMORA_PLUMBING_SHADERS);
        pipeline_ = gpu_create();
        ASSERT_TRUE(pipeline_);
    }
    void TearDown() override {
        mask_worker_stop();
        gpu_destroy(pipeline_);
        d3d11_set_shader_file_for_testing(nullptr);
    }
    GpuPipeline* pipeline_ = nullptr;
};

TEST_F(WithPipeline, TheAdapterIsFoundByItsLuidAndAnUnknownLuidByNone) {
    ID3D11Device* device = d3d11_device_of(gpu_device(pipeline_));
    ASSERT_TRUE(device);
    ComPtr<IDXGIDevice> dxgi_device;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC description{};
    ASSERT_HRESULT_SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&dxgi_device)));
    ASSERT_HRESULT_SUCCEEDED(dxgi_device->GetAdapter(&adapter));
    ASSERT_HRESULT_SUCCEEDED(adapter->GetDesc(&description));
    ComPtr<IDXGIFactory1> factory;
    ASSERT_HRESULT_SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(&factory)));

    const int32_t index = find_adapter_index(factory.Get(), description.AdapterLuid);
    ASSERT_GE(index, 0);
    ComPtr<IDXGIAdapter> found;
    ASSERT_HRESULT_SUCCEEDED(factory->EnumAdapters(static_cast<UINT>(index), &found));
    DXGI_ADAPTER_DESC found_description{};
    ASSERT_HRESULT_SUCCEEDED(found->GetDesc(&found_description));
    EXPECT_EQ(found_description.AdapterLuid.LowPart, description.AdapterLuid.LowPart);
    EXPECT_EQ(found_description.AdapterLuid.HighPart, description.AdapterLuid.HighPart);

    // Both halves count: the right low half with another high half is no match, and neither is a LUID
    // that no adapter has.
    LUID other_high = description.AdapterLuid;
    other_high.HighPart ^= 0x40000000;
    EXPECT_EQ(find_adapter_index(factory.Get(), other_high), -1);
    EXPECT_EQ(find_adapter_index(factory.Get(), LUID{0x7FFFFFF1u, 0x7FFFFFF1}), -1);
}

TEST_F(WithPipeline, TheBridgeOpensOnTheDeviceOrTheStartFailsAtItsStep) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        testing::StderrCapture capture;
        const bool started = mask_worker_start(gpu_device(pipeline_), SEG_MODEL.c_str(), FACE_MODEL.c_str());
        const std::string text = capture.text();
        if (started) {
            // A Windows machine: the adapter index is the one DXGI enumerates the device's adapter at.
            EXPECT_TRUE(std::regex_search(text, std::regex("brisela bridge: async init \\(DML adapter [0-9]+, LUID match\\)")))
                << text;
            EXPECT_EQ(testing::count_of(text, "[lumora error]"), 0u) << text;
            mask_worker_stop();
        } else {
            // Wine: one line naming the failing step with its code (ctx4, 0x80004002 there), nothing after
            // it, and a later start builds the bridge again from the start.
            EXPECT_EQ(testing::count_of(text, "[lumora error]"), 1u) << text;
            EXPECT_TRUE(std::regex_search(text, std::regex("\\[lumora error\\] brisela bridge: [A-Za-z0-9_ ]+ failed "
                                                           "\\(hr=0x[0-9a-f]{8}\\)\\n")))
                << text;
            EXPECT_EQ(testing::count_of(text, "async init"), 0u) << text;
            if (under_wine()) {
                EXPECT_EQ(testing::count_of(text, "[lumora error] brisela bridge: ctx4 failed (hr=0x80004002)\n"), 1u)
                    << text;
            }
            // Nothing was started: stop does nothing, submit and take refuse.
            mask_worker_stop();
            EXPECT_FALSE(mask_worker_take_mask(std::vector<uint8_t>(65536).data(), 256, 256));
        }
    }
}

// The mask thread's copy on a Direct3D 12 device of its own (vkd3d under Wine): two textures with known
// pictures come back exactly, row by row past the buffers' row pitch, and again on a second frame with
// the allocator and list reused.
class Direct3D12Copy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_)));
        D3D12_COMMAND_QUEUE_DESC queue{};
        queue.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        ASSERT_HRESULT_SUCCEEDED(device_->CreateCommandQueue(&queue, IID_PPV_ARGS(&queue_)));
    }

    // A size x size RGBA texture in the common state holding `rgba`, uploaded through an upload buffer.
    ComPtr<ID3D12Resource> texture_with(uint32_t size, const std::vector<uint8_t>& rgba) {
        D3D12_RESOURCE_DESC description{};
        description.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        description.Width = size;
        description.Height = size;
        description.DepthOrArraySize = 1;
        description.MipLevels = 1;
        description.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        description.SampleDesc.Count = 1;
        D3D12_HEAP_PROPERTIES default_heap{};
        default_heap.Type = D3D12_HEAP_TYPE_DEFAULT;
        ComPtr<ID3D12Resource> texture;
        if (FAILED(device_->CreateCommittedResource(&default_heap, D3D12_HEAP_FLAG_NONE, &description,
                                                    D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&texture)))) {
            return nullptr;
        }
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
        UINT64 bytes = 0;
        device_->GetCopyableFootprints(&description, 0, 1, 0, &footprint, nullptr, nullptr, &bytes);
        D3D12_HEAP_PROPERTIES upload_heap{};
        upload_heap.Type = D3D12_HEAP_TYPE_UPLOAD;
        D3D12_RESOURCE_DESC buffer{};
        buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        buffer.Width = bytes;
        buffer.Height = 1;
        buffer.DepthOrArraySize = 1;
        buffer.MipLevels = 1;
        buffer.SampleDesc.Count = 1;
        buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        ComPtr<ID3D12Resource> upload;
        void* mapped = nullptr;
        if (FAILED(device_->CreateCommittedResource(&upload_heap, D3D12_HEAP_FLAG_NONE, &buffer,
                                                    D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&upload))) ||
            FAILED(upload->Map(0, nullptr, &mapped))) {
            return nullptr;
        }
        for (uint32_t y = 0; y < size; ++y) {
            std::memcpy(static_cast<uint8_t*>(mapped) + footprint.Offset + y * footprint.Footprint.RowPitch,
                        rgba.data() + static_cast<size_t>(y) * size * 4, size * 4);
        }
        upload->Unmap(0, nullptr);

        ComPtr<ID3D12CommandAllocator> allocator;
        ComPtr<ID3D12GraphicsCommandList> list;
        ComPtr<ID3D12Fence> fence;
        if (FAILED(device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator))) ||
            FAILED(device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                              IID_PPV_ARGS(&list))) ||
            FAILED(device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)))) {
            return nullptr;
        }
        D3D12_TEXTURE_COPY_LOCATION to{};
        to.pResource = texture.Get();
        to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        D3D12_TEXTURE_COPY_LOCATION from{};
        from.pResource = upload.Get();
        from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        from.PlacedFootprint = footprint;
        list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        D3D12_RESOURCE_BARRIER barrier{};
        barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        barrier.Transition.pResource = texture.Get();
        barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
        barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_COPY_DEST;
        barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_COMMON;
        list->ResourceBarrier(1, &barrier);
        list->Close();
        ID3D12CommandList* lists[] = {list.Get()};
        queue_->ExecuteCommandLists(1, lists);
        queue_->Signal(fence.Get(), 1);
        HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        fence->SetEventOnCompletion(1, done);
        const bool finished = WaitForSingleObject(done, 10000) == WAIT_OBJECT_0;
        CloseHandle(done);
        return finished ? texture : nullptr;
    }

    static std::vector<uint8_t> picture(uint32_t size, uint32_t seed) {
        std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i * 31 + i / 997 + seed) & 0xFF);
        return rgba;
    }

    ComPtr<ID3D12Device> device_;
    ComPtr<ID3D12CommandQueue> queue_;
};

TEST_F(Direct3D12Copy, BothPicturesComeBackExactlyFrameAfterFrame) {
    D3D12Readback readback;
    testing::StderrCapture capture;
    for (uint32_t frame = 1; frame <= 2; ++frame) {
        SCOPED_TRACE(frame);
        const std::vector<uint8_t> seg = picture(256, frame), face = picture(640, 7 * frame);
        ComPtr<ID3D12Resource> seg_texture = texture_with(256, seg);
        ComPtr<ID3D12Resource> face_texture = texture_with(640, face);
        ASSERT_TRUE(seg_texture && face_texture);
        if (frame == 1) {
            ASSERT_TRUE(readback.make_copy_objects(device_.Get()));
            ASSERT_TRUE(readback.make_buffers(seg_texture.Get(), face_texture.Get()));
        }
        const uint8_t* rgba256 = nullptr;
        const uint8_t* rgba640 = nullptr;
        ASSERT_TRUE(readback.read(queue_.Get(), seg_texture.Get(), face_texture.Get(), &rgba256, &rgba640));
        EXPECT_TRUE(std::equal(seg.begin(), seg.end(), rgba256));
        EXPECT_TRUE(std::equal(face.begin(), face.end(), rgba640));
    }
    const std::string text = capture.text();
    EXPECT_EQ(testing::count_of(text, "copy fence wait timeout"), 0u) << text;
    EXPECT_EQ(testing::count_of(text, "[lumora error]"), 0u) << text;
}

}  // namespace
}  // namespace lumora
