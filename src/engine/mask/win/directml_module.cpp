// The DirectML library that ONNX Runtime's DirectML provider loaded into the process: looked up among
// the loaded modules only (never loaded here), with its path and file version.
#include <windows.h>

#include <vector>

#include "mask/mask_models.h"

namespace lumora {

DirectMlModule find_directml_module() {
    DirectMlModule module;
    HMODULE handle = GetModuleHandleW(L"DirectML.dll");
    if (!handle) return module;
    module.loaded = true;

    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(handle, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) path[length < MAX_PATH ? length : MAX_PATH - 1] = L'\0';
    WideCharToMultiByte(CP_UTF8, 0, path, -1, module.path, sizeof module.path - 1, nullptr, nullptr);

    // No version resource, or no fixed file information: 0.0.0.0.
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return module;
    std::vector<BYTE> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (!GetFileVersionInfoW(path, 0, size, info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) || !fixed ||
        fixed_size < sizeof(VS_FIXEDFILEINFO)) {
        return module;
    }
    module.major = HIWORD(fixed->dwFileVersionMS);
    module.minor = LOWORD(fixed->dwFileVersionMS);
    module.build = HIWORD(fixed->dwFileVersionLS);
    module.revision = LOWORD(fixed->dwFileVersionLS);
    return module;
}

}  // namespace lumora
