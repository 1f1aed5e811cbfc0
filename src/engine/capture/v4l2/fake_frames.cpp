/*
 * Turns an RGBA picture into the bytes a camera would deliver in a given V4L2 pixel format, and
 * measures how far a decoded picture is from the original. encode_frame hands the JPEG formats to
 * encode_jpeg and lays out the others itself, using yuv_of for the YUV samples and rgb32_positions
 * for the 32-bit byte orders. reference_picture supplies colours that survive the halved chroma of
 * the YUV layouts. Formats without an encoder and JPEG failures are reported by exceptions.
 */
#include "capture/v4l2/fake_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <linux/videodev2.h>
#include <stdexcept>
#include <turbojpeg.h>

#include "capture/v4l2/fake_v4l2.h"

namespace lumora::testing {
namespace {

// Rounds first and clamps after, so 254.6 becomes 255 and -3 becomes 0 instead of wrapping in the
// cast. The limits are long to match lround, as std::clamp needs one type for all three.
uint8_t clamp_byte(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

struct Yuv {
    uint8_t y, u, v;
};

// White gives Y = 16 + 219 = 235 with U and V at 128, since the chroma factors add up to 0. Pure
// red gives Y 81, U 90 and V 240.
Yuv yuv_of(const uint8_t* rgb) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    return {clamp_byte(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0),
            clamp_byte(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0),
            clamp_byte(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0)};
}

// Byte positions of R, G, B (and X) in the 32-bit layouts.
bool rgb32_positions(uint32_t fourcc, int* r, int* g, int* b, int* x) {
    switch (fourcc) {
        case V4L2_PIX_FMT_XBGR32: case V4L2_PIX_FMT_ABGR32: case V4L2_PIX_FMT_BGR32:
            *b = 0, *g = 1, *r = 2, *x = 3; return true;
        case V4L2_PIX_FMT_RGBX32: case V4L2_PIX_FMT_RGBA32:
            *r = 0, *g = 1, *b = 2, *x = 3; return true;
        case V4L2_PIX_FMT_XRGB32: case V4L2_PIX_FMT_ARGB32: case V4L2_PIX_FMT_RGB32:
            *x = 0, *r = 1, *g = 2, *b = 3; return true;
        case V4L2_PIX_FMT_BGRX32: case V4L2_PIX_FMT_BGRA32:
            *x = 0, *b = 1, *g = 2, *r = 3; return true;
        default: return false;
    }
}

}  // namespace

std::vector<uint8_t> reference_picture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Halving the coordinates gives both pixels of a pair, and both rows, the same colour.
            // Columns 2 and 3 of row 0 have bx = 1, by = 0 and get (39, 35, 45).
            const uint32_t bx = x / 2, by = y / 2;
            uint8_t* pixel = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<uint8_t>(32 + (bx * 7 + by * 3) % 192);
            pixel[1] = static_cast<uint8_t>(32 + (bx * 3 + by * 11) % 192);
            pixel[2] = static_cast<uint8_t>(32 + (bx * 13 + by * 5) % 192);
            pixel[3] = 255;
        }
    }
    return rgba;
}

