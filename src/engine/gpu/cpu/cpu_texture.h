// cpu_texture - a texture of the CPU device: plain memory, rows packed top-down.
//
// RGBA16_FLOAT targets are kept as 32-bit floats (at least as precise as the 16-bit floats of the GPU);
// RGBA8_UNORM pictures as bytes R, G, B, A; the R8_UNORM mask as one byte a texel. Staging textures hold
// no memory: the CPU device reads its textures directly. A picture may instead read its caller's pixels
// in place (GpuDevice::lend), until the next upload or lend.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/cpu/row_loop.h"
#include "gpu/gpu_device.h"

namespace lumora {

struct CpuTexture final : GpuTexture {
    RowVector<float> texels;   // RGBA16_FLOAT: 4 floats a texel
    RowVector<uint8_t> bytes;  // RGBA8_UNORM: 4 bytes a texel; R8_UNORM: 1 byte
    const uint8_t* lent = nullptr;  // a picture's pixels where its caller keeps them; then `bytes` is empty

    // What a pass reads of an RGBA8 or R8 texture.
    const uint8_t* pixels() const { return lent ? lent : bytes.data(); }
};

inline const CpuTexture* cpu_texture(const GpuTexture* texture) { return static_cast<const CpuTexture*>(texture); }
inline CpuTexture* cpu_texture(GpuTexture* texture) { return static_cast<CpuTexture*>(texture); }

}  // namespace lumora
