/*
 * Stands in for a GPU texture with plain memory, so that gpu_texture_pixels can hand out its bytes
 * directly.
 */
#include "mask/testing/fake_texture.h"

#include <cstring>

namespace lumora {

bool gpu_texture_pixels(const GpuTexture* texture, TexturePixels* pixels) {
    if (!texture || !pixels || texture->rgba.empty()) return false;
    // Borrowed, not copied: the pointer holds only while the texture lives and its rgba is not
    // resized.
    pixels->rgba = texture->rgba.data();
    pixels->width = texture->width;
    pixels->height = texture->height;
    pixels->row_bytes = texture->row_bytes;
    return true;
}

namespace testing {

GpuTexture make_texture(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint32_t padding) {
    GpuTexture texture{width, height, width * 4 + padding, {}};
    // The loop overwrites the pixels only, so row padding keeps 0xEE and a reader that ignores
    // row_bytes picks it up.
    texture.rgba.assign(static_cast<size_t>(texture.row_bytes) * height, 0xEE);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = &texture.rgba[y * size_t{texture.row_bytes} + x * 4];
            pixel[0] = r;
            pixel[1] = g;
            pixel[2] = b;
            pixel[3] = 255;
        }
    }
    return texture;
}

// rgba must hold width * height * 4 bytes; this is not checked.
GpuTexture texture_of(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
    return GpuTexture{width, height, width * 4, rgba};
}

}  // namespace testing
}  // namespace lumora
