/*
 * Rates a camera's video types against a wanted size and returns the index of the best one.
 * choose_native_type scores the entries in list order through native_type_score and keeps a
 * running best. The naming and frame rate helpers stand apart from that path. Nothing is stored
 * between calls.
 */
#include "capture/native_type.h"

#include <cstdlib>

namespace lumora {

std::string native_type_name(VideoSubtype subtype, uint32_t code) {
    switch (subtype) {
        case VideoSubtype::NV12: return "NV12";
        case VideoSubtype::YUY2: return "YUY2";
        case VideoSubtype::MJPG: return "MJPG";
        case VideoSubtype::RGB32: return "RGB32";
        case VideoSubtype::RGB24: return "RGB24";
        case VideoSubtype::H264: return "H264";
        case VideoSubtype::I420: return "I420";
        case VideoSubtype::Other: break;
    }
    std::string name(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Code 0x32315659 gives "YV12". Bytes from 0x80 up become '?' whether char is signed or
        // not.
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        name[static_cast<size_t>(i)] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    return name;
}

double frame_rate_of(uint32_t numerator, uint32_t denominator) {
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

int64_t native_type_score(const NativeVideoType& type, uint32_t wanted_width, uint32_t wanted_height) {
    int64_t size_score = 0;
    if (type.width == wanted_width && type.height == wanted_height) {
        size_score = 100000;
    } else {
        // Widened to 64 bits first, since an unsigned difference such as 640 - 1280 would wrap
        // around.
        size_score = -(std::llabs(int64_t{type.width} - int64_t{wanted_width}) +
                       std::llabs(int64_t{type.height} - int64_t{wanted_height}));
    }
    // The score drops just past the limit: 30.5 fps gives 3050 points, 31 fps gives 2990.
    const double rate_points = type.rate <= 30.5 ? type.rate * 100.0 : 3000.0 - (type.rate - 30.0) * 10.0;
    const int64_t rate_score = static_cast<int64_t>(rate_points);  // truncates toward zero

    int64_t format_score = 0;
    switch (type.subtype) {
        case VideoSubtype::NV12: format_score = 40; break;
        case VideoSubtype::YUY2: format_score = 30; break;
        case VideoSubtype::RGB32:
        case VideoSubtype::RGB24: format_score = 20; break;
        case VideoSubtype::MJPG: format_score = 10; break;
        default: format_score = 0; break;
    }
    return size_score + rate_score + format_score;
}

size_t choose_native_type(const std::vector<NativeVideoType>& types, uint32_t wanted_width,
                          uint32_t wanted_height) {
    size_t best = types.size();
    int64_t best_score = 0;
    for (size_t index = 0; index < types.size(); ++index) {
        const int64_t score = native_type_score(types[index], wanted_width, wanted_height);
        // Scores can be negative, so the first type is taken whatever its score; the strict
        // comparison then keeps the earlier of two equals.
        if (best == types.size() || score > best_score) {
            best = index;
            best_score = score;
        }
    }
    return best;
}

}  // namespace lumora
