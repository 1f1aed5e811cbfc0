// test_pattern - the picture the Lumora camera shows while no engine publishes: eight vertical colour
// bars (white, yellow, cyan, green, magenta, red, blue, near-black) with a band of inverted rows that
// moves down 4 rows per frame, max(2, height / 24) rows high, cut off at the bottom edge (it does not
// wrap): at 720 rows it is back at the top after 180 frames, at 1080 rows after 270.
//
// Threads: any; pure functions. Owns: nothing. Fails: never.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// One NV12 frame of the pattern for frame number frame_index. Width and height are rounded down to even;
// the frame is width x height x 3 / 2 bytes of that rounded size (empty when either is 0).
std::vector<uint8_t> make_test_pattern(uint32_t width, uint32_t height, uint64_t frame_index);

// The same into `nv12`, which holds at least the rounded width x height x 3 / 2 bytes.
void fill_test_pattern(uint32_t width, uint32_t height, uint64_t frame_index, uint8_t* nv12);

}  // namespace lumora
