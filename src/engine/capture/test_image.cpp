// The portable half of the test picture: which format, whether its size is acceptable, whether a bitmap
// holds its rows, the even-size crop and reading the file. The pixels come from the platform's codec.
#include "capture/test_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "capture/test_image_codec.h"
#include "core/wide_text.h"

namespace lumora {
namespace {

bool sniff(const uint8_t* data, size_t size, PictureFormat* format) {
    const auto starts_with = [&](const char* magic, size_t length) {
        return size >= length && std::memcmp(data, magic, length) == 0;
    };
    if (starts_with("\xFF\xD8\xFF", 3)) {
        *format = PictureFormat::Jpeg;
    } else if (starts_with("\x89PNG\r\n\x1A\n", 8)) {
        *format = PictureFormat::Png;
    } else if (starts_with("BM", 2)) {
        *format = PictureFormat::Bmp;
    } else if (starts_with("GIF87a", 6) || starts_with("GIF89a", 6)) {
        *format = PictureFormat::Gif;
    } else {
        return false;
    }
    return true;
}

bool size_allowed(uint32_t width, uint32_t height) {
    return width >= 2 && height >= 2 && width <= TEST_IMAGE_MAX_SIDE && height <= TEST_IMAGE_MAX_SIDE &&
           uint64_t{width} * uint64_t{height} <= TEST_IMAGE_MAX_PIXELS;
}

uint32_t little_endian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// A bitmap's pixels are stored uncompressed (RLE bitmaps are at most this long as well), so the file
// must hold every row; decoders read the missing rows as zeros.
bool bitmap_holds_its_rows(const uint8_t* data, size_t size, uint32_t width, uint32_t height) {
    if (size < 30) return false;
    const uint32_t header_size = little_endian(data + 14, 4);
    const size_t bits_at = header_size == 12 ? 24 : 28;
    if (size < bits_at + 2) return false;
    const uint64_t bits = std::max<uint32_t>(little_endian(data + bits_at, 2), 1);
    const uint64_t row_bytes = (uint64_t(width) * bits + 31) / 32 * 4;
    return row_bytes * uint64_t(height) <= size;
}

// Keeps the top-left even-sized part of a packed RGBA picture, in place.
void crop_to_even(std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, uint32_t* even_width,
                  uint32_t* even_height) {
    *even_width = width & ~1u;
    *even_height = height & ~1u;
    const size_t in_stride = size_t{width} * 4;
    const size_t out_stride = size_t{*even_width} * 4;
    if (out_stride != in_stride) {
        for (uint32_t row = 1; row < *even_height; ++row) {
            std::memmove(rgba.data() + row * out_stride, rgba.data() + row * in_stride, out_stride);
        }
    }
    rgba.resize(out_stride * *even_height);
}

}  // namespace

bool decode_test_image_bytes(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels,
                             uint32_t* width, uint32_t* height) {
    PictureFormat format{};
    if (data == nullptr || !sniff(data, size, &format)) return false;
    const PictureSizeCheck check = [&](uint32_t header_width, uint32_t header_height) {
        return size_allowed(header_width, header_height) &&
               (format != PictureFormat::Bmp || bitmap_holds_its_rows(data, size, header_width, header_height));
    };
    std::vector<uint8_t> rgba;
    uint32_t full_width = 0;
    uint32_t full_height = 0;
    if (!decode_picture(format, data, size, check, rgba, &full_width, &full_height)) return false;
    // The codec answered the check; a picture of another size than its header said is not trusted.
    if (!size_allowed(full_width, full_height) || rgba.size() != size_t{full_width} * full_height * 4) return false;
    for (size_t alpha = 3; alpha < rgba.size(); alpha += 4) rgba[alpha] = 255;
    crop_to_even(rgba, full_width, full_height, width, height);
    pixels = std::move(rgba);
    return true;
}

bool decode_test_image(const std::wstring& path, std::vector<uint8_t>& pixels, uint32_t* width,
                       uint32_t* height) {
    std::ifstream file(path_from_utf8(utf8_from_wide(path)), std::ios::binary);
    if (!file) return false;
    std::vector<uint8_t> bytes;
    char chunk[65536];
    while (file) {
        file.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
        // Far larger than any picture of the largest accepted size needs.
        if (bytes.size() > (size_t{1} << 31)) return false;
    }
    if (file.bad()) return false;
    return decode_test_image_bytes(bytes.data(), bytes.size(), pixels, width, height);
}

}  // namespace lumora
