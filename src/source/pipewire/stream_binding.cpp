// The stream binding of a build that does not yet carry the media source's stream logic: it keeps the
// size and serves mid-grey frames of it, so the host can be brought up and negotiated with.
#include <cstring>

#include "stream_binding.h"

namespace lumora {
namespace {

class GreyBinding : public StreamBinding {
public:
    bool prefer_1080p() override { return false; }
    void start(uint32_t width, uint32_t height) override {
        if (width != 0 && height != 0) {
            width_ = width;
            height_ = height;
        }
    }
    void stop() override {}
    bool fill(uint8_t* nv12, size_t capacity, uint32_t* width, uint32_t* height) override {
        const size_t luma = static_cast<size_t>(width_) * height_;
        if (luma + luma / 2 > capacity) return false;
        std::memset(nv12, 128, luma + luma / 2);
        *width = width_;
        *height = height_;
        return true;
    }
    void shutdown() override {}

private:
    uint32_t width_ = 1280;
    uint32_t height_ = 720;
};

}  // namespace

std::unique_ptr<StreamBinding> make_stream_binding() { return std::make_unique<GreyBinding>(); }

}  // namespace lumora
