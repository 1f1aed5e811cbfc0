// The test picture's codec on Linux: libjpeg-turbo for JPEG, stb_image for PNG, BMP and GIF.
#include "capture/test_image_codec.h"

#include <turbojpeg.h>

#include <climits>
#include <memory>

#include "capture/test_image.h"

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

// The header's size through the caller's check; a negative or zero side is refused here.
bool header_size_allowed(const PictureSizeCheck& size_allowed, int width, int height) {
    return width > 0 && height > 0 && size_allowed(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(static_cast<tjhandle>(handle)); }
};

bool decode_jpeg(const uint8_t* data, size_t size, const PictureSizeCheck& size_allowed,
                 std::vector<uint8_t>& rgba, uint32_t* width, uint32_t* height) {
    if (size > ULONG_MAX) return false;
    const std::unique_ptr<void, TjDestroy> handle(tjInitDecompress());
    if (!handle) return false;
    int jpeg_width = 0;
    int jpeg_height = 0;
    int subsampling = 0;
    int colour_space = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &jpeg_width, &jpeg_height,
                            &subsampling, &colour_space) != 0 ||
        !header_size_allowed(size_allowed, jpeg_width, jpeg_height)) {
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

bool decode_with_stb(PictureFormat format, const uint8_t* data, size_t size, const PictureSizeCheck& size_allowed,
                     std::vector<uint8_t>& rgba, uint32_t* width, uint32_t* height) {
    if (size > static_cast<size_t>(INT_MAX)) return false;
    const int length = static_cast<int>(size);
    int info_width = 0;
    int info_height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, length, &info_width, &info_height, &channels)) return false;
    // A bitmap stored top-down gives its height as a negative number.
    if (format == PictureFormat::Bmp && info_height < 0 && info_height != INT_MIN) info_height = -info_height;
    if (!header_size_allowed(size_allowed, info_width, info_height)) return false;
    int full_width = 0;
    int full_height = 0;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> decoded(
        stbi_load_from_memory(data, length, &full_width, &full_height, &channels, 4), &stbi_image_free);
    if (!decoded || full_width != info_width || full_height != info_height) return false;
    rgba.assign(decoded.get(), decoded.get() + size_t(full_width) * size_t(full_height) * 4);
    *width = static_cast<uint32_t>(full_width);
    *height = static_cast<uint32_t>(full_height);
    return true;
}

}  // namespace

bool decode_picture(PictureFormat format, const uint8_t* data, size_t size, const PictureSizeCheck& size_allowed,
                    std::vector<uint8_t>& rgba, uint32_t* width, uint32_t* height) {
    if (format == PictureFormat::Jpeg) return decode_jpeg(data, size, size_allowed, rgba, width, height);
    return decode_with_stb(format, data, size, size_allowed, rgba, width, height);
}

}  // namespace lumora
