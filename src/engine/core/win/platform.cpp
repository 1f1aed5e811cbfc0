#include "core/platform.h"

#include <windows.h>
#include <mfapi.h>
#include <objbase.h>

#include <vector>

#include "core/wide_text.h"

namespace lumora {
namespace {

constexpr ULONG MEDIA_FOUNDATION_VERSION = 0x20070;

}  // namespace

int platform_init() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A thread that already belongs to another apartment can still use Media Foundation.
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) return static_cast<int>(com);
    const HRESULT media = MFStartup(MEDIA_FOUNDATION_VERSION, MFSTARTUP_LITE);
    if (FAILED(media)) return static_cast<int>(media);
    return 0;
}

void platform_shutdown() { MFShutdown(); }

void platform_thread_begin() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MEDIA_FOUNDATION_VERSION, MFSTARTUP_LITE);
}

void platform_thread_end() { MFShutdown(); }

uint64_t tick_ms() { return GetTickCount64(); }

std::wstring environment_text(const char* name, size_t capacity) {
    if (capacity == 0 || capacity > MAXDWORD) return {};
    const std::wstring wide_name = wide_from_utf8(name);
    std::vector<wchar_t> buffer(capacity);
    // The length without the terminator when the value fits, else the size it would need.
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(capacity));
    if (length == 0 || length >= capacity) return {};
    return std::wstring(buffer.data(), length);
}

}  // namespace lumora
