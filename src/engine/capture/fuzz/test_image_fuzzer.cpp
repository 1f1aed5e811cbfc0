// Fuzz target: the test-picture decoder on arbitrary file contents. Every input must either be refused
// or give an even-sized RGBA picture of at least 2 x 2 with opaque alpha.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture/test_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!lumora::decode_test_image_bytes(data, size, pixels, &width, &height)) return 0;
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || width > lumora::TEST_IMAGE_MAX_SIDE ||
        height > lumora::TEST_IMAGE_MAX_SIDE || pixels.size() != size_t{width} * height * 4) {
        std::abort();
    }
    for (size_t alpha = 3; alpha < pixels.size(); alpha += 4) {
        if (pixels[alpha] != 255) std::abort();
    }
    return 0;
}
