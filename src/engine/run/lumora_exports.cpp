// The exports that reach the subsystems: the camera list, registration and engine creation with the
// product stages.
#include <exception>
#include <vector>

#include "capture/capture.h"
#include "core/engine_log.h"
#include "output/virtual_camera.h"
#include "run/engine_handle.h"
#include "run/product_stages.h"

namespace {

// Lists cameras, reports the driver's registration and creates engines, turning exceptions into 0
// or null at the C boundary. lumo_camera_count rebuilds this list, and the name and symlink
// getters read from it, so the count must be called first. An index holds only until the next
// count.
std::vector<lumora::CameraEntry> g_cameras;  // the list last built by lumo_camera_count; caller thread

// The pointer leads into g_cameras, so it must not be kept across a lumo_camera_count.
const lumora::CameraEntry* camera_at(int index) {
    if (index < 0 || static_cast<size_t>(index) >= g_cameras.size()) return nullptr;
    return &g_cameras[static_cast<size_t>(index)];
}

}  // namespace

extern "C" {

LUMO_API int LUMO_CALL lumo_camera_count(void) {
    try {
        g_cameras = lumora::camera_list();
    } catch (const std::exception& failure) {
        lumora::engine_log(lumora::LOG_ERROR, "lumora capture: camera list failed: %s", failure.what());
        // Drops the previous list, so the getters agree with the 0 returned.
        g_cameras.clear();
    }
    return static_cast<int>(g_cameras.size());
}

LUMO_API int LUMO_CALL lumo_camera_name(int index, wchar_t* buffer, int capacity) {
    const lumora::CameraEntry* entry = camera_at(index);
    // An empty name returns 0 just as a bad index does.
    return entry == nullptr ? 0 : lumora::copy_wide_text(entry->name, buffer, capacity);
}

LUMO_API int LUMO_CALL lumo_camera_symlink(int index, wchar_t* buffer, int capacity) {
    const lumora::CameraEntry* entry = camera_at(index);
    return entry == nullptr ? 0 : lumora::copy_wide_text(entry->link, buffer, capacity);
}

LUMO_API int LUMO_CALL lumo_driver_registered(void) {
    try {
        return lumora::driver_registered() ? 1 : 0;
    } catch (const std::exception&) {
        // A check that fails counts as not registered.
        return 0;
    }
}

LUMO_API EngineHandle* LUMO_CALL lumo_create(void) {
    try {
        return lumora::engine_handle_create(lumora::make_product_stages());
    } catch (const std::exception& failure) {
        lumora::engine_log(lumora::LOG_ERROR, "lumora worker: create failed: %s", failure.what());
        return nullptr;
    }
}

}  // extern "C"
