// footprint_row - the inner loop of PSDownscale and PSLetterbox on an RGBA8 target: one row of footprint
// averages, four pixels at a time.
//
// Compiled without fused multiply-add (every product and sum rounds on its own, as in the per-pixel
// loop of the shader's order), so that processors with and without FMA give the same bytes.
//
// Threads: any (a pure function).
#pragma once

#include <cstdint>

namespace lumora {

// Pixel p (0-3) of block b of `out` is the sum over its taps k (in order, from zero) of the RGBA texel of
// `across` at float offset offsets[(b * taps + k) * 4 + p] times the weight in lanes 4p..4p+3 of
// weights[(b * taps + k) * 16 ...], clamped to [0, 1] and stored as unorm bytes. The first `pixels`
// pixels of the `blocks` blocks are stored. A tap of weight zero leaves the sum as it is.
void footprint_row(uint8_t* out, const float* across, const int32_t* offsets, const float* weights, int taps,
                   int blocks, int pixels);

}  // namespace lumora
