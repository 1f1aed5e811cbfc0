// preview_row - one row of the reduced preview: RGBA pixels taken a fixed step apart, written as blue,
// green, red.
//
// Threads: any (a pure function).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// Writes `count` pixels (3 * count bytes) to `out`, taken `step` pixels apart from `first` on; a negative
// step walks the row backwards, which mirrors it.
void bgr_row(uint8_t* out, const uint8_t* first, ptrdiff_t step, uint32_t count);

}  // namespace lumora
