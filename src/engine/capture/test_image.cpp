#include "capture/test_image.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "capture/wide_text.h"

#define STBI_MAX_DIMENSIONS 16384
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace lumora {
namespace {

static_assert(STBI_MAX_DIMENSIONS == TEST_IMAGE_MAX_SIDE);

struct StbiFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool decode_test_image_bytes(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels,
                             uint32_t* width, uint32_t* height) {
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) return false;
    int full_width = 0;
    int full_height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, StbiFree> decoded(
        stbi_load_from_memory(data, static_cast<int>(size), &full_width, &full_height, &channels, 4));
    if (!decoded || full_width < 2 || full_height < 2) return false;

    const auto out_width = static_cast<uint32_t>(full_width) & ~1u;
    const auto out_height = static_cast<uint32_t>(full_height) & ~1u;
    const size_t in_stride = static_cast<size_t>(full_width) * 4;
    const size_t out_stride = static_cast<size_t>(out_width) * 4;
    std::vector<uint8_t> out(out_stride * out_height);
    for (uint32_t row = 0; row < out_height; ++row) {
        const uint8_t* from = decoded.get() + row * in_stride;
        uint8_t* to = out.data() + row * out_stride;
        std::memcpy(to, from, out_stride);
        for (size_t alpha = 3; alpha < out_stride; alpha += 4) to[alpha] = 255;
    }
    pixels = std::move(out);
    *width = out_width;
    *height = out_height;
    return true;
}

bool decode_test_image(const std::wstring& path, std::vector<uint8_t>& pixels, uint32_t* width,
                       uint32_t* height) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(utf8_from_wide(path).c_str(), "rb"));
    if (!file) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) break;
        // Far larger than any picture of the largest accepted size needs.
        if (bytes.size() > (size_t{1} << 31)) return false;
    }
    if (std::ferror(file.get())) return false;
    return decode_test_image_bytes(bytes.data(), bytes.size(), pixels, width, height);
}

}  // namespace lumora
