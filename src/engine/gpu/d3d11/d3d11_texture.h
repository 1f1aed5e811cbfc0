// d3d11_texture - a texture of the Direct3D 11 device: the texture with the views its use needs.
//
//   render target   texture, render-target view and shader-resource view
//   picture, mask   texture and shader-resource view
//   staging         texture only (CPU-readable copy)
//
// Threads: the engine's worker thread (the mask bridge copies model inputs out of it on that thread).
// Owns: one reference to each object; released with the texture.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include "gpu/gpu_device.h"

namespace lumora {

struct D3D11Texture final : GpuTexture {
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    Microsoft::WRL::ComPtr<ID3D11RenderTargetView> rtv;
    Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> srv;
};

// Every texture a Direct3D 11 device hands out is a D3D11Texture.
inline const D3D11Texture* d3d11_texture(const GpuTexture* texture) {
    return static_cast<const D3D11Texture*>(texture);
}
inline D3D11Texture* d3d11_texture(GpuTexture* texture) { return static_cast<D3D11Texture*>(texture); }

}  // namespace lumora
