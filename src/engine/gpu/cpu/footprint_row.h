// footprint_row - the inner loop of PSDownscale and PSLetterbox on an RGBA8 target: one row of footprint
// averages, four pixels at a time.
//
// Compiled without fused multiply-add (every product and sum rounds on its own, as in the per-pixel
// loop of the shader's order), so that processors with and without FMA give the same bytes.
//
// Threads: any (a pure function).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// Pixel p (0-3) of block b of `out` is the sum over its taps k (in order, from zero) of the RGBA texel of
// `across` at float offset offsets[(b * taps + k) * 4 + p] times the weight in lanes 4p..4p+3 of
// weights[(b * taps + k) * 16 ...], clamped to [0, 1] and stored as unorm bytes. The first `pixels`
// pixels of the `blocks` blocks are stored. A tap of weight zero leaves the sum as it is.
void footprint_row(uint8_t* out, const float* across, const int32_t* offsets, const float* weights, int taps,
                   int blocks, int pixels);
// The same sums as floats, unclamped: 16 floats (four RGBA pixels) a block, every block stored whole.
void footprint_row_floats(float* out, const float* across, const int32_t* offsets, const float* weights, int taps,
                          int blocks);
// out[i] = the sum over k of rows[k][i] * weights[k] (in order, from zero), clamped to [0, 1] and stored as
// unorm bytes.
void weighted_rows_to_bytes(uint8_t* out, const float* const* rows, const float* weights, int count, size_t floats);

}  // namespace lumora
