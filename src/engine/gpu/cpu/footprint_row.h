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
// The sums of footprint_row, unclamped and rounded to 16-bit integers, for `across` in 128ths of a level
// (bytes times 128): the rows of an enlargement in fixed point. Every sum must lie in 0 .. 32767.
void footprint_row_q7(int16_t* out, const float* across, const int32_t* offsets, const float* weights, int taps,
                      int blocks);

// A weight of 0 .. 1 in 32768ths, as the fixed-point mix takes it (1 itself becomes 32767).
int16_t q15_weight(float weight);
// out[i] = the sum over k of rows[k][i] * weights[k] in fixed point: rows in 128ths of a level, weights in
// 32768ths; each product rounded to 128ths ((row * weight + 16384) >> 15), the sum (started at 64, half a
// level) kept to 16 bits with saturation, then divided by 128 and clamped to 0 .. 255. The same bytes on
// every processor: 32 or 16 values at a time where AVX-512BW or AVX2 is present, one at a time elsewhere.
void weighted_q7_rows_to_bytes(uint8_t* out, const int16_t* const* rows, const int16_t* weights, int count,
                               size_t values);
// The weighted sum of `count` (1 or more) rows of bytes, in float: out[i] = rows[0][i] * weights[0], then
// out[i] = fma(rows[k][i], weights[k], out[i]) for each further row in order, each fused multiply-add
// rounded once. These are the sums the scaling kernel's row loops give on processors of x86-64-v3 and up
// (where they are built with fused multiply-adds), made in one pass over the rows instead of one a row.
// False (nothing written) where that form is not the scaling kernel's: without those processors, under
// ThreadSanitizer, or on Windows.
bool weighted_byte_rows_fused(float* out, const uint8_t* const* rows, const float* weights, int count, size_t values);
// One form of it, for tests: false (nothing written) when the processor lacks its instructions.
enum class RowForm { one_at_a_time, avx2, avx512 };
bool row_form_available(RowForm form);
// The widest form this processor has (asked once).
RowForm best_row_form();
bool weighted_q7_rows_to_bytes_as(RowForm form, uint8_t* out, const int16_t* const* rows, const int16_t* weights,
                                  int count, size_t values);
// One form of footprint_row and footprint_row_q7, for tests: one_at_a_time is the portable loop (which
// the compiler widens as far as the processor goes), avx2 the same sums with AVX2 instructions, which
// the two functions take on processors without AVX-512; false (nothing written) for avx512, which has
// no form of its own here, or when the processor lacks the form's instructions.
bool footprint_row_as(RowForm form, uint8_t* out, const float* across, const int32_t* offsets, const float* weights,
                      int taps, int blocks, int pixels);
bool footprint_row_q7_as(RowForm form, int16_t* out, const float* across, const int32_t* offsets,
                         const float* weights, int taps, int blocks);

}  // namespace lumora
