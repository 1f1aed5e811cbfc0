// A texture of the CPU device for tests: RGBA memory with a size (and optional row padding), read by the
// mask worker through gpu_texture_pixels. Test-only; never linked into the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/gpu_texture.h"

namespace lumora {

struct GpuTexture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t row_bytes = 0;
    std::vector<uint8_t> rgba;
};

namespace testing {

// A width x height texture filled with one colour; `padding` extra bytes end every row.
GpuTexture make_texture(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint32_t padding = 0);
// A texture holding a packed RGBA picture.
GpuTexture texture_of(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height);

}  // namespace testing
}  // namespace lumora
