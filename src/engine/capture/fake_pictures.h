// fake_pictures - picture files and comparisons for tests, on every platform: a JPEG encoder
// (libjpeg-turbo on Linux, the Windows Imaging Component on Windows) and the RGB difference of two
// RGBA pictures. Test-only.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora::testing {

// A JPEG of `rgba` at the given quality: baseline 4:2:0 unless asked for full-resolution colour (4:4:4)
// or a progressive file (Linux only: WIC writes no progressive files, and fails the test that asks).
std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                                 int quality = 95, bool full_colour = false, bool progressive = false);

// The largest difference of one R, G or B byte between two RGBA pictures of equal size; -1 when the
// sizes differ or an alpha byte is not 255 in `actual`.
int max_rgb_difference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

}  // namespace lumora::testing
