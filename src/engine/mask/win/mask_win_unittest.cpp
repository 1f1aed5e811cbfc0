// The Windows mask side under a display (Wine + Xvfb): the adapter search by LUID and the Direct3D 12
// bridge on the pipeline's Direct3D 11 device (the DirectML provider: mask_directml_unittest.cpp).
//
// What Wine 8 offers here: DXGI enumerates one adapter; its Direct3D 11 has no ID3D11DeviceContext4, so
// the bridge stops at its first step (and Direct3D 11 and 12 could not share textures or fences there
// anyway). On a Windows machine the bridge opens; these tests check whichever of the two specified
// outcomes the platform gives, and under Wine that it is the first step that fails.
#include <gtest/gtest.h>

#include <dxgi1_6.h>
#include <wrl/client.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_core.h"
#include "core/product_stages.h"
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

// The real pipeline and mask stages; the camera, the virtual camera and the publisher are stand-ins.
class CameraOnlyStages : public ProductStages {
public:
    bool capture_open(const std::wstring&, uint32_t, uint32_t, std::string*) override { return true; }
    uint32_t capture_width() override { return 640; }
    uint32_t capture_height() override { return 480; }
    bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) override {
        std::this_thread::sleep_for(5ms);
        frame.assign(640 * 480 * 4, 128);
        if (timestamp) *timestamp = 0;
        return true;
    }
    void capture_close() override {}
    bool virtual_camera_start(std::string*) override { return true; }
    void virtual_camera_stop() override {}
    void publisher_create(uint32_t, uint32_t) override {}
    bool publisher_consumer_size(uint32_t*, uint32_t*) override { return false; }
    bool publisher_publish(const uint8_t*, uint32_t, uint32_t, uint64_t) override { return true; }
    std::string publisher_status_text() override { return "waiting"; }
    void publisher_destroy() override {}
};

TEST(EngineOnDirect3D, ARunWhoseBridgeCannotOpenEndsWithTheSentence) {
    d3d11_set_shader_file_for_testing(LUMORA_PLUMBING_SHADERS);
    testing::StderrCapture capture;
    bool started = false;
    std::string error;
    {
        EngineCore engine(std::make_unique<CameraOnlyStages>());
        started = engine.start(L"camera", &error);
        if (!started) {
            EXPECT_EQ(engine.status_snapshot().message, SENTENCE_GPU_FAILED);
            EXPECT_FALSE(engine.is_running());
        }
    }
    d3d11_set_shader_file_for_testing(nullptr);
    const std::string text = capture.text();
    // The pipeline itself came up on the device.
    EXPECT_EQ(testing::count_of(text, "lumora gpu: 11 pixel shaders compiled from"), 1u) << text;
    if (!started) {
        EXPECT_EQ(error, SENTENCE_GPU_FAILED);
        EXPECT_EQ(testing::count_of(text, "[lumora error] brisela bridge: "), 1u) << text;
        EXPECT_EQ(testing::count_of(text, "[lumora error]"), 1u) << text;
    } else {
        EXPECT_EQ(testing::count_of(text, "brisela bridge: async init"), 1u) << text;
    }
}

}  // namespace
}  // namespace lumora
