// Engine runs on the Windows product's pipeline and mask stages, for tests: the camera (a grey 640 x 480
// picture every 5 ms), the virtual camera and the publisher are stand-ins. Test-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "run/product_stages.h"

namespace lumora::testing {

class CameraOnlyStages : public ProductStages {
public:
    bool capture_open(const std::wstring&, uint32_t, uint32_t, std::string*) override { return true; }
    uint32_t capture_width() override { return 640; }
    uint32_t capture_height() override { return 480; }
    bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame.assign(640 * 480 * 4, 128);
        if (timestamp) *timestamp = 0;
        return true;
    }
    void capture_close() override {}
    bool virtual_camera_start(std::string*) override { return true; }
    void virtual_camera_stop() override {}
    void publisher_create(uint32_t, uint32_t) override {}
    bool publisher_consumer_size(uint32_t*, uint32_t*) override { return false; }
    bool publisher_publish(const uint8_t* const*, uint32_t, uint32_t, uint64_t, const RowsConverted&) override {
        return true;
    }
    std::string publisher_status_text() override { return "waiting"; }
    void publisher_destroy() override {}
};

}  // namespace lumora::testing
