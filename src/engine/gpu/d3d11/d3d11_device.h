// d3d11_device - the Direct3D 11 device behind the GpuDevice seam (gpu_device.h), and what the Windows
// mask bridge needs of it.
//
// make_gpu_device() creates it, in this order: the hardware device on the default adapter at feature
// level 11_1 or 11_0 (BGRA support, nothing else); the shader set compiled from smooth.hlsl with
// D3DCompile (d3d11_shaders.h); the linear clamp sampler; the 80-byte constant buffer; the fixed state
// (triangle list, no input layout, VSFullscreen, s0 and b0 of the pixel stage); then it logs
// "lumora gpu: D3D11 device on <adapter> (FL 11.1)". It takes none of the optional one-sweep operations
// of the seam: the pipeline draws every pass of the graph.
//
// Threads: the engine's worker thread, which alone uses the immediate context.
// Owns: the device, its immediate context, the shaders, the sampler and the constant buffer; textures
// and query sets it makes are owned by their holders and must go before it.
// Fails: make_gpu_device returns null after one error line: "lumora gpu: D3D11CreateDevice 0x%08lx",
// a line of the shader compilation, or "lumora gpu: <step> failed (hr=0x...)"; a failed sampler or
// constant buffer logs nothing of its own. Texture and query creation log their step once.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <array>

#include "gpu/gpu_device.h"

namespace lumora {

class D3D11Device final : public GpuDevice {
public:
    D3D11Device() = default;
    ~D3D11Device() override;
    D3D11Device(const D3D11Device&) = delete;
    D3D11Device& operator=(const D3D11Device&) = delete;

    // The creation steps of make_gpu_device; false after logging.
    bool create();

    ID3D11Device* device() const { return device_.Get(); }
    ID3D11DeviceContext* context() const { return context_.Get(); }
    D3D_FEATURE_LEVEL feature_level() const { return feature_level_; }

    std::shared_ptr<GpuTexture> create_texture(uint32_t width, uint32_t height, uint32_t format, TextureUse use,
                                               const char* step) override;
    void upload(GpuTexture* texture, const uint8_t* rgba, uint32_t row_bytes) override;
    bool write_mask(GpuTexture* texture, const uint8_t* bytes) override;
    void draw(GpuTexture* target, int shader, const GpuTexture* const inputs[4],
              const PassConstants& constants) override;
    bool read_back(const GpuTexture* source, GpuTexture* staging, uint8_t* rgba) override;

    std::unique_ptr<GpuQuerySet> create_query_set() override;
    void timestamp_begin(GpuQuerySet* set) override;
    void timestamp_end(GpuQuerySet* set) override;
    bool timestamp_read(GpuQuerySet* set, TimestampReading* reading) override;

private:
    Microsoft::WRL::ComPtr<ID3D11Device> device_;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
    D3D_FEATURE_LEVEL feature_level_ = D3D_FEATURE_LEVEL_11_0;
    Microsoft::WRL::ComPtr<ID3D11VertexShader> vertex_shader_;
    std::array<Microsoft::WRL::ComPtr<ID3D11PixelShader>, PIXEL_SHADER_COUNT> pixel_shaders_;
    Microsoft::WRL::ComPtr<ID3D11SamplerState> sampler_;
    Microsoft::WRL::ComPtr<ID3D11Buffer> constants_;
};

// The Direct3D 11 device of `device` (no added reference); null gives null. On Windows every GpuDevice
// the engine makes is a D3D11Device.
inline ID3D11Device* d3d11_device_of(GpuDevice* device) {
    return device ? static_cast<D3D11Device*>(device)->device() : nullptr;
}

// The major and minor number of a feature level as the adapter line shows them (bits 12-15 and 8-11):
// 11_1 is 11.1.
struct FeatureLevelNumbers {
    int major;
    int minor;
};
inline FeatureLevelNumbers feature_level_numbers(D3D_FEATURE_LEVEL level) {
    return {(static_cast<int>(level) >> 12) & 0xF, (static_cast<int>(level) >> 8) & 0xF};
}

// Logs "lumora gpu: <step> failed (hr=0x...)" when `hr` is a failure; true for success.
bool d3d11_check(HRESULT hr, const char* step);

}  // namespace lumora
