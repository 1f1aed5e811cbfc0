/*
 * Turns one V4L2 frame into tightly packed R, G, B, A rows and says which formats it can do this
 * for. FrameConverter::convert bounds the dimensions, sizes the output, then picks a branch by
 * fourcc; each uncompressed branch checks line length and total size before any pixel is read. YUV
 * and 24-bit RGB go through libyuv, JPEG through a TurboJPEG decoder kept between calls, and
 * 32-bit RGB through a local byte shuffle. One table of 32-bit layouts serves the classification,
 * the convertibility check and the conversion, so they agree on those formats.
 */
#include "capture/v4l2/frame_convert.h"

#include <algorithm>
#include <climits>
#include <linux/videodev2.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <turbojpeg.h>

namespace lumora {
namespace {

// Rows converted at a time by the two-step conversions, so the second step finds them in cache.
constexpr uint32_t STRIP_ROWS = 16;

// Chroma samples needed for a row or column count, rounded up: 96 gives 48, 97 gives 49. Widening
// before the addition keeps the largest uint32_t from wrapping to 0.
size_t half_up(uint32_t value) { return (static_cast<size_t>(value) + 1) / 2; }

// Byte positions of red, green and blue in a 4-byte source pixel.
struct Rgb32Order {
    uint32_t fourcc;
    int r, g, b;
};
// Each value of r goes with exactly one g, b pair here, and convert_rgb32 relies on that by
// branching on r alone. The index left over is the source's alpha or padding byte.
constexpr Rgb32Order RGB32_ORDERS[] = {
    {V4L2_PIX_FMT_XBGR32, 2, 1, 0}, {V4L2_PIX_FMT_ABGR32, 2, 1, 0}, {V4L2_PIX_FMT_BGR32, 2, 1, 0},
    {V4L2_PIX_FMT_RGBX32, 0, 1, 2}, {V4L2_PIX_FMT_RGBA32, 0, 1, 2}, {V4L2_PIX_FMT_XRGB32, 1, 2, 3},
    {V4L2_PIX_FMT_ARGB32, 1, 2, 3}, {V4L2_PIX_FMT_RGB32, 1, 2, 3},  {V4L2_PIX_FMT_BGRX32, 3, 2, 1},
    {V4L2_PIX_FMT_BGRA32, 3, 2, 1},
};

// Null means the code is not one of the 32-bit RGB layouts; callers use that as their test.
const Rgb32Order* rgb32_order(uint32_t fourcc) {
    for (const Rgb32Order& order : RGB32_ORDERS) {
        if (order.fourcc == fourcc) return &order;
    }
    return nullptr;
}

// The offsets are template arguments, so the inner loop works with constant indices instead of
// reading the order for every pixel. The source advances by its own stride, which may include
// padding, while the output rows are packed.
template <int R, int G, int B>
void reorder_rgb32(const uint8_t* source, size_t source_stride, uint8_t* out, uint32_t width, uint32_t height) {
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* in = source + row * source_stride;
        uint8_t* to = out + static_cast<size_t>(row) * width * 4;
        for (uint32_t x = 0; x < width; ++x, in += 4, to += 4) {
            to[0] = in[R];
            to[1] = in[G];
            to[2] = in[B];
            // The source's fourth byte is never copied: in the X formats it is undefined padding,
            // and the output is opaque for all of them.
            to[3] = 255;
        }
    }
}

// A table entry with a new byte order needs its own branch here, since any r other than 0, 1 or 2
// is treated as 3, 2, 1.
void convert_rgb32(const Rgb32Order& order, const uint8_t* source, size_t stride, uint8_t* out, uint32_t width,
                   uint32_t height) {
    if (order.r == 2) {
        reorder_rgb32<2, 1, 0>(source, stride, out, width, height);
    } else if (order.r == 0) {
        reorder_rgb32<0, 1, 2>(source, stride, out, width, height);
    } else if (order.r == 1) {
        reorder_rgb32<1, 2, 3>(source, stride, out, width, height);
    } else {
        reorder_rgb32<3, 2, 1>(source, stride, out, width, height);
    }
}

// Packed 4:2:2 through libyuv's ARGB (B, G, R, A in memory), then swapped to R, G, B, A strip by strip.
template <typename ToArgb>
void convert_packed_422(ToArgb to_argb, const uint8_t* source, uint32_t stride, uint8_t* out, uint32_t width,
                        uint32_t height) {
    // Fits an int only because convert has already limited the width to INT32_MAX / 4.
    const int out_stride = static_cast<int>(width) * 4;
    for (uint32_t row = 0; row < height; row += STRIP_ROWS) {
        // The last strip may be shorter: 50 rows go as 16, 16, 16 and 2.
        const int rows = static_cast<int>(std::min(STRIP_ROWS, height - row));
        uint8_t* strip = out + static_cast<size_t>(row) * out_stride;
        to_argb(source + static_cast<size_t>(row) * stride, static_cast<int>(stride), strip, out_stride,
                static_cast<int>(width), rows);
        // Works in place, exchanging bytes 0 and 2 of each pixel while the strip just written is
        // still in cache.
        libyuv::ARGBToABGR(strip, out_stride, strip, out_stride, static_cast<int>(width), rows);
    }
}

}  // namespace

