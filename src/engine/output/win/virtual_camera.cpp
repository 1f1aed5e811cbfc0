// The Windows virtual camera: a session-lifetime software camera "Lumora" whose frames come from the
// registered media source lumo-source.dll. MFCreateVirtualCamera exists only on Windows 11, in
// mfsensorgroup.dll, so it is resolved at run time; where the library or the function is missing (older
// Windows, Wine) the creation fails with the system's code for that.
#include "output/virtual_camera.h"

#include <cstdio>

#include "core/engine_log.h"
#include "output/win/virtual_camera_testing.h"
#include "source_class.h"
#include "win_sdk_declarations.h"

namespace lumora {
namespace {

const wchar_t CAMERA_NAME[] = L"Lumora";

// The live camera; only the worker thread starts and stops it, one run at a time.
IMFVirtualCamera* live_camera = nullptr;
MFCreateVirtualCameraFunction create_for_testing = nullptr;

std::string sentence(const char* format, HRESULT result) {
    char text[160];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(result));
    return text;
}

// MFCreateVirtualCamera from mfsensorgroup.dll, loaded from the system folder once and kept: the camera
// objects it makes run its code.
MFCreateVirtualCameraFunction system_create(HRESULT* failure) {
    static HMODULE library = nullptr;
    if (library == nullptr) {
        library = ::LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (library == nullptr) {
            *failure = HRESULT_FROM_WIN32(::GetLastError());
            return nullptr;
        }
    }
    using AnyFunction = void (*)();
    auto create = reinterpret_cast<MFCreateVirtualCameraFunction>(
        reinterpret_cast<AnyFunction>(::GetProcAddress(library, "MFCreateVirtualCamera")));
    if (create == nullptr) *failure = HRESULT_FROM_WIN32(::GetLastError());
    return create;
}

HRESULT create_camera(IMFVirtualCamera** camera) {
    HRESULT failure = E_FAIL;
    const MFCreateVirtualCameraFunction create = create_for_testing != nullptr ? create_for_testing : system_create(&failure);
    if (create == nullptr) return failure;
    return create(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                  MFVirtualCameraAccess_CurrentUser, CAMERA_NAME, SOURCE_CLASS_TEXT, nullptr, 0, camera);
}

}  // namespace

bool driver_registered() {
    HKEY key = nullptr;
    // The 64-bit view, so that 32-bit and 64-bit callers get the same answer.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, SOURCE_SERVER_KEY, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

bool virtual_camera_start(std::string* error_text) {
    if (live_camera != nullptr) return true;
    if (!driver_registered()) {
        if (error_text != nullptr) *error_text = "The Lumora camera driver is not registered. Reinstall Lumora.";
        return false;
    }
    IMFVirtualCamera* camera = nullptr;
    HRESULT result = create_camera(&camera);
    if (FAILED(result) || camera == nullptr) {
        const std::string text =
            sentence("Could not create the virtual camera (hr=0x%08lx).", FAILED(result) ? result : E_POINTER);
        if (error_text != nullptr) *error_text = text;
        engine_log(LOG_ERROR, "lumora host: %s", text.c_str());
        return false;
    }
    result = camera->Start(nullptr);
    if (FAILED(result)) {
        const std::string text = sentence("Could not start the virtual camera (hr=0x%08lx).", result);
        if (error_text != nullptr) *error_text = text;
        engine_log(LOG_ERROR, "lumora host: %s", text.c_str());
        camera->Shutdown();
        camera->Release();
        return false;
    }
    live_camera = camera;  // the creation reference is the one kept
    engine_log(LOG_INFO, "lumora host: \"%ls\" is live", CAMERA_NAME);
    return true;
}

void virtual_camera_stop() {
    if (live_camera == nullptr) return;
    IMFVirtualCamera* camera = live_camera;
    camera->Stop();
    camera->Shutdown();
    live_camera = nullptr;
    camera->Release();
    engine_log(LOG_INFO, "lumora host: camera removed");
}

void set_virtual_camera_factory_for_testing(MFCreateVirtualCameraFunction create) { create_for_testing = create; }

}  // namespace lumora
