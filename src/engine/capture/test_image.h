// test_image - decoding the still picture that stands in for a camera (LUMORA_TEST_IMAGE).
//
// The formats are the everyday ones: JPEG, PNG, BMP and the first frame of a GIF, decoded by
// libjpeg-turbo and stb_image on Linux and by the Windows Imaging Component on Windows (which is never
// offered another format); the format is told by the file's first bytes, not its name. The result is
// RGBA (R, G, B, A bytes, A = 255), rows packed top-down, with both sides rounded down to even numbers.
//
// Refused: other formats; cut-off JPEG, PNG and BMP files, and JPEG files that decode only with warnings
// (a GIF's missing pixels show its background, as in other viewers); pictures
// narrower or lower than 2 pixels, wider or higher than TEST_IMAGE_MAX_SIDE, or of more than
// TEST_IMAGE_MAX_PIXELS pixels. Sizes are checked from the header before any picture memory is taken,
// and a bitmap must hold all the rows it claims.
//
// Threads: any; no shared state. On Windows COM is started for the call when the thread has not
// started it, and ended again. Owns: nothing beyond the call.
// Fails: false, with the outputs left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// Larger pictures are refused rather than allocating gigabytes for a support picture. The pixel limit
// takes any camera or phone photograph (8192 x 8192, 256 MB as RGBA).
inline constexpr uint32_t TEST_IMAGE_MAX_SIDE = 16384;
inline constexpr uint64_t TEST_IMAGE_MAX_PIXELS = uint64_t{8192} * 8192;

// Reads and decodes the picture file at `path`.
bool decode_test_image(const std::wstring& path, std::vector<uint8_t>& pixels, uint32_t* width,
                       uint32_t* height);

// The same for a picture already in memory.
bool decode_test_image_bytes(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels,
                             uint32_t* width, uint32_t* height);

}  // namespace lumora
