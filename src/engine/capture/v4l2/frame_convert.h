// frame_convert - V4L2 pixel formats: their place in the format scoring rule, their names in the log,
// and the conversion of one captured frame to the engine's RGBA (R, G, B, A = 255, rows packed
// top-down) with libyuv and, for Motion-JPEG, libjpeg-turbo.
//
// Converted formats: NV12, NV21, YUYV, UYVY, YU12 (I420), YV12, RGB24, BGR24, every 32-bit RGB
// layout (XR24, AR24, BGR4, XB24, AB24, BX24, BA24, RGB4, RX24, RA24), MJPG and JPEG. YUV is read as
// BT.601 limited range, the colour space of webcams; JPEG data as JFIF full range.
//
// Threads: a FrameConverter belongs to one thread (it keeps a JPEG decoder); the free functions are pure.
// Fails: convert returns false for a frame that cannot be used (too short for its layout, a JPEG that
// does not decode cleanly or has another size); `rgba` may then hold partial data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/native_type.h"

namespace lumora {

// The layout of a captured frame, as the driver set it.
struct FrameLayout {
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_line = 0;  // of the first plane; ignored for JPEG
};

VideoSubtype subtype_of_fourcc(uint32_t fourcc);
bool fourcc_convertible(uint32_t fourcc);
// "NV12", "YUY2", "MJPG", "RGB32", "RGB24", "H264", "I420", otherwise the four characters of the code.
std::string fourcc_log_name(uint32_t fourcc);

class FrameConverter {
public:
    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Converts `size` bytes of one frame; `rgba` is resized to width x height x 4.
    bool convert(const FrameLayout& layout, const uint8_t* data, size_t size, std::vector<uint8_t>& rgba);

private:
    void* jpeg_ = nullptr;  // tjhandle, made on the first JPEG frame
};

}  // namespace lumora