// Coarser than the conversion: both 24-bit orders share a class, and NV21, UYVY and YV12 fall to
// Other although convert accepts them. H264 has a class but cannot be converted.
VideoSubtype subtype_of_fourcc(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12: return VideoSubtype::NV12;
        case V4L2_PIX_FMT_YUYV: return VideoSubtype::YUY2;
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24: return VideoSubtype::RGB24;
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: return VideoSubtype::MJPG;
        case V4L2_PIX_FMT_H264: return VideoSubtype::H264;
        case V4L2_PIX_FMT_YUV420: return VideoSubtype::I420;
        default: return rgb32_order(fourcc) != nullptr ? VideoSubtype::RGB32 : VideoSubtype::Other;
    }
}

// Has to list the same formats as the switch in FrameConverter::convert; a format added to one
// needs adding to the other.
bool fourcc_convertible(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420:
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24:
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: return true;
        default: return rgb32_order(fourcc) != nullptr;
    }
}

std::string fourcc_log_name(uint32_t fourcc) { return native_type_name(subtype_of_fourcc(fourcc), fourcc); }

FrameConverter::FrameConverter() = default;

FrameConverter::~FrameConverter() {
    if (jpeg_ != nullptr) tjDestroy(static_cast<tjhandle>(jpeg_));
}

