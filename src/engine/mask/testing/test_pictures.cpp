/*
 * Loads photographs as packed RGBA and resamples them on the CPU into the two model inputs. Both
 * inputs go through the same bilinear sampler and differ only in how a target pixel maps back to
 * the photograph. A failed load gives an empty picture, which callers must rule out before asking
 * for an input.
 */
#include "mask/testing/test_pictures.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb_image.h>

#include <algorithm>
#include <cmath>

namespace lumora::testing {
namespace {

// Samples the picture at (u, v) in its own pixels, pixel centres at +0.5, edges clamped.
void sample(const Picture& frame, float u, float v, uint8_t* out) {
    // Needs a picture that is not empty, because width - 1 is unsigned and would wrap at zero.
    const float x = std::clamp(u - 0.5f, 0.0f, static_cast<float>(frame.width - 1));
    const float y = std::clamp(v - 0.5f, 0.0f, static_cast<float>(frame.height - 1));
    const uint32_t x0 = static_cast<uint32_t>(x), y0 = static_cast<uint32_t>(y);
    // On the last column or row both neighbours are the same pixel, so nothing is read past the
    // end.
    const uint32_t x1 = std::min(x0 + 1, frame.width - 1), y1 = std::min(y0 + 1, frame.height - 1);
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    auto at = [&](uint32_t px, uint32_t py, int c) {
        return static_cast<float>(frame.rgba[(static_cast<size_t>(py) * frame.width + px) * 4 + c]);
    };
    for (int c = 0; c < 4; ++c) {
        const float top = at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx;
        const float bottom = at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx;
        out[c] = static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
    }
}

}  // namespace

Picture load_test_picture(const std::string& name) {
    return load_picture_file(std::string(LUMORA_TEST_DATA_DIR) + "/" + name);
}

Picture load_picture_file(const std::string& path) {
    int width = 0, height = 0, channels = 0;
    // The final 4 makes the decoder deliver RGBA whatever the file holds; channels receives the
    // file's own count and is not used.
    unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 4);
    Picture picture;
    if (!data) return picture;
    picture.width = static_cast<uint32_t>(width);
    picture.height = static_cast<uint32_t>(height);
    picture.rgba.assign(data, data + static_cast<size_t>(width) * height * 4);
    stbi_image_free(data);
    return picture;
}

const char* test_data_dir() { return LUMORA_TEST_DATA_DIR; }

Picture segmentation_input_of(const Picture& frame) {
    Picture out{std::vector<uint8_t>(256 * 256 * 4), 256, 256};
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            // Each axis has its own scale, so the aspect ratio is not kept.
            sample(frame, (x + 0.5f) * frame.width / 256.0f, (y + 0.5f) * frame.height / 256.0f,
                   &out.rgba[(y * 256 + x) * 4]);
        }
    }
    return out;
}

float letterbox_scale_of(const Picture& frame) {
    // A 1920 x 1080 picture gives min(0.333, 0.593) = 0.333 and fills 640 x 360. A picture smaller
    // than 640 on both sides is enlarged.
    return std::min(640.0f / static_cast<float>(frame.width), 640.0f / static_cast<float>(frame.height));
}

Picture face_input_of(const Picture& frame) {
    Picture out{std::vector<uint8_t>(640 * 640 * 4, 0), 640, 640};
    const float s = letterbox_scale_of(frame);
    const uint32_t width = static_cast<uint32_t>(std::lround(frame.width * s));
    const uint32_t height = static_cast<uint32_t>(std::lround(frame.height * s));
    for (uint32_t y = 0; y < 640; ++y) {
        for (uint32_t x = 0; x < 640; ++x) {
            uint8_t* pixel = &out.rgba[(y * 640 + x) * 4];
            // Set for every pixel, so the area outside the picture is opaque black.
            pixel[3] = 255;
            // Goes back from the target's pixel centre to the picture by dividing by the scale;
            // with s = 0.333, x = 100 reads near 301.5.
            if (x < width && y < height) sample(frame, (x + 0.5f) / s, (y + 0.5f) / s, pixel);
        }
    }
    return out;
}

}  // namespace lumora::testing
