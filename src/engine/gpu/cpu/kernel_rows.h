// kernel_rows - what the CPU kernels' files share: the linear clamp sampler of the shaders, the rows of an
// input as a pass reads them and the stores of a computed row into its target's format. Internal to the
// kernels (cpu_kernels*.cpp).
//
// Threads: any (pure helpers; InputRows reads its texture only).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/cpu/cpu_kernels.h"
#include "gpu/cpu/row_loop.h"

namespace lumora::kernel_rows {

using namespace cpu_simd;

inline f4 unorm4(const uint8_t* p) {
    return f4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), static_cast<float>(p[3])} *
           INV_255;
}
inline float luma(f4 c) { return c[0] * 0.299f + c[1] * 0.587f + c[2] * 0.114f; }

inline bool is_float(const CpuTexture* t) { return t->format == FORMAT_RGBA16_FLOAT; }

// The texel (x, y) of a texture as the sampler returns it.
inline f4 texel(const CpuTexture* t, int x, int y) {
    const size_t index = static_cast<size_t>(y) * t->width + static_cast<size_t>(x);
    switch (t->format) {
    case FORMAT_RGBA16_FLOAT:
        return load4(&t->texels[index * 4]);
    case FORMAT_RGBA8_UNORM:
        return unorm4(t->pixels() + index * 4);
    default:
        return f4{t->pixels()[index] * INV_255, 0.0f, 0.0f, 1.0f};
    }
}

inline SampleAxis sample_axis(float coordinate, int size) {
    const float x = coordinate * static_cast<float>(size) - 0.5f;
    const float floor_x = std::floor(x);
    const int x0 = static_cast<int>(floor_x);
    return SampleAxis{std::clamp(x0, 0, size - 1), std::clamp(x0 + 1, 0, size - 1), x - floor_x};
}

// The linear clamp sampler at (u, v); an empty slot reads as zero.
inline f4 sample(const CpuTexture* t, float u, float v) {
    if (!t) return splat(0.0f);
    const SampleAxis ax = sample_axis(u, static_cast<int>(t->width));
    const SampleAxis ay = sample_axis(v, static_cast<int>(t->height));
    const f4 top = texel(t, ax.i0, ay.i0) + (texel(t, ax.i1, ay.i0) - texel(t, ax.i0, ay.i0)) * ax.f;
    const f4 bottom = texel(t, ax.i0, ay.i1) + (texel(t, ax.i1, ay.i1) - texel(t, ax.i0, ay.i1)) * ax.f;
    return top + (bottom - top) * ay.f;
}

inline void make_axes(std::vector<SampleAxis>& axes, uint32_t target, uint32_t source) {
    axes.resize(target);
    for (uint32_t i = 0; i < target; ++i) {
        axes[i] = sample_axis((static_cast<float>(i) + 0.5f) / static_cast<float>(target), static_cast<int>(source));
    }
}

// One input of a pass as rows of the target's width: the sampler's result at every pixel centre.
struct InputRows {
    const CpuTexture* texture = nullptr;
    const SampleAxis* columns = nullptr;  // set when the input has another size than the target
    const SampleAxis* rows = nullptr;
    int width = 0;

    // Row y; points into the texture or into `scratch` (width * 4 floats); `source_scratch` holds a row of
    // the texture (its width * 4 floats) on the way.
    const float* row(int y, float* scratch, float* source_scratch) const;
};

// Where a pass computes row y: in place in a float target, else in `scratch` for store_row.
inline float* target_row(CpuTexture& target, int y, float* scratch) {
    return is_float(&target) ? &target.texels[static_cast<size_t>(y) * target.width * 4] : scratch;
}

// Stores one computed row (from target_row) into its target.
inline void store_row(CpuTexture& target, int y, const float* values) {
    const size_t first = static_cast<size_t>(y) * target.width * 4;
    const size_t count = static_cast<size_t>(target.width) * 4;
    if (is_float(&target)) {
        if (values != &target.texels[first]) std::memcpy(&target.texels[first], values, count * sizeof(float));
        return;
    }
    uint8_t* out = &target.bytes[first];
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(static_cast<int>(std::min(std::max(values[i], 0.0f), 1.0f) * 255.0f + 0.5f));
    }
}

// saturate(v) * 255 + 0.5, truncated: the clamp is done on the integer, which vectorises to plain
// min and max (v is always far inside the integers' range here).
inline uint8_t to_byte(float v) {
    const int rounded = static_cast<int>(v * 255.0f + 0.5f);
    return static_cast<uint8_t>(rounded < 0 ? 0 : (rounded > 255 ? 255 : rounded));
}

}  // namespace lumora::kernel_rows
