// The exports of the C interface that need no subsystem: engine handles, runs, parameters, status and
// preview. The camera list, registration and lumo_create sit in lumora_exports.cpp.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <exception>
#include <new>

#include "core/engine_log.h"
#include "core/platform.h"
#include "run/engine_handle.h"

namespace lumora {
namespace {

// Puts the C interface over EngineHandle: pointers are checked first, then the call goes to the
// handle's EngineCore, and the result comes back as plain integers, records and caller-owned
// buffers. A null handle makes a call do nothing or return 0. Where exceptions are caught, they
// become a return value or an emptied message, since C callers cannot handle them. This flag ties
// lumo_init to lumo_shutdown and has no lock, so both belong on one thread.
bool g_initialised = false;  // caller thread

}  // namespace

// The unique_ptr holds the handle until the core is built, so a throwing constructor leaks
// nothing. After release the caller owns the handle and gives it back through lumo_destroy.
EngineHandle* engine_handle_create(std::unique_ptr<WorkerStages> stages) {
    auto handle = std::make_unique<EngineHandle>();
    handle->core = std::make_unique<EngineCore>(std::move(stages));
    return handle.release();
}

// To get a whole text, call once with a null buffer for the length, then again with capacity
// length + 1. A cut text returns what was copied: 25 characters into a capacity of 10 give 9.
int copy_wide_text(const std::wstring& text, wchar_t* buffer, int capacity) {
    const int length = static_cast<int>(text.size());
    if (buffer == nullptr || capacity < 1) return length;
    // One place is kept for the NUL, so the write at index copied stays inside the buffer.
    const int copied = std::min(length, capacity - 1);
    std::wmemcpy(buffer, text.data(), static_cast<size_t>(copied));
    buffer[copied] = L'\0';
    return copied;
}

int copy_narrow_text(const std::string& text, char* buffer, int capacity) {
    const int length = static_cast<int>(text.size());
    if (buffer == nullptr || capacity < 1) return length;
    const int copied = std::min(length, capacity - 1);
    std::memcpy(buffer, text.data(), static_cast<size_t>(copied));
    buffer[copied] = '\0';
    return copied;
}

}  // namespace lumora

using lumora::EngineCore;

extern "C" {

LUMO_API const char* LUMO_CALL lumo_version(void) { return "0.5.1"; }

// Calls are not counted: one lumo_shutdown undoes any number of them. A failure leaves the flag
// clear, so a later call tries again.
LUMO_API int LUMO_CALL lumo_init(void) {
    if (lumora::g_initialised) return 0;
    const int result = lumora::platform_init();
    if (result != 0) return result;
    lumora::g_initialised = true;
    return 0;
}

LUMO_API void LUMO_CALL lumo_shutdown(void) {
    if (!lumora::g_initialised) return;
    lumora::platform_shutdown();
    lumora::g_initialised = false;
}

// The run is stopped while the core and the preview buffer still exist; only then is the handle
// freed.
LUMO_API void LUMO_CALL lumo_destroy(EngineHandle* handle) {
    if (handle == nullptr) return;
    handle->core->stop();
    delete handle;
}

// The error buffer is written only when the core refuses the start. A null argument or an
// exception also returns 0 but leaves the buffer as it was.
LUMO_API int LUMO_CALL lumo_start(EngineHandle* handle, const wchar_t* symlink, char* error, int error_capacity) {
    if (handle == nullptr || symlink == nullptr) return 0;
    try {
        std::string error_text;
        if (handle->core->start(symlink, &error_text)) return 1;
        if (error != nullptr && error_capacity >= 1) lumora::copy_narrow_text(error_text, error, error_capacity);
        return 0;
    } catch (const std::exception& failure) {
        lumora::engine_log(lumora::LOG_ERROR, "lumora worker: start failed: %s", failure.what());
        return 0;
    }
}

LUMO_API void LUMO_CALL lumo_stop(EngineHandle* handle) {
    if (handle == nullptr) return;
    handle->core->stop();
}

LUMO_API int LUMO_CALL lumo_running(EngineHandle* handle) {
    if (handle == nullptr) return 0;
    return handle->core->is_running() ? 1 : 0;
}

LUMO_API void LUMO_CALL lumo_set_params(EngineHandle* handle, const LumoParams* params) {
    if (handle == nullptr || params == nullptr) return;
    handle->core->set_params(*params);
}

LUMO_API void LUMO_CALL lumo_get_params(EngineHandle* handle, LumoParams* params) {
    if (handle == nullptr || params == nullptr) return;
    *params = handle->core->get_params();
}

LUMO_API void LUMO_CALL lumo_status(EngineHandle* handle, LumoStatus* status) {
    if (handle == nullptr || status == nullptr) return;
    try {
        // All fields come from this one snapshot. If taking it runs out of memory, the numbers
        // keep the caller's values and only the message is emptied.
        const lumora::StatusSnapshot snapshot = handle->core->status_snapshot();
        status->running = snapshot.running ? 1 : 0;
        status->publishing = snapshot.publishing ? 1 : 0;
        status->fps = snapshot.fps;
        status->engine_ms = snapshot.engine_ms;
        status->width = snapshot.width;
        status->height = snapshot.height;
        lumora::copy_narrow_text(snapshot.message, status->message, sizeof status->message);
    } catch (const std::bad_alloc&) {
        status->message[0] = '\0';
    }
}

// Taking the preview uses it up, even if the caller's buffer then proves too small. The size is
// reported before that check, so the caller can allocate for the next one. A 320 by 180 picture
// returns 172800 when copied, -172800 when the buffer is null or short, and 0 means nothing new.
LUMO_API int LUMO_CALL lumo_preview(EngineHandle* handle, uint8_t* buffer, int capacity, uint32_t* width,
                                    uint32_t* height) {
    if (handle == nullptr) return 0;
    try {
        if (!handle->core->take_preview(handle->preview, &handle->preview_width, &handle->preview_height)) {
            return 0;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (width != nullptr) *width = handle->preview_width;
    if (height != nullptr) *height = handle->preview_height;
    // The size is computed in 32 bits, as callers of the interface expect.
    const int32_t needed = static_cast<int32_t>(handle->preview_width * handle->preview_height * 3u);
    if (buffer == nullptr || capacity < needed) return -needed;
    std::memcpy(buffer, handle->preview.data(), static_cast<size_t>(needed));
    return needed;
}

}  // extern "C"
