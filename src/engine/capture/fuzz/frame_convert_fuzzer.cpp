// Fuzz target: one captured frame of any layout through the reader's conversion, MJPG included.
//
// Input: byte 0 picks the pixel format, bytes 1-2 and 3-4 the width and height (1..1024, little
// endian), byte 5 the padding per line; the rest is the frame. The frame is placed so that it ends
// right before an inaccessible page: the conversion libraries are not instrumented, so any read past
// the frame's end crashes here instead of going unnoticed.
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/v4l2/frame_convert.h"

namespace {

constexpr uint32_t FORMATS[] = {
    V4L2_PIX_FMT_MJPEG,  V4L2_PIX_FMT_JPEG,   V4L2_PIX_FMT_NV12,   V4L2_PIX_FMT_NV21,  V4L2_PIX_FMT_YUYV,
    V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24,
    V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_RGBA32, V4L2_PIX_FMT_XRGB32, V4L2_PIX_FMT_BGRA32, V4L2_PIX_FMT_H264,
};

// Natural line length for the raw formats, so most inputs reach the conversion.
uint32_t line_of(uint32_t fourcc, uint32_t width) {
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12: case V4L2_PIX_FMT_NV21: case V4L2_PIX_FMT_YUV420: case V4L2_PIX_FMT_YVU420:
            return (width + 1) & ~1u;
        case V4L2_PIX_FMT_YUYV: case V4L2_PIX_FMT_UYVY: return ((width + 1) & ~1u) * 2;
        case V4L2_PIX_FMT_RGB24: case V4L2_PIX_FMT_BGR24: return width * 3;
        case V4L2_PIX_FMT_MJPEG: case V4L2_PIX_FMT_JPEG: return 0;
        default: return width * 4;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint32_t fourcc = FORMATS[data[0] % (sizeof FORMATS / sizeof FORMATS[0])];
    const uint32_t width = (data[1] | (uint32_t{data[2]} << 8)) % 1024 + 1;
    const uint32_t height = (data[3] | (uint32_t{data[4]} << 8)) % 1024 + 1;
    const uint32_t line = line_of(fourcc, width) + (data[5] % 4 == 3 ? data[5] : 0);
    const uint8_t* frame = data + 6;
    const size_t frame_size = size - 6;

    // The frame copied to the end of a mapping whose next page is inaccessible.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = (frame_size + page - 1) / page + 1;
    auto* mapping = static_cast<uint8_t*>(::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mapping == MAP_FAILED) std::abort();
    ::mprotect(mapping + (pages - 1) * page, page, PROT_NONE);
    uint8_t* placed = mapping + (pages - 1) * page - frame_size;
    if (frame_size > 0) std::memcpy(placed, frame, frame_size);

    static lumora::FrameConverter converter;
    std::vector<uint8_t> rgba;
    const bool converted = converter.convert({fourcc, width, height, line}, placed, frame_size, rgba);
    if (converted && rgba.size() != size_t{width} * height * 4) std::abort();
    ::munmap(mapping, pages * page);
    return 0;
}
