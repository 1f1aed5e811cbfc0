#include "core/module_file.h"

#include <windows.h>

#include "core/wide_text.h"

namespace lumora {

const char* const PATH_SEPARATOR = "\\";

std::string module_file_name() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&module_file_name), &module)) {
        return {};
    }
    // The wide name, kept in UTF-8 like every path of the engine: a folder whose name the system's code
    // page cannot spell still works.
    wchar_t name[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameW(module, name, MAX_PATH);
    return utf8_from_wide(std::wstring(name, length));
}

}  // namespace lumora
