// gpu_texture - how the mask worker reads the model inputs that the smoothing pipeline rendered.
//
// On the CPU device a texture is plain memory: the mask worker takes the pixels of the two model inputs
// into its queue slot, by exchanging the texture's memory with the slot's where it can and by a copy
// otherwise. (The Direct3D device hands them over through its own bridge instead.)
//
// Threads: the engine's worker thread, between rendering the inputs and the next frame's passes.
// Owns: nothing; the pixels belong to the texture and stay valid until the pipeline renders again.
// Fails: false for null or for a texture that does not hold 8-bit RGBA.
#pragma once

#include <cstdint>

#include "gpu/cpu/row_loop.h"

namespace lumora {

struct GpuTexture;

struct TexturePixels {
    const uint8_t* rgba = nullptr;  // R, G, B, A per pixel, top row first
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t row_bytes = 0;         // at least width * 4
    // The texture's own memory where the texture holds its pixels there, rows packed (a render target of
    // the CPU device): whoever the texture is handed to may exchange it for a buffer of the same size
    // instead of copying the pixels out. The texture then draws into that buffer, and what it holds
    // until the next draw means nothing. Null otherwise.
    RowVector<uint8_t>* storage = nullptr;
};

bool gpu_texture_pixels(const GpuTexture* texture, TexturePixels* pixels);

}  // namespace lumora
