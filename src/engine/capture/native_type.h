// native_type - the scoring rule that picks one of a camera's native formats.
//
// A camera lists native video types (size, frame rate, pixel format); capture_open takes the one with
// the highest score for the size the user asked for and about 30 frames per second:
//
//   size    100000 for an exact match, otherwise minus the distance |w - wanted w| + |h - wanted h|
//   rate    rate x 100 up to 30.5 fps, otherwise 3000 - (rate - 30) x 10; truncated toward zero
//   format  NV12 40, YUY2 30, 32-bit RGB 20, 24-bit RGB 20, MJPG 10, anything else 0
//
// An exact size always wins; otherwise size, rate and format trade off through the sum. The first type
// listed wins ties.
//
// Threads: pure functions. Fails: never.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// The pixel formats the rule tells apart; each platform maps its own identifiers onto these.
enum class VideoSubtype { NV12, YUY2, RGB32, RGB24, MJPG, H264, I420, Other };

struct NativeVideoType {
    uint32_t width = 0;   // 0 x 0 when the camera gives no size
    uint32_t height = 0;
    double rate = 0.0;    // frames per second; 0 when the camera gives no rate
    VideoSubtype subtype = VideoSubtype::Other;
};

// The format's short name for the log ("NV12", "YUY2", "MJPG", "RGB32", "RGB24", "H264", "I420"); for
// any other, the four bytes of its platform code (a FOURCC, lowest byte first), unprintable ones as '?'.
std::string native_type_name(VideoSubtype subtype, uint32_t code);

// numerator / denominator, 0 when the denominator is 0.
double frame_rate_of(uint32_t numerator, uint32_t denominator);

int64_t native_type_score(const NativeVideoType& type, uint32_t wanted_width, uint32_t wanted_height);

// The index of the best type; types.size() when the list is empty.
size_t choose_native_type(const std::vector<NativeVideoType>& types, uint32_t wanted_width,
                          uint32_t wanted_height);

}  // namespace lumora
