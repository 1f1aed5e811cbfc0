// The Windows virtual camera. This build checks the media source's registration; creating the camera
// itself (MFCreateVirtualCamera, resolved from mfsensorgroup.dll at run time) is not part of it yet, so a
// registered source still ends the run with the creation sentence and E_NOTIMPL.
#include "output/virtual_camera.h"

#include <cstdio>
#include <windows.h>

#include "core/engine_log.h"

namespace lumora {
namespace {

const wchar_t SOURCE_KEY[] = L"SOFTWARE\\Classes\\CLSID\\{6A1F3E52-9B07-4D8C-A2E5-31F09C7B4D68}\\InprocServer32";
constexpr unsigned long NOT_IMPLEMENTED = 0x80004001;

}  // namespace

bool driver_registered() {
    HKEY key = nullptr;
    // The 64-bit view, so that 32-bit and 64-bit callers get the same answer.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, SOURCE_KEY, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

bool virtual_camera_start(std::string* error_text) {
    if (!driver_registered()) {
        if (error_text != nullptr) *error_text = "The Lumora camera driver is not registered. Reinstall Lumora.";
        return false;
    }
    engine_log(LOG_WARNING, "lumora host: compiled without virtual camera support");
    char sentence[160];
    std::snprintf(sentence, sizeof sentence, "Could not create the virtual camera (hr=0x%08lx).", NOT_IMPLEMENTED);
    if (error_text != nullptr) *error_text = sentence;
    engine_log(LOG_ERROR, "lumora host: %s", sentence);
    return false;
}

void virtual_camera_stop() {}

}  // namespace lumora
