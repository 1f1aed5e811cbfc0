// The capture stage of a build without a capture backend: the list holds nothing and every camera fails
// to open with the "open camera" sentence.
#include <cstdio>

#include "capture/capture.h"
#include "core/engine_log.h"

namespace lumora {

struct CaptureSource {};

std::vector<CameraEntry> camera_list() { return {}; }

CaptureSource* capture_open(const std::wstring&, uint32_t, uint32_t, std::string* error_text) {
    // 0x80004001: "not implemented" - this build has no capture backend.
    char sentence[256];
    std::snprintf(sentence, sizeof sentence, "open camera (hr=0x%08lx)", 0x80004001ul);
    if (error_text != nullptr) *error_text = sentence;
    engine_log(LOG_ERROR, "lumora capture: %s", sentence);
    return nullptr;
}

bool capture_read(CaptureSource*, std::vector<uint8_t>&, uint64_t*) { return false; }
uint32_t capture_width(const CaptureSource*) { return 0; }
uint32_t capture_height(const CaptureSource*) { return 0; }
void capture_close(CaptureSource*) {}

}  // namespace lumora
