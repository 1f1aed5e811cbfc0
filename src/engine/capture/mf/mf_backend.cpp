// The cameras of the Windows build: Media Foundation's, through mf_system().
#include "capture/camera_backend.h"
#include "capture/mf/mf_camera.h"

namespace lumora {

std::vector<CameraEntry> camera_backend_list() { return mf_camera_list(mf_system()); }

std::unique_ptr<CameraReader> camera_backend_open(const std::wstring& link, uint32_t wanted_width,
                                                  uint32_t wanted_height, std::string* error_text) {
    return mf_camera_open(mf_system(), link, wanted_width, wanted_height, error_text);
}

}  // namespace lumora
