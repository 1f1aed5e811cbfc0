// The library's entry points: DllMain, the four exports (see lumo-source.def) and the registry entries.
#include "com_server.h"

#include <atomic>
#include <cstring>

#include "class_factory.h"
#include "trace.h"

namespace lumora::com {
namespace {

// Objects may be created and released on different threads, so the count is atomic and needs no
// lock.
std::atomic<long> live_objects{0};
// DllMain stores the library's own handle here for DllRegisterServer. With a null handle
// GetModuleFileNameW would return the path of the host program, and the registry would then name
// that program as the server.
HMODULE this_module = nullptr;

// Copies the 16 bytes as they lie in memory; the assertion stops the build if the two types ever
// differ in size.
Guid to_guid(REFGUID id) {
    Guid guid;
    static_assert(sizeof guid == sizeof(GUID));
    std::memcpy(&guid, &id, sizeof guid);
    return guid;
}

// REG_SZ with the terminating NUL counted.
void set_text(HKEY key, const wchar_t* name, const wchar_t* text) {
    // For "Both" this is (4 + 1) * 2 = 10 bytes.
    const DWORD bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

}  // namespace

void server_add() { ++live_objects; }
void server_remove() { --live_objects; }
long server_count() { return live_objects.load(); }

std::string guid_text(REFGUID id) { return guid_to_string(to_guid(id)); }

const char* iid_name(REFIID id) {
    const char* name = interface_name(to_guid(id));
    return name != nullptr ? name : "(unknown)";
}

}  // namespace lumora::com

using namespace lumora::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        this_module = instance;
        ::DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The out-pointer is already null here, so a refused class never leaves the caller with a
    // stale pointer.
    if (clsid != CLSID_LUMORA_SOURCE) return CLASS_E_CLASSNOTAVAILABLE;
    return create_class_factory(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return server_count() != 0 ? S_FALSE : S_OK; }

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(this_module, path, MAX_PATH);
    // A return of 0 is a failure. A path that does not fit is cut and reported as MAX_PATH, so
    // that length is refused as well rather than registering a truncated path.
    if (length == 0 || length >= MAX_PATH) {
        const DWORD error = length == 0 ? ::GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        return HRESULT_FROM_WIN32(error);
    }
    HKEY class_key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, lumora::SOURCE_CLASS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_WRITE | KEY_WOW64_64KEY, nullptr, &class_key, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    set_text(class_key, nullptr, SOURCE_DESCRIPTION);
    HKEY server_key = nullptr;
    status = ::RegCreateKeyExW(class_key, L"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_WRITE | KEY_WOW64_64KEY, nullptr, &server_key, nullptr);
    if (status != ERROR_SUCCESS) {
        ::RegCloseKey(class_key);
        return HRESULT_FROM_WIN32(status);
    }
    set_text(server_key, nullptr, path);
    set_text(server_key, L"ThreadingModel", L"Both");
    ::RegCloseKey(server_key);
    ::RegCloseKey(class_key);
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, lumora::SOURCE_SERVER_KEY, KEY_WOW64_64KEY, 0);
    // RegDeleteKeyExW does not delete a key that still has subkeys, which is why the server key
    // goes first; its result is not examined, because a server key left behind makes this call
    // fail too.
    const LSTATUS status = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, lumora::SOURCE_CLASS_KEY, KEY_WOW64_64KEY, 0);
    // A missing class key counts as success, so unregistering twice is no error.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
    return HRESULT_FROM_WIN32(status);
}
