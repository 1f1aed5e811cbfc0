// gpu_texture - how the mask worker reads the model inputs that the smoothing pipeline rendered.
//
// On the CPU device a texture is plain memory: the mask worker copies the pixels of the two model inputs
// straight into its queue slot. (The Direct3D device hands them over through its own bridge instead.)
//
// Threads: the engine's worker thread, between rendering the inputs and the next frame's passes.
// Owns: nothing; the pixels belong to the texture and stay valid until the pipeline renders again.
// Fails: false for null or for a texture that does not hold 8-bit RGBA.
#pragma once

#include <cstdint>

namespace lumora {

struct GpuTexture;

struct TexturePixels {
    const uint8_t* rgba = nullptr;  // R, G, B, A per pixel, top row first
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t row_bytes = 0;         // at least width * 4
};

bool gpu_texture_pixels(const GpuTexture* texture, TexturePixels* pixels);

}  // namespace lumora
