// fixed_mix - the final mix of the smoothing in 16-bit fixed point: the frame, the smoothed layer (doubled
// in width on the way), the frame's detail blur and the skin weight of each pixel, mixed and rounded to
// bytes. With AVX-512BW it takes 32 values an instruction (16 with AVX2, one at a time elsewhere), twice as
// many as the float mix, and every form gives the same bytes.
//
// Units: the smoothed layer in 64ths of a level (a float of 0 .. 1 times 255 * 64), the blur as a sum of
// bytes, weights and the detail share in 32768ths.
//
// Compiled without fused multiply-add, so that the float-to-fixed conversions give the same numbers on
// processors with and without it.
//
// Threads: any (pure functions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/cpu/footprint_row.h"

namespace lumora {

// out[i] = values[i] in 64ths of a level: clamped to -1 .. 2 and rounded.
void rows_q6(int16_t* out, const float* values, size_t count);
// out[i] = top[i] + (bottom[i] - top[i]) f in 64ths of a level: clamped to -1 .. 2 and rounded.
void lerp_rows_q6(int16_t* out, const float* top, const float* bottom, float f, size_t count);
// out[i] = 3/4 of near[i] and 1/4 of far[i] (64ths), each quarter rounded down.
void three_to_one_q6(int16_t* out, const int16_t* near, const int16_t* far, size_t count);
// out[i] = weights[i] * gain in 32768ths, clamped to 0 .. 32767.
void weights_q15(int16_t* out, const float* weights, float gain, int count);

// The fallback skin weight (the likelihood of a skin tone from a pixel's colour, while no mask is there)
// of each of `count` RGBA8 pixels times `gain` (32768ths, 0 .. 32767), in 32768ths. In 16-bit fixed point:
// the three ramps (red and blue chroma bands, the shadow fade) in 1024ths, each a sum of three rounded
// products of a byte and its factor, so within 0.0015 of the float ramps; their product in 8192ths. Every
// form gives the same numbers.
void skin_weights_q15(int16_t* out, const uint8_t* frame, int count, int16_t gain);
bool skin_weights_q15_as(RowForm form, int16_t* out, const uint8_t* frame, int count, int16_t gain);

// The factor that turns a sum of taps * taps bytes into 64ths of a level by (sum * factor) >> 16; 0 when
// it does not fit in 16 bits (fewer than 9 taps) or the sum could overflow them (more than 15).
uint16_t blur_q6_factor(int taps);

// One row of the mix. For the pixels x0 .. x1 - 1 and each of their lanes (the alpha lane takes weight 0),
// with f the frame's byte in 64ths and b = (blur * factor) >> 16 the blur in 64ths:
//   s = 3/4 of half[j] and 1/4 of half[n], j = x / 2 and n its neighbour towards x (j - 1 for even x,
//       j + 1 for odd; the row's ends repeat), each quarter rounded down: the smoothed layer of
//       `half_width` pixels at twice its width, as the linear sampler reads it at the pixel centres;
//   out = f + (s - (f + (b - f) detail)) w, rounded to a byte and clamped to 0 .. 255,
// each product rounded to 64ths ((x * y + 16384) >> 15), the difference and sums kept to 16 bits with
// saturation. `frame`, `blur` and `out` are whole rows, `weights` has one weight a pixel; `detail` and
// every weight lie in 0 .. 32767.
//
// With `ends_repeated`, half[-1] and half[half_width] hold the row's end pixels again and the row may be
// read up to LAYER_SLACK pixels past either end: the vector forms then take the row's ends too, where
// otherwise they leave the few pixels whose neighbours lie outside the row to the one-at-a-time form.
inline constexpr int LAYER_SLACK = 8;
struct FixedMixRow {
    uint8_t* out;
    const uint8_t* frame;
    const int16_t* half;
    int half_width;
    const uint16_t* blur;
    uint16_t factor;
    const int16_t* weights;
    int16_t detail;
    int x0, x1;
    bool ends_repeated = false;
};
void mix_q6_row(const FixedMixRow& row);
// One form of it, for tests: false (nothing written) when the processor lacks its instructions.
bool mix_q6_row_as(RowForm form, const FixedMixRow& row);

}  // namespace lumora
