// test_image_codec - the seam between the portable half of the test picture (test_image.cpp: format
// sniffing, size limits, the bitmap row check, the even-size crop, reading the file) and the platform's
// picture codec (linux/: libjpeg-turbo and stb_image; win/: the Windows Imaging Component).
//
// Threads: any; no shared state. Owns: nothing beyond the call.
// Fails: false; the outputs are then unspecified (the caller discards them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumora {

// The only formats accepted on any platform; told by the file's first bytes.
enum class PictureFormat { Jpeg, Png, Bmp, Gif };

// Called once with the picture's size as its header gives it, before any picture memory is taken;
// false stops the decode.
using PictureSizeCheck = std::function<bool(uint32_t width, uint32_t height)>;

// Decodes frame 0 of `data` (already known to be `format`) into `rgba`: width x height x 4 bytes in
// R, G, B, A order, rows packed top-down. Alpha is left as the file has it; the caller makes it opaque.
bool decode_picture(PictureFormat format, const uint8_t* data, size_t size, const PictureSizeCheck& size_allowed,
                    std::vector<uint8_t>& rgba, uint32_t* width, uint32_t* height);

}  // namespace lumora
