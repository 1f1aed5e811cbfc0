// The Direct3D 11 device: textures per use, full-screen draws with the shader set of smooth.hlsl, the
// staging read-back and the timestamp queries behind the pipeline's lagged timer.
#include "gpu/d3d11/d3d11_device.h"

#include <dxgi.h>

#include <cstring>

#include "core/engine_log.h"
#include "gpu/d3d11/d3d11_shaders.h"
#include "gpu/d3d11/d3d11_texture.h"
#include "gpu/gpu_texture.h"

namespace lumora {

using Microsoft::WRL::ComPtr;

// Hands the verdict back so that callers can chain steps with || and stop at the first failure.
// SUCCEEDED tests only the sign bit, so S_FALSE counts as success here; timestamp_read compares
// with S_OK itself for that reason.
bool d3d11_check(HRESULT hr, const char* step) {
    if (SUCCEEDED(hr)) return true;
    engine_log(LOG_ERROR, "lumora gpu: %s failed (hr=0x%08lx)", step, static_cast<unsigned long>(hr));
    return false;
}

namespace {

// The disjoint query brackets the two timestamps and supplies the tick frequency they are measured
// in. Callers hold only the base type and the timestamp functions cast it back unchecked, so a set
// must come from create_query_set.
struct D3D11QuerySet final : GpuQuerySet {
    ComPtr<ID3D11Query> disjoint;
    ComPtr<ID3D11Query> start;
    ComPtr<ID3D11Query> end;
};

// The step name of a texture's shader-resource view, after the texture's own step.
const char* view_step(TextureUse use) {
    // Staging textures never get here, because create_texture makes no view for them; the default
    // is the picture's name.
    switch (use) {
        case TextureUse::render_target: return "rt srv";
        case TextureUse::mask: return "mask srv";
        default: return "frame srv";
    }
}

// Logs the adapter the device runs on; nothing when one of the three queries fails.
void log_adapter(ID3D11Device* device, D3D_FEATURE_LEVEL level) {
    ComPtr<IDXGIDevice> dxgi_device;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC description{};
    // Each query needs the pointer the one before it filled, and || stops at the first failure, so
    // no null pointer is followed. A failure costs only the log line: create() goes on to succeed.
    if (FAILED(device->QueryInterface(IID_PPV_ARGS(&dxgi_device))) || FAILED(dxgi_device->GetAdapter(&adapter)) ||
        FAILED(adapter->GetDesc(&description))) {
        return;
    }
    // For example, 11_1 has the value 0xb100, which gives 11 and 1.
    const FeatureLevelNumbers numbers = feature_level_numbers(level);
    engine_log(LOG_INFO, "lumora gpu: D3D11 device on %ls (FL %d.%d)", description.Description, numbers.major,
               numbers.minor);
}

}  // namespace

// Drops the context's references to the bound shader, sampler and buffer before the members are
// released. The context is null when D3D11CreateDevice failed, and the destructor runs then too.
D3D11Device::~D3D11Device() {
    if (context_) context_->ClearState();
}

bool D3D11Device::create() {
    // In order of preference: the first level the adapter supports is taken and stored in
    // feature_level_.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                         levels, 2, D3D11_SDK_VERSION, &device_, &feature_level_, &context_);
    if (FAILED(hr)) {
        engine_log(LOG_ERROR, "lumora gpu: D3D11CreateDevice 0x%08lx", static_cast<unsigned long>(hr));
        return false;
    }
    if (!compile_shader_set(device_.Get(), &vertex_shader_, &pixel_shaders_)) return false;

    // Clamping makes a sample past the edge repeat the border texel instead of wrapping to the
    // opposite side of the picture.
    D3D11_SAMPLER_DESC sampler{};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.MipLODBias = 0.0f;
    sampler.MaxAnisotropy = 0;
    sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;  // not a comparison sampler; the value must be valid
    sampler.MinLOD = 0.0f;
    sampler.MaxLOD = D3D11_FLOAT32_MAX;
    if (FAILED(device_->CreateSamplerState(&sampler, &sampler_))) return false;

    D3D11_BUFFER_DESC buffer{};
    // A constant buffer's size must be a multiple of 16 bytes, so PassConstants has to keep to
    // that when it grows; 80 bytes are five shader registers.
    buffer.ByteWidth = sizeof(PassConstants);
    buffer.Usage = D3D11_USAGE_DEFAULT;
    buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (FAILED(device_->CreateBuffer(&buffer, nullptr, &constants_))) return false;

    // Bound once for the life of the device. draw() relies on this state and does not set it
    // again, so other code that changes it on this context must put it back.
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->IASetInputLayout(nullptr);
    context_->VSSetShader(vertex_shader_.Get(), nullptr, 0);
    ID3D11SamplerState* samplers[] = {sampler_.Get()};
    context_->PSSetSamplers(0, 1, samplers);
    ID3D11Buffer* buffers[] = {constants_.Get()};
    context_->PSSetConstantBuffers(0, 1, buffers);

    log_adapter(device_.Get(), feature_level_);
    return true;
}

std::shared_ptr<GpuTexture> D3D11Device::create_texture(uint32_t width, uint32_t height, uint32_t format,
                                                        TextureUse use, const char* step) {
    // Zeroed first, so each case below sets only what its use needs and the remaining flags stay
    // 0.
    D3D11_TEXTURE2D_DESC description{};
    description.Width = width;
    description.Height = height;
    description.MipLevels = 1;
    description.ArraySize = 1;
    description.Format = static_cast<DXGI_FORMAT>(format);
    description.SampleDesc.Count = 1;
    description.SampleDesc.Quality = 0;
    switch (use) {
        case TextureUse::render_target:
            description.Usage = D3D11_USAGE_DEFAULT;
            // Both bindings, because one pass's output is a later pass's input.
            description.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
            break;
        case TextureUse::picture:
            description.Usage = D3D11_USAGE_DEFAULT;
            description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
            break;
        case TextureUse::mask:
            // Dynamic with write access is what allows the discarding map in write_mask.
            description.Usage = D3D11_USAGE_DYNAMIC;
            description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
            description.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
            break;
        case TextureUse::staging:
            // Staging memory can be mapped for reading but not bound to the pipeline, hence no
            // bind flags and neither view below.
            description.Usage = D3D11_USAGE_STAGING;
            description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            break;
    }

    auto texture = std::make_shared<D3D11Texture>();
    if (!d3d11_check(device_->CreateTexture2D(&description, nullptr, &texture->texture), step)) return nullptr;
    if (use == TextureUse::render_target &&
        !d3d11_check(device_->CreateRenderTargetView(texture->texture.Get(), nullptr, &texture->rtv), "rtv")) {
        return nullptr;
    }
    if (use != TextureUse::staging &&
        !d3d11_check(device_->CreateShaderResourceView(texture->texture.Get(), nullptr, &texture->srv), view_step(use))) {
        return nullptr;
    }
    // Set only once every step has succeeded. write_mask, draw and read_back take their row
    // lengths and viewport from these fields, so they must match the real texture.
    texture->width = width;
    texture->height = height;
    texture->format = format;
    return texture;
}

void D3D11Device::upload(GpuTexture* texture, const uint8_t* rgba, uint32_t row_bytes) {
    // The null box means the whole texture. row_bytes is the distance between source rows, 5120
    // for a packed RGBA8 picture 1280 wide. The data is copied before the call returns, so the
    // caller may reuse its buffer.
    context_->UpdateSubresource(d3d11_texture(texture)->texture.Get(), 0, nullptr, rgba, row_bytes, 0);
}

bool D3D11Device::write_mask(GpuTexture* texture, const uint8_t* bytes) {
    ID3D11Texture2D* mask = d3d11_texture(texture)->texture.Get();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discarding gives fresh memory, so the map need not wait for draws that still read the old
    // mask. The old contents are lost, so every row has to be written.
    if (FAILED(context_->Map(mask, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return false;
    // The source is packed at one byte per texel, while mapped rows may be padded. At width 34,
    // row 2 starts at source byte 68 but at 2 * RowPitch in the texture.
    for (uint32_t y = 0; y < texture->height; ++y) {
        std::memcpy(static_cast<uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch,
                    bytes + static_cast<size_t>(y) * texture->width, texture->width);
    }
    context_->Unmap(mask, 0);
    return true;
}

// Runs one pass over the whole target. The target must be a render_target texture and must not be
// among the inputs, since Direct3D cannot read and write one texture in the same draw. `shader`
// indexes pixel_shaders_ directly and must be below PIXEL_SHADER_COUNT.
void D3D11Device::draw(GpuTexture* target, int shader, const GpuTexture* const inputs[4],
                       const PassConstants& constants) {
    const D3D11Texture* out = d3d11_texture(target);
    // The update takes its place in the command order, so draws issued earlier keep the constants
    // they were given.
    context_->UpdateSubresource(constants_.Get(), 0, nullptr, &constants, 0, 0);

    D3D11_VIEWPORT viewport{};
    viewport.Width = static_cast<float>(target->width);
    viewport.Height = static_cast<float>(target->height);
    viewport.MaxDepth = 1.0f;
    context_->RSSetViewports(1, &viewport);

    ID3D11RenderTargetView* targets[] = {out->rtv.Get()};
    context_->OMSetRenderTargets(1, targets, nullptr);
    ID3D11ShaderResourceView* views[4] = {};
    // A null input becomes a null view, which the shader reads as zero.
    for (int slot = 0; slot < 4; ++slot) views[slot] = inputs[slot] ? d3d11_texture(inputs[slot])->srv.Get() : nullptr;
    context_->PSSetShaderResources(0, 4, views);
    context_->PSSetShader(pixel_shaders_[shader].Get(), nullptr, 0);
    // Three vertices with no vertex buffer: the vertex shader makes one triangle that covers the
    // viewport.
    context_->Draw(3, 0);

    // Unbound again, so that the next pass may read what this one wrote and write what it read.
    ID3D11ShaderResourceView* empty[4] = {};
    context_->PSSetShaderResources(0, 4, empty);
    context_->OMSetRenderTargets(0, nullptr, nullptr);
}

bool D3D11Device::read_back(const GpuTexture* source, GpuTexture* staging, uint8_t* rgba) {
    ID3D11Texture2D* copy = d3d11_texture(staging)->texture.Get();
    // Copies without scaling or conversion, so both textures must have the same size and
    // compatible formats.
    context_->CopyResource(copy, d3d11_texture(source)->texture.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without D3D11_MAP_FLAG_DO_NOT_WAIT: the map waits for the passes (and flushes the context).
    if (!d3d11_check(context_->Map(copy, 0, D3D11_MAP_READ, 0, &mapped), "map staging")) return false;
    // Four bytes per RGBA8 pixel. At width 37 a row is 148 bytes; the mapped rows may be longer,
    // and the loop drops that padding so `rgba` comes out packed.
    const size_t row = static_cast<size_t>(staging->width) * 4;
    for (uint32_t y = 0; y < staging->height; ++y) {
        std::memcpy(rgba + y * row, static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch,
                    row);
    }
    context_->Unmap(copy, 0);
    return true;
}

std::unique_ptr<GpuQuerySet> D3D11Device::create_query_set() {
    auto set = std::make_unique<D3D11QuerySet>();
    const D3D11_QUERY_DESC disjoint{D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
    const D3D11_QUERY_DESC timestamp{D3D11_QUERY_TIMESTAMP, 0};
    if (!d3d11_check(device_->CreateQuery(&disjoint, &set->disjoint), "disjoint query") ||
        !d3d11_check(device_->CreateQuery(&timestamp, &set->start), "timestamp query") ||
        !d3d11_check(device_->CreateQuery(&timestamp, &set->end), "timestamp query")) {
        return nullptr;
    }
    return set;
}

// The disjoint query opens first so that it spans both timestamps. A timestamp query has no Begin:
// its End records the moment the GPU reaches it.
void D3D11Device::timestamp_begin(GpuQuerySet* set) {
    auto* queries = static_cast<D3D11QuerySet*>(set);
    context_->Begin(queries->disjoint.Get());
    context_->End(queries->start.Get());
}

void D3D11Device::timestamp_end(GpuQuerySet* set) {
    auto* queries = static_cast<D3D11QuerySet*>(set);
    // The mirror of timestamp_begin: the last timestamp is taken before the disjoint span closes
    // around it.
    context_->End(queries->end.Get());
    context_->End(queries->disjoint.Get());
}

// Writes *reading only when all three results are in; on false it is untouched and the same set
// can be asked again later. Elapsed seconds are (end - start) / frequency: 30000 ticks at 10 MHz
// are 3 ms. When `disjoint` is true the ticks are not comparable and the reading must be dropped.
bool D3D11Device::timestamp_read(GpuQuerySet* set, TimestampReading* reading) {
    auto* queries = static_cast<D3D11QuerySet*>(set);
    D3D11_QUERY_DATA_TIMESTAMP_DISJOINT disjoint{};
    UINT64 start = 0;
    UINT64 end = 0;
    // Never flushes: a set that is not finished yet (S_FALSE) is simply not read this frame.
    if (context_->GetData(queries->disjoint.Get(), &disjoint, sizeof disjoint, D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK ||
        context_->GetData(queries->start.Get(), &start, sizeof start, D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK ||
        context_->GetData(queries->end.Get(), &end, sizeof end, D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK) {
        return false;
    }
    *reading = TimestampReading{disjoint.Frequency, disjoint.Disjoint != FALSE, start, end};
    return true;
}

std::unique_ptr<GpuDevice> make_gpu_device() {
    auto device = std::make_unique<D3D11Device>();
    // A half-made device is destroyed on this return, so callers get either a complete device or
    // null.
    if (!device->create()) return nullptr;
    return device;
}

// Direct3D textures are not CPU memory: the mask bridge copies model inputs through Direct3D 12 instead.
bool gpu_texture_pixels(const GpuTexture*, TexturePixels*) { return false; }

}  // namespace lumora
