// test_image - decoding the still picture that stands in for a camera (LUMORA_TEST_IMAGE).
//
// Every format stb_image reads is accepted (PNG, JPEG, BMP, GIF's first frame, TGA, PSD, HDR, PIC,
// PNM). The result is RGBA (R, G, B, A bytes, A = 255), rows packed top-down, with both sides rounded
// down to even numbers. A picture narrower or lower than 2 pixels, or wider or higher than
// TEST_IMAGE_MAX_SIDE, is refused.
//
// Threads: any; no shared state. Owns: nothing beyond the call.
// Fails: false, with the outputs left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// Larger pictures are refused rather than allocating gigabytes for a support picture.
inline constexpr uint32_t TEST_IMAGE_MAX_SIDE = 16384;

// Reads and decodes the picture file at `path`.
bool decode_test_image(const std::wstring& path, std::vector<uint8_t>& pixels, uint32_t* width,
                       uint32_t* height);

// The same for a picture already in memory.
bool decode_test_image_bytes(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels,
                             uint32_t* width, uint32_t* height);

}  // namespace lumora
