// rgba_to_nv12 - the publisher's colour conversion: RGBA (bytes R, G, B, A; rows packed) to NV12,
// BT.601 studio range, integer arithmetic:
//   Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16 for every pixel;
//   per 2 x 2 block the rounded averages Ra = (sum of four R + 2) >> 2 (likewise Ga, Ba) give
//   U = ((112 Ba - 74 Ga - 38 Ra + 128) >> 8) + 128 and V = ((112 Ra - 94 Ga - 18 Ba + 128) >> 8) + 128
//   (arithmetic shifts), stored interleaved U, V after the Y plane with a row stride of width.
//
// The result is exactly that formula, byte for byte. It runs with the widest SIMD instructions the
// processor offers (chosen at run time); a 1920 x 1080 frame takes about a millisecond.
//
// Threads: any; pure function. Owns: nothing.
// Fails: never. Width and height are even; with odd values the last column or row is left out and nothing
// outside the width x height x 3 / 2 bytes of nv12 is written.
#pragma once

#include <cstdint>

namespace lumora {

void rgba_to_nv12(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* nv12);

// The same for the row pairs that start in [row_begin, row_end) only (row_begin rounded down to even):
// their Y rows and their chroma row, at their places in the whole frame's layout.
void rgba_to_nv12_rows(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t row_begin, uint32_t row_end,
                       uint8_t* nv12);

// The same for a picture given as a table of its `height` rows, each width RGBA pixels, wherever they lie.
void rgba_rows_to_nv12(const uint8_t* const* rows, uint32_t width, uint32_t height, uint32_t row_begin,
                       uint32_t row_end, uint8_t* nv12);

}  // namespace lumora
