// fake_frames - camera frames for tests and the benchmark: a reference RGBA picture and its encodings
// in the V4L2 pixel formats, made independently of the reader's converters (the YUV ones by the
// BT.601 limited-range formulas, JPEG by libjpeg-turbo's encoder). Test-only.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/fake_pictures.h"

namespace lumora::testing {

// A picture of flat 2 x 2 blocks (so 4:2:0 and 4:2:2 sampling lose nothing) in colours between 32 and
// 223 (so no conversion clips), different in every block.
std::vector<uint8_t> reference_picture(uint32_t width, uint32_t height);

// `rgba` (width x height) in the layout of `fourcc`, rows `bytes_per_line` apart (0: the natural line
// length); padding bytes are 0x5A.
std::vector<uint8_t> encode_frame(uint32_t fourcc, const std::vector<uint8_t>& rgba, uint32_t width,
                                  uint32_t height, uint32_t bytes_per_line = 0);

// The mean difference of the R, G and B bytes, for lossy frames; a large number when the sizes differ.
double mean_rgb_difference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

}  // namespace lumora::testing