std::vector<uint8_t> encode_frame(uint32_t fourcc, const std::vector<uint8_t>& rgba, uint32_t width,
                                  uint32_t height, uint32_t bytes_per_line) {
    if (fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG) return encode_jpeg(rgba, width, height);
    // Compressed frames have returned by now, so the row distance matters just for the raw
    // layouts. A distance given by the caller must have room for a full row, because the writes
    // below do not check it.
    const uint32_t line = bytes_per_line != 0 ? bytes_per_line : FakeV4l2::natural_bytes_per_line(fourcc, width);
    auto at = [&](uint32_t x, uint32_t y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; };
    std::vector<uint8_t> out;
    int r = 0, g = 0, b = 0, x_at = 0;

    switch (fourcc) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420: {
            const uint32_t chroma_rows = (height + 1) / 2;
            const bool planar = fourcc == V4L2_PIX_FMT_YUV420 || fourcc == V4L2_PIX_FMT_YVU420;
            const size_t luma = static_cast<size_t>(line) * height;
            // Luma plus chroma, filled with the padding byte before the samples go in. For 35 x 19
            // with the natural line of 36 that is 684 + 36 * 10 = 1044 bytes.
            out.assign(luma + static_cast<size_t>(line) * chroma_rows, 0x5A);
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) out[static_cast<size_t>(y) * line + x] = yuv_of(at(x, y)).y;
            }
            // Planar chroma rows are half a luma line apart. The natural line is rounded up to
            // even, so a width of 35 gives 18 bytes, enough for its 18 chroma samples.
            const uint32_t half_line = line / 2;
            for (uint32_t cy = 0; cy < chroma_rows; ++cy) {
                for (uint32_t cx = 0; cx < (width + 1) / 2; ++cx) {
                    // Takes the top-left pixel of each 2 x 2 block and does not average. That is
                    // exact for flat blocks such as those of reference_picture. With odd sides the
                    // last sample still falls on a real pixel.
                    const Yuv c = yuv_of(at(cx * 2, cy * 2));
                    if (planar) {
                        const bool u_first = fourcc == V4L2_PIX_FMT_YUV420;
                        const size_t plane = static_cast<size_t>(half_line) * chroma_rows;
                        out[luma + static_cast<size_t>(cy) * half_line + cx] = u_first ? c.u : c.v;
                        out[luma + plane + static_cast<size_t>(cy) * half_line + cx] = u_first ? c.v : c.u;
                    } else {
                        const bool u_first = fourcc == V4L2_PIX_FMT_NV12;
                        out[luma + static_cast<size_t>(cy) * line + cx * 2] = u_first ? c.u : c.v;
                        out[luma + static_cast<size_t>(cy) * line + cx * 2 + 1] = u_first ? c.v : c.u;
                    }
                }
            }
            return out;
        }
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY: {
            out.assign(static_cast<size_t>(line) * height, 0x5A);
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; x += 2) {
                    const Yuv left = yuv_of(at(x, y));
                    // Two pixels share one U and V, taken from the left one. At an odd width the
                    // last pixel is repeated as its own partner, so the group of 4 bytes is
                    // complete.
                    const Yuv right = yuv_of(at(std::min(x + 1, width - 1), y));
                    uint8_t* to = &out[static_cast<size_t>(y) * line + x * 2];
                    if (fourcc == V4L2_PIX_FMT_YUYV) {
                        to[0] = left.y, to[1] = left.u, to[2] = right.y, to[3] = left.v;
                    } else {
                        to[0] = left.u, to[1] = left.y, to[2] = left.v, to[3] = right.y;
                    }
                }
            }
            return out;
        }
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24: {
            out.assign(static_cast<size_t>(line) * height, 0x5A);
            const bool rgb = fourcc == V4L2_PIX_FMT_RGB24;
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    uint8_t* to = &out[static_cast<size_t>(y) * line + x * 3];
                    // Green is in the middle in both orders; red and blue change places.
                    to[0] = at(x, y)[rgb ? 0 : 2], to[1] = at(x, y)[1], to[2] = at(x, y)[rgb ? 2 : 0];
                }
            }
            return out;
        }
        default:
            if (!rgb32_positions(fourcc, &r, &g, &b, &x_at)) throw std::invalid_argument("no fake encoder for format");
            out.assign(static_cast<size_t>(line) * height, 0x5A);
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    uint8_t* to = &out[static_cast<size_t>(y) * line + x * 4];
                    to[r] = at(x, y)[0], to[g] = at(x, y)[1], to[b] = at(x, y)[2];
                    to[x_at] = 0;  // the reader must not pass an undefined fourth byte on as alpha
                }
            }
            return out;
    }
}

std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, int quality,
                                 bool full_colour, bool progressive) {
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null output pointer TurboJPEG allocates the buffer itself, and tjFree must release
    // it. The third size argument is the row stride in bytes.
    const int result = tjCompress2(encoder, rgba.data(), static_cast<int>(width), static_cast<int>(width) * 4,
                                   static_cast<int>(height), TJPF_RGBA, &jpeg, &size,
                                   full_colour ? TJSAMP_444 : TJSAMP_420, quality,
                                   progressive ? TJFLAG_PROGRESSIVE : 0);
    std::vector<uint8_t> out;
    if (result == 0) out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    // Thrown after the buffer and the encoder are released, so a failure leaks neither.
    if (out.empty()) throw std::runtime_error("the fake JPEG encoder failed");
    return out;
}

double mean_rgb_difference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    // The check for empty input also keeps the division below from dividing by zero.
    if (expected.size() != actual.size() || actual.empty()) return 1e9;
    double total = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        // Every fourth byte is alpha and is left out. For {10, 20, 30, 255} against {13, 20, 27,
        // 0} the result is (3 + 0 + 3) / 3 = 2.
        if (i % 4 != 3) total += std::abs(int{expected[i]} - int{actual[i]});
    }
    return total / static_cast<double>(actual.size() / 4 * 3);
}

}  // namespace lumora::testing
