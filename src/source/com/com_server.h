// com_server - what the objects of lumo-source.dll share: the class identifier, the module, the
// server-wide count that keeps the library loaded, and the trace text of interface ids.
//
// The library's life: the Frame Server (or any COM client) loads it for the class
// {6A1F3E52-9B07-4D8C-A2E5-31F09C7B4D68}, asks DllGetClassObject for a LumoClassFactory, creates a
// LumoActivate, and activates the LumoSource with its one LumoStream. Each of those objects counts itself
// in the server-wide count from creation to destruction (as does every unmatched LockServer(TRUE)), and
// DllCanUnloadNow answers S_OK only when the count is 0.
//
// Threads: any (the threading model is "Both"). Owns: nothing; the count is atomic.
// Fails: never.
#pragma once

#include <windows.h>

#include <new>
#include <string>

#include "source_class.h"

namespace lumora::com {

// {6A1F3E52-9B07-4D8C-A2E5-31F09C7B4D68}
inline constexpr CLSID CLSID_LUMORA_SOURCE = {0x6A1F3E52, 0x9B07, 0x4D8C, {0xA2, 0xE5, 0x31, 0xF0, 0x9C, 0x7B, 0x4D, 0x68}};
inline constexpr wchar_t SOURCE_DESCRIPTION[] = L"Lumora Media Source";

// One live object (or one LockServer(TRUE)) more or fewer.
void server_add();
void server_remove();
long server_count();

// For trace lines: an id in registry form, and the name of an interface id (or "(unknown)").
std::string guid_text(REFGUID id);
const char* iid_name(REFIID id);

// Runs a method's body so that nothing is thrown across the interface: running out of memory (a frame
// buffer, a trace line) becomes E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <typename Body>
HRESULT no_throw(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Creates one of the library's objects: allocates it with a reference count of 1, runs its initialize(),
// queries it for `iid` and releases the creation reference, so that a failed initialisation or query
// destroys it. E_POINTER for a null out-pointer, E_OUTOFMEMORY when it cannot be allocated.
template <typename Object>
HRESULT create_object(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    Object* object = new (std::nothrow) Object();
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT result = no_throw([&] { return object->initialize(); });
    if (SUCCEEDED(result)) result = object->QueryInterface(iid, out);
    object->Release();
    return result;
}

// An object counted in the server-wide count for its whole life.
struct ServerCounted {
    ServerCounted() { server_add(); }
    ~ServerCounted() { server_remove(); }
    ServerCounted(const ServerCounted&) = delete;
    ServerCounted& operator=(const ServerCounted&) = delete;
};

}  // namespace lumora::com
