#include "capture/test_image.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/wide_text.h"

// stb_image decodes only the formats named in test_image.h; JPEG goes to libjpeg-turbo, which copes with
// damaged files far better than stb's own JPEG decoder.
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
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

enum class Format { Unknown, Jpeg, Png, Bmp, Gif };

Format sniff(const uint8_t* data, size_t size) {
    const auto starts_with = [&](const char* magic, size_t length) {
        return size >= length && std::memcmp(data, magic, length) == 0;
    };
    if (starts_with("\xFF\xD8\xFF", 3)) return Format::Jpeg;
    if (starts_with("\x89PNG\r\n\x1A\n", 8)) return Format::Png;
    if (starts_with("BM", 2)) return Format::Bmp;
    if (starts_with("GIF87a", 6) || starts_with("GIF89a", 6)) return Format::Gif;
    return Format::Unknown;
}

bool size_allowed(int width, int height) {
    return width >= 2 && height >= 2 && static_cast<uint32_t>(width) <= TEST_IMAGE_MAX_SIDE &&
           static_cast<uint32_t>(height) <= TEST_IMAGE_MAX_SIDE &&
           uint64_t(width) * uint64_t(height) <= TEST_IMAGE_MAX_PIXELS;
}

uint32_t little_endian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// A bitmap's pixels are stored uncompressed (stb reads no RLE bitmaps), so the file must hold every row;
// stb would read the missing rows as zeros.
bool bitmap_holds_its_rows(const uint8_t* data, size_t size, int width, int height) {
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

struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(static_cast<tjhandle>(handle)); }
};

bool decode_jpeg(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, uint32_t* width,
                 uint32_t* height) {
    if (size > ULONG_MAX) return false;
    const std::unique_ptr<void, TjDestroy> handle(tjInitDecompress());
    if (!handle) return false;
    int jpeg_width = 0;
    int jpeg_height = 0;
    int subsampling = 0;
    int colour_space = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &jpeg_width, &jpeg_height,
                            &subsampling, &colour_space) != 0 ||
        !size_allowed(jpeg_width, jpeg_height)) {
        return false;
    }
    rgba.resize(size_t(jpeg_width) * size_t(jpeg_height) * 4);
    // A warning (damaged or cut-off data, which would show as grey or torn areas) fails the call; the
    // flags make it stop at the first one, and refuse a progressive file with an absurd number of scans
    // rather than spend minutes on it.
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), rgba.data(), jpeg_width, 0,
                      jpeg_height, TJPF_RGBA, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        return false;
    }
    *width = static_cast<uint32_t>(jpeg_width);
    *height = static_cast<uint32_t>(jpeg_height);
    return true;
}

bool decode_with_stb(Format format, const uint8_t* data, size_t size, std::vector<uint8_t>& rgba,
                     uint32_t* width, uint32_t* height) {
    if (size > static_cast<size_t>(INT_MAX)) return false;
    const int length = static_cast<int>(size);
    int info_width = 0;
    int info_height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, length, &info_width, &info_height, &channels)) return false;
    // A bitmap stored top-down gives its height as a negative number.
    if (format == Format::Bmp && info_height < 0 && info_height != INT_MIN) info_height = -info_height;
    if (!size_allowed(info_width, info_height) ||
        (format == Format::Bmp && !bitmap_holds_its_rows(data, size, info_width, info_height))) {
        return false;
    }
    int full_width = 0;
    int full_height = 0;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> decoded(
        stbi_load_from_memory(data, length, &full_width, &full_height, &channels, 4), &stbi_image_free);
    if (!decoded || full_width != info_width || full_height != info_height) return false;
    rgba.assign(decoded.get(), decoded.get() + size_t(full_width) * size_t(full_height) * 4);
    for (size_t alpha = 3; alpha < rgba.size(); alpha += 4) rgba[alpha] = 255;
    *width = static_cast<uint32_t>(full_width);
    *height = static_cast<uint32_t>(full_height);
    return true;
}

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool decode_test_image_bytes(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels,
                             uint32_t* width, uint32_t* height) {
    if (data == nullptr) return false;
    const Format format = sniff(data, size);
    std::vector<uint8_t> rgba;
    uint32_t full_width = 0;
    uint32_t full_height = 0;
    bool decoded = false;
    if (format == Format::Jpeg) {
        decoded = decode_jpeg(data, size, rgba, &full_width, &full_height);
    } else if (format != Format::Unknown) {
        decoded = decode_with_stb(format, data, size, rgba, &full_width, &full_height);
    }
    if (!decoded) return false;
    crop_to_even(rgba, full_width, full_height, width, height);
    pixels = std::move(rgba);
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
