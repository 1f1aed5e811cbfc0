// The cameras of a build without a camera backend: none are listed and every camera fails to open with
// the "open camera" sentence. The test picture still works.
#include "capture/camera_backend.h"

namespace lumora {

std::vector<CameraEntry> camera_backend_list() { return {}; }

std::unique_ptr<CameraReader> camera_backend_open(const std::wstring&, uint32_t, uint32_t, std::string* error_text) {
    report_open_failure("open camera", 0x80004001, error_text);  // "not implemented"
    return nullptr;
}

}  // namespace lumora