bool FrameConverter::convert(const FrameLayout& layout, const uint8_t* data, size_t size,
                             std::vector<uint8_t>& rgba) {
    const uint32_t width = layout.width;
    const uint32_t height = layout.height;
    const size_t stride = layout.bytes_per_line;
    // The bounds make the int casts below lossless; a height turned negative would make libyuv
    // flip the picture. A stride of 0 passes here because JPEG has no line length, and the other
    // branches reject it themselves.
    if (data == nullptr || width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX ||
        stride > INT32_MAX) {
        return false;
    }
    // Done before the per-format checks, so a frame refused further down still leaves `rgba`
    // resized.
    rgba.resize(static_cast<size_t>(width) * height * 4);
    uint8_t* out = rgba.data();
    const int out_stride = static_cast<int>(width) * 4;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const int s = static_cast<int>(stride);

    switch (layout.fourcc) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21: {
            const size_t luma = stride * height;
            // An interleaved chroma line holds a byte pair per two pixels, rounded up, so width 97
            // needs 98 bytes. At 96x50 with a 96-byte line the frame needs 4800 + 96 * 25 = 7200
            // bytes.
            if (stride < half_up(width) * 2 || size < luma + stride * half_up(height)) return false;
            const auto convert = layout.fourcc == V4L2_PIX_FMT_NV12 ? libyuv::NV12ToABGR : libyuv::NV21ToABGR;
            return convert(data, s, data + luma, s, out, out_stride, w, h) == 0;
        }
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420: {
            // One buffer: Y, then the two chroma planes at half the line length.
            const size_t chroma_stride = stride / 2;
            const size_t luma = stride * height;
            const size_t chroma = chroma_stride * half_up(height);
            // An odd stride has no exact half for the chroma lines. At 96x50 with a 160-byte line,
            // luma takes 8000 bytes and each chroma plane 80 * 25 = 2000, so 12000 are needed.
            if (stride % 2 != 0 || stride < width || chroma_stride < half_up(width) || size < luma + 2 * chroma) {
                return false;
            }
            const uint8_t* first = data + luma;
            const uint8_t* second = first + chroma;
            // YU12 stores U before V and YV12 the reverse; only the pointers change, so one libyuv
            // call serves both.
            const uint8_t* u = layout.fourcc == V4L2_PIX_FMT_YUV420 ? first : second;
            const uint8_t* v = layout.fourcc == V4L2_PIX_FMT_YUV420 ? second : first;
            const int cs = static_cast<int>(chroma_stride);
            return libyuv::I420ToABGR(data, s, u, cs, v, cs, out, out_stride, w, h) == 0;
        }
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY: {
            // Two pixels share four bytes, so an odd width still needs a whole last group: 97
            // pixels take 196 bytes.
            if (stride < half_up(width) * 4 || size < stride * height) return false;
            if (layout.fourcc == V4L2_PIX_FMT_YUYV) {
                convert_packed_422(libyuv::YUY2ToARGB, data, layout.bytes_per_line, out, width, height);
            } else {
                convert_packed_422(libyuv::UYVYToARGB, data, layout.bytes_per_line, out, width, height);
            }
            return true;
        }
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24: {
            if (stride < static_cast<size_t>(width) * 3 || size < stride * height) return false;
            // libyuv's "RGB24" is B, G, R in memory and its "ARGB" B, G, R, A: a straight copy plus alpha.
            // Its "RAW" (R, G, B) to "ARGB" swaps the outer bytes, which turns B, G, R into R, G, B.
            const auto convert = layout.fourcc == V4L2_PIX_FMT_RGB24 ? libyuv::RGB24ToARGB : libyuv::RAWToARGB;
            return convert(data, s, out, out_stride, w, h) == 0;
        }
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: {
            // Matters where unsigned long is narrower than size_t: the casts below would cut the
            // length short.
            if (size == 0 || size > ULONG_MAX) return false;
            // Created once and reused for later frames. If creation fails, the pointer stays null
            // and the next JPEG frame tries again.
            if (jpeg_ == nullptr) jpeg_ = tjInitDecompress();
            if (jpeg_ == nullptr) return false;
            auto* handle = static_cast<tjhandle>(jpeg_);
            int jpeg_width = 0;
            int jpeg_height = 0;
            int subsampling = 0;
            int colour_space = 0;
            // The header is read first because `rgba` was sized from the layout, not from the
            // JPEG. A picture whose own size differs is refused before any pixel is decoded.
            if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &jpeg_width, &jpeg_height,
                                    &subsampling, &colour_space) != 0 ||
                jpeg_width != w || jpeg_height != h) {
                return false;
            }
            // A warning (damaged or cut-off data) fails as well: such frames show grey or torn areas.
            return tjDecompress2(handle, data, static_cast<unsigned long>(size), out, w, out_stride, h, TJPF_RGBA,
                                 0) == 0;
        }
        default: {
            const Rgb32Order* order = rgb32_order(layout.fourcc);
            // Reached by every fourcc without a case above, so the null check is what refuses
            // unsupported formats such as H264.
            if (order == nullptr || stride < static_cast<size_t>(width) * 4 || size < stride * height) return false;
            convert_rgb32(*order, data, stride, out, width, height);
            return true;
        }
    }
}

}  // namespace lumora
