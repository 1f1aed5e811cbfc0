/*
 * Answers the engine's C interface from one global control block: a test writes the wanted results
 * into it and later reads the counters and last parameters. The handle is a fixed address and
 * carries no state, so all engines made from one loaded library share the block. Nothing here
 * resets it, so values carry over until a test changes them.
 */
#include "testing/fake_engine_library.h"

#include <cstring>
#include <string>

namespace {

// Zeroed at load, so by default lumo_init returns 0, there are no cameras or pictures, and create
// and start succeed.
FakeEngineControl control{};
// Any non-null address serves as the handle; the binding never looks inside.
int handle_storage;
EngineHandle* const the_handle = reinterpret_cast<EngineHandle*>(&handle_storage);

// Without a usable buffer, returns the full length, the NUL not counted. Otherwise it cuts the
// text to leave room for the NUL: 10 characters into a capacity of 4 copies 3, ends at index 3 and
// returns 3.
int copy_wide(const std::wstring& text, wchar_t* buffer, int capacity) {
    const int length = static_cast<int>(text.size());
    if (buffer == nullptr || capacity < 1) return length;
    const int copied = length < capacity - 1 ? length : capacity - 1;
    std::wmemcpy(buffer, text.data(), static_cast<size_t>(copied));
    buffer[copied] = L'\0';
    return copied;
}

}  // namespace

extern "C" {

LUMO_API FakeEngineControl* fake_engine_control(void) { return &control; }

LUMO_API const char* lumo_version(void) { return "9.9.9-fake"; }
LUMO_API int lumo_init(void) { return control.init_result; }
LUMO_API void lumo_shutdown(void) { ++control.shutdown_calls; }
LUMO_API int lumo_camera_count(void) { return control.camera_count; }
LUMO_API int lumo_camera_name(int index, wchar_t* buffer, int capacity) {
    if (index < 0 || index >= control.camera_count) return 0;
    return copy_wide(std::wstring(static_cast<size_t>(control.camera_name_length), L'N'), buffer, capacity);
}
LUMO_API int lumo_camera_symlink(int index, wchar_t* buffer, int capacity) {
    if (index < 0 || index >= control.camera_count) return 0;
    return copy_wide(L"/dev/video" + std::to_wstring(index), buffer, capacity);
}
LUMO_API int lumo_driver_registered(void) { return 1; }
LUMO_API EngineHandle* lumo_create(void) { return control.create_fails ? nullptr : the_handle; }
LUMO_API void lumo_destroy(EngineHandle*) { ++control.destroy_calls; }
LUMO_API int lumo_start(EngineHandle*, const wchar_t*, char* error, int error_capacity) {
    if (control.start_error == nullptr) return 1;
    if (error != nullptr && error_capacity >= 1) {
        std::strncpy(error, control.start_error, static_cast<size_t>(error_capacity - 1));
        // strncpy writes no NUL when the sentence fills the space, so it is added here.
        error[error_capacity - 1] = '\0';
    }
    return 0;
}
LUMO_API void lumo_stop(EngineHandle*) {}
LUMO_API int lumo_running(EngineHandle*) { return 0; }
LUMO_API void lumo_set_params(EngineHandle*, const LumoParams* params) { control.last_params = *params; }
LUMO_API void lumo_get_params(EngineHandle*, LumoParams* params) { *params = control.last_params; }
LUMO_API void lumo_status(EngineHandle*, LumoStatus* status) { std::memset(status, 0, sizeof *status); }
LUMO_API int lumo_preview(EngineHandle*, uint8_t* buffer, int capacity, uint32_t* width, uint32_t* height) {
    ++control.preview_calls;
    if (control.pictures_waiting == 0) return 0;
    --control.pictures_waiting;  // handed out, delivered or refused alike
    // Three bytes per pixel: 4 by 2 needs 24. The size is reported before the capacity check, so a
    // refused caller, who gets -24, still learns it.
    const int needed = static_cast<int>(control.preview_width * control.preview_height * 3u);
    if (width != nullptr) *width = control.preview_width;
    if (height != nullptr) *height = control.preview_height;
    if (buffer == nullptr || capacity < needed) return -needed;
    std::memset(buffer, 0x5a, static_cast<size_t>(needed));
    return needed;
}

}  // extern "C"
