// pass_constants - the constant rows every pass of smooth.hlsl reads from b0, and the size rules of the
// pass graph (half size, box radii, crop and letterbox placement). Pure functions, shared by every device.
//
// Threads: any.
// Fails: never.
#pragma once

#include <cstdint>

#include "gpu/gpu_pipeline.h"

namespace lumora {

// Five rows of four floats (80 bytes), laid out as the constant buffer of smooth.hlsl:
//   c0  box step x, step y, radius, regularisation (0.03)
//   c1  repair, strength, detail x 0.7, mask_flags
//   c2  1 / width, 1 / height, letterbox content width, height
//   c3  crop scale x, scale y, offset x, offset y
//   c4  amount, brighten, redness, 0
struct PassConstants {
    float c0[4];
    float c1[4];
    float c2[4];
    float c3[4];
    float c4[4];
};
static_assert(sizeof(PassConstants) == 80, "PassConstants is five rows of four floats");

inline constexpr float FILTER_REGULARISATION = 0.03f;

PassConstants make_pass_constants(const RenderParams& params, uint32_t width, uint32_t height);

// Radii of the half-size box filters: r1 for the means of the guided filter, r2 for the repair blur.
struct BoxRadii {
    int r1;
    int r2;
};
BoxRadii box_radii(int32_t radius);

// The half size of a W x H frame: halves rounded down, at least 1.
uint32_t half_extent(uint32_t extent);

// Writes into c3 the centre crop of a camera picture to the output's aspect (c3 = scale x, scale y,
// offset x, offset y of the sampled texture coordinates).
void set_crop(PassConstants& constants, uint32_t camera_width, uint32_t camera_height, uint32_t output_width,
              uint32_t output_height);

// Writes into c2.z and c2.w the size (in pixels) the frame occupies in the square face input.
void set_letterbox(PassConstants& constants, uint32_t frame_width, uint32_t frame_height, uint32_t square);

}  // namespace lumora
