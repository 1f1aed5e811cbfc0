// The portable half of capture: the list's test-picture entry, the choice between test picture and
// camera by link, and the paced test-picture frames.
#include "capture/capture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "capture/camera_backend.h"
#include "capture/test_image.h"
#include "core/wide_text.h"
#include "core/engine_log.h"
#include "core/module_file.h"
#include "core/platform.h"

namespace lumora {

struct CaptureSource {
    std::unique_ptr<CameraReader> camera;  // null for the test picture
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> test_pixels;
    bool is_test_picture = false;
    uint64_t next_due = 0;  // tick of the next test frame; 0 before the first
};

namespace {

constexpr size_t TEST_IMAGE_VARIABLE_LIMIT = 1024;  // wide characters, the terminator included
constexpr uint64_t TEST_FRAME_MS = 33;
const wchar_t FILE_PREFIX[] = L"file:";
const char SENTENCE_TEST_IMAGE[] = "That test image could not be read.";

// Delivery time of a test frame: the monotonic clock in 100-ns units.
uint64_t now_100ns() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

CaptureSource* open_test_picture(const std::wstring& path, std::string* error_text) {
    auto source = std::make_unique<CaptureSource>();
    if (!decode_test_image(path, source->test_pixels, &source->width, &source->height)) {
        if (error_text != nullptr) *error_text = SENTENCE_TEST_IMAGE;
        engine_log(LOG_ERROR, "lumora capture: cannot decode test image");
        return nullptr;
    }
    source->is_test_picture = true;
    engine_log(LOG_INFO, "lumora capture: test image %ux%u (screenshot mode)", source->width, source->height);
    return source.release();
}

// Waits for the next test frame's turn and gives its delivery time.
void pace_test_frame(CaptureSource& source, uint64_t* timestamp) {
    const uint64_t now = tick_ms();
    if (source.next_due == 0) {
        source.next_due = now;
    } else if (source.next_due > now) {
        std::this_thread::sleep_for(std::chrono::milliseconds(source.next_due - now));
    }
    // Advances by one frame whatever the time, so a late caller catches up without sleeping.
    source.next_due += TEST_FRAME_MS;
    if (timestamp != nullptr) *timestamp = now_100ns();
}

}  // namespace

void report_open_failure(const char* step, uint32_t code, std::string* error_text) {
    char sentence[256];
    std::snprintf(sentence, sizeof sentence, "%s (hr=0x%08lx)", step, static_cast<unsigned long>(code));
    if (error_text != nullptr) *error_text = sentence;
    engine_log(LOG_ERROR, "lumora capture: %s", sentence);
}

std::vector<CameraEntry> camera_list() {
    std::vector<CameraEntry> cameras;
    const std::wstring value = environment_text("LUMORA_TEST_IMAGE", TEST_IMAGE_VARIABLE_LIMIT);
    // Anything that exists counts, a folder included; whether it decodes is found out at open.
    std::error_code error;
    if (!value.empty() && std::filesystem::exists(path_from_utf8(utf8_from_wide(value)), error)) {
        // Only the platform's own separator cuts the name: a '/' in a Windows value stays in it.
        const size_t separator = value.rfind(static_cast<wchar_t>(PATH_SEPARATOR[0]));
        const std::wstring file_name = separator == std::wstring::npos ? value : value.substr(separator + 1);
        cameras.push_back({L"Test image: " + file_name, FILE_PREFIX + value});
    }
    std::vector<CameraEntry> devices = camera_backend_list();
    cameras.insert(cameras.end(), std::make_move_iterator(devices.begin()),
                   std::make_move_iterator(devices.end()));
    return cameras;
}

CaptureSource* capture_open(const std::wstring& link, uint32_t wanted_width, uint32_t wanted_height,
                            std::string* error_text) {
    if (link.compare(0, 5, FILE_PREFIX) == 0) return open_test_picture(link.substr(5), error_text);
    std::unique_ptr<CameraReader> camera = camera_backend_open(link, wanted_width, wanted_height, error_text);
    if (!camera) return nullptr;
    auto source = std::make_unique<CaptureSource>();
    source->width = camera->width();
    source->height = camera->height();
    source->camera = std::move(camera);
    return source.release();
}

bool capture_read(CaptureSource* source, std::vector<uint8_t>& frame, uint64_t* timestamp) {
    if (source == nullptr) return false;
    if (source->is_test_picture) {
        pace_test_frame(*source, timestamp);
        frame = source->test_pixels;
        return true;
    }
    return source->camera->read(frame, timestamp);
}

const uint8_t* capture_read_pixels(CaptureSource* source, std::vector<uint8_t>& frame, uint64_t* timestamp) {
    if (source == nullptr) return nullptr;
    if (source->is_test_picture) {
        pace_test_frame(*source, timestamp);
        return source->test_pixels.data();
    }
    return source->camera->read(frame, timestamp) ? frame.data() : nullptr;
}

bool capture_is_test_picture(const CaptureSource* source) { return source != nullptr && source->is_test_picture; }

uint32_t capture_width(const CaptureSource* source) { return source == nullptr ? 0 : source->width; }
uint32_t capture_height(const CaptureSource* source) { return source == nullptr ? 0 : source->height; }

void capture_close(CaptureSource* source) { std::unique_ptr<CaptureSource> owned(source); }

}  // namespace lumora
