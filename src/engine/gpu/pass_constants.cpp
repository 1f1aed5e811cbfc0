/*
 * Turns render controls and picture sizes into shader constants. make_pass_constants comes first
 * and zeroes what it does not set; set_crop and set_letterbox then overwrite their own lanes.
 * Sizes are divisors and must not be zero.
 */
#include "gpu/pass_constants.h"

#include <algorithm>
#include <cmath>

namespace lumora {

PassConstants make_pass_constants(const RenderParams& params, uint32_t width, uint32_t height) {
    PassConstants constants{};
    constants.c0[3] = FILTER_REGULARISATION;
    constants.c1[0] = params.repair;
    constants.c1[1] = params.strength;
    constants.c1[2] = params.detail * 0.7f;
    constants.c1[3] = static_cast<float>(params.mask_flags);
    constants.c2[0] = 1.0f / static_cast<float>(width);
    constants.c2[1] = 1.0f / static_cast<float>(height);
    constants.c3[0] = 1.0f;
    constants.c3[1] = 1.0f;
    constants.c4[0] = params.amount;
    constants.c4[1] = params.brighten;
    constants.c4[2] = params.redness;
    return constants;
}

BoxRadii box_radii(int32_t radius) {
    // Integer division truncates at each step. Radius 9 gives half 5, r1 = 5 / 2 = 2, and 55 / 7 =
    // 7, so r2 = 3.
    const int32_t half = std::max((radius + 1) / 2, 1);
    return BoxRadii{std::max(half / 2, 1), std::max(std::max(half * 11 / 7, 1) / 2, 1)};
}

uint32_t half_extent(uint32_t extent) { return std::max(extent / 2, 1u); }

// Writes one scale and one offset, relying on the other axis still holding 1 and 0; start from
// fresh constants.
void set_crop(PassConstants& constants, uint32_t camera_width, uint32_t camera_height, uint32_t output_width,
              uint32_t output_height) {
    const float camera_aspect = static_cast<float>(camera_width) / static_cast<float>(camera_height);
    const float output_aspect = static_cast<float>(output_width) / static_cast<float>(output_height);
    if (camera_aspect <= output_aspect) {
        // Narrower (or taller) camera: keep the whole width, take the middle band of the height.
        const float scale = camera_aspect / output_aspect;
        // For 640 x 480 shown at 1280 x 720, scale is 0.75 and the offset 0.125, leaving equal
        // bands above and below.
        constants.c3[1] = scale;
        constants.c3[3] = (1.0f - scale) * 0.5f;
    } else {
        const float scale = output_aspect / camera_aspect;
        constants.c3[0] = scale;
        constants.c3[2] = (1.0f - scale) * 0.5f;
    }
}

void set_letterbox(PassConstants& constants, uint32_t frame_width, uint32_t frame_height, uint32_t square) {
    const float side = static_cast<float>(square);
    // The smaller ratio makes both sides fit: 1280 x 720 in 640 takes 0.5, giving 640 x 360.
    const float scale = std::min(side / static_cast<float>(frame_width), side / static_cast<float>(frame_height));
    constants.c2[2] = std::round(scale * static_cast<float>(frame_width));
    constants.c2[3] = std::round(scale * static_cast<float>(frame_height));
}

}  // namespace lumora
