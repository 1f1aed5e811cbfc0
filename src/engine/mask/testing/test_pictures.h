// Photographs for the mask's tests and benchmark, and the two model inputs the smoothing pipeline would
// render from them. Test-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::testing {

struct Picture {
    std::vector<uint8_t> rgba;  // packed, top row first
    uint32_t width = 0;
    uint32_t height = 0;
};

// Decodes a file of the test data folder; an empty picture when it cannot be read.
Picture load_test_picture(const std::string& name);
// Decodes a JPEG or PNG file anywhere; an empty picture when it cannot be read.
Picture load_picture_file(const std::string& path);
// The test data folder that set-up fills.
const char* test_data_dir();

// The segmentation input: the whole picture stretched to 256 x 256 (bilinear).
Picture segmentation_input_of(const Picture& frame);
// The face input: the picture scaled by s = min(640 / W, 640 / H) into the top-left corner of a black
// 640 x 640 picture (bilinear).
Picture face_input_of(const Picture& frame);
float letterbox_scale_of(const Picture& frame);

}  // namespace lumora::testing
